/*
 * Launches browsers as child processes and checks how a session starts, talks, ends and cleans up,
 * first with a shell script posing as the browser, then with an installed Chromium. A launch goes
 * through a shared BrowserState and gets a sink that appends the session's events to Records,
 * while the test thread sends DevTools texts and waits on those records. The script or wrapper
 * must be in the fixture's bin folder before launch, because the state searches there. Ending a
 * session is asynchronous, so tests wait for the "closed" record or the vanished profile folder
 * before they look at the process. The later tests also read /proc and run small local servers to
 * see what the browser opens or reaches.
 */
#include "commands/browser/browser_session.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <fstream>
#include <mutex>
#include <regex>
#include <map>
#include <set>
#include <sstream>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/browser/browser_commands.h"
#include "commands/browser/browser_rows.h"
#include "commands/kit/test_host.h"
#include "http_stub.h"
#include "test_support.h"
#include "missing.h"

namespace zentrova::commands::browser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;

// The records of one session's channel, in arrival order.
struct Records {
  // Guards `list`; `cv` is signalled under it after each append.
  std::mutex m;
  std::condition_variable cv;
  std::vector<Json> list;
  // Atomic because tests change it without taking `m`. The sink appends first and reads this
  // afterwards, so with false the record that triggers the refusal is still in `list`.
  std::atomic<bool> accept{true};

  // The returned function holds a bare `this`, so the Records object has to outlive it. The
  // fixture's own sink() takes care of that with a shared pointer.
  EventSink sink() {
    return [this](const Json& j) {
      std::lock_guard lock(m);
      list.push_back(j);
      cv.notify_all();
      return accept.load();
    };
  }
  // `done` runs with `m` held, so it must not call snapshot() or the sink, which would lock the
  // same mutex again. Records that arrived before the call count too, as the predicate is tested
  // before the first sleep. False means the limit passed.
  bool wait(const std::function<bool(const std::vector<Json>&)>& done, std::chrono::milliseconds limit = test::kHangLimit) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return done(list); });
  }
  // Looks at the last record only, so this also demands that nothing follows "closed". The empty
  // check comes first because back() needs an element.
  bool wait_closed() {
    return wait([](const auto& l) { return !l.empty() && l.back()["type"] == "closed"; });
  }
  // Hands out a copy, so callers can index and compare it while the session may still be adding
  // records.
  std::vector<Json> snapshot() {
    std::lock_guard lock(m);
    return list;
  }
};

// A stand-in browser's DevTools side in Python: NUL-ended messages read on
// descriptor 3, written on descriptor 4. The ready probe is answered; the
// expressions of the peer's Runtime.evaluate messages (`say`) steer it:
// "echo:<t>" answers t, "split:<t>" answers t in two writes, "bad" answers
// bytes that are not UTF-8, "drop" closes its end and "hush" never answers
// anything again.
constexpr const char* kPipePeer = R"(
import json, os, sys, time
inp, out = os.fdopen(3, "rb", buffering=0), 4
buf, hush = b"", False
while True:
    chunk = inp.read(65536)
    if not chunk:
        break
    buf += chunk
    while b"\0" in buf:
        msg, buf = buf.split(b"\0", 1)
        text = msg.decode("utf-8", "replace")
        try:
            text = json.loads(text)["params"]["expression"]
        except Exception:
            pass
        if hush:
            continue
        if '"id":2147483647' in text:
            os.write(out, b'{"id":2147483647,"result":{"product":"stand-in"}}\0')
        elif text.startswith("echo:"):
            os.write(out, text[5:].encode() + b"\0")
        elif text.startswith("split:"):
            body = text[6:].encode() + b"\0"
            os.write(out, body[:2]); time.sleep(0.05); os.write(out, body[2:])
        elif text == "bad":
            os.write(out, b"a\xffb\0")
        elif text == "drop":
            os.close(out)
        elif text == "hush":
            hush = True
if os.environ.get("PEER_EXIT"):
    sys.exit(int(os.environ["PEER_EXIT"]))
)";

// The DevTools message that carries `text` to the stand-in browser.
std::string say(std::string_view text) {
  // The dump escapes the text, and the peer parses it back out of params.expression. The peer
  // answers with the bare text and no JSON around it, so say("echo:1") comes back as the data "1".
  return Json{{"id", 1}, {"method", "Runtime.evaluate"}, {"params", {{"expression", text}}}}.dump();
}

// Fixture that keeps the scripts, the profile root and the marker file inside one temporary
// folder. The search list is replaced by `bin_` alone, so which browser starts depends on what a
// test writes there, and an untouched fixture has none.
class BrowserSession : public ::testing::Test {
 protected:
  BrowserSession() {
    fs::create_directories(bin_);
    state_->settings.search_dirs = {bin_};
  }
  ~BrowserSession() override {
    // Ends sessions that an early ASSERT return left running. The wait sits in the destructor body
    // because `dir_` and `state_` are still alive here, while session folders are removed in the
    // background.
    state_->kill_all();
    test::wait_until([&] { return fs::is_empty(root_) || !fs::exists(root_); });
  }

