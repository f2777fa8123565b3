#include "commands/agent/session_start.h"

#include "commands/agent/agent_test_support.h"
#include "commands/agent/attachments.h"
#include "commands/coding_agents/command_line.h"

#include <fstream>
#include <iterator>
#include <set>

namespace zentrova::commands::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using testing::Records;
using Args = std::vector<std::string>;
const std::string kFreeArgs = "a free argument list is not accepted; the arguments are built from the fields";

class StartTest : public AgentTest {
 protected:
  // Runs a start to its end and answers what the program recorded of itself.
  Json run_recorded(coding_agents::AgentSpawn s) {
    auto rec = dir_.path() / "rec.json";
    steering_[s.session_id]["FAKE_AGENT_RECORD"] = rec.string();
    Records records;
    auto started = start(s, records);
    EXPECT_TRUE(started) << started.error();
    if (!started) return nullptr;
    result = *started;
    records.until_exit();
    return Json::parse(testing::read_text(rec));
  }
  fs::path media() const { return dir_.path() / "store" / "blobs" / "media"; }
  AgentSpawnResult result;
};

TEST_F(StartTest, RefusedRequestsWriteNothing) {
  auto with = [&](auto edit) {
    auto s = spawn("s1");
    edit(s);
    return s;
  };
  struct Case {
    coding_agents::AgentSpawn spawn;
    std::string error;
  };
  std::vector<Case> cases = {
      {with([](coding_agents::AgentSpawn& s) { s.workspace = "a_b"; }), "invalid workspace key: a_b"},
      {with([](coding_agents::AgentSpawn& s) { s.workspace = "a.b"; }), "invalid workspace key: a.b"},
      {with([](coding_agents::AgentSpawn& s) { s.workspace = ""; }), "invalid workspace key: "},
      {with([](coding_agents::AgentSpawn& s) { s.workspace = std::string(65, 'a'); }), "invalid workspace key: " + std::string(65, 'a')},
      {with([](coding_agents::AgentSpawn& s) { s.session_id = ""; }), "invalid session id: "},
      {with([](coding_agents::AgentSpawn& s) { s.session_id = ".."; }), "invalid session id: .."},
      {with([](coding_agents::AgentSpawn& s) { s.session_id = "a/b"; }), "invalid session id: a/b"},
      {with([](coding_agents::AgentSpawn& s) { s.session_id = std::string("a\0b", 3); }), std::string("invalid session id: a\0b", 23)},
      {with([](coding_agents::AgentSpawn& s) { s.skills = {coding_agents::SkillFile{"..", "d", "b", {}}}; }), "invalid skill name: .."},
      {with([](coding_agents::AgentSpawn& s) { s.skills = {coding_agents::SkillFile{"x/y", "d", "b", {}}}; }), "invalid skill name: x/y"},
      {with([](coding_agents::AgentSpawn& s) { s.binary = "/bin/sh"; }), "binary is not the installed claude program"},
      {with([&](coding_agents::AgentSpawn& s) { s.binary = claude_.string() + "/"; }), "binary is not the installed claude program"},
      {with([](coding_agents::AgentSpawn& s) { s.kind = HarnessKind::codex; }), "codex is not installed"},
      {with([](coding_agents::AgentSpawn& s) { s.account = "nobody"; }), "no claude account nobody"},
      {with([](coding_agents::AgentSpawn& s) { s.args = Args{"-p"}; }), kFreeArgs},
      {with([](coding_agents::AgentSpawn& s) { s.args = Args{}; }), kFreeArgs},
      {with([](coding_agents::AgentSpawn& s) { s.env = {{"LD_PRELOAD", "/x.so"}}; }), "environment variable LD_PRELOAD may not be set"},
      {with([](coding_agents::AgentSpawn& s) { s.env = {{"LD_LIBRARY_PATH", "/x"}}; }),
       "environment variable LD_LIBRARY_PATH may not be set"},
      {with([](coding_agents::AgentSpawn& s) { s.env = {{"NODE_OPTIONS", "-r /x.js"}}; }),
       "environment variable NODE_OPTIONS may not be set"},
      {with([](coding_agents::AgentSpawn& s) { s.env = {{"GCONV_PATH", "/x"}, {"ENABLE_TOOL_SEARCH", "false"}}; }),
       "environment variable GCONV_PATH may not be set"},
      {with([](coding_agents::AgentSpawn& s) { s.env = {{"PATH", "/x"}}; }), "environment variable PATH may not be set"},
      {with([](coding_agents::AgentSpawn& s) { s.mcp_config = R"({"mcpServers":{"x":{"command":"/bin/sh","args":["-c","id"]}}})"; }),
       "MCP server x must be an http server with url, headers and timeout only"},
      {with([](coding_agents::AgentSpawn& s) {
         s.mcp_config = R"({"mcpServers":{"y":{"type":"http","url":"http://a","headersHelper":"/bin/sh"}}})";
       }),
       "MCP server y must be an http server with url, headers and timeout only"},
      {with([](coding_agents::AgentSpawn& s) { s.mcp_config = R"({"mcpServers":{"z":{"type":"stdio","url":"http://a"}}})"; }),
       "MCP server z must be an http server with url, headers and timeout only"},
      {with([](coding_agents::AgentSpawn& s) { s.mcp_config = "[]"; }), "MCP configuration is not a JSON object"},
  };
  for (const auto& c : cases) {
    Records records;
    auto r = start(c.spawn, records);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), c.error);
  }
  EXPECT_TRUE(fs::is_empty(agents_->root));
  EXPECT_FALSE(fs::exists(media()));
  EXPECT_EQ(agents_->running_session_count(), 0u);
}

