#pragma once
// Test helpers for the updater: a release server on 127.0.0.1 over TLS (the
// stand-in server with a certificate authority made for the test), and
// minisign keys and signatures made with OpenSSL in the minisign file layout.
#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "base/base64.h"

namespace zentrova::shell::updater::fixtures {

using base::base64_encode;

// An Ed25519 key pair with a random key id.
class SigningKey {
 public:
  SigningKey();
  ~SigningKey();
  SigningKey(const SigningKey&) = delete;
  SigningKey& operator=(const SigningKey&) = delete;

  // The two-line public-key file, and the Base64 of that file as the
  // updater's settings carry it.
  std::string public_key_file() const;
  std::string configured_pubkey() const { return base64_encode(public_key_file()); }
  // A .minisig file over `data`: prehashed ("ED") or legacy ("Ed").
  std::string sign(std::string_view data, bool prehashed = true,
                   std::string_view trusted_comment = "timestamp:1700000000\tfile:package") const;
  // A release's signature as the release tooling writes it: the trusted
  // comment names the package file and its version.
  std::string sign_release(std::string_view data, std::string_view file, std::string_view version,
                           bool prehashed = true) const;
  const std::array<std::uint8_t, 8>& key_id() const { return key_id_; }

 private:
  std::string raw_sign(std::string_view message) const;
  void* pkey_ = nullptr;  // EVP_PKEY
  std::array<std::uint8_t, 8> key_id_{};
  std::array<std::uint8_t, 32> public_{};
};

// One answer of the server.
struct Route {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

// Serves routes by path over TLS on 127.0.0.1 until destroyed. Its
// certificate (for 127.0.0.1) is signed by a certificate authority made for
// this server, whose PEM file is `ca_file()`.
class ReleaseServer {
 public:
  explicit ReleaseServer(const std::filesystem::path& dir);
  ~ReleaseServer();
  ReleaseServer(const ReleaseServer&) = delete;
  ReleaseServer& operator=(const ReleaseServer&) = delete;

  std::string url(std::string_view path) const;
  const std::filesystem::path& ca_file() const { return ca_file_; }
  void set(const std::string& path, Route route);
  // Requests seen per path, and the Accept header of the last one.
  int hits(const std::string& path) const;
  std::string last_accept(const std::string& path) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::filesystem::path ca_file_;
};

}  // namespace zentrova::shell::updater::fixtures
