/*
 * Runs a SOCKS5 relay on the loopback interface that connects only to addresses its rules allow.
 * NetFilter::start opens a Listener, which accepts connections, checks which user owns the other
 * end and gives each accepted one to a Relay of its own. A Relay goes through greeting, request,
 * address check, connection and copying, each step started by the completion of the one before.
 * Its handlers run on one strand and hold a shared pointer to it, so it lives as long as an
 * operation is pending. It connects to the very addresses that were checked, not to the name, so a
 * second lookup cannot lead elsewhere. The rules, the counters and the list of sockets to close on
 * stop sit in a Shared object that Listener and Relays own together.
 */
#include "commands/browser/net_filter.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstring>
#include <expected>
#include <optional>
#include <sstream>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <boost/asio/bind_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/asio/write.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "shell/runtime.h"

namespace zentrova::commands::browser {

namespace asio = boost::asio;
using tcp = asio::ip::tcp;

namespace {

constexpr const char* kRelayLog = "zentrova_desktop_lib::commands::browser";
// The greeting and the request come at once from a browser; a connection that
// stays silent is dropped.
constexpr auto kHandshakeLimit = std::chrono::seconds(10);
// One limit for all addresses of a name together, not for each: if the first takes 20 seconds to
// fail, 10 are left for the rest.
constexpr auto kConnectLimit = std::chrono::seconds(30);

// SOCKS5 (RFC 1928): the parts used here.
constexpr std::uint8_t kVersion = 5;
// 0xff is the answer that none of the offered methods will do; the connection is closed after it.
constexpr std::uint8_t kNoAuth = 0, kNoMethod = 0xff;
constexpr std::uint8_t kConnect = 1;
constexpr std::uint8_t kIPv4 = 1, kName = 3, kIPv6 = 4;
// These values go out as the second byte of a reply, so they are fixed by the protocol and cannot
// be renumbered.
enum Reply : std::uint8_t {
  kSucceeded = 0,
  kFailure = 1,
  kNotAllowed = 2,
  kHostUnreachable = 4,
  kRefused = 5,
  kCommandUnsupported = 7,
  kAddressUnsupported = 8,
};

// The uid that owns the loopback connection from `peer` to `local`, from the
// kernel's table of IPv4 TCP sockets; none when it is not listed.
std::optional<uid_t> peer_uid(const tcp::endpoint& peer, const tcp::endpoint& local) {
  // The table read below lists IPv4 sockets only, so other endpoints could not be found in it.
  if (!peer.address().is_v4() || !local.address().is_v4()) return std::nullopt;
  auto entry = [](const tcp::endpoint& e) {
    auto bytes = e.address().to_v4().to_bytes();
    std::uint32_t raw = 0;
    std::memcpy(&raw, bytes.data(), 4);
    return fmt::format("{:08X}:{:04X}", raw, e.port());
  };
  const auto from = entry(peer), to = entry(local);
  std::ifstream table("/proc/net/tcp");
  std::string line;
  // The first line holds the column titles.
  std::getline(table, line);
  while (std::getline(table, line)) {
    std::istringstream f(line);
    // The two queue sizes are joined by a colon and so read as one word, as are the timer fields.
    // This makes the uid the eighth word.
    std::string slot, l, r, st, queues, timer, retr, uid;
    f >> slot >> l >> r >> st >> queues >> timer >> retr >> uid;
    // A loopback connection has two lines, one for each end. The one wanted has the peer as its
    // local address, since its uid is that of the connecting program. The mirrored line is this
    // process's own end and would match our uid whoever connected.
    if (l == from && r == to) return static_cast<uid_t>(std::strtoul(uid.c_str(), nullptr, 10));
  }
  return std::nullopt;
}

// The rules are set before the first accept and only read afterwards, so Relays read them without
// the mutex. The mutex guards `stopped` and `sockets`.
struct Shared {
  NetRules rules;
  // Counts connections from other users and targets that failed the check. Protocol errors, such
  // as an unsupported command, are not counted.
  std::atomic<std::uint64_t> refused{0};
  // Relays alive now: raised in Listener::take, lowered by the Relay's destructor.
  std::atomic<std::size_t> open{0};
  std::mutex mutex;
  bool stopped = false;
  std::vector<std::weak_ptr<tcp::socket>> sockets;  // to close on stop

