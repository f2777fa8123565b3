/*
 * Checks the two text helpers against tables of raw terminal lines, then drives real child
 * processes through sign-in and sign-out. The children are a fake agent steered by environment
 * variables or small shell scripts written by the test. Records arrive through a sink that stores
 * them in Events, and the test waits on that list before it compares contents and order. Cancels,
 * second starts, refusals and timeouts are judged by the records, the login handles and the
 * process ids; the last test takes the same path through the command table.
 */
#include "commands/harness/login.h"

#include <condition_variable>
#include <fstream>
#include <mutex>

#include "commands/harness/detect.h"
#include "commands/harness/harness_fixture.h"
#include "commands/harness/harness_rows.h"
#include "commands/kit/test_host.h"
#include "fake_agent.h"
#include "hang_limit.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;
using fixtures::ScopedEnv;

TEST(LoginText, FindsTheSignInAddress) {
  // Covers both ways to an address, the hyperlink target and the plain search, and the fallback
  // from the first to the second.
  const std::pair<std::string_view, std::optional<std::string>> cases[] = {
      {"\x1b]8;;https://a.test/x\x07Sign in\x1b]8;;\x07", "https://a.test/x"},
      // The target runs to the next opener, then is cut at its first bell.
      {"\x1b]8;; https://a.test/y \x1b]8;;\x07", "https://a.test/y"},
      {"\x1b]8;;https://a.test/z", "https://a.test/z"},
      // A target that is not https falls back to the first plain address.
      {"\x1b]8;;http://a.test\x07 see https://b.test/q\x1b[0m", "https://b.test/q"},
      {"Visit https://c.test/p?x=1 to continue", "https://c.test/p?x=1"},
      {"go:https://d.test\x07", "https://d.test"},
      {"no address http://e.test", std::nullopt},
  };
  for (const auto& [line, url] : cases) EXPECT_EQ(find_login_url(line), url) << line;
}

TEST(LoginText, StripsTerminalCodes) {
  // The literal with two bells and codes is split after \x07 because a hex escape takes in the hex
  // digits that follow: "\x07b" would be the single character 0x7b.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"\x1b[1;32mSigned in\x1b[0m", "Signed in"},
      {"\x1b]8;;https://a.test\x07link\x1b]8;;\x07", "link"},
      {"a\x07" "b\x1b", "ab"},
      {"x\x1b]0;title\x1b\\y", "xy"},          // an ESC ends the sequence with the character after it
      {"x\x1b" "(B" "y", "xBy"},                // ESC and one character
      {"x\x1b\xc3\xa9y", "xy"},                 // that character is whole, not its first byte
      {"x\x1b[31", "x"},                        // unfinished: the rest of the line
      {"tab\tkept\x01", "tab\tkept\x01"},
  };
  for (const auto& [line, text] : cases) EXPECT_EQ(strip_terminal_codes(line), text) << line;
}

// The records one sign-in sent, in order.
class Events {
 public:
  // The callback captures this object, so a test that starts a sign-in has to see its exit, the
  // last record, before the Events goes out of scope. It accepts each record, so the session never
  // abandons its streams on its account.
  LoginSink sink() {
    return [this](const Json& e) {
      std::lock_guard lock(mutex_);
      list_.push_back(e);
      changed_.notify_all();
      return true;
    };
  }
  bool wait_exit(std::chrono::seconds limit = test::kHangLimit) {
    std::unique_lock lock(mutex_);
    // Looking at the last record is enough, since nothing follows an exit. False means the limit
    // passed, which one test uses to show that the program is still running.
    return changed_.wait_for(lock, limit, [&] { return !list_.empty() && list_.back()["type"] == "exit"; });
  }
  bool wait_for_count(std::size_t n) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, test::kHangLimit, [&] { return list_.size() >= n; });
  }
  // Returns a copy made under the lock, so records that come in later do not change what a test is
  // comparing.
  std::vector<Json> all() {
    std::lock_guard lock(mutex_);
    return list_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> list_;
};

Json line(std::string text) { return {{"type", "line"}, {"line", std::move(text)}}; }
Json url(std::string text) { return {{"type", "url"}, {"url", std::move(text)}}; }
// Without a code the record holds null, as a cancelled sign-in reports it.
Json exit_with(std::optional<int> code) { return {{"type", "exit"}, {"code", code ? Json(*code) : Json(nullptr)}}; }

