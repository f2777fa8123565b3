/*
 * Checks dates, partial dates and language codes given as text, and sorts floats into integer or
 * floating kinds. Dates pass through a tolerant scanner that accepts white space, signs and
 * one-digit fields; the functions above it then narrow this by length and shape. parse_iso_date
 * rewrites what it accepts into padded form, and the value types store the checked text. Refusals
 * come back as a ValueError that quotes the input, with a reason where the scanner gave one.
 */
#include "patent_document_model/values.h"

#include <cmath>
#include <fmt/format.h>

#include "patent_document_model/error.h"

namespace pdm {

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Unicode White_Space, as UTF-8, skipped before each number of a date.
std::size_t white_space_length(std::string_view s, std::size_t i) {
  const auto c = static_cast<unsigned char>(s[i]);
  if ((c >= 0x09 && c <= 0x0D) || c == 0x20) return 1;
  // Gives 0 beyond the end, which matches none of the bytes tested below, so a cut-off sequence
  // isn't taken for white space.
  auto at = [&](std::size_t k) { return i + k < s.size() ? static_cast<unsigned char>(s[i + k]) : 0; };
  if (c == 0xC2 && (at(1) == 0x85 || at(1) == 0xA0)) return 2;
  if (c == 0xE1 && at(1) == 0x9A && at(2) == 0x80) return 3;                      // U+1680
  if (c == 0xE2 && at(1) == 0x80 && ((at(2) >= 0x80 && at(2) <= 0x8A) || at(2) == 0xA8 || at(2) == 0xA9 || at(2) == 0xAF))
    return 3;                                                                     // U+2000..200A, 2028, 2029, 202F
  if (c == 0xE2 && at(1) == 0x81 && at(2) == 0x9F) return 3;                      // U+205F
  if (c == 0xE3 && at(1) == 0x80 && at(2) == 0x80) return 3;                      // U+3000
  return 0;
}

void skip_space(std::string_view s, std::size_t& i) {
  while (i < s.size()) {
    const std::size_t n = white_space_length(s, i);
    if (n == 0) return;
    i += n;
  }
}

// %Y: one to four digits, or a sign and one or more digits.
bool parse_year(std::string_view s, std::size_t& i, long long& year) {
  skip_space(s, i);
  bool neg = false;
  bool signed_form = false;
  if (i < s.size() && (s[i] == '+' || s[i] == '-')) {
    neg = s[i] == '-';
    signed_form = true;
    ++i;
  }
  const std::size_t start = i;
  long long v = 0;
  while (i < s.size() && is_digit(s[i]) && (signed_form || i - start < 4)) {
    // v stops growing once it reaches 100000000000, so a long signed year can't overflow, yet its
    // digits are still consumed.
    if (v < 100000000000LL) v = v * 10 + (s[i] - '0');
    ++i;
  }
  if (i == start) return false;
  year = neg ? -v : v;
  return true;
}

// Takes one or two digits and leaves a third for the caller to refuse. The range isn't checked
// here, so 00 and 99 pass.
bool parse_two(std::string_view s, std::size_t& i, unsigned& out) {
  skip_space(s, i);
  const std::size_t start = i;
  unsigned v = 0;
  while (i < s.size() && is_digit(s[i]) && i - start < 2) v = v * 10 + static_cast<unsigned>(s[i++] - '0');
  if (i == start) return false;
  out = v;
  return true;
}

bool leap(long long y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

// m must be 1 to 12, as it indexes the table. The century rule makes February 29 days long in 2000
// but 28 in 1900.
unsigned month_length(long long y, unsigned m) {
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[m - 1];
}

// Parses %Y-%m-%d; gives the reason on failure.
std::expected<void, std::string> parse_ymd(std::string_view s, long long& y, unsigned& m, unsigned& d) {
  std::size_t i = 0;
  // Where the scan stopped tells the reason: at the end of the text something is missing, before
  // it a wrong character stands in the way.
  if (!parse_year(s, i, y)) return std::unexpected(std::string(i >= s.size() ? "premature end of input" : "input contains invalid characters"));
  for (int part = 0; part < 2; ++part) {
    if (i >= s.size()) return std::unexpected(std::string("premature end of input"));
    if (s[i] != '-') return std::unexpected(std::string("input contains invalid characters"));
    ++i;
    if (!parse_two(s, i, part == 0 ? m : d))
      return std::unexpected(std::string(i >= s.size() ? "premature end of input" : "input contains invalid characters"));
  }
  if (i != s.size()) return std::unexpected(std::string("trailing input"));
  // The month is tested first because month_length can't take one outside 1 to 12.
  if (m < 1 || m > 12 || d < 1 || d > month_length(y, m)) return std::unexpected(std::string("input is out of range"));
  return {};
}

}  // namespace

// Years outside 0 to 9999 carry a sign, which keeps them apart from plain four-digit ones: 12024
// is written with +12024 and -5 with -0005.
std::string format_iso_date(long long year, unsigned month, unsigned day) {
  if (year >= 0 && year <= 9999) return fmt::format("{:04}-{:02}-{:02}", year, month, day);
  return fmt::format("{}{:04}-{:02}-{:02}", year < 0 ? '-' : '+', year < 0 ? -year : year, month, day);
}

std::expected<std::string, ValueError> parse_iso_date(std::string_view text) {
  long long y = 0;
  unsigned m = 0, d = 0;
  auto parsed = parse_ymd(text, y, m, d);
  if (!parsed) return std::unexpected(ValueError{fmt::format("Invalid ISO date {}", quoted_excerpt(text)), parsed.error()});
  // Tested after parsing so that a syntax or range error keeps its reason; a wrong length alone
  // has none. "2024-3-5" fails here with eight bytes, while "2024- 3- 5" has ten and becomes
  // "2024-03-05".
  if (text.size() != 10) return std::unexpected(ValueError{fmt::format("Invalid ISO date {}", quoted_excerpt(text)), std::nullopt});
  return format_iso_date(y, m, d);
}

std::expected<std::string, ValueError> parse_partial_iso_date(std::string_view text) {
  auto refuse = [&] { return std::unexpected(ValueError{fmt::format("Invalid partial ISO date {}", quoted_excerpt(text)), std::nullopt}); };
  switch (text.size()) {
    case 10:
      if (!parse_iso_date(text)) return refuse();
      break;
    case 7: {
      // parse_ymd would also accept signs and spaces, so the digit places are checked first. The
      // added day 01 lets it test the month: "2024-13" is refused as out of range.
      for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u})
        if (!is_digit(text[k])) return refuse();
      if (text[4] != '-') return refuse();
      long long y = 0;
      unsigned m = 0, d = 0;
      if (!parse_ymd(std::string(text) + "-01", y, m, d)) return refuse();
      break;
    }
    case 4:
      for (char c : text)
        if (!is_digit(c)) return refuse();
      if (text == "0000") return refuse();
      break;
    default:
      return refuse();
  }
  // The text comes back as given, whereas parse_iso_date returns the rewritten form.
  return std::string(text);
}

