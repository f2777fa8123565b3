/*
 * Stops sending on a finished connection and hands the socket to a `Drain`, which discards input
 * until the peer closes, a read fails, or the byte or time limit is reached, and then closes it.
 */
#include "shell/lingering_close.h"

#include <array>
#include <atomic>
#include <memory>

#include <boost/asio/steady_timer.hpp>

namespace zentrova::shell {

namespace {

namespace net = boost::asio;
using boost::system::error_code;

std::atomic<std::size_t> g_lingering{0};

// Kept alive only by its pending handlers; the slot counted in `close_lingering` is given back
// when the last one is gone.
class Drain : public std::enable_shared_from_this<Drain> {
 public:
  Drain(net::ip::tcp::socket socket, std::size_t bytes)
      : socket_(std::move(socket)), timer_(socket_.get_executor()), left_(bytes) {}
  ~Drain() { --g_lingering; }

  void start(std::chrono::milliseconds time) {
    timer_.expires_after(time);
    timer_.async_wait([self = shared_from_this()](error_code ec) {
      if (!ec) self->finish();
    });
    read();
  }

 private:
  void read() {
    socket_.async_read_some(net::buffer(scratch_), [self = shared_from_this()](error_code ec, std::size_t n) {
      // Testing the limit first keeps the unsigned `left_` from wrapping.
      if (ec || n >= self->left_) return self->finish();
      self->left_ -= n;
      self->read();
    });
  }

  void finish() {
    error_code ignored;
    timer_.cancel();
    socket_.close(ignored);
  }

  net::ip::tcp::socket socket_;
  net::steady_timer timer_;
  std::size_t left_;
  std::array<char, 16 * 1024> scratch_{};
};

}  // namespace

void close_lingering(net::ip::tcp::socket socket, const Lingering& limits) {
  error_code ignored;
  socket.shutdown(net::ip::tcp::socket::shutdown_send, ignored);
  // Counting before comparing claims the slot atomically: with a limit of 256, the 257th caller
  // sees 257, gives it back and closes at once.
  if (++g_lingering > limits.sockets || !socket.is_open()) {
    --g_lingering;
    socket.close(ignored);
    return;
  }
  std::make_shared<Drain>(std::move(socket), limits.bytes)->start(limits.time);
}

}  // namespace zentrova::shell
