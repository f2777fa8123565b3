/*
 * Reads the user's Codex settings into a table, turning each failure into an empty optional, and
 * supplies the character test callers apply before pasting names or values from it into an
 * override.
 */
#include "commands/coding_agents/codex_config.h"

#include <algorithm>
#include <fstream>
#include <sstream>

#include "store/text.h"

namespace zentrova::commands::coding_agents {

std::optional<toml::table> read_codex_config(const std::optional<std::filesystem::path>& account_dir,
                                             const std::optional<std::filesystem::path>& home) {
  std::filesystem::path config_dir;
  // An account folder without the file is final; home is not tried next.
  if (account_dir)
    config_dir = *account_dir;
  else if (home)
    config_dir = *home / ".codex";
  else
    return std::nullopt;
  std::ifstream file(config_dir / "config.toml", std::ios::binary);
  if (!file) return std::nullopt;
  std::stringstream text;
  text << file.rdbuf();
  if (file.bad() || !store::is_valid_utf8(text.view())) return std::nullopt;
  try {
    return toml::parse(text.view());
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

bool is_plain_config_word(std::string_view text) {
  // Spelled-out ranges keep the locale out of the result.
  return std::all_of(text.begin(), text.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
  });
}

}  // namespace zentrova::commands::coding_agents
