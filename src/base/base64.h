#pragma once
// Base64 decoding for texts that must have one spelling: the standard
// alphabet, padding required, no line breaks or blanks, and no stray bits
// after the last whole byte.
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

namespace detail {

// One table for both alphabets: they differ only in the symbols of 62 and 63.
inline int base64_value(unsigned char c, char sym62, char sym63) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == static_cast<unsigned char>(sym62)) return 62;
  if (c == static_cast<unsigned char>(sym63)) return 63;
  return -1;
}

inline std::expected<std::string, Base64Error> base64_decode_with(std::string_view text, char sym62, char sym63,
                                                                  bool padded) {
  using Kind = Base64Error::Kind;
  auto value = [&](unsigned char c) { return base64_value(c, sym62, sym63); };
  std::size_t body = text.size();
  if (padded)
    while (body > 0 && text[body - 1] == '=') --body;
  const std::size_t pad = text.size() - body;
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (value(c) < 0) return std::unexpected(Base64Error{Kind::invalid_symbol, i, c});
  }
  const std::size_t rest = body % 4;
  if (rest == 1) return std::unexpected(Base64Error{Kind::invalid_length, text.size(), 0});
  if (padded && pad != (rest == 0 ? 0 : 4 - rest))
    return std::unexpected(Base64Error{Kind::invalid_padding, text.size(), 0});
  if (rest != 0) {
    const auto last = static_cast<unsigned char>(text[body - 1]);
    const int unused = rest == 2 ? 0xF : 0x3;
    if ((value(last) & unused) != 0) return std::unexpected(Base64Error{Kind::invalid_last_symbol, body - 1, last});
  }
  std::string out;
  out.reserve(body / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int held = 0;
  for (std::size_t i = 0; i < body; ++i) {
    bits = (bits << 6) | static_cast<std::uint32_t>(value(static_cast<unsigned char>(text[i])));
    held += 6;
    if (held >= 8) {
      held -= 8;
      out.push_back(static_cast<char>((bits >> held) & 0xFF));
    }
  }
  return out;
}

}  // namespace detail

// The decoded bytes, or the first reason the text is not in its one spelling:
// symbols are checked first, then the length, then the padding, then the
// last symbol's unused bits.
inline std::expected<std::string, Base64Error> base64_decode_checked(std::string_view text) {
  return detail::base64_decode_with(text, '+', '/', true);
}

// The URL-safe alphabet ("-" and "_") without padding, as tokens carry it:
// an "=" is a symbol outside the alphabet.
inline std::optional<std::string> base64url_decode(std::string_view text) {
  auto decoded = detail::base64_decode_with(text, '-', '_', false);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

// The same decoding for callers that only need yes or no.
inline std::optional<std::string> base64_decode(std::string_view text) {
  auto decoded = base64_decode_checked(text);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

}  // namespace zentrova::base
