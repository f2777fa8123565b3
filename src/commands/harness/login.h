#pragma once
// Sign-in and sign-out of an account, done by the program itself: its
// sign-in command runs with the account's folder as configuration home, what
// it prints reaches the front end (the sign-in address as a record of its
// own), codes the user enters go to its standard input, and a cancel ends it.
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "commands/harness/harness_state.h"

namespace zentrova::commands::harness {

// Delivers one sign-in record; false once the front end's side is gone.
using LoginSink = std::function<bool(const Json&)>;

// The sign-in address of one raw output line: a terminal hyperlink's target
// when it is an https address, else the first plain "https://" address.
std::optional<std::string> find_login_url(std::string_view line);
// The line without terminal control sequences and bell characters.
std::string strip_terminal_codes(std::string_view line);

// Starts the program's sign-in (a running one of the same key is stopped
// first). "url" and "line" records follow on `sink`, then one
// {"type":"exit","code":status or null}.
std::expected<void, std::string> start_harness_login(HarnessState& state, HarnessKind kind,
                                                     const std::optional<std::string>& account, LoginSink sink,
                                                     boost::asio::io_context& io);

// Queues the trimmed code for the running sign-in's standard input; never waits.
std::expected<void, std::string> submit_harness_login_code(HarnessState& state, HarnessKind kind,
                                                           const std::optional<std::string>& account,
                                                           std::string_view code);

// Runs the program's sign-out and forgets the cached sign-in; the account
// record stays. Blocks; `io` must be run by another thread.
std::expected<void, std::string> logout_harness(HarnessState& state, HarnessKind kind,
                                                const std::optional<std::string>& account,
                                                boost::asio::io_context& io);

}  // namespace zentrova::commands::harness
