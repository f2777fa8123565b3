/*
 * Stateless scans over UTF-8 text. The filter copies the bytes it keeps into a new string, while
 * the camel-case splitter returns views into its argument, so the caller must keep that text alive
 * as long as the pieces. Number parsing checks the digits first and converts afterwards, which
 * leaves overflow as the remaining way to fail.
 */
#include "pdf_kestrel/text/char_runs.h"

#include <algorithm>
#include <charconv>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pdf_kestrel {

namespace {

template <class Keep>
std::string keep_bytes(std::string_view text, Keep keep) {
  std::string out;
  out.reserve(text.size());
  for (char c : text)
    if (keep(static_cast<unsigned char>(c))) out.push_back(c);
  return out;
}

}  // namespace

bool all_ascii_digits(std::string_view text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::vector<std::string_view> split_camel_case(std::string_view word) {
  std::vector<std::string_view> out;
  const auto* p = reinterpret_cast<const std::uint8_t*>(word.data());
  const std::int32_t n = static_cast<std::int32_t>(word.size());
  std::int32_t piece = 0;
  bool prev_lower = false;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    UChar32 c;
    // U8_NEXT moves i past the character and makes c negative on ill-formed bytes, which then
    // count as neither case.
    U8_NEXT(p, i, n, c);
    const bool lower = (c >= 'a' && c <= 'z') || (c >= 0xAA && u_isULowercase(c));
    const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && u_isUUppercase(c));
    // "parseURL2Go" gives "parse" and "URL2Go": U follows a lowercase letter, but the digit before
    // G has reset prev_lower.
    if (upper && prev_lower && at > piece) {
      out.push_back(word.substr(static_cast<std::size_t>(piece), static_cast<std::size_t>(at - piece)));
      piece = at;
    }
    prev_lower = lower;
  }
  if (n > piece) out.push_back(word.substr(static_cast<std::size_t>(piece)));
  return out;
}

std::optional<std::uint32_t> parse_u32(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (!all_ascii_digits(text)) return std::nullopt;
  std::uint32_t value = 0;
  // "4294967296" passes the digit test and is refused here with an out-of-range error.
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string strip_control_chars(std::string_view text) {
  return keep_bytes(text, [](unsigned char c) { return c >= 0x20 || c == '\t' || c == '\n' || c == '\r'; });
}

std::size_t trailing_leader_dot_count(std::string_view text) {
  std::size_t dots = 0;
  for (auto it = text.rbegin(); it != text.rend() && (*it == '.' || *it == ' '); ++it)
    if (*it == '.') ++dots;
  return dots;
}

}  // namespace pdf_kestrel
