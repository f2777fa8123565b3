#pragma once
// A stand-in HTTP server for tests: plain HTTP or TLS on 127.0.0.1, a thread
// per connection, answers chosen per request by the test, bodies sent in
// chunks with pauses or made as they go, with or without a length, cut short
// on cue; and every request recorded with its headers. Stopped (connections
// closed) when destroyed.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "gtest/hang_limit.h"

namespace zentrova::test {

using StubHeaders = std::vector<std::pair<std::string, std::string>>;

struct StubRequest {
  std::string method;
  std::string target;  // path and query as sent
  StubHeaders headers;  // as sent, in order
  std::string body;
  bool has_header(std::string_view name) const;
};

struct StubAnswer {
  int status = 200;
  StubHeaders headers;
  std::vector<std::string> chunks;
  std::chrono::milliseconds pause{0};  // before every chunk after the first
  bool content_length = true;          // false: chunked transfer coding
  bool cut_short = false;              // promise one byte more than sent, then close
  std::string reason = "Stub";         // of the status line
  // Announced as the Content-Length in place of the true length (the
  // connection closes after the chunks, whatever was promised).
  std::optional<std::uint64_t> announced_length = std::nullopt;
  // Chunks made one at a time after `chunks`, until it answers none: a body
  // far larger than the test would hold. Its chunks are not counted into the
  // length; set `announced_length` or send it chunked.
  std::function<std::optional<std::string>()> more = nullptr;
};

// Serving over TLS: the certificate (for 127.0.0.1) is signed by a
// certificate authority made for this stub, whose PEM file is written to
// `ca_file` for the client to trust.
struct StubTls {
  std::filesystem::path ca_file;
};

class HttpStub {
 public:
  using Answerer = std::function<StubAnswer(const StubRequest&)>;
  explicit HttpStub(Answerer answer, std::optional<StubTls> tls = std::nullopt);
  ~HttpStub();
  HttpStub(const HttpStub&) = delete;
  HttpStub& operator=(const HttpStub&) = delete;

  std::string base() const;  // "http://127.0.0.1:<port>", or "https://…" over TLS
  std::vector<StubRequest> requests() const;
  // Waits until the peer of a connection closed it before its answer was
  // fully written (a cancelled transfer); false on time-out.
  bool wait_dropped(std::chrono::milliseconds timeout);

 private:
  void accept_loop();
  void serve(int fd);

  Answerer answer_;
  void* tls_ = nullptr;  // SSL_CTX
  int listen_fd_ = -1;
  unsigned short port_ = 0;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stopping_ = false;
  int dropped_ = 0;
  std::vector<StubRequest> requests_;
  std::vector<int> open_fds_;
  std::vector<std::thread> threads_;
  std::thread acceptor_;
};

// A server that takes requests and sends nothing back until `release` (or its
// end): a model server that never answers.
class SilentHttpStub {
 public:
  SilentHttpStub()
      : stub_([this](const StubRequest&) {
          std::unique_lock lock(mutex_);
          ++taken_;
          changed_.notify_all();
          changed_.wait(lock, [this] { return released_; });
          return StubAnswer{200, {}, {"late"}};
        }) {}
  ~SilentHttpStub() { release(); }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  // Waits until `n` requests are held; false on time-out.
  bool wait_taken(int n, std::chrono::milliseconds timeout = kHangLimit) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return taken_ >= n; });
  }
  std::string base() const { return stub_.base(); }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  int taken_ = 0;
  bool released_ = false;
  HttpStub stub_;  // last: its threads stop before the state they use goes
};

}  // namespace zentrova::test
