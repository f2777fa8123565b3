/*
 * Answers HTTP/1.1 requests on a loopback port, over TLS if asked, with whatever the test's
 * callback returns, and keeps the requests for the test to read. One thread accepts connections
 * and hands each to a thread of its own, which reads a single request, records it, writes the
 * answer and closes. mutex_ guards the recorded requests, the open sockets, the drop count and the
 * stop flag; changed_ wakes those who wait for a drop or for the stop. The destructor ends the
 * accepting thread before it joins the others.
 */
#include "http_stub.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <strings.h>
#include <sys/socket.h>
#include <unistd.h>

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <csignal>
#include <cstdio>
#include <memory>
#include <stdexcept>

#include <fmt/format.h>

namespace zentrova::test {

// Names match without regard to case. The sizes are compared first, or "Content" would match
// "Content-Length".
bool StubRequest::has_header(std::string_view name) const {
  return std::ranges::any_of(headers, [&](const auto& h) {
    return h.first.size() == name.size() && strncasecmp(h.first.data(), name.data(), name.size()) == 0;
  });
}

namespace {

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test TLS setup failed: ") + what);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

// `value` is in OpenSSL's configuration syntax; "hash" and "keyid" are worked out from the
// certificates in the context. X509_add_ext stores a copy, so the extension is freed here.
void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  require(ext != nullptr, "certificate extension");
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key`, signed by `issuer_key` (self-signed when `issuer` is null).
Cert make_certificate(EVP_PKEY* key, const char* common_name, X509* issuer, EVP_PKEY* issuer_key, long serial) {
  Cert cert(X509_new());
  X509* x = cert.get();
  // Versions count from zero: 2 means X.509 v3, the one that allows extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Valid from an hour ago, which allows for small clock differences, until seven days from now.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  // The key must be set before this, as it is what gets hashed. The authority's identifier is in
  // turn what "keyid" copies into the server's certificate.
  add_extension(x, signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer, NID_authority_key_identifier, "keyid");
    add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, signer, NID_ext_key_usage, "serverAuth");
    // Clients compare the host they dialled with this entry, and base() gives them 127.0.0.1.
    add_extension(x, signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  // Last, because the signature covers all the fields set above.
  require(X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "certificate signature");
  return cert;
}

// A server context whose certificate is signed by a new authority; the
// authority's PEM file goes to `ca_file`.
SSL_CTX* make_tls_context(const std::filesystem::path& ca_file) {
  Pkey ca_key(EVP_EC_gen("P-256"));
  Pkey server_key(EVP_EC_gen("P-256"));
  require(ca_key && server_key, "EC keys");
  Cert ca = make_certificate(ca_key.get(), "Zentrova Test CA", nullptr, nullptr, 1);
  Cert server = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  FILE* out = std::fopen(ca_file.c_str(), "wb");
  require(out && PEM_write_X509(out, ca.get()) == 1, "authority file");
  std::fclose(out);
  SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
  // The context takes its own references, so the local owners can free theirs on return.
  require(ctx && SSL_CTX_use_certificate(ctx, server.get()) == 1 && SSL_CTX_use_PrivateKey(ctx, server_key.get()) == 1,
          "server certificate");
  return ctx;
}

// One accepted connection, plain or TLS.
struct Connection {
  int fd;
  SSL* ssl = nullptr;
  ssize_t read(char* buf, std::size_t n) {
    if (!ssl) return ::recv(fd, buf, n, 0);
    int got = SSL_read(ssl, buf, static_cast<int>(n));
    // A clean end and an error both become -1; callers treat any count of zero or less as the end.
    return got > 0 ? got : -1;
  }
  bool write_all(std::string_view data) {
    while (!data.empty()) {
      // Either call may write only a part, hence the loop. MSG_NOSIGNAL turns a client's hang-up
      // into an error instead of SIGPIPE.
      ssize_t n = ssl ? SSL_write(ssl, data.data(), static_cast<int>(data.size()))
                      : ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
      if (n <= 0) return false;
      data.remove_prefix(static_cast<std::size_t>(n));
    }
    return true;
  }
};

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == ' ' || s.back() == '\r')) s.pop_back();
  std::size_t i = 0;
  while (i < s.size() && s[i] == ' ') ++i;
  return s.substr(i);
}

}  // namespace

HttpStub::HttpStub(Answerer answer, std::optional<StubTls> tls) : answer_(std::move(answer)) {
  if (tls) {
    tls_ = make_tls_context(tls->ca_file);
    // TLS writes to the socket itself: a client that hangs up must not end the test program.
    std::signal(SIGPIPE, SIG_IGN);
  }
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  // The port stays zero, so the system picks a free one, and getsockname reads it back.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::listen(listen_fd_, 16);
  socklen_t len = sizeof addr;
  ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&addr), &len);
  port_ = ntohs(addr.sin_port);
  // Started last, since the thread uses the listening socket and tls_ at once.
  acceptor_ = std::thread([this] { accept_loop(); });
}

HttpStub::~HttpStub() {
  {
    std::lock_guard lock(mutex_);
    // accept_loop checks the flag under the same lock, so a connection is either in open_fds_ and
    // shut down here, or closed there unserved. Shutting down wakes a thread blocked on its
    // socket; finish() does the closing.
    stopping_ = true;
    for (int fd : open_fds_) ::shutdown(fd, SHUT_RDWR);
  }
  changed_.notify_all();
  ::shutdown(listen_fd_, SHUT_RDWR);
  // Joined first, as this thread is the one that adds to threads_.
  acceptor_.join();
  for (auto& t : threads_) t.join();
  ::close(listen_fd_);
  SSL_CTX_free(static_cast<SSL_CTX*>(tls_));
}

std::string HttpStub::base() const { return fmt::format("{}://127.0.0.1:{}", tls_ ? "https" : "http", port_); }

std::vector<StubRequest> HttpStub::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

bool HttpStub::wait_dropped(std::chrono::milliseconds timeout) {
  std::unique_lock lock(mutex_);
  // Returns at once if a drop was counted before the call.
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
  Connection conn{fd};
  auto finish = [&] {
    if (conn.ssl) {
      SSL_shutdown(conn.ssl);
      SSL_free(conn.ssl);
    }
    std::lock_guard lock(mutex_);
    // Removed and closed under one lock, so the destructor cannot shut down a descriptor number
    // that has since been given to something else.
    std::erase(open_fds_, fd);
    ::close(fd);
  };
  if (tls_) {
    conn.ssl = SSL_new(static_cast<SSL_CTX*>(tls_));
    if (!conn.ssl || SSL_set_fd(conn.ssl, fd) != 1 || SSL_accept(conn.ssl) != 1) return finish();
  }
  std::size_t end;
  // The head may arrive in pieces. A client that leaves before the blank line is neither recorded
  // nor counted as dropped.
  while ((end = in.find("\r\n\r\n")) == std::string::npos) {
    ssize_t n = conn.read(buf, sizeof buf);
    if (n <= 0) return finish();
    in.append(buf, static_cast<std::size_t>(n));
  }
  StubRequest req;
  std::string head = in.substr(0, end);
  std::size_t line_end = head.find("\r\n");
  std::string first = head.substr(0, line_end);
  req.method = first.substr(0, first.find(' '));
  // For "GET /a?b HTTP/1.1" the last space is at 8, so 8 - 3 - 1 = 4 characters from position 4
  // give "/a?b".
  req.target = first.substr(req.method.size() + 1, first.rfind(' ') - req.method.size() - 1);
  std::size_t length = 0;
  // `p` stands on the line break before a header. `head` lacks the closing blank line, so the last
  // header finds no further break and ends the loop.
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
    ssize_t n = conn.read(buf, sizeof buf);
    if (n <= 0) break;
    req.body.append(buf, static_cast<std::size_t>(n));
  }
  {
    std::lock_guard lock(mutex_);
    // Recorded before the answer goes out, so a test that has its answer also finds the request.
    requests_.push_back(req);
  }
  // Called without the lock, on this connection's thread: answers to parallel requests may run at
  // the same time.
  StubAnswer a = answer_(req);
  std::size_t total = 0;
  for (const auto& c : a.chunks) total += c.size();
  std::string out = fmt::format("HTTP/1.1 {} {}\r\nConnection: close\r\n", a.status, a.reason);
  for (const auto& [n, v] : a.headers) out += fmt::format("{}: {}\r\n", n, v);
  // A cut-short answer of 5 bytes announces 6, so the client sees the body end early. Bytes from
  // `more` are not in the total.
  const std::uint64_t announced = a.announced_length.value_or(total + (a.cut_short ? 1 : 0));
  out += a.content_length ? fmt::format("Content-Length: {}\r\n\r\n", announced)
                          : std::string("Transfer-Encoding: chunked\r\n\r\n");
  bool ok = conn.write_all(out);
  for (std::size_t i = 0; ok && i < a.chunks.size(); ++i) {
    if (i > 0 && a.pause.count() > 0) {
      std::unique_lock lock(mutex_);
      // A stop ends the pause early and leaves `ok` true, so it does not count as a drop.
      if (changed_.wait_for(lock, a.pause, [this] { return stopping_; })) break;
    }
    const auto& c = a.chunks[i];
    // Chunk sizes are in hex: 26 bytes are announced as "1a".
    ok = conn.write_all(a.content_length ? c : fmt::format("{:x}\r\n{}\r\n", c.size(), c));
  }
  while (ok && a.more) {
    auto c = a.more();
    if (!c) break;
    ok = conn.write_all(a.content_length ? *c : fmt::format("{:x}\r\n{}\r\n", c->size(), *c));
  }
  // The zero-size chunk ends a chunked body; a cut-short answer goes without it.
  if (ok && !a.content_length && !a.cut_short) ok = conn.write_all("0\r\n\r\n");
  if (!ok) {
    std::lock_guard lock(mutex_);
    // Writes that fail because the stub is shutting down are not the client's doing.
    if (!stopping_) ++dropped_;
  }
  changed_.notify_all();
  finish();
}

}  // namespace zentrova::test
