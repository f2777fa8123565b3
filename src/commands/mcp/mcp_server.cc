#include "commands/mcp/mcp_server.h"

#include <algorithm>
#include <array>
#include <limits>
#include <list>
#include <mutex>
#include <optional>
#include <vector>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

#include "base/log.h"
#include "shell/lingering_close.h"
#include "commands/mcp/mcp_rpc.h"
#include "commands/mcp/mcp_state.h"

namespace zentrova::commands::mcp {

namespace {

namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using boost::system::error_code;

// Bytes a client may send ahead while its call waits; beyond them the
// connection stops reading until the answer is out.
constexpr std::size_t kReadAheadLimit = 64 * 1024;

// The Host an agent program sends when it calls the URL it was given.
std::string own_host(const tcp::endpoint& local) {
  auto address = local.address();
  return address.is_v6() ? fmt::format("[{}]:{}", address.to_string(), local.port())
                         : fmt::format("{}:{}", address.to_string(), local.port());
}

std::string_view field_text(const http::fields& fields, http::field name) {
  auto v = fields[name];
  return {v.data(), v.size()};
}

bool silent_end(const error_code& ec) {
  static const auto& kHttp = http::make_error_code(http::error::end_of_stream).category();
  return ec.category() != kHttp || ec == http::error::end_of_stream || ec == http::error::partial_message;
}

class Connection;

}  // namespace

// The connections being served, oldest first: both caps count them, and a
// new connection at a cap takes the place of the oldest one that has not
// yet shown a session's token, so that clients holding connections open
// with slow or no headers cannot keep out the agents the endpoint serves.
class ConnectionTable {
 public:
  std::size_t size() const {
    std::lock_guard lock(mutex_);
    return entries_.size();
  }

  // The new connection's number, or none when every connection the caps
  // leave room for has shown a token.
  std::optional<std::uint64_t> enter(const std::shared_ptr<Connection>& c, const net::ip::address& address,
                                     const McpSettings& settings);
  void identified(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    for (auto& e : entries_)
      if (e.id == id) e.identified = true;
  }
  void leave(std::uint64_t id) {
    std::lock_guard lock(mutex_);
    std::erase_if(entries_, [&](const Entry& e) { return e.id == id; });
  }

 private:
  struct Entry {
    std::uint64_t id;
    net::ip::address address;
    bool identified;
    std::weak_ptr<Connection> connection;
  };
  mutable std::mutex mutex_;
  std::list<Entry> entries_;
  std::uint64_t next_ = 0;
};

namespace {

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::weak_ptr<McpState> state, McpSettings settings,
             std::shared_ptr<ConnectionTable> table)
      : stream_(std::move(socket)),
        timer_(stream_.get_executor()),
        state_(std::move(state)),
        settings_(std::move(settings)),
        table_(std::move(table)) {
    error_code ec;
    auto local = stream_.socket().local_endpoint(ec);
    if (!ec) host_ = own_host(local);
  }
  ~Connection() {
    if (id_) table_->leave(*id_);
  }

