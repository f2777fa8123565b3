#include "commands/browser/browser_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <regex>
#include <thread>

#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket.hpp>
#include <fmt/format.h>
#include <gtest/gtest.h>

#include "commands/browser/browser_commands.h"
#include "commands/browser/browser_rows.h"
#include "commands/kit/test_host.h"
#include "http_stub.h"
#include "test_support.h"

namespace zentrova::commands::browser {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
using tcp = asio::ip::tcp;

// The records of one session's channel, in arrival order.
struct Records {
  std::mutex m;
  std::condition_variable cv;
  std::vector<Json> list;
  std::atomic<bool> accept{true};

  EventSink sink() {
    return [this](const Json& j) {
      std::lock_guard lock(m);
      list.push_back(j);
      cv.notify_all();
      return accept.load();
    };
  }
  bool wait(const std::function<bool(const std::vector<Json>&)>& done, std::chrono::milliseconds limit = 20s) {
    std::unique_lock lock(m);
    return cv.wait_for(lock, limit, [&] { return done(list); });
  }
  bool wait_closed() {
    return wait([](const auto& l) { return !l.empty() && l.back()["type"] == "closed"; });
  }
  std::vector<Json> snapshot() {
    std::lock_guard lock(m);
    return list;
  }
};

// A loopback DevTools stand-in: "/json/version" answered as the test says
// (none closes the connection unanswered), and a WebSocket whose peer's
// texts steer it: "echo:<t>" answers t, "binary" sends a binary frame then
// "after-binary", "close" a close frame, "drop" ends the TCP connection and
// "garbage" sends a frame with a reserved opcode.
class DevtoolsStub {
 public:
  explicit DevtoolsStub(std::optional<std::pair<int, std::string>> version = std::nullopt)
      : version_(std::move(version)), acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { accept_loop(); });
  }
  ~DevtoolsStub() {
    {
      std::lock_guard lock(m_);
      stopping_ = true;
      for (auto& s : sockets_) ::shutdown(s->native_handle(), SHUT_RDWR);
    }
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    thread_.join();
    for (auto& t : serving_) t.join();
  }
  unsigned short port() const { return port_; }
  std::vector<std::string> ws_targets() {
    std::lock_guard lock(m_);
    return targets_;
  }

 private:
  void accept_loop() {
    while (true) {
      boost::system::error_code ec;
      // Kept open until the stub goes, so that its shutdown never meets a reused descriptor.
      auto s = std::make_shared<tcp::socket>(io_);
      acceptor_.accept(*s, ec);
      std::lock_guard lock(m_);
      if (ec || stopping_) return;
      sockets_.push_back(s);
      serving_.emplace_back([this, s] { serve(*s); });
    }
  }
  void serve(tcp::socket& s) {
    boost::system::error_code ec;
    beast::flat_buffer buf;
    http::request<http::string_body> req;
    http::read(s, buf, req, ec);
    if (ec) return;
    if (!websocket::is_upgrade(req)) {
      if (version_) {
        http::response<http::string_body> res{static_cast<http::status>(version_->first), 11};
        res.body() = version_->second;
        res.prepare_payload();
        http::write(s, res, ec);
      }
      s.shutdown(tcp::socket::shutdown_both, ec);
      return;
    }
    {
      std::lock_guard lock(m_);
      targets_.emplace_back(req.target());
    }
    websocket::stream<tcp::socket&> ws(s);
    ws.accept(req, ec);
    while (!ec) {
      beast::flat_buffer in;
      ws.read(in, ec);
      if (ec) return;
      auto text = beast::buffers_to_string(in.data());
      if (text.starts_with("echo:")) {
        ws.text(true);
        ws.write(asio::buffer(text.substr(5)), ec);
      } else if (text == "binary") {
        ws.binary(true);
        ws.write(asio::buffer(std::string("\x01\x02")), ec);
        ws.text(true);
        ws.write(asio::buffer(std::string("after-binary")), ec);
      } else if (text == "close") {
        ws.close(websocket::close_code::normal, ec);
      } else if (text == "drop") {
        ws.next_layer().shutdown(tcp::socket::shutdown_both, ec);
        return;
      } else if (text == "garbage") {
        asio::write(ws.next_layer(), asio::buffer(std::string("\x8f\x00", 2)), ec);
      }
    }
  }

  std::optional<std::pair<int, std::string>> version_;
  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_ = 0;
  std::thread thread_;
  std::mutex m_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<tcp::socket>> sockets_;
  std::vector<std::thread> serving_;
  std::vector<std::string> targets_;
};

