/*
 * Turns a spawn request into a running program with an entry in the table of sessions.
 * `prepare_agent_session` goes straight through: it refuses a bad request, writes the session's
 * folder, builds arguments and environment by kind, starts the program, registers it and hands it
 * to two tasks. Failures come back as text, and an early one leaves the files written so far in
 * place. Once the program runs, a failure also has to kill it. `clear_leftover_run_files` stands
 * apart and removes the per-run files from session folders under a root.
 */
#include "commands/agent/session_start.h"

#include <algorithm>
#include <chrono>
#include <map>
#include <set>
#include <system_error>
#include <utility>

#include "base/log.h"
#include "commands/coding_agents/command_line.h"
#include "commands/coding_agents/cli_env.h"
#include "commands/coding_agents/packages.h"
#include "commands/store/skill_files.h"
#include "store/text.h"

namespace zentrova::commands::agent {

namespace {

namespace fs = std::filesystem;
using Failure = std::unexpected<std::string>;

// Bytes outside A-Z stay as they are, so UTF-8 sequences survive.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (auto& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// The search goes on after the inserted text, so a replacement that contains `from`, such as one
// backslash becoming two, still ends. `from` must not be empty.
std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
  return text;
}

std::expected<void, std::string> make_dirs(const fs::path& dir, std::string_view what) {
  std::error_code ec;
  fs::create_directories(dir, ec);
  if (ec) return Failure(fmt::format("could not create {}: {}", what, ec.message()));
  return {};
}

// What the front end may not choose: names that become folders, and the
// program that is run (only the installed one of the kind).
std::expected<void, std::string> check_request(const coding_agents::AgentSpawn& spawn, const harness::HarnessState& harness) {
  // The workspace key names the folder when there is one; the session id is checked as a folder
  // name only when it serves as one.
  if (spawn.workspace && !is_valid_workspace_key(*spawn.workspace))
    return Failure("invalid workspace key: " + *spawn.workspace);
  if (!spawn.workspace && !is_single_path_segment(spawn.session_id))
    return Failure("invalid session id: " + spawn.session_id);
  for (const auto& skill : spawn.skills)
    if (!is_single_path_segment(skill.name)) return Failure("invalid skill name: " + skill.name);
  std::string word(kit::kind_word(spawn.kind));
  auto installed = coding_agents::managed_harness_binary(harness.dir, spawn.kind);
  if (!installed) return Failure(word + " is not installed");
  // Compared as text, so another spelling of the same path is refused too.
  if (spawn.binary != installed->string()) return Failure("binary is not the installed " + word + " program");
  // The page chooses what the program does only through the typed fields: a
  // list of its own, a loader variable or a server started as a command
  // would run code of its choosing next to the program's sign-in.
  if (spawn.args) return Failure("a free argument list is not accepted; the arguments are built from the fields");
  if (auto r = coding_agents::check_page_env(spawn.kind, spawn.env); !r) return r;
  if (spawn.kind == HarnessKind::claude && spawn.mcp_config)
    if (auto r = coding_agents::check_mcp_config(*spawn.mcp_config); !r) return r;
  return {};
}

// Writes one skill's folder: the document first, then its assets. An asset with a refused or
// repeated path is logged and skipped, while a failed write ends the whole start.
std::expected<void, std::string> write_skill(const fs::path& skills, const coding_agents::SkillFile& skill) {
  auto dir = skills / skill.name;
  if (auto r = make_dirs(dir, "skill directory"); !r) return r;
  if (auto r = coding_agents::write_session_file(dir / "SKILL.md", skill_document(skill)); !r) return r;
  // Paths are compared without regard to ASCII case, and the document's own name is taken from the
  // outset: an asset "Skill.md" is skipped, and of "a.txt" and "A.txt" the first one wins.
  std::set<std::string> taken{"skill.md"};
  for (const auto& asset : skill.files) {
    auto key = ascii_lower(asset.path);
    if (taken.contains(key) || !store::is_safe_skill_path(asset.path)) {
      base::logger(kAgentLogTarget)
          ->warn("[agent] skipping unsafe skill file skill={} path={}", skill.name, asset.path);
      continue;
    }
    taken.insert(std::move(key));
    auto target = dir / asset.path;
    if (auto r = make_dirs(target.parent_path(), "skill directory"); !r) return r;
    if (auto r = coding_agents::write_session_file(target, asset.content); !r) return r;
  }
  return {};
}

// Rebuilt at every start; none without skills.
std::expected<std::optional<fs::path>, std::string> write_skills_plugin(const fs::path& session_dir,
                                                                        const std::vector<coding_agents::SkillFile>& skills) {
  auto plugin = session_dir / kSkillsFolder;
  std::error_code ignored;
  // Comes before the empty check, so that a start without skills also clears the folder an earlier
  // start left.
  fs::remove_all(plugin, ignored);
  if (skills.empty()) return std::nullopt;
  if (auto r = make_dirs(plugin / "skills", "skills directory"); !r) return Failure(r.error());
  if (auto r = coding_agents::write_session_file(plugin / "plugin.json", kPluginJson); !r) return Failure(r.error());
  for (const auto& skill : skills)
    if (auto r = write_skill(plugin / "skills", skill); !r) return Failure(r.error());
  return plugin;
}

std::string unix_seconds_now() {
  auto secs = std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch());
  // A clock set before 1970 gives 0 instead of a negative number.
  return std::to_string(std::max<std::int64_t>(0, secs.count()));
}

}  // namespace

