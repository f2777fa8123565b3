#pragma once
// A flood of a program's output through the real channel to a stand-in page,
// while the page keeps calling commands: how long the slowest answer took to
// reach the page and how far the process's resident memory grew.
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/kit/test_host.h"
#include "page_stand_in.h"
#include "shell/runtime.h"
#include "test_support.h"

namespace zentrova::commands::agent::testing {

using Json = nlohmann::ordered_json;

inline std::size_t resident_bytes() {
  std::FILE* f = std::fopen("/proc/self/statm", "r");
  if (!f) return 0;
  unsigned long size = 0, resident = 0;
  int read = std::fscanf(f, "%lu %lu", &size, &resident);
  std::fclose(f);
  return read == 2 ? resident * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// One call as the page makes it: it arrives on the main thread, where the
// bridge hands it to the dispatch; the answer goes back through the main
// loop and then waits its turn on the page's thread. Answers the time until
// the page had it, or none when no answer came.
inline std::optional<std::chrono::microseconds> call_from_page(kit::TestHost& host, const kit::CommandTable& table,
                                                               test::PageStandIn& page, std::string name, Json payload) {
  auto answered = std::make_shared<std::promise<void>>();
  auto t0 = std::chrono::steady_clock::now();
  shell::run_on_main([&host, &table, &page, answered, name = std::move(name), payload = std::move(payload)]() mutable {
    shell::CommandRequest r;
    r.name = std::move(name);
    r.payload = std::move(payload);
    r.page = host.page;
    r.responder = shell::Responder([&page, answered](int, std::string, std::string) {
      shell::run_on_main([&page, answered] { page.run([answered] { answered->set_value(); }); });
    });
    kit::dispatch_command(table, host, std::move(r));
  });
  if (answered->get_future().wait_for(test::kHangLimit) != std::future_status::ready) return std::nullopt;
  return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - t0);
}

// Counts what a flood's channel brought and watches the calls made meanwhile.
class FloodWatch {
 public:
  FloodWatch()
      : page_([this](std::uint64_t, const Json& message) {
          if (!message.contains("message")) return;
          const auto& record = message["message"];
          std::lock_guard lock(mutex_);
          if (record["type"] == "line") {
            ++lines_;
            bytes_ += record["line"].get_ref<const std::string&>().size();
          } else if (record["type"] == "exit") {
            ended_ = true;
            changed_.notify_all();
          }
        }) {}

  test::PageStandIn& page() { return page_; }

  // The memory before the flood.
  void begin() {
    std::lock_guard lock(mutex_);
    baseline_ = peak_ = resident_bytes();
  }

  // Calls `name` over and over, from a thread of its own, until the flood has
  // ended, sampling the resident memory after each answer.
  void keep_calling(kit::TestHost& host, const kit::CommandTable& table, std::string name, Json payload) {
    caller_ = std::thread([this, &host, &table, name = std::move(name), payload = std::move(payload)] {
      struct Done {
        FloodWatch* w;
        ~Done() {
          std::lock_guard lock(w->mutex_);
          w->finished_caller_ = true;
        }
      } done{this};
      for (;;) {
        auto took = call_from_page(host, table, page_, name, payload);
        std::unique_lock lock(mutex_);
        ++calls_;
        if (!took) unanswered_ = true;
        else answers_.push_back(*took);
        peak_ = std::max(peak_, resident_bytes());
        // Paced by the flood's own end, not by a clock of ours.
        if (changed_.wait_for(lock, std::chrono::milliseconds(10), [&] { return ended_; }) || unanswered_) return;
      }
    });
  }

  // Runs the main loop (the bridge's thread) until the closing record came.
  bool wait_end() {
    bool ok = test::pump_main_loop_until([&] {
      std::lock_guard lock(mutex_);
      return ended_;
    });
    if (!ok) {
      std::lock_guard lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    }
    // The caller may still wait on the main loop for its last answer.
    test::pump_main_loop_until([&] { return caller_done(); });
    if (caller_.joinable()) caller_.join();
    return ok;
  }

  std::size_t lines() const { std::lock_guard lock(mutex_); return lines_; }
  std::size_t bytes() const { std::lock_guard lock(mutex_); return bytes_; }
  // The slowest answer, and the one half of the answers were quicker than.
  std::chrono::microseconds longest() const {
    std::lock_guard lock(mutex_);
    return answers_.empty() ? std::chrono::microseconds(0) : *std::ranges::max_element(answers_);
  }
  std::chrono::microseconds median() const {
    std::lock_guard lock(mutex_);
    auto sorted = answers_;
    std::ranges::sort(sorted);
    return sorted.empty() ? std::chrono::microseconds(0) : sorted[sorted.size() / 2];
  }
  std::size_t calls() const { std::lock_guard lock(mutex_); return calls_; }
  bool unanswered() const { std::lock_guard lock(mutex_); return unanswered_; }
  std::ptrdiff_t growth() const {
    std::lock_guard lock(mutex_);
    return static_cast<std::ptrdiff_t>(peak_) - static_cast<std::ptrdiff_t>(baseline_);
  }

 private:
  bool caller_done() {
    std::lock_guard lock(mutex_);
    return finished_caller_ || !caller_.joinable();
  }

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::size_t lines_ = 0, bytes_ = 0, calls_ = 0;
  bool ended_ = false, unanswered_ = false, finished_caller_ = false;
  std::vector<std::chrono::microseconds> answers_;
  std::size_t baseline_ = 0, peak_ = 0;
  test::PageStandIn page_;
  std::thread caller_;
};

// What a flood may cost a call. An answer waits for one batch on the page's
// thread, which takes milliseconds, so the typical answer is bounded tightly.
// The longest one also waits for a core as often as the machine is busy: on
// cores that stress-ng and other tests share, a single answer took over a
// second while the median stayed at 31 ms. A page swamped with records keeps
// every call waiting for much of the flood (tens of seconds), which both
// bounds catch; the figures printed are the measure.
inline constexpr std::chrono::milliseconds kTypicalAnswer{250};
inline constexpr std::chrono::milliseconds kLongestAnswer{5000};

inline void print_figures(std::string_view what, const FloodWatch& watch) {
  fmt::print("{} flood: {} lines ({} MB); answers to {} calls: median {:.1f} ms, longest {:.1f} ms; resident "
             "memory growth {:.1f} MiB\n",
             what, watch.lines(), watch.bytes() / 1'000'000, watch.calls(), watch.median().count() / 1000.0,
             watch.longest().count() / 1000.0, watch.growth() / 1048576.0);
  std::fflush(stdout);
}

}  // namespace zentrova::commands::agent::testing
