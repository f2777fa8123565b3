#pragma once
// Which outside coding-agent program a command means; an argument kind of the
// command table ("claude" or "codex").
#include <expected>
#include <string>
#include <string_view>

namespace zentrova::commands::kit {

enum class HarnessKind { claude, codex };

// The word of records, messages and folder names: "claude", "codex".
constexpr std::string_view kind_word(HarnessKind kind) { return kind == HarnessKind::claude ? "claude" : "codex"; }
// The display text: "Claude", "Codex".
constexpr std::string_view kind_display(HarnessKind kind) {
  return kind == HarnessKind::claude ? "Claude" : "Codex";
}

// A kind given as a plain text argument, which the body (not the argument
// rules) refuses: "claude" or "codex" exactly.
inline std::expected<HarnessKind, std::string> parse_cli_kind(std::string_view text) {
  if (text == "claude") return HarnessKind::claude;
  if (text == "codex") return HarnessKind::codex;
  return std::unexpected("unknown cli kind: " + std::string(text));
}

}  // namespace zentrova::commands::kit