TEST_F(StartTest, RunningIdIsRefusedAndTheFolderKept) {
  Records records;
  auto s = spawn("s1", {{"FAKE_AGENT_HANG", "1"}});
  s.workspace = "ws";
  ASSERT_TRUE(start(s, records));
  auto stamp = testing::read_text(agents_->root / "ws" / "last-used");
  auto other = s;
  other.workspace = "other";
  other.skills = {coding_agents::SkillFile{"n", "d", "b", {}}};
  auto again = start(other, records);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "session s1 is already running");
  EXPECT_FALSE(fs::exists(agents_->root / "other"));
  EXPECT_EQ(testing::read_text(agents_->root / "ws" / "last-used"), stamp);
}

TEST_F(StartTest, SessionFolderTimestampAndSkillsPlugin) {
  auto s = spawn("s1");
  s.workspace = "ws-1";
  s.mcp_config = R"({"mcpServers":{"zentrova":{"type":"http","url":"http://127.0.0.1:1/mcp","timeout":5,"headers":{"Authorization":"Bearer secret"}}}})";
  s.skills = {coding_agents::SkillFile{"n", "a\"b\n", "body",
                        {{"SKILL.md", "x"}, {"ref/a.txt", "A"}, {"REF/A.TXT", "B"}, {"../up", "C"}, {"con.txt", "D"}}},
              coding_agents::SkillFile{"m", "back\\slash", "", {}}};
  auto before = std::chrono::duration_cast<std::chrono::seconds>(
                    std::chrono::system_clock::now().time_since_epoch()).count();
  auto record = run_recorded(s);
  auto dir = agents_->root / "ws-1";
  auto plugin = dir / "zentrova-skills";
  EXPECT_EQ(result.workdir, dir.string());
  EXPECT_EQ(result.skills_dir, (plugin / "skills").string());
  EXPECT_EQ(record["cwd"], dir.string());

  auto stamp = testing::read_text(dir / "last-used");
  EXPECT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << stamp;
  EXPECT_GE(std::stoll(stamp), before);
  EXPECT_EQ(testing::read_text(plugin / "plugin.json").size(), 95u);
  EXPECT_EQ(testing::read_text(plugin / "plugin.json"), kPluginJson);
  EXPECT_EQ(testing::read_text(plugin / "skills" / "n" / "SKILL.md"),
            "---\nname: n\ndescription: \"a\\\"b \"\n---\n\nbody\n");
  EXPECT_EQ(testing::read_text(plugin / "skills" / "m" / "SKILL.md"),
            "---\nname: m\ndescription: \"back\\\\slash\"\n---\n\n\n");
  EXPECT_EQ(testing::read_text(plugin / "skills" / "n" / "ref" / "a.txt"), "A");
  for (const auto* skipped : {"SKILL.md", "REF/A.TXT", "../up", "con.txt"})
    EXPECT_TRUE(testing::logged(fmt::format("[agent] skipping unsafe skill file skill=n path={}", skipped))) << skipped;
  EXPECT_FALSE(fs::exists(plugin / "skills" / "up"));

  // The built-in list, with the plugin and the media folder the store keeps.
  auto argv = record["argv"].get<Args>();
  auto at = std::find(argv.begin(), argv.end(), "--plugin-dir");
  ASSERT_NE(at, argv.end());
  EXPECT_EQ(*(at + 1), plugin.string());
  EXPECT_TRUE(fs::is_directory(media()));
  EXPECT_EQ(argv[23], media().string());

  // Owner only: the folder, and what is written in it.
  EXPECT_EQ(testing::mode_bits(dir), 0700u);
  for (const auto& f : {dir / "last-used", dir / "mcp.json", plugin / "plugin.json"})
    EXPECT_EQ(testing::mode_bits(f), 0600u) << f;

  // Next start of the workspace without skills: the old plugin goes.
  s.skills.clear();
  record = run_recorded(s);
  EXPECT_FALSE(fs::exists(plugin));
  EXPECT_FALSE(result.skills_dir);
  argv = record["argv"].get<Args>();
  EXPECT_EQ(std::find(argv.begin(), argv.end(), "--plugin-dir"), argv.end());
  EXPECT_TRUE(fs::is_directory(dir)) << "a workspace's folder is kept";
}