class BrowserSession : public ::testing::Test {
 protected:
  BrowserSession() {
    fs::create_directories(bin_);
    state_->settings.search_dirs = {bin_};
  }
  ~BrowserSession() override {
    state_->kill_all();
    test::wait_until([&] { return fs::is_empty(root_) || !fs::exists(root_); }, 20s);
  }

  // A stand-in browser: writes `port_text` as its port file (when given),
  // then runs `body` in sh.
  void fake_browser(std::optional<std::string> port_text, const std::string& body) {
    std::ofstream f(bin_ / "chromium", std::ios::trunc);
    f << "#!/bin/sh\ndir=\"${1#--user-data-dir=}\"\n";
    if (port_text) f << "printf '" << *port_text << "' > \"$dir/DevToolsActivePort\"\n";
    f << body << "\n";
    f.close();
    fs::permissions(bin_ / "chromium", fs::perms::owner_all);
  }
  // Runs until `marker` exists, then exits with 3.
  std::string wait_then_exit_3() { return "while [ ! -e '" + marker_.string() + "' ]; do sleep 0.05; done; exit 3"; }

  bool root_empty() { return fs::is_empty(root_); }
  bool gone(const std::string& id) {
    return test::wait_until([&] { return !fs::exists(root_ / id); }, 10s) && !state_->find(id);
  }

  test::TempDataDir dir_;
  fs::path bin_ = dir_.path() / "bin";
  fs::path root_ = dir_.path() / "chrome";
  fs::path marker_ = dir_.path() / "quit";
  std::shared_ptr<BrowserState> state_ = make_browser_state(root_);
  std::shared_ptr<Records> records_ = std::make_shared<Records>();
  EventSink sink() {
    return [r = records_](const Json& j) { return r->sink()(j); };
  }
};

TEST_F(BrowserSession, NoBrowserLeavesNothing) {
  auto got = launch_browser(state_, sink());
  EXPECT_EQ(got.error(), "no-browser");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
}

TEST_F(BrowserSession, ExitBeforeThePortFileNamesTheStatus) {
  fake_browser(std::nullopt, "exit 1");
  EXPECT_EQ(launch_browser(state_, sink()).error(), "browser exited before devtools was ready (exit status: 1)");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
}

TEST_F(BrowserSession, FolderAndStartFailuresAreRefusedAndForgotten) {
  fake_browser(std::nullopt, "exit 0");
  std::ofstream(dir_.path() / "not-a-folder") << "x";
  auto blocked = std::make_shared<BrowserState>(dir_.path() / "not-a-folder");
  blocked->settings.search_dirs = {bin_};
  auto got = launch_browser(blocked, sink());
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().starts_with("could not create chrome profile dir: ")) << got.error();
  EXPECT_EQ(blocked->size(), 0u);

  fs::permissions(bin_ / "chromium", fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(launch_browser(state_, sink()).error(), "could not launch browser: Permission denied");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
}

// The whole group goes: the browser's own child as well.
TEST_F(BrowserSession, NoPortFileTimesOutAndKillsTheGroup) {
  auto pid_file = dir_.path() / "grandchild";
  fake_browser(std::nullopt, "sleep 1000 & echo $! > '" + pid_file.string() + "'; wait");
  state_->settings.port_timeout = 300ms;
  EXPECT_EQ(launch_browser(state_, sink()).error(), "timed out waiting for the browser devtools port");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
  auto grandchild = std::stoi(test::read_text_file(pid_file));
  EXPECT_TRUE(test::wait_until(
      [&] {
        std::ifstream stat("/proc/" + std::to_string(grandchild) + "/stat");
        std::string pid, comm, st;
        return !(stat >> pid >> comm >> st) || st == "Z";
      },
      10s));
}

// The endpoint: /json/version's address whatever its status, else the port file's.
TEST_F(BrowserSession, EndpointFromVersionOrFromThePortFile) {
  struct Case {
    std::optional<std::pair<int, std::string>> version;
    std::string second_line;
    std::string target;
  } cases[] = {
      {std::nullopt, "", "/devtools/browser"},
      {std::pair{200, std::string("not json")}, "\\n/devtools/browser/from-file", "/devtools/browser/from-file"},
      {std::pair{200, std::string(R"({"webSocketDebuggerUrl": 7})")}, "\\n/devtools/browser/f", "/devtools/browser/f"},
      {std::pair{404, std::string()}, "\\n/devtools/browser/x", "/devtools/browser/x"},
  };
  for (const auto& c : cases) {
    DevtoolsStub stub(c.version);
    fake_browser(std::to_string(stub.port()) + c.second_line, wait_then_exit_3());
    auto got = launch_browser(state_, sink());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(got->ws_url, fmt::format("ws://127.0.0.1:{}{}", stub.port(), c.target));
    EXPECT_EQ(stub.ws_targets(), std::vector<std::string>{c.target});
    browser_close(*state_, got->id);
    EXPECT_TRUE(gone(got->id));
  }
  DevtoolsStub listed(std::pair{404, std::string()});
  auto url = fmt::format("ws://127.0.0.1:{}/devtools/browser/listed", listed.port());
  Json listing = Json::object();
  listing["webSocketDebuggerUrl"] = url;
  DevtoolsStub stub(std::pair{404, listing.dump()});
  fake_browser(std::to_string(stub.port()) + "\\n/devtools/browser/file", wait_then_exit_3());
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->ws_url, url);
  EXPECT_EQ(listed.ws_targets(), std::vector<std::string>{"/devtools/browser/listed"});
}

