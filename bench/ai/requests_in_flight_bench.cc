// How long the window's own commands wait while eight AI requests are in
// flight (four to a server that never answers, four to one that streams a
// byte every 50 ms): `secret_get`, `secret_set`, `save_file`, and a job on the
// blocking pool that hands back to the main loop as a served asset does.
// Each is timed from the dispatch on the main thread to its answer back on
// the main thread, first on an idle machine and then with every core kept
// busy by spinning threads. The budget (the peer) is 100 ms per answer; a
// save also waits for its file to reach the disk, so a bare write-and-sync in
// the same folder is timed beside it.
#include <fcntl.h>
#include <glib.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/ai/proxy.h"
#include "commands/files/files_rows.h"
#include "commands/files/save_stream.h"
#include "commands/kit/test_host.h"
#include "commands/secrets/secrets_rows.h"
#include "http_stub.h"
#include "shell/runtime.h"

using namespace zentrova;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using Json = commands::kit::Json;

namespace {

constexpr double kBudgetMs = 100;
constexpr int kRounds = 40;

class MapStore final : public commands::secrets::SecretStore {
 public:
  std::expected<std::optional<std::string>, std::string> get(const std::string&, const std::string& u) override {
    std::lock_guard lock(mutex_);
    auto it = keys_.find(u);
    return it == keys_.end() ? std::nullopt : std::optional(it->second);
  }
  std::expected<void, std::string> set(const std::string&, const std::string& u, const std::string& v) override {
    std::lock_guard lock(mutex_);
    keys_[u] = v;
    return {};
  }
  std::expected<void, std::string> remove(const std::string&, const std::string& u) override {
    std::lock_guard lock(mutex_);
    keys_.erase(u);
    return {};
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::string> keys_{{"anthropic_api_key", "K-ant"}, {"openai_api_key", "K-oai"}};
};

// Runs the main loop, asleep between events as the window's is, until
// `done` or 20 s (a freeze, reported as such).
bool pump_until(const std::function<bool()>& done) {
  bool given_up = false;
  guint timer = g_timeout_add_seconds(
      20, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &given_up);
  while (!done() && !given_up) g_main_context_iteration(nullptr, TRUE);
  if (!given_up) g_source_remove(timer);
  return done();
}

struct Figures {
  double median = 0, worst = 0;
};

Figures figures(std::vector<double> ms) {
  std::ranges::sort(ms);
  return {ms[ms.size() / 2], ms.back()};
}

class Window {
 public:
  Window() : table_(rows()) {
    host_.states.manage(secrets_);
    host_.states.manage(std::make_shared<commands::files::SaveStreamState>());
    host_.dialogs = dialogs_;
    folder_ = std::filesystem::temp_directory_path() / fmt::format("requests-in-flight-{}", ::getpid());
    std::filesystem::create_directories(folder_);
  }
  ~Window() { std::filesystem::remove_all(folder_); }

  std::shared_ptr<commands::secrets::SecretsState> secrets() const { return secrets_; }

