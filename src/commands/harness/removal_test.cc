#include "commands/harness/removal.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <future>
#include <thread>

#include <boost/asio/executor_work_guard.hpp>
#include <gtest/gtest.h>
#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "commands/harness/account_commands.h"
#include "commands/harness/harness_rows.h"
#include "commands/harness/install.h"
#include "commands/harness/registry_fixture.h"
#include "commands/kit/test_host.h"
#include "fake_agent.h"
#include "test_support.h"

namespace zentrova::commands::harness {
namespace {

namespace fs = std::filesystem;

// Keeps the latest 128 log messages in a ring buffer and returns those that begin with "[harness]
// " and are no older than the object. It reads the raw payloads, so the pattern of the log output
// does not matter to the comparisons.
class LogLines {
 public:
  LogLines() { base::add_log_sink(sink_); }
  std::vector<std::string> harness() const {
    std::vector<std::string> out;
    for (const auto& m : sink_->last_raw()) {
      std::string text(m.payload.data(), m.payload.size());
      if (text.starts_with("[harness] ") && m.time >= started_) out.push_back(text);
    }
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(128);
  // Set before the constructor's body adds the sink, so no message the sink receives afterwards is
  // dropped as too old.
  spdlog::log_clock::time_point started_ = spdlog::log_clock::now();
};

// The order of the members matters: harness is made from dir, and state from harness. As dir comes
// first it is also destroyed last, after everything that uses the folder.
class HarnessRemoval : public ::testing::Test {
 protected:
  test::TempDataDir dir;
  fs::path harness = dir.path() / "harness";
  std::shared_ptr<HarnessState> state = std::make_shared<HarnessState>(harness);
  LogLines logs;
  kit::TestHost host;
  kit::CommandTable table{harness_rows()};

