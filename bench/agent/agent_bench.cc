// Lines per second from an agent session's program to its channel: the
// stand-in prints 1,000,000 lines of 200 bytes, counted at a recording sink,
// beside the channel records per second the bridge carries to a page (the
// bridge benchmark's figure for records of that size, given as
// ZENTROVA_BRIDGE_RECORDS_PER_S; else its target of 50,000/s). The pumps must
// stay well ahead of the bridge: target at least 4 times its rate.
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "commands/agent/session_start.h"
#include "commands/coding_agents/packages.h"
#include "fake_agent.h"
#include "shell/runtime.h"
#include "test_support.h"

int main() {
  namespace agent = zentrova::commands::agent;
  namespace harness = zentrova::commands::harness;
  namespace coding_agents = zentrova::commands::coding_agents;
  constexpr int kLines = 1'000'000;
  constexpr int kLength = 200;

  zentrova::base::ignore_broken_pipe_signal();
  zentrova::test::TempDataDir dir;
  auto package = coding_agents::harness_package(harness::HarnessKind::claude);
  auto binary = zentrova::test::install_fake_agent(dir.path() / "harness" / "claude" / package->binary);
  auto hs = std::make_shared<harness::HarnessState>(dir.path() / "harness");
  auto agents = agent::AgentState::create(dir.path() / "harness" / "sessions");
  std::filesystem::create_directories(agents->root);

  std::atomic<long> lines{0};
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  auto sink = [&](std::string record) {
    if (record.starts_with(R"({"type":"exit")")) {
      std::lock_guard lock(m);
      done = true;
      cv.notify_all();
    } else if (record.size() > kLength) {
      lines.fetch_add(1, std::memory_order_relaxed);
    }
    return true;
  };

  coding_agents::AgentSpawn spawn;
  spawn.binary = binary.string();
  spawn.session_id = "bench";
  spawn.args = std::vector<std::string>{"run"};
  spawn.env = {{"FAKE_AGENT_FLOOD", fmt::format("{}:{}", kLines, kLength)}};
  agent::StartPlaces places{agents, hs.get(), dir.path() / "media", &zentrova::shell::Runtime::get().io()};

  auto t0 = std::chrono::steady_clock::now();
  auto started = agent::prepare_agent_session(spawn, places, sink);
  if (!started) {
    std::fprintf(stderr, "start failed: %s\n", started.error().c_str());
    return 1;
  }
  {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  }
  double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (lines.load() != kLines) {
    std::fprintf(stderr, "only %ld of %d lines arrived\n", lines.load(), kLines);
    return 1;
  }
  double rate = kLines / secs;
  double peer = 50'000;
  const char* given = std::getenv("ZENTROVA_BRIDGE_RECORDS_PER_S");
  if (given && std::atof(given) > 0) peer = std::atof(given);
  fmt::print("agent output: {:.0f} lines/s of {} bytes ({} lines in {:.2f} s)\n", rate, kLength, kLines, secs);
  fmt::print("bridge channel: {:.0f} records/s ({}); ratio {:.2f} (target >= 4)\n", peer,
             given ? "measured" : "the bridge benchmark's target", rate / peer);
  return 0;
}
