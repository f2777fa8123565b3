// One-shot runs of the outside programs against the stand-in program at the
// harness's managed place: rejections, records, input, environment, Codex
// overrides, cancellation and refused records; detection; the rows; and a
// run that floods its output while the page goes on calling.
#include "commands/ai/cli_run.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <future>
#include <mutex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>

#include "commands/ai/ai_rows.h"
#include "commands/agent/flood_test_support.h"
#include "commands/coding_agents/one_shot.h"
#include "commands/coding_agents/packages.h"
#include "commands/kit/test_host.h"
#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::ai {
namespace {

using coding_agents::one_shot_args;

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Strings = std::vector<std::string>;
using Env = std::map<std::string, std::string>;

// Creates the missing parent folders and replaces any earlier text. An existing file keeps its
// permission bits, so a program overwritten with a script can still be executed.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}

// A missing or malformed file does not throw here; it gives a discarded value, and the trouble
// shows where the caller uses it.
Json read_json(const fs::path& p) {
  std::ifstream in(p);
  return Json::parse(in, nullptr, false);
}

// What a run's channel took, with a switch that makes it refuse records as
// a page that has gone would.
class Records {
 public:
  // The sink refers to this object, so a Records has to outlive its run. That is why the tests
  // wait for `done` before letting it go out of scope.
  RecordSink sink() {
    return [this](std::string text) {
      std::lock_guard lock(mutex_);
      // With a limit of 1 the first record is stored, and the second finds one already there and
      // is refused. Refused records are not stored and wake nobody.
      if (accepted_.size() >= limit_) return false;
      accepted_.push_back(Json::parse(text));
      changed_.notify_all();
      return true;
    };
  }
  std::function<void()> on_done() {
    return [this] {
      std::lock_guard lock(mutex_);
      ++done_;
      changed_.notify_all();
    };
  }
  // Written without the lock, so it has to be called before the run starts.
  void accept_at_most(std::size_t n) { limit_ = n; }
  // `n` is the total accepted since the start, not the number of new records. False means that the
  // time limit passed first.
  bool wait(std::size_t n, std::chrono::seconds limit = test::kHangLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return accepted_.size() >= n; });
  }
  bool wait_done(std::chrono::seconds limit = test::kHangLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, limit, [&] { return done_ > 0; });
  }
  int done_count() {
    std::lock_guard lock(mutex_);
    return done_;
  }
  // Returns a copy, so the caller can look through it while the sink goes on adding records.
  std::vector<Json> all() {
    std::lock_guard lock(mutex_);
    return accepted_;
  }
  std::string dump() {
    std::string out;
    for (const auto& r : all()) out += r.dump() + "\n";
    return out;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> accepted_;
  std::size_t limit_ = SIZE_MAX;
  int done_ = 0;
};

// Objects of ordered_json compare with their keys in insertion order, so these helpers put "type"
// first, as the records under test do.
Json line(const std::string& type, const std::string& text) { return Json{{"type", type}, {"line", text}}; }
// No code becomes a JSON null, which is what a run killed by a signal or cancelled reports.
Json exit_with(std::optional<int> code) { return Json{{"type", "exit"}, {"code", code ? Json(*code) : Json(nullptr)}}; }
Json error_with(const std::string& message) { return Json{{"type", "error"}, {"message", message}}; }

class CliRunTest : public ::testing::Test {
 protected:
  // The guard keeps io_.run() from returning while there is nothing to do. Two threads run the
  // context, so handlers that are not on a common strand can run at the same time.
  CliRunTest() : guard_(io_.get_executor()) {
    for (int i = 0; i < 2; ++i) runners_.emplace_back([this] { io_.run(); });
    harness_dir_ = dir_.path() / "harness";
    home_ = dir_.path() / "home";
    fs::create_directories(home_);
    codex_account_ = harness_dir_ / "accounts" / "codex" / "c0ffee00";
    harness::AccountList lists;
    lists.codex.push_back(harness::Account{"c0ffee00", codex_account_.string(), "work"});
    // This is a regular file, and the "blocked" account below has its folder inside it. The folder
    // can therefore never be created, which gives a failure that does not depend on permissions.
    put(dir_.path() / "file", "x");
    lists.codex.push_back(harness::Account{"blocked", (dir_.path() / "file" / "acct").string(), "bad"});
    harness_ = std::make_shared<harness::HarnessState>(harness_dir_, lists);
  }
  ~CliRunTest() override {
    // Without the reset the runner threads would never leave run() and the joins would hang. A run
    // that has not ended holds them up as well, so each test sees its run through to `done`.
    guard_.reset();
    for (auto& t : runners_) t.join();
  }

