/*
 * Exercises the exit clean-up with real child processes, the closing of the outbound queue, the
 * browser search over temporary folders, the making of the profile root and the launch arguments.
 * The clean-up tests put handles into a BrowserState and watch their notifiers and children from
 * outside, so they keep their own references to both. The search test builds on itself: each added
 * file should outrank the previous answer, so its steps can't be reordered.
 */
#include "commands/browser/browser_state.h"

#include <sys/stat.h>

#include <atomic>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "base/child_process.h"
#include "commands/browser/browser_session.h"
#include "shell/runtime.h"
#include "test_support.h"

namespace zentrova::commands::browser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

base::Child spawn_sleeper() {
  base::ChildOptions o;
  o.program = "/bin/sleep";
  o.args = {"1000"};
  o.env = base::Environment::inherited();
  // kill_all hands the pid to killpg as a group id, so the child has to lead a group of its own.
  o.new_session = true;
  o.stdin_mode = o.stdout_mode = o.stderr_mode = base::Stdio::null;
  o.kill_on_drop = true;  // a failing test leaves nothing behind either
  auto c = base::Child::spawn(shell::Runtime::get().io(), o);
  EXPECT_TRUE(c.has_value());
  return std::move(*c);
}

// Every group is killed, every notifier woken once the map is already
// empty, a pid of 0 only woken, and the second call finds nothing.
TEST(BrowserKillAll, EmptiesTheMapThenWakesAndKillsEachSession) {
  BrowserState state("/nonexistent");
  std::vector<base::Child> children;
  std::vector<std::shared_ptr<StopNotifier>> stops;
  std::atomic<int> woken{0};
  std::atomic<bool> map_was_empty{true};
  for (int i = 0; i < 3; ++i) {
    auto stop = std::make_shared<StopNotifier>();
    std::uint32_t pid = 0;
    // Sessions 0 and 1 get a sleeper, while session 2 keeps pid 0; passing that 0 to killpg would
    // kill the test's own group.
    if (i < 2) {
      children.push_back(spawn_sleeper());
      pid = static_cast<std::uint32_t>(children.back().pid());
    }
    stop->wait([&] {
      // size() takes the state's mutex, so a notifier signalled with that lock held could not get
      // through this callback.
      if (state.size() != 0) map_was_empty = false;
      ++woken;
    });
    state.insert("s" + std::to_string(i), {stop, std::make_shared<OutboundSender>(std::make_shared<Outbound>()), pid});
    // kill_all drops the map's references; these keep the notifiers alive for the pending() checks
    // at the end.
    stops.push_back(stop);
  }
  ASSERT_EQ(state.size(), 3u);
  state.kill_all();
  EXPECT_EQ(state.size(), 0u);
  EXPECT_EQ(woken, 3);
  EXPECT_TRUE(map_was_empty);
  for (auto& c : children) {
    auto status = c.wait_for(test::kHangLimit);
    ASSERT_TRUE(status);
    EXPECT_EQ(status->signal, SIGKILL);
  }
  state.kill_all();
  EXPECT_EQ(woken, 3);
  // The second kill_all had no waiters left to wake, so a stray signal from it would have stayed
  // behind as a pending permit.
  for (auto& s : stops) EXPECT_FALSE(s->pending());
}

// A pump that is not waiting at that moment: its next wait ends at once.
TEST(BrowserKillAll, AWakeWithNoWaiterEndsTheNextWaitAtOnce) {
  BrowserState state("/nonexistent");
  auto stop = std::make_shared<StopNotifier>();
  state.insert("a", {stop, std::make_shared<OutboundSender>(std::make_shared<Outbound>()), 0});
  state.kill_all();
  bool ran = false;
  stop->wait([&] { ran = true; });
  EXPECT_TRUE(ran);
  bool again = false;
  // The first wait used up the one stored permit, so this one stays registered, and withdraw()
  // returning true proves it never ran.
  auto id = stop->wait([&] { again = true; });
  EXPECT_FALSE(again);
  EXPECT_TRUE(stop->withdraw(id));
}

