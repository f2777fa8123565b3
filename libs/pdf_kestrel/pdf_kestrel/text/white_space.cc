#include "pdf_kestrel/text/white_space.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace pdf_kestrel {

namespace {

// White_Space in ASCII is tab to carriage return and the space; only other text asks ICU.
bool is_unicode_space(char32_t c) {
  if (c < 0x80) return (c >= 9 && c <= 13) || c == ' ';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_WHITE_SPACE);
}

std::string_view trim(std::string_view s) {
  // Trims Unicode White_Space at both ends. An ASCII byte is its own character, so the ends
  // that are ASCII, as most are, are settled without decoding.
  const auto* p = reinterpret_cast<const std::uint8_t*>(s.data());
  std::int32_t start = 0, end = static_cast<std::int32_t>(s.size());
  while (start < end) {
    if (p[start] < 0x80) {
      if (!is_unicode_space(p[start])) break;
      ++start;
      continue;
    }
    std::int32_t i = start;
    UChar32 c;
    U8_NEXT(p, i, end, c);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    start = i;
  }
  while (end > start) {
    if (p[end - 1] < 0x80) {
      if (!is_unicode_space(p[end - 1])) break;
      --end;
      continue;
    }
    std::int32_t i = end;
    UChar32 c;
    U8_PREV(p, start, i, c);
    if (c < 0 || !is_unicode_space(static_cast<char32_t>(c))) break;
    end = i;
  }
  return s.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(end - start));
}

}  // namespace

std::string_view trim_white_space(std::string_view text) { return trim(text); }

std::string_view trim_white_space_start(std::string_view text) {
  const std::string_view trimmed = trim(text);
  return trimmed.empty() ? trimmed : text.substr(static_cast<std::size_t>(trimmed.data() - text.data()));
}

std::string_view trim_white_space_end(std::string_view text) {
  const std::string_view trimmed = trim(text);
  return trimmed.empty() ? trimmed : text.substr(0, static_cast<std::size_t>(trimmed.data() - text.data()) + trimmed.size());
}

constexpr std::array<bool, 128> kAsciiSpace = [] {
  std::array<bool, 128> t{};
  for (char c : std::string_view(" \t\n\v\f\r")) t[static_cast<std::uint8_t>(c)] = true;
  return t;
}();

namespace {

// Calls `each(word)` for the words between runs of White_Space, in order, while it answers true.
template <class Each>
void for_each_word(std::string_view text, Each each) {
  const auto* p = reinterpret_cast<const std::uint8_t*>(text.data());
  const std::int32_t n = static_cast<std::int32_t>(text.size());
  std::int32_t start = -1;
  for (std::int32_t i = 0; i < n;) {
    const std::int32_t at = i;
    bool space;
    if (p[i] < 0x80) {  // most text is ASCII: settled without decoding
      space = kAsciiSpace[p[i]];
      ++i;
    } else {
      UChar32 c;
      U8_NEXT(p, i, n, c);
      space = c >= 0 && is_unicode_space(static_cast<char32_t>(c));
    }
    if (space && start >= 0) {
      if (!each(text.substr(static_cast<std::size_t>(start), static_cast<std::size_t>(at - start)))) return;
      start = -1;
    } else if (!space && start < 0) {
      start = at;
    }
  }
  if (start >= 0) each(text.substr(static_cast<std::size_t>(start)));
}

}  // namespace

std::vector<std::string_view> split_white_space(std::string_view text, std::size_t limit) {
  std::vector<std::string_view> out;
  if (limit == 0) return out;
  out.reserve(std::min<std::size_t>(limit, 16));  // a line's words in one allocation, most of the time
  for_each_word(text, [&](std::string_view word) {
    out.push_back(word);
    return out.size() < limit;
  });
  return out;
}

std::size_t count_white_space_words(std::string_view text, std::size_t limit) {
  std::size_t n = 0;
  for_each_word(text, [&](std::string_view) { return ++n <= limit; });
  return n;
}

}  // namespace pdf_kestrel
