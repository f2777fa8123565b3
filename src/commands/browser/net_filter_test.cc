#include "commands/browser/net_filter.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shell/runtime.h"
#include "test_support.h"

namespace zentrova::commands::browser {
namespace {

// A TCP server of the test on one loopback address: counts what connects
// and echoes what it reads.
class Server {
 public:
  explicit Server(const char* address, std::uint16_t port = 0) {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address, &a.sin_addr);
    ok_ = ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && ::listen(fd_, 16) == 0;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    port_ = ntohs(a.sin_port);
    thread_ = std::thread([this] {
      while (true) {
        int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (c < 0) return;
        ++accepted_;
        std::thread([c] {
          char buf[4096];
          for (ssize_t n; (n = ::read(c, buf, sizeof buf)) > 0;) (void)!::write(c, buf, static_cast<size_t>(n));
          ::close(c);
        }).detach();
      }
    });
  }
  ~Server() {
    ::shutdown(fd_, SHUT_RDWR);
    ::close(fd_);
    thread_.join();
  }
  bool ok() const { return ok_; }
  std::uint16_t port() const { return port_; }
  int accepted() const { return accepted_.load(); }

 private:
  int fd_ = -1;
  bool ok_ = false;
  std::uint16_t port_ = 0;
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

// A SOCKS5 client's CONNECT through the relay: the reply code, or -1 when the
// relay closed without one. The connection stays open in `fd` for the caller.
int socks_connect(std::uint16_t relay, std::uint8_t type, const std::string& address, std::uint16_t port, int& fd) {
  fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(relay);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return -1;
  timeval limit{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  std::string hello("\x05\x01\x00", 3);
  if (::write(fd, hello.data(), hello.size()) != 3) return -1;
  char got[10];
  if (::recv(fd, got, 2, MSG_WAITALL) != 2 || got[1] != 0) return -1;
  std::string request("\x05\x01\x00", 3);
  request += static_cast<char>(type);
  if (type == 3) {
    request += static_cast<char>(address.size());
    request += address;
  } else {
    unsigned char bytes[16];
    ::inet_pton(type == 1 ? AF_INET : AF_INET6, address.c_str(), bytes);
    request.append(reinterpret_cast<char*>(bytes), type == 1 ? 4 : 16);
  }
  request += static_cast<char>(port >> 8);
  request += static_cast<char>(port & 0xff);
  if (::write(fd, request.data(), request.size()) != static_cast<ssize_t>(request.size())) return -1;
  if (::recv(fd, got, 10, MSG_WAITALL) != 10) return -1;
  return static_cast<unsigned char>(got[1]);
}

int socks_reply(std::uint16_t relay, std::uint8_t type, const std::string& address, std::uint16_t port) {
  int fd = -1;
  int reply = socks_connect(relay, type, address, port, fd);
  ::close(fd);
  return reply;
}

// 127.0.0.2 stands for the public internet, 127.0.0.1 for the inner
// services; names resolve as the table says, "rebind.test" to the public
// address first and to the inner one after.
struct World {
  std::unique_ptr<Server> outside = std::make_unique<Server>("127.0.0.2");
  std::unique_ptr<Server> inside;
  std::mutex mutex;
  int rebind_lookups = 0;
  std::shared_ptr<NetFilter> filter;

  World() {
    // The inner service on the same port as the outside one, as a rebinding
    // name would reach it. On a busy machine that port may already be taken
    // on 127.0.0.1: then both are started again on another one.
    for (int tries = 0; tries < 20; ++tries) {
      inside = std::make_unique<Server>("127.0.0.1", outside->port());
      if (inside->ok()) break;
      outside = std::make_unique<Server>("127.0.0.2");
    }
    NetRules rules;
    rules.allowed = [](std::string_view ip) { return ip == "127.0.0.2"; };
    rules.resolve = [this](const std::string& host) -> std::expected<std::vector<std::string>, std::string> {
      std::lock_guard lock(mutex);
      if (host == "public.test") return std::vector<std::string>{"127.0.0.2"};
      if (host == "inside.test" || host == "localhost") return std::vector<std::string>{"127.0.0.1"};
      if (host == "mixed.test") return std::vector<std::string>{"127.0.0.2", "127.0.0.1"};
      if (host == "rebind.test") return std::vector<std::string>{rebind_lookups++ == 0 ? "127.0.0.2" : "127.0.0.1"};
      return std::unexpected("could not resolve " + host);
    };
    filter = NetFilter::start(shell::Runtime::get().io(), std::move(rules));
  }
  ~World() {
    if (filter) filter->stop();
  }
};

TEST(NetFilter, OnlyCheckedPublicAddressesAreReached) {
  World w;
  ASSERT_TRUE(w.outside->ok() && w.inside->ok() && w.filter);
  const auto port = w.outside->port();
  const auto relay = w.filter->port();

  // Through to the outside, by name and by address, and the bytes go both ways.
  int fd = -1;
  ASSERT_EQ(socks_connect(relay, 3, "public.test", port, fd), 0);
  ASSERT_EQ(::write(fd, "ping", 4), 4);
  char echo[4] = {};
  ASSERT_EQ(::recv(fd, echo, 4, MSG_WAITALL), 4);
  EXPECT_EQ(std::string(echo, 4), "ping");
  ::close(fd);
  EXPECT_EQ(socks_reply(relay, 1, "127.0.0.2", port), 0);

  struct Case {
    std::uint8_t type;
    std::string address;
  } refused[] = {
      {1, "127.0.0.1"},         {4, "::ffff:127.0.0.1"}, {4, "::1"},          {3, "127.0.0.1"},
      {3, "::ffff:127.0.0.1"},  {3, "[::ffff:127.0.0.1]"}, {3, "[::1]"},     {3, "inside.test"},
      {3, "localhost"},         {3, "mixed.test"},        {3, "unknown.test"}, {3, "fe80::1%lo"},
      {4, "::ffff:7f00:1"},
  };
  for (const auto& c : refused) EXPECT_EQ(socks_reply(relay, c.type, c.address, port), 2) << c.address;

  // A name that answers a public address first and an inner one next is
  // refused the second time.
  EXPECT_EQ(socks_reply(relay, 3, "rebind.test", port), 0);
  EXPECT_EQ(socks_reply(relay, 3, "rebind.test", port), 2);

  EXPECT_EQ(w.inside->accepted(), 0);
  EXPECT_EQ(w.filter->refused(), std::size(refused) + 1);
}

TEST(NetFilter, LetThroughIsOneAddressAndPortAndNeverAName) {
  Server dev("127.0.0.1");
  ASSERT_TRUE(dev.ok());
  NetRules rules;
  rules.resolve = [](const std::string&) -> std::expected<std::vector<std::string>, std::string> {
    return std::vector<std::string>{"127.0.0.1"};
  };
  rules.let_through = {fmt::format("127.0.0.1:{}", dev.port())};
  auto filter = NetFilter::start(shell::Runtime::get().io(), rules);
  ASSERT_TRUE(filter);
  EXPECT_EQ(socks_reply(filter->port(), 1, "127.0.0.1", dev.port()), 0);
  EXPECT_EQ(socks_reply(filter->port(), 3, "127.0.0.1", dev.port()), 0);
  EXPECT_EQ(socks_reply(filter->port(), 3, "dev.test", dev.port()), 2);
  EXPECT_EQ(socks_reply(filter->port(), 1, "127.0.0.1", static_cast<std::uint16_t>(dev.port() + 1)), 2);
  filter->stop();
  // Stopped, it takes no more connections.
  EXPECT_TRUE(test::wait_until([&] { return socks_reply(filter->port(), 1, "127.0.0.1", dev.port()) == -1; }));
}

// Another user of this computer cannot borrow the relay.
TEST(NetFilter, AnotherUserIsNotServed) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to connect as another uid";
  if (access("/usr/bin/setpriv", X_OK) != 0) GTEST_SKIP() << "no setpriv";
  World w;
  ASSERT_TRUE(w.filter);
  auto command = fmt::format(
      "setpriv --reuid=65534 --regid=65534 --clear-groups /usr/bin/python3 -c '"
      "import socket\n"
      "s = socket.create_connection((\"127.0.0.1\", {}))\n"
      "s.settimeout(10)\n"
      "s.sendall(b\"\\x05\\x01\\x00\")\n"
      "try:\n"
      "    got = s.recv(2)\n"
      "except OSError:\n"
      "    got = b\"\"\n"
      "print(repr(got))\n'",
      w.filter->port());
  auto* pipe = ::popen(command.c_str(), "r");
  ASSERT_TRUE(pipe);
  char out[64] = {};
  auto n = std::fread(out, 1, sizeof out - 1, pipe);
  ::pclose(pipe);
  EXPECT_EQ(std::string(out, n), "b''\n");
  EXPECT_EQ(socks_reply(w.filter->port(), 3, "public.test", w.outside->port()), 0);
}

}  // namespace
}  // namespace zentrova::commands::browser
