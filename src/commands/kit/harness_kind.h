#pragma once
// Which outside coding-agent program a command means; an argument kind of the
// command table ("claude" or "codex").
namespace zentrova::commands::kit {

enum class HarnessKind { claude, codex };

}  // namespace zentrova::commands::kit