TEST(BrowserOutbound, ClosesWithItsLastSenderAfterItsTexts) {
  auto queue = std::make_shared<Outbound>();
  int changes = 0;
  queue->on_change([&] { ++changes; });
  {
    auto sender = std::make_shared<OutboundSender>(queue);
    EXPECT_TRUE(sender->send("a"));
    EXPECT_TRUE(sender->send("b"));
  }
  // Two sends and the close from the sender's destructor at the end of the block make three calls.
  EXPECT_EQ(changes, 3);
  bool closed = false;
  EXPECT_EQ(queue->pop(closed), "a");
  EXPECT_FALSE(closed);
  EXPECT_EQ(queue->pop(closed), "b");
  // Only this pop, which finds the closed queue empty, reports it as finished; the one that
  // returned "b" did not have to.
  EXPECT_FALSE(queue->pop(closed));
  EXPECT_TRUE(closed);
  EXPECT_FALSE(queue->push("late"));
}

// Kinds come before folders; a link counts by what it points at.
TEST(BrowserDetect, KindsBeforeNamesBeforeFolders) {
  test::TempDataDir dir;
  auto a = dir.path() / "usr-bin", b = dir.path() / "opt-chrome", c = dir.path() / "snap";
  for (auto& d : {a, b, c}) fs::create_directories(d);
  std::vector<fs::path> dirs{a, b, c};
  auto touch = [](const fs::path& p) { std::ofstream(p) << "#!/bin/sh\n"; };
  EXPECT_FALSE(find_browser_executable(dirs));

  touch(a / "brave");
  fs::create_directory(a / "chromium");  // a folder is no executable
  EXPECT_EQ(find_browser_executable(dirs)->kind, "brave");
  // Edge in the last folder beats brave in the first: the kind is compared before the folder
  // order.
  touch(c / "microsoft-edge-stable");
  EXPECT_EQ(find_browser_executable(dirs)->kind, "edge");
  touch(c / "chromium");
  EXPECT_EQ(find_browser_executable(dirs)->path, c / "chromium");
  touch(b / "google-chrome");
  auto found = find_browser_executable(dirs);
  EXPECT_EQ(found->kind, "chrome");
  EXPECT_EQ(found->path, b / "google-chrome");

  // A dangling link in the first folder is passed over, so the answer stays in the second.
  fs::create_symlink(dir.path() / "missing", a / "google-chrome");
  EXPECT_EQ(find_browser_executable(dirs)->path, b / "google-chrome");
  fs::remove(a / "google-chrome");
  fs::create_symlink(c / "chromium", a / "google-chrome");
  // The link now leads to a real file and wins by its own name and place; the path returned is the
  // link's, not the target's.
  EXPECT_EQ(find_browser_executable(dirs)->path, a / "google-chrome");
}

TEST(BrowserState, MadeStateStartsWithAnEmptyPrivateRoot) {
  test::TempDataDir dir;
  auto root = dir.path() / "chrome";
  fs::create_directories(root / "old-session" / "downloads");
  auto state = make_browser_state(root);
  EXPECT_TRUE(fs::is_directory(root));
  EXPECT_TRUE(fs::is_empty(root));
  struct stat st {};
  ASSERT_EQ(::stat(root.c_str(), &st), 0);
  // st_mode also carries the file type, so only the permission bits are compared.
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_EQ(state->settings.search_dirs,
            (std::vector<fs::path>{"/usr/bin", "/usr/local/bin", "/opt/google/chrome", "/snap/bin"}));
  EXPECT_EQ(state->settings.ready_timeout, 15s);
}

TEST(BrowserLaunchArgs, TheFixedListInItsOrder) {
  // The port appears only in the proxy argument. The bypass entry sends loopback addresses through
  // the proxy too, and the resolver rule makes local name lookups fail, leaving names to the
  // relay.
  EXPECT_EQ(browser_arguments("/d/s", 4242),
            (std::vector<std::string>{"--user-data-dir=/d/s", "--headless=new", "--remote-debugging-pipe",
                                      "--proxy-server=socks5://127.0.0.1:4242", "--proxy-bypass-list=<-loopback>",
                                      "--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE 127.0.0.1",
                                      "--force-webrtc-ip-handling-policy=disable_non_proxied_udp", "--no-first-run", "--no-default-browser-check", "--disable-updater-scheduler",
                                      "--mute-audio", "--window-size=1440,900", "about:blank"}));
}

}  // namespace
}  // namespace zentrova::commands::browser