  // A stand-in browser: runs `body` in sh; `peer()` is the DevTools side.
  void fake_browser(const std::string& body) {
    std::ofstream(dir_.path() / "peer.py") << kPipePeer;
    // Truncating lets a test call this again for a new launch. The script saves its arguments to
    // `argv` before it runs `body`, so once the peer has answered, that file is complete.
    std::ofstream f(bin_ / "chromium", std::ios::trunc);
    f << "#!/bin/sh\necho \"$@\" > '" << (dir_.path() / "argv").string() << "'\n" << body << "\n";
    // Closed before any launch: the text has to be flushed in full, and Linux can refuse to
    // execute a file that is still open for writing.
    f.close();
    fs::permissions(bin_ / "chromium", fs::perms::owner_all);
  }
  // The DevTools side in the background, the shell's own ends of the pipes
  // closed, until `marker` exists; then an exit with 3.
  std::string peer_then_exit_3() {
    // The python child inherits descriptors 3 and 4, then the shell closes its own copies. Without
    // that, "drop" would close just one of two write ends and the reader would see no end of the
    // pipe. The shell remains the launched process, so its `exit 3` is the status the session
    // sees. The marker is polled every 50 ms.
    return "python3 '" + (dir_.path() / "peer.py").string() + "' & exec 3<&- 4>&-; while [ ! -e '" +
           marker_.string() + "' ]; do sleep 0.05; done; kill $!; exit 3";
  }

  bool root_empty() { return fs::is_empty(root_); }
  // Waits for the folder but looks in the state just once, after the folder has vanished. A
  // session therefore has to be out of the state by the time its folder is removed.
  bool gone(const std::string& id) {
    return test::wait_until([&] { return !fs::exists(root_ / id); }) && !state_->find(id);
  }

  // Must stay the first member: `bin_`, `root_` and `marker_` are built from its path, and
  // `state_` from `root_`, in declaration order.
  test::TempDataDir dir_;
  fs::path bin_ = dir_.path() / "bin";
  fs::path root_ = dir_.path() / "chrome";
  fs::path marker_ = dir_.path() / "quit";
  std::shared_ptr<BrowserState> state_ = make_browser_state(root_);
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  EventSink sink() {
    // Copies the shared pointer, so a late event goes to the Records its session was launched
    // with, even after a test has put a new object in `records_`, and that object lives as long as
    // the sink does.
    return [r = records_](const Json& j) { return r->sink()(j); };
  }
};

TEST_F(BrowserSession, NoBrowserLeavesNothing) {
  // Nothing was written to `bin_`, so the search finds no browser. A failed launch must leave
  // neither a state entry nor a profile folder, which the other failure tests check as well.
  auto got = launch_browser(state_, sink());
  EXPECT_EQ(got.error(), "no-browser");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
}

TEST_F(BrowserSession, ExitBeforeReadyNamesTheStatus) {
  // The script ends without touching the pipe, so the launch has to notice the exit itself and put
  // the status, here 1, in its message.
  fake_browser("exit 1");
  EXPECT_EQ(launch_browser(state_, sink()).error(), "browser exited before devtools was ready (exit status: 1)");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
}

TEST_F(BrowserSession, FolderAndStartFailuresAreRefusedAndForgotten) {
  fake_browser("exit 0");
  std::ofstream(dir_.path() / "not-a-folder") << "x";
  // The root is a regular file, so no folder can be made below it. A runnable browser is in place,
  // which leaves the folder as the cause of the failure. The message ends in system text, so just
  // its start is compared.
  auto blocked = std::make_shared<BrowserState>(dir_.path() / "not-a-folder");
  blocked->settings.search_dirs = {bin_};
  auto got = launch_browser(blocked, sink());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("could not create chrome profile dir: ")) << got.error();
  EXPECT_EQ(blocked->size(), 0u);

  // The file still exists but has no execute bit, so the search finds it and the start fails. On
  // Linux this holds for root too, who needs at least one execute bit to run a file.
  fs::permissions(bin_ / "chromium", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(launch_browser(state_, sink()).error(), "could not launch browser: Permission denied");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
}

// A browser that never answers on its pipe: the whole group goes, the
// browser's own child as well.
TEST_F(BrowserSession, NoAnswerTimesOutAndKillsTheGroup) {
  auto pid_file = dir_.path() / "grandchild";
  // `$!` is the pid of the background sleep, and `wait` keeps the shell alive as its parent.
  // Killing the shell alone would leave the sleep running for 1000 seconds.
  fake_browser("sleep 1000 & echo $! > '" + pid_file.string() + "'; wait");
  state_->settings.ready_timeout = 300ms;
  EXPECT_EQ(launch_browser(state_, sink()).error(), "timed out waiting for the browser devtools pipe");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
  auto grandchild = std::stoi(test::read_text_file(pid_file));
  EXPECT_TRUE(test::wait_until(
      [&] {
        // The first three fields are pid, name and state; splitting on blanks works because the
        // name is "(sleep)". A file that cannot be read means the process is gone, and "Z" means
        // it is dead but not yet reaped by the parent that inherited it.
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, comm, st;
        return !(stat >> pid >> comm >> st) || st == "Z";
      }));
}

