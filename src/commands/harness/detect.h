#pragma once
// The front end's readiness check of one outside coding-agent program and
// account: whether the application's own build is in place, whether it is
// the pinned one, and whether the account is signed in to it.
#include <chrono>
#include <expected>
#include <optional>
#include <string>

#include <boost/asio/io_context.hpp>

#include "commands/harness/harness_state.h"

namespace zentrova::commands::harness {

// A signed-in outcome is reused for this long.
inline constexpr std::chrono::seconds kAuthCacheAge{60};

// The stored signed-in outcome while it is younger than `kAuthCacheAge`; an
// older entry is left in place.
std::optional<AuthOutcome> auth_cache_get(HarnessState& state, HarnessKind kind,
                                          const std::optional<std::string>& account);
void auth_cache_put(HarnessState& state, HarnessKind kind, const std::optional<std::string>& account,
                    const AuthOutcome& outcome);

// The answer: {"state":"ready"|"signedOut"|"outdated","path",["account"]} or
// {"state":"missing"}; a message when the account cannot be resolved.
// Blocks on the probe; `io` must be run by another thread.
std::expected<Json, std::string> detect_harness(HarnessState& state, HarnessKind kind,
                                                const std::optional<std::string>& account, bool fresh,
                                                boost::asio::io_context& io);

}  // namespace zentrova::commands::harness
