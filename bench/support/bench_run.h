#pragma once
// What the benchmark programs share around their measuring: stopping on a
// failure, a fresh folder of their own, the time since a start, runs per
// second, and runs of the program itself in a fresh process, whose peak memory is then its own.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <type_traits>

namespace zentrova::bench {

using Clock = std::chrono::steady_clock;

inline double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// Runs of `run` per second: repeated for at least half a second and three
// rounds, so one slow round does not make the figure.
template <class F>
double runs_per_second(F&& run) {
  std::size_t rounds = 0;
  const auto start = Clock::now();
  double elapsed = 0;
  do {
    run();
    ++rounds;
    elapsed = seconds_since(start);
  } while (elapsed < 0.5 || rounds < 3);
  return static_cast<double>(rounds) / elapsed;
}

// A benchmark that cannot do what it measures stops with the reason.
[[noreturn]] inline void fail(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::exit(1);
}

// The value of `r`, or a stop with "<what>: <error>"; an error with its own
// display() text (the store's) shows that.
template <class T, class E>
T must(std::expected<T, E> r, const char* what) {
  if (!r) {
    if constexpr (requires { r.error().display(); }) fail(std::string(what) + ": " + r.error().display());
    else fail(std::string(what) + ": " + std::string(r.error()));
  }
  if constexpr (!std::is_void_v<T>) return std::move(*r);
}

// The peak resident size of this process so far, in KiB.
inline long peak_rss_kib() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return u.ru_maxrss;
}

// <temporary folder>/<name>-<pid>, emptied and created.
inline std::filesystem::path fresh_folder(std::string_view name) {
  auto dir = std::filesystem::temp_directory_path() / (std::string(name) + "-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  return dir;
}

// Runs this program again with `args` (words the shell splits) and answers
// what it printed; a start that fails stops the benchmark.
inline std::string run_self(const std::string& args) {
  std::string cmd = "/proc/" + std::to_string(::getpid()) + "/exe " + args;
  FILE* p = ::popen(cmd.c_str(), "r");
  if (!p) fail("could not run " + cmd);
  std::string out;
  char buf[4096];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, p)) > 0;) out.append(buf, n);
  ::pclose(p);
  return out;
}

// MiB of generated attachments: ZENTROVA_BENCH_MEDIA_MIB when positive, else
// `otherwise`.
inline int media_mib(int otherwise) {
  const char* v = std::getenv("ZENTROVA_BENCH_MEDIA_MIB");
  int n = v ? std::atoi(v) : 0;
  return n > 0 ? n : otherwise;
}

}  // namespace zentrova::bench
