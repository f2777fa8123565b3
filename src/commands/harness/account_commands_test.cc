/*
 * Exercises the account commands through the command table, with JSON payloads and status codes,
 * and by direct calls where a test needs its own session count, threads or io_context. The tests
 * work in a temporary data directory and compare the answer, the lists in memory and accounts.json
 * on disk, which have to agree. A fake agent plays the installed program and records how it was
 * started, while a small shell script plays one that hangs.
 */
#include "commands/harness/account_commands.h"

#include <signal.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "commands/harness/harness_rows.h"
#include "commands/kit/test_host.h"
#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;

fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions(); }

// Members are initialised in declaration order: harness is built from dir, and state is loaded
// from harness, so these three must keep their order.
class AccountRows : public ::testing::Test {
 protected:
  test::TempDataDir dir;
  fs::path harness = dir.path() / "harness";
  std::shared_ptr<HarnessState> state = HarnessState::load(harness);
  kit::TestHost host;
  kit::CommandTable table{harness_rows()};

  void SetUp() override { host.states.manage(state); }
  kit::TestHost::Answer call(std::string name, Json payload) {
    return host.call(table, std::move(name), std::move(payload));
  }
  // Reads the file instead of the memory, so a test sees what was really saved. Unreadable text is
  // reported as a failure and gives empty lists, which lets the test run on.
  AccountList stored() {
    auto lists = registry_from_text(test::read_text_file(harness / "accounts.json"));
    EXPECT_TRUE(lists);
    return lists.value_or(AccountList{});
  }
};

TEST_F(AccountRows, AddCreatesTheFoldersAndTheFileAndListsTheAccount) {
  auto listed = call("list_harness_accounts", Json::object());
  EXPECT_EQ(listed.status, 200);
  EXPECT_EQ(listed.body, Json::array());

  auto added = call("add_harness_account", Json::object());  // no kind: claude
  ASSERT_EQ(added.status, 200) << added.body.dump();
  auto id = added.body["id"].get<std::string>();
  // The first eight characters of a UUID come before its first dash, so only hex digits can
  // appear.
  EXPECT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{8}"))) << id;
  auto folder = harness / "accounts" / "claude" / id;
  EXPECT_EQ(added.body, (Json{{"id", id}, {"dir", folder.string()}, {"label", ""}, {"disabled", false},
                              {"pending", true}}));
  EXPECT_TRUE(fs::is_directory(folder));
  // owner_all is 0700: group and others have no access at all.
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  EXPECT_EQ(mode_of(harness / "accounts"), fs::perms::owner_all);
  EXPECT_EQ(stored().claude.size(), 1u);

  // The second account has another kind, so it must land in its own folder and its own list; the
  // queries below would show a mix-up.
  auto second = call("add_harness_account", Json{{"kind", "codex"}, {"label", "Work"}});
  ASSERT_EQ(second.status, 200);
  EXPECT_EQ(second.body["label"], "Work");
  EXPECT_EQ(second.body["dir"], (harness / "accounts" / "codex" / second.body["id"].get<std::string>()).string());
  EXPECT_EQ(call("list_harness_accounts", Json{{"kind", "codex"}}).body, Json::array({second.body}));
  // A null kind is treated like a missing one and selects claude, whereas an unknown name is
  // refused with 400.
  EXPECT_EQ(call("list_harness_accounts", Json{{"kind", nullptr}}).body, Json::array({added.body}));
  EXPECT_EQ(call("list_harness_accounts", Json{{"kind", "other"}}).status, 400);
}

TEST_F(AccountRows, ManyAddsOfOneKindGetDistinctIds) {
  std::vector<std::thread> adders;
  // The threads call the function directly, so the choice of the id, the append and the save
  // really overlap.
  for (int i = 0; i < 8; ++i) adders.emplace_back([this] { (void)add_harness_account(*state, HarnessKind::codex, {}); });
  for (auto& t : adders) t.join();
  auto lists = stored();  // the last save holds every add
  // Copies are saved after the accounts lock is released, so this count also requires that an
  // older copy does not end up replacing a newer one in the file.
  ASSERT_EQ(lists.codex.size(), 8u);
  std::set<std::string> ids;
  for (const auto& a : lists.codex) ids.insert(a.id);
  EXPECT_EQ(ids.size(), 8u);
}

