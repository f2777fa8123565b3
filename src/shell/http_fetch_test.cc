// The page's HTTP client through the plugin dispatch, against a small server
// on 127.0.0.1 that the test starts and stops.
#include "shell/http_fetch.h"

#include <gtest/gtest.h>

#include <boost/asio.hpp>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

#include <fmt/format.h>

#include "shell/plugins.h"
#include "hang_limit.h"

namespace zentrova::shell {
namespace {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

// The body is 3 << 20 = 3,145,728 bytes, and its pattern repeats every 251 bytes. As 251 divides
// no power of two, a lost or swapped block shows up: dropping 4096 bytes shifts each later value
// by 4096 % 251 = 80.
std::string big_body() {
  std::string s(3 << 20, '\0');
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>(i % 251);
  return s;
}

// Serves one connection at a time on its own thread and picks the answer by request path. One
// request is read per connection, which is closed after its answer.
class Server {
 public:
  // Port 0 lets the kernel choose a free port. It is read back before the thread starts, because
  // `serve` uses `port_` for the redirect to another host name. The acceptor already listens here,
  // so a client may connect before `loop` first reaches `accept`.
  Server() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {
    port_ = acceptor_.local_endpoint().port();
    thread_ = std::thread([this] { loop(); });
  }
  // `accept` blocks, so a connection made here wakes it. `stop_` must be set first: otherwise the
  // loop could treat this connection as a request and then block in `accept` again, and `join`
  // would not return.
  ~Server() {
    stop_ = true;
    try {
      tcp::socket s(io_);
      s.connect(acceptor_.local_endpoint());
    } catch (...) {
    }
    thread_.join();
  }
  std::string url(std::string_view path) const { return fmt::format("http://127.0.0.1:{}{}", port_, path); }

 private:
  void loop() {
    while (!stop_) {
      tcp::socket s(io_);
      boost::system::error_code ec;
      acceptor_.accept(s, ec);
      if (ec || stop_) return;
      serve(s);
    }
  }
  // Reads one request and writes one answer. The names and spacing of headers are matched exactly
  // as written here, so this understands only clients that write them this way.
  void serve(tcp::socket& s) {
    boost::system::error_code ec;
    std::string in;
    // `end` counts the bytes up to and including the blank line. `in` may already hold part of the
    // body behind it, as the read takes whatever has arrived.
    auto end = asio::read_until(s, asio::dynamic_buffer(in), "\r\n\r\n", ec);
    if (ec) return;
    std::string head = in.substr(0, end);
    std::size_t length = 0;
    // "Content-Length: " is 16 characters long, and `stoul` stops at the carriage return after the
    // digits. Without the header the length stays 0 and no body is read.
    if (auto p = head.find("Content-Length: "); p != std::string::npos) length = std::stoul(head.substr(p + 16));
    // Only the missing rest is read: if one byte of a 3-byte body came with the head, exactly 2
    // more are awaited. Waiting for all 3 would block.
    if (in.size() - end < length) asio::read(s, asio::dynamic_buffer(in), asio::transfer_exactly(length - (in.size() - end)), ec);
    std::string body_in = in.substr(end, length);
    std::string method = head.substr(0, head.find(' '));
    // For "GET /hello HTTP/1.1" the method has 3 characters, the path starts at 4 and the second
    // space is at 10, so the length is 10 - 3 - 1 = 6.
    std::string path = head.substr(method.size() + 1, head.find(' ', method.size() + 1) - method.size() - 1);
    std::string status = "200 OK", extra, body;
    if (path == "/hello") {
      extra = "X-Test: yes\r\n";
      body = "hello";
    } else if (path == "/echo") {
      body = method + " " + body_in + " " + (head.find("X-Token: t1") != std::string::npos ? "token" : "none");
    } else if (path == "/big") {
      body = big_body();
    } else if (path == "/latin1") {
      // A lone 0xff here, and 0xe9 before an ASCII letter or dot below, are not valid UTF-8.
      status = "200 \xff";
      extra = "Content-Disposition: attachment; filename=\"r\xe9sum\xe9.pdf\"\r\n";
      body = "hello";
    } else if (path == "/empty") {
      status = "204 No Content";
    } else if (path == "/redirect") {
      status = "302 Found";
      extra = "Location: /hello\r\n";
    } else if (path == "/credentials") {
      // The leading line break ties the match to the start of a header line, so "Authorization" is
      // not found inside "Proxy-Authorization". The answer lists the names in this order, each
      // followed by a space.
      for (const char* name : {"Authorization", "Cookie", "Proxy-Authorization", "X-Token"})
        if (head.find(fmt::format("\r\n{}: ", name)) != std::string::npos) body += fmt::format("{} ", name);
      body = method + " " + body_in + " " + body;
    } else if (path == "/same-origin") {
      status = "307 Temporary Redirect";
      extra = "Location: /credentials\r\n";
    } else if (path == "/other-origin") {
      // The same server under another host name is another origin.
      status = "307 Temporary Redirect";
      extra = fmt::format("Location: http://localhost:{}/credentials\r\n", port_);
    } else if (path == "/see-other") {
      status = "303 See Other";
      extra = "Location: /credentials\r\n";
    } else if (path == "/away") {
      status = "302 Found";
      extra = "Location: http://example.invalid/\r\n";
    } else {
      status = "404 Not Found";
    }
    std::string out = fmt::format("HTTP/1.1 {}\r\n{}Connection: close\r\n", status, extra);
    // A 204 answer has no body and must not carry a Content-Length.
    if (!status.starts_with("204")) out += fmt::format("Content-Length: {}\r\n", body.size());
    out += "\r\n" + body;
    asio::write(s, asio::buffer(out), ec);
  }

