#pragma once
// The endpoint's HTTP server on the loopback interface: POST /mcp for the
// JSON-RPC requests, 405 for the other methods there, 404 elsewhere. Every
// connection is served on its own strand of the shared runtime; a tool call
// holds its connection, with a read kept pending so that a hang-up ends the
// wait at once.
//
// Any local program, and any web page through the user's browser, can reach
// a loopback port, so the server keeps itself usable against them: a header
// must arrive in time and a kept connection may idle only so long, the
// connections served at once are capped (503 beyond), a refused accept (out
// of descriptors) pauses and accepts again, and a request whose Host is not
// this server's own address and port, or whose Origin is another site's, is
// refused with 403 before anything else is read from it: a page that
// rebinds its DNS name to 127.0.0.1 sends its own name as Host.
#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>

namespace zentrova::commands::mcp {

class McpState;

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
  std::size_t connections() const { return open_->load(); }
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
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace zentrova::commands::mcp