class SignIn : public fixtures::HarnessFixture {
 protected:
  std::expected<void, std::string> start(HarnessKind kind, std::optional<std::string> account, Events& events) {
    return start_harness_login(*state, kind, account, events.sink(), io);
  }
  Json record() { return Json::parse(test::read_text_file(record_file())); }
  // Set for the whole test, so each fake agent started in it inherits the path. Members are
  // initialised after the base class, whose record_file is needed here.
  ScopedEnv recorded{{{"FAKE_AGENT_RECORD", record_file().string()}}};
};

TEST_F(SignIn, RelaysLinesTheAddressOnceAndTheExitAndTakesACode) {
  install(HarnessKind::claude);
  // Six lines go to standard output but give five records: the second holds only colour codes and
  // is empty once stripped. The carriage return after "two" is trimmed, and the hyperlink line
  // turns into the address record.
  ScopedEnv output{{{"FAKE_AGENT_LOGIN_STDOUT_HEX",
                     test::fake_agent_hex("one\n\x1b[2m\x1b[0m\ntwo\r\n\x1b]8;;https://a.test/x\x07here\x1b]8;;\x07\n"
                         "again https://b.test/y\n\xff three \n")},
                    {"FAKE_AGENT_LOGIN_STDERR_HEX", test::fake_agent_hex("see https://c.test\n")}}};
  Events events;
  ASSERT_TRUE(start(HarnessKind::claude, std::nullopt, events));
  // Five records are what the program prints before the code: one, two, the address, the second
  // address line and the line with the stray byte.
  ASSERT_TRUE(events.wait_for_count(5));
  // The empty account name gives the same key as no account, and the spaces around the code are
  // trimmed before it is queued.
  ASSERT_TRUE(submit_harness_login_code(*state, HarnessKind::claude, "", " 123456 "));
  ASSERT_TRUE(events.wait_exit());
  // Standard error only after standard output has ended; a stray byte costs
  // only itself.
  EXPECT_EQ(events.all(), (std::vector<Json>{line("one"), line("two"), url("https://a.test/x"),
                                             line("again https://b.test/y"), line("\xEF\xBF\xBD three"),
                                             line("Signed in"), line("see https://c.test"), exit_with(0)}));
  auto r = record();
  EXPECT_EQ(r["argv"], Json::array({"auth", "login", "--claudeai"}));
  // Without an account no configuration folder is passed on.
  EXPECT_FALSE(r["env"].contains("CLAUDE_CONFIG_DIR"));
  EXPECT_EQ(r["cwd"], (harness / "cwd").string());
  EXPECT_TRUE(fs::exists(home / ".claude/fake-sign-in.json"));  // the code was accepted
  // The input task ended with the program: codes are now refused.
  EXPECT_TRUE(test::wait_until(
      [&] { return !submit_harness_login_code(*state, HarnessKind::claude, std::nullopt, "1"); }));
  // The writer thread notices the closed pipe only when a write fails, so a code sent just after
  // the exit can still be queued. Hence the wait above, before the message is compared.
  EXPECT_EQ(submit_harness_login_code(*state, HarnessKind::claude, std::nullopt, "1").error(),
            "the claude sign-in has stopped");
  EXPECT_EQ(submit_harness_login_code(*state, HarnessKind::codex, std::nullopt, "1").error(),
            "no codex sign-in is running");
}

TEST_F(SignIn, ReadsAFloodOnStandardErrorWhileStandardOutputRuns) {
  // More on standard error than a pipe holds, before the address.
  auto program = harness / "codex" / coding_agents::harness_package(HarnessKind::codex)->binary;
  // Placed where the managed program is looked up, so the script runs in its stead.
  fs::create_directories(program.parent_path());
  auto seen = dir.path() / "seen";
  // The 6000 progress lines come to 112,890 bytes, more than the 65,536 a Linux pipe holds by
  // default. If standard error were not read from the start, the script would block there and
  // never print the address.
  std::ofstream(program) << "#!/bin/sh\necho \"$* $CODEX_HOME\" > '" << seen.string() << "'\n"
                         << "i=0; while [ $i -lt 6000 ]; do echo \"progress line $i\" >&2; i=$((i+1)); done\n"
                         << "echo 'Visit https://a.test/login now'\nread code\necho \"got $code\"\n";
  // A file written through a stream has no execute permission, and the spawn needs it.
  fs::permissions(program, fs::perms::owner_all);
  auto id = add_account(HarnessKind::codex, "c1");
  Events events;
  ASSERT_TRUE(start(HarnessKind::codex, id, events));
  // One record only: the script now waits in read, and its progress lines are held because
  // standard output is still open.
  ASSERT_TRUE(events.wait_for_count(1));
  EXPECT_EQ(events.all()[0], url("https://a.test/login"));
  ASSERT_TRUE(submit_harness_login_code(*state, HarnessKind::codex, id, "42"));
  ASSERT_TRUE(events.wait_exit());
  auto all = events.all();
  // The address, the reply to the code, 6000 held lines and the exit make 6003 records, so the
  // held lines take indexes 2 to 6001.
  ASSERT_EQ(all.size(), 1 + 1 + 6000 + 1u);
  EXPECT_EQ(all[1], line("got 42"));
  EXPECT_EQ(all[2], line("progress line 0"));
  EXPECT_EQ(all[6001], line("progress line 5999"));
  EXPECT_EQ(all.back(), exit_with(0));
  // The script wrote down its arguments and CODEX_HOME, which shows that the account's folder was
  // its configuration home.
  EXPECT_EQ(test::read_text_file(seen), "login " + (harness / "accounts/codex/c1").string() + "\n");
}

