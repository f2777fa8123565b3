#pragma once
// The user's own Codex configuration file ("config.toml"), which agent
// sessions and one-shot runs both consult for settings they pass on to the
// program as "-c" overrides.
#include <filesystem>
#include <optional>
#include <string_view>

#include <toml++/toml.h>

namespace zentrova::commands::coding_agents {

// "config.toml" of the Codex home: the account folder when there is one,
// else <home>/.codex. None without either folder, or when the file is
// missing, unreadable, not UTF-8 or not TOML: the user's file only ever adds.
std::optional<toml::table> read_codex_config(const std::optional<std::filesystem::path>& account_dir,
                                             const std::optional<std::filesystem::path>& home);

// Only ASCII letters, digits, "-" and "_" (the empty text too): a value or
// key that can go inside an override without changing what else it sets.
bool is_plain_config_word(std::string_view text);

}  // namespace zentrova::commands::coding_agents