  void track(const std::shared_ptr<tcp::socket>& s) {
    std::lock_guard lock(mutex);
    // The list holds weak pointers, so it keeps no socket alive. Clearing out the expired ones at
    // each addition stops it from growing with every connection ever made.
    std::erase_if(sockets, [](const auto& w) { return w.expired(); });
    sockets.push_back(s);
  }
};

// One connection from the browser: the handshake, the check, the connection
// out, then bytes both ways until either side ends.
class Relay : public std::enable_shared_from_this<Relay> {
 public:
  // The strand is made from the executor of `in` before `in` is moved away. Members are
  // initialised in the order they are declared, so strand_ must stay declared ahead of in_, out_
  // and timer_.
  Relay(std::shared_ptr<Shared> shared, tcp::socket in)
      : shared_(std::move(shared)), strand_(asio::make_strand(in.get_executor())),
        in_(std::make_shared<tcp::socket>(std::move(in))), out_(std::make_shared<tcp::socket>(strand_)),
        timer_(strand_) {}
  ~Relay() { --shared_->open; }

  // Separate from the constructor because shared_from_this() works only once a shared_ptr owns the
  // object.
  void start() {
    shared_->track(in_);
    shared_->track(out_);
    timer_.expires_after(kHandshakeLimit);
    // The time spent on the address check counts towards this limit too, as the timer is set anew
    // only in connect(). Setting it anew or cancelling it ends this wait with an error, which is
    // ignored; the relaying_ test covers a handler that was already queued when the timer was
    // cancelled.
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->relaying_) self->close();
    }));
    read_exactly(2, [self = shared_from_this()] { self->on_greeting(); });
  }

 private:
  // Each read replaces the contents of buf_, so a step must take what it needs from there before
  // it asks for more, and only one read may be pending. An error or an early end closes the relay
  // and `next` is not called.
  template <class Next>
  void read_exactly(std::size_t n, Next next) {
    buf_.resize(n);
    asio::async_read(*in_, asio::buffer(buf_),
                     asio::bind_executor(strand_, [self = shared_from_this(), next](boost::system::error_code ec,
                                                                                    std::size_t) {
                       if (ec) return self->close();
                       next();
                     }));
  }

  template <class Next>
  void write(std::vector<std::uint8_t> bytes, Next next) {
    // async_write does not copy the bytes it is given, so the handler holds them until the write
    // is done.
    auto held = std::make_shared<std::vector<std::uint8_t>>(std::move(bytes));
    asio::async_write(*in_, asio::buffer(*held),
                      asio::bind_executor(strand_, [self = shared_from_this(), held, next](
                                                       boost::system::error_code ec, std::size_t) {
                        if (ec) return self->close();
                        next();
                      }));
  }

  void on_greeting() {
    // The second byte is the number of methods that follow; a greeting that offers none is dropped
    // without an answer.
    if (buf_[0] != kVersion || buf_[1] == 0) return close();
    read_exactly(buf_[1], [self = shared_from_this()] {
      bool plain = std::ranges::find(self->buf_, kNoAuth) != self->buf_.end();
      self->write({kVersion, plain ? kNoAuth : kNoMethod}, [self, plain] {
        if (!plain) return self->close();
        // The head of the request: version, command, a reserved byte that is not looked at, and
        // the address type.
        self->read_exactly(4, [self] { self->on_request(); });
      });
    });
  }

  void on_request() {
    if (buf_[0] != kVersion) return close();
    if (buf_[1] != kConnect) return refuse(kCommandUnsupported);
    switch (buf_[3]) {
      case kIPv4:
        // Four address bytes and two of the port; the IPv6 case below reads 16 and 2.
        return read_exactly(6, [self = shared_from_this()] {
          char text[INET_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET, self->buf_.data(), text, sizeof text);
          self->on_target(text, self->port_at(4));
        });
      case kIPv6:
        return read_exactly(18, [self = shared_from_this()] {
          char text[INET6_ADDRSTRLEN] = {};
          ::inet_ntop(AF_INET6, self->buf_.data(), text, sizeof text);
          self->on_target(text, self->port_at(16));
        });
      case kName:
        // A length byte comes first, then the name and the port. For "example.com" the length is
        // 11, so 13 bytes are read and the port starts at index 11. A length of zero gives an
        // empty name, which check() refuses.
        return read_exactly(1, [self = shared_from_this()] {
          self->read_exactly(std::size_t{self->buf_[0]} + 2, [self] {
            std::string name(self->buf_.begin(), self->buf_.end() - 2);
            self->on_target(std::move(name), self->port_at(self->buf_.size() - 2));
          });
        });
      default:
        return refuse(kAddressUnsupported);
    }
  }

  std::uint16_t port_at(std::size_t at) const {
    // The port comes high byte first: 0x01 0xBB gives 256 + 187 = 443.
    return static_cast<std::uint16_t>((buf_[at] << 8) | buf_[at + 1]);
  }

  // The check runs on the blocking pool: a name's resolution may take a while.
  void on_target(std::string host, std::uint16_t port) {
    // Without its brackets a host such as "[::1]" parses as an address and is judged as one in
    // check(), instead of being looked up as a name. The size test keeps a lone bracket from
    // counting as both ends.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
    shell::Runtime::get().spawn_blocking([self = shared_from_this(), host = std::move(host), port] {
      auto checked = self->check(host, port);
      // Back to the strand before the Relay's own state is touched; check() itself uses only its
      // arguments and the shared rules.
      asio::post(self->strand_, [self, checked = std::move(checked), port]() mutable {
        if (!checked) {
          ++self->shared_->refused;
          base::logger(kRelayLog)->info("[browser] connection refused: {}", checked.error());
          return self->refuse(kNotAllowed);
        }
        self->connect(std::move(*checked), port);
      });
    });
  }

  // The addresses to connect to, every one allowed; or why not.
  std::expected<std::vector<asio::ip::address>, std::string> check(const std::string& host, std::uint16_t port) const {
    const auto& rules = shared_->rules;
    // A percent sign marks an IPv6 zone, as in fe80::1%eth0. A NUL would make C functions see a
    // shorter name than the one held here.
    if (host.empty() || port == 0 || host.find('%') != std::string::npos || host.find('\0') != std::string::npos)
      return std::unexpected(std::string(kNotPublic));
    boost::system::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    std::vector<std::string> texts;
    if (!ec) {
      // The rules see the parsed address written out again, not the text that was sent, so
      // different spellings are judged alike: 0:0:0:0:0:0:0:1 becomes ::1.
      auto text = literal.to_string();
      auto authority = (literal.is_v6() ? "[" + text + "]" : text) + ":" + std::to_string(port);
      if (!rules.allowed(text) && std::ranges::find(rules.let_through, authority) == rules.let_through.end())
        return std::unexpected(fmt::format("{} is not a public address", authority));
      return std::vector<asio::ip::address>{literal};
    }
    auto resolved = rules.resolve(host);
    if (!resolved) return std::unexpected(resolved.error());
    std::vector<asio::ip::address> out;
    for (const auto& a : *resolved) {
      auto address = asio::ip::make_address(a, ec);
      // One address that is not allowed refuses the whole name, even when the others are fine; it
      // is not merely skipped.
      if (ec || !rules.allowed(a)) return std::unexpected(fmt::format("{} resolves to {}, not a public address", host, a));
      out.push_back(address);
    }
    if (out.empty()) return std::unexpected("could not resolve " + host);
    return out;
  }

  void connect(std::vector<asio::ip::address> addresses, std::uint16_t port) {
    // Replaces the handshake limit, whose pending wait ends with an error.
    timer_.expires_after(kConnectLimit);
    timer_.async_wait(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec) {
      if (!ec && !self->relaying_) self->close();
    }));
    try_next(std::make_shared<std::vector<asio::ip::address>>(std::move(addresses)), 0, port, kHostUnreachable);
  }

  // One address after the other, each socket made close-on-exec from the
  // start: a program this process starts meanwhile must not inherit it.
  void try_next(std::shared_ptr<std::vector<asio::ip::address>> addresses, std::size_t at, std::uint16_t port,
                std::uint8_t failure) {
    // The timer may have closed the relay while the check was running or between two attempts; a
    // new socket must not be opened after that.
    if (closed_) return;
    // The reply tells of the last address tried: if the first refused the connection and the
    // second was unreachable, the browser gets kHostUnreachable.
    if (at == addresses->size()) return refuse(failure);
    tcp::endpoint to((*addresses)[at], port);
    boost::system::error_code ec;
    // assign() needs a closed socket, so the one from the failed attempt goes first. The same
    // socket object is used again, which keeps its entry in the shared list valid for stop().
    out_->close(ec);
    int fd = ::socket(to.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return refuse(kFailure);
    out_->assign(to.protocol(), fd, ec);
    // The descriptor belongs to out_ only once assign() has succeeded; until then it must be
    // closed by hand.
    if (ec) {
      ::close(fd);
      return refuse(kFailure);
    }
    out_->async_connect(to, asio::bind_executor(strand_, [self = shared_from_this(), addresses, at, port](
                                                             boost::system::error_code ec) {
      if (self->closed_) return;
      if (ec)
        return self->try_next(addresses, at + 1, port,
                              ec == asio::error::connection_refused ? kRefused : kHostUnreachable);
      // Set before the cancel, so that a timer handler already queued finds it true and leaves the
      // connection alone.
      self->relaying_ = true;
      self->timer_.cancel();
      // Copying starts only once the whole reply is written, or bytes from the far side could
      // reach the browser ahead of it. The bound address and port are sent as zeros.
      self->write({kVersion, kSucceeded, 0, kIPv4, 0, 0, 0, 0, 0, 0}, [self] {
        self->pump(self->in_, self->out_, self->up_);
        self->pump(self->out_, self->in_, self->down_);
      });
    }));
  }

  // The close waits for the write to finish, so that the browser receives the reason first.
  void refuse(std::uint8_t reply) {
    write({kVersion, reply, 0, kIPv4, 0, 0, 0, 0, 0, 0}, [self = shared_from_this()] { self->close(); });
  }

  // Bytes from one side to the other; the end of one direction is passed on
  // as a half close, and the relay ends when both have ended.
  void pump(std::shared_ptr<tcp::socket> from, std::shared_ptr<tcp::socket> to,
            std::shared_ptr<std::array<char, 65536>> buffer) {
    // The next read starts only after the last bytes are written, so a slow receiver holds back
    // the sender and no more than 65536 bytes wait in each direction.
    from->async_read_some(
        asio::buffer(*buffer), asio::bind_executor(strand_, [self = shared_from_this(), from, to, buffer](
                                                                boost::system::error_code ec, std::size_t n) {
          if (self->closed_) return;
          if (ec) {
            boost::system::error_code ignored;
            to->shutdown(tcp::socket::shutdown_send, ignored);
            // When the browser has finished sending, ended_ becomes 1 and the answer still flows;
            // the far side's end makes it 2 and closes the relay. An error other than an end of
            // stream closes both directions at once.
            if (++self->ended_ == 2 || ec != asio::error::eof) self->close();
            return;
          }
          asio::async_write(*to, asio::buffer(buffer->data(), n),
                            asio::bind_executor(self->strand_, [self, from, to, buffer](boost::system::error_code ec,
                                                                                        std::size_t) {
                              if (ec || self->closed_) return self->close();
                              self->pump(from, to, buffer);
                            }));
        }));
  }

  // May be called more than once. Closing the sockets makes pending operations complete with an
  // error; as their handlers go, so do the last references to the Relay.
  void close() {
    if (closed_) return;
    closed_ = true;
    timer_.cancel();
    boost::system::error_code ignored;
    in_->close(ignored);
    out_->close(ignored);
  }

  std::shared_ptr<Shared> shared_;
  asio::strand<asio::any_io_executor> strand_;
  std::shared_ptr<tcp::socket> in_, out_;
  asio::steady_timer timer_;
  // Used for the handshake only; copying has a buffer for each direction, since both run at the
  // same time.
  std::vector<std::uint8_t> buf_;
  std::shared_ptr<std::array<char, 65536>> up_ = std::make_shared<std::array<char, 65536>>();
  std::shared_ptr<std::array<char, 65536>> down_ = std::make_shared<std::array<char, 65536>>();
  bool relaying_ = false;
  bool closed_ = false;
  int ended_ = 0;
};