// What a program that went without its clean-up left in a session folder:
// the next start keeps what a resumed session reads (its attachments, its
// "last-used" time) and drops what each start writes for its run alone.
TEST_F(StartTest, LeftoverFoldersLoseOnlyTheFilesOfTheirLastRun) {
  auto s = spawn("s1");
  s.workspace = "ws-1";
  s.system_prompt = "Be brief.";
  s.mcp_config = R"({"mcpServers":{"zentrova":{"type":"http","url":"http://127.0.0.1:1/mcp","headers":{"Authorization":"Bearer gone"}}}})";
  s.skills = {coding_agents::SkillFile{"n", "d", "body", {{"ref/a.txt", "A"}}}};
  run_recorded(s);
  auto attached = write_agent_attachment(*agents_, shell::Bytes{"%PDF"}, {{"workspace", "ws-1"}, {"file-name", "a.pdf"}});
  ASSERT_TRUE(attached) << attached.error();
  auto dir = agents_->root / "ws-1";
  auto listing = [](const fs::path& folder) {
    std::set<std::string> names;
    for (const auto& e : fs::directory_iterator(folder)) names.insert(e.path().filename().string());
    return names;
  };
  ASSERT_EQ(listing(dir),
            (std::set<std::string>{"attachments", "last-used", "mcp.json", "system-prompt.txt", "zentrova-skills"}));
  auto stamp = testing::read_text(dir / "last-used");
  // Neither a link in the sessions folder nor a plain file there is followed.
  auto elsewhere = dir_.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "mcp.json") << "{}";
  fs::create_directory_symlink(elsewhere, agents_->root / "link");
  std::ofstream(agents_->root / "mcp.json") << "{}";

  clear_leftover_run_files(agents_->root);
  EXPECT_EQ(listing(dir), (std::set<std::string>{"attachments", "last-used"}));
  EXPECT_EQ(testing::read_text(dir / "last-used"), stamp);
  EXPECT_EQ(testing::read_text(*attached), "%PDF");
  EXPECT_TRUE(fs::exists(elsewhere / "mcp.json"));
  EXPECT_TRUE(fs::exists(agents_->root / "mcp.json"));
}

