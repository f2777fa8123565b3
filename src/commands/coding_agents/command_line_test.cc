/*
 * Compares whole argument lists where order matters, so a moved argument fails as surely as a
 * changed value. File effects are checked in a temporary folder for each test that writes. The
 * Codex tests that read a configuration share a fixture which writes config.toml and captures log
 * messages in memory, letting them assert both the returned overrides and whether the disabled
 * servers were logged.
 */
#include "commands/coding_agents/command_line.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "test_support.h"

namespace zentrova::commands::coding_agents {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;

AgentSpawn minimal() {
  AgentSpawn s;
  s.binary = "/h/claude/claude";
  s.session_id = "sess-1";
  return s;
}

// A second copy of the built-in list, ending in the media folder, so tests must pass "/media" for
// it to match.
const Args kFixed = {
    "-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
    "--include-partial-messages", "--thinking", "adaptive", "--thinking-display", "summarized",
    "--permission-prompt-tool", "stdio", "--setting-sources", "", "--settings",
    R"({"enabledPlugins":{"plugin-authoring@builtin":false}})", "--system-prompt-snapshot", "off", "--restricted",
    "--tools", "Read,Glob,Grep,Skill,WebFetch,WebSearch", "--add-dir", "/media"};

// Needs at least kFixed.size() entries; with fewer, the start iterator would pass the end.
Args after_fixed(const Args& all) { return Args(all.begin() + static_cast<long>(kFixed.size()), all.end()); }

TEST(ClaudeAgentArgs, MinimalSpawnGivesTheFixedListAndTheSessionPair) {
  test::TempDataDir dir;
  auto args = claude_agent_args(minimal(), dir.path(), "/media", std::nullopt);
  ASSERT_TRUE(args.has_value()) << args.error();
  // 24 fixed entries plus the flag and value of the session pair.
  ASSERT_EQ(args->size(), 26u);
  EXPECT_EQ(Args(args->begin(), args->begin() + 24), kFixed);
  // Entry 16 is the settings JSON; its length is pinned separately from the copy in kFixed.
  EXPECT_EQ((*args)[16].size(), 53u);
  EXPECT_EQ(after_fixed(*args), (Args{"--session-id", "sess-1"}));
  EXPECT_TRUE(fs::is_empty(dir.path()));  // nothing to write
}

TEST(ClaudeAgentArgs, OptionalMembersAddTheirPairsInOrder) {
  test::TempDataDir dir;
  auto s = minimal();
  s.resume = "";
  s.model = "opus";
  s.effort = "high";
  // The explicit length keeps the NUL: "be brief" is 8 characters, and the newline, NUL and x make
  // 11. Without it the string would end before the NUL.
  s.system_prompt = std::string("be brief\n\0x", 11);
  s.mcp_config = R"({"mcpServers":{}})";
  s.allowed_tools = {"mcp__app__search", "Read"};
  s.disallowed_tools = {"Bash"};
  s.permission_mode = "default";
  auto args = claude_agent_args(s, dir.path(), "/media", dir.path() / "plugin");
  ASSERT_TRUE(args.has_value()) << args.error();
  auto prompt = (dir.path() / "system-prompt.txt").string();
  auto mcp = (dir.path() / "mcp.json").string();
  EXPECT_EQ(after_fixed(*args),
            (Args{"--resume", "", "--model", "opus", "--effort", "high", "--system-prompt-file", prompt,
                  "--strict-mcp-config", "--mcp-config", mcp, "--plugin-dir", (dir.path() / "plugin").string(),
                  "--allowedTools", "mcp__app__search,Read", "--disallowedTools", "Bash", "--permission-mode",
                  "default"}));
  // Reading all 11 bytes back shows the write goes by size, not by terminator.
  EXPECT_EQ(test::read_text_file(prompt), std::string("be brief\n\0x", 11));
  EXPECT_EQ(test::read_text_file(mcp), R"({"mcpServers":{}})");
}

TEST(ClaudeAgentArgs, AFailedWriteEndsWithItsPathAndError) {
  test::TempDataDir dir;
  auto s = minimal();
  s.mcp_config = "{}";
  // Opening a file does not create its parent folder, so the write fails with ENOENT, whose text
  // ends the expected message.
  auto missing = dir.path() / "no-such-folder";
  auto args = claude_agent_args(s, missing, "/media", std::nullopt);
  ASSERT_FALSE(args.has_value());
  EXPECT_EQ(args.error(), "could not write " + (missing / "mcp.json").string() + ": No such file or directory");

  // An existing file is replaced whole.
  std::ofstream(dir.path() / "f") << "a much longer earlier content";
  ASSERT_TRUE(write_session_file(dir.path() / "f", "new").has_value());
  EXPECT_EQ(test::read_text_file(dir.path() / "f"), "new");
}

TEST(CodexOverrides, TrustOverrideEscapesBackslashesThenQuotes) {
  EXPECT_EQ(codex_trust_override("/s/a"), R"(projects={"/s/a"={trust_level="trusted"}})");
  EXPECT_EQ(codex_trust_override(R"(/s/a"b\c)"), R"(projects={"/s/a\"b\\c"={trust_level="trusted"}})");
  // The byte 0xFF is not UTF-8 and comes out as U+FFFD, encoded EF BF BD.
  EXPECT_EQ(codex_trust_override("/s/\xff"), "projects={\"/s/\xEF\xBF\xBD\"={trust_level=\"trusted\"}}");
}

TEST(CodexOverrides, MentionedServersComeFromArgumentsWithAFurtherDot) {
  // Only arguments with the prefix at the very start and a dot after the name count.
  // "mcp_servers.notes" has no second dot and "-cmcp_servers.z.q" starts with the switch, so both
  // are skipped, while "mcp_servers..x" yields an empty name.
  EXPECT_EQ(mentioned_mcp_servers({"-c", "mcp_servers.notes.command=x", "mcp_servers.notes", "mcp_servers..x",
                                   "mcp_servers.a.b.c", "-cmcp_servers.z.q", "mcp_servers.notes.url=y"}),
            (Args{"notes", "", "a", "notes"}));
  // The prefix alone has no name to cut out.
  EXPECT_TRUE(mentioned_mcp_servers({"mcp_servers."}).empty());
}

class CodexConfigTest : public ::testing::Test {
 protected:
  void SetUp() override { base::add_log_sink(log); }
  void write_config(const fs::path& folder, std::string_view text) {
    fs::create_directories(folder);
    std::ofstream(folder / "config.toml") << text;
  }
  std::vector<std::string> logged() {
    std::vector<std::string> out;
    for (const auto& m : log->last_raw()) out.emplace_back(m.payload.data(), m.payload.size());
    return out;
  }
  test::TempDataDir dir;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> log = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
};

TEST_F(CodexConfigTest, UserServersNotConfiguredByTheArgumentsAreSwitchedOff) {
  auto account = dir.path() / "account";
  // Five servers, two switched off: "my server" and the "evil" key hold characters outside plain
  // words, and notes is configured by the arguments.
  write_config(account, R"(
model = "x"
[mcp_servers.plain]
command = "a"
[mcp_servers."my server"]
command = "b"
[mcp_servers.notes]
url = "c"
[mcp_servers.Zeta]
command = "d"
[mcp_servers."evil.enabled=true,x"]
command = "e"
)");
  auto out = codex_overrides({"exec", "-c", "mcp_servers.notes.url=http://127.0.0.1:1/mcp"}, "/s", account, std::nullopt);
  // Zeta comes before plain since capitals precede lower case in byte order.
  EXPECT_EQ(out, (Args{"-c", R"(projects={"/s"={trust_level="trusted"}})", "-c", "mcp_servers.Zeta.enabled=false", "-c",
                       "mcp_servers.plain.enabled=false"}));
  auto lines = logged();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0], "[agent] disabled user codex mcp servers names=Zeta,plain");
}

