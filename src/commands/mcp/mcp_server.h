#pragma once
// The endpoint's HTTP server on the loopback interface: POST /mcp for the
// JSON-RPC requests, 405 for the other methods there, 404 elsewhere. Every
// connection is served on its own strand of the shared runtime; a tool call
// holds its connection, with a read kept pending so that a hang-up ends the
// wait at once.
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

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
  // Stops accepting; connections in flight finish on their own.
  void close();

  McpServer(boost::asio::io_context& io, std::weak_ptr<McpState> state);

 private:
  void accept();

  boost::asio::io_context& io_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::weak_ptr<McpState> state_;
  std::uint16_t port_ = 0;
};

}  // namespace zentrova::commands::mcp