// YYYY-MM-DD with four year digits: once checked, such a text is its own
// canonical form and is kept as it is, without formatting it again.
static bool canonical_date_shape(std::string_view s) noexcept {
  if (s.size() != 10 || s[4] != '-' || s[7] != '-') return false;
  for (std::size_t k : {0u, 1u, 2u, 3u, 5u, 6u, 8u, 9u})
    if (!is_digit(s[k])) return false;
  return true;
}

std::expected<IsoDate, ValueError> IsoDate::try_from_text(std::string_view text) {
  IsoDate date;
  if (canonical_date_shape(text)) {
    // The shape fixes every digit's place: only the month and day ranges
    // remain to be checked.
    auto digit = [&](std::size_t k) { return static_cast<unsigned>(text[k] - '0'); };
    const long long y = digit(0) * 1000 + digit(1) * 100 + digit(2) * 10 + digit(3);
    const unsigned m = digit(5) * 10 + digit(6);
    const unsigned d = digit(8) * 10 + digit(9);
    // An out-of-range month or day falls through instead of failing here, so that parse_iso_date
    // below builds the error with its reason.
    if (m >= 1 && m <= 12 && d >= 1 && d <= month_length(y, m)) {
      date.text_.assign(text);
      return date;
    }
  }
  // Also takes the forms that need rewriting: "+12345-1-1" has ten bytes and becomes
  // "+12345-01-01" with twelve.
  auto parsed = parse_iso_date(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  // A ten-byte text leaves at most five year digits and a sign: the
  // written form has at most 12 bytes.
  if (!date.text_.assign(*parsed))
    return std::unexpected(ValueError{fmt::format("Invalid ISO date {}", quoted_excerpt(text)), std::nullopt});
  return date;
}

std::expected<PartialIsoDate, ValueError> PartialIsoDate::try_from_text(std::string_view text) {
  auto parsed = parse_partial_iso_date(text);
  if (!parsed) return std::unexpected(std::move(parsed.error()));
  PartialIsoDate d;
  d.text_.assign(text);  // a checked partial date has 4, 7 or 10 bytes
  return d;
}

std::expected<LanguageCode, ValueError> LanguageCode::try_from_text(std::string_view text) {
  bool ok = text.size() == 2 || text.size() == 3;
  // Lower case ASCII only, so "EN" is refused rather than converted. An empty text skips this loop
  // but has already failed the length test.
  for (char c : text) ok = ok && c >= 'a' && c <= 'z';
  if (!ok) return std::unexpected(ValueError{fmt::format("Invalid language code {}", quoted_excerpt(text)), std::nullopt});
  LanguageCode l;
  l.text_.assign(text);
  return l;
}

LenientNumber LenientNumber::from_float(double v) {
  constexpr double kMaxSafe = 9007199254740991.0;
  // Whole values up to 2^53 - 1 become integers, so 3.0 is held as unsigned 3 and -3.0 as signed
  // -3. Beyond that limit neighbouring integers can share one double, so the value stays floating,
  // as do 2.5, infinities and NaN. The limit also keeps both casts in range.
  if (std::isfinite(v) && v == std::trunc(v) && std::fabs(v) <= kMaxSafe) {
    if (v >= 0) return from_unsigned(static_cast<std::uint64_t>(v));  // -0.0 becomes 0
    return {Kind::signed_int, 0, static_cast<std::int64_t>(v), 0.0};
  }
  return {Kind::floating, 0, 0, v};
}

}  // namespace pdm
