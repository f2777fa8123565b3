/*
 * Pins down how the harness account list is loaded, saved, resolved to folders, confirmed and
 * cleared of pending entries, and how a running sign-in is cancelled. Each test works under its
 * own temporary folder, and what the steps share is accounts.json in the harness folder: a test
 * writes or saves it, runs the code, then reads it back as raw text or through registry_from_text.
 * Failures are arranged by putting a file or folder where the code needs a different thing, above
 * all a folder at accounts.json.part, which makes a save fail at its write step. That works even
 * when the tests run as root, where permission bits would not stop a write.
 */
#include "commands/harness/harness_state.h"

#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/child_process.h"
#include "base/log.h"
#include "test_support.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;

// Creates the missing parent folders first, so a test can name a deep path at once. Binary mode
// keeps the bytes exact, which the byte-for-byte comparisons rely on.
void put(const fs::path& p, const std::string& text) {
  fs::create_directories(p.parent_path());
  std::ofstream(p, std::ios::binary) << text;
}
fs::perms mode_of(const fs::path& p) { return fs::status(p).permissions(); }

Account account(std::string id, std::string dir, bool pending = false) {
  Account a;
  a.id = std::move(id);
  a.dir = std::move(dir);
  a.pending = pending;
  return a;
}

// Collects what is logged after it is constructed, so a test creates it before the call whose log
// lines it checks.
struct LogCapture {
  // The ring keeps the latest 64 messages; a test that logs more than that loses its earliest
  // lines.
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(64);
  LogCapture() { base::add_log_sink(sink); }
  std::vector<std::string> lines() {
    std::vector<std::string> out;
    // The payload is the message alone, without time or level, and it points into the buffers
    // last_raw returned, so it is copied into strings that outlive them.
    for (const auto& m : sink->last_raw()) out.emplace_back(m.payload.data(), m.payload.size());
    return out;
  }
  bool has(const std::string& text) {
    for (const auto& l : lines())
      if (l == text) return true;
    return false;
  }
  // For messages that end in the system's error text, which differs between platforms and cannot
  // be compared whole.
  bool has_prefix(const std::string& text) {
    for (const auto& l : lines())
      if (l.starts_with(text)) return true;
    return false;
  }
};

TEST(HarnessStateLoad, FileContentsAndTheListsTheyGive) {
  struct Case {
    const char* name;
    std::optional<std::string> file;
    std::size_t claude, codex;
  };
  // One bad account voids the whole list: "account without dir" holds two complete accounts, a and
  // c, yet both counts must be 0. A repeated key takes its last value, so the second, empty
  // "claude" wins over the first.
  const Case cases[] = {
      {"no file", std::nullopt, 0, 0},
      {"only codex", R"({"codex":[{"id":"c1","dir":"/c1"}]})", 0, 1},
      {"unknown keys ignored", R"({"claude":[{"id":"a","dir":"/a","x":1}],"other":true})", 1, 0},
      {"repeated key", R"({"claude":[{"id":"a","dir":"/a"}],"claude":[]})", 0, 0},
      {"account without dir", R"({"claude":[{"id":"a","dir":"/a"},{"id":"b"}],"codex":[{"id":"c","dir":"/c"}]})",
       0, 0},
      {"not json", "{\"claude\":[", 0, 0},
  };
  for (const auto& c : cases) {
    test::TempDataDir dir;
    auto harness = dir.path() / "harness";
    // With no text, nothing is written and the harness folder itself stays absent, which the last
    // check of the loop depends on.
    if (c.file) put(harness / "accounts.json", *c.file);
    auto state = HarnessState::load(harness);
    auto lists = state->accounts.lock();
    EXPECT_EQ(lists->claude.size(), c.claude) << c.name;
    EXPECT_EQ(lists->codex.size(), c.codex) << c.name;
    EXPECT_EQ(fs::exists(harness), c.file.has_value()) << c.name;  // loading never makes the folder
  }
}

