#pragma once
// The endpoint's HTTP server on the loopback interface: POST /mcp for the
// JSON-RPC requests, 405 for the other methods there, 404 elsewhere. Every
// connection is served on its own strand of the shared runtime; a tool call
// holds its connection, with a read kept pending so that a hang-up ends the
// wait at once.
//
// Any local program, and any web page through the user's browser, can reach
// a loopback port, so the server keeps itself usable against them: a whole
// request must arrive in time (its header sooner) and a kept connection may
// idle only so long; the connections served at once, and from one client
// address, are capped, and at a cap a new connection takes the place of the
// oldest one that has not shown a token yet (503 when all have); a refused
// accept (out of descriptors) pauses and accepts again. Everything the
// header decides is decided before any body is read: a request whose Host
// is not this server's own address and port, or whose Origin is another
// site's, is refused with 403 (a page that rebinds its DNS name to
// 127.0.0.1 sends its own name as Host), then the route, then the token
// (401), then the announced size (413). A refused request's connection ends
// lingering, so the client reads the answer instead of a reset.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zentrova::commands::mcp {

class McpState;
class ConnectionTable;

class McpServer : public std::enable_shared_from_this<McpServer> {
 public:
  // Binds `address`:0 and starts accepting. The error is the start's failure
  // text ("could not bind local mcp server: …" or "could not read local mcp
  // port: …").
  static std::expected<std::shared_ptr<McpServer>, std::string> start(boost::asio::io_context& io,
                                                                      std::weak_ptr<McpState> state,
                                                                      const std::string& address);
  std::uint16_t port() const { return port_; }
  // Connections being served now.
  std::size_t connections() const;
  // Stops accepting; connections in flight finish on their own.
  void close();

  McpServer(boost::asio::io_context& io, std::weak_ptr<McpState> state);

 private:
  void accept();
  void pause_accepting(const boost::system::error_code& ec, std::chrono::milliseconds pause);

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer pause_;
  bool paused_ = false;
  std::weak_ptr<McpState> state_;
  std::uint16_t port_ = 0;
  std::shared_ptr<ConnectionTable> table_;
};

}  // namespace zentrova::commands::mcp