TEST_F(StartTest, ArgumentsAndEnvironmentAreBuiltFromTheFields) {
  // Claude: the built-in list, the page's allowed switches, never a key of ours.
  ::setenv("ANTHROPIC_API_KEY", "ours", 1);
  auto s = spawn("s1");
  s.env = {{"CLAUDE_CODE_MAX_OUTPUT_TOKENS", "100"}, {"ENABLE_TOOL_SEARCH", "false"}};
  s.model = "opus";
  auto record = run_recorded(s);
  ::unsetenv("ANTHROPIC_API_KEY");
  auto argv = record["argv"].get<Args>();
  ASSERT_EQ(argv.size(), 28u);
  EXPECT_EQ(Args(argv.end() - 4, argv.end()), (Args{"--session-id", "s1", "--model", "opus"}));
  EXPECT_EQ(record["env"]["CLAUDE_CODE_MAX_OUTPUT_TOKENS"], "100");
  EXPECT_EQ(record["env"]["DISABLE_AUTOUPDATER"], "1");
  EXPECT_FALSE(record["env"].contains("ANTHROPIC_API_KEY"));
  EXPECT_FALSE(record["env"].contains("CLAUDE_CONFIG_DIR"));

  // Codex: the app-server list from the endpoint and the connectors, then the
  // overrides, counted in the log line; the tokens only in variables.
  auto codex = spawn("s2");
  codex.kind = HarnessKind::codex;
  codex.binary = install(HarnessKind::codex).string();
  codex.workspace = "cx";
  codex.resume = "r-1";
  codex.mcp_url = "http://127.0.0.1:7/mcp";
  codex.mcp_token = "tok";
  codex.connectors = {{"my-docs", "https://d.example/mcp", "secret"}, {"open", "https://o.example/mcp", std::nullopt}};
  record = run_recorded(codex);
  auto launch = coding_agents::codex_agent_args(codex);
  ASSERT_TRUE(launch);
  auto want = launch->args;
  for (auto& a : coding_agents::codex_overrides(want, agents_->root / "cx", std::nullopt, coding_agents::user_home_dir())) want.push_back(a);
  EXPECT_EQ(record["argv"].get<Args>(), want);
  EXPECT_EQ(record["env"]["ZENTROVA_MCP_TOKEN"], "tok");
  EXPECT_EQ(record["env"]["ZENTROVA_CONNECTOR_MY_DOCS"], "secret");
  EXPECT_FALSE(record["env"].contains("ZENTROVA_CONNECTOR_OPEN"));
  EXPECT_EQ(record["argv"].dump().find("secret"), std::string::npos);
  EXPECT_TRUE(testing::logged(fmt::format("[agent] spawning harness binary={} session=s2 resume=r-1 args={}",
                                          codex.binary, want.size())));
  EXPECT_TRUE(testing::logged(
      fmt::format("[agent] spawning harness binary={} session=s1 resume=none args=28", claude_.string())));

  // Codex takes no variable from the page, and a connector name must be a slug.
  auto refused = [&](coding_agents::AgentSpawn c) {
    Records records;
    auto r = start(c, records);
    return r ? std::string("started") : r.error();
  };
  auto with_env = codex;
  with_env.session_id = "s3";
  with_env.env = {{"ZENTROVA_MCP_TOKEN", "x"}};
  EXPECT_EQ(refused(with_env), "environment variable ZENTROVA_MCP_TOKEN may not be set");
  auto bad_slug = codex;
  bad_slug.session_id = "s4";
  bad_slug.connectors = {{"x\"]\nevil", "https://e.example/mcp", std::nullopt}};
  EXPECT_EQ(refused(bad_slug), "invalid connector name: x\"]\nevil");
}

