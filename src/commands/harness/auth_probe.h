#pragma once
// Whether an account is signed in to an outside coding-agent program, asked
// of the program itself: its status command with the account's environment,
// and for Codex the identity token it keeps in its configuration folder.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "base/child_process.h"
#include "commands/harness/harness_state.h"

namespace zentrova::commands::harness {

// Reads Claude's "auth status --json" answer.
AuthOutcome read_claude_status(std::string_view out, const HarnessProbeSettings& settings);
// Reads a Codex status that did not end with status 0.
AuthOutcome read_codex_failure(std::string_view out, std::string_view err);
// The identity of a Codex sign-in from the text of its "auth.json"; none when
// it cannot be read (the sign-in stands without one).
std::optional<AccountIdentity> codex_identity(std::string_view auth_json, const HarnessProbeSettings& settings);

// The configuration folder a Codex start without an account uses:
// <home>/.codex, home being HOME of its environment, else the user database's.
std::optional<std::filesystem::path> default_codex_home(const base::Environment& env);

// Runs the status command in `work_dir` for at most the settings' limit (a
// program still running then is killed and logged) and reads its answer;
// never fails. Blocks; `io` must be run by another thread.
AuthOutcome probe_harness_auth(boost::asio::io_context& io, HarnessKind kind, const std::filesystem::path& program,
                               const std::filesystem::path& work_dir,
                               const std::optional<std::filesystem::path>& account_dir,
                               const HarnessProbeSettings& settings);

}  // namespace zentrova::commands::harness
