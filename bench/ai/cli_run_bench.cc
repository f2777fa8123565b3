// One-shot runs: a program printing 1,000,000 short lines run through
// `spawn_ai_cli` into a recording sink, lines per second, beside the channel
// records per second that the bridge benchmark (bench_shell_bridge) measures
// in the real web view on this machine. The run must never be what limits
// the bridge: target at least 4x its rate.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <fmt/format.h>

#include "commands/ai/cli_run.h"
#include "commands/coding_agents/packages.h"
#include "test_support.h"

using namespace zentrova;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int kLines = 1'000'000;

// The bridge benchmark's "channel: N records/s" line; none when it did not run.
std::optional<double> bridge_records_per_second() {
#ifdef ZENTROVA_BRIDGE_BENCH
  std::string program = ZENTROVA_BRIDGE_BENCH;
  if (program.empty()) return std::nullopt;
  FILE* p = ::popen((program + " 2>/dev/null").c_str(), "r");
  if (!p) return std::nullopt;
  std::optional<double> rate;
  char line[512];
  while (std::fgets(line, sizeof line, p)) {
    double r = 0;
    if (std::sscanf(line, "channel: %lf records/s", &r) == 1) rate = r;
  }
  ::pclose(p);
  return rate;
#else
  return std::nullopt;
#endif
}

}  // namespace

int main(int argc, char** argv) {
  test::TempDataDir dir;
  auto harness_dir = dir.path() / "harness";
  auto program = harness_dir / "claude" / commands::coding_agents::harness_package(commands::kit::HarnessKind::claude)->binary;
  std::filesystem::create_directories(program.parent_path());
  std::ofstream(program) << fmt::format("#!/bin/sh\nexec seq {}\n", kLines);
  std::filesystem::permissions(program, std::filesystem::perms::owner_all);

  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i) threads.emplace_back([&] { io.run(); });
  auto ai = std::make_shared<commands::ai::AiState>();
  commands::harness::HarnessState harness(harness_dir);

  double best = 0;
  bool ok = true;
  for (int round = 0; round < 3; ++round) {
    std::vector<std::string> recorded;
    recorded.reserve(kLines + 1);
    std::promise<void> ended;
    auto t0 = Clock::now();
    auto started = commands::ai::spawn_ai_cli(
        io, ai, harness, std::nullopt, {"claude", std::nullopt, "m", std::nullopt, std::nullopt, {}, std::nullopt},
        [&](std::string record) {
          recorded.push_back(std::move(record));
          return true;
        },
        [&] { ended.set_value(); });
    if (!started) {
      fmt::print("spawn_ai_cli: {}\n", started.error());
      return 1;
    }
    ended.get_future().wait();
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    ok = ok && recorded.size() == kLines + 1 && recorded[kLines - 1] == fmt::format(R"({{"type":"line","line":"{}"}})", kLines) &&
         recorded.back() == R"({"type":"exit","code":0})";
    best = std::max(best, kLines / seconds);
  }
  guard.reset();
  for (auto& t : threads) t.join();

  fmt::print("spawn_ai_cli: {:.0f} lines/s into a recording sink ({} lines{})\n", best, kLines,
             ok ? "" : ", NOT AS PRINTED");
  std::optional<double> bridge;
  if (argc > 2 && std::string(argv[1]) == "--bridge-rate") bridge = std::atof(argv[2]);
  if (!bridge) bridge = bridge_records_per_second();
  if (bridge && *bridge > 0)
    fmt::print("bridge channel: {:.0f} records/s; ratio {:.2f} (target >= 4)\n", *bridge, best / *bridge);
  else
    fmt::print("bridge channel: not measured (build bench_shell_bridge, or pass --bridge-rate N)\n");
  return ok ? 0 : 1;
}
