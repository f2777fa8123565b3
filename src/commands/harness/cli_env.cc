/*
 * Builds the environment and the working folder that a coding-agent program is started with.
 * `harness_start_env` takes this process's environment, passes it through `harness_cli_env` and
 * then lays the caller's entries on top, so a later step overrides an earlier one. The edits go to
 * the `Environment` object at hand, and nothing is kept between calls.
 */
#include "commands/harness/cli_env.h"

#include <string_view>

#include "base/log.h"

namespace zentrova::commands::harness {
namespace {

constexpr std::string_view kTarget = "zentrova_desktop_lib::commands::harness";

// Settings of the parent that would change how the Claude program caches
// prompts; the program takes its own defaults instead.
constexpr std::string_view kClaudePromptCacheVars[] = {
    "DISABLE_PROMPT_CACHING",        "DISABLE_PROMPT_CACHING_FABLE",     "DISABLE_PROMPT_CACHING_HAIKU",
    "DISABLE_PROMPT_CACHING_MYTHOS", "DISABLE_PROMPT_CACHING_OPUS",      "DISABLE_PROMPT_CACHING_SONNET",
    "ENABLE_PROMPT_CACHING_1H",      "ENABLE_PROMPT_CACHING_1H_BEDROCK", "FORCE_PROMPT_CACHING_5M",
    "CLAUDE_CODE_PROMPT_CACHE_TTL",  "CLAUDE_CODE_SUBAGENT_PROMPT_CACHE_TTL",
};

// With no folder the variable is removed rather than left alone, because the environment began as
// the inherited one: a CODEX_HOME of this process would otherwise steer a start without an
// account.
void set_or_remove(base::Environment& env, std::string_view name, const std::optional<std::filesystem::path>& dir) {
  if (dir)
    env.set(std::string(name), dir->string());
  else
    env.remove(name);
}

}  // namespace

void harness_cli_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir, base::Environment& env) {
  // Codex returns early, so none of the Claude variables below are touched for it.
  if (kind == HarnessKind::codex) {
    env.remove("OPENAI_API_KEY");
    env.remove("CODEX_API_KEY");
    set_or_remove(env, "CODEX_HOME", account_dir);
    return;
  }
  env.remove("ANTHROPIC_API_KEY");
  env.set("DISABLE_AUTOUPDATER", "1");
  env.set("DISABLE_UPDATES", "1");
  env.remove("CLAUDE_SECURESTORAGE_CONFIG_DIR");
  for (auto name : kClaudePromptCacheVars) env.remove(name);
  set_or_remove(env, "CLAUDE_CONFIG_DIR", account_dir);
}

base::Environment harness_start_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir,
                                    const std::map<std::string, std::string>& extra) {
  auto env = base::Environment::inherited();
  harness_cli_env(kind, account_dir, env);
  // Must come last: an entry such as DISABLE_UPDATES=0 then replaces the 1 set by
  // `harness_cli_env`.
  for (const auto& [name, value] : extra) env.set(name, value);
  return env;
}

std::filesystem::path harness_work_dir(const std::filesystem::path& harness) {
  auto dir = harness / "cwd";
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) base::logger(kTarget)->warn("[harness] could not create {} err={}", dir.string(), ec.message());
  return dir;
}

}  // namespace zentrova::commands::harness
