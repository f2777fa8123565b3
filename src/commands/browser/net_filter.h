#pragma once
// The only way out of the agents' browser: a SOCKS5 relay on 127.0.0.1 that
// the browser is started with as its proxy. The browser hands every
// connection it makes (pages, frames, workers, redirects, WebSocket
// handshakes) to the relay by host name and port and resolves no names of its
// own; the relay resolves each name itself, refuses it unless every address
// is public (or let through), and connects to the very addresses it checked.
// So the address rules hold whatever DevTools messages the page sends, and a
// name cannot answer a public address to one connection and an inner one to
// the next.
#include <cstdint>
#include <memory>

#include <boost/asio/io_context.hpp>

#include "commands/browser/addresses.h"

namespace zentrova::commands::browser {

struct NetRules {
  Resolver resolve = system_resolver();
  AddressRule allowed = is_public_address;
  LetThrough let_through;
};

class NetFilter {
 public:
  // Connections open at once; a browser needs far fewer.
  static constexpr std::size_t kMaxConnections = 512;

  // Listens on an ephemeral loopback port; none when it cannot.
  static std::shared_ptr<NetFilter> start(boost::asio::io_context& io, NetRules rules);
  virtual ~NetFilter() = default;
  virtual std::uint16_t port() const = 0;
  // Stops listening and ends every relayed connection.
  virtual void stop() = 0;
  // Connections refused by the rules so far.
  virtual std::uint64_t refused() const = 0;
};

}  // namespace zentrova::commands::browser