  // Gives the host the same state the test changes, so a call through the table sees the test's
  // sign-ins and session count.
  void SetUp() override { host.states.manage(state); }
  // The handle holds its stop notifier by shared pointer. A copy kept by the test therefore sees
  // the stop that is given to the copy in the state.
  LoginHandle login() {
    return LoginHandle{nullptr, std::make_shared<StopNotifier>(), std::make_shared<std::atomic<std::uint32_t>>(0)};
  }
};

TEST_F(HarnessRemoval, ARunningSessionOfEitherKindRefusesAndNothingHappens) {
  test::install_fake_agent(harness / "claude" / "claude");
  state->logins.insert(harness_account_key(HarnessKind::claude, std::string("a1")), login());
  // The count names no kind, so a single session blocks the removal of either build.
  state->running_agent_sessions = [] { return std::size_t{1}; };
  auto answer = host.call(table, "remove_harness", Json::object());  // no kind: claude
  EXPECT_EQ(answer.status, 400);
  EXPECT_EQ(answer.body, "A run is still going. Stop it before deleting.");
  EXPECT_TRUE(fs::exists(harness / "claude" / "claude"));
  EXPECT_TRUE(state->logins.contains(harness_account_key(HarnessKind::claude, std::string("a1"))));
  EXPECT_TRUE(logs.harness().empty());
}

TEST_F(HarnessRemoval, AKindNeverInstalledIsRemovedQuietly) {
  // Nothing exists below "codex", and the command still answers with success; only a real deletion
  // writes the "removed" line.
  auto answer = host.call(table, "remove_harness", Json{{"kind", "codex"}});
  EXPECT_EQ(answer.status, 200);
  EXPECT_TRUE(answer.body.is_null());
  EXPECT_TRUE(logs.harness().empty());
}

TEST_F(HarnessRemoval, RemovalStopsTheKindsSignInsForgetsItsProbesAndKeepsTheAccounts) {
  test::install_fake_agent(harness / "claude" / "claude");
  test::install_fake_agent(harness / "codex" / "vendor" / "x86_64-unknown-linux-musl" / "bin" / "codex");
  auto added = add_harness_account(*state, HarnessKind::claude, std::string("work"));
  ASSERT_TRUE(added);
  auto claude_login = login();
  auto claude_key = harness_account_key(HarnessKind::claude, added->id);
  // The codex entries are the control: they sit in the same maps as the claude ones and differ in
  // the key's first part, so they must survive.
  auto codex_key = harness_account_key(HarnessKind::codex, std::string("c1"));
  state->logins.insert(claude_key, claude_login);
  state->logins.insert(codex_key, login());
  state->auth_cache.insert(claude_key, CachedAuth{});
  // The entry without an account has to go as well, because the removal matches on the kind word
  // alone.
  state->auth_cache.insert(harness_account_key(HarnessKind::claude, std::nullopt), CachedAuth{});
  state->auth_cache.insert(codex_key, CachedAuth{});

  ASSERT_TRUE(remove_harness(*state, HarnessKind::claude));
  EXPECT_FALSE(fs::exists(harness / "claude"));
  EXPECT_EQ(coding_agents::managed_harness_binary(harness, HarnessKind::claude), std::nullopt);
  EXPECT_FALSE(state->logins.contains(claude_key));
  // A wait of zero only asks for the present state, so the stop must have been given by the time
  // remove_harness returned.
  EXPECT_TRUE(claude_login.stop->wait_for(std::chrono::milliseconds(0)));  // its waiter was woken
  EXPECT_TRUE(state->logins.contains(codex_key));
  EXPECT_EQ(state->auth_cache.keys(), std::vector<AccountKey>{codex_key});
  EXPECT_EQ(list_harness_accounts(*state, HarnessKind::claude).size(), 1u);
  // The account's folder lies outside the build's folder, so deleting the build does not touch it.
  EXPECT_TRUE(fs::is_directory(added->dir));
  EXPECT_TRUE(fs::exists(harness / "codex"));
  EXPECT_EQ(logs.harness(),
            std::vector<std::string>{"[harness] removed kind=Claude path=" + (harness / "claude").string()});
}

// A removal that arrives while an install runs waits for it and then
// deletes the new build; the next install downloads again.
TEST_F(HarnessRemoval, ARemovalDuringAnInstallWaitsForItAndTheNextInstallDownloadsAnew) {
  // The installs block their own threads and use io from there, so another thread has to run it.
  // The work guard keeps run() from returning while io is idle, before and between the two
  // installs.
  boost::asio::io_context io;
  auto guard = boost::asio::make_work_guard(io);
  std::thread runner([&io] { io.run(); });
  fixtures::StandInRegistry registry(dir.path());
  state->install_settings = registry.settings();
  auto tarball = fixtures::claude_package();
  registry.publish(HarnessKind::claude, tarball);
  // The tarball arrives in two halves with a pause, so the removal is asked
  // for while the install is still downloading.
  test::StubAnswer slow{200, {}, {tarball.substr(0, tarball.size() / 2), tarball.substr(tarball.size() / 2)}};
  slow.pause = std::chrono::milliseconds(300);
  // Routed after publish, so it replaces the plain tarball answer. The version document stays
  // valid, because the two halves together are the same bytes its integrity was taken from.
  registry.route(registry.tarball_path(HarnessKind::claude), slow);
  std::promise<void> downloading;
  std::once_flag once;
  InstallSink sink = [&](const Json& e) {
    // The event may come more than once, and a second set_value on the promise would throw.
    if (e["type"] == "downloading") std::call_once(once, [&] { downloading.set_value(); });
  };
  auto installing = std::async(std::launch::async, [&] { return install_harness(*state, HarnessKind::claude, sink, io); });
  // Once this returns the install is under way, so the removal meets it in progress. Both must
  // succeed, and the missing folder afterwards shows that the removal finished last.
  downloading.get_future().wait();
  auto removing = std::async(std::launch::async, [&] { return remove_harness(*state, HarnessKind::claude); });
  EXPECT_TRUE(installing.get());
  EXPECT_TRUE(removing.get());
  EXPECT_FALSE(fs::exists(harness / "claude"));

  EXPECT_TRUE(install_harness(*state, HarnessKind::claude, [](const Json&) {}, io));
  // One request for each install: the second one found nothing to reuse.
  EXPECT_EQ(registry.requests_to(registry.tarball_path(HarnessKind::claude)), 2u);
  // Must come before the join: with the guard in place run() would not return, and the join would
  // block for good.
  guard.reset();
  runner.join();
}

TEST(HarnessStartClearing, EveryPartEntryGoesAndNothingElse) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  LogLines logs;
  clear_partial_harness_downloads(harness);  // no folder yet
  EXPECT_TRUE(logs.harness().empty());