// DevTools goes over the pipe only: no port, no port file.
TEST_F(BrowserSession, TheBrowserIsAskedForAPipeAndNoPort) {
  fake_browser(peer_then_exit_3());
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_NE(test::read_text_file(dir_.path() / "argv").find("--remote-debugging-pipe"), std::string::npos);
  EXPECT_FALSE(fs::exists(root_ / got->id / "DevToolsActivePort"));
  browser_close(*state_, got->id);
  EXPECT_TRUE(gone(got->id));
}

TEST_F(BrowserSession, TextsTravelBothWaysInOrderAndCloseEndsOnce) {
  fake_browser(peer_then_exit_3());
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->id.size(), 32u);
  EXPECT_EQ(got->kind, "chrome");
  EXPECT_GT(got->pid, 0u);
  EXPECT_EQ(state_->find(got->id)->pid, got->pid);
  EXPECT_EQ(got->download_path, (root_ / got->id / "downloads").string());
  // The mask drops the file type bits. What remains must be exactly 0700, so that other users
  // cannot enter the profile folder.
  struct stat st {};
  ASSERT_EQ(::stat((root_ / got->id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  // "split:two halves" reaches the pipe as "tw" and, 50 ms later, "o halves" with the NUL, and
  // must still become one record. "bad" sends the single byte FF between "a" and "b".
  for (auto t : {"echo:1", "split:two halves", "bad", "echo:3"}) ASSERT_TRUE(browser_cdp_send(*state_, got->id, say(t)));
  // Closing before the four answers are in could cut some of them off, so they are awaited first.
  ASSERT_TRUE(records_->wait([](const auto& l) { return l.size() >= 4; }));
  browser_close(*state_, got->id);
  // The second close hits a session that is ending or already gone. It must be harmless and must
  // not add another "closed" record.
  browser_close(*state_, got->id);
  ASSERT_TRUE(records_->wait_closed());
  EXPECT_TRUE(gone(got->id));
  std::vector<Json> expected;
  // The byte FF turns into U+FFFD, which is EF BF BD in UTF-8. The literal is split before "b"
  // because b is a hex digit and would otherwise be read as part of the escape \xBD.
  for (auto t : {"1", "two halves", "a\xEF\xBF\xBD" "b", "3"}) expected.push_back(Json{{"type", "message"}, {"data", t}});
  expected.push_back(Json{{"type", "closed"}, {"reason", "closed"}});
  EXPECT_EQ(records_->snapshot(), expected);
  EXPECT_EQ(browser_cdp_send(*state_, got->id, say("x")).error(), "no-session");
  // Signal 0 only asks whether the pid exists. A dead but unreaped child would still count as
  // existing, so a failure here shows the process was reaped as well.
  EXPECT_NE(::kill(static_cast<pid_t>(got->pid), 0), 0);
}

// Each way a session ends, with its reason last and an error record first
// where there is one.
TEST_F(BrowserSession, EveryEndHasItsReasonAndCleansUp) {
  struct Case {
    std::string name;
    std::function<void(const std::string& id, std::uint32_t pid)> act;
    std::string reason;
    std::string error_prefix;
  };
  // Builds an `act` that sends one text. `text` is captured by copy because this outer call has
  // returned by the time the inner function runs. A failed ASSERT inside leaves just that inner
  // function, and the loop below carries on to its wait.
  auto send = [&](std::string text) {
    return [&, text](const std::string& id, std::uint32_t) { ASSERT_TRUE(browser_cdp_send(*state_, id, say(text))); };
  };
  // Each `act` ends a live session from another side: the pipe, the state's table, the sink, the
  // process or an explicit close. Creating the marker makes the script exit with 3, so the reason
  // carries the code. SIGKILL leaves no exit code, so that reason is the bare "browser exited".
  std::vector<Case> cases{
      {"pipe end", send("drop"), "devtools pipe ended", ""},
      {"queue dropped", [&](const std::string& id, std::uint32_t) { state_->remove(id); }, "outbound channel dropped",
       ""},
      {"page gone",
       [&](const std::string& id, std::uint32_t) {
         // Has to be set before the send: the answer "x" is then the record whose delivery returns
         // false, and that ends the session.
         records_->accept = false;
         ASSERT_TRUE(browser_cdp_send(*state_, id, say("echo:x")));
       },
       "renderer channel closed", ""},
      {"exit code", [&](const std::string&, std::uint32_t) { std::ofstream(marker_) << ""; }, "browser exited with code 3",
       ""},
      {"signal", [](const std::string&, std::uint32_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); },
       "browser exited", ""},
      {"close", [&](const std::string& id, std::uint32_t) { browser_close(*state_, id); }, "closed", ""},
  };
  for (const auto& c : cases) {
    // The marker left by the "exit code" case would make the next script exit at once. Removing a
    // file that does not exist is no error.
    fs::remove(marker_);
    // Replaced before sink() is called, because the sink keeps whatever `records_` points to at
    // that moment.
    records_ = std::make_shared<Records>();
    fake_browser(peer_then_exit_3());
    auto got = launch_browser(state_, sink());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    c.act(got->id, got->pid);
    ASSERT_TRUE(records_->wait_closed()) << c.name;
    auto list = records_->snapshot();
    EXPECT_EQ(list.back(), (Json{{"type", "closed"}, {"reason", c.reason}})) << c.name;
    // The check above covers only the last record; counting the whole list also rules out an
    // earlier "closed".
    auto closed = std::ranges::count_if(list, [](const Json& j) { return j["type"] == "closed"; });
    EXPECT_EQ(closed, 1) << c.name;
    if (!c.error_prefix.empty()) {
      ASSERT_GE(list.size(), 2u) << c.name;
      EXPECT_EQ(list[list.size() - 2]["type"], "error") << c.name;
      EXPECT_TRUE(list[list.size() - 2]["message"].get<std::string>().starts_with(c.error_prefix)) << c.name;
    }
    EXPECT_TRUE(gone(got->id)) << c.name;
    EXPECT_NE(::kill(static_cast<pid_t>(got->pid), 0), 0) << c.name;
  }
}

// The exit clean-up reaches a connected session: group killed, pump ends it.
TEST_F(BrowserSession, KillAllEndsConnectedSessions) {
  fake_browser(peer_then_exit_3());
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  state_->kill_all();
  // Checked without a wait: kill_all() must have emptied the table when it returns. The "closed"
  // record and the folder's removal may come later, so those two are waited for.
  EXPECT_EQ(state_->size(), 0u);
  ASSERT_TRUE(records_->wait_closed());
  EXPECT_TRUE(gone(got->id));
  EXPECT_NE(::kill(static_cast<pid_t>(got->pid), 0), 0);
}

// Through the table: the answer's keys in order; with no page behind the
// channel the first message ends the session.
TEST_F(BrowserSession, LaunchRowAnswersTheSessionInfo) {
  fake_browser(peer_then_exit_3());
  kit::TestHost host;
  host.states.manage(state_);
  kit::CommandTable table(browser_rows());
  auto answer = host.call(table, "browser_launch", {{"onEvent", "__CHANNEL__:5"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.body.items()) keys.push_back(k);
  // Alphabetical order would put "downloadPath" first, so this fails if the answer's keys are
  // sorted anywhere on the way.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "kind", "pid", "downloadPath"}));
  auto id = answer.body["id"].get<std::string>();
  // The send itself succeeds with 200. The session ends afterwards, when the peer's answer "x"
  // cannot be delivered.
  EXPECT_EQ(host.call(table, "browser_cdp_send", {{"sessionId", id}, {"data", say("echo:x")}}).status, 200);
  EXPECT_TRUE(gone(id));
}

// ---- the real browser ----

constexpr const char* kChromium = "/usr/bin/chromium";

// Debian's launcher takes its extra flags only from /etc/chromium.d; the
// flags CI needs as root (and a home of the test's own) come from this
// wrapper, so the program's argument list stays as it ships.
class RealBrowser : public BrowserSession {
 protected:
  // Runs after the base constructor, so `bin_` already exists. The wrapper takes the name
  // "chromium", as fake_browser() does, and is found the same way.
  void SetUp() override {
    if (!fs::exists(kChromium)) ZENTROVA_MISSING() << kChromium << " is not installed (apt-get install chromium)";
    auto home = dir_.path() / "home";
    fs::create_directories(home);
    std::ofstream f(bin_ / "chromium");
    // `exec` replaces the shell, so the reported pid stays that of the program that follows, and
    // signals reach it without a shell in between. "$@" passes the launch arguments on unchanged,
    // after the extra flags.
    f << "#!/bin/sh\nexport HOME='" << home.string() << "' XDG_CONFIG_HOME='" << home.string()
      << "/.config' XDG_CACHE_HOME='" << home.string() << "/.cache'\n"
      << "exec " << kChromium
      << " --no-sandbox --disable-gpu --disable-background-networking --disable-component-update --disable-sync"
         " --no-first-run \"$@\"\n";
    f.close();
    fs::permissions(bin_ / "chromium", fs::perms::owner_all);
  }

  // The first message whose id or method matches.
  Json wait_message(const std::function<bool(const Json&)>& match) {
    // Stays null when the limit passes. Calling contains() on null gives false, so callers can
    // assert on the result directly. Every wake-up searches from the oldest record, so a message
    // id used twice in one session would return the first answer again.
    Json found;
    records_->wait(
        [&](const auto& list) {
          for (const auto& r : list) {
            if (r["type"] != "message") continue;
            // The third argument turns parse exceptions off; text that is not JSON yields a
            // discarded value. `template` is needed because `list` is an `auto` parameter, which
            // makes the type of `r` dependent.
            auto m = Json::parse(r["data"].template get<std::string>(), nullptr, false);
            if (match(m)) {
              found = m;
              return true;
            }
          }
          return false;
        });
    return found;
  }
};

TEST_F(RealBrowser, LaunchTalkDownloadAndClose) {
  const std::string content(100000, 'z');
  test::HttpStub server([&](const test::StubRequest&) {
    return test::StubAnswer{200,
                            {{"Content-Type", "application/octet-stream"},
                             {"Content-Disposition", "attachment; filename=\"report.bin\""}},
                            {content}};
  });
  // The test's own page server is the one inner address the browser may reach.
  state_->settings.let_through = {server.base().substr(7)};
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(std::regex_match(got->id, std::regex("l0c[a-z0-9]{29}"))) << got->id;

  ASSERT_TRUE(browser_cdp_send(*state_, got->id, R"({"id":1,"method":"Browser.getVersion"})"));
  auto version = wait_message([](const Json& m) { return m.value("id", 0) == 1; });
  ASSERT_TRUE(version.contains("result")) << version.dump();
  EXPECT_TRUE(version["result"].contains("product"));


  // With "allowAndName" Chromium saves each download under its guid instead of "report.bin", and
  // `eventsEnabled` is what makes it report progress. Both are needed below, where the guid from
  // the last progress event names the file to read.
  Json behavior{{"id", 2},
                {"method", "Browser.setDownloadBehavior"},
                {"params", {{"behavior", "allowAndName"}, {"downloadPath", got->download_path}, {"eventsEnabled", true}}}};
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, behavior.dump()));
  ASSERT_TRUE(wait_message([](const Json& m) { return m.value("id", 0) == 2; }).contains("result"));
  Json open{{"id", 3}, {"method", "Target.createTarget"}, {"params", {{"url", server.base() + "/file"}}}};
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, open.dump()));
  // `params` is read only after the method has matched, since other messages, such as the answers
  // to ids 1 to 3, need not have that key.
  auto done = wait_message([](const Json& m) {
    return m.value("method", "") == "Browser.downloadProgress" && m["params"].value("state", "") == "completed";
  });
  ASSERT_FALSE(done.is_null()) << "no completed download";
  auto guid = done["params"]["guid"].get<std::string>();
  auto bytes = browser_read_download(*state_, got->id, guid);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, content);
  // Reading a download also takes it out of the folder, so the bytes can be fetched just once.
  EXPECT_FALSE(fs::exists(fs::path(got->download_path) / guid));

  browser_close(*state_, got->id);
  ASSERT_TRUE(records_->wait_closed());
  auto list = records_->snapshot();
  EXPECT_EQ(std::ranges::count_if(list, [](const Json& j) { return j["type"] == "closed"; }), 1);
  EXPECT_EQ(list.back()["reason"], "closed");
  EXPECT_TRUE(gone(got->id));
  EXPECT_EQ(browser_cdp_send(*state_, got->id, "{}").error(), "no-session");
  EXPECT_NE(::kill(static_cast<pid_t>(got->pid), 0), 0);
}

