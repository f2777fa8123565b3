/*
 * Turns a spawn description into the argument list, private files and environment of a coding
 * agent process. The Claude path writes its prompt and MCP configuration into the session folder
 * and passes their paths; the Codex path writes no files and puts tokens in environment variables
 * that its arguments refer to by name. codex_overrides takes a finished Codex argument list and
 * scans it for configured servers before adding switches against the user's other ones. Errors
 * come back as text in std::expected.
 */
#include "commands/coding_agents/command_line.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <nlohmann/json.hpp>
#include <toml++/toml.h>

#include "base/escaped_text.h"
#include "base/home_dir.h"
#include "base/log.h"
#include "commands/coding_agents/codex_config.h"
#include "commands/coding_agents/output_lines.h"
#include "commands/coding_agents/codex_switches.h"
#include "store/text.h"

namespace zentrova::commands::coding_agents {
namespace {

constexpr std::string_view kTarget = "zentrova_desktop_lib::commands::agent";
constexpr std::string_view kMcpPrefix = "mcp_servers.";

// Paths become arguments as text; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& p) { return store::lossy_utf8(p.native()); }

std::string join(const std::vector<std::string>& items, std::string_view sep) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i) out += sep;
    out += items[i];
  }
  return out;
}

// The plain-word test accepts empty text, so emptiness is ruled out here: an empty key would yield
// "mcp_servers..enabled=false".
bool is_server_name(std::string_view name) { return !name.empty() && is_plain_config_word(name); }

// Everything a Codex agent session does not need is off: the shell, memories,
// plugins, hooks, notifications, its own browser and apps. Its own switches
// stand around the ones every run turns off (codex_switches.h).
constexpr std::string_view kCodexSessionSwitches[] = {
    "web_search=live",
    "tools.experimental_request_user_input.enabled=false",
    "features.default_mode_request_user_input=false",
    "tools.update_plan.enabled=false",
    "features.multi_agent=false",
    "agents.enabled=false",
    "features.mcp_2026_07_28=true",
    "features.shell_tool=false",
    "features.memories=false",
    "memories.generate_memories=false",
    "memories.use_memories=false",
    "features.external_agent_memory_import=false",
};
constexpr std::string_view kCodexSessionComputerUse[] = {"features.computer_use=false"};
// The application's own tools may take as long as they need; an outside
// server's call is given up after half an hour.
constexpr int kOwnToolTimeoutSec = 2'147'483;
constexpr int kConnectorTimeoutSec = 1'800;
constexpr std::string_view kMcpTokenVariable = "ZENTROVA_MCP_TOKEN";

// No dot may pass, since a slug becomes one segment of a dotted key. Leaving out "_" and capitals
// also keeps connector_variable one-to-one: "a-b" ends in A_B, and no other accepted slug can.
bool is_connector_slug(std::string_view slug) {
  return !slug.empty() && slug.size() <= 32 && std::all_of(slug.begin(), slug.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
  });
}

}  // namespace

// Writes in place, so a failure midway leaves a partial file behind. The first error is kept in
// `e`, later writes are skipped, and the descriptor is closed in every case after a successful
// open.
std::expected<void, std::string> write_session_file(const std::filesystem::path& path, std::string_view bytes) {
  auto failed = [&](int e) {
    return std::unexpected(fmt::format("could not write {}: {}", path_text(path), std::strerror(e)));
  };
  // Owner only: the session's files carry a bearer token and the user's own files.
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return failed(errno);
  int e = 0;
  // The mode passed to open applies only when the file is created; an older file keeps its
  // permissions, so they are narrowed here before a byte is written.
  if (::fchmod(fd, 0600) != 0) e = errno;
  // write may take fewer bytes than offered, so the loop goes on from `done`; an interrupted call
  // is repeated. Empty input skips the loop and leaves an empty file.
  for (std::size_t done = 0; e == 0 && done < bytes.size();) {
    auto n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) e = errno;
    else done += static_cast<std::size_t>(n);
  }
  // Some file systems report a write error only at close. It counts only if nothing failed
  // earlier, so the first cause is not overwritten.
  if (::close(fd) != 0 && e == 0) e = errno;
  if (e != 0) return failed(e);
  return {};
}