// One to 64 ASCII letters, digits or hyphens. With no dot or slash allowed, a key cannot be ".."
// or reach into another folder.
bool is_valid_workspace_key(std::string_view key) {
  return !key.empty() && key.size() <= 64 && std::all_of(key.begin(), key.end(), [](unsigned char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
  });
}

// Looser than the workspace key: spaces, leading dots and non-ASCII bytes pass. A NUL is refused
// because the system calls would end the path there.
bool is_single_path_segment(std::string_view name) {
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

std::string skill_document(const coding_agents::SkillFile& skill) {
  // Backslashes go first; otherwise those added before quotes would be doubled and the quote would
  // close the string early. With this order a"b becomes a\"b. Newlines become spaces to keep the
  // description on one line, while name and body go in unchanged.
  auto description = replace_all(replace_all(replace_all(skill.description, "\\", "\\\\"), "\"", "\\\""), "\n", " ");
  return "---\nname: " + skill.name + "\ndescription: \"" + description + "\"\n---\n\n" + skill.body + "\n";
}

// Keeps the session folders and whatever else is in them. It does not look whether a session is
// using a folder, so it belongs before any session starts. When the root cannot be opened, `ec` is
// set and the loop does not run.
void clear_leftover_run_files(const fs::path& sessions_root) {
  std::error_code ec;
  fs::directory_iterator it(sessions_root, ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec)) {
    std::error_code kind;
    // `is_directory` follows links, so the second test is what keeps a linked folder's target from
    // being emptied.
    if (!it->is_directory(kind) || it->is_symlink(kind)) continue;
    for (auto name : {kSkillsFolder, coding_agents::kSystemPromptFile, coding_agents::kMcpConfigFile}) {
      std::error_code ignored;
      fs::remove_all(it->path() / name, ignored);
    }
  }
}

Json spawn_result_json(const AgentSpawnResult& result) {
  Json out = Json::object();
  out["pid"] = result.pid;
  out["workdir"] = result.workdir;
  // The key is present in either case, with null when there are no skills.
  out["skillsDir"] = result.skills_dir ? Json(*result.skills_dir) : Json(nullptr);
  return out;
}