  fs::path install(harness::HarnessKind kind) {
    auto package = coding_agents::harness_package(kind);
    return test::install_fake_agent(harness_dir_ / kit::kind_word(kind) / package->binary);
  }

  // A request with the model "m"; `steer` reaches the stand-in through the
  // harness's own variables, since the page may not set such names.
  CliRunArgs cli(std::string kind, std::optional<std::string> input = std::nullopt, Env steer = {},
                 std::optional<std::string> cancel = std::nullopt, std::optional<std::string> account = std::nullopt) {
    // This replaces the whole set of steering variables, so an extra one has to be added after the
    // call to cli(), not before it.
    harness_->stand_in_env = std::move(steer);
    CliRunArgs a;
    a.kind = std::move(kind);
    a.account = std::move(account);
    a.model = "m";
    a.stdin_text = std::move(input);
    a.cancel_id = std::move(cancel);
    return a;
  }

  // The stand-in writes its arguments, environment and folder here.
  fs::path record_file() const { return dir_.path() / "record.json"; }

  // The result only says whether the request was accepted. A failure after that, such as a missing
  // program, arrives as a record.
  std::expected<void, std::string> start(CliRunArgs args, Records& records) {
    return spawn_ai_cli(io_, ai_, *harness_, home_, std::move(args), records.sink(), records.on_done());
  }
  // A run to its end: the records it sent.
  std::vector<Json> run(CliRunArgs args) {
    // A local is enough because the function waits for `done`, which comes after the last record,
    // before it copies the records out.
    Records records;
    auto started = start(std::move(args), records);
    EXPECT_TRUE(started) << started.error();
    EXPECT_TRUE(records.wait_done()) << records.dump();
    return records.all();
  }

  test::TempDataDir dir_;
  fs::path harness_dir_, home_, codex_account_;
  std::shared_ptr<harness::HarnessState> harness_;
  std::shared_ptr<AiState> ai_ = std::make_shared<AiState>();
  // Declared before the guard, which is built from its executor.
  boost::asio::io_context io_;
  boost::asio::executor_work_guard<boost::asio::io_context::executor_type> guard_;
  std::vector<std::thread> runners_;
};

TEST_F(CliRunTest, RejectionsSendNothingAndLeaveNoCancelEntry) {
  // Only codex is installed. The claude case still gets the account error, because the account is
  // checked before the program is looked up.
  install(harness::HarnessKind::codex);
  struct Case {
    std::string kind;
    std::optional<std::string> account;
    std::string error;  // the start of it
  } cases[] = {
      {"Claude", std::nullopt, "unknown cli kind: Claude"},
      {"gemini", std::nullopt, "unknown cli kind: gemini"},
      {"codex", "nope", "no codex account nope"},
      {"claude", "c0ffee00", "no claude account c0ffee00"},
      {"codex", "blocked", "could not open the account folder " + (dir_.path() / "file" / "acct").string() + ": "},
  };
  for (const auto& c : cases) {
    Records records;
    auto started = start(cli(c.kind, std::nullopt, {}, "r1", c.account), records);
    ASSERT_FALSE(started) << c.kind;
    EXPECT_TRUE(started.error().starts_with(c.error)) << started.error();
    EXPECT_GT(started.error().size(), c.error.size() - 1);
    EXPECT_TRUE(records.all().empty());
    EXPECT_EQ(records.done_count(), 0);
    // The notifier is made only after the checks have passed, so a rejected call has nothing to
    // clean up.
    EXPECT_FALSE(ai_->has_entry("r1"));
  }
}

