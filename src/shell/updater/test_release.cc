#include "shell/updater/test_release.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <utility>

#include <boost/asio.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <fmt/format.h>

namespace zentrova::shell::updater::fixtures {
namespace {

namespace asio = boost::asio;
namespace ssl = asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

void require(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("test release setup failed: ") + what);
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct X509Free {
  void operator()(X509* p) const { X509_free(p); }
};
using Pkey = std::unique_ptr<EVP_PKEY, PkeyFree>;
using Cert = std::unique_ptr<X509, X509Free>;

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
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME_add_entry_by_txt(X509_get_subject_name(x), "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(common_name), -1, -1, 0);
  X509* signer = issuer ? issuer : x;
  X509_set_issuer_name(x, X509_get_subject_name(signer));
  add_extension(x, signer, NID_subject_key_identifier, "hash");
  if (!issuer) {
    add_extension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    add_extension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_extension(x, signer, NID_authority_key_identifier, "keyid");
    add_extension(x, signer, NID_basic_constraints, "critical,CA:FALSE");
    add_extension(x, signer, NID_ext_key_usage, "serverAuth");
    add_extension(x, signer, NID_subject_alt_name, "IP:127.0.0.1");
  }
  require(X509_sign(x, issuer_key ? issuer_key : key, EVP_sha256()) > 0, "certificate signature");
  return cert;
}

template <class Write>
std::string pem(Write write) {
  BIO* bio = BIO_new(BIO_s_mem());
  require(write(bio) == 1, "PEM");
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<std::size_t>(n));
  BIO_free(bio);
  return out;
}

}  // namespace

std::string base64_encode(std::string_view bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// ---- minisign ----

SigningKey::SigningKey() {
  EVP_PKEY* key = nullptr;
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_id(EVP_PKEY_ED25519, nullptr);
  require(ctx && EVP_PKEY_keygen_init(ctx) == 1 && EVP_PKEY_keygen(ctx, &key) == 1, "Ed25519 key");
  EVP_PKEY_CTX_free(ctx);
  pkey_ = key;
  std::size_t length = public_.size();
  require(EVP_PKEY_get_raw_public_key(key, public_.data(), &length) == 1, "raw public key");
  require(RAND_bytes(key_id_.data(), static_cast<int>(key_id_.size())) == 1, "key id");
}

SigningKey::~SigningKey() { EVP_PKEY_free(static_cast<EVP_PKEY*>(pkey_)); }

std::string SigningKey::public_key_file() const {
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
  require(ctx && EVP_DigestSignInit(ctx, nullptr, nullptr, nullptr, static_cast<EVP_PKEY*>(pkey_)) == 1 &&
              EVP_DigestSign(ctx, sig, &length, reinterpret_cast<const unsigned char*>(message.data()),
                             message.size()) == 1,
          "Ed25519 signature");
  EVP_MD_CTX_free(ctx);
  return std::string(reinterpret_cast<const char*>(sig), length);
}

std::string SigningKey::sign(std::string_view data, bool prehashed, std::string_view trusted_comment) const {
  std::string message(data);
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
  std::string global = raw_sign(signature + std::string(trusted_comment));
  return fmt::format("untrusted comment: signature from minisign secret key\n{}\ntrusted comment: {}\n{}\n",
                     base64_encode(blob), trusted_comment, base64_encode(global));
}

std::string SigningKey::sign_release(std::string_view data, std::string_view file, std::string_view version,
                                     bool prehashed) const {
  return sign(data, prehashed, fmt::format("timestamp:1700000000\tfile:{}\tversion:{}", file, version));
}

// ---- release server ----

struct ReleaseServer::Impl {
  asio::io_context io;
  ssl::context tls{ssl::context::tls_server};
  tcp::acceptor acceptor{io, tcp::endpoint(asio::ip::make_address("127.0.0.1"), 0)};
  std::thread thread;
  std::atomic<bool> stopping{false};
  mutable std::mutex mutex;
  std::map<std::string, Route> routes;
  std::map<std::string, int> hits;
  std::map<std::string, std::string> accept;

  void loop() {
    while (!stopping) {
      tcp::socket socket(io);
      boost::system::error_code ec;
      acceptor.accept(socket, ec);
      if (ec || stopping) return;
      serve(std::move(socket));
    }
  }

  void serve(tcp::socket socket) {
    ssl::stream<tcp::socket> stream(std::move(socket), tls);
    boost::system::error_code ec;
    stream.handshake(ssl::stream_base::server, ec);
    if (ec) return;
    boost::beast::flat_buffer buffer;
    http::request<http::string_body> request;
    http::read(stream, buffer, request, ec);
    if (ec) return;
    std::string target(request.target());
    std::string path = target.substr(0, target.find('?'));
    Route route{404, "not found", "text/plain"};
    {
      std::lock_guard lock(mutex);
      ++hits[path];
      accept[path] = std::string(request[http::field::accept]);
      if (auto it = routes.find(path); it != routes.end()) route = it->second;
    }
    http::response<http::string_body> response{static_cast<http::status>(route.status), request.version()};
    response.set(http::field::content_type, route.content_type);
    response.keep_alive(false);
    response.body() = route.body;
    response.prepare_payload();
    http::write(stream, response, ec);
    stream.shutdown(ec);
  }
};

ReleaseServer::ReleaseServer(const std::filesystem::path& dir) : impl_(std::make_unique<Impl>()) {
  Pkey ca_key(EVP_EC_gen("P-256"));
  Pkey server_key(EVP_EC_gen("P-256"));
  require(ca_key && server_key, "EC keys");
  Cert ca = make_certificate(ca_key.get(), "Zentrova Test CA", nullptr, nullptr, 1);
  Cert server = make_certificate(server_key.get(), "127.0.0.1", ca.get(), ca_key.get(), 2);
  std::string ca_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, ca.get()); });
  std::string cert_pem = pem([&](BIO* b) { return PEM_write_bio_X509(b, server.get()); });
  std::string key_pem =
      pem([&](BIO* b) { return PEM_write_bio_PrivateKey(b, server_key.get(), nullptr, nullptr, 0, nullptr, nullptr); });
  ca_file_ = dir / "test-ca.pem";
  std::ofstream(ca_file_, std::ios::binary) << ca_pem;
  impl_->tls.use_certificate_chain(asio::buffer(cert_pem));
  impl_->tls.use_private_key(asio::buffer(key_pem), ssl::context::pem);
  impl_->thread = std::thread([this] { impl_->loop(); });
}

ReleaseServer::~ReleaseServer() {
  impl_->stopping = true;
  try {
    tcp::socket wake(impl_->io);
    wake.connect(impl_->acceptor.local_endpoint());
  } catch (...) {
  }
  impl_->thread.join();
}

std::string ReleaseServer::url(std::string_view path) const {
  return fmt::format("https://127.0.0.1:{}{}", impl_->acceptor.local_endpoint().port(), path);
}

void ReleaseServer::set(const std::string& path, Route route) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes[path] = std::move(route);
}

int ReleaseServer::hits(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->hits.find(path);
  return it == impl_->hits.end() ? 0 : it->second;
}

std::string ReleaseServer::last_accept(const std::string& path) const {
  std::lock_guard lock(impl_->mutex);
  auto it = impl_->accept.find(path);
  return it == impl_->accept.end() ? std::string() : it->second;
}

}  // namespace zentrova::shell::updater::fixtures
