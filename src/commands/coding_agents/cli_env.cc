#include "commands/coding_agents/cli_env.h"

#include <string_view>

#include "base/log.h"

namespace zentrova::commands::coding_agents {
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

// The Claude program's switches its drivers set for agent sessions and
// one-shot runs: output and tool limits, built-in extras switched off, and the
// prompt cache's lifetime. None of them names a file or a program.
constexpr std::string_view kClaudePageVars[] = {
    "CLAUDE_CODE_MAX_OUTPUT_TOKENS",          // longest answer of one turn
    "CLAUDE_AGENT_SDK_DISABLE_BUILTIN_AGENTS",  // no built-in subagents
    "CLAUDE_CODE_DISABLE_ADVISOR_TOOL",       // no advisor tool
    "CLAUDE_CODE_DISABLE_AUTO_MEMORY",        // no memory files of its own
    "CLAUDE_CODE_DISABLE_BUNDLED_SKILLS",     // only the session's skills
    "CLAUDE_CODE_DISABLE_ORG_MEMORY",         // no organisation memory
    "CLAUDE_CODE_DISABLE_WORKFLOWS",          // no workflows of its own
    "CLAUDE_CODE_FORK_SUBAGENT",              // no forked subagents
    "CLAUDE_CODE_MCP_AUTO_BACKGROUND_MS",     // MCP calls stay in the foreground
    "CLAUDE_CODE_MCP_TOOL_IDLE_TIMEOUT",      // how long a quiet tool call may take
    "ENABLE_TOOL_SEARCH",                     // every tool listed up front
    "CLAUDE_CODE_PROMPT_CACHE_TTL",           // the prompt cache's lifetime
};

void set_or_remove(base::Environment& env, std::string_view name, const std::optional<std::filesystem::path>& dir) {
  if (dir)
    env.set(std::string(name), dir->string());
  else
    env.remove(name);
}

}  // namespace

void harness_cli_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir, base::Environment& env) {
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

bool page_may_set_env(HarnessKind kind, std::string_view name) {
  // The Codex drivers' variables (the MCP tokens) are set by the back end from
  // the start's typed fields.
  if (kind == HarnessKind::codex) return false;
  for (auto allowed : kClaudePageVars)
    if (name == allowed) return true;
  return false;
}

std::expected<void, std::string> check_page_env(HarnessKind kind, const std::map<std::string, std::string>& env) {
  for (const auto& [name, value] : env)
    if (!page_may_set_env(kind, name)) return std::unexpected("environment variable " + name + " may not be set");
  return {};
}

base::Environment harness_start_env(HarnessKind kind, const std::optional<std::filesystem::path>& account_dir,
                                    const std::map<std::string, std::string>& extra) {
  auto env = base::Environment::inherited();
  harness_cli_env(kind, account_dir, env);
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

}  // namespace zentrova::commands::coding_agents
