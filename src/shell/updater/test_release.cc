/*
 * Gives the updater tests real signatures and a server to fetch from. SigningKey makes a fresh
 * Ed25519 pair and writes public keys and signatures as minisign text, so the code under test can
 * verify them as it would any others. ReleaseServer answers from a table of routes that a test may
 * change while the server runs, and reads its counts back from the requests the stub has recorded.
 */
#include "shell/updater/test_release.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <strings.h>

#include <algorithm>
#include <stdexcept>
#include <utility>

#include <fmt/format.h>

#include "http_stub.h"

namespace zentrova::shell::updater::fixtures {
namespace {

// Throws, so a failed OpenSSL call ends the setup with the name of the step instead of handing a
// half-made key to a test.
void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test release setup failed: ") + what);
}

}  // namespace

// ---- minisign ----

SigningKey::SigningKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  require(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1, "Ed25519 key");
  EVP_PKEY_CTX_free(ctx);
  pkey_ = key;
  // Goes in as the buffer's capacity and comes back as the number of bytes written, 32 for
  // Ed25519.
  std::size_t length = public_.size();
  require(EVP_PKEY_get_raw_public_key(key, public_.data(), &length) == 1, "raw public key");
  require(RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) == 1, "key id");
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

std::string SigningKey::public_key_file() const {
  // The encoded blob is 42 bytes: the two letters "Ed", 8 of key id and 32 of public key.
  std::string blob = "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob.append(reinterpret_cast<const char*>(public_.data()), public_.size());
  // minisign prints the key id as a little-endian number.
  std::string id;
  for (auto it = key_id_.rbegin(); it != key_id_.rend(); ++it) id += fmt::format("{:02X}", *it);
  return fmt::format("untrusted comment: minisign public key {}\n{}\n", id, base64_encode(blob));
}

std::string SigningKey::raw_sign(std::string_view message) const {
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned char sig[64];
  std::size_t length = sizeof sig;
  // The digest argument stays null because Ed25519 hashes internally; OpenSSL signs with it only
  // in one call over the whole message.
  require(ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
              EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1,
          "Ed25519 signature");
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(sig), length);
}

std::string SigningKey::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  std::string message(data);
  // The prehashed form signs the 64-byte BLAKE2b hash in place of the data. The two letters at the
  // start of the blob tell a verifier which form it has.
  if (prehashed) {
    unsigned char hash[64];
    unsigned int length = 0;
    require(EVP_Digest(data.data(), data.size(), hash, &length, EVP_blake2b512(), nullptr) == 1, "BLAKE2b");
    message.assign(reinterpret_cast<const char*>(hash), length);
  }
  std::string signature = raw_sign(message);
  std::string blob = prehashed ? "ED" : "Ed";
  blob.append(reinterpret_cast<const char*>(key_id_.data()), key_id_.size());
  blob += signature;
  // The second signature covers the first one followed by the trusted comment, so a changed
  // comment, or one taken from another signature, fails verification.
  std::string global = raw_sign(signature + std::string(trusted_comment));
  return fmt::format("untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
                     base64_encode(blob), trusted_comment, base64_encode(global));
}

std::string SigningKey::sign_release(std::string_view data, std::string_view file, std::string_view version,
                                     bool prehashed) const {
  return sign(data, prehashed, fmt::format("timestamp:1700000000\tfile:{}\tversion:{}", file, version));
}

// ---- release server ----

namespace {

// The standard phrase: the updater names it in its errors.
std::string reason_phrase(int status) {
  switch (status) {
    case 200: return "OK";
    case 204: return "No Content";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

}  // namespace

// Holds the stub and its routes out of the header. The stub's handler captures `this`, so the
// object must stay at one address; the owning unique_ptr sees to that.
struct ReleaseServer::Impl {
  explicit Impl(const std::filesystem::path& ca_file)
      : stub([this](const test::StubRequest& r) { return answer(r); }, test::StubTls{ca_file}) {}

  test::StubAnswer answer(const test::StubRequest& r) {
    // Guards `routes` against a set() from the test while a request is being answered. The route
    // is copied out under the lock, and a path without a route gets a 404.
    std::lock_guard lock(mutex);
    auto it = routes.find(path_of(r));
    Route route = it == routes.end() ? Route{404, "not found", "text/plain"} : it->second;
    test::StubAnswer a{route.status, {{"Content-Type", route.content_type}}, {route.body}};
    a.reason = reason_phrase(route.status);
    return a;
  }
  // The query is dropped, so "/a?x=1" matches the route "/a"; without a "?" the whole target is
  // kept.
  static std::string path_of(const test::StubRequest& r) { return r.target.substr(0, r.target.find('?')); }

  std::mutex mutex;
  std::map<std::string, Route> routes;
  test::HttpStub stub;  // last: it stops before the routes go
};

ReleaseServer::ReleaseServer(const std::filesystem::path& dir)
    : impl_(std::make_unique<Impl>(dir / "test-ca.pem")), ca_file_(dir / "test-ca.pem") {}

ReleaseServer::~ReleaseServer() = default;

std::string ReleaseServer::url(std::string_view path) const { return impl_->stub.base() + std::string(path); }

void ReleaseServer::set(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

// Requests to paths without a route count too, as the stub's record is searched and not the
// routes.
int ReleaseServer::hits(const std::string& path) const {
  auto seen = impl_->stub.requests();
  return static_cast<int>(std::ranges::count_if(seen, [&](const auto& r) { return Impl::path_of(r) == path; }));
}

std::string ReleaseServer::last_accept(const std::string& path) const {
  auto seen = impl_->stub.requests();
  // Goes from the newest request back. The first one for the path decides, even when it carried no
  // Accept header; the result is then empty.
  for (auto r = seen.rbegin(); r != seen.rend(); ++r) {
    if (Impl::path_of(*r) != path) continue;
    for (const auto& [name, value] : r->headers)
      if (strcasecmp(name.c_str(), "accept") == 0) return value;
    return {};
  }
  return {};
}

}  // namespace zentrova::shell::updater::fixtures
