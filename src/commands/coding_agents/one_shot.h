#pragma once
// The command line and the input of a one-shot run of an outside coding-agent
// program: one answer, with no tools, no settings or rules of the user's and
// nothing kept.
#include <optional>
#include <string>
#include <vector>

#include <toml++/toml.h>

#include "commands/kit/harness_kind.h"

namespace zentrova::commands::coding_agents {

using kit::HarnessKind;

// A one-shot run's arguments: the program answers once, with no tools, no
// settings or rules of the user's and nothing kept; the Claude program gets
// the system text as an argument.
std::vector<std::string> one_shot_args(HarnessKind kind, const std::string& model,
                                       const std::optional<std::string>& system_prompt);
// What the program reads: the Codex program takes the system text before the
// prompt, the Claude program the prompt alone.
std::optional<std::string> one_shot_input(HarnessKind kind, const std::optional<std::string>& system_prompt,
                                          std::optional<std::string> prompt);

// The "-c" pairs a Codex run appends after its arguments, taken from the
// user's "config.toml": the credential store when its value is a plain word,
// then the secret storage switch when it is a boolean.
std::vector<std::string> codex_config_overrides(const toml::table& config);

}  // namespace zentrova::commands::coding_agents