TEST_F(SignIn, CancelsEndTheProgramOnceAndASecondStartEndsTheFirst) {
  install(HarnessKind::claude);
  Events first;
  ASSERT_TRUE(start(HarnessKind::claude, std::nullopt, first));
  // Read before the second start, which cancels this sign-in and puts its own handle under the
  // key.
  auto first_pid = state->logins.get(harness_account_key(HarnessKind::claude, std::nullopt))->pid->load();
  Events second;
  ASSERT_TRUE(start(HarnessKind::claude, "", second));  // the same key
  ASSERT_TRUE(first.wait_exit());
  EXPECT_EQ(first.all().back(), exit_with(std::nullopt));
  // Signal 0 sends nothing and only asks whether the process exists. The exit record waits for the
  // reaping, so the id is already gone here.
  EXPECT_EQ(::kill(static_cast<pid_t>(first_pid), 0), -1);  // killed and reaped

  // A cancel given right after the start.
  cancel_harness_login(*state, HarnessKind::claude, std::nullopt);
  ASSERT_TRUE(second.wait_exit());
  EXPECT_EQ(second.all().back(), exit_with(std::nullopt));
  // A cancel and the program's own end both lead to the finishing step; exactly one exit record
  // may come of it.
  EXPECT_EQ(std::ranges::count(second.all(), "exit", [](const Json& e) { return e["type"]; }), 1);
  // The log line is written after the exit record has been sent, so it can be missing for a moment
  // when wait_exit returns.
  EXPECT_TRUE(test::wait_until([&] { return std::ranges::count(log_lines(), "[harness] sign-in ended kind=Claude") == 2; }));
  // A cancel takes the handle away, so the answer is that none is running, not that it has
  // stopped.
  EXPECT_EQ(submit_harness_login_code(*state, HarnessKind::claude, std::nullopt, "1").error(),
            "no claude sign-in is running");
  cancel_harness_login(*state, HarnessKind::claude, std::nullopt);  // nothing running
}

TEST_F(SignIn, ACancelAfterTheOutputEndedStillEndsTheProgram) {
  // A program that closes its output and waits on.
  auto program = harness / "claude" / coding_agents::harness_package(HarnessKind::claude)->binary;
  fs::create_directories(program.parent_path());
  // The second exec replaces the shell, so the recorded id is that of sleep itself and the kill
  // reaches it.
  std::ofstream(program) << "#!/bin/sh\nexec >/dev/null 2>&1\nexec sleep 60\n";
  fs::permissions(program, fs::perms::owner_all);
  Events events;
  ASSERT_TRUE(start(HarnessKind::claude, std::nullopt, events));
  // Fetched before the cancel removes the entry; the id inside is shared with the session, so the
  // reset to 0 can be seen through it.
  auto handle = state->logins.get(harness_account_key(HarnessKind::claude, std::nullopt));
  ASSERT_TRUE(handle);
  auto pid = static_cast<pid_t>(handle->pid->load());
  ASSERT_GT(pid, 0);
  // Both outputs have ended, but the exit record must wait for the program as well.
  EXPECT_FALSE(events.wait_exit(std::chrono::seconds(1)));
  cancel_harness_login(*state, HarnessKind::claude, std::nullopt);
  ASSERT_TRUE(events.wait_exit());
  EXPECT_EQ(events.all(), std::vector<Json>{exit_with(std::nullopt)});
  EXPECT_EQ(handle->pid->load(), 0u);  // reaped: a later signal has no id to hit
}

