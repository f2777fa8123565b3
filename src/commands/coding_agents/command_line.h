#pragma once
// The command lines of agent sessions: the Claude program's built-in
// arguments with the two files they name, and the overrides a Codex session
// gets after its arguments.
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/coding_agents/agent_spawn.h"

namespace zentrova::commands::coding_agents {

// The files of the built-in argument list in the session folder.
inline constexpr std::string_view kSystemPromptFile = "system-prompt.txt";
inline constexpr std::string_view kMcpConfigFile = "mcp.json";

// Writes the whole file, creating or truncating it; the failure is
// "could not write <path>: <error>".
std::expected<void, std::string> write_session_file(const std::filesystem::path& path, std::string_view bytes);

// The Claude program's arguments for an agent session; writes
// "system-prompt.txt" and "mcp.json" into the session folder when the spawn
// carries them. Fails only when one of those writes does.
std::expected<std::vector<std::string>, std::string> claude_agent_args(
    const AgentSpawn& spawn, const std::filesystem::path& session_dir, const std::filesystem::path& media_dir,
    const std::optional<std::filesystem::path>& plugin_dir);

// The Claude program's MCP client configuration, as the page gives it, may
// only name servers reached over HTTP: a server started as a command would
// run a program of the page's choosing. Refused:
// "MCP server <name> must be an http server with url, headers and timeout only".
std::expected<void, std::string> check_mcp_config(std::string_view config);

// A TOML basic string holding `value`: no value can close it early and set
// another key.
std::string toml_string(std::string_view value);

// The variable that carries a Codex connector's bearer token.
std::string connector_variable(std::string_view slug);

// A Codex session's app-server arguments (its fixed switches, the
// application's MCP server, the extra servers) and the variables that carry
// their tokens, built from the spawn's typed fields. A connector slug that is
// not 1 to 32 of a-z, 0-9 and "-" is refused: "invalid connector name: <slug>".
struct CodexLaunch {
  std::vector<std::string> args;
  std::map<std::string, std::string> env;
};
std::expected<CodexLaunch, std::string> codex_agent_args(const AgentSpawn& spawn);

// The "-c" value that marks `folder` as a trusted project (the folder's text
// with backslashes doubled, then double quotes escaped).
std::string codex_trust_override(const std::filesystem::path& folder);

// The MCP server names that "mcp_servers.<name>.…" arguments configure, in
// argument order, repeats kept.
std::vector<std::string> mentioned_mcp_servers(const std::vector<std::string>& args);

// What a Codex session appends to its arguments: the trust override of the
// session folder, then a switch-off for each MCP server of the user's own
// "config.toml" (in the account folder, else <home>/.codex) that the
// arguments do not configure. Only names of ASCII letters, digits, "-" and
// "_" are switched off, so no key of that file can change what an override
// sets. Anything unreadable switches nothing off.
std::vector<std::string> codex_overrides(const std::vector<std::string>& args, const std::filesystem::path& session_dir,
                                         const std::optional<std::filesystem::path>& account_dir,
                                         const std::optional<std::filesystem::path>& home);

// HOME when set and not empty, else the user database's entry; none when
// neither gives one.
std::optional<std::filesystem::path> user_home_dir();

}  // namespace zentrova::commands::coding_agents