std::expected<AgentSpawnResult, std::string> prepare_agent_session(const coding_agents::AgentSpawn& spawn, const StartPlaces& places,
                                                                   EventSink sink, ReadyGate ready) {
  auto log = base::logger(kAgentLogTarget);
  auto& agents = *places.agents;
  const auto& id = spawn.session_id;
  // An early refusal, before any file of the running session is touched. It does not settle a race
  // between two starts; `insert_if_absent` does that further down.
  if (agents.contains(id)) return Failure("session " + id + " is already running");
  if (auto r = check_request(spawn, *places.harness); !r) return Failure(r.error());

  auto account_dir = harness::harness_account_dir(*places.harness, spawn.kind, spawn.account);
  if (!account_dir) return Failure(account_dir.error());

  // Private: "mcp.json" carries the MCP session's token, attachments are the user's files.
  auto session_dir = agents.root / (spawn.workspace ? *spawn.workspace : id);
  if (auto r = harness::create_private_dir(session_dir); !r)
    return Failure("could not create session directory: " + r.error());
  if (auto r = coding_agents::write_session_file(session_dir / "last-used", unix_seconds_now()); !r) return Failure(r.error());

  auto plugin = write_skills_plugin(session_dir, spawn.skills);
  if (!plugin) return Failure(plugin.error());

  std::vector<std::string> args;
  // Later writers win: the request's variables come first, then those of the codex launch, then
  // `stand_in_env`.
  std::map<std::string, std::string> env = spawn.env;
  if (spawn.kind == HarnessKind::codex) {
    auto launch = coding_agents::codex_agent_args(spawn);
    if (!launch) return Failure(launch.error());
    args = std::move(launch->args);
    for (auto& [name, value] : launch->env) env[name] = std::move(value);
    // Takes the arguments built so far as input, so it has to run before they are extended.
    auto more = coding_agents::codex_overrides(args, session_dir, *account_dir, coding_agents::user_home_dir());
    args.insert(args.end(), std::make_move_iterator(more.begin()), std::make_move_iterator(more.end()));
  } else {
    if (auto r = make_dirs(places.media_dir, "media directory"); !r) return Failure(r.error());
    auto built = coding_agents::claude_agent_args(spawn, session_dir, places.media_dir, *plugin);
    if (!built) return Failure(built.error());
    args = std::move(*built);
  }
  for (const auto& [name, value] : places.harness->stand_in_env) env[name] = value;

  base::ChildOptions options;
  options.program = spawn.binary;
  options.args = args;
  options.env = coding_agents::harness_start_env(spawn.kind, *account_dir, env);
  options.work_dir = session_dir;
  options.new_session = true;
  options.die_with_parent = true;
  // Logs how many arguments there are, not their text.
  log->info("[agent] spawning harness binary={} session={} resume={} args={}", spawn.binary, id,
            spawn.resume.value_or("none"), args.size());
  auto child = base::Child::spawn(*places.io, options);
  if (!child) {
    auto err = child.error().display();
    log->error("[agent] spawn failed binary={} err={}", spawn.binary, err);
    return Failure("could not start harness: " + err);
  }
  auto pid = static_cast<std::uint32_t>(std::max<pid_t>(0, child->pid()));
  log->info("[agent] harness started pid={}", pid);
  // The program is already running here, so it is killed before the failure is returned.
  if (!child->stdin_pipe) {
    child->kill_group(9);
    return Failure("harness stdin was unavailable");
  }
  // The pipe leaves the child because the two have different owners from here on: the stdin task
  // gets the pipe, the session task the child.
  auto stdin_pipe = std::move(*child->stdin_pipe);
  child->stdin_pipe.reset();

  // `stop` and `queue` are shared between the handle in the table and the tasks, which is how a
  // holder of the handle reaches the running program.
  auto stop = std::make_shared<StopSignal>();
  auto queue = std::make_shared<LineQueue>();
  AgentHandle handle{stop, std::make_shared<LineSender>(queue), pid, agents.next_token()};
  // Copied out now, since the handle is moved into the table on the next line.
  auto token = handle.token;
  if (!agents.insert_if_absent(id, std::move(handle))) {
    // Another start of this id got in first; this program must not run
    // unreachable.
    child->kill_group(9);
    child->wait();
    return Failure("session " + id + " is already running");
  }

  // The tasks start only after the entry is in, so a start that lost the race leaves none behind.
  // This one gets a copy of `sink`, as the session task then takes the original by move.
  agent_stdin_task(*places.io, std::move(stdin_pipe), queue, sink);
  agent_session_task(*places.io, SessionTask{std::move(*child), id, spawn.workspace, token, std::move(sink),
                                             std::move(ready), stop, places.agents});

  AgentSpawnResult result;
  result.pid = pid;
  // A path may hold bytes that are not UTF-8, but the result becomes JSON text.
  result.workdir = store::lossy_utf8(session_dir.native());
  // `plugin` is an optional inside an expected: the error was dealt with above, and this tests
  // whether there were skills.
  if (*plugin) result.skills_dir = store::lossy_utf8((**plugin / "skills").native());
  return result;
}

}  // namespace zentrova::commands::agent