// Loading runs at start-up: whatever stands where the list belongs is
// ignored with a log line, at once, and start-up goes on with no accounts.
// A FIFO without a writer would hold an ordinary open; /dev/zero never ends.
TEST(HarnessStateLoad, WhatIsNotAListFileIsIgnoredAtOnce) {
  struct Case {
    const char* name;
    // Returns void because ASSERT_EQ, used by the fifo case, leaves its function with a plain
    // return.
    std::function<void(const fs::path&)> make;
    std::string reason;
  };
  const Case cases[] = {
      {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0600), 0); }, "not a regular file"},
      {"link to /dev/zero", [](const fs::path& p) { fs::create_symlink("/dev/zero", p); }, "not a regular file"},
      {"folder", [](const fs::path& p) { fs::create_directories(p); }, "not a regular file"},
      {"huge file", [](const fs::path& p) {
         // One byte is written and the file is then stretched to 5 << 20 = 5,242,880 bytes, so the
         // size is real without the test writing that much.
         std::ofstream(p) << '{';
         fs::resize_file(p, 5u << 20);
       }, "too large"},
  };
  for (const auto& c : cases) {
    LogCapture log;
    test::TempDataDir dir;
    auto harness = dir.path() / "harness";
    fs::create_directories(harness);
    c.make(harness / "accounts.json");
    auto state = HarnessState::load(harness);
    // Clearing reads the same path on its own, so it too has to return without blocking on the
    // FIFO or reading /dev/zero to its end.
    clear_pending_accounts(harness);
    auto lists = state->accounts.lock();
    EXPECT_TRUE(lists->claude.empty() && lists->codex.empty()) << c.name;
    // For the huge file the whole expected line is: [harness] account list ignored as corrupt
    // reason="too large".
    EXPECT_TRUE(log.has("[harness] account list ignored as corrupt reason=\"" + c.reason + "\"")) << c.name;
  }
}

TEST(HarnessStateSave, WritesTheFileByteForByteAndDropsUnknownKeys) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  // The dir is plain text here and has to come back unchanged; the "<harness>" in it is not
  // expanded.
  put(harness / "accounts.json",
      R"({"claude":[{"id":"1a2b3c4d","dir":"<harness>/accounts/claude/1a2b3c4d","pending":true,"extra":[1]}]})");
  auto state = HarnessState::load(harness);
  // The temporary lock lives until the end of the full expression, so save has to work while the
  // accounts lock is still held.
  ASSERT_TRUE(state->save(state->accounts.lock().copy()));
  // Fixes the layout: two-space indent, this member order and no newline at the end. Label and
  // disabled are written with their defaults although the input lacked them, an empty list is
  // still written, and "extra" is gone.
  EXPECT_EQ(test::read_text_file(harness / "accounts.json"),
            "{\n"
            "  \"claude\": [\n"
            "    {\n"
            "      \"id\": \"1a2b3c4d\",\n"
            "      \"dir\": \"<harness>/accounts/claude/1a2b3c4d\",\n"
            "      \"label\": \"\",\n"
            "      \"disabled\": false,\n"
            "      \"pending\": true\n"
            "    }\n"
            "  ],\n"
            "  \"codex\": []\n"
            "}");
  // The new text goes to accounts.json.part and is renamed over the list, so a finished save
  // leaves no such file behind.
  EXPECT_FALSE(fs::exists(harness / "accounts.json.part"));
}

TEST(HarnessStateSave, EachFailingStepHasItsMessageAndTheFileKeepsItsContent) {
  struct Case {
    const char* name;
    std::function<fs::path(const fs::path&)> arrange;  // returns the harness folder
    std::string prefix;
  };
  const Case cases[] = {
      {"write",
       [](const fs::path& root) {
         put(root / "harness" / "accounts.json", "{}");
         // A folder at the temporary path cannot be opened for writing, so the save stops before
         // it touches accounts.json.
         fs::create_directories(root / "harness" / "accounts.json.part");
         return root / "harness";
       },
       "could not write the account list: "},
      {"rename",
       [](const fs::path& root) {
         // Here accounts.json is itself a folder with a file in it. The temporary file can be
         // written, but renaming it over a folder fails, which reaches the second step.
         put(root / "harness" / "accounts.json" / "inside", "x");
         return root / "harness";
       },
       "could not replace the account list: "},
  };
  for (const auto& c : cases) {
    test::TempDataDir dir;
    auto harness = c.arrange(dir.path());
    // In the rename case there is no file to read, so before stays empty and the comparison at the
    // end of the loop is skipped.
    auto before = fs::is_regular_file(harness / "accounts.json") ? test::read_text_file(harness / "accounts.json") : "";
    AccountList lists;
    lists.claude.push_back(account("a", "/a"));
    auto saved = save_account_list(harness, lists);
    ASSERT_FALSE(saved) << c.name;
    EXPECT_TRUE(saved.error().starts_with(c.prefix)) << c.name << ": " << saved.error();
    EXPECT_GT(saved.error().size(), c.prefix.size()) << c.name;  // the system's error follows
    if (fs::is_regular_file(harness / "accounts.json")) EXPECT_EQ(test::read_text_file(harness / "accounts.json"), before);
  }
  test::TempDataDir dir;
  // A regular file in the middle of the path makes creating the harness folder fail, the step that
  // comes before the write.
  put(dir.path() / "blocker", "x");
  auto harness = dir.path() / "blocker" / "harness";
  auto saved = save_account_list(harness, {});
  ASSERT_FALSE(saved);
  EXPECT_TRUE(saved.error().starts_with("could not create " + harness.string() + ": ")) << saved.error();
}

