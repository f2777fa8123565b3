#pragma once
// What every start of an outside coding-agent program shares: its
// environment and, outside agent sessions, its working folder.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "base/child_process.h"
#include "commands/kit/harness_kind.h"

namespace zentrova::commands::coding_agents {

using kit::HarnessKind;

// Edits `env` for a start of the program of `kind`: the provider keys of
// this process never reach the program, the account's folder (or the
// program's own default when there is none) is its configuration folder, and
// the Claude program neither updates itself nor takes prompt-caching
// settings from here.
void harness_cli_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir, base::Environment& env);

// Whether the page may give the program of `kind` the variable `name`: only
// the program's own switches the drivers use. Loader and interpreter
// variables (LD_PRELOAD, PYTHONPATH, NODE_OPTIONS, BASH_ENV, ...) would run
// code of the page's choosing inside the program, next to its sign-in.
bool page_may_set_env(HarnessKind kind, std::string_view name);
// Refuses the first variable the page may not set:
// "environment variable <name> may not be set".
std::expected<void, std::string> check_page_env(HarnessKind kind, const std::map<std::string, std::string>& env);

// The whole environment of a start: this process's, then `harness_cli_env`,
// then the caller's own entries (already checked where they come from the page).
base::Environment harness_start_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir,
                                    const std::map<std::string, std::string>& extra = {});

// <harness>/cwd, created with its parents; the path even when that fails (a
// start that then uses it fails at its own spawn).
std::filesystem::path harness_work_dir(const std::filesystem::path& harness);

}  // namespace zentrova::commands::coding_agents
