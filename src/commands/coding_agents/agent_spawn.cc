/*
 * Reads the start request of an agent session from a stream of JSON events into plain structs.
 * Both entry points turn their input into events and hand them to the same top-level reader; it
 * calls the connector and skill readers for its nested lists, and the skill reader calls the asset
 * reader in turn. Each reader fills a local struct through a table of fields and returns either
 * that struct or an error text, so a caller never gets a half-read request.
 */
#include "commands/coding_agents/agent_spawn.h"

namespace zentrova::commands::coding_agents {
namespace {

using Absent = RecordReader::Absent;
using Field = RecordReader::Field;

}  // namespace

std::expected<SkillAsset, std::string> read_skill_asset(RecordReader& r) {
  SkillAsset a;
  // The order of the rows is part of the format: a record may also come as an array, whose
  // elements are matched to the rows by position.
  const Field fields[] = {
      {"path", Absent::required, store_into(a.path, &RecordReader::string)},
      {"content", Absent::required, store_into(a.content, &RecordReader::string)},
  };
  // The error text goes up unchanged through the outer readers, so a fault in a nested asset
  // arrives as "missing field `content`", without saying which skill it was in.
  if (auto ok = r.record("SkillAsset", fields); !ok) return std::unexpected(ok.error());
  return a;
}

std::expected<SkillFile, std::string> read_skill_file(RecordReader& r) {
  SkillFile s;
  auto assets = [](RecordReader& rr) { return rr.list<SkillAsset>(read_skill_asset); };
  // As files is defaulted, the array ["n","d","body"] is a whole skill with no files, while
  // ["n","d"] is refused for its length.
  const Field fields[] = {
      {"name", Absent::required, store_into(s.name, &RecordReader::string)},
      {"description", Absent::required, store_into(s.description, &RecordReader::string)},
      {"body", Absent::required, store_into(s.body, &RecordReader::string)},
      {"files", Absent::defaulted, store_into(s.files, assets)},
  };
  if (auto ok = r.record("SkillFile", fields); !ok) return std::unexpected(ok.error());
  return s;
}

std::expected<CodexConnector, std::string> read_codex_connector(RecordReader& r) {
  CodexConnector c;
  const Field fields[] = {
      {"slug", Absent::required, store_into(c.slug, &RecordReader::string)},
      {"url", Absent::required, store_into(c.url, &RecordReader::string)},
      {"token", Absent::none, store_into(c.token, &RecordReader::optional_string)},
  };
  if (auto ok = r.record("CodexConnector", fields); !ok) return std::unexpected(ok.error());
  return c;
}

std::expected<AgentSpawn, std::string> read_agent_spawn(RecordReader& r) {
  AgentSpawn s;
  auto connectors = [](RecordReader& rr) { return rr.list<CodexConnector>(read_codex_connector); };
  auto skills = [](RecordReader& rr) { return rr.list<SkillFile>(read_skill_file); };
  auto env = [](RecordReader& rr) { return rr.string_map(); };
  auto kind = [](RecordReader& rr) { return rr.kind(); };
  // An object may omit both the none and the defaulted members, but an array may stop early only
  // where the remaining rows are all defaulted. So sixteen elements, ending at account, make a
  // request, while ["b","s"] ends before model and is refused. A row inserted in the middle would
  // shift the meaning of every later element.
  const Field fields[] = {
      {"binary", Absent::required, store_into(s.binary, &RecordReader::string)},
      {"sessionId", Absent::required, store_into(s.session_id, &RecordReader::string)},
      {"model", Absent::none, store_into(s.model, &RecordReader::optional_string)},
      {"effort", Absent::none, store_into(s.effort, &RecordReader::optional_string)},
      {"systemPrompt", Absent::none, store_into(s.system_prompt, &RecordReader::optional_string)},
      {"mcpConfig", Absent::none, store_into(s.mcp_config, &RecordReader::optional_string)},
      {"allowedTools", Absent::defaulted, store_into(s.allowed_tools, &RecordReader::string_list)},
      {"disallowedTools", Absent::defaulted, store_into(s.disallowed_tools, &RecordReader::string_list)},
      {"permissionMode", Absent::none, store_into(s.permission_mode, &RecordReader::optional_string)},
      {"workspace", Absent::none, store_into(s.workspace, &RecordReader::optional_string)},
      {"resume", Absent::none, store_into(s.resume, &RecordReader::optional_string)},
      {"args", Absent::none, store_into(s.args, &RecordReader::string_list)},
      {"skills", Absent::defaulted, store_into(s.skills, skills)},
      {"env", Absent::defaulted, store_into(s.env, env)},
      {"kind", Absent::defaulted, store_into(s.kind, kind)},
      {"account", Absent::none, store_into(s.account, &RecordReader::optional_string)},
      {"mcpUrl", Absent::defaulted, store_into(s.mcp_url, &RecordReader::optional_string)},
      {"mcpToken", Absent::defaulted, store_into(s.mcp_token, &RecordReader::optional_string)},
      {"connectors", Absent::defaulted, store_into(s.connectors, connectors)},
  };
  if (auto ok = r.record("AgentSpawn", fields); !ok) return std::unexpected(ok.error());
  return s;
}

// Keys repeated in the source were merged before this point, so the duplicate check of the reader
// finds nothing here.
std::expected<AgentSpawn, std::string> agent_spawn_from_json(const Json& value) {
  return read_events(json_events(value), read_agent_spawn);
}

std::expected<AgentSpawn, std::string> agent_spawn_from_text(std::string_view t) {
  return read_events(json_events(t), read_agent_spawn);
}

}  // namespace zentrova::commands::coding_agents