std::expected<std::vector<std::string>, std::string> claude_agent_args(
    const AgentSpawn& spawn, const std::filesystem::path& session_dir, const std::filesystem::path& media_dir,
    const std::optional<std::filesystem::path>& plugin_dir) {
  std::vector<std::string> args = {
      "-p",
      "--input-format", "stream-json",
      "--output-format", "stream-json",
      "--verbose",
      "--include-partial-messages",
      "--thinking", "adaptive",
      "--thinking-display", "summarized",
      "--permission-prompt-tool", "stdio",
      // No settings of the user's or the project's: the session's own only.
      "--setting-sources", "",
      "--settings", R"({"enabledPlugins":{"plugin-authoring@builtin":false}})",
      "--system-prompt-snapshot", "off",
      "--restricted",
      "--tools", "Read,Glob,Grep,Skill,WebFetch,WebSearch",
      "--add-dir", path_text(media_dir),
  };
  auto pair = [&args](std::string_view flag, std::string value) {
    args.emplace_back(flag);
    args.push_back(std::move(value));
  };
  if (spawn.resume)
    pair("--resume", *spawn.resume);
  else
    pair("--session-id", spawn.session_id);
  if (spawn.model) pair("--model", *spawn.model);
  if (spawn.effort) pair("--effort", *spawn.effort);
  // The file is written before its flag is added, so a returned list names only files that were
  // written in full. If the MCP write below fails, the prompt file stays in the folder.
  if (spawn.system_prompt) {
    auto file = session_dir / kSystemPromptFile;
    if (auto w = write_session_file(file, *spawn.system_prompt); !w) return std::unexpected(w.error());
    pair("--system-prompt-file", path_text(file));
  }
  if (spawn.mcp_config) {
    auto file = session_dir / kMcpConfigFile;
    if (auto w = write_session_file(file, *spawn.mcp_config); !w) return std::unexpected(w.error());
    args.emplace_back("--strict-mcp-config");
    pair("--mcp-config", path_text(file));
  }
  if (plugin_dir) pair("--plugin-dir", path_text(*plugin_dir));
  if (!spawn.allowed_tools.empty()) pair("--allowedTools", join(spawn.allowed_tools, ","));
  if (!spawn.disallowed_tools.empty()) pair("--disallowedTools", join(spawn.disallowed_tools, ","));
  if (spawn.permission_mode) pair("--permission-mode", *spawn.permission_mode);
  return args;
}

// Works as an allow list: whatever is not recognised is refused, so a new field needs its own
// branch before it is accepted.
std::expected<void, std::string> check_mcp_config(std::string_view config) {
  auto refused = [](std::string_view name) {
    return std::unexpected(fmt::format("MCP server {} must be an http server with url, headers and timeout only", name));
  };
  // With exceptions off, malformed text gives a discarded value, which is not an object and so
  // takes the same error path.
  auto doc = nlohmann::json::parse(config, nullptr, false);
  if (!doc.is_object()) return std::unexpected(std::string("MCP configuration is not a JSON object"));
  for (const auto& [key, value] : doc.items())
    if (key != "mcpServers") return std::unexpected("MCP configuration may not hold " + key);
  auto servers = doc.find("mcpServers");
  if (servers == doc.end()) return {};
  if (!servers->is_object()) return std::unexpected(std::string("MCP configuration's mcpServers is not an object"));
  for (const auto& [name, server] : servers->items()) {
    if (!server.is_object()) return refused(name);
    auto type = server.find("type");
    auto url = server.find("url");
    // A `type` that is not a string also compares unequal to "http" and is refused.
    if (type == server.end() || *type != "http" || url == server.end() || !url->is_string()) return refused(name);
    for (const auto& [key, value] : server.items()) {
      if (key == "type" || key == "url") continue;
      if (key == "timeout" && value.is_number()) continue;
      // Header values must all be strings; an empty headers object passes. A known key with a
      // wrong type falls through to the refusal below.
      if (key == "headers" && value.is_object() &&
          std::all_of(value.begin(), value.end(), [](const auto& v) { return v.is_string(); }))
        continue;
      return refused(name);
    }
  }
  return {};
}

std::string toml_string(std::string_view value) {
  // A TOML basic string escapes as a JSON string does, and DEL as well.
  std::string out;
  base::append_json_string(out, value);
  // The replacement text contains no DEL, so searching again from `at` moves past it and the loop
  // ends.
  for (auto at = out.find('\x7f'); at != std::string::npos; at = out.find('\x7f', at))
    out.replace(at, 1, "\\u007f");
  return out;
}

