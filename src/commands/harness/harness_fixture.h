#pragma once
// What the detection and sign-in tests share: a harness folder with its
// state, an io_context run by a thread of the test, the stand-in program
// placed where the harness looks for it, variables that steer it for one
// scope, and the log lines a test wrote.
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/child_process.h"
#include "base/log.h"
#include "commands/harness/harness_state.h"
#include "commands/coding_agents/packages.h"
#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::harness::fixtures {

// Sets the variables for the length of one scope.
class ScopedEnv {
 public:
  explicit ScopedEnv(std::map<std::string, std::string> vars) : vars_(std::move(vars)) {
    for (const auto& [k, v] : vars_) ::setenv(k.c_str(), v.c_str(), 1);
  }
  ~ScopedEnv() {
    for (const auto& [k, v] : vars_) ::unsetenv(k.c_str());
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::string> vars_;
};

class HarnessFixture : public ::testing::Test {
 protected:
  HarnessFixture() : guard_(boost::asio::make_work_guard(io)), runner_([this] { io.run(); }) {
    base::ignore_broken_pipe_signal();
    base::add_log_sink(sink_);
    // The stand-in keeps a sign-in without account under HOME.
    if (const char* h = std::getenv("HOME")) saved_home_ = h;
    ::setenv("HOME", home.c_str(), 1);
  }
  ~HarnessFixture() override {
    guard_.reset();
    runner_.join();
    if (saved_home_) ::setenv("HOME", saved_home_->c_str(), 1);
  }

  // The stand-in is a script that starts slowly on a busy machine: the probe
  // and the sign-out wait for it as long as any test waits, unless a test
  // shortens a limit to see it pass.
  static std::shared_ptr<HarnessState> with_hang_limits(std::shared_ptr<HarnessState> s) {
    s->probe_settings.probe_limit = test::kHangLimit;
    s->probe_settings.sign_out_limit = test::kHangLimit;
    return s;
  }

  std::filesystem::path install(HarnessKind kind) {
    return test::install_fake_agent(harness / kit::kind_word(kind) / coding_agents::harness_package(kind)->binary);
  }
  // An account of the kind in the list, with its folder made.
  std::string add_account(HarnessKind kind, const std::string& id, bool pending = true) {
    auto folder = harness / "accounts" / kit::kind_word(kind) / id;
    std::filesystem::create_directories(folder);
    Account a;
    a.id = id;
    a.dir = folder.string();
    a.pending = pending;
    auto lists = state->accounts.lock();
    accounts_of(*lists, kind).push_back(a);
    return id;
  }
  Account account(HarnessKind kind, const std::string& id) {
    auto lists = state->accounts.lock();
    for (const auto& a : accounts_of(*lists, kind))
      if (a.id == id) return a;
    return {};
  }
  std::filesystem::path record_file() const { return dir.path() / "record.json"; }
  // The log lines with `tag` written since the test began.
  std::vector<std::string> log_lines(std::string_view tag = "[harness] ") {
    std::vector<std::string> out;
    for (const auto& m : sink_->last_raw()) {
      std::string text(m.payload.data(), m.payload.size());
      if (text.starts_with(tag) && m.time >= started_) out.push_back(text);
    }
    return out;
  }

  test::TempDataDir dir;
  std::filesystem::path harness = dir.path() / "harness";
  std::filesystem::path home = dir.path() / "home";
  std::shared_ptr<HarnessState> state = with_hang_limits(std::make_shared<HarnessState>(harness));
  boost::asio::io_context io;

 private:
  std::optional<std::string> saved_home_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::thread runner_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(512);
  spdlog::log_clock::time_point started_ = spdlog::log_clock::now();
};

}  // namespace zentrova::commands::harness::fixtures
