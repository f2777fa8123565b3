#include "commands/coding_agents/cli_env.h"

#include <sys/stat.h>

#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "commands/coding_agents/packages.h"
#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::coding_agents {
namespace {

namespace fs = std::filesystem;

// Gives the variables that the edits remove or overwrite one recognisable value, so a result shows
// whether an entry was dropped, replaced or left alone. DISABLE_AUTOUPDATER is left out on purpose
// of the Codex test, which expects it to stay unset.
base::Environment parent_with_keys() {
  base::Environment env;
  for (const char* name :
       {"ANTHROPIC_API_KEY", "CLAUDE_CONFIG_DIR", "DISABLE_PROMPT_CACHING", "CLAUDE_CODE_SUBAGENT_PROMPT_CACHE_TTL",
        "CLAUDE_SECURESTORAGE_CONFIG_DIR", "OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_HOME", "DISABLE_UPDATES"})
    env.set(name, "from-parent");
  env.set("PATH", "/usr/bin:/bin");
  return env;
}

TEST(HarnessCliEnv, ClaudeStartsSeeNoKeysNoCacheSettingsAndTheAccountFolder) {
  auto env = parent_with_keys();
  harness_cli_env(HarnessKind::claude, std::nullopt, env);
  // The two prompt-cache names are the first and the last entry of the list in the code under
  // test, so a loop that stops short is noticed. CLAUDE_CONFIG_DIR must go as well: without an
  // account, a folder inherited from the parent would otherwise take the place of the program's
  // default.
  for (const char* gone : {"ANTHROPIC_API_KEY", "CLAUDE_CONFIG_DIR", "DISABLE_PROMPT_CACHING",
                           "CLAUDE_CODE_SUBAGENT_PROMPT_CACHE_TTL", "CLAUDE_SECURESTORAGE_CONFIG_DIR"})
    EXPECT_EQ(env.get(gone), std::nullopt) << gone;
  EXPECT_EQ(env.get("DISABLE_AUTOUPDATER"), "1");
  // The parent held "from-parent" here, so "1" shows that the value is overwritten and not just
  // filled in when missing.
  EXPECT_EQ(env.get("DISABLE_UPDATES"), "1");
  // Another program's variables are not this one's business.
  EXPECT_EQ(env.get("OPENAI_API_KEY"), "from-parent");
  EXPECT_EQ(env.get("PATH"), "/usr/bin:/bin");

  auto with_account = parent_with_keys();
  harness_cli_env(HarnessKind::claude, fs::path("/data/harness/accounts/claude/a1"), with_account);
  EXPECT_EQ(with_account.get("CLAUDE_CONFIG_DIR"), "/data/harness/accounts/claude/a1");
  EXPECT_EQ(with_account.get("ANTHROPIC_API_KEY"), std::nullopt);
}

TEST(HarnessCliEnv, CodexStartsLoseTheirKeysAndTakeTheAccountHome) {
  auto env = parent_with_keys();
  harness_cli_env(HarnessKind::codex, std::nullopt, env);
  for (const char* gone : {"OPENAI_API_KEY", "CODEX_API_KEY", "CODEX_HOME"}) EXPECT_EQ(env.get(gone), std::nullopt) << gone;
  EXPECT_EQ(env.get("ANTHROPIC_API_KEY"), "from-parent");
  EXPECT_EQ(env.get("DISABLE_AUTOUPDATER"), std::nullopt);

  auto with_account = parent_with_keys();
  harness_cli_env(HarnessKind::codex, fs::path("/acc/codex/b2"), with_account);
  EXPECT_EQ(with_account.get("CODEX_HOME"), "/acc/codex/b2");
}

// The built environment (ours, the harness changes, then the caller's) is
// what the installed program really gets: the stand-in records it.
TEST(HarnessCliEnv, InstalledProgramReceivesTheBuiltEnvironment) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  test::install_fake_agent(harness / "claude" / "claude");
  auto program = managed_harness_binary(harness, HarnessKind::claude);
  ASSERT_TRUE(program.has_value());