TEST_F(AccountRows, AFolderThatCannotBeMadeAddsNothing) {
  fs::create_directories(harness / "accounts");
  // A plain file in the place of the kind's folder makes the creation fail even for root, which a
  // removed permission bit would not.
  std::ofstream(harness / "accounts" / "claude") << "x";
  auto added = call("add_harness_account", Json{{"kind", "claude"}});
  ASSERT_NE(added.status, 200);
  auto text = added.body.get<std::string>();
  // The id is random and unknown here, so the text is compared only up to the slash before it.
  EXPECT_TRUE(text.starts_with("could not create the account folder " + (harness / "accounts" / "claude").string() +
                               "/"))
      << text;
  EXPECT_TRUE(state->accounts.lock()->claude.empty());
  // The file has not existed so far, so its absence shows that the failed add did not save.
  EXPECT_FALSE(fs::exists(harness / "accounts.json"));
}

TEST_F(AccountRows, EnablingWritesTheOppositeFlagAndUnknownIdsFail) {
  auto id = call("add_harness_account", Json::object()).body["id"].get<std::string>();
  EXPECT_EQ(call("set_harness_account_enabled", Json{{"account", id}, {"enabled", false}}).status, 200);
  EXPECT_TRUE(stored().claude.at(0).disabled);
  EXPECT_EQ(call("set_harness_account_enabled", Json{{"account", id}, {"enabled", true}}).status, 200);
  EXPECT_FALSE(stored().claude.at(0).disabled);

  // The id has the right shape but was never added, so it is the lookup that fails and not the
  // parsing.
  auto unknown = call("set_harness_account_enabled", Json{{"account", "deadbeef"}, {"enabled", false}});
  EXPECT_NE(unknown.status, 200);
  EXPECT_EQ(unknown.body, "no claude account deadbeef");
  EXPECT_NE(call("set_harness_account_enabled", Json{{"account", id}}).status, 200);  // `enabled` is required
}

TEST_F(AccountRows, RemovalSignsOutDeletesTheFolderAndForgetsTheAccount) {
  // Two accounts of one kind, so that the removal has to pick the right entry and leave the
  // other's folder alone.
  auto a = call("add_harness_account", Json::object()).body;
  auto b = call("add_harness_account", Json::object()).body;
  auto id = a["id"].get<std::string>();
  auto key = harness_account_key(HarnessKind::claude, id);
  // Planted by hand, so the check after the removal can tell that the cached answer was dropped.
  state->auth_cache.insert(key, CachedAuth{std::chrono::steady_clock::now(), {}});
  // Without a program in this place the removal would skip the sign-out and no record would be
  // written.
  test::install_fake_agent(harness / "claude" / "claude");
  auto record = dir.path() / "signout.json";
  ::setenv("FAKE_AGENT_RECORD", record.c_str(), 1);
  // The ring keeps the last 16 messages, enough to still hold the removal's line when it is
  // searched below.
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  base::add_log_sink(sink);

  auto removed = call("remove_harness_account", Json{{"account", id}});
  ::unsetenv("FAKE_AGENT_RECORD");
  ASSERT_EQ(removed.status, 200) << removed.body.dump();
  EXPECT_EQ(removed.body, nullptr);
  EXPECT_FALSE(fs::exists(a["dir"].get<std::string>()));
  EXPECT_TRUE(fs::exists(b["dir"].get<std::string>()));
  auto lists = stored();
  ASSERT_EQ(lists.claude.size(), 1u);
  EXPECT_EQ(lists.claude[0].id, b["id"]);
  EXPECT_FALSE(state->auth_cache.contains(key));

  auto rec = Json::parse(test::read_text_file(record));
  EXPECT_EQ(rec["argv"], Json::array({"auth", "logout"}));
  // The sign-out must be pointed at the removed account's own folder, or it would sign out a
  // different login.
  EXPECT_EQ(rec["env"]["CLAUDE_CONFIG_DIR"], a["dir"]);
  // The child reports its directory with symbolic links resolved, so the expected path is made
  // canonical before the comparison.
  EXPECT_EQ(rec["cwd"], fs::canonical(harness / "cwd").string());
  bool logged = false;
  for (const auto& m : sink->last_raw())
    logged |= std::string(m.payload.data(), m.payload.size()) == "[harness] removed account kind=Claude id=" + id;
  EXPECT_TRUE(logged);
}

