// The endpoint's server against clients that try to wear it out or to reach
// it from somewhere else: slow and idle connections, more connections than
// it serves, no descriptors left to accept with, a flood of idle sockets,
// and requests addressed to another host or sent by another site.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dirent.h>
#include <poll.h>
#include <sys/resource.h>

#include <cstring>
#include <future>
#include <thread>

#include "commands/mcp/mcp_commands.h"
#include "commands/mcp/mcp_server.h"
#include "commands/mcp/mcp_test_support.h"

namespace zentrova::commands::mcp {
namespace {

using namespace std::chrono_literals;
using testing::Client;
using testing::connect_to;
using testing::LogLines;
using testing::read_until_closed;
using testing::Records;
using testing::Rpc;

// Only a server that never hangs up reaches it.
constexpr auto kBound = test::kHangLimit;

class McpServerLimits : public ::testing::Test {
 protected:
  std::shared_ptr<LogLines> log = LogLines::install();
  std::shared_ptr<McpState> state = std::make_shared<McpState>();
  std::shared_ptr<Records> records = std::make_shared<Records>();
  std::string url, token;

  void start() {
    auto info = mcp_start(state, *read_tool_descriptors(Json::parse(R"([{"name":"ask"}])")), std::nullopt,
                          records->channel());
    ASSERT_TRUE(info.has_value()) << info.error();
    url = (*info)["url"];
    token = (*info)["token"];
  }
  std::string host() const { return "127.0.0.1:" + std::to_string(state->port); }

  long list_status(Client& c, std::vector<std::string> extra = {}) {
    Rpc list{"tools/list"};
    auto headers = list.headers(token);
    headers.insert(headers.end(), extra.begin(), extra.end());
    return c.request("POST", url, headers, list.body()).status;
  }
  long list_status() {
    Client c;
    c.give_up_after(kBound);
    return list_status(c);
  }

  // Polls a count the server keeps; the server offers no event for it.
  bool connections_reach(std::size_t n) {
    auto until = std::chrono::steady_clock::now() + kBound;
    while (state->server->connections() != n)
      if (std::chrono::steady_clock::now() > until) return false;
      else std::this_thread::yield();
    return true;
  }

  bool logged(std::string_view start) {
    auto until = std::chrono::steady_clock::now() + kBound;
    for (;;) {
      for (const auto& line : log->lines())
        if (line.starts_with(start)) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(1ms);
    }
  }

  static void send_text(int fd, const std::string& text) {
    ASSERT_EQ(::send(fd, text.data(), text.size(), MSG_NOSIGNAL), static_cast<ssize_t>(text.size()));
  }
};

TEST_F(McpServerLimits, SlowAndIdleConnectionsAreClosedWhileAWaitingCallHoldsOn) {
  state->settings.header_limit = 200ms;
  state->settings.idle_limit = 300ms;
  start();
  Client asking;
  auto waiting = std::async(std::launch::async, [&] {
    Rpc ask{"tools/call", {{"name", "ask"}}};
    return asking.request("POST", url, ask.headers(token), ask.body());
  });
  Json record = records->wait(1);
  ASSERT_TRUE(record.is_object());

  int silent = connect_to(state->port);
  int half = connect_to(state->port);
  int kept = connect_to(state->port);
  ASSERT_GE(std::min({silent, half, kept}), 0);
  send_text(half, "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\n");
  send_text(kept, "GET /mcp HTTP/1.1\r\nHost: " + host() + "\r\n\r\n");
  EXPECT_EQ(read_until_closed(silent, kBound), "");
  EXPECT_EQ(read_until_closed(half, kBound), "");
  auto answered = read_until_closed(kept, kBound);
  ASSERT_TRUE(answered.has_value()) << "a kept connection was never closed";
  EXPECT_TRUE(answered->starts_with("HTTP/1.1 405")) << *answered;
  for (int fd : {silent, half, kept}) ::close(fd);

  // The call waited past every one of those limits and still gets its answer.
  EXPECT_EQ(state->pending_count(), 1u);
  mcp_resolve(*state, record["id"], Json("done"), {}, {}, {});
  EXPECT_EQ(waiting.get().status, 200);
}

// A connection from another loopback address, as a second local client may
// make (-1 when refused).
int connect_from(const char* address, std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in from{};
  from.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &from.sin_addr);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&from), sizeof from) != 0 ||
      ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