  void run(std::uint64_t id) {
    id_ = id;
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

  // Made room for a newer connection.
  void evict() {
    net::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // The socket of a connection that was not admitted.
  tcp::socket release() { return stream_.release_socket(); }

 private:
  void read_header() {
    // A kept connection may wait for its next request only so long; the
    // request's own time starts with its first byte.
    if (served_ > 0 && buffer_.size() == 0) return await_request();
    parser_.emplace();
    // The body's size is checked once the header has shown a token. (No
    // limit at all, boost::none, compares below every length here.)
    parser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    request_deadline_ = std::chrono::steady_clock::now() + settings_.request_limit;
    stream_.expires_after(std::min(settings_.header_limit, settings_.request_limit));
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void await_request() {
    stream_.expires_after(settings_.idle_limit);
    stream_.async_read_some(buffer_.prepare(4096), [self = shared_from_this()](error_code ec, std::size_t n) {
      if (ec) return self->close();
      self->buffer_.commit(n);
      self->read_header();
    });
  }

  // Only requests addressed to this server by its own address and port, and
  // sent from no other site, are served.
  bool addressed_here(const http::request<http::string_body>& req) const {
    if (host_.empty() || field_text(req, http::field::host) != host_) return false;
    if (req.count(http::field::origin) == 0) return true;
    return field_text(req, http::field::origin) == "http://" + host_;
  }

  // Everything that can be decided from the header is, before a byte of the
  // body is read: where it was sent, the route, the token and the size.
  void on_header(error_code ec) {
    if (ec && silent_end(ec)) return close();
    if (ec) return answer_before_body({400, "", false});
    auto& req = parser_->get();
    if (!addressed_here(req)) return answer_before_body({403, "", false});
    auto target = std::string_view(req.target().data(), req.target().size());
    target = target.substr(0, target.find('?'));
    if (target != "/mcp") return answer_before_body({404, "", false});
    if (req.method() != http::verb::post) return answer_before_body({405, "", false, true});
    auto state = state_.lock();
    if (!state) return close();
    if (!bearer_session_token(*state, req)) return answer_before_body({401, "", false});
    table_->identified(*id_);
    if (auto length = parser_->content_length(); length && *length > settings_.body_limit)
      return answer_before_body({413, "length limit exceeded", false});
    parser_->body_limit(settings_.body_limit);
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      continue_ = {http::status::continue_, req.version()};
      stream_.expires_at(request_deadline_);
      http::async_write(stream_, continue_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  // A request answered from its header alone: a body that follows is never
  // read, and the connection ends after the answer.
  void answer_before_body(HttpAnswer a) {
    keep_alive_ = parser_->is_done() && parser_->get().keep_alive();
    send(std::move(a));
  }

  void read_body() {
    stream_.expires_at(request_deadline_);
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec == http::error::body_limit) {
        self->keep_alive_ = false;
        return self->send({413, "length limit exceeded", false});
      }
      if (ec) return self->close();
      self->handle();
    });
  }

  void handle() {
    // A tool call may wait for as long as its own limit says.
    stream_.expires_never();
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    auto state = state_.lock();
    if (!state) return close();
    auto outcome = handle_mcp_post(*state, req, req.body());
    req.body().clear();
    req.body().shrink_to_fit();
    if (auto* answer = std::get_if<HttpAnswer>(&outcome)) return send(std::move(*answer));
    begin_wait(std::move(state), std::move(std::get<ToolCallWait>(outcome)));
  }

  // ---- a tool call waiting for the front end ----

  void begin_wait(std::shared_ptr<McpState> state, ToolCallWait wait) {
    wait_state_ = std::move(state);
    wait_ = std::move(wait);
    auto self = shared_from_this();
    if (wait_->limit) {
      timer_.expires_after(*wait_->limit);
      timer_.async_wait([self](error_code ec) {
        if (!ec) self->on_time_limit();
      });
    }
    watch();
    // The slot may complete on any thread (the main thread's resolve, a stop):
    // its answer comes back to this connection's strand.
    wait_->slot->on_complete([self](std::optional<ToolResolution> r) {
      net::post(self->stream_.get_executor(), [self, r = std::move(r)]() mutable { self->on_slot(std::move(r)); });
    });
  }

  // A read kept pending while the call waits: the client's hang-up ends it.
  void watch() {
    watching_ = true;
    stream_.socket().async_read_some(net::buffer(spill_), [self = shared_from_this()](error_code ec, std::size_t n) {
      self->on_watch(ec, n);
    });
  }

  void on_watch(error_code ec, std::size_t n) {
    watching_ = false;
    if (!ec) {
      // Bytes of the client's next request: kept for it.
      buffer_.commit(net::buffer_copy(buffer_.prepare(n), net::buffer(spill_.data(), n)));
      if (wait_) {
        if (buffer_.size() < kReadAheadLimit) watch();
        return;
      }
    } else if (wait_) {
      cancel_pending_call(*wait_state_, wait_->channel, wait_->call_id, "closed");
      end_wait();
      return close();
    }
    if (held_) {
      auto answer = std::move(*held_);
      held_.reset();
      send(std::move(answer));
    }
  }

  void on_slot(std::optional<ToolResolution> r) {
    if (!wait_) return;  // already answered (time limit) or hung up
    if (!r) wait_state_->take_pending(wait_->call_id);
    auto answer = tool_call_answer(wait_->request_id, r);
    cancel_pending_call(*wait_state_, wait_->channel, wait_->call_id, "closed");
    finish_wait(std::move(answer));
  }

  void on_time_limit() {
    if (!wait_) return;
    // When a resolution took the entry first, its answer is on its way.
    if (!cancel_pending_call(*wait_state_, wait_->channel, wait_->call_id, "timeout")) return;
    finish_wait(tool_text_result(wait_->request_id, kTimedOutText, true));
  }

  void end_wait() {
    wait_.reset();
    wait_state_.reset();
    timer_.cancel();
  }

  void finish_wait(HttpAnswer answer) {
    end_wait();
    if (!watching_) return send(std::move(answer));
    // The answer goes out once the watching read has given back the socket.
    held_ = std::move(answer);
    error_code ignored;
    stream_.socket().cancel(ignored);
  }

  // ---- answers ----

  void send(HttpAnswer a) {
    res_ = {};
    res_.version(11);
    res_.result(a.status);
    res_.keep_alive(keep_alive_);
    if (a.json) res_.set(http::field::content_type, "application/json");
    if (a.allow_post) res_.set(http::field::allow, "POST");
    res_.body() = std::move(a.body);
    res_.prepare_payload();
    stream_.expires_after(settings_.transfer_limit);
    http::async_write(stream_, res_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->close();
      // The client may still be sending what was not read: it gets to read
      // the answer before the connection ends.
      if (!self->keep_alive_) return shell::close_lingering(self->stream_.release_socket());
      ++self->served_;
      self->res_ = {};
      self->read_header();
    });
  }

  void close() {
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
    stream_.socket().close(ignored);
  }

  beast::tcp_stream stream_;
  net::steady_timer timer_;
  std::weak_ptr<McpState> state_;
  const McpSettings settings_;
  std::shared_ptr<ConnectionTable> table_;
  std::optional<std::uint64_t> id_;
  std::string host_;  // "127.0.0.1:<port>"; empty when unknown, which refuses all
  std::size_t served_ = 0;
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
  std::chrono::steady_clock::time_point request_deadline_;
  http::response<http::empty_body> continue_;
  http::response<http::string_body> res_;
  bool keep_alive_ = false;

  std::optional<ToolCallWait> wait_;
  std::shared_ptr<McpState> wait_state_;
  bool watching_ = false;
  std::optional<HttpAnswer> held_;
  std::array<char, 4096> spill_{};
};

}  // namespace

