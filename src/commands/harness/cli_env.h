#pragma once
// What every start of an outside coding-agent program shares: its
// environment and, outside agent sessions, its working folder.
#include <filesystem>
#include <map>
#include <string>
#include <optional>

#include "base/child_process.h"
#include "commands/kit/harness_kind.h"

namespace zentrova::commands::harness {

using kit::HarnessKind;

// Edits `env` for a start of the program of `kind`: the provider keys of
// this process never reach the program, the account's folder (or the
// program's own default when there is none) is its configuration folder, and
// the Claude program neither updates itself nor takes prompt-caching
// settings from here.
void harness_cli_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir, base::Environment& env);

// The whole environment of a start: this process's, then `harness_cli_env`,
// then the caller's own entries (which may set anything on purpose).
base::Environment harness_start_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir,
                                    const std::map<std::string, std::string>& extra = {});

// <harness>/cwd, created with its parents; the path even when that fails (a
// start that then uses it fails at its own spawn).
std::filesystem::path harness_work_dir(const std::filesystem::path& harness);

}  // namespace zentrova::commands::harness