TEST_F(McpServerLimits, ConnectionsThatShowedATokenAreKeptAndOneBeyondTheCapIsAnswered503) {
  state->settings.connection_cap = 3;
  start();
  std::vector<std::future<testing::Reply>> asks;
  for (int i = 0; i < 3; ++i) {
    asks.push_back(std::async(std::launch::async, [this] {
      Client c;
      Rpc ask{"tools/call", {{"name", "ask"}}};
      return c.request("POST", url, ask.headers(token), ask.body());
    }));
    ASSERT_TRUE(records->wait(static_cast<std::size_t>(i) + 1).is_object());
  }
  int extra = connect_to(state->port);
  auto refused = read_until_closed(extra, kBound);
  ASSERT_TRUE(refused.has_value());
  EXPECT_TRUE(refused->starts_with("HTTP/1.1 503")) << *refused;
  ::close(extra);
  EXPECT_EQ(list_status(), 503);

  mcp_resolve(*state, records->wait(1)["id"], Json("done"), {}, {}, {});
  EXPECT_EQ(asks[0].get().status, 200);
  ASSERT_TRUE(connections_reach(2));
  EXPECT_EQ(list_status(), 200);
  for (std::size_t i = 2; i <= 3; ++i) mcp_resolve(*state, records->wait(i)["id"], Json("done"), {}, {}, {});
  for (std::size_t i = 1; i < asks.size(); ++i) EXPECT_EQ(asks[i].get().status, 200);
}

TEST_F(McpServerLimits, ClientsHoldingSlowHeadersGiveWayToOneThatShowsAToken) {
  state->settings.header_limit = 600s;
  state->settings.request_limit = 600s;
  state->settings.connection_cap = 24;
  state->settings.address_cap = 12;
  start();
  // A call that waits: its connection showed a token and is never given up.
  Client asking;
  auto waiting = std::async(std::launch::async, [&] {
    Rpc ask{"tools/call", {{"name", "ask"}}};
    return asking.request("POST", url, ask.headers(token), ask.body());
  });
  Json record = records->wait(1);
  ASSERT_TRUE(record.is_object());

  // Slow clients on this client's address and on another one, each holding
  // far more connections than the caps, every one with half a header.
  std::vector<int> slow;
  for (const char* from : {"127.0.0.2", "127.0.0.1"})
    for (int i = 0; i < 60; ++i) {
      int fd = connect_from(from, state->port);
      ASSERT_GE(fd, 0) << from;
      send_text(fd, "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\n");
      slow.push_back(fd);
    }
  // The first of them made room for later ones.
  EXPECT_EQ(read_until_closed(slow.front(), kBound), "");
  EXPECT_LE(state->server->connections(), 24u);

  // Beside them the valid client keeps working, on new connections and on
  // the one kept from request to request.
  Client kept;
  kept.give_up_after(kBound);
  for (int i = 0; i < 30; ++i) {
    EXPECT_EQ(list_status(), 200) << i;
    EXPECT_EQ(list_status(kept), 200) << i;
  }
  EXPECT_EQ(kept.new_connections(), 1);
  mcp_resolve(*state, record["id"], Json("done"), {}, {}, {});
  EXPECT_EQ(waiting.get().status, 200);
  for (int fd : slow) ::close(fd);
}

