#pragma once
// Minisign signatures, as the minisign tool writes them: Ed25519 over the
// file itself (legacy "Ed") or over its BLAKE2b-512 hash (prehashed "ED"),
// plus a global signature that binds the trusted comment.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::shell::updater {

inline constexpr std::string_view kSignatureVerificationFailed = "The signature verification failed";
inline constexpr std::string_view kSignatureFromOtherKey =
    "The signature was created with a different key than the one provided";

struct MinisignPublicKey {
  std::array<std::uint8_t, 8> key_id{};
  std::array<std::uint8_t, 32> key{};
};

// A public-key file: an "untrusted comment:" line, then the Base64 key line.
std::expected<MinisignPublicKey, std::string> parse_public_key_file(std::string_view text);

// The updater's configured key: Base64 of the whole public-key file.
std::expected<MinisignPublicKey, std::string> decode_configured_public_key(std::string_view base64_of_file);

// Checks `signature_file` (the text of a .minisig file) over `data` and
// answers its trusted comment, which the signature binds. A signature by
// another key gives kSignatureFromOtherKey, any failed check
// kSignatureVerificationFailed; a file that is no signature says why.
std::expected<std::string, std::string> verify_minisign(const MinisignPublicKey& key, std::string_view data,
                                                 std::string_view signature_file);

}  // namespace zentrova::shell::updater
