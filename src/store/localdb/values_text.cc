/*
 * Lower-cases, trims and cuts UTF-8 text by code point instead of by byte, with ICU doing the
 * decoding. Trimming and cutting share one forward decoder and return views into the caller's
 * buffer, so the source must outlive the result.
 */
#include "store/localdb/values_text.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utf8.h>

namespace zentrova::store {
namespace {

// Decodes the character at `i`; advances `i` past it. Invalid bytes come back
// as a negative code point after consuming exactly one byte.
UChar32 next_char(std::string_view text, std::size_t& i) {
  UChar32 c = 0;
  auto pos = static_cast<int32_t>(i);
  U8_NEXT(reinterpret_cast<const uint8_t*>(text.data()), pos,
          static_cast<int32_t>(text.size()), c);
  i = static_cast<std::size_t>(pos);
  return c;
}

// A negative code point marks malformed bytes, which therefore stop a trim.
bool is_white(UChar32 c) { return c >= 0 && u_isUWhiteSpace(c); }

}  // namespace

// Works on a UTF-16 copy, in which ICU puts U+FFFD for malformed bytes. The root locale keeps the
// result independent of the machine's language.
std::string unicode_lower(std::string_view text) {
  auto u = icu::UnicodeString::fromUTF8(icu::StringPiece(text.data(), static_cast<int32_t>(text.size())));
  u.toLower(icu::Locale::getRoot());
  std::string out;
  u.toUTF8String(out);
  return out;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    if (!is_white(next_char(text, next))) break;
    begin = next;
  }
  std::size_t end = text.size();
  // Text of nothing but white space has begin at the end already, so the view comes out empty.
  while (end > begin) {
    auto pos = static_cast<int32_t>(end);
    UChar32 c = 0;
    U8_PREV(reinterpret_cast<const uint8_t*>(text.data()), static_cast<int32_t>(begin), pos, c);
    if (!is_white(c)) break;
    end = static_cast<std::size_t>(pos);
  }
  return text.substr(begin, end - begin);
}

std::string_view first_scalars(std::string_view text, std::size_t count) {
  std::size_t i = 0;
  for (std::size_t n = 0; n < count && i < text.size(); ++n) next_char(text, i);
  return text.substr(0, i);
}

}  // namespace zentrova::store
