#include "http_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>

#include <fmt/format.h>

namespace zentrova::test {

bool StubRequest::has_header(std::string_view name) const {
  return std::ranges::any_of(headers, [&](const auto& h) {
    return h.first.size() == name.size() && strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
}

namespace {

bool write_all(int fd, std::string_view data) {
  while (!data.empty()) {
    ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
    if (n <= 0) return false;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

HttpStub::HttpStub(Answerer answer) : answer_(std::move(answer)) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpStub::~HttpStub() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
}

std::string HttpStub::base() const { return fmt::format("http://127.0.0.1:{}", port_); }

std::vector<StubRequest> HttpStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpStub::wait_dropped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  return changed_.wait_for(lock, timeout, [this] { return dropped_ > 0; });
}

void HttpStub::accept_loop() {
  while (true) {
    int fd = ::accept(listen_fd_, nullptr, nullptr);
    std::lock_guard lock(mutex_);
    if (fd < 0 || stopping_) {
      if (fd >= 0) ::close(fd);
      return;
    }
    open_fds_.push_back(fd);
    threads_.emplace_back([this, fd] { serve(fd); });
  }
}

void HttpStub::serve(int fd) {
  std::string in;
  char buf[65536];
  auto finish = [&] {
    std::lock_guard lock(mutex_);
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  std::size_t end;
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return finish();
    in.append(buf, static_cast<std::size_t>(n));
  }
  StubRequest req;
  std::string head = in.substr(0, end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  req.method = first.substr(0, first.find(' '));
  req.target = first.substr(req.method.size() + 1, first.rfind(' ') - req.method.size() - 1);
  std::size_t length = 0;
  for (std::size_t p = line_end; p != std::string::npos && p < head.size();) {
    std::size_t q = head.find("\r\n", p + 2);
    std::string line = head.substr(p + 2, q == std::string::npos ? std::string::npos : q - p - 2);
    if (auto colon = line.find(':'); colon != std::string::npos) {
      req.headers.emplace_back(line.substr(0, colon), trim(line.substr(colon + 1)));
      if (strcasecmp(req.headers.back().first.c_str(), "content-length") == 0)
        length = std::stoul(req.headers.back().second);
    }
    p = q;
  }
  req.body = in.substr(end + 4);
  while (req.body.size() < length) {
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    requests_.push_back(req);
  }
  StubAnswer a = answer_(req);
  std::size_t total = 0;
  for (const auto& c : a.chunks) total += c.size();
  std::string out = fmt::format("HTTP/1.1 {} Stub\r\nConnection: close\r\n", a.status);
  for (const auto& [n, v] : a.headers) out += fmt::format("{}: {}\r\n", n, v);
  const std::uint64_t announced = a.announced_length.value_or(total + (a.cut_short ? 1 : 0));
  out += a.content_length ? fmt::format("Content-Length: {}\r\n\r\n", announced)
                          : std::string("Transfer-Encoding: chunked\r\n\r\n");
  bool ok = write_all(fd, out);
  for (std::size_t i = 0; ok && i < a.chunks.size(); ++i) {
    if (i > 0 && a.pause.count() > 0) {
      std::unique_lock lock(mutex_);
      if (changed_.wait_for(lock, a.pause, [this] { return stopping_; })) break;
    }
    const auto& c = a.chunks[i];
    ok = write_all(fd, a.content_length ? c : fmt::format("{:x}\r\n{}\r\n", c.size(), c));
  }
  if (ok && !a.content_length && !a.cut_short) ok = write_all(fd, "0\r\n\r\n");
  if (!ok) {
    std::lock_guard lock(mutex_);
    if (!stopping_) ++dropped_;
  }
  changed_.notify_all();
  finish();
}

}  // namespace zentrova::test
