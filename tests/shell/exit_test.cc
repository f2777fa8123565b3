// The program's exit path, reached by a signal: SIGTERM, SIGINT and SIGHUP
// each close the main window as its close button does, and the exit clean-up
// that follows leaves nothing of what the program started running: the agent
// sessions' process groups, a one-shot run and a browser with its own child
// are gone, and so are the browser's profile folder and the folder of the
// session without a workspace. A workspace's folder stays, for the next session
// of that workspace to resume in.
#include <gtest/gtest.h>

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <nlohmann/json.hpp>

#include "app/app.h"
#include "commands/agent/agent_state.h"
#include "commands/agent/session_start.h"
#include "commands/ai/ai_state.h"
#include "commands/ai/cli_run.h"
#include "commands/browser/browser_session.h"
#include "commands/browser/browser_state.h"
#include "commands/harness/harness_state.h"
#include "commands/coding_agents/packages.h"
#include "e2e_window.h"
#include "fake_agent.h"
#include "missing.h"
#include "shell/runtime.h"
#include "test_support.h"

namespace zentrova::app {
namespace {

namespace fs = std::filesystem;
using json = nlohmann::ordered_json;

// Every record the program's channels carried, by where they went.
struct Heard {
  std::mutex mutex;
  std::map<std::string, std::vector<json>> records;
  void add(const std::string& to, json record) {
    std::lock_guard lock(mutex);
    records[to].push_back(std::move(record));
  }
  std::vector<json> of(const std::string& to) {
    std::lock_guard lock(mutex);
    return records[to];
  }
};

// The pid a file names, once something has written it.
int pid_in(const fs::path& file) {
  std::string text;
  test::wait_until([&] {
    text = test::read_text_file(file);
    return !text.empty();
  });
  return text.empty() ? 0 : std::stoi(text);
}

class ExitSignals : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!test::use_shared_xvfb() || !gtk_init_check(nullptr, nullptr)) ZENTROVA_MISSING() << "no X server";
  }
};

TEST_F(ExitSignals, EachEndsWhatTheProgramStartedAndRemovesTheirFolders) {
  for (auto [number, name] : {std::pair{SIGTERM, "SIGTERM"}, std::pair{SIGINT, "SIGINT"}, std::pair{SIGHUP, "SIGHUP"}}) {
    SCOPED_TRACE(name);
    test::TempDataDir dir;
    const auto data = dir.path() / "data";
    const auto bin = dir.path() / "bin";
    fs::create_directories(bin);
    Application app;
    ASSERT_TRUE(test::open_e2e_window(app, "bridge.html"));
    auto heard = std::make_shared<Heard>();

    auto harness = std::make_shared<commands::harness::HarnessState>(data / "harness");
    auto agents = commands::agent::AgentState::create(data / "harness" / "sessions");
    auto browsers = commands::browser::make_browser_state(data / "chrome");
    auto ai = std::make_shared<commands::ai::AiState>();
    app.states.manage(harness);
    app.states.manage(agents);
    app.states.manage(browsers);
    app.states.manage(ai);
    auto package = commands::coding_agents::harness_package(commands::kit::HarnessKind::claude);
    ASSERT_TRUE(package);
    auto program = test::install_fake_agent(data / "harness" / "claude" / package->binary);

    // Two agent sessions, each with a child of its own in its group.
    std::vector<test::ProcessWatch> running;
    for (std::string id : {"unnamed", "named"}) {
      commands::coding_agents::AgentSpawn spawn;
      spawn.binary = program.string();
      spawn.session_id = id;
      if (id == "named") spawn.workspace = "ws-1";
      harness->stand_in_env = {{"FAKE_AGENT_GRANDCHILD", (dir.path() / (id + ".child")).string()},
                               {"FAKE_AGENT_RECORD", (dir.path() / (id + ".json")).string()},
                               {"FAKE_AGENT_HANG", "1"}};
      auto started = commands::agent::prepare_agent_session(
          spawn, {agents, harness.get(), data / "media", &shell::Runtime::get().io()},
          [heard, id](std::string text) {
            heard->add(id, json::parse(text));
            return true;
          });
      ASSERT_TRUE(started) << started.error();
      running.emplace_back(static_cast<int>(started->pid));
      running.emplace_back(pid_in(dir.path() / (id + ".child")));
    }

    // A one-shot run.
    harness->stand_in_env = {{"FAKE_AGENT_RECORD", (dir.path() / "one-shot.json").string()}, {"FAKE_AGENT_HANG", "1"}};
    commands::ai::CliRunArgs run;
    run.kind = "claude";
    run.model = "m";
    ASSERT_TRUE(commands::ai::spawn_ai_cli(
        shell::Runtime::get().io(), ai, *harness, std::nullopt, run,
        [heard](std::string text) {
          heard->add("one-shot", json::parse(text));
          return true;
        },
        [] {}));
    ASSERT_TRUE(test::wait_until([&] { return fs::exists(dir.path() / "one-shot.json"); }));
    running.emplace_back(json::parse(test::read_text_file(dir.path() / "one-shot.json"))["pid"].get<int>());

    // A browser that answers the ready probe and has a child of its own.
    {
      std::ofstream script(bin / "chromium");
      script << "#!/bin/sh\nsleep 600 & echo $! > '" << (dir.path() / "browser.child").string() << "'\n"
             << "printf '{\"id\":2147483647,\"result\":{}}\\000' >&4\nexec sleep 600\n";
    }
    fs::permissions(bin / "chromium", fs::perms::owner_all);
    browsers->settings.search_dirs = {bin};
    auto browser = commands::browser::launch_browser(browsers, [heard](const json& record) {
      heard->add("browser", record);
      return true;
    });
    ASSERT_TRUE(browser) << browser.error();
    running.emplace_back(static_cast<int>(browser->pid));
    running.emplace_back(pid_in(dir.path() / "browser.child"));
    ASSERT_TRUE(fs::is_directory(data / "chrome" / browser->id));

    for (const auto& p : running) ASSERT_FALSE(p.ended(std::chrono::milliseconds(0)));
    // The signal comes once the loop runs, as it would to a running program.
    g_idle_add(
        [](gpointer n) -> gboolean {
          ::kill(::getpid(), GPOINTER_TO_INT(n));
          return G_SOURCE_REMOVE;
        },
        GINT_TO_POINTER(number));
    run_main_loop(app);

    EXPECT_TRUE(app.main_window->destroyed()) << "closed as its close button closes it";
    // The sessions had ended themselves by the time the exit was over.
    for (std::string id : {"unnamed", "named"}) {
      auto records = heard->of(id);
      ASSERT_FALSE(records.empty()) << id;
      EXPECT_EQ(records.back().dump(), R"({"type":"exit","code":null})") << id;
    }
    auto closed = heard->of("browser");
    ASSERT_FALSE(closed.empty());
    EXPECT_EQ(closed.back()["type"], "closed");
    EXPECT_FALSE(fs::exists(data / "chrome" / browser->id));
    EXPECT_FALSE(fs::exists(data / "harness" / "sessions" / "unnamed"));
    EXPECT_TRUE(fs::is_directory(data / "harness" / "sessions" / "ws-1"));
    EXPECT_EQ(agents->running_session_count(), 0u);
    EXPECT_EQ(browsers->size(), 0u);
    for (const auto& p : running) EXPECT_TRUE(p.ended());
  }
}

}  // namespace
}  // namespace zentrova::app