  boost::asio::io_context io;
  // Keeps io.run() from returning before the child's work is queued, as the runner thread may get
  // there first.
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  base::ChildOptions o;
  o.program = *program;
  o.args = {"-p"};
  ::setenv("ANTHROPIC_API_KEY", "sk-parent", 1);
  ::setenv("DISABLE_PROMPT_CACHING", "1", 1);
  ::setenv("PARENT_SETTING", "kept", 1);
  // Has to run while the three variables above are set, since it starts from this process's
  // environment; the result keeps its own entries, so they can be unset right after.
  // DISABLE_UPDATES is first set to "1" by the harness changes and then to "0" by the caller's
  // entry. No page check happens on this path, which is why FAKE_AGENT_RECORD can be passed.
  o.env = harness_start_env(HarnessKind::claude, std::nullopt,
                            {{"FAKE_AGENT_RECORD", (dir.path() / "rec.json").string()}, {"DISABLE_UPDATES", "0"}});
  ::unsetenv("ANTHROPIC_API_KEY");
  ::unsetenv("DISABLE_PROMPT_CACHING");
  ::unsetenv("PARENT_SETTING");
  o.work_dir = harness_work_dir(harness);
  std::promise<std::expected<base::RunOutput, base::RunFailure>> done;
  base::run_to_end(io, o, "", test::kHangLimit, true, [&](auto r) { done.set_value(std::move(r)); });
  // Blocks this thread until the callback on the runner thread delivers the result; `done` is
  // captured by reference and has to outlive that call.
  auto r = done.get_future().get();
  // Released before the join: with the guard still held, io.run() would not return and the join
  // would hang.
  guard.reset();
  runner.join();
  ASSERT_TRUE(r.has_value());
  std::ifstream f(dir.path() / "rec.json");
  auto rec = nlohmann::json::parse(f);
  EXPECT_FALSE(rec["env"].contains("ANTHROPIC_API_KEY"));
  EXPECT_FALSE(rec["env"].contains("DISABLE_PROMPT_CACHING"));
  EXPECT_EQ(rec["env"]["DISABLE_AUTOUPDATER"], "1");
  EXPECT_EQ(rec["env"]["DISABLE_UPDATES"], "0");  // the caller's entries come last
  EXPECT_EQ(rec["env"]["PARENT_SETTING"], "kept");
  // The expected path is made canonical because a process sees its working folder with symbolic
  // links resolved, and the temporary folder may lie behind one.
  EXPECT_EQ(rec["cwd"], fs::canonical(harness / "cwd").string());
}

TEST(HarnessWorkDir, CreatesTheFolderAndGivesThePathEvenWhenItCannot) {
  test::TempDataDir dir;
  auto made = harness_work_dir(dir.path() / "a" / "harness");
  EXPECT_EQ(made, dir.path() / "a" / "harness" / "cwd");
  EXPECT_TRUE(fs::is_directory(made));

  // Attached only after the successful call, so the last line in the buffer comes from the blocked
  // one.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  base::add_log_sink(sink);
  // A regular file in the path makes the creation fail even for root, which a folder without write
  // permission would not.
  std::ofstream(dir.path() / "file") << "x";  // a file where the harness folder should be
  auto blocked = harness_work_dir(dir.path() / "file");
  EXPECT_EQ(blocked, dir.path() / "file" / "cwd");
  EXPECT_FALSE(fs::exists(blocked));
  auto lines = sink->last_raw();
  ASSERT_FALSE(lines.empty());
  std::string last(lines.back().payload.data(), lines.back().payload.size());
  EXPECT_EQ(lines.back().level, spdlog::level::warn);
  EXPECT_TRUE(last.starts_with("[harness] could not create " + blocked.string() + " err=")) << last;
}

}  // namespace
}  // namespace zentrova::commands::coding_agents
