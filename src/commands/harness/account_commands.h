#pragma once
// The account commands and the sign-out run that removal (and the sign-in
// commands) share.
#include <chrono>
#include <cstddef>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "commands/harness/harness_state.h"

namespace zentrova::commands::harness {

std::vector<Account> list_harness_accounts(HarnessState& state, HarnessKind kind);
std::expected<Account, std::string> add_harness_account(HarnessState& state, HarnessKind kind,
                                                        const std::optional<std::string>& label);
std::expected<void, std::string> set_harness_account_enabled(HarnessState& state, HarnessKind kind,
                                                             const std::string& account, bool enabled);
// `running_sessions` is the agent-session count taken once by the caller.
// Signs the program out of the account when it is installed, on `io`.
std::expected<void, std::string> remove_harness_account(HarnessState& state, HarnessKind kind,
                                                        const std::string& account, std::size_t running_sessions,
                                                        boost::asio::io_context& io);

inline constexpr std::string_view kRunStillGoing = "A run is still going. Stop it before removing an account.";

struct SignOutEnded {};
struct SignOutNotStarted {
  std::string error;
};
struct SignOutTimedOut {};
using SignOutOutcome = std::variant<SignOutEnded, SignOutNotStarted, SignOutTimedOut>;

inline constexpr std::chrono::seconds kSignOutLimit{15};

// Runs the program's sign-out in <harness>/cwd with empty input; a program
// that does not end within `limit` is left running. Blocks; `io` must be run
// by another thread.
SignOutOutcome run_harness_sign_out(boost::asio::io_context& io, const std::filesystem::path& program,
                                    HarnessKind kind, const std::optional<std::filesystem::path>& account_dir,
                                    const std::filesystem::path& harness,
                                    std::chrono::milliseconds limit = kSignOutLimit);

}  // namespace zentrova::commands::harness
