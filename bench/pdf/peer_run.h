#pragma once
// One run of a program as a separate process, as a user would start it, or a
// piece of our own code in a child process: wall time including process start,
// and its peak resident memory. Output goes to /dev/null.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <algorithm>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

struct PeerRun {
  double seconds = 0;
  long max_rss_kib = 0;
  bool ok = false;  // exited with status 0
  double cpu_seconds = 0;  // user and system time: less moved by other work on the machine than `seconds`
};

// " (failed)" after a figure whose run did not exit cleanly, nothing otherwise.
inline const char* failed(const PeerRun& run) { return run.ok ? "" : " (failed)"; }

inline PeerRun wait_for_child(pid_t pid, std::chrono::steady_clock::time_point start) {
  int status = 0;
  rusage usage{};
  wait4(pid, &status, 0, &usage);
  auto secs = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return {std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count(), usage.ru_maxrss,
          WIFEXITED(status) && WEXITSTATUS(status) == 0, secs(usage.ru_utime) + secs(usage.ru_stime)};
}

// Spawned rather than forked, so that the child's peak memory is its own and not a copy of ours.
// The kernel still starts a spawned child's peak from the resident size of the process it was
// started from, so a benchmark that compares peaks holds nothing large itself while it spawns.
// With `stdin_path`, standard input is read from that file; with `stdout_path`, standard
// output goes to that file.
inline PeerRun run_peer(const std::vector<std::string>& argv, const std::string& stdin_path = {},
                        const std::string& stdout_path = {}) {
  const auto start = std::chrono::steady_clock::now();
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!stdin_path.empty()) posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, stdin_path.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdout_path.empty() ? "/dev/null" : stdout_path.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return {};
  return wait_for_child(pid, start);
}

// `work` runs in a child, so its peak memory is its own.
inline PeerRun run_forked(const std::function<void()>& work) {
  const auto start = std::chrono::steady_clock::now();
  const pid_t pid = fork();
  if (pid == 0) {
    work();
    _exit(0);
  }
  return wait_for_child(pid, start);
}

// The fastest time and the smallest peak of `runs` runs of a program: other
// work on the machine only ever slows a run or grows it. `ok` when all succeeded.
inline PeerRun best_peer_run(int runs, const std::vector<std::string>& argv) {
  PeerRun best{1e9, 0, true, 1e9};
  for (int i = 0; i < runs; ++i) {
    const PeerRun run = run_peer(argv);
    best.ok = best.ok && run.ok;
    best.seconds = std::min(best.seconds, run.seconds);
    best.cpu_seconds = std::min(best.cpu_seconds, run.cpu_seconds);
    best.max_rss_kib = i == 0 ? run.max_rss_kib : std::min(best.max_rss_kib, run.max_rss_kib);
  }
  return best;
}

// The median of `v` (the mean of the middle two for an even count); 0 when empty.
inline double median_of(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const std::size_t m = v.size() / 2;
  return v.size() % 2 ? v[m] : (v[m - 1] + v[m]) / 2;
}

// The `q` quantile of the sorted `v`, linear between neighbours.
inline double quantile_of(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0;
  const double at = q * static_cast<double>(sorted.size() - 1);
  const std::size_t lo = static_cast<std::size_t>(at);
  const std::size_t hi = std::min(lo + 1, sorted.size() - 1);
  return sorted[lo] + (sorted[hi] - sorted[lo]) * (at - static_cast<double>(lo));
}

inline std::vector<std::uint8_t> read_whole_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The resident size of this process now, in KiB; 0 when it cannot be read.
inline long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.starts_with("VmRSS:")) return std::stol(line.substr(6));
  return 0;
}

// Ours / the peer's: time, CPU time and peak memory (at most 1.0 meets the target).
inline void print_ratios(const PeerRun& ours, const PeerRun& peer) {
  std::printf("ratio time %.2f, CPU %.2f, memory %.2f\n", ours.seconds / peer.seconds, ours.cpu_seconds / peer.cpu_seconds,
              static_cast<double>(ours.max_rss_kib) / static_cast<double>(peer.max_rss_kib));
}

// The fastest of three runs of in-process work: other work on the machine only ever slows a run.
inline double best_seconds(const std::function<void()>& work) {
  double best = 1e9;
  for (int run = 0; run < 3; ++run) {
    const auto start = std::chrono::steady_clock::now();
    work();
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  }
  return best;
}

// The whole-process line of a benchmark: pdfk convert beside its peers on one file, and its
// ratio to pdftotext -layout.
inline void print_beside_peers(const PeerRun& ours, const PeerRun& layout, const PeerRun& mutool) {
  const double peer = layout.seconds > 0 ? layout.seconds : 1e-9;
  std::printf("  pdfk convert %.3f s%s, pdftotext -layout %.3f s%s, mutool draw -F txt %.3f s%s: pdfk / pdftotext %.2f "
              "(target <= 1)\n",
              ours.seconds, failed(ours), layout.seconds, failed(layout), mutool.seconds, failed(mutool),
              ours.seconds / peer);
}