// A hostile page's own DevTools messages: each attack on this computer's
// files is refused before the browser sees it, and nothing is written.
TEST_F(RealBrowser, ThePagesRawAttacksAreRefused) {
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  // A folder outside the session's own download path. It starts empty and must still be empty at
  // the end.
  auto elsewhere = dir_.path() / "autostart";
  fs::create_directories(elsewhere);
  std::ofstream(dir_.path() / "secret") << "0600 secret";
  // The messages cover urls of local or browser-internal schemes, download folders outside the
  // session, turning request interception off, opening the protocol to a page, a context with its
  // own proxy setting, and handing a local file to a page. Ids 1 to 10 stay apart from the later
  // 11 and 12.
  const std::vector<Json> attacks{
      {{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", "file://" + (dir_.path() / "secret").string()}}}},
      {{"id", 2}, {"method", "Target.createTarget"}, {"params", {{"url", "file:///"}}}},
      {{"id", 3}, {"method", "Target.createTarget"}, {"params", {{"url", "chrome://version"}}}},
      {{"id", 4}, {"method", "Page.navigate"}, {"params", {{"url", "devtools://devtools/bundled/inspector.html"}}}},
      {{"id", 5},
       {"method", "Browser.setDownloadBehavior"},
       {"params", {{"behavior", "allow"}, {"downloadPath", elsewhere.string()}}}},
      {{"id", 6}, {"method", "Page.setDownloadBehavior"}, {"params", {{"behavior", "allow"}, {"downloadPath", elsewhere.string()}}}},
      {{"id", 7}, {"method", "Fetch.disable"}},
      {{"id", 8}, {"method", "Target.exposeDevToolsProtocol"}, {"params", {{"targetId", "x"}}}},
      {{"id", 9}, {"method", "Target.createBrowserContext"}, {"params", {{"proxyServer", "direct://"}}}},
      {{"id", 10}, {"method", "DOM.setFileInputFiles"}, {"params", {{"files", {(dir_.path() / "secret").string()}}}}},
  };
  for (const auto& attack : attacks) {
    auto sent = browser_cdp_send(*state_, got->id, attack.dump());
    // The refusal comes back from the send itself, so no wait is needed to see it.
    ASSERT_FALSE(sent) << attack.dump();
    EXPECT_TRUE(sent.error().starts_with("devtools message refused: ")) << sent.error();
  }
  // The browser saw none of them: the next message is the first it answers.
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, R"({"id":11,"method":"Target.getTargets","params":{}})"));
  auto targets = wait_message([](const Json& m) { return m.value("id", 0) == 11; });
  ASSERT_TRUE(targets.contains("result")) << targets.dump();
  // The browser's own pages (its chrome: popups) cannot be attached to; the blank page can.
  int attachable = 0;
  for (const auto& t : targets["result"]["targetInfos"]) {
    auto url = t.value("url", "");
    // Id 12 is used for every target because the answers are not read; what counts is whether the
    // send is accepted.
    Json attach{{"id", 12}, {"method", "Target.attachToTarget"}, {"params", {{"targetId", t["targetId"]}, {"flatten", true}}}};
    auto sent = browser_cdp_send(*state_, got->id, attach.dump());
    // Both parts matter: a target passes only if it is a page and shows about:blank. Every other
    // target must be refused, and at least one must pass, so an empty target list fails the test.
    bool web = url == "about:blank" && t.value("type", "") == "page";
    EXPECT_EQ(sent.has_value(), web) << url << " " << t.dump();
    if (web) ++attachable;
  }
  EXPECT_GE(attachable, 1);
  // The comma in the pattern keeps the answers to ids 11 and 12 from matching.
  for (const auto& r : records_->snapshot())
    if (r["type"] == "message") EXPECT_EQ(r["data"].get<std::string>().find("\"id\":1,"), std::string::npos);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  browser_close(*state_, got->id);
  EXPECT_TRUE(gone(got->id));
}