TEST_F(BrowserSession, ConnectFailureKillsAndCleansUp) {
  unsigned short closed_port;
  {
    asio::io_context io;
    tcp::acceptor a(io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0));
    closed_port = a.local_endpoint().port();
  }
  auto pid_file = dir_.path() / "pid";
  fake_browser(std::to_string(closed_port), "echo $$ > '" + pid_file.string() + "'; exec sleep 1000");
  auto got = launch_browser(state_, sink());
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error(), "could not connect to the browser: Connection refused");
  EXPECT_EQ(state_->size(), 0u);
  EXPECT_TRUE(root_empty());
  EXPECT_NE(::kill(std::stoi(test::read_text_file(pid_file)), 0), 0);
}

TEST_F(BrowserSession, TextsTravelBothWaysInOrderAndCloseEndsOnce) {
  DevtoolsStub stub;
  fake_browser(std::to_string(stub.port()), wait_then_exit_3());
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_EQ(got->id.size(), 32u);
  EXPECT_EQ(got->kind, "chrome");
  EXPECT_GT(got->pid, 0u);
  EXPECT_EQ(state_->find(got->id)->pid, got->pid);
  EXPECT_EQ(got->download_path, (root_ / got->id / "downloads").string());
  struct stat st {};
  ASSERT_EQ(::stat((root_ / got->id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);

  for (auto t : {"echo:1", "binary", "echo:2", "echo:3"}) ASSERT_TRUE(browser_cdp_send(*state_, got->id, t));
  ASSERT_TRUE(records_->wait([](const auto& l) { return l.size() >= 4; }));
  browser_close(*state_, got->id);
  browser_close(*state_, got->id);
  ASSERT_TRUE(records_->wait_closed());
  EXPECT_TRUE(gone(got->id));
  std::vector<Json> expected;
  for (auto t : {"1", "after-binary", "2", "3"}) expected.push_back(Json{{"type", "message"}, {"data", t}});
  expected.push_back(Json{{"type", "closed"}, {"reason", "closed"}});
  EXPECT_EQ(records_->snapshot(), expected);
  EXPECT_EQ(browser_cdp_send(*state_, got->id, "x").error(), "no-session");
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
  auto send = [&](std::string text) {
    return [&, text](const std::string& id, std::uint32_t) { ASSERT_TRUE(browser_cdp_send(*state_, id, text)); };
  };
  std::vector<Case> cases{
      {"close frame", send("close"), "browser closed the devtools socket", ""},
      {"tcp end", send("drop"), "websocket ended", ""},
      {"bad frame", send("garbage"), "websocket error", "websocket error: "},
      {"queue dropped", [&](const std::string& id, std::uint32_t) { state_->remove(id); }, "outbound channel dropped",
       ""},
      {"page gone",
       [&](const std::string& id, std::uint32_t) {
         records_->accept = false;
         ASSERT_TRUE(browser_cdp_send(*state_, id, "echo:x"));
       },
       "renderer channel closed", ""},
      {"exit code", [&](const std::string&, std::uint32_t) { std::ofstream(marker_) << ""; }, "browser exited with code 3",
       ""},
      {"signal", [](const std::string&, std::uint32_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); },
       "browser exited", ""},
      {"close", [&](const std::string& id, std::uint32_t) { browser_close(*state_, id); }, "closed", ""},
  };
  for (const auto& c : cases) {
    fs::remove(marker_);
    records_ = std::make_shared<Records>();
    DevtoolsStub stub;
    fake_browser(std::to_string(stub.port()), wait_then_exit_3());
    auto got = launch_browser(state_, sink());
    ASSERT_TRUE(got) << c.name << ": " << got.error();
    c.act(got->id, got->pid);
    ASSERT_TRUE(records_->wait_closed()) << c.name;
    auto list = records_->snapshot();
    EXPECT_EQ(list.back(), (Json{{"type", "closed"}, {"reason", c.reason}})) << c.name;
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
  DevtoolsStub stub;
  fake_browser(std::to_string(stub.port()), wait_then_exit_3());
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  state_->kill_all();
  EXPECT_EQ(state_->size(), 0u);
  ASSERT_TRUE(records_->wait_closed());
  EXPECT_TRUE(gone(got->id));
  EXPECT_NE(::kill(static_cast<pid_t>(got->pid), 0), 0);
}

// Through the table: the answer's keys in order; with no page behind the
// channel the first message ends the session.
TEST_F(BrowserSession, LaunchRowAnswersTheSessionInfo) {
  DevtoolsStub stub;
  fake_browser(std::to_string(stub.port()), wait_then_exit_3());
  kit::TestHost host;
  host.states.manage(state_);
  kit::CommandTable table(browser_rows());
  auto answer = host.call(table, "browser_launch", {{"onEvent", "__CHANNEL__:5"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  std::vector<std::string> keys;
  for (const auto& [k, v] : answer.body.items()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "wsUrl", "kind", "pid", "downloadPath"}));
  auto id = answer.body["id"].get<std::string>();
  EXPECT_EQ(host.call(table, "browser_cdp_send", {{"sessionId", id}, {"data", "echo:x"}}).status, 200);
  EXPECT_TRUE(gone(id));
}

// ---- the real browser ----

constexpr const char* kChromium = "/usr/bin/chromium";

// Debian's launcher takes its extra flags only from /etc/chromium.d; the
// flags CI needs as root (and a home of the test's own) come from this
// wrapper, so the program's argument list stays as it ships.
class RealBrowser : public BrowserSession {
 protected:
  void SetUp() override {
    if (!fs::exists(kChromium)) GTEST_SKIP() << kChromium << " is not installed (apt-get install chromium)";
    auto home = dir_.path() / "home";
    fs::create_directories(home);
    std::ofstream f(bin_ / "chromium");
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
    Json found;
    records_->wait(
        [&](const auto& list) {
          for (const auto& r : list) {
            if (r["type"] != "message") continue;
            auto m = Json::parse(r["data"].template get<std::string>(), nullptr, false);
            if (match(m)) {
              found = m;
              return true;
            }
          }
          return false;
        },
        60s);
    return found;
  }
};

TEST_F(RealBrowser, LaunchTalkDownloadAndClose) {
  auto got = launch_browser(state_, sink());
  ASSERT_TRUE(got) << got.error();
  EXPECT_TRUE(std::regex_match(got->id, std::regex("l0c[a-z0-9]{29}"))) << got->id;
  EXPECT_TRUE(std::regex_match(got->ws_url, std::regex(R"(ws://127\.0\.0\.1:\d+/devtools/browser/.+)"))) << got->ws_url;

  ASSERT_TRUE(browser_cdp_send(*state_, got->id, R"({"id":1,"method":"Browser.getVersion"})"));
  auto version = wait_message([](const Json& m) { return m.value("id", 0) == 1; });
  ASSERT_TRUE(version.contains("result")) << version.dump();
  EXPECT_TRUE(version["result"].contains("product"));

  const std::string content(100000, 'z');
  test::HttpStub server([&](const test::StubRequest&) {
    return test::StubAnswer{200,
                            {{"Content-Type", "application/octet-stream"},
                             {"Content-Disposition", "attachment; filename=\"report.bin\""}},
                            {content}};
  });
  Json behavior{{"id", 2},
                {"method", "Browser.setDownloadBehavior"},
                {"params", {{"behavior", "allowAndName"}, {"downloadPath", got->download_path}, {"eventsEnabled", true}}}};
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, behavior.dump()));
  ASSERT_TRUE(wait_message([](const Json& m) { return m.value("id", 0) == 2; }).contains("result"));
  Json open{{"id", 3}, {"method", "Target.createTarget"}, {"params", {{"url", server.base() + "/file"}}}};
  ASSERT_TRUE(browser_cdp_send(*state_, got->id, open.dump()));
  auto done = wait_message([](const Json& m) {
    return m.value("method", "") == "Browser.downloadProgress" && m["params"].value("state", "") == "completed";
  });
  ASSERT_FALSE(done.is_null()) << "no completed download";
  auto guid = done["params"]["guid"].get<std::string>();
  auto bytes = browser_read_download(*state_, got->id, guid);
  ASSERT_TRUE(bytes) << bytes.error();
  EXPECT_EQ(*bytes, content);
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

}  // namespace
}  // namespace zentrova::commands::browser