class Listener : public NetFilter, public std::enable_shared_from_this<Listener> {
 public:
  Listener(asio::io_context& io, NetRules rules)
      : shared_(std::make_shared<Shared>()), strand_(asio::make_strand(io)), acceptor_(strand_) {
    shared_->rules = std::move(rules);
  }

  bool open() {
    boost::system::error_code ec;
    // Port 0 lets the system pick a free one, which is read back below. The address is an IPv4 one
    // because peer_uid() looks up nothing else.
    tcp::endpoint at(asio::ip::address_v4::loopback(), 0);
    acceptor_.open(at.protocol(), ec);
    if (!ec) acceptor_.bind(at, ec);
    if (!ec) acceptor_.listen(asio::socket_base::max_listen_connections, ec);
    if (ec) return false;
    // No program this process starts may hold the relay's port.
    ::fcntl(acceptor_.native_handle(), F_SETFD, FD_CLOEXEC);
    local_ = acceptor_.local_endpoint(ec);
    port_ = local_.port();
    return !ec;
  }

  void accept() {
    acceptor_.async_accept(asio::bind_executor(strand_, [self = shared_from_this()](boost::system::error_code ec,
                                                                                  tcp::socket s) {
      // Ends the loop after stop(), and with it the reference that keeps the Listener alive. On
      // other errors only the one connection is lost and accepting goes on.
      if (ec == asio::error::operation_aborted || !self->acceptor_.is_open()) return;
      if (!ec) self->take(std::move(s));
      self->accept();
    }));
  }