// Refusals from the header alone, each to a client that sends its whole
// body in one write before it reads: the client reads the answer, not a
// reset.
TEST_F(McpServerLimits, RefusalsBeforeTheBodyReachAClientThatIsStillSending) {
  start();
  const std::string big(16 * 1024 * 1024, ' ');  // eight times the limit
  struct Case {
    std::string name;
    std::string head;  // after the request line and Host
    std::string body;
    std::string status;
  };
  const std::string token_line = "Authorization: Bearer " + token + "\r\n";
  auto chunked = [](const std::string& bytes) {
    std::string out;
    for (std::size_t at = 0; at < bytes.size(); at += 1 << 20)
      out += fmt::format("{:x}\r\n{}\r\n", std::min<std::size_t>(1 << 20, bytes.size() - at),
                         bytes.substr(at, 1 << 20));
    return out + "0\r\n\r\n";
  };
  const Case cases[] = {
      {"announced too large", token_line + fmt::format("Content-Length: {}\r\n", big.size()), big, "413"},
      {"chunked past the limit", token_line + "Transfer-Encoding: chunked\r\n", chunked(big), "413"},
      {"no token", fmt::format("Content-Length: {}\r\n", big.size()), big, "401"},
      {"not here", "Origin: http://rebound.example\r\n" + fmt::format("Content-Length: {}\r\n", big.size()), big,
       "403"},
      {"no HTTP header", "\x01bad\r\n", big, "400"},
  };
  for (const auto& k : cases) {
    int fd = connect_to(state->port);
    ASSERT_GE(fd, 0);
    std::string request = "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\n" + k.head + "\r\n" + k.body;
    EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()))
        << k.name << ": " << std::strerror(errno);
    auto answer = read_until_closed(fd, kBound);
    ::close(fd);
    ASSERT_TRUE(answer.has_value()) << k.name;
    EXPECT_TRUE(answer->starts_with("HTTP/1.1 " + k.status)) << k.name << ": " << answer->substr(0, 40);
  }
  // None of those reached the endpoint's handling: no body was parsed.
  EXPECT_EQ(records->all().size(), 0u);
  EXPECT_EQ(list_status(), 200);
}

TEST_F(McpServerLimits, TheTokenIsCheckedBeforeAnyOfTheBodyIsWaitedFor) {
  start();
  int fd = connect_to(state->port);
  ASSERT_GE(fd, 0);
  // A megabyte announced, none of it sent.
  send_text(fd, "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\nAuthorization: Bearer nobody\r\nContent-Length: 1000000\r\n\r\n");
  auto answer = read_until_closed(fd, kBound);
  ::close(fd);
  ASSERT_TRUE(answer.has_value());
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 401")) << *answer;
}

TEST_F(McpServerLimits, ARequestHasOneDeadlineHoweverSlowlyItsBytesCome) {
  state->settings.header_limit = 600s;
  state->settings.request_limit = 300ms;
  start();
  int fd = connect_to(state->port);
  ASSERT_GE(fd, 0);
  // A byte of the header now and then, each well inside any per-byte limit.
  const std::string head = "POST /mcp HTTP/1.1\r\nHost: " + host() + "\r\n";
  auto began = std::chrono::steady_clock::now();
  bool closed = false;
  for (char c : head + "X-Slow: " + std::string(2000, 'a')) {
    if (::send(fd, &c, 1, MSG_NOSIGNAL) != 1) {
      closed = true;
      break;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) > 0) {
      closed = true;
      break;
    }
  }
  ::close(fd);
  EXPECT_TRUE(closed);
  EXPECT_LT(std::chrono::steady_clock::now() - began, kBound);
}

std::size_t open_descriptors() {
  std::size_t n = 0;
  if (DIR* d = ::opendir("/proc/self/fd")) {
    while (::readdir(d)) ++n;
    ::closedir(d);
    n -= 3;  // ".", ".." and the directory's own descriptor
  }
  return n;
}

