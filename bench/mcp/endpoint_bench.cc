// "tools/list" round trips per second on the MCP endpoint over keep-alive
// connections, beside a bare Beast server on the same runtime that answers
// every request with a fixed body of the same size: what the bearer check,
// the header checks and the JSON work cost on top of serving HTTP.
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "commands/mcp/mcp_commands.h"
#include "commands/mcp/mcp_test_support.h"
#include "shell/runtime.h"

using namespace zentrova;
using namespace zentrova::commands::mcp;
namespace net = boost::asio;
namespace beast = boost::beast;
namespace http = beast::http;
using tcp = net::ip::tcp;
using Clock = std::chrono::steady_clock;

namespace {

// The peer: reads a request, answers the fixed body, keeps the connection.
class FixedConnection : public std::enable_shared_from_this<FixedConnection> {
 public:
  FixedConnection(tcp::socket s, const std::string& body) : stream_(std::move(s)), body_(body) {}
  void read() {
    req_ = {};
    http::async_read(stream_, buffer_, req_, [self = shared_from_this()](beast::error_code ec, std::size_t) {
      if (ec) return;
      self->res_ = {http::status::ok, 11};
      self->res_.keep_alive(self->req_.keep_alive());
      self->res_.set(http::field::content_type, "application/json");
      self->res_.body() = self->body_;
      self->res_.prepare_payload();
      http::async_write(self->stream_, self->res_, [self](beast::error_code ec, std::size_t) {
        if (!ec) self->read();
      });
    });
  }

 private:
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  http::request<http::string_body> req_;
  http::response<http::string_body> res_;
  const std::string& body_;
};

class FixedServer {
 public:
  FixedServer(net::io_context& io, std::string body)
      : io_(io), acceptor_(net::make_strand(io), tcp::endpoint(net::ip::make_address("127.0.0.1"), 0)),
        body_(std::move(body)) {
    accept();
  }
  std::string url() const { return fmt::format("http://127.0.0.1:{}/mcp", acceptor_.local_endpoint().port()); }

 private:
  void accept() {
    acceptor_.async_accept(net::make_strand(io_), [this](beast::error_code ec, tcp::socket s) {
      if (ec) return;
      std::make_shared<FixedConnection>(std::move(s), body_)->read();
      accept();
    });
  }
  net::io_context& io_;
  tcp::acceptor acceptor_;
  std::string body_;
};

// Round trips per second of `clients` keep-alive connections, `each` requests apiece.
double round_trips_per_second(const std::string& url, const std::vector<std::string>& headers,
                              const std::string& body, int clients, int each) {
  std::atomic<int> ready{0};
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  std::atomic<long> failures{0};
  for (int c = 0; c < clients; ++c)
    threads.emplace_back([&] {
      testing::Client client;
      client.request("POST", url, headers, body);  // connect before the clock starts
      ++ready;
      while (!go) std::this_thread::yield();
      for (int i = 0; i < each; ++i)
        if (client.request("POST", url, headers, body).status != 200) ++failures;
    });
  while (ready < clients) std::this_thread::yield();
  auto start = Clock::now();
  go = true;
  for (auto& t : threads) t.join();
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (failures) std::fprintf(stderr, "%ld requests failed\n", failures.load());
  return clients * each / seconds;
}

}  // namespace

int main() {
  auto state = std::make_shared<McpState>();
  // A session of the size the front end opens: a dozen tools with schemas.
  Json tools = Json::array();
  for (int i = 0; i < 12; ++i)
    tools.push_back({{"name", fmt::format("tool_{}", i)},
                     {"description", "Looks something up in the open database and answers with what it found."},
                     {"inputSchema",
                      {{"type", "object"},
                       {"properties", {{"query", {{"type", "string"}}}, {"limit", {{"type", "integer"}}}}},
                       {"required", {"query"}}}}});
  auto info = mcp_start(state, *read_tool_descriptors(tools), std::nullopt, [](const Json&) { return true; });
  if (!info) {
    std::fprintf(stderr, "start failed: %s\n", info.error().c_str());
    return 1;
  }
  testing::Rpc list{"tools/list"};
  const auto headers = list.headers((*info)["token"]);
  const auto body = list.body();
  testing::Client probe;
  const auto answer = probe.request("POST", (*info)["url"], headers, body).body;
  FixedServer peer(shell::Runtime::get().io(), answer);

  constexpr int kClients = 4, kEach = 5000;
  double ours = 0, theirs = 0;
  for (int round = 0; round < 3; ++round) {  // best of three
    ours = std::max(ours, round_trips_per_second((*info)["url"], headers, body, kClients, kEach));
    theirs = std::max(theirs, round_trips_per_second(peer.url(), headers, body, kClients, kEach));
  }
  std::printf("%s", fmt::format("tools/list ({} byte answer, {} keep-alive clients): endpoint {:.0f}/s, "
                                "fixed-body Beast server {:.0f}/s, ratio {:.2f} (target <= 1.5)\n",
                                answer.size(), kClients, ours, theirs, theirs / ours)
                        .c_str());
  return 0;
}
