#pragma once
// How every HTTP server of the program ends a connection after its last
// answer, a refusal before the body was read (413, 401, 400) above all.
//
// A client that sends its whole body before it reads (most do) is still
// sending when the answer goes out. Closing at once with those bytes unread
// makes the kernel reset the connection, and the client sees the reset
// instead of the answer. So the server stops sending (its FIN follows the
// answer), reads and drops what the client still sends until it closes, and
// only then closes: bounded in time and bytes, and in how many sockets
// linger at once, so a client cannot hold the server's descriptors with it.
#include <chrono>
#include <cstddef>

#include <boost/asio/ip/tcp.hpp>

namespace zentrova::shell {

struct Lingering {
  std::chrono::milliseconds time = std::chrono::seconds(5);
  std::size_t bytes = 64 * 1024 * 1024;
  // Sockets of the whole process lingering at once; beyond, one closes at once.
  std::size_t sockets = 256;
};

// Shuts down the sending side of `socket` (all answers must be written),
// drains what the peer sends within `limits`, then closes. Runs on the
// socket's executor; nothing to wait for.
void close_lingering(boost::asio::ip::tcp::socket socket, const Lingering& limits = {});

}  // namespace zentrova::shell