TEST_F(McpServerLimits, AcceptingWithoutDescriptorsLeftPausesAndAcceptsAgain) {
  start();
  // The clients' sockets are made first; then the process has no descriptor
  // left, and the server's accept of their connections fails.
  std::vector<int> clients;
  for (int i = 0; i < 4; ++i) clients.push_back(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
  rlimit none = saved;
  none.rlim_cur = open_descriptors();
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &none), 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(state->port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  for (int fd : clients) EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  bool paused = logged("[mcp] accepting paused");
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &saved), 0);
  EXPECT_TRUE(paused);

  // The connections that waited in the queue are served once it resumes.
  send_text(clients[0], "GET /mcp HTTP/1.1\r\nHost: " + host() + "\r\nConnection: close\r\n\r\n");
  auto answer = read_until_closed(clients[0], kBound);
  ASSERT_TRUE(answer.has_value()) << "the server never accepted again";
  EXPECT_TRUE(answer->starts_with("HTTP/1.1 405")) << *answer;
  for (int fd : clients) ::close(fd);
  EXPECT_EQ(list_status(), 200);
  for (const auto& line : log->lines()) EXPECT_FALSE(line.starts_with("local mcp server stopped")) << line;
}

TEST_F(McpServerLimits, AFloodOfIdleSocketsLeavesItAnsweringAndItServesAgainOnceTheyGo) {
  start();
  // Twenty thousand, or as many as the descriptor limit leaves room for
  // beside the server's own connections.
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  rlimit raised = limit;
  raised.rlim_cur = limit.rlim_max;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &raised), 0);
  const std::size_t room = raised.rlim_cur - open_descriptors() - state->settings.connection_cap - 256;
  const std::size_t count = std::min<std::size_t>(20000, room);
  std::vector<int> idle;
  idle.reserve(count);
  auto began = std::chrono::steady_clock::now();
  for (std::size_t i = 0; i < count; ++i) {
    int fd = connect_to(state->port);
    if (fd < 0) break;
    idle.push_back(fd);
  }
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began);
  RecordProperty("idle_sockets", static_cast<int>(idle.size()));
  std::printf("opened %zu idle sockets in %lld ms\n", idle.size(), static_cast<long long>(took.count()));
  EXPECT_EQ(idle.size(), count);
  EXPECT_LE(state->server->connections(), state->settings.connection_cap);
  // Busy, but answering: a request is refused at once instead of hanging.
  auto during = list_status();
  EXPECT_TRUE(during == 503 || during == 200) << during;

  for (int fd : idle) ::close(fd);
  ASSERT_TRUE(connections_reach(0));
  EXPECT_EQ(list_status(), 200);
  ::setrlimit(RLIMIT_NOFILE, &limit);
  for (const auto& line : log->lines()) EXPECT_FALSE(line.starts_with("local mcp server stopped")) << line;
}

TEST_F(McpServerLimits, OnlyRequestsAddressedToItsOwnHostAndFromNoOtherSiteAreServed) {
  start();
  const std::string port = std::to_string(state->port);
  const std::string other_port = std::to_string(state->port == 65535 ? 1 : state->port + 1);
  const std::pair<std::vector<std::string>, long> cases[] = {
      {{}, 200},
      {{"Origin: http://127.0.0.1:" + port}, 200},
      {{"Host: localhost:" + port}, 403},
      {{"Host: rebound.example:" + port}, 403},
      {{"Host: 127.0.0.1:" + other_port}, 403},
      {{"Host: 127.0.0.1"}, 403},
      {{"Host:"}, 403},
      {{"Origin: http://rebound.example:" + port}, 403},
      {{"Origin: http://127.0.0.1:" + other_port}, 403},
      {{"Origin: null"}, 403},
  };
  for (const auto& [headers, status] : cases) {
    Client c;
    c.give_up_after(kBound);
    EXPECT_EQ(list_status(c, headers), status) << (headers.empty() ? "" : headers[0]);
  }
  // The host is checked before the token and the route.
  Client c;
  auto r = c.request("GET", "http://127.0.0.1:" + port + "/elsewhere", {"Host: rebound.example:" + port});
  EXPECT_EQ(r.status, 403);
  EXPECT_EQ(r.body, "");
}

}  // namespace
}  // namespace zentrova::commands::mcp