  // Each folder gets a subfolder, so the ".part" ones go only if the deletion is recursive.
  for (const char* folder : {"codex.part", "codex-previous.part", "claude", "codex", "accounts", "cwd", "sessions"})
    fs::create_directories(harness / folder / "inside");
  // The first two names go and the other three stay, among them the near misses ".part" and
  // "x.PART".
  for (const char* file : {"claude-0.3.321.tgz.part", "accounts.json.part", "accounts.json", ".part", "x.PART"})
    std::ofstream(harness / file) << "x";
  // A leftover that is a link goes as a link; what it names stays.
  auto elsewhere = dir.path() / "elsewhere";
  fs::create_directories(elsewhere);
  std::ofstream(elsewhere / "keep") << "x";
  fs::create_directory_symlink(elsewhere, harness / "linked.part");

  clear_partial_harness_downloads(harness);
  std::vector<std::string> left;
  for (const auto& e : fs::directory_iterator(harness)) left.push_back(e.path().filename().string());
  // A directory is listed in no particular order, so the names are sorted before they are
  // compared.
  std::ranges::sort(left);
  EXPECT_EQ(left, (std::vector<std::string>{".part", "accounts", "accounts.json", "claude", "codex", "cwd", "sessions",
                                            "x.PART"}));
  EXPECT_TRUE(fs::exists(elsewhere / "keep"));
  EXPECT_TRUE(logs.harness().empty());
}

// A folder whose content cannot be deleted: an unwritable one for a user,
// an immutable one for the superuser, whom permissions do not bind.
class UndeletableFolder {
 public:
  explicit UndeletableFolder(fs::path p) : path_(std::move(p)) {
    fs::create_directories(path_);
    std::ofstream(path_ / "file") << "x";
    if (::geteuid() != 0) {
      // Deleting a file needs write permission on its folder, which mode 0555 takes away.
      ok_ = ::chmod(path_.c_str(), 0555) == 0;
      return;
    }
    int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    int flags = 0;
    // Reads the flags first and writes them back with the immutable one added, so the others are
    // kept. Where the file system or the privileges do not allow this, ok_ stays false and the
    // test is skipped.
    ok_ = fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0 &&
          (flags |= FS_IMMUTABLE_FL, ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0);
    immutable_ = ok_;
    if (fd >= 0) ::close(fd);
  }
  // Undoes whichever lock the constructor set, since the temporary folder around it could not be
  // deleted otherwise. An instance must therefore be declared after its TempDataDir, so that it is
  // destroyed first.
  ~UndeletableFolder() {
    if (immutable_) {
      int fd = ::open(path_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      int flags = 0;
      if (fd >= 0 && ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0) {
        flags &= ~FS_IMMUTABLE_FL;
        ::ioctl(fd, FS_IOC_SETFLAGS, &flags);
      }
      if (fd >= 0) ::close(fd);
    } else {
      ::chmod(path_.c_str(), 0755);
    }
  }
  bool ok() const { return ok_; }

 private:
  fs::path path_;
  bool ok_ = false;
  bool immutable_ = false;
};

TEST(HarnessStartClearing, AFailedDeletionIsLoggedAndTheRestGoOn) {
  test::TempDataDir dir;
  auto harness = dir.path() / "harness";
  // The locked folder lies one level below the ".part" entry, so the deletion fails inside the
  // tree and not at its top.
  UndeletableFolder locked(harness / "stuck.part" / "locked");
  if (!locked.ok()) GTEST_SKIP() << "this file system cannot hold a folder undeletable";
  // Has to go whether the directory lists it before or after the stuck entry.
  std::ofstream(harness / "other.part") << "x";
  LogLines logs;
  clear_partial_harness_downloads(harness);
  EXPECT_FALSE(fs::exists(harness / "other.part"));
  auto lines = logs.harness();
  // One failure gives one line, and it names the ".part" entry, not the folder inside it that
  // could not be deleted.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_TRUE(lines[0].starts_with("[harness] could not clear " + (harness / "stuck.part").string() + " err="))
      << lines[0];
}

}  // namespace
}  // namespace zentrova::commands::harness