TEST_F(CliRunTest, FailuresAfterAcceptanceAreOneErrorRecord) {
  // Nothing is installed yet. The kind is valid, so the call is accepted, and the missing program
  // is reported as a single error record with no exit record after it.
  EXPECT_EQ(run(cli("codex", std::nullopt, {}, "r2")),
            std::vector<Json>{error_with("codex not found")});
  // No Run object exists on this path, so spawn_ai_cli itself has to drop the entry it made for
  // the id.
  EXPECT_FALSE(ai_->has_entry("r2"));
  EXPECT_EQ(run(cli("claude", "input")),
            std::vector<Json>{error_with("claude not found")});

  auto program = install(harness::HarnessKind::claude);
  // The file still exists and is found, but without the execute permission starting it fails. This
  // reaches the failure after the lookup.
  fs::permissions(program, fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(run(cli("claude", std::nullopt, {}, "r3")),
            std::vector<Json>{error_with("Permission denied")});
  EXPECT_FALSE(ai_->has_entry("r3"));
}

TEST_F(CliRunTest, LinesOfBothStreamsThenOneExitWithTheCode) {
  install(harness::HarnessKind::claude);
  // "one\r\n", a stray byte on its own line, "two" without a line feed; on
  // standard error a line with a stray byte inside.
  auto records = run(cli("claude", std::nullopt,
                          {{"FAKE_AGENT_STDOUT_HEX", "6f6e650d0aff0a74776f"},
                           {"FAKE_AGENT_STDERR_HEX", "61ff620a"},
                           {"FAKE_AGENT_EXIT", "3"}}));
  std::vector<Json> out, err;
  // The two pipes are read independently, so the order between their records is not fixed and each
  // stream is checked by itself. The exit record is not a "line" and lands in `err`, hence the
  // size of 2 below.
  for (const auto& r : records) (r["type"] == "line" ? out : err).push_back(r);
  ASSERT_EQ(err.size(), 2u) << ::testing::PrintToString(records);
  // The carriage return goes with its line feed, the stray byte ff becomes the replacement
  // character (EF BF BD), and the unfinished "two" still counts as a line.
  EXPECT_EQ(out, (std::vector<Json>{line("line", "one"), line("line", "\xEF\xBF\xBD"), line("line", "two")}));
  // The literal is split because a hex escape takes every hex digit that follows, and "b" is one.
  EXPECT_EQ(err[0], line("stderr", "a\xEF\xBF\xBD" "b"));
  EXPECT_EQ(err[1], exit_with(3));
  EXPECT_EQ(records.back(), exit_with(3));

  // A program ended by a signal has no exit code, so the record carries null instead of a number.
  EXPECT_EQ(run(cli("claude", std::nullopt, {{"FAKE_AGENT_SIGNAL", "15"}})),
            std::vector<Json>{exit_with(std::nullopt)});
}

TEST_F(CliRunTest, InputIsWrittenThenClosedOrClosedAtOnce) {
  install(harness::HarnessKind::claude);
  std::map<std::string, std::string> echo{{"FAKE_AGENT_ECHO", "1"}};
  // The text has no line feed at its end, so the program can only know that "b" is complete once
  // its input has been closed.
  EXPECT_EQ(run(cli("claude", "a\nb", echo)),
            (std::vector<Json>{line("line", "echo:a"), line("line", "echo:b"), exit_with(0)}));
  // Without input the stand-in reads an end at once instead of waiting.
  EXPECT_EQ(run(cli("claude", std::nullopt, echo)), std::vector<Json>{exit_with(0)});
  // An empty text has to look to the program just like no text: the end of the input, with no line
  // before it.
  EXPECT_EQ(run(cli("claude", "", echo)), std::vector<Json>{exit_with(0)});
}

// The program answers each line of a large input before it reads the next,
// so it fills its output pipe long before it has read its input.
TEST_F(CliRunTest, AProgramThatWritesWhileItReadsDoesNotWaitOnUs) {
  install(harness::HarnessKind::claude);
  std::string input;
  const int n = 20000;
  // Each line is 47 to 51 bytes, so the input comes to about 1 MB, far more than the 64 KiB a
  // Linux pipe holds by default. If all of it were written before any output was read, both sides
  // would block.
  for (int i = 0; i < n; ++i) input += "line " + std::to_string(i) + std::string(40, '.') + "\n";
  auto records = run(cli("claude", input, {{"FAKE_AGENT_ECHO", "1"}}));
  // One echo for each input line and the exit record; a smaller number would mean lost output.
  ASSERT_EQ(records.size(), static_cast<std::size_t>(n + 1));
  EXPECT_EQ(records[0], line("line", "echo:line 0" + std::string(40, '.')));
  EXPECT_EQ(records[n - 1], line("line", "echo:line " + std::to_string(n - 1) + std::string(40, '.')));
  EXPECT_EQ(records[n], exit_with(0));
}

TEST_F(CliRunTest, AFailedWriteKillsTheProgramAndEndsWithOneErrorRecord) {
  install(harness::HarnessKind::claude);
  // More than a pipe holds, to a program that closes its input and hangs.
  auto records = run(cli("claude", std::string(1 << 20, 'x'),
                          {{"FAKE_AGENT_CLOSE_STDIN", "1"}, {"FAKE_AGENT_HANG", "1"}, {"FAKE_AGENT_STDOUT_HEX", "68690a"}},
                          "w1"));
  ASSERT_FALSE(records.empty());
  // A failed write replaces the exit record with the error. The program hangs by itself, so
  // reaching this point also shows that it was killed.
  EXPECT_EQ(records.back(), error_with("Broken pipe"));
  // The "hi" line may or may not be read before the write fails, so both one and two records are
  // accepted. The loop leaves out the last record, which was checked above.
  for (std::size_t i = 0; i + 1 < records.size(); ++i) EXPECT_EQ(records[i], line("line", "hi"));
  EXPECT_FALSE(ai_->has_entry("w1"));
}

TEST_F(CliRunTest, TheProgramRunsInTheWorkFolderWithTheBuiltArgumentsAndLayeredEnvironment) {
  install(harness::HarnessKind::claude);
  auto request = cli("claude", "Q", {{"FAKE_AGENT_RECORD", record_file().string()}});
  request.system_prompt = "two words";
  request.env = {{"CLAUDE_CODE_PROMPT_CACHE_TTL", "5m"}};
  // Added after cli(), which would have overwritten it.
  harness_->stand_in_env["DISABLE_AUTOUPDATER"] = "0";
  EXPECT_EQ(run(request), std::vector<Json>{exit_with(0)});
  auto seen = read_json(record_file());
  // The expected list comes from the same builder as the real one, so this checks that the
  // arguments reach the program unchanged, not which ones are chosen.
  EXPECT_EQ(seen["argv"], Json(one_shot_args(harness::HarnessKind::claude, "m", "two words")));
  EXPECT_EQ(fs::path(seen["cwd"].get<std::string>()), harness_dir_ / "cwd");
  const auto& env = seen["env"];
  // Skipped when the test itself runs without HOME, as there is then nothing to inherit.
  if (const char* home = std::getenv("HOME")) EXPECT_EQ(env["HOME"], std::string(home));  // the application's own
  EXPECT_EQ(env["DISABLE_UPDATES"], "1");       // then the harness's
  EXPECT_EQ(env["CLAUDE_CODE_PROMPT_CACHE_TTL"], "5m");  // then the page's allowed ones
  EXPECT_EQ(env["DISABLE_AUTOUPDATER"], "0");   // the stand-in's steering last
}

// The page's own argument list and variables that change what the program
// loads or runs are refused before anything starts.
TEST_F(CliRunTest, ThePageCannotChooseArgumentsOrLoaderVariables) {
  auto program = install(harness::HarnessKind::claude);
  install(harness::HarnessKind::codex);
  // The script put in place of the program creates this file when it runs, so its absence at the
  // end shows that no refused claude request got as far as a start.
  auto marker = dir_.path() / "ran";
  put(program, "#!/bin/sh\ntouch " + marker.string() + "\n");
  struct Case {
    std::string kind;
    Env env;
    std::optional<Strings> args;
    std::string error;
  } cases[] = {
      {"claude", {{"LD_PRELOAD", "/tmp/x.so"}}, std::nullopt, "environment variable LD_PRELOAD may not be set"},
      {"claude", {{"NODE_OPTIONS", "--require /tmp/x.js"}}, std::nullopt, "environment variable NODE_OPTIONS may not be set"},
      {"claude", {{"BASH_ENV", "/tmp/x"}}, std::nullopt, "environment variable BASH_ENV may not be set"},
      {"claude", {{"CLAUDE_CONFIG_DIR", "/elsewhere"}}, std::nullopt, "environment variable CLAUDE_CONFIG_DIR may not be set"},
      {"codex", {{"CLAUDE_CODE_PROMPT_CACHE_TTL", "5m"}}, std::nullopt, "environment variable CLAUDE_CODE_PROMPT_CACHE_TTL may not be set"},
      {"codex", {{"PYTHONPATH", "/tmp"}}, std::nullopt, "environment variable PYTHONPATH may not be set"},
      {"claude", {}, Strings{"-p", "--tools", "Bash"}, "a free argument list is not accepted"},
      {"claude", {}, Strings{}, "a free argument list is not accepted"},
  };
  // Names are judged per kind: CLAUDE_CODE_PROMPT_CACHE_TTL is refused for codex here, while a
  // claude run in the test above may set it.
  for (const auto& c : cases) {
    auto request = cli(c.kind, std::nullopt, {}, "x1");
    request.env = c.env;
    // An empty list is refused like a filled one, because the check asks whether a list was given
    // and not what is in it.
    request.args = c.args;
    Records records;
    auto started = start(request, records);
    ASSERT_FALSE(started) << c.error;
    EXPECT_TRUE(started.error().starts_with(c.error)) << started.error();
    EXPECT_TRUE(records.all().empty());
    EXPECT_FALSE(ai_->has_entry("x1"));
  }
  EXPECT_FALSE(fs::exists(marker));
}

TEST_F(CliRunTest, CodexRunsTakeOverridesFromTheirOwnConfigurationFile) {
  install(harness::HarnessKind::codex);
  install(harness::HarnessKind::claude);
  // The two files hold different settings, so the override that turns up among the arguments tells
  // which of them was read.
  put(home_ / ".codex" / "config.toml", "cli_auth_credentials_store = \"keyring\"\n");
  put(codex_account_ / "config.toml", "[features]\nsecret_auth_storage = false\n");
  auto argv_of = [&](const std::string& kind, std::optional<std::string> account) {
    // Removes the record of the run before, so that a run which writes none cannot pass on old
    // data.
    fs::remove(record_file());
    auto records = run(cli(kind, std::nullopt, {{"FAKE_AGENT_RECORD", record_file().string()}}, std::nullopt, account));
    EXPECT_EQ(records, std::vector<Json>{exit_with(0)});
    return read_json(record_file());
  };
  const auto built = one_shot_args(harness::HarnessKind::codex, "m", std::nullopt);
  // Overrides are expected after the built arguments, each as a "-c" followed by key=value.
  auto plus = [&](Strings more) {
    auto all = built;
    all.insert(all.end(), more.begin(), more.end());
    return Json(all);
  };
  auto with_account = argv_of("codex", "c0ffee00");
  // Only the account's setting appears. The home's keyring line is absent, so the two files are
  // not merged.
  EXPECT_EQ(with_account["argv"], plus({"-c", "features.secret_auth_storage=false"}));
  EXPECT_EQ(with_account["env"]["CODEX_HOME"], codex_account_.string());

  // An empty account is none: the home's file, no account folder.
  auto lookups = harness_->accounts.acquisitions();
  // Both forms have to give the same result, since the page may send an empty account as well as
  // none.
  for (std::optional<std::string> none : {std::optional<std::string>(), std::optional<std::string>("")}) {
    auto seen = argv_of("codex", none);
    EXPECT_EQ(seen["argv"], plus({"-c", "cli_auth_credentials_store=\"keyring\""}));
    EXPECT_FALSE(seen["env"].contains("CODEX_HOME"));
  }
  // The count was taken before the loop; if it is unchanged, runs without an account never went to
  // the account list.
  EXPECT_EQ(harness_->accounts.acquisitions(), lookups);

  // Claude reads no configuration file at all.
  EXPECT_EQ(argv_of("claude", std::nullopt)["argv"], Json(one_shot_args(harness::HarnessKind::claude, "m", std::nullopt)));

  // The closing quote is missing. An unreadable file only means that no overrides are added; the
  // run still starts and ends normally.
  put(home_ / ".codex" / "config.toml", "cli_auth_credentials_store = \"keyring\n");  // not TOML
  EXPECT_EQ(argv_of("codex", std::nullopt)["argv"], plus({}));
  fs::remove(home_ / ".codex" / "config.toml");
  EXPECT_EQ(argv_of("codex", std::nullopt)["argv"], plus({}));
}

// The stand-in leaves a sleeping child of its own: it shares our process
// group (the program got none of its own), and survives the cancellation,
// which kills the program alone.
TEST_F(CliRunTest, CancelKillsThatProcessOnlyAndEndsWithExitNull) {
  install(harness::HarnessKind::claude);
  auto grandchild_file = dir_.path() / "grandchild";
  Records records;
  // The echo comes after the stand-in has written its child's id.
  ASSERT_TRUE(start(cli("claude", "go\n",
                        {{"FAKE_AGENT_GRANDCHILD", grandchild_file.string()},
                         {"FAKE_AGENT_ECHO", "1"},
                         {"FAKE_AGENT_HANG", "1"}},
                        "c1"),
                    records));
  // The program hangs after its echo, so one line is all that can come before the cancellation.
  ASSERT_TRUE(records.wait(1));
  pid_t grandchild = 0;
  std::ifstream(grandchild_file) >> grandchild;
  ASSERT_GT(grandchild, 0);
  // Used as a scope guard: the deleter kills the sleeping process however the test is left,
  // including through a failed ASSERT. Nothing else would end it, as the run kills only its own
  // program.
  std::unique_ptr<void, std::function<void(void*)>> reap(&grandchild, [](void* p) {
    ::kill(*static_cast<pid_t*>(p), SIGKILL);
  });
  EXPECT_EQ(::getpgid(grandchild), ::getpgrp());
  cancel_ai_request(*ai_, "c1");
  ASSERT_TRUE(records.wait_done()) << records.dump();
  // The exit record carries null because the run was cancelled, whatever status the killed program
  // reports.
  EXPECT_EQ(records.all(), (std::vector<Json>{line("line", "echo:go"), exit_with(std::nullopt)}));
  EXPECT_FALSE(ai_->has_entry("c1"));
  // Signal 0 delivers nothing and only checks that the process still exists.
  EXPECT_EQ(::kill(grandchild, 0), 0);
}

TEST_F(CliRunTest, ACancelGivenWhileTheRunIsPreparedEndsItRightAfterTheStart) {
  install(harness::HarnessKind::claude);
  // No run is waiting yet, so the cancellation stays pending under the id. The run started next
  // gets the same notifier, and its first wait takes the cancellation at once. The program hangs,
  // so nothing else could end that run.
  cancel_ai_request(*ai_, "early");
  EXPECT_EQ(run(cli("claude", std::nullopt, {{"FAKE_AGENT_HANG", "1"}}, "early")),
            std::vector<Json>{exit_with(std::nullopt)});
  EXPECT_FALSE(ai_->has_entry("early"));
}

TEST_F(CliRunTest, ARefusedRecordStopsTheReadersAndKillsTheProgram) {
  install(harness::HarnessKind::claude);
  Records records;
  // The output is the three lines "a", "b" and "c". The first is taken and the second refused,
  // which halts the run.
  records.accept_at_most(1);
  ASSERT_TRUE(start(cli("claude", std::nullopt, {{"FAKE_AGENT_STDOUT_HEX", "610a620a630a"}, {"FAKE_AGENT_HANG", "1"}}),
                    records));
  ASSERT_TRUE(records.wait_done()) << records.dump();  // the hanging program was killed
  // The exit record is refused too, as the limit is still reached, so the list ends with "a"
  // although the run went through its normal end.
  EXPECT_EQ(records.all(), std::vector<Json>{line("line", "a")});
}

TEST_F(CliRunTest, DetectionNamesTheInstalledProgramWithoutStartingIt) {
  // "loggedIn" is null rather than false because detection does not find out about the sign-in.
  Json none = {{"installed", false}, {"path", nullptr}, {"loggedIn", nullptr}};
  EXPECT_EQ(*detect_ai_cli(*harness_, "claude"), none);
  auto program = install(harness::HarnessKind::codex);
  // A program that would leave a trace if it were started.
  put(program, "#!/bin/sh\ntouch " + (dir_.path() / "started").string() + "\n");
  EXPECT_EQ(*detect_ai_cli(*harness_, "codex"),
            (Json{{"installed", true}, {"path", program.string()}, {"loggedIn", nullptr}}));
  EXPECT_FALSE(fs::exists(dir_.path() / "started"));
  // A kind that is not known is an error, unlike a known one that is not installed, which is a
  // normal answer.
  EXPECT_EQ(detect_ai_cli(*harness_, "Claude").error(), "unknown cli kind: Claude");

  // A folder name that is not UTF-8 comes back as valid text.
  harness::HarnessState odd(dir_.path() / "h\xff");
  test::install_fake_agent(dir_.path() / "h\xff" / "claude" / "claude");
  EXPECT_EQ(detect_ai_cli(odd, "claude")->at("path"), (dir_.path() / "h\xEF\xBF\xBD" / "claude" / "claude").string());
}

TEST_F(CliRunTest, RowsReadTheKindAsTextAndAnswerNullOnceTheRunEnded) {
  install(harness::HarnessKind::claude);
  kit::TestHost host;
  host.states.manage(ai_);
  host.states.manage(harness_);
  kit::CommandTable table(ai_rows());
  for (const char* name : {"spawn_ai_cli", "detect_ai_cli"}) {
    auto refused = host.call(table, name, Json{{"kind", "Claude"}, {"model", "m"}, {"onEvent", "__CHANNEL__:1"}});
    // The kind reaches the command as plain text, so both rows answer with the parser's own
    // message instead of a complaint about invalid arguments.
    EXPECT_EQ(refused.status, 400) << name;
    EXPECT_EQ(refused.body, "unknown cli kind: Claude") << name;
  }
  EXPECT_EQ(host.call(table, "detect_ai_cli", Json{{"kind", "claude"}}).body["installed"], true);
  // No page behind the channel: the records are refused, and the run still ends.
  harness_->stand_in_env = {{"FAKE_AGENT_STDOUT_HEX", "610a"}, {"FAKE_AGENT_HANG", "1"}};
  auto ran = host.call(table, "spawn_ai_cli",
                       Json{{"kind", "claude"},
                            {"account", nullptr},
                            {"model", "m"},
                            {"systemPrompt", "s"},
                            {"env", {{"CLAUDE_CODE_DISABLE_ADVISOR_TOOL", "1"}}},
                            {"cancelId", "row"},
                            {"onEvent", "__CHANNEL__:2"}});
  // The call's answer says only that the run is over; the refused records do not turn it into an
  // error. The program would hang forever, so getting an answer at all shows that it was killed.
  EXPECT_EQ(ran.status, 200);
  EXPECT_EQ(ran.body, nullptr);
  EXPECT_FALSE(ai_->has_entry("row"));
}

TEST_F(CliRunTest, AFloodOfOutputLeavesCallsAnsweredAndMemoryBounded) {
  using agent::testing::FloodWatch;
  // Together 200,000,000 bytes of line text, enough for any collecting of the output to show in
  // the memory figure.
  constexpr std::size_t kLines = 1'000'000, kLength = 200;
  install(harness::HarnessKind::claude);
  FloodWatch watch;
  kit::TestHost host;
  host.page = watch.page().page();
  host.states.manage(ai_);
  host.states.manage(harness_);
  kit::CommandTable table(ai_rows());
  harness_->stand_in_env = {{"FAKE_AGENT_FLOOD", std::to_string(kLines) + ":" + std::to_string(kLength)}};

  // Begun before the run starts, so that the whole flood falls within what is measured.
  watch.begin();
  // The run's own call answers only at its end: it goes out from a thread.
  auto run = std::async(std::launch::async, [&] {
    return host.call(table, "spawn_ai_cli", Json{{"kind", "claude"}, {"model", "m"}, {"onEvent", "__CHANNEL__:4"}});
  });
  // Detection starts no program, so a slow answer here points to the flood holding up other calls
  // and not to the command's own work.
  watch.keep_calling(host, table, "detect_ai_cli", Json{{"kind", "claude"}});
  ASSERT_TRUE(watch.wait_end());
  EXPECT_EQ(run.get().status, 200);

  agent::testing::print_figures("one-shot run", watch);
  // Line and byte counts are both checked: the first shows that no line was lost or split, the
  // second that none was cut short.
  EXPECT_EQ(watch.lines(), kLines);
  EXPECT_EQ(watch.bytes(), kLines * kLength);
  EXPECT_FALSE(watch.unanswered());
  // The times below would mean little if only a few calls had been made during the flood.
  EXPECT_GE(watch.calls(), 10u);
  EXPECT_LT(watch.median(), agent::testing::kTypicalAnswer);
  EXPECT_LT(watch.longest(), agent::testing::kLongestAnswer);
  // The limit is 67,108,864 bytes, about a third of the text sent, so a run that kept all its
  // output until the end would go over it.
  EXPECT_LT(watch.growth(), 64 << 20);
  EXPECT_EQ(watch.page().counts().most_waiting, 1u);
}

}  // namespace
}  // namespace zentrova::commands::ai
