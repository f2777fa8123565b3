#pragma once
// What the endpoint's tests share: an HTTP client over libcurl that keeps its
// connection, the records a session's channel received, the endpoint's log
// lines, and requests built the way an agent program sends them.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <spdlog/sinks/base_sink.h>

#include "base/log.h"
#include "commands/mcp/mcp_state.h"
#include "hang_limit.h"

namespace zentrova::commands::mcp::testing {

struct Reply {
  long status = 0;
  std::map<std::string, std::string> headers;  // names in lower case
  std::string body;
};

// One connection, reused from request to request as a client with
// keep-alive would.
class Client {
 public:
  Client() : h_(curl_easy_init()) {}
  ~Client() { curl_easy_cleanup(h_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  Reply request(const std::string& method, const std::string& url, const std::vector<std::string>& headers = {},
                const std::optional<std::string>& body = std::nullopt) {
    Reply reply;
    curl_easy_reset(h_);
    curl_easy_setopt(h_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(h_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(h_, CURLOPT_TIMEOUT_MS, static_cast<long>(give_up_after_.count()));
    if (body) {
      curl_easy_setopt(h_, CURLOPT_POSTFIELDS, body->data());
      curl_easy_setopt(h_, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body->size()));
    } else if (method == "GET") {
      curl_easy_setopt(h_, CURLOPT_HTTPGET, 1L);
    }
    curl_slist* list = nullptr;
    for (const auto& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(h_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(h_, CURLOPT_WRITEFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
      static_cast<std::string*>(out)->append(p, s * n);
      return s * n;
    });
    curl_easy_setopt(h_, CURLOPT_WRITEDATA, &reply.body);
    curl_easy_setopt(h_, CURLOPT_HEADERFUNCTION, +[](char* p, size_t s, size_t n, void* out) {
      std::string line(p, s * n);
      auto colon = line.find(':');
      if (colon != std::string::npos) {
        std::string name = line.substr(0, colon);
        for (auto& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto value = line.substr(colon + 1);
        while (!value.empty() && (value.front() == ' ')) value.erase(0, 1);
        while (!value.empty() && (value.back() == '\r' || value.back() == '\n')) value.pop_back();
        (*static_cast<std::map<std::string, std::string>*>(out))[name] = value;
      }
      return s * n;
    });
    curl_easy_setopt(h_, CURLOPT_HEADERDATA, &reply.headers);
    auto rc = curl_easy_perform(h_);
    curl_slist_free_all(list);
    if (rc == CURLE_OK) curl_easy_getinfo(h_, CURLINFO_RESPONSE_CODE, &reply.status);
    long connects = 0;
    curl_easy_getinfo(h_, CURLINFO_NUM_CONNECTS, &connects);
    new_connections_ += connects;
    return reply;
  }

  long new_connections() const { return new_connections_; }
  // A bound for requests to a server that may not answer at all (status 0).
  void give_up_after(std::chrono::milliseconds bound) { give_up_after_ = bound; }

 private:
  CURL* h_;
  std::chrono::milliseconds give_up_after_{0};
  long new_connections_ = 0;
};

// A raw connection to the endpoint (-1 when refused), for what an HTTP
// client does not do: hang up mid-call, send half a header, sit idle.
inline int connect_to(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// What the server sends on a raw connection until it closes it; none when
// it is still open after `bound` (the server never hung up).
inline std::optional<std::string> read_until_closed(int fd, std::chrono::milliseconds bound) {
  std::string got;
  auto until = std::chrono::steady_clock::now() + bound;
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char buf[4096];
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return got;
    got.append(buf, static_cast<std::size_t>(n));
  }
}

// The records one session's channel received, and a switch that makes its
// sends fail as a closed page's would.
class Records {
 public:
  CallChannel channel() {
    return [this](const Json& record) {
      std::lock_guard lock(mutex_);
      if (!open_) return false;
      records_.push_back(record);
      changed_.notify_all();
      return true;
    };
  }
  void close() {
    std::lock_guard lock(mutex_);
    open_ = false;
  }
  // Waits for the n-th record (1-based); null on time-out.
  Json wait(std::size_t n, std::chrono::milliseconds limit = test::kHangLimit) {
    std::unique_lock lock(mutex_);
    if (!changed_.wait_for(lock, limit, [&] { return records_.size() >= n; })) return nullptr;
    return records_[n - 1];
  }
  std::vector<Json> all() {
    std::lock_guard lock(mutex_);
    return records_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Json> records_;
  bool open_ = true;
};

// The endpoint's log lines, as their text.
class LogLines : public spdlog::sinks::base_sink<std::mutex> {
 public:
  static std::shared_ptr<LogLines> install() {
    static auto sink = [] {
      auto s = std::make_shared<LogLines>();
      base::add_log_sink(s);
      return s;
    }();
    sink->clear();
    return sink;
  }
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    if (std::string_view(msg.logger_name.data(), msg.logger_name.size()) == kLogTarget)
      lines_.emplace_back(msg.payload.data(), msg.payload.size());
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

// A request as an agent program sends it: the version and capabilities in
// "_meta" and the headers that repeat them.
struct Rpc {
  std::string method;
  Json params = Json::object();
  Json id = 1;

  std::string body() const {
    Json p = params;
    p["_meta"] = Json{{"io.modelcontextprotocol/protocolVersion", kProtocolVersion},
                      {"io.modelcontextprotocol/clientCapabilities", Json::object()}};
    return Json{{"jsonrpc", "2.0"}, {"id", id}, {"method", method}, {"params", p}}.dump();
  }
  std::vector<std::string> headers(const std::string& token) const {
    std::vector<std::string> h{"Authorization: Bearer " + token,
                               "MCP-Protocol-Version: " + std::string(kProtocolVersion), "Mcp-Method: " + method,
                               "Expect:"};
    if (params.contains("name") && params["name"].is_string())
      h.push_back("Mcp-Name: " + params["name"].get<std::string>());
    return h;
  }
};

}  // namespace zentrova::commands::mcp::testing
