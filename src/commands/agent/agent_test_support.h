#pragma once
// What the agent tests share: the stand-in program placed as the managed
// build, a record sink, and the family's log lines.
#include <sys/inotify.h>
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/child_process.h"
#include "base/log.h"
#include "commands/agent/session_start.h"
#include "commands/harness/packages.h"
#include "fake_agent.h"
#include "shell/runtime.h"
#include "test_support.h"

namespace zentrova::commands::agent::testing {

namespace fs = std::filesystem;

// The records one session's channel received; `close` makes later sends fail
// as a gone page's would.
class Records {
 public:
  EventSink sink() {
    return [this](std::string text) {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
      records_.push_back(Json::parse(text));
      changed_.notify_all();
      return true;
    };
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Every record up to and including the first "exit"; empty on time-out.
  std::vector<Json> until_exit(std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    auto has_exit = [&] {
      for (const auto& r : records_)
        if (r["type"] == "exit") return true;
      return false;
    };
    if (!changed_.wait_for(lock, limit, has_exit)) return {};
    std::vector<Json> out;
    for (const auto& r : records_) {
      out.push_back(r);
      if (r["type"] == "exit") break;
    }
    return out;
  }
  // Waits for a record of `type`; null on time-out.
  Json wait_for(std::string_view type, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
    std::unique_lock lock(mutex_);
    Json found;
    changed_.wait_for(lock, limit, [&] {
      for (const auto& r : records_)
        if (r["type"] == type) return found = r, true;
      return false;
    });
    return found;
  }
  std::vector<Json> all() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> records_;
  bool open_ = true;
};

inline std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> agent_log() {
  static auto sink = [] {
    auto s = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
    base::add_log_sink(s);
    return s;
  }();
  return sink;
}

inline bool logged(std::string_view line) {
  for (const auto& m : agent_log()->last_raw())
    if (std::string_view(m.payload.data(), m.payload.size()) == line) return true;
  return false;
}

inline std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline unsigned mode_bits(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

// Waits until the process `pid` (not our child) has ended, through its pidfd.
inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  bool gone = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return gone;
}

// Deletions in one folder, watched from before they may happen.
class FolderWatch {
 public:
  explicit FolderWatch(fs::path dir) : dir_(std::move(dir)), fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ::inotify_add_watch(fd_, dir_.c_str(), IN_DELETE);
  }
  ~FolderWatch() { ::close(fd_); }
  bool wait_removed(const std::string& name, std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    auto until = std::chrono::steady_clock::now() + limit;
    while (fs::exists(dir_ / name)) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
      pollfd p{fd_, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) != 1) return false;
      char buf[4096];
      while (::read(fd_, buf, sizeof buf) > 0) {
      }
    }
    return true;
  }

 private:
  fs::path dir_;
  int fd_;
};

class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    base::ignore_broken_pipe_signal();
    agent_log();
    harness_ = std::make_shared<harness::HarnessState>(dir_.path() / "harness");
    agents_ = AgentState::create(dir_.path() / "harness" / "sessions");
    fs::create_directories(agents_->root);
    claude_ = install(HarnessKind::claude);
  }
  void TearDown() override { agents_->kill_all(); }

  fs::path install(HarnessKind kind) {
    auto package = harness::harness_package(kind);
    return test::install_fake_agent(dir_.path() / "harness" / std::string(kit::kind_word(kind)) / package->binary);
  }

  StartPlaces places() { return {agents_, harness_.get(), dir_.path() / "store" / "blobs" / "media", &io()}; }
  static boost::asio::io_context& io() { return shell::Runtime::get().io(); }

  // A request for the stand-in with an argument list of its own, so the
  // built-in one is not built.
  AgentSpawn spawn(std::string id, std::map<std::string, std::string> env = {}) {
    AgentSpawn s;
    s.binary = claude_.string();
    s.session_id = std::move(id);
    s.args = std::vector<std::string>{"run"};
    s.env = std::move(env);
    return s;
  }

  std::expected<AgentSpawnResult, std::string> start(const AgentSpawn& s, Records& records) {
    return prepare_agent_session(s, places(), records.sink());
  }

  test::TempDataDir dir_;
  std::shared_ptr<harness::HarnessState> harness_;
  std::shared_ptr<AgentState> agents_;
  fs::path claude_;
};

}  // namespace zentrova::commands::agent::testing
