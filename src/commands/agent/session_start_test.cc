#include "commands/agent/session_start.h"

#include "commands/agent/agent_test_support.h"
#include "commands/agent/command_line.h"

namespace zentrova::commands::agent {
namespace {

namespace fs = std::filesystem;
using testing::AgentTest;
using testing::Records;
using Args = std::vector<std::string>;

class StartTest : public AgentTest {
 protected:
  // Runs a start to its end and answers what the program recorded of itself.
  Json run_recorded(AgentSpawn s) {
    auto rec = dir_.path() / "rec.json";
    s.env["FAKE_AGENT_RECORD"] = rec.string();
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
    AgentSpawn spawn;
    std::string error;
  };
  std::vector<Case> cases = {
      {with([](AgentSpawn& s) { s.workspace = "a_b"; }), "invalid workspace key: a_b"},
      {with([](AgentSpawn& s) { s.workspace = "a.b"; }), "invalid workspace key: a.b"},
      {with([](AgentSpawn& s) { s.workspace = ""; }), "invalid workspace key: "},
      {with([](AgentSpawn& s) { s.workspace = std::string(65, 'a'); }), "invalid workspace key: " + std::string(65, 'a')},
      {with([](AgentSpawn& s) { s.session_id = ""; }), "invalid session id: "},
      {with([](AgentSpawn& s) { s.session_id = ".."; }), "invalid session id: .."},
      {with([](AgentSpawn& s) { s.session_id = "a/b"; }), "invalid session id: a/b"},
      {with([](AgentSpawn& s) { s.session_id = std::string("a\0b", 3); }), std::string("invalid session id: a\0b", 23)},
      {with([](AgentSpawn& s) { s.skills = {SkillFile{"..", "d", "b", {}}}; }), "invalid skill name: .."},
      {with([](AgentSpawn& s) { s.skills = {SkillFile{"x/y", "d", "b", {}}}; }), "invalid skill name: x/y"},
      {with([](AgentSpawn& s) { s.binary = "/bin/sh"; }), "binary is not the installed claude program"},
      {with([&](AgentSpawn& s) { s.binary = claude_.string() + "/"; }), "binary is not the installed claude program"},
      {with([](AgentSpawn& s) { s.kind = HarnessKind::codex; }), "codex is not installed"},
      {with([](AgentSpawn& s) { s.account = "nobody"; }), "no claude account nobody"},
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
  other.skills = {SkillFile{"n", "d", "b", {}}};
  auto again = start(other, records);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error(), "session s1 is already running");
  EXPECT_FALSE(fs::exists(agents_->root / "other"));
  EXPECT_EQ(testing::read_text(agents_->root / "ws" / "last-used"), stamp);
}

TEST_F(StartTest, SessionFolderTimestampAndSkillsPlugin) {
  auto s = spawn("s1");
  s.workspace = "ws-1";
  s.args.reset();
  s.mcp_config = R"({"token":"secret"})";
  s.skills = {SkillFile{"n", "a\"b\n", "body",
                        {{"SKILL.md", "x"}, {"ref/a.txt", "A"}, {"REF/A.TXT", "B"}, {"../up", "C"}, {"con.txt", "D"}}},
              SkillFile{"m", "back\\slash", "", {}}};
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

TEST_F(StartTest, ArgumentsAndEnvironment) {
  // With `args` and claude: exactly those, no media folder; `env` wins.
  auto s = spawn("s1", {{"ANTHROPIC_API_KEY", "mine"}});
  s.args = Args{"one", "", "three"};
  auto record = run_recorded(s);
  EXPECT_EQ(record["argv"].get<Args>(), *s.args);
  EXPECT_FALSE(fs::exists(media()));
  EXPECT_EQ(record["env"]["ANTHROPIC_API_KEY"], "mine");
  EXPECT_EQ(record["env"]["DISABLE_AUTOUPDATER"], "1");
  EXPECT_FALSE(record["env"].contains("CLAUDE_CONFIG_DIR"));

  // With codex: `args`, then the overrides, counted in the log line.
  auto codex = spawn("s2");
  codex.kind = HarnessKind::codex;
  codex.binary = install(HarnessKind::codex).string();
  codex.workspace = "cx";
  codex.args = Args{"exec", "mcp_servers.mine.command=x"};
  codex.resume = "r-1";
  record = run_recorded(codex);
  auto want = *codex.args;
  for (auto& a : codex_overrides(*codex.args, agents_->root / "cx", std::nullopt, user_home_dir())) want.push_back(a);
  EXPECT_EQ(record["argv"].get<Args>(), want);
  EXPECT_EQ(want[2], "-c");
  EXPECT_EQ(want[3], codex_trust_override(agents_->root / "cx"));
  EXPECT_TRUE(testing::logged(fmt::format("[agent] spawning harness binary={} session=s2 resume=r-1 args={}",
                                          codex.binary, want.size())));
  EXPECT_TRUE(testing::logged(
      fmt::format("[agent] spawning harness binary={} session=s1 resume=none args=3", claude_.string())));
}

}  // namespace
}  // namespace zentrova::commands::agent