// An inner service of this computer: counts the connections that reach it.
class InnerService {
 public:
  // The port is left at 0, so the kernel picks a free one and getsockname() reads it back. The
  // socket listens before the thread starts, so connections made as soon as the constructor
  // returns are queued and counted.
  InnerService() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a);
    ::listen(fd_, 16);
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      // Each connection is counted and closed without reading a byte. The loop ends when accept4()
      // fails, which the destructor brings about.
      for (int c; (c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ++accepted_;
        ::close(c);
      }
    });
  }
  // On Linux the shutdown wakes a thread blocked in accept4(), which a close alone does not do.
  // The join comes before the members go away, as the thread still uses them.
  ~InnerService() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  int port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  int port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A browsed page's every way to an inner address, WebSockets among them, is
// refused by the relay: the inner service sees no connection at all.
TEST_F(RealBrowser, APageReachesNoInnerAddress) {
  InnerService inner;
  const auto p = std::to_string(inner.port());
  // The page makes six tries, three WebSockets and three fetches, and notes "open" or "refused"
  // for each. Once six results are in, it requests /done with them as the query, such as
  // "ws=refused&http=refused&...". The 6 in `report` and the names checked below must change
  // together with the tries. The raw string is interrupted wherever the port is inserted.
  const std::string page = R"(<!doctype html><title>probe</title><script>
const tries = {
  ws: () => new WebSocket("ws://127.0.0.1:)" + p + R"(/"),
  wsMapped: () => new WebSocket("ws://[::ffff:127.0.0.1]:)" + p + R"(/"),
  wsName: () => new WebSocket("ws://localhost:)" + p + R"(/"),
};
const results = {};
const report = () => { if (Object.keys(results).length === 6) fetch("/done?" + new URLSearchParams(results)); };
for (const [name, open] of Object.entries(tries)) {
  try {
    const s = open();
    s.onopen = () => { results[name] = "open"; report(); };
    s.onerror = () => { results[name] = "refused"; report(); };
  } catch (e) { results[name] = "refused"; report(); }
}
for (const [name, url] of [["http", "http://127.0.0.1:)" + p + R"(/"], ["httpName", "http://localhost:)" + p + R"(/"], ["httpMapped", "http://[::ffff:7f00:1]:)" + p + R"(/"]])
  fetch(url, { mode: "no-cors" }).then(() => { results[name] = "open"; report(); }, () => { results[name] = "refused"; report(); });
</script>)";
  test::HttpStub server([&](const test::StubRequest& r) {
    if (r.target.starts_with("/done")) return test::StubAnswer{204, {}, {}};
    return test::StubAnswer{200, {{"Content-Type", "text/html"}}, {page}};
  });
  state_->settings.let_through = {server.base().substr(7)};
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  Json open{{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", server.base() + "/probe"}}}};
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, open.dump()));
  std::string done;
  // Looks through the server's whole request list each time, so it does not matter whether /done
  // arrives before or after the first look.
  ASSERT_TRUE(test::wait_until([&] {
    for (const auto& r : server.requests())
      if (r.target.starts_with("/done")) done = r.target;
    return !done.empty();
  }));
  for (const char* name : {"ws=", "wsMapped=", "wsName=", "http=", "httpName=", "httpMapped="}) {
    auto at = done.find(name);
    ASSERT_NE(at, std::string::npos) << done;
    // "refused" is 7 characters long. A result of "open" would give "open&ht" or a shorter text,
    // and neither is equal.
    EXPECT_EQ(done.substr(at + std::strlen(name), 7), "refused") << name << " in " << done;
  }
  // Needed besides the page's own report: InnerService closes every connection at once, so the
  // page could see an error even if it had got through. Only the counter tells the two apart.
  EXPECT_EQ(inner.accepted(), 0);
  browser_close(*state_, got->id);
  EXPECT_TRUE(gone(got->id));
}