TEST_F(CodexConfigTest, WithoutAnAccountTheHomeConfigurationCounts) {
  auto home = dir.path() / "home";
  write_config(home / ".codex", "[mcp_servers.one]\ncommand = \"a\"\n");
  // Four entries are the trust pair and one switch-off pair; two, as below, are the trust pair
  // alone.
  EXPECT_EQ(codex_overrides({}, "/s", std::nullopt, home).size(), 4u);
  // The account's folder replaces the home one, not adds to it.
  fs::create_directories(dir.path() / "empty-account");
  EXPECT_EQ(codex_overrides({}, "/s", dir.path() / "empty-account", home).size(), 2u);
}

TEST_F(CodexConfigTest, NothingUsableSwitchesNothingOffAndLogsNothing) {
  struct Case {
    const char* what;
    std::optional<std::string> config;  // none: no file
    bool home;
  };
  const Case cases[] = {
      {"no home folder", std::nullopt, false},
      {"no file", std::nullopt, true},
      {"not TOML", "[mcp_servers\nx=", true},
      {"not UTF-8", "[mcp_servers.a]\nx = \"\xff\"\n", true},
      {"servers not a table", "mcp_servers = 3\n", true},
      {"only configured servers", "[mcp_servers.notes]\nurl = \"u\"\n", true},
  };
  for (const auto& c : cases) {
    // A folder per case keeps one case's file from being read by the next.
    auto home = dir.path() / c.what;
    if (c.config) write_config(home / ".codex", *c.config);
    auto out = codex_overrides({"mcp_servers.notes.url=u"}, "/s", std::nullopt,
                               c.home ? std::optional<fs::path>(home) : std::nullopt);
    EXPECT_EQ(out, (Args{"-c", R"(projects={"/s"={trust_level="trusted"}})"})) << c.what;
  }
  // The sink spans all cases, so one check here covers them all.
  EXPECT_TRUE(logged().empty());
}

}  // namespace
}  // namespace zentrova::commands::coding_agents