  asio::io_context io_;
  tcp::acceptor acceptor_;
  unsigned short port_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the responder was given. `status` is the outcome of the command, not of the HTTP exchange:
// a server's 302 arrives as 200 here, with 302 inside the JSON body. Errors are JSON strings, so
// `json()` compares directly with their text.
struct Answer {
  int status = 0;
  std::string type;
  std::string body;
  Json json() const { return Json::parse(body); }
};

// Accepts connections (the kernel does) and never answers them.
class SilentServer {
 public:
  // Listening is enough for clients to connect, since the kernel completes connections from the
  // backlog without an `accept`.
  SilentServer() : acceptor_(io_, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)) {}
  std::string url() const { return fmt::format("http://127.0.0.1:{}/", acceptor_.local_endpoint().port()); }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
};

// Sends one command through the plugin dispatch and waits for its answer. The responder shares
// ownership of the promise, so an answer that comes after the wait was given up still finds it
// alive.
Answer call(const std::string& command, Json args, std::shared_ptr<Page> page = nullptr) {
  auto promise = std::make_shared<std::promise<Answer>>();
  auto future = promise->get_future();
  CommandRequest r;
  r.name = "plugin:http|" + command;
  r.payload = std::move(args);
  r.page = std::move(page);
  r.responder = Responder([promise](int status, std::string type, std::string body) {
    promise->set_value(Answer{status, std::move(type), std::move(body)});
  });
  PluginHost host;
  EXPECT_TRUE(handle_plugin_command(host, std::move(r)));
  // A missing answer becomes a test failure instead of a hang. The empty answer returned then has
  // status 0, which fails the callers' status checks too.
  if (future.wait_for(test::kHangLimit) != std::future_status::ready) {
    ADD_FAILURE() << command << " never answered";
    return {};
  }
  return future.get();
}

// Prepares a request and returns its id, which the other commands take as `rid`. A failure is
// reported and gives 0, because an error body is not a number and converting it would throw.
std::uint64_t open(Json config, std::shared_ptr<Page> page = nullptr) {
  auto a = call("fetch", {{"clientConfig", std::move(config)}}, std::move(page));
  EXPECT_EQ(a.status, 200) << a.body;
  return a.status == 200 ? a.json().get<std::uint64_t>() : 0;
}

// Reads the body to its end marker; counts the reads.
std::string read_all(std::uint64_t rid, int* reads = nullptr) {
  // The last byte of each answer is a marker, 0 after data and 1 at the end, and is removed before
  // the data is joined. "hello" may come as "hello" plus 0, followed by a lone 1.
  std::string out;
  // The bound stops the loop should the end marker never come.
  for (int i = 0; i < 10000; ++i) {
    auto a = call("fetch_read_body", {{"rid", rid}});
    EXPECT_EQ(a.status, 200) << a.body;
    if (a.status != 200 || a.body.empty()) break;
    // The read that brings the end marker counts as well, so an empty body takes one read.
    if (reads) ++*reads;
    char last = a.body.back();
    a.body.pop_back();
    if (last == 1) {
      EXPECT_TRUE(a.body.empty());
      break;
    }
    EXPECT_EQ(last, 0);
    out += a.body;
  }
  return out;
}

TEST(HttpScope, AllowsHttpsAndLoopbackHttpOnly) {
  struct Case {
    const char* url;
    bool allowed;
  } cases[] = {
      {"https://example.com/a?b=c", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://localhost/", true},
      {"http://localhost:3000/mcp", true},
      {"http://example.com/", false},
      {"http://127.0.0.1@evil.example/", false},
      {"http://127.0.0.1.evil.example/", false},
      {"http://localhost.evil.example:80/", false},
      {"file:///etc/passwd", false},
      {"ftp://127.0.0.1/", false},
      {"not a url", false},
  };
  for (const auto& c : cases) EXPECT_EQ(http_scope_allows(c.url), c.allowed) << c.url;
}

// Bad configurations are refused by `fetch` itself, before anything is sent. The string with a NUL
// byte is built with an explicit length of 5, as it would otherwise end after "1". The method is
// upper-cased before it is checked, which is why the error names "GET /X", and 300 does not fit in
// a byte.
TEST(HttpFetch, RefusesAddressesOutsideTheScopeAndBadConfigs) {
  struct Case {
    Json args;
    std::string error;
  } cases[] = {
      {{{"clientConfig", {{"url", "http://example.com/"}}}}, "url not allowed on the configured scope: http://example.com/"},
      {Json::object(), "fetch expects `clientConfig`"},
      {{{"clientConfig", {{"method", "GET"}}}}, "fetch expects `clientConfig.url`"},
      {{{"clientConfig", {{"url", "https://a.example/"}, {"headers", Json::array({Json::array({"X-A", "1\r\nX-B: 2"})})}}}}, "invalid header X-A"},
      {{{"clientConfig", {{"url", "https://a.example/"}, {"headers", Json::array({Json::array({"X-A", std::string("1\0X-B", 5)})})}}}}, "invalid header X-A"},
      {{{"clientConfig", {{"url", "https://a.example/"}, {"headers", Json::array({Json::array({"X A", "1"})})}}}}, "invalid header X A"},
      {{{"clientConfig", {{"url", "https://a.example/"}, {"headers", Json::array({Json::array({"X-A:", "1"})})}}}}, "invalid header X-A:"},
      {{{"clientConfig", {{"url", "https://a.example/"}, {"headers", Json::array({Json::array({"", "1"})})}}}}, "invalid header "},
      {{{"clientConfig", {{"url", "https://a.example/"}, {"method", "GET /x"}}}}, "invalid method GET /X"},
      {{{"clientConfig", {{"url", "https://a.example/"}, {"data", {1, 300}}}}}, "`clientConfig.data` must be bytes"},
  };
  for (const auto& c : cases) {
    auto a = call("fetch", c.args);
    EXPECT_EQ(a.status, 400) << c.args.dump();
    if (a.status == 400) {
      EXPECT_EQ(a.json(), c.error) << c.args.dump();
    }
  }
  for (const char* cmd : {"fetch_send", "fetch_read_body"}) EXPECT_EQ(call(cmd, {{"rid", 999999}}).status, 400) << cmd;
}

// Covers the forms `data` may take: null, an array of byte values (97, 98, 99 is "abc") and a
// string. A lower-case "post" reaches the server as "POST".
TEST(HttpFetch, AnswersStatusHeadersAndBodyAndSendsMethodHeadersAndData) {
  Server server;
  auto rid = open({{"method", "GET"}, {"url", server.url("/hello")}, {"headers", Json::array()}, {"data", nullptr}});
  auto sent = call("fetch_send", {{"rid", rid}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  auto r = sent.json();
  EXPECT_EQ(r["status"], 200);
  EXPECT_EQ(r["statusText"], "OK");
  EXPECT_EQ(r["url"], server.url("/hello"));
  EXPECT_NE(std::ranges::find(r["headers"], Json::array({"X-Test", "yes"})), r["headers"].end()) << r.dump();
  // The body is read with the id from the answer here and with the one from `fetch` below; either
  // must work.
  EXPECT_EQ(read_all(r["rid"].get<std::uint64_t>()), "hello");

  rid = open({{"method", "post"}, {"url", server.url("/echo")}, {"headers", Json::array({Json::array({"X-Token", "t1"})})}, {"data", {97, 98, 99}}});
  sent = call("fetch_send", {{"rid", rid}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(read_all(rid), "POST abc token");

  // The method given is the one sent, even with a body curl would send as POST.
  for (const char* method : {"PUT", "GET"}) {
    rid = open({{"method", method}, {"url", server.url("/echo")}, {"data", "xyz"}});
    ASSERT_EQ(call("fetch_send", {{"rid", rid}}).status, 200);
    EXPECT_EQ(read_all(rid), fmt::format("{} xyz none", method));
  }
}

TEST(HttpFetch, BytesThatAreNotUtf8InTheStatusLineAndHeadersAreReplaced) {
  Server server;
  auto rid = open({{"url", server.url("/latin1")}});
  auto sent = call("fetch_send", {{"rid", rid}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  auto r = sent.json();
  EXPECT_EQ(r["status"], 200);
  // The reason phrase is the single byte 0xff, so one replacement character is all that remains.
  // Each bad byte in the header below is replaced on its own, and the text around it is kept.
  EXPECT_EQ(r["statusText"], "\uFFFD");
  EXPECT_NE(std::ranges::find(r["headers"], Json::array({"Content-Disposition", "attachment; filename=\"r\uFFFDsum\uFFFD.pdf\""})),
            r["headers"].end())
      << r.dump();
  EXPECT_EQ(read_all(rid), "hello");
}

TEST(HttpFetch, LargeBodyArrivesCompleteAndInOrderOverSeveralReads) {
  Server server;
  auto rid = open({{"url", server.url("/big")}});
  ASSERT_EQ(call("fetch_send", {{"rid", rid}}).status, 200);
  int reads = 0;
  auto body = read_all(rid, &reads);
  EXPECT_EQ(body.size(), big_body().size());
  // Comparing inside EXPECT_TRUE keeps a failure from printing both 3 MiB strings.
  EXPECT_TRUE(body == big_body());
  // One of the reads is the end marker, so three reads mean that the data came in at least two
  // chunks.
  EXPECT_GE(reads, 3);
}

TEST(HttpFetch, NoContentEndsTheBodyAtOnce) {
  Server server;
  auto rid = open({{"url", server.url("/empty")}});
  auto sent = call("fetch_send", {{"rid", rid}});
  ASSERT_EQ(sent.status, 200);
  EXPECT_EQ(sent.json()["status"], 204);
  int reads = 0;
  EXPECT_EQ(read_all(rid, &reads), "");
  EXPECT_EQ(reads, 1);
}

// A followed redirect reports the final address, with the relative "/hello" resolved against the
// first one. With `maxRedirections` 0 the 302 itself is the answer. A target outside the scope
// fails the whole request, and the error names that target, not the address first asked for.
TEST(HttpFetch, FollowsRedirectsInsideTheScopeOnly) {
  Server server;
  auto rid = open({{"url", server.url("/redirect")}});
  auto sent = call("fetch_send", {{"rid", rid}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.json()["status"], 200);
  EXPECT_EQ(sent.json()["url"], server.url("/hello"));
  EXPECT_EQ(read_all(rid), "hello");

  rid = open({{"url", server.url("/redirect")}, {"maxRedirections", 0}});
  sent = call("fetch_send", {{"rid", rid}});
  ASSERT_EQ(sent.status, 200) << sent.body;
  EXPECT_EQ(sent.json()["status"], 302);

  rid = open({{"url", server.url("/away")}});
  sent = call("fetch_send", {{"rid", rid}});
  EXPECT_EQ(sent.status, 400);
  EXPECT_EQ(sent.json(), "url not allowed on the configured scope: http://example.invalid/");
}

TEST(HttpFetch, CredentialsStayWithTheirOriginAndSeeOtherDropsTheBody) {
  Server server;
  Json sent_headers = Json::array({Json::array({"Authorization", "Bearer a"}), Json::array({"Cookie", "c=1"}),
                                   Json::array({"Proxy-Authorization", "Basic b"}), Json::array({"X-Token", "t1"})});
  struct Case {
    const char* path;
    std::string received;
  } cases[] = {
      {"/same-origin", "PUT xyz Authorization Cookie Proxy-Authorization X-Token "},
      {"/other-origin", "PUT xyz X-Token "},
      {"/see-other", "GET  Authorization Cookie Proxy-Authorization X-Token "},
  };
  for (const auto& c : cases) {
    auto rid = open({{"method", "PUT"}, {"url", server.url(c.path)}, {"headers", sent_headers}, {"data", "xyz"}});
    auto sent = call("fetch_send", {{"rid", rid}});
    ASSERT_EQ(sent.status, 200) << c.path << " " << sent.body;
    EXPECT_EQ(sent.json()["status"], 200) << c.path;
    EXPECT_EQ(read_all(rid), c.received) << c.path;
  }
}

// Transfers that never end hold up nothing else, and end with their page.
TEST(HttpFetch, StuckTransfersDelayNothingAndEndWithTheirPage) {
  Server server;
  SilentServer silent;
  auto page = std::make_shared<Page>(nullptr);
  std::vector<std::future<Answer>> stuck;
  for (int i = 0; i < 6; ++i) {
    auto rid = open({{"url", silent.url()}}, page);
    // The request is built by hand because `call` would block until the answer, which does not
    // come before the page closes.
    auto promise = std::make_shared<std::promise<Answer>>();
    stuck.push_back(promise->get_future());
    CommandRequest r;
    r.name = "plugin:http|fetch_send";
    r.payload = Json{{"rid", rid}};
    r.page = page;
    r.responder = Responder([promise](int status, std::string type, std::string body) {
      promise->set_value(Answer{status, std::move(type), std::move(body)});
    });
    PluginHost host;
    ASSERT_TRUE(handle_plugin_command(host, std::move(r)));
  }
  // Prepared and never sent: dropped with the page, however many.
  std::vector<std::uint64_t> prepared;
  for (int i = 0; i < 100000; ++i) prepared.push_back(open({{"url", silent.url()}}, page));

  auto rid = open({{"url", server.url("/hello")}});
  ASSERT_EQ(call("fetch_send", {{"rid", rid}}).status, 200);
  EXPECT_EQ(read_all(rid), "hello");
  // Waiting zero seconds only asks for the state: after a whole transfer to the other server has
  // finished, the six must still be pending.
  for (auto& f : stuck) EXPECT_EQ(f.wait_for(std::chrono::seconds(0)), std::future_status::timeout);

  // Closing the page must answer each waiting send with an error, not leave it silent, and must
  // make the prepared ids unknown. The first and last of them stand for the rest.
  page->close();
  for (auto& f : stuck) {
    ASSERT_EQ(f.wait_for(test::kHangLimit), std::future_status::ready);
    auto a = f.get();
    EXPECT_EQ(a.status, 400);
    EXPECT_EQ(a.json(), "Request cancelled");
  }
  for (auto id : {prepared.front(), prepared.back()})
    EXPECT_EQ(call("fetch_send", {{"rid", id}}).json(), "invalid request id");
}

TEST(HttpFetch, CancelForgetsTheRequestAndStopsTheBody) {
  Server server;
  auto rid = open({{"url", server.url("/hello")}});
  EXPECT_EQ(call("fetch_cancel", {{"rid", rid}}).status, 200);
  EXPECT_EQ(call("fetch_send", {{"rid", rid}}).status, 400);

  rid = open({{"url", server.url("/big")}});
  ASSERT_EQ(call("fetch_send", {{"rid", rid}}).status, 200);
  auto first = call("fetch_read_body", {{"rid", rid}});
  ASSERT_EQ(first.status, 200);
  // Marker 0 says that more is to come, so the cancel below hits a body that is still being
  // delivered.
  EXPECT_EQ(first.body.back(), 0);
  EXPECT_EQ(call("fetch_cancel_body", {{"rid", rid}}).status, 200);
  EXPECT_EQ(call("fetch_read_body", {{"rid", rid}}).status, 400);
}

}  // namespace
}  // namespace zentrova::shell