TEST_F(SignIn, RefusalsChangeNothing) {
  Events events;
  EXPECT_EQ(start(HarnessKind::claude, std::nullopt, events).error(), "claude is not installed");
  EXPECT_EQ(logout_harness(*state, HarnessKind::codex, std::nullopt, io).error(), "codex is not installed");
  // The account is checked before the program, so this message comes although codex is not
  // installed either.
  EXPECT_EQ(start(HarnessKind::codex, "zz", events).error(), "no codex account zz");
  auto program = harness / "claude" / coding_agents::harness_package(HarnessKind::claude)->binary;
  fs::create_directories(program.parent_path());
  // The file exists but has no execute permission, so the lookup succeeds and the spawn fails.
  std::ofstream(program) << "not a program";
  auto failed = start(HarnessKind::claude, std::nullopt, events);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(failed.error().starts_with("could not start claude sign-in: ")) << failed.error();
  // The handle is stored only after a successful spawn.
  EXPECT_FALSE(state->logins.contains(harness_account_key(HarnessKind::claude, std::nullopt)));
  EXPECT_TRUE(events.all().empty());
}

TEST_F(SignIn, SignOutRunsTheProgramDropsTheCacheAndKeepsTheRecord) {
  install(HarnessKind::codex);
  auto id = add_account(HarnessKind::codex, "c1", false);
  std::ofstream(harness / "accounts/codex/c1/auth.json") << "{}";
  auto key = harness_account_key(HarnessKind::codex, id);
  // Filled in by hand so that its removal can be observed.
  auth_cache_put(*state, HarnessKind::codex, id, AuthOutcome{AuthOutcome::State::signed_in, std::nullopt});
  ASSERT_TRUE(logout_harness(*state, HarnessKind::codex, id, io));
  EXPECT_EQ(record()["argv"], Json::array({"logout"}));
  EXPECT_FALSE(fs::exists(harness / "accounts/codex/c1/auth.json"));
  EXPECT_FALSE(state->auth_cache.contains(key));
  EXPECT_EQ(account(HarnessKind::codex, id).id, id);

  // Filled again to show that a sign-out that times out drops the cached state too.
  auth_cache_put(*state, HarnessKind::codex, id, AuthOutcome{AuthOutcome::State::signed_in, std::nullopt});
  state->probe_settings.sign_out_limit = std::chrono::milliseconds(300);
  // Removed so that the file's return proves the hanging run has started and holds that run's
  // process id.
  fs::remove(record_file());
  ScopedEnv hang{{{"FAKE_AGENT_HANG_IN", "logout"}}};
  EXPECT_EQ(logout_harness(*state, HarnessKind::codex, id, io).error(), "codex sign-out did not answer");
  EXPECT_FALSE(state->auth_cache.contains(key));
  // The program is left running; the test ends it.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(record_file()); }));
  ::kill(record()["pid"].get<int>(), SIGKILL);
}

TEST_F(SignIn, RowsRunOnTheirThreads) {
  install(HarnessKind::claude);
  kit::TestHost host;
  host.states.manage(state);
  kit::CommandTable table{harness_rows()};
  // No page behind the channel: the records are refused, the program runs on
  // until the cancel.
  EXPECT_EQ(host.call(table, "start_harness_login", {{"onEvent", "__CHANNEL__:3"}}).body, nullptr);
  // Taken before the cancel; with the records refused, the shared id is the only sign that the
  // program has ended.
  auto handle = state->logins.get(harness_account_key(HarnessKind::claude, std::nullopt));
  ASSERT_TRUE(handle);
  // Neither kind nor account is given, and the code still reaches the sign-in started above.
  EXPECT_EQ(host.call(table, "submit_harness_login_code", {{"code", "9"}}).status, 200);
  EXPECT_EQ(host.call(table, "submit_harness_login_code", {{"kind", "codex"}, {"code", "9"}}).body,
            "no codex sign-in is running");
  EXPECT_EQ(host.call(table, "cancel_harness_login", {{"account", nullptr}}).body, nullptr);
  EXPECT_TRUE(test::wait_until([&] { return handle->pid->load() == 0; }));
  EXPECT_EQ(host.call(table, "logout_harness", {{"kind", "claude"}}).body, nullptr);
}

}  // namespace
}  // namespace zentrova::commands::harness
