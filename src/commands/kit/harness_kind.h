#pragma once
// Which outside coding-agent program a command means; an argument kind of the
// command table ("claude" or "codex").
#include <string_view>

namespace zentrova::commands::kit {

enum class HarnessKind { claude, codex };

// The word of records, messages and folder names: "claude", "codex".
constexpr std::string_view kind_word(HarnessKind kind) { return kind == HarnessKind::claude ? "claude" : "codex"; }
// The display text: "Claude", "Codex".
constexpr std::string_view kind_display(HarnessKind kind) {
  return kind == HarnessKind::claude ? "Claude" : "Codex";
}

}  // namespace zentrova::commands::kit