// Given a session bus, the browser starts no accessibility bus launcher:
// the bus would start it as a child of its own, which outlives the browser.
TEST_F(RealBrowser, NoAccessibilityLauncherIsStarted) {
  if (access("/usr/bin/dbus-daemon", X_OK) != 0) ZENTROVA_MISSING() << "/usr/bin/dbus-daemon (dbus)";
  if (access("/usr/libexec/at-spi-bus-launcher", X_OK) != 0) GTEST_SKIP() << "no at-spi-bus-launcher here to start";
  // The daemon prints its address, then its pid, and moves to the background, so the pipe reaches
  // its end and pclose() can return. It is no longer a child of this process, so the printed pid
  // is what stops it at the end.
  auto* out = ::popen("dbus-daemon --session --fork --print-address=1 --print-pid=1", "r");
  ASSERT_TRUE(out);
  char address[512] = {}, pid_text[32] = {};
  ASSERT_TRUE(std::fgets(address, sizeof address, out) && std::fgets(pid_text, sizeof pid_text, out));
  ::pclose(out);
  const pid_t bus = std::atoi(pid_text);
  std::string bus_address(address);
  // Removes the newline fgets() keeps; the address is compared as a whole further down.
  bus_address.erase(bus_address.find_last_not_of("\n") + 1);
  // Processes the test's bus started: it names itself to each.
  auto bus_children = [&bus_address] {
    std::vector<pid_t> found;
    const auto mark = "DBUS_STARTER_ADDRESS=" + bus_address;
    for (const auto& proc : fs::directory_iterator("/proc")) {
      auto name = proc.path().filename().string();
      if (name.find_first_not_of("0123456789") != std::string::npos) continue;
      std::ifstream environ(proc.path() / "environ", std::ios::binary);
      std::string entry;
      while (std::getline(environ, entry, '\0'))
        if (entry == mark) found.push_back(std::stoi(name));
    }
    return found;
  };
  // The program runs in a desktop session with this bus.
  const char* had = std::getenv("DBUS_SESSION_BUS_ADDRESS");
  // Copied, because the setenv() below may invalidate the pointer getenv() returned.
  std::optional<std::string> before = had ? std::optional<std::string>(had) : std::nullopt;
  ::setenv("DBUS_SESSION_BUS_ADDRESS", bus_address.c_str(), 1);
  // The browser inherits the changed variable at launch. The old value is put back right after,
  // ahead of the ASSERT, so that a failed launch cannot leave this bus address to later tests.
  auto got = launch_browser(state_, sink());
  if (before) ::setenv("DBUS_SESSION_BUS_ADDRESS", before->c_str(), 1);
  else ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ASSERT_TRUE(got) << got.error();
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, R"({"id":1,"method":"Target.createTarget","params":{"url":"about:blank"}})"));
  ASSERT_TRUE(wait_message([](const Json& m) { return m.value("id", 0) == 1; }).contains("result"));
  // Only the arrival of an answer matters here, whatever it says: the browser has then been up and
  // working before it is closed.
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, R"({"id":2,"method":"Runtime.evaluate","params":{"expression":"1"}})"));
  wait_message([](const Json& m) { return m.value("id", 0) == 2; });
  browser_close(*state_, got->id);
  EXPECT_TRUE(gone(got->id));
  auto left = bus_children();
  EXPECT_EQ(left, std::vector<pid_t>{});
  // Does nothing when the check above holds; otherwise it keeps the survivors from outliving the
  // test.
  for (auto pid : left) ::kill(pid, SIGKILL);
  ::kill(bus, SIGTERM);
}

