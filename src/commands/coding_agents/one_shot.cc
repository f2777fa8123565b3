/*
 * Builds what a single non-interactive run needs: arguments, input text and carried-over settings.
 * The two programs take the system text by different routes, so one_shot_args and one_shot_input
 * must be called with the same kind and system prompt, or the text is lost or given twice.
 * codex_config_overrides works on an already parsed table and passes on just two settings.
 */
#include "commands/coding_agents/one_shot.h"

#include <fmt/format.h>

#include "commands/coding_agents/codex_config.h"
#include "commands/coding_agents/codex_switches.h"

namespace zentrova::commands::coding_agents {

namespace {

// Everything a one-shot answer does not need is off; its own switches stand
// around the ones every run turns off (codex_switches.h).
constexpr std::string_view kCodexOneShotSwitches[] = {
    "features.shell_tool=false",
    "features.view_image=false",
    "features.multi_agent=false",
    "agents.enabled=false",
    "features.image_generation=false",
    R"(web_search="disabled")",
    "tools.experimental_request_user_input.enabled=false",
};
constexpr std::string_view kCodexOneShotInstructionsOff[] = {
    "skills.include_instructions=false",
    "project_doc_max_bytes=0",
};

}  // namespace

std::vector<std::string> one_shot_args(HarnessKind kind, const std::string& model,
                                       const std::optional<std::string>& system_prompt) {
  // system_prompt is not used in this branch; one_shot_input puts it in front of the prompt
  // instead.
  if (kind == HarnessKind::codex) {
    std::vector<std::string> args = {"exec",          "--json",         "--ephemeral", "--skip-git-repo-check",
                                     "--ignore-user-config", "--ignore-rules", "--sandbox",   "read-only"};
    append_codex_switches(args, {kCodexOneShotSwitches, kCodexExtensionsOff,
                                          kCodexOneShotInstructionsOff, kCodexBrowserAndDesktopOff});
    args.emplace_back("-m");
    args.push_back(model);
    return args;
  }
  std::vector<std::string> args = {"-p",         "--output-format", "stream-json",  "--verbose",
                                   "--strict-mcp-config", "--tools", "",      "--safe-mode",
                                   "--restricted", "--setting-sources", "", "--no-session-persistence",
                                   "--model",    model};
  if (system_prompt) {
    args.emplace_back("--system-prompt");
    args.push_back(*system_prompt);
  }
  return args;
}

std::optional<std::string> one_shot_input(HarnessKind kind, const std::optional<std::string>& system_prompt,
                                          std::optional<std::string> prompt) {
  // An absent prompt stays absent here, but below, system text alone is enough to produce input.
  if (kind != HarnessKind::codex || !system_prompt) return prompt;
  return *system_prompt + "\n\n" + prompt.value_or("");
}

std::vector<std::string> codex_config_overrides(const toml::table& config) {
  std::vector<std::string> out;
  // get_as gives null for a missing key or another type, so both skip the pair. The plain-word
  // test matters because the value goes between quotes unescaped: a quote in it would end the
  // string early.
  if (const auto* store = config.get_as<std::string>("cli_auth_credentials_store");
      store && is_plain_config_word(store->get())) {
    out.emplace_back("-c");
    out.push_back(fmt::format("cli_auth_credentials_store=\"{}\"", store->get()));
  }
  if (const auto* features = config.get_as<toml::table>("features")) {
    if (const auto* secret = features->get_as<bool>("secret_auth_storage")) {
      out.emplace_back("-c");
      // fmt prints a bool as true or false, which is also TOML's spelling.
      out.push_back(fmt::format("features.secret_auth_storage={}", secret->get()));
    }
  }
  return out;
}

}  // namespace zentrova::commands::coding_agents