TEST(HarnessStateSave, AnOlderCopyNeverOverwritesALaterOne) {
  test::TempDataDir dir;
  HarnessState state(dir.path() / "harness");
  // Copies are taken under the lock at two moments, the first with account a alone, the second
  // with a and b. They are saved in the opposite order, as two threads might do it.
  AccountsLock::Copy older, later;
  {
    auto lists = state.accounts.lock();
    lists->claude.push_back(account("a", "/a"));
    older = lists.copy();
    lists->claude.push_back(account("b", "/b"));
    later = lists.copy();
  }
  ASSERT_TRUE(state.save(later));
  // A stale copy is not an error: save reports success and leaves the file as it is, so two
  // accounts are still stored.
  ASSERT_TRUE(state.save(older));
  auto stored = registry_from_text(test::read_text_file(state.dir / "accounts.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->claude.size(), 2u);
}

TEST(HarnessAccountDir, ResolvesRecreatesAndFails) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  // The folder is named but not created, so the lookup below has to make it along with its
  // parents.
  auto folder = harness_accounts_dir(harness, HarnessKind::codex) / "c0ffee00";
  AccountList lists;
  auto pending = account("c0ffee00", folder.string(), true);
  pending.disabled = true;
  lists.codex.push_back(pending);
  put(dir.path() / "file", "x");
  // Its parent is the regular file written above, so creating this account's folder has to fail.
  lists.codex.push_back(account("blocked", (dir.path() / "file" / "acct").string()));
  HarnessState state(harness, lists);

  // Counts how often the lock was taken. No id and an empty id both mean no stored account, and
  // the answer must come without touching the lock.
  auto taken = state.accounts.acquisitions();
  EXPECT_EQ(harness_account_dir(state, HarnessKind::codex, std::nullopt), std::nullopt);
  EXPECT_EQ(harness_account_dir(state, HarnessKind::codex, std::string()), std::nullopt);
  EXPECT_EQ(state.accounts.acquisitions(), taken);

  // Pending and disabled accounts resolve, and a deleted folder comes back private.
  auto got = harness_account_dir(state, HarnessKind::codex, std::string("c0ffee00"));
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, folder);
  EXPECT_TRUE(fs::is_directory(folder));
  // owner_all is mode 0700. The accounts folder above it is checked as well, since it was created
  // by the same call.
  EXPECT_EQ(mode_of(folder), fs::perms::owner_all);
  EXPECT_EQ(mode_of(harness / "accounts"), fs::perms::owner_all);

  EXPECT_EQ(harness_account_dir(state, HarnessKind::codex, std::string("nope")).error(), "no codex account nope");
  // An id is looked up in the list of its own kind only: c0ffee00 exists for codex, so asking for
  // it under claude fails.
  EXPECT_EQ(harness_account_dir(state, HarnessKind::claude, std::string("c0ffee00")).error(),
            "no claude account c0ffee00");
  auto blocked = harness_account_dir(state, HarnessKind::codex, std::string("blocked"));
  ASSERT_FALSE(blocked);
  EXPECT_TRUE(blocked.error().starts_with("could not open the account folder " + (dir.path() / "file" / "acct").string() +
                                          ": "))
      << blocked.error();
}