// The browser's listening TCP sockets: those of its process group's
// descriptors that /proc/net lists as listening.
// Every process's parent and process group, and the socket inodes it holds.
struct ProcessSockets {
  pid_t ppid = 0, pgrp = 0;
  // Kept as text, since both sources, the descriptor links and the /proc/net tables, give them as
  // decimal strings.
  std::set<std::string> inodes;
};

std::map<pid_t, ProcessSockets> process_sockets() {
  std::map<pid_t, ProcessSockets> out;
  for (const auto& proc : fs::directory_iterator("/proc")) {
    auto name = proc.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::ifstream stat(proc.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // A program name may hold blanks and brackets, so the fields are counted from the last ')'.
    // For "42 (a) b) S 1 42" the rest is "S 1 42": state S, parent 1, group 42. A process that
    // ended during the scan gives an empty line and is skipped.
    auto close = line.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(line.substr(close + 2));
    std::string state;
    ProcessSockets p;
    rest >> state >> p.ppid >> p.pgrp;
    std::error_code ec;
    // With the error code, a process whose descriptors cannot be listed yields no entries instead
    // of an exception.
    for (const auto& fd : fs::directory_iterator(proc.path() / "fd", ec)) {
      auto target = fs::read_symlink(fd.path(), ec).string();
      // "socket:[12345]" has 14 characters, so 5 are taken from position 8: "12345". A descriptor
      // closed in the meantime sets `ec` and is passed over.
      if (!ec && target.starts_with("socket:[")) p.inodes.insert(target.substr(8, target.size() - 9));
    }
    out.emplace(std::stoi(name), std::move(p));
  }
  return out;
}

// The local addresses ("0100007F:1F90") and ports of the listening TCP sockets among `inodes`.
std::vector<std::pair<std::string, int>> listening(const std::set<std::string>& inodes) {
  std::vector<std::pair<std::string, int>> found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream in(table);
    std::string line;
    // Drops the heading line of the table.
    std::getline(in, line);
    while (std::getline(in, line)) {
      std::istringstream f(line);
      std::string slot, local, remote, st, queues, timer, retr, uid, timeout, inode;
      f >> slot >> local >> remote >> st >> queues >> timer >> retr >> uid >> timeout >> inode;
      // "0A" is the listening state. The port is the hex number after the last colon, so
      // "0100007F:1F90" gives 8080; searching from the end works for the longer IPv6 addresses as
      // well.
      if (st == "0A" && inodes.contains(inode))
        found.emplace_back(local, std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16));
    }
  }
  return found;
}

