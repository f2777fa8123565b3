#pragma once
// Base64 for texts that must have one spelling: the standard alphabet,
// padding required, no line breaks or blanks, and no stray bits after the last
// whole byte. OpenSSL turns the symbols into bytes and back; the check of the
// spelling before it is our own, because OpenSSL's decoder takes blanks and
// stray bits and cannot say which symbol is wrong, which callers pass on.
#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace zentrova::base {

// Why a text is not Base64, for callers that pass the reason on.
struct Base64Error {
  enum class Kind {
    invalid_symbol,       // outside the alphabet, or "=" before the padding
    invalid_length,       // one symbol over a whole group of four: no padding can complete it
    invalid_last_symbol,  // the last symbol carries bits past the last whole byte
    invalid_padding,      // missing, short or surplus "="
  };
  Kind kind = Kind::invalid_symbol;
  std::size_t offset = 0;      // of the symbol, for the two symbol kinds; else the text's length
  unsigned char symbol = 0;    // for the two symbol kinds

  // "invalid symbol '-' at offset 3", "invalid symbol 0x0a at offset 4",
  // "invalid length 5", "invalid last symbol 'h' at offset 1", "invalid padding".
  std::string describe() const {
    auto shown = [this] {
      if (symbol >= 0x21 && symbol <= 0x7e) return std::string("'") + static_cast<char>(symbol) + "'";
      static constexpr char kHex[] = "0123456789abcdef";
      return std::string("0x") + kHex[symbol >> 4] + kHex[symbol & 0xF];
    };
    switch (kind) {
      case Kind::invalid_symbol: return "invalid symbol " + shown() + " at offset " + std::to_string(offset);
      case Kind::invalid_length: return "invalid length " + std::to_string(offset);
      case Kind::invalid_last_symbol:
        return "invalid last symbol " + shown() + " at offset " + std::to_string(offset);
      case Kind::invalid_padding: return "invalid padding";
    }
    return "invalid padding";
  }
  bool operator==(const Base64Error&) const = default;
};

// The decoded bytes, or the first reason the text is not in its one spelling:
// symbols are checked first, then the length, then the padding, then the
// last symbol's unused bits.
std::expected<std::string, Base64Error> base64_decode_checked(std::string_view text);

// The URL-safe alphabet ("-" and "_") without padding, as tokens carry it:
// an "=" is a symbol outside the alphabet.
std::optional<std::string> base64url_decode(std::string_view text);

// The standard alphabet with padding.
std::string base64_encode(std::string_view bytes);

// The same decoding for callers that only need yes or no.
inline std::optional<std::string> base64_decode(std::string_view text) {
  auto decoded = base64_decode_checked(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace zentrova::base