TEST_F(AccountRows, RemovalOfAnUnknownIdOrDuringARunChangesNothing) {
  auto a = call("add_harness_account", Json{{"kind", "codex"}}).body;
  auto id = a["id"].get<std::string>();
  // With the file gone, a save would bring it back, so its absence afterwards proves that nothing
  // was written.
  fs::remove(harness / "accounts.json");
  // A sign-in of the unknown key is still stopped.
  auto unknown_key = harness_account_key(HarnessKind::codex, std::string("0badf00d"));
  // Only the stop notifier is real; the other two members stay null, as no sign-in is running
  // behind this entry.
  state->logins.insert(unknown_key, LoginHandle{nullptr, std::make_shared<StopNotifier>(), nullptr});
  auto unknown = call("remove_harness_account", Json{{"kind", "codex"}, {"account", "0badf00d"}});
  EXPECT_EQ(unknown.status, 200);
  EXPECT_EQ(unknown.body, nullptr);
  EXPECT_FALSE(fs::exists(harness / "accounts.json"));  // not rewritten
  EXPECT_FALSE(state->logins.contains(unknown_key));

  boost::asio::io_context io;
  auto key = harness_account_key(HarnessKind::codex, id);
  state->logins.insert(key, LoginHandle{nullptr, std::make_shared<StopNotifier>(), nullptr});
  // Called directly to pass a count of 1. Nothing runs `io`, which is fine because the refusal
  // comes before a program could be started.
  auto refused = remove_harness_account(*state, HarnessKind::codex, id, 1, io);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), kRunStillGoing);
  EXPECT_TRUE(state->logins.contains(key));  // not even the sign-in was stopped
  EXPECT_EQ(state->accounts.lock()->codex.size(), 1u);
  EXPECT_TRUE(fs::exists(a["dir"].get<std::string>()));
}

TEST_F(AccountRows, RemovalDeletesOnlyTheFolderItsIdNames) {
  // A hand-edited record pointing elsewhere must not cost that folder.
  auto elsewhere = dir.path() / "precious";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep") << "x";
  auto folder = harness_accounts_dir(harness, HarnessKind::claude) / "abcd1234";
  fs::create_directories(folder);
  {
    // The record goes straight into memory, because the add command always derives dir from the id
    // and could not produce this mismatch.
    auto lists = state->accounts.lock();
    Account a;
    a.id = "abcd1234";
    a.dir = elsewhere.string();
    lists->claude.push_back(a);
  }
  // No program is installed in this test, so no sign-out starts and `io` does not need a thread.
  boost::asio::io_context io;
  ASSERT_TRUE(remove_harness_account(*state, HarnessKind::claude, "abcd1234", 0, io));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  EXPECT_FALSE(fs::exists(folder));
}

TEST(HarnessSignOut, EndsFailsToStartOrTimesOut) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  auto program = test::install_fake_agent(harness / "codex" / "codex");
  boost::asio::io_context io;
  // The sign-out blocks the test's thread, so another one runs `io`; the guard keeps run() from
  // returning while there is no work between the calls.
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });

  ::setenv("FAKE_AGENT_EXIT", "3", 1);
  EXPECT_TRUE(std::holds_alternative<SignOutEnded>(
      run_harness_sign_out(io, program, HarnessKind::codex, std::nullopt, harness)));  // any status counts
  ::unsetenv("FAKE_AGENT_EXIT");

  auto missing = run_harness_sign_out(io, dir.path() / "absent", HarnessKind::codex, std::nullopt, harness);
  ASSERT_TRUE(std::holds_alternative<SignOutNotStarted>(missing));
  EXPECT_FALSE(std::get<SignOutNotStarted>(missing).error.empty());

  // A program that never answers is left running; this one says who it is
  // so the test can end it.
  auto pid_file = dir.path() / "pid";
  auto hanging = dir.path() / "hang.sh";
  // The pid is written to a temporary name and then moved, so the file is complete as soon as it
  // exists. The exec makes sleep take over the shell's process, so the pid written from $$ stays
  // the right one to kill.
  std::ofstream(hanging) << "#!/bin/sh\necho $$ > '" << pid_file.string() << ".tmp'\nmv '" << pid_file.string()
                         << ".tmp' '" << pid_file.string() << "'\nexec sleep 60\n";
  fs::permissions(hanging, fs::perms::owner_all);
  // 300 ms against a sleep of 60 s: the limit has to be what ends the wait.
  auto hung = run_harness_sign_out(io, hanging, HarnessKind::codex, std::nullopt, harness,
                                   std::chrono::milliseconds(300));
  EXPECT_TRUE(std::holds_alternative<SignOutTimedOut>(hung));
  // The call may return before the script has written its pid, so the test waits for the file.
  ASSERT_TRUE(test::wait_until([&] { return fs::exists(pid_file); }));
  auto pid = std::stoi(test::read_text_file(pid_file));
  // Signal 0 delivers nothing and only checks that the process exists.
  EXPECT_EQ(::kill(pid, 0), 0);  // still running
  ::kill(pid, SIGKILL);
  // The guard has to go first: while it lives run() does not return, and the join would wait
  // forever.
  guard.reset();
  runner.join();
}

}  // namespace
}  // namespace zentrova::commands::harness