McpServer::McpServer(net::io_context& io, std::weak_ptr<McpState> state)
    : io_(io),
      acceptor_(net::make_strand(io)),
      pause_(acceptor_.get_executor()),
      state_(std::move(state)),
      table_(std::make_shared<ConnectionTable>()) {}

std::size_t McpServer::connections() const { return table_->size(); }

std::expected<std::shared_ptr<McpServer>, std::string> McpServer::start(net::io_context& io,
                                                                        std::weak_ptr<McpState> state,
                                                                        const std::string& address) {
  auto server = std::make_shared<McpServer>(io, std::move(state));
  error_code ec;
  auto bind_failed = [&] { return std::unexpected("could not bind local mcp server: " + ec.message()); };
  auto ip = net::ip::make_address(address, ec);
  if (ec) return bind_failed();
  tcp::endpoint endpoint(ip, 0);
  auto& acceptor = server->acceptor_;
  if (acceptor.open(endpoint.protocol(), ec); ec) return bind_failed();
  if (acceptor.bind(endpoint, ec); ec) return bind_failed();
  if (acceptor.listen(net::socket_base::max_listen_connections, ec); ec) return bind_failed();
  auto local = acceptor.local_endpoint(ec);
  if (ec) return std::unexpected("could not read local mcp port: " + ec.message());
  server->port_ = local.port();
  net::dispatch(acceptor.get_executor(), [server] { server->accept(); });
  return server;
}