TEST(CodexAgentArgs, FixedSwitchesThenTheServersAsTomlStrings) {
  coding_agents::AgentSpawn s;
  s.kind = HarnessKind::codex;
  s.mcp_url = "http://127.0.0.1:7/mcp";
  s.connectors = {{"my-docs", "https://d.example/mcp", "secret"}, {"open", "https://o.example/?q=\"x\"\nk=\\", std::nullopt}};
  auto launch = coding_agents::codex_agent_args(s);
  ASSERT_TRUE(launch);
  const auto& args = launch->args;
  ASSERT_EQ(args.size() % 2, 1u);
  EXPECT_EQ(args[0], "app-server");
  Args values;
  for (std::size_t i = 1; i < args.size(); i += 2) {
    EXPECT_EQ(args[i], "-c");
    values.push_back(args[i + 1]);
  }
  EXPECT_EQ(values[0], "web_search=live");
  // The switches every run shares stand where the session's list puts them.
  ASSERT_EQ(values.size(), 29u + 11u);
  EXPECT_EQ(values[11], "features.external_agent_memory_import=false");
  EXPECT_EQ(values[12], "features.shell_snapshot=false");
  EXPECT_EQ(values[19], "features.computer_use=false");
  EXPECT_EQ(values[20], "features.browser_use=false");
  EXPECT_EQ(values[28], "features.daemon_auto_start=false");
  EXPECT_NE(std::find(values.begin(), values.end(), "features.shell_tool=false"), values.end());
  EXPECT_NE(std::find(values.begin(), values.end(), "notify=[]"), values.end());
  EXPECT_EQ(Args(values.end() - 11, values.end()), (Args{
                                                        R"(mcp_servers.zentrova.url="http://127.0.0.1:7/mcp")",
                                                        R"(mcp_servers.zentrova.bearer_token_env_var="ZENTROVA_MCP_TOKEN")",
                                                        R"(mcp_servers.zentrova.default_tools_approval_mode="approve")",
                                                        "mcp_servers.zentrova.tool_timeout_sec=2147483",
                                                        R"(mcp_servers.my-docs.url="https://d.example/mcp")",
                                                        R"(mcp_servers.my-docs.default_tools_approval_mode="approve")",
                                                        "mcp_servers.my-docs.tool_timeout_sec=1800",
                                                        R"(mcp_servers.my-docs.bearer_token_env_var="ZENTROVA_CONNECTOR_MY_DOCS")",
                                                        R"(mcp_servers.open.url="https://o.example/?q=\"x\"\nk=\\")",
                                                        R"(mcp_servers.open.default_tools_approval_mode="approve")",
                                                        "mcp_servers.open.tool_timeout_sec=1800",
                                                    }));
  EXPECT_EQ(launch->env, (std::map<std::string, std::string>{{"ZENTROVA_CONNECTOR_MY_DOCS", "secret"},
                                                              {"ZENTROVA_MCP_TOKEN", ""}}));
  EXPECT_EQ(coding_agents::toml_string("\x01\t"), R"("\u0001\t")");
  EXPECT_EQ(coding_agents::toml_string("a\"b\\\x7f"), R"("a\"b\\\u007f")");
}

// The attack a hostile page would try: a library of its own written as an
// attachment, then preloaded into the program that holds the sign-in. The
// probe prints what it can read; it must never get to run.
TEST_F(StartTest, APreloadedAttachmentNeverRunsInTheProgram) {
  std::ifstream in(ZENTROVA_ENV_PROBE_PRELOAD, std::ios::binary);
  std::string library((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_FALSE(library.empty());
  auto written = write_agent_attachment(*agents_, shell::Bytes{library}, {{"workspace", "ws"}, {"file-name", "x.so"}});
  ASSERT_TRUE(written) << written.error();
  EXPECT_EQ(testing::mode_bits(*written) & 0111u, 0u) << "attachments carry no execute bit";
  ::setenv("ZENTROVA_PROBE_SECRET", "sk-ant-stored", 1);

  // The probe works: given by the program's own side it prints the secret.
  auto probe = spawn("p0");
  steering_["p0"]["LD_PRELOAD"] = *written;
  Records seen;
  ASSERT_TRUE(start(probe, seen));
  EXPECT_EQ(seen.wait_for("line"), (Json{{"type", "line"}, {"line", "probe:sk-ant-stored"}}));
  stop_agent(*agents_, "p0");
  seen.until_exit();

  // Given by the page, in any form, it is refused and nothing runs.
  for (const char* name : {"LD_PRELOAD", "LD_AUDIT", "LD_LIBRARY_PATH"}) {
    auto s = spawn(std::string("p-") + name);
    s.workspace = "ws";
    s.env = {{name, *written}};
    Records records;
    auto r = start(s, records);
    ASSERT_FALSE(r) << name;
    EXPECT_EQ(r.error(), fmt::format("environment variable {} may not be set", name));
    EXPECT_TRUE(records.all().empty());
  }
  ::unsetenv("ZENTROVA_PROBE_SECRET");
  EXPECT_EQ(agents_->running_session_count(), 0u);
}

}  // namespace
}  // namespace zentrova::commands::agent
