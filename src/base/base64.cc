#include "base/base64.h"

#include <openssl/evp.h>

namespace zentrova::base {
namespace {

// One table for both alphabets: they differ only in the symbols of 62 and 63.
int base64_value(unsigned char c, char sym62, char sym63) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == static_cast<unsigned char>(sym62)) return 62;
  if (c == static_cast<unsigned char>(sym63)) return 63;
  return -1;
}

// The first reason `text` is not in its one spelling, or none; `body` is set
// to the number of symbols before the padding.
std::optional<Base64Error> check_spelling(std::string_view text, char sym62, char sym63, bool padded,
                                          std::size_t& body) {
  using Kind = Base64Error::Kind;
  auto value = [&](unsigned char c) { return base64_value(c, sym62, sym63); };
  body = text.size();
  if (padded)
    while (body > 0 && text[body - 1] == '=') --body;
  const std::size_t pad = text.size() - body;
  for (std::size_t i = 0; i < body; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (value(c) < 0) return Base64Error{Kind::invalid_symbol, i, c};
  }
  const std::size_t rest = body % 4;
  if (rest == 1) return Base64Error{Kind::invalid_length, text.size(), 0};
  if (padded && pad != (rest == 0 ? 0 : 4 - rest)) return Base64Error{Kind::invalid_padding, text.size(), 0};
  if (rest != 0) {
    const auto last = static_cast<unsigned char>(text[body - 1]);
    const int unused = rest == 2 ? 0xF : 0x3;
    if ((value(last) & unused) != 0) return Base64Error{Kind::invalid_last_symbol, body - 1, last};
  }
  return std::nullopt;
}

// Decodes symbols already checked (standard alphabet, padded to whole groups).
std::string decode_checked(std::string_view padded_text, std::size_t body) {
  std::string out(padded_text.size() / 4 * 3, '\0');
  if (!padded_text.empty())
    EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                    reinterpret_cast<const unsigned char*>(padded_text.data()), static_cast<int>(padded_text.size()));
  // OpenSSL writes whole groups: the padding's places are not bytes.
  out.resize(body / 4 * 3 + (body % 4 == 0 ? 0 : body % 4 - 1));
  return out;
}

}  // namespace

std::expected<std::string, Base64Error> base64_decode_checked(std::string_view text) {
  std::size_t body = 0;
  if (auto error = check_spelling(text, '+', '/', true, body)) return std::unexpected(*error);
  return decode_checked(text, body);
}

std::optional<std::string> base64url_decode(std::string_view text) {
  std::size_t body = 0;
  if (check_spelling(text, '-', '_', false, body)) return std::nullopt;
  std::string standard(text);
  for (char& c : standard) c = c == '-' ? '+' : c == '_' ? '/' : c;
  standard.append((4 - body % 4) % 4, '=');
  return decode_checked(standard, body);
}

std::string base64_encode(std::string_view bytes) {
  // One more for the NUL OpenSSL writes after the text.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

}  // namespace zentrova::base
