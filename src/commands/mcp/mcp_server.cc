#include "commands/mcp/mcp_server.h"

#include <array>
#include <optional>

#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include "base/log.h"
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

class Connection : public std::enable_shared_from_this<Connection> {
 public:
  Connection(tcp::socket socket, std::weak_ptr<McpState> state)
      : stream_(std::move(socket)), timer_(stream_.get_executor()), state_(std::move(state)) {}

  void run() {
    net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
  }

 private:
  void read_header() {
    auto state = state_.lock();
    if (!state) return close();
    parser_.emplace();
    parser_->body_limit(state->settings.body_limit);
    http::async_read_header(stream_, buffer_, *parser_,
                            [self = shared_from_this()](error_code ec, std::size_t) { self->on_header(ec); });
  }

  void on_header(error_code ec) {
    if (ec) return refuse(ec);
    auto& req = parser_->get();
    if (beast::iequals(req[http::field::expect], "100-continue")) {
      continue_ = {http::status::continue_, req.version()};
      http::async_write(stream_, continue_, [self = shared_from_this()](error_code ec, std::size_t) {
        if (ec) return self->close();
        self->read_body();
      });
      return;
    }
    read_body();
  }

  void read_body() {
    http::async_read(stream_, buffer_, *parser_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec) return self->refuse(ec);
      self->handle();
    });
  }

  // A request that could not be read: too large gets its answer, anything
  // else ends the connection.
  void refuse(error_code ec) {
    keep_alive_ = false;
    if (ec == http::error::body_limit) return send({413, "length limit exceeded", false});
    close();
  }

  void handle() {
    auto& req = parser_->get();
    keep_alive_ = req.keep_alive();
    auto target = std::string_view(req.target().data(), req.target().size());
    target = target.substr(0, target.find('?'));
    if (target != "/mcp") return send({404, "", false});
    if (req.method() != http::verb::post) return send({405, "", false, true});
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
    http::async_write(stream_, res_, [self = shared_from_this()](error_code ec, std::size_t) {
      if (ec || !self->keep_alive_) return self->close();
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
  beast::flat_buffer buffer_;
  std::optional<http::request_parser<http::string_body>> parser_;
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
    : io_(io), acceptor_(net::make_strand(io)), state_(std::move(state)) {}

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
  });
}

void McpServer::accept() {
  acceptor_.async_accept(net::make_strand(io_), [self = shared_from_this()](error_code ec, tcp::socket socket) {
    if (ec == net::error::operation_aborted || !self->acceptor_.is_open()) return;
    if (ec && ec != net::error::connection_aborted) {
      base::logger(kLogTarget)->error("local mcp server stopped: {}", ec.message());
      return;
    }
    if (!ec) std::make_shared<Connection>(std::move(socket), self->state_)->run();
    self->accept();
  });
}

}  // namespace zentrova::commands::mcp
