#include "pdf_kestrel/reader/pdf_strings.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <qpdf/QUtil.hh>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/fonts/glyph_names.h"

namespace pdf_kestrel {

std::string decode_pdf_text_string(ByteView b) {
  const bool be = b.size() >= 2 && b[0] == 0xFE && b[1] == 0xFF;
  const bool le = b.size() >= 2 && b[0] == 0xFF && b[1] == 0xFE;
  if (!be && !le) return QUtil::pdf_doc_to_utf8(std::string(as_text(b)));
  std::string out;
  std::vector<char16_t> units;
  for (std::size_t i = 2; i + 1 < b.size(); i += 2)
    units.push_back(be ? static_cast<char16_t>(b[i] << 8 | b[i + 1]) : static_cast<char16_t>(b[i + 1] << 8 | b[i]));
  for (std::size_t i = 0; i < units.size(); ++i) {
    const char16_t u = units[i];
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
      append_utf8(out, 0x10000 + ((static_cast<char32_t>(u) - 0xD800) << 10) + (units[i + 1] - 0xDC00));
      ++i;
    } else if (u >= 0xD800 && u <= 0xDFFF) {
      append_utf8(out, 0xFFFD);
    } else {
      append_utf8(out, u);
    }
  }
  return out;
}

std::optional<std::size_t> find_subslice(ByteView haystack, ByteView needle) {
  if (needle.size() > haystack.size()) return std::nullopt;
  if (needle.empty()) return 0;
  auto it = std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end());
  if (it == haystack.end()) return std::nullopt;
  return static_cast<std::size_t>(it - haystack.begin());
}

std::optional<Bytes> collect_hex_bytes(std::string_view hex) {
  Bytes out;
  std::size_t cursor = 0;
  bool error = false;
  while (auto b = next_hex_byte(hex, cursor, error)) out.push_back(*b);
  if (error) return std::nullopt;
  return out;
}

std::optional<std::uint8_t> next_hex_byte(std::string_view hex, std::size_t& cursor, bool& error) {
  if (cursor >= hex.size()) return std::nullopt;
  if (cursor + 2 > hex.size()) {
    error = true;
    cursor = hex.size();
    return std::nullopt;
  }
  std::string_view pair = hex.substr(cursor, 2);
  cursor += 2;
  auto digit = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  int value;
  if (pair[0] == '+') {
    value = digit(pair[1]);
  } else {
    const int hi = digit(pair[0]), lo = digit(pair[1]);
    value = (hi < 0 || lo < 0) ? -1 : hi * 16 + lo;
  }
  if (value < 0) {
    error = true;
    return std::nullopt;
  }
  return static_cast<std::uint8_t>(value);
}

}  // namespace pdf_kestrel