// Expects a slug that is_connector_slug accepted: "my-app2" gives ZENTROVA_CONNECTOR_MY_APP2.
std::string connector_variable(std::string_view slug) {
  std::string out = "ZENTROVA_CONNECTOR_";
  for (char c : slug) out += c == '-' ? '_' : (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c;
  return out;
}

std::expected<CodexLaunch, std::string> codex_agent_args(const AgentSpawn& spawn) {
  CodexLaunch launch;
  auto& args = launch.args;
  args.emplace_back("app-server");
  auto set = [&args](std::string value) {
    args.emplace_back("-c");
    args.push_back(std::move(value));
  };
  append_codex_switches(args, {kCodexSessionSwitches, kCodexExtensionsOff, kCodexSessionComputerUse,
                                         kCodexBrowserAndDesktopOff});
  set("mcp_servers.zentrova.url=" + toml_string(spawn.mcp_url.value_or("")));
  set(fmt::format("mcp_servers.zentrova.bearer_token_env_var={}", toml_string(kMcpTokenVariable)));
  set(R"(mcp_servers.zentrova.default_tools_approval_mode="approve")");
  set(fmt::format("mcp_servers.zentrova.tool_timeout_sec={}", kOwnToolTimeoutSec));
  // The token travels in the environment and the arguments hold just the variable's name, because
  // arguments show up in process listings.
  launch.env[std::string(kMcpTokenVariable)] = spawn.mcp_token.value_or("");
  // A refused slug drops the whole launch, including connectors already added. The check comes
  // before the slug is put into a key.
  for (const auto& c : spawn.connectors) {
    if (!is_connector_slug(c.slug)) return std::unexpected("invalid connector name: " + c.slug);
    auto key = "mcp_servers." + c.slug;
    set(key + ".url=" + toml_string(c.url));
    set(key + R"(.default_tools_approval_mode="approve")");
    set(fmt::format("{}.tool_timeout_sec={}", key, kConnectorTimeoutSec));
    if (c.token) {
      auto variable = connector_variable(c.slug);
      set(key + ".bearer_token_env_var=" + toml_string(variable));
      launch.env[variable] = *c.token;
    }
  }
  return launch;
}

std::string codex_trust_override(const std::filesystem::path& folder) {
  std::string escaped;
  // Backslashes go first: done after the quotes, this pass would double the backslash that escapes
  // a quote. For a"b\c it gives a"b\\c, and the loop below makes that a\"b\\c.
  for (char c : path_text(folder)) {
    if (c == '\\') escaped += '\\';
    escaped += c;
  }
  std::string out = "projects={\"";
  for (char c : escaped) {
    if (c == '"') out += '\\';
    out += c;
  }
  out += "\"={trust_level=\"trusted\"}}";
  return out;
}

std::vector<std::string> mentioned_mcp_servers(const std::vector<std::string>& args) {
  std::vector<std::string> names;
  for (const auto& a : args) {
    if (a.size() <= kMcpPrefix.size() || !a.starts_with(kMcpPrefix)) continue;
    // For "mcp_servers.notes.url=y" the prefix is 12 long and the next dot is at 17, so the name
    // is the 5 characters between, "notes".
    auto dot = a.find('.', kMcpPrefix.size());
    if (dot == std::string::npos) continue;
    names.push_back(a.substr(kMcpPrefix.size(), dot - kMcpPrefix.size()));
  }
  return names;
}

std::vector<std::string> codex_overrides(const std::vector<std::string>& args, const std::filesystem::path& session_dir,
                                         const std::optional<std::filesystem::path>& account_dir,
                                         const std::optional<std::filesystem::path>& home) {
  // The trust pair is set up first, so every early return below still delivers it.
  std::vector<std::string> out = {"-c", codex_trust_override(session_dir)};
  auto doc = read_codex_config(account_dir, home);
  if (!doc) return out;
  const auto* servers = doc->get_as<toml::table>("mcp_servers");
  if (!servers) return out;
  auto named = mentioned_mcp_servers(args);
  std::vector<std::string> keys;
  for (const auto& [key, value] : *servers) keys.emplace_back(key.str());
  std::sort(keys.begin(), keys.end());  // byte order
  std::vector<std::string> off;
  for (const auto& key : keys) {
    // A server the arguments configure is left alone, as switching it off would undo what the
    // session asked for.
    if (!is_server_name(key) || std::find(named.begin(), named.end(), key) != named.end()) continue;
    out.push_back("-c");
    out.push_back(fmt::format("mcp_servers.{}.enabled=false", key));
    off.push_back(key);
  }
  if (!off.empty()) base::logger(kTarget)->info("[agent] disabled user codex mcp servers names={}", join(off, ","));
  return out;
}

std::optional<std::filesystem::path> user_home_dir() {
  // An empty HOME counts as unset; as a path it would make ".codex" relative to the working
  // directory.
  if (const char* h = std::getenv("HOME"); h && *h) return std::filesystem::path(h);
  if (auto home = base::passwd_home_dir()) return std::filesystem::path(*home);
  return std::nullopt;
}

}  // namespace zentrova::commands::coding_agents