  // Milliseconds from the dispatch to the answer on the main loop; a negative
  // figure is a call that did not answer in time or failed.
  double command(const std::string& name, Json args) {
    if (name == "save_file") dialogs_->push_answer((folder_ / "saved.bin").string());
    auto status = std::make_shared<std::optional<int>>();
    commands::kit::CommandRequest r;
    r.name = name;
    r.payload = std::move(args);
    r.responder = shell::Responder([status](int s, std::string, std::string) {
      shell::run_on_main([status, s] { *status = s; });
    });
    auto start = Clock::now();
    commands::kit::dispatch_command(table_, host_, std::move(r));
    if (!pump_until([&] { return status->has_value(); }) || **status != 200) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

  // The disk's own share of a save: a new small file written and synced in
  // the same folder, as the save does before its file takes the name.
  double bare_fsync() {
    auto path = folder_ / "probe.bin";
    auto start = Clock::now();
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    bool ok = ::write(fd, "abc", 3) == 3 && ::fsync(fd) == 0;
    ::close(fd);
    return ok ? std::chrono::duration<double, std::milli>(Clock::now() - start).count() : -1;
  }

  // A served asset's path: a job on the blocking pool, then the main loop.
  double pool_job() {
    auto back = std::make_shared<std::atomic<bool>>(false);
    auto start = Clock::now();
    shell::Runtime::get().spawn_blocking([back] { shell::run_on_main([back] { *back = true; }); });
    if (!pump_until([&] { return back->load(); })) return -1;
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  }

 private:
  static std::vector<commands::kit::CommandRow> rows() {
    auto rows = commands::secrets::secrets_rows();
    for (auto& r : commands::files::files_rows()) rows.push_back(std::move(r));
    return rows;
  }

  std::shared_ptr<commands::secrets::SecretsState> secrets_ =
      std::make_shared<commands::secrets::SecretsState>("com.zentrova.desktop", std::make_shared<MapStore>());
  std::shared_ptr<shell::ScriptedFileDialogs> dialogs_ = std::make_shared<shell::ScriptedFileDialogs>();
  commands::kit::TestHost host_;
  commands::kit::CommandTable table_;
  std::filesystem::path folder_;
};

// Every core kept busy for as long as it lives.
class Spinners {
 public:
  explicit Spinners(unsigned n) {
    for (unsigned i = 0; i < n; ++i)
      threads_.emplace_back([this] {
        volatile std::uint64_t x = 0;
        while (!stop_) x = x + 1;
      });
  }
  ~Spinners() {
    stop_ = true;
    for (auto& t : threads_) t.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::vector<std::thread> threads_;
};

bool report(Window& w, const char* setting) {
  const std::pair<const char*, std::function<double()>> probes[] = {
      {"secret_get", [&] { return w.command("secret_get", Json{{"key", "anthropic_api_key"}}); }},
      {"secret_set", [&] { return w.command("secret_set", Json{{"key", "openai_api_key"}, {"value", "K2"}}); }},
      {"save_file", [&] { return w.command("save_file", Json{{"fileName", "saved.bin"}, {"data", {1, 2, 3}}}); }},
      {"asset job", [&] { return w.pool_job(); }},
      {"bare fsync", [&] { return w.bare_fsync(); }},
  };
  bool all = true;
  for (const auto& [name, probe] : probes) {
    std::vector<double> ms;
    for (int i = 0; i < kRounds; ++i) {
      double t = probe();
      if (t < 0) {
        fmt::print("{:<10} {}: no answer\n", name, setting);
        return false;
      }
      ms.push_back(t);
    }
    auto f = figures(ms);
    if (std::string_view(name) != "bare fsync") all = all && f.worst < kBudgetMs;
    fmt::print("{:<10} {}: median {:6.2f} ms, worst {:6.2f} ms of {} (worst / 100 ms budget: {:.2f})\n", name,
               setting, f.median, f.worst, kRounds, f.worst / kBudgetMs);
  }
  return all;
}

}  // namespace

int main() {
  test::SilentHttpStub silent;
  test::HttpStub slow([](const test::StubRequest&) {
    return test::StubAnswer{200, {}, std::vector<std::string>(2000, "t"), 50ms, false};
  });
  static commands::ai::ProxyTargets targets;
  targets.default_bases = {{"anthropic", silent.base()}, {"openai", slow.base()}};

  Window window;
  // The application starts the runtime before its window; so does the bench.
  (void)shell::Runtime::get();
  auto ai = std::make_shared<commands::ai::AiState>();
  auto page = std::make_shared<shell::Page>(nullptr);
  std::atomic<int> ended{0};
  for (int i = 0; i < 8; ++i) {
    commands::ai::ProxyCall c;
    c.provider = i % 2 ? "openai" : "anthropic";
    c.path = "/v1";
    c.method = "POST";
    commands::ai::start_proxy(std::move(c), page, ai, window.secrets(), targets, [&ended] {
      ++ended;
      g_main_context_wakeup(nullptr);
    });
  }
  auto until = Clock::now() + 30s;
  while (slow.requests().size() < 4 && Clock::now() < until) std::this_thread::sleep_for(10ms);
  if (!silent.wait_taken(4) || slow.requests().size() < 4) {
    fmt::print("the eight requests did not start\n");
    return 1;
  }
  fmt::print("eight AI requests in flight (four silent, four streaming slowly)\n");
  bool idle = report(window, "idle");
  bool busy = false;
  {
    Spinners spin(std::max(2u, std::thread::hardware_concurrency()));
    busy = report(window, "all cores busy");
  }
  page->close();
  pump_until([&] { return ended.load() == 8; });
  fmt::print("{}\n", idle && busy ? "every answer within 100 ms" : "some answer over 100 ms");
  return 0;
}
