#pragma once
// The start of an agent session: the checks of the request, the session
// folder with its "last-used" time and skills plugin, the argument list and
// environment, the child in a process group of its own, the registry entry
// and the two session tasks.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <boost/asio/io_context.hpp>

#include "commands/coding_agents/agent_spawn.h"
#include "commands/agent/agent_state.h"
#include "commands/agent/session_tasks.h"
#include "commands/harness/harness_state.h"

namespace zentrova::commands::agent {

using coding_agents::Json;
using kit::HarnessKind;

// 1 to 64 bytes of ASCII letters, digits and "-".
bool is_valid_workspace_key(std::string_view key);
// A name that becomes exactly one folder: not empty, not "." or "..", no "/"
// and no NUL byte.
bool is_single_path_segment(std::string_view name);

inline constexpr std::string_view kPluginJson =
    R"({"name":"zentrova","description":"Research procedures for the Zentrova app.","version":"1.0.0"})";
inline constexpr std::string_view kSkillsFolder = "zentrova-skills";

// The skill's "SKILL.md": front matter with the name and the quoted, escaped
// description, an empty line, then the body and one LF.
std::string skill_document(const coding_agents::SkillFile& skill);

struct AgentSpawnResult {
  std::uint32_t pid = 0;
  std::string workdir;
  std::optional<std::string> skills_dir;
};
Json spawn_result_json(const AgentSpawnResult& result);

struct StartPlaces {
  std::shared_ptr<AgentState> agents;
  harness::HarnessState* harness = nullptr;
  // The store's media folder; the built-in argument list lets the program read it.
  std::filesystem::path media_dir;
  boost::asio::io_context* io = nullptr;
};

// What a start writes for its own run alone (the skills plugin, the system
// prompt, the MCP configuration with the token of an endpoint session that
// ended with the program), removed from every session folder a program that
// went without its clean-up left behind. Start-up calls it before any
// session can start, since a start writes the same names. The folders
// themselves stay until they expire: a coding agent resumes its conversation
// from its own configuration folder, which it keys by the session folder's
// path (and the start-up collection drops once that folder is gone), and the
// conversation names the files in "attachments" by their paths.
void clear_leftover_run_files(const std::filesystem::path& sessions_root);

// Everything of one start, in order; the first failure ends it with its
// message and nothing done before is undone. The program's output is not
// read while `ready` holds it off.
std::expected<AgentSpawnResult, std::string> prepare_agent_session(const coding_agents::AgentSpawn& spawn, const StartPlaces& places,
                                                                   EventSink sink, ReadyGate ready = {});

}  // namespace zentrova::commands::agent
