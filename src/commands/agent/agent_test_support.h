#pragma once
// What the agent tests share: the stand-in program placed as the managed
// build, a record sink, and the family's log lines.
#include <sys/syscall.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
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
#include <spdlog/sinks/base_sink.h>

#include "base/child_process.h"
#include "base/log.h"
#include "commands/agent/session_start.h"
#include "commands/coding_agents/packages.h"
#include "fake_agent.h"
#include "shell/runtime.h"
#include "test_support.h"

namespace zentrova::commands::agent::testing {

namespace fs = std::filesystem;

// The records one session's channel received. The sink keeps what it writes into alive, so a
// session that outlives its test writes nowhere harmful.
class Records {
 public:
  EventSink sink() {
    return [in = in_](std::string text) {
      std::lock_guard lock(in->mutex);
      in->records.push_back(Json::parse(text));
      in->changed.notify_all();
      return true;
    };
  }
  // Every record up to and including the first "exit"; empty on time-out.
  std::vector<Json> until_exit(std::chrono::milliseconds limit = test::kHangLimit) {
    std::unique_lock lock(in_->mutex);
    auto exit_at = [&] {
      return std::find_if(in_->records.begin(), in_->records.end(), [](const Json& r) { return r["type"] == "exit"; });
    };
    if (!in_->changed.wait_for(lock, limit, [&] { return exit_at() != in_->records.end(); })) return {};
    return std::vector<Json>(in_->records.begin(), exit_at() + 1);
  }
  // Waits for a record of `type`; null on time-out.
  Json wait_for(std::string_view type, std::chrono::milliseconds limit = test::kHangLimit) {
    std::unique_lock lock(in_->mutex);
    Json found;
    in_->changed.wait_for(lock, limit, [&] {
      for (const auto& r : in_->records)
        if (r["type"] == type) return found = r, true;
      return false;
    });
    return found;
  }
  std::vector<Json> all() {
    std::lock_guard lock(in_->mutex);
    return in_->records;
  }

 private:
  struct Inner {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<Json> records;
  };
  std::shared_ptr<Inner> in_ = std::make_shared<Inner>();
};

// The log lines, which a test may wait for: a session task logs its end
// after the closing record.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  bool wait_for(std::string_view line, std::chrono::milliseconds limit) {
    std::unique_lock lock(lines_mutex_);
    return changed_.wait_for(lock, limit, [&] { return std::find(lines_.begin(), lines_.end(), line) != lines_.end(); });
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    std::lock_guard lock(lines_mutex_);
    lines_.emplace_back(msg.payload.data(), msg.payload.size());
    changed_.notify_all();
  }
  void flush_() override {}

 private:
  std::mutex lines_mutex_;
  std::condition_variable changed_;
  std::vector<std::string> lines_;
};

inline std::shared_ptr<LogLines> agent_log() {
  static auto sink = [] {
    auto s = std::make_shared<LogLines>();
    base::add_log_sink(s);
    return s;
  }();
  return sink;
}

// Waits a little for lines logged after the event the test saw.
inline bool logged(std::string_view line, std::chrono::milliseconds limit = test::kHangLimit) {
  return agent_log()->wait_for(line, limit);
}

inline std::string read_text(const fs::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::stringstream s;
  s << f.rdbuf();
  return s.str();
}

inline unsigned mode_bits(const fs::path& p) { return static_cast<unsigned>(fs::status(p).permissions()) & 0777u; }

// Waits until the process `pid` (not our child) has ended, through its pidfd.
inline bool wait_gone(pid_t pid, std::chrono::milliseconds limit = test::kHangLimit) {
  int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd < 0) return errno == ESRCH;
  pollfd p{fd, POLLIN, 0};
  bool gone = ::poll(&p, 1, static_cast<int>(limit.count())) == 1;
  ::close(fd);
  return gone;
}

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
    auto package = coding_agents::harness_package(kind);
    return test::install_fake_agent(dir_.path() / "harness" / std::string(kit::kind_word(kind)) / package->binary);
  }

  StartPlaces places() { return {agents_, harness_.get(), dir_.path() / "store" / "blobs" / "media", &io()}; }
  static boost::asio::io_context& io() { return shell::Runtime::get().io(); }

  // A request for the stand-in; `steer` reaches it through the harness's own
  // variables at the start of that session, since the page may not set such
  // names.
  coding_agents::AgentSpawn spawn(std::string id, std::map<std::string, std::string> steer = {}) {
    coding_agents::AgentSpawn s;
    s.binary = claude_.string();
    s.session_id = std::move(id);
    steering_[s.session_id] = std::move(steer);
    return s;
  }

  std::expected<AgentSpawnResult, std::string> start(const coding_agents::AgentSpawn& s, Records& records) {
    harness_->stand_in_env = steering_[s.session_id];
    return prepare_agent_session(s, places(), records.sink());
  }

  std::map<std::string, std::map<std::string, std::string>> steering_;
  test::TempDataDir dir_;
  std::shared_ptr<harness::HarnessState> harness_;
  std::shared_ptr<AgentState> agents_;
  fs::path claude_;
};

}  // namespace zentrova::commands::agent::testing
