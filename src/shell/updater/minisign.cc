/*
 * Parses minisign keys and signature files and verifies them with OpenSSL's Ed25519. A configured
 * key is unwrapped from its outer Base64 and then read as a key file. For a signature, next_line
 * consumes the four lines in order, and all of them must be well formed before the key id is
 * compared. Only then are the data signature and the global signature checked, and the trusted
 * comment is returned when both hold. No state is kept between calls.
 */
#include "shell/updater/minisign.h"

#include <openssl/evp.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include <fmt/format.h>

#include "base/base64.h"

namespace zentrova::shell::updater {
namespace {

using base::base64_decode;

constexpr std::string_view kUntrusted = "untrusted comment:";
// The trailing space belongs to the prefix: what follows it is exactly the text the global
// signature covers, so one character more or less here would break verification.
constexpr std::string_view kTrusted = "trusted comment: ";
// Algorithm (2 bytes), key id (8) and key or signature: 42 bytes for a key, 74 for a signature.
// The offsets 2 and 10 used below follow from this layout.
constexpr std::size_t kKeyBlob = 2 + 8 + 32;
constexpr std::size_t kSignatureBlob = 2 + 8 + 64;
constexpr std::size_t kGlobalSignature = 64;

// Splits off one line (without its "\n" or "\r\n"); `rest` moves past it.
std::optional<std::string_view> next_line(std::string_view& rest) {
  // No line left gives nullopt, whereas a blank line gives an empty view; callers can thus tell a
  // file that ended from one with an empty line.
  if (rest.empty()) return std::nullopt;
  auto end = rest.find('\n');
  std::string_view line = rest.substr(0, end);
  rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

struct PkeyFree {
  void operator()(EVP_PKEY* p) const { EVP_PKEY_free(p); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* p) const { EVP_MD_CTX_free(p); }
};

// `signature` must point at 64 readable bytes; callers ensure this by checking the decoded sizes
// first.
bool ed25519_verify(const MinisignPublicKey& key, const std::uint8_t* signature, std::string_view message) {
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.key.data(), key.key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx) return false;
  // The digest stays null because Ed25519 does its own hashing and OpenSSL rejects a separate one.
  if (EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  // Only 1 means a valid signature. Zero and negative results, a mismatch and an error alike,
  // count as false.
  return EVP_DigestVerify(ctx.get(), signature, 64, reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
}

std::optional<std::string> blake2b512(std::string_view data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(data.data(), data.size(), out, &length, EVP_blake2b512(), nullptr) != 1) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(out), length);
}

}  // namespace

std::expected<MinisignPublicKey, std::string> parse_public_key_file(std::string_view text) {
  auto comment = next_line(text);
  if (!comment || !comment->starts_with(kUntrusted))
    return std::unexpected(std::string("the public key does not start with an untrusted comment"));
  auto line = next_line(text);
  auto blob = line ? base64_decode(*line) : std::nullopt;
  if (!blob || blob->size() != kKeyBlob) return std::unexpected(std::string("the public key is not valid Base64 of a key"));
  // The key's own tag is "Ed" for both kinds of signature; "ED" occurs only in signature blobs.
  if (blob->compare(0, 2, "Ed") != 0) return std::unexpected(std::string("the public key is not an Ed25519 key"));
  MinisignPublicKey key;
  std::memcpy(key.key_id.data(), blob->data() + 2, 8);
  std::memcpy(key.key.data(), blob->data() + 10, 32);
  return key;
}

std::expected<MinisignPublicKey, std::string> decode_configured_public_key(std::string_view base64_of_file) {
  auto file = base64_decode(base64_of_file);
  if (!file) return std::unexpected(std::string("invalid updater public key: not Base64 text"));
  auto key = parse_public_key_file(*file);
  if (!key) return std::unexpected(fmt::format("invalid updater public key: {}", key.error()));
  return key;
}

std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                                 std::string_view signature_file) {
  auto malformed = [](std::string_view why) {
    return std::unexpected(fmt::format("the update signature is not a minisign signature: {}", why));
  };
  std::string_view rest = signature_file;
  auto comment = next_line(rest);
  if (!comment || !comment->starts_with(kUntrusted)) return malformed("no untrusted comment");
  auto sig_line = next_line(rest);
  auto sig = sig_line ? base64_decode(*sig_line) : std::nullopt;
  if (!sig || sig->size() != kSignatureBlob) return malformed("no signature line");
  auto trusted_line = next_line(rest);
  if (!trusted_line || !trusted_line->starts_with(kTrusted)) return malformed("no trusted comment");
  auto global_line = next_line(rest);
  auto global = global_line ? base64_decode(*global_line) : std::nullopt;
  if (!global || global->size() != kGlobalSignature) return malformed("no global signature");

  std::string_view algorithm(sig->data(), 2);
  bool prehashed = algorithm == "ED";
  if (!prehashed && algorithm != "Ed") return malformed("unknown signature algorithm");
  // Compared before any verification, so a signature by another key gets its own message instead
  // of a general failure.
  if (std::memcmp(sig->data() + 2, key.key_id.data(), 8) != 0) return std::unexpected(std::string(kSignatureFromOtherKey));

  const auto* signature = reinterpret_cast<const std::uint8_t*>(sig->data() + 10);
  bool ok = false;
  if (prehashed) {
    // In prehashed form the signed message is the 64 raw bytes of the hash, not its hex text. A
    // failed hash leaves `ok` false.
    auto hash = blake2b512(data);
    ok = hash && ed25519_verify(key, signature, *hash);
  } else {
    ok = ed25519_verify(key, signature, data);
  }
  // The global signature covers the signature and the trusted comment, so
  // that the comment cannot be swapped.
  if (ok) {
    // Joins the bare signature, without algorithm and key id, to the comment without its prefix.
    // For "trusted comment: release 2.0.0" that is 64 + 13 = 77 bytes.
    std::string signed_comment(sig->data() + 10, 64);
    signed_comment += trusted_line->substr(kTrusted.size());
    ok = ed25519_verify(key, reinterpret_cast<const std::uint8_t*>(global->data()), signed_comment);
  }
  if (!ok) return std::unexpected(std::string(kSignatureVerificationFailed));
  // Returns a copy, since the view points into the caller's signature text.
  return std::string(trusted_line->substr(kTrusted.size()));
}

}  // namespace zentrova::shell::updater