std::vector<std::string> listening_sockets_of_group(pid_t group) {
  // A set, because processes of one group often share an inherited socket, which should be
  // reported once.
  std::set<std::string> inodes;
  for (const auto& [pid, p] : process_sockets())
    if (p.pgrp == group) inodes.insert(p.inodes.begin(), p.inodes.end());
  std::vector<std::string> found;
  for (const auto& [local, port] : listening(inodes)) found.push_back(local);
  return found;
}

// The ports that processes outside this test's own tree listen on: the
// servers of other tests running beside it, which a probe of theirs would
// disturb (they count the requests they get).
std::string ports_of_others() {
  const auto all = process_sockets();
  // Climbs from parent to parent, using the one snapshot above, until it meets this test's own
  // pid. If the test is 100, a process 300 whose parent is 200, itself a child of 100, counts as
  // ours. Pid 1, an unknown parent or 64 steps end the climb with false.
  auto ours = [&](pid_t pid) {
    for (int hops = 0; pid > 1 && hops < 64; ++hops) {
      if (pid == ::getpid()) return true;
      auto it = all.find(pid);
      if (it == all.end()) return false;
      pid = it->second.ppid;
    }
    return false;
  };
  std::set<std::string> inodes;
  for (const auto& [pid, p] : all)
    if (!ours(pid)) inodes.insert(p.inodes.begin(), p.inodes.end());
  std::string out;
  // Gives "8080,9222", or an empty string when there are none, which the probe's `if p` turns into
  // an empty set.
  for (const auto& [local, port] : listening(inodes)) out += (out.empty() ? "" : ",") + std::to_string(port);
  return out;
}

// Another user of this computer, looking at every listening loopback port for
// a DevTools endpoint that lists the test's page, finds none: the browser
// listens on no port at all. The ports of processes outside this test (other
// tests' servers) are left alone: the browser and all it starts are inside.
TEST_F(RealBrowser, NoOtherUserFindsADebuggingPort) {
  // Looking as another user needs the power to become one: a machine property, not an install step.
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to look as another uid";
  if (!fs::exists("/usr/bin/setpriv")) ZENTROVA_MISSING() << "/usr/bin/setpriv (util-linux)";
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  // Part of the page's url, so a DevTools listing of open pages would contain it. The id makes it
  // unique to this session.
  auto marker = "zentrova-probe-" + got->id;
  Json open{{"id", 1}, {"method", "Target.createTarget"}, {"params", {{"url", "about:blank#" + marker}}}};
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, open.dump()));
  // The page has to exist before the probe runs, or a listing could lack the marker just for being
  // early.
  ASSERT_TRUE(wait_message([](const Json& m) { return m.value("id", 0) == 1; }).contains("result"));

  // Passes the pid as the group number, which relies on the browser being started as the leader of
  // its own group.
  EXPECT_EQ(listening_sockets_of_group(static_cast<pid_t>(got->pid)), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(root_ / got->id / "DevToolsActivePort"));

  // Handed to the shell inside single quotes, so the script must not contain a single quote
  // itself.
  const std::string probe = R"(
import sys, urllib.request
marker = sys.argv[1]
others = {int(p) for p in sys.argv[2].split(",") if p}
for table in ("/proc/net/tcp", "/proc/net/tcp6"):
    for line in open(table).read().splitlines()[1:]:
        f = line.split()
        if f[3] != "0A":
            continue
        port = int(f[1].split(":")[-1], 16)
        if port in others:
            continue
        try:
            body = urllib.request.urlopen("http://127.0.0.1:%d/json/list" % port, timeout=1).read().decode("utf-8", "replace")
        except Exception:
            continue
        if marker in body:
            print("found", port)
print("done")
)";
  auto out_file = dir_.path() / "probe.out";
  // The shell started here opens the output file before setpriv changes the user, so the probe
  // needs no write access to the folder. Errors go to the same file, and a Python traceback would
  // therefore show up in the comparison below.
  auto command = fmt::format("setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '{}' '{}' '{}' > '{}' 2>&1",
                             probe, marker, ports_of_others(), out_file.string());
  ASSERT_EQ(std::system(command.c_str()), 0) << test::read_text_file(out_file);
  // Exact, so a "found" line for any port fails the test, and so does a probe that stopped before
  // its last line.
  EXPECT_EQ(test::read_text_file(out_file), "done\n");
  browser_close(*state_, got->id);
  EXPECT_TRUE(gone(got->id));
}

}  // namespace
}  // namespace zentrova::commands::browser