TEST(ConfirmAccount, ClearsPendingKeepsMissingMembersAndSavesOnlyChanges) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  AccountList lists;
  auto a = account("a1", "/a1", true);
  a.plan = "pro";
  lists.claude.push_back(a);
  HarnessState state(harness, lists);

  // The identity carries an email but no plan, so one call shows both a member being set and a
  // member being kept.
  confirm_account(state, HarnessKind::claude, std::string("a1"), AccountIdentity{"me@example.com", std::nullopt});
  auto stored = registry_from_text(test::read_text_file(harness / "accounts.json"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->claude.size(), 1u);
  EXPECT_FALSE(stored->claude[0].pending);
  EXPECT_EQ(stored->claude[0].email, "me@example.com");
  EXPECT_EQ(stored->claude[0].plan, "pro");  // no plan reported: the stored one stays

  // The same identity again, or none at all, changes nothing: no save.
  fs::remove(harness / "accounts.json");
  confirm_account(state, HarnessKind::claude, std::string("a1"), AccountIdentity{"me@example.com", "pro"});
  confirm_account(state, HarnessKind::claude, std::string("a1"), std::nullopt);
  // An unknown id and no id at all are accepted quietly; neither has a stored account to change.
  confirm_account(state, HarnessKind::claude, std::string("other"), AccountIdentity{"x@example.com", "y"});
  confirm_account(state, HarnessKind::claude, std::nullopt, AccountIdentity{"x@example.com", "y"});
  // The file was deleted above, and a save would have created it again, so its absence shows that
  // none of the four calls saved.
  EXPECT_FALSE(fs::exists(harness / "accounts.json"));

  // A new plan is saved; a failed save is logged and the change stays in memory.
  LogCapture log;
  fs::create_directories(harness / "accounts.json.part");
  confirm_account(state, HarnessKind::claude, std::string("a1"), AccountIdentity{std::nullopt, "max"});
  EXPECT_TRUE(log.has_prefix("[harness] could not confirm account a1 err=could not write the account list: "));
  EXPECT_EQ(state.accounts.lock()->claude[0].plan, "max");
}

TEST(CancelHarnessLogin, WakesTheTaskKillsTheGroupAndClosesTheQueue) {
  test::TempDataDir dir;
  HarnessState state(dir.path() / "harness");
  boost::asio::io_context io;
  // Keeps io.run() from returning while there is no work yet; without it the runner thread could
  // end before the child is spawned.
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  base::ChildOptions o;
  o.program = "/bin/sleep";
  o.args = {"60"};
  o.env = base::Environment::inherited();
  // In a session of its own the child leads a process group whose id is its pid, so killing that
  // group cannot reach the test process.
  o.new_session = true;
  auto child = base::Child::spawn(io, o);
  ASSERT_TRUE(child);

  auto queue = std::make_shared<CodeQueue>();
  LoginHandle handle{std::make_shared<CodeSender>(queue), std::make_shared<StopNotifier>(),
                     std::make_shared<std::atomic<std::uint32_t>>(static_cast<std::uint32_t>(child->pid()))};
  // Taken before the handle is moved into the map, so the notifier can still be checked once the
  // entry is gone.
  auto stop = handle.stop;
  state.logins.insert(harness_account_key(HarnessKind::codex, std::string("k1")), std::move(handle));
  // Another key's sign-in is left alone.
  state.logins.insert(harness_account_key(HarnessKind::codex, std::nullopt),
                      LoginHandle{std::make_shared<CodeSender>(std::make_shared<CodeQueue>()),
                                  std::make_shared<StopNotifier>(), std::make_shared<std::atomic<std::uint32_t>>(0)});

  cancel_harness_login(state, HarnessKind::codex, std::string("k1"));
  EXPECT_FALSE(state.logins.contains(harness_account_key(HarnessKind::codex, std::string("k1"))));
  // Stored with no id and found with an empty one: both give the same key.
  EXPECT_TRUE(state.logins.contains(harness_account_key(HarnessKind::codex, std::string())));
  EXPECT_TRUE(stop->wait_for(std::chrono::milliseconds(0)));  // the wake-up was kept
  EXPECT_TRUE(queue->closed());
  auto status = child->wait_for(test::kHangLimit);
  ASSERT_TRUE(status);
  // The signal tells a kill from a normal end; sleep would have exited with no signal after its 60
  // seconds.
  EXPECT_EQ(status->signal, SIGKILL);
  cancel_harness_login(state, HarnessKind::codex, std::string("k1"));  // nothing left: no effect
  // The guard has to go first: it is what keeps run() from returning, and join would wait for it
  // without end.
  guard.reset();
  runner.join();
}

