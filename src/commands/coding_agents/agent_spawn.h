#pragma once
// The start request of an agent session and its skills, as the front end
// sends them.
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "commands/coding_agents/record_reader.h"

namespace zentrova::commands::coding_agents {

using kit::HarnessKind;

struct SkillAsset {
  std::string path;  // relative to the skill's folder
  std::string content;
};

struct SkillFile {
  std::string name;
  std::string description;
  std::string body;
  std::vector<SkillAsset> files;
};

// An outside MCP server a Codex session may call, reached over HTTP; its
// bearer token, when it has one, goes to the program through a variable.
struct CodexConnector {
  std::string slug;
  std::string url;
  std::optional<std::string> token;
};

struct AgentSpawn {
  std::string binary;
  std::string session_id;
  std::optional<std::string> model;
  std::optional<std::string> effort;
  std::optional<std::string> system_prompt;
  std::optional<std::string> mcp_config;
  std::vector<std::string> allowed_tools;
  std::vector<std::string> disallowed_tools;
  std::optional<std::string> permission_mode;
  std::optional<std::string> workspace;
  std::optional<std::string> resume;
  // Codex only: the application's MCP endpoint, its token and the extra servers.
  std::optional<std::string> mcp_url;
  std::optional<std::string> mcp_token;
  std::vector<CodexConnector> connectors;
  // Only read to be refused: the argument list is always built here.
  std::optional<std::vector<std::string>> args;
  std::vector<SkillFile> skills;
  std::map<std::string, std::string> env;
  HarnessKind kind = HarnessKind::claude;
  std::optional<std::string> account;
};

std::expected<SkillAsset, std::string> read_skill_asset(RecordReader& r);
std::expected<SkillFile, std::string> read_skill_file(RecordReader& r);
std::expected<CodexConnector, std::string> read_codex_connector(RecordReader& r);
std::expected<AgentSpawn, std::string> read_agent_spawn(RecordReader& r);

// From the command's argument as the bridge parsed it.
std::expected<AgentSpawn, std::string> agent_spawn_from_json(const Json& value);
// From text, where a repeated member is still seen.
std::expected<AgentSpawn, std::string> agent_spawn_from_text(std::string_view text);

}  // namespace zentrova::commands::coding_agents