  std::uint16_t port() const override { return port_; }
  std::uint64_t refused() const override { return shared_->refused.load(); }

  void stop() override {
    // The acceptor is used on the strand, so it is closed there and not on the caller's thread.
    asio::post(strand_, [self = shared_from_this()] {
      boost::system::error_code ignored;
      self->acceptor_.close(ignored);
    });
    std::vector<std::shared_ptr<tcp::socket>> open;
    {
      std::lock_guard lock(shared_->mutex);
      // Connections accepted before the acceptor is really closed find this flag in take() and are
      // dropped.
      shared_->stopped = true;
      for (auto& w : shared_->sockets)
        if (auto s = w.lock()) open.push_back(std::move(s));
      shared_->sockets.clear();
    }
    for (auto& s : open)
      asio::post(s->get_executor(), [s] {
        boost::system::error_code ignored;
        s->close(ignored);
      });
  }

 private:
  // Returning early destroys the socket, which closes the connection without a SOCKS reply.
  void take(tcp::socket s) {
    ::fcntl(s.native_handle(), F_SETFD, FD_CLOEXEC);
    boost::system::error_code ec;
    auto peer = s.remote_endpoint(ec);
    // Another user of this computer may not borrow the relay: only this
    // user's programs (the browser) connect through it.
    auto uid = ec ? std::nullopt : peer_uid(peer, local_);
    // A peer whose owner cannot be found, because it has already gone or is not listed, is treated
    // like another user's.
    if (!uid || *uid != ::geteuid()) {
      ++shared_->refused;
      return;
    }
    {
      std::lock_guard lock(shared_->mutex);
      if (shared_->stopped) return;
    }
    // Testing and raising the count are two steps, but only this method raises it and it runs on
    // the Listener's strand, so the limit is not overshot. A Relay that ends in between only
    // lowers it.
    if (shared_->open.load() >= kMaxConnections) return;
    // Raised before the Relay exists, since its destructor lowers the count whatever becomes of
    // the connection.
    ++shared_->open;
    std::make_shared<Relay>(shared_, std::move(s))->start();
  }

  std::shared_ptr<Shared> shared_;
  asio::strand<asio::io_context::executor_type> strand_;
  tcp::acceptor acceptor_;
  tcp::endpoint local_;
  std::uint16_t port_ = 0;
};

}  // namespace

// Returns null when no port could be opened. The pending accept holds a reference to the Listener,
// so letting go of the returned pointer does not end it; stop() does.
std::shared_ptr<NetFilter> NetFilter::start(asio::io_context& io, NetRules rules) {
  auto listener = std::make_shared<Listener>(io, std::move(rules));
  if (!listener->open()) return nullptr;
  listener->accept();
  return listener;
}

}  // namespace zentrova::commands::browser