TEST(ClearPendingAccounts, DropsPendingAccountsAndDeletesOnlyCheckedFolders) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  auto claude_dir = harness_accounts_dir(harness, HarnessKind::claude);
  auto codex_dir = harness_accounts_dir(harness, HarnessKind::codex);
  fs::create_directories(claude_dir / "0a1b2c3d");
  fs::create_directories(claude_dir / "feedbeef");
  fs::create_directories(codex_dir / "kept0001");
  fs::create_directories(dir.path() / "elsewhere");
  fs::create_directories(claude_dir / "a.b");
  AccountList lists;
  // Three of the four are pending: one with a plain id, one whose id climbs out of the folder and
  // one with a dot in it. All three leave the list, but only the first loses its folder, so
  // feedbeef alone remains.
  lists.claude = {account("0a1b2c3d", (claude_dir / "0a1b2c3d").string(), true),
                  account("feedbeef", (claude_dir / "feedbeef").string()),
                  account("../../../elsewhere", (dir.path() / "elsewhere").string(), true),
                  account("a.b", (claude_dir / "a.b").string(), true)};
  lists.codex = {account("kept0001", (codex_dir / "kept0001").string())};
  ASSERT_TRUE(save_account_list(harness, lists));

  LogCapture log;
  clear_pending_accounts(harness);
  auto stored = registry_from_text(test::read_text_file(harness / "accounts.json"));
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->claude.size(), 1u);
  EXPECT_EQ(stored->claude[0].id, "feedbeef");
  EXPECT_EQ(stored->codex.size(), 1u);
  EXPECT_FALSE(fs::exists(claude_dir / "0a1b2c3d"));
  EXPECT_TRUE(fs::exists(claude_dir / "feedbeef"));
  EXPECT_TRUE(fs::exists(codex_dir / "kept0001"));
  EXPECT_TRUE(fs::exists(dir.path() / "elsewhere"));  // an unsafe id deletes nothing
  EXPECT_TRUE(fs::exists(claude_dir / "a.b"));
  EXPECT_TRUE(log.has("[harness] cleared pending account kind=Claude id=0a1b2c3d"));
  // The account counts as cleared once its entry is gone, even though the folder of a.b is kept.
  EXPECT_TRUE(log.has("[harness] cleared pending account kind=Claude id=a.b"));

  // Nothing pending: the file is left as it is, unknown keys and all.
  put(harness / "accounts.json", R"({"claude":[],"codex":[],"x":1})");
  clear_pending_accounts(harness);
  // A rewrite would have dropped "x" and changed the layout, so equal text shows that no save took
  // place.
  EXPECT_EQ(test::read_text_file(harness / "accounts.json"), R"({"claude":[],"codex":[],"x":1})");
}

// The list is rewritten before folders are deleted. In the other order a failed save would leave
// an entry whose folder, with the sign-in in it, is already gone.
TEST(ClearPendingAccounts, AFailedRewriteLogsAndDeletesNothing) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  auto folder = harness_accounts_dir(harness, HarnessKind::codex) / "0000abcd";
  fs::create_directories(folder);
  AccountList lists;
  lists.codex = {account("0000abcd", folder.string(), true)};
  ASSERT_TRUE(save_account_list(harness, lists));
  auto before = test::read_text_file(harness / "accounts.json");
  // Placed after the first save, which needs this path free for its own temporary file.
  fs::create_directories(harness / "accounts.json.part");

  LogCapture log;
  clear_pending_accounts(harness);
  EXPECT_TRUE(log.has_prefix("[harness] could not clear pending accounts err="));
  EXPECT_TRUE(fs::exists(folder));
  EXPECT_EQ(test::read_text_file(harness / "accounts.json"), before);
  EXPECT_EQ(HarnessState::load(harness)->accounts.lock()->codex.size(), 1u);  // still loaded
}

}  // namespace
}  // namespace zentrova::commands::harness