void McpServer::close() {
  net::post(acceptor_.get_executor(), [self = shared_from_this()] {
    error_code ignored;
    self->acceptor_.close(ignored);
    self->pause_.cancel();
  });
}

namespace {

// The system had no socket to give: it will have one again once some
// connection ends, so the server waits instead of stopping for good.
bool out_of_sockets(const error_code& ec) {
  return ec == net::error::no_descriptors || ec == boost::system::errc::too_many_files_open_in_system ||
         ec == net::error::no_buffer_space || ec == net::error::no_memory;
}

// A connection that went away before it was taken.
bool gone_before_accept(const error_code& ec) {
  return ec == net::error::connection_aborted || ec == boost::system::errc::protocol_error ||
         ec == net::error::interrupted || ec == net::error::try_again;
}

// A connection the caps leave no room for: answered at once without being
// served.
void refuse_busy(tcp::socket socket) {
  static constexpr std::string_view kBusy =
      "HTTP/1.1 503 Service Unavailable\r\ncontent-length: 0\r\nretry-after: 1\r\nconnection: close\r\n\r\n";
  error_code ignored;
  socket.non_blocking(true, ignored);
  socket.write_some(net::buffer(kBusy.data(), kBusy.size()), ignored);
  socket.non_blocking(false, ignored);
  shell::close_lingering(std::move(socket));
}

}  // namespace

std::optional<std::uint64_t> ConnectionTable::enter(const std::shared_ptr<Connection>& c,
                                                    const net::ip::address& address, const McpSettings& settings) {
  std::vector<std::shared_ptr<Connection>> evicted;
  std::optional<std::uint64_t> id;
  {
    std::lock_guard lock(mutex_);
    auto make_room = [&](auto&& counted, std::size_t cap) {
      if (static_cast<std::size_t>(std::ranges::count_if(entries_, counted)) < cap) return true;
      auto oldest = std::ranges::find_if(entries_, [&](const Entry& e) { return !e.identified && counted(e); });
      if (oldest == entries_.end()) return false;
      evicted.push_back(oldest->connection.lock());
      entries_.erase(oldest);
      return true;
    };
    if (make_room([&](const Entry& e) { return e.address == address; }, settings.address_cap) &&
        make_room([](const Entry&) { return true; }, settings.connection_cap)) {
      id = next_++;
      entries_.push_back({*id, address, false, c});
    }
  }
  for (auto& e : evicted)
    if (e) e->evict();
  return id;
}

void McpServer::pause_accepting(const error_code& ec, std::chrono::milliseconds pause) {
  if (!paused_) base::logger(kLogTarget)->warn("[mcp] accepting paused: {}", ec.message());
  paused_ = true;
  pause_.expires_after(pause);
  pause_.async_wait([self = shared_from_this()](error_code ec) {
    if (!ec && self->acceptor_.is_open()) self->accept();
  });
}

void McpServer::accept() {
  acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
    auto state = self->state_.lock();
    if (!state) return;
    const auto& settings = state->settings;
    if (ec && out_of_sockets(ec)) return self->pause_accepting(ec, settings.accept_pause);
    if (ec && !gone_before_accept(ec)) {
      base::logger(kLogTarget)->error("local mcp server stopped: {}", ec.message());
      return;
    }
    if (!ec) {
      if (self->paused_) base::logger(kLogTarget)->info("[mcp] accepting again");
      self->paused_ = false;
      error_code peer_unknown;
      auto peer = socket.remote_endpoint(peer_unknown);
      auto connection = std::make_shared<Connection>(std::move(socket), self->state_, settings, self->table_);
      if (auto id = peer_unknown ? std::nullopt : self->table_->enter(connection, peer.address(), settings))
        connection->run(*id);
      else
        refuse_busy(connection->release());
    }
    self->accept();
  });
}

}  // namespace zentrova::commands::mcp
