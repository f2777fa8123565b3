#include "pdf_kestrel/text/rtl_letters.h"

#include <algorithm>
#include <optional>
#include <span>
#include <string_view>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

namespace {

// Calls `ascii` with each ASCII byte and `each` with every stretch of bytes from 80 up
// between them, while they answer true. An ASCII byte is never part of another character,
// so a stretch reads as the same characters alone as inside the text.
template <class Ascii, class Each>
void split_at_ascii(std::string_view text, Ascii ascii, Each each) {
  for (std::size_t i = 0; i < text.size();) {
    if (static_cast<unsigned char>(text[i]) < 0x80) {
      if (!ascii(static_cast<unsigned char>(text[i]))) return;
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < text.size() && static_cast<unsigned char>(text[i]) >= 0x80) ++i;
    if (!each(text.substr(start, i - start))) return;
  }
}

bool is_ascii_letter_byte(unsigned char b) { return (b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z'); }

}  // namespace

// ASCII letters are neither right to left nor CJK: they are counted byte by byte, and only
// the rest is read as characters.
void count_rtl_letters(std::string_view text, RtlLetterCount& count) {
  if (is_ascii_text(text)) {
    count.other += count_ascii_letters(text);
    return;
  }
  split_at_ascii(
      text,
      [&](unsigned char b) {
        if (is_ascii_letter_byte(b)) ++count.other;
        return true;
      },
      [&](std::string_view stretch) {
        for (char32_t c : CodePointView(stretch)) {
          if (!is_letter(c)) continue;
          if (is_rtl_char(c)) ++count.rtl;
          else if (!is_cjk_char(c)) ++count.other;
        }
        return true;
      });
}

bool text_is_rtl_dominant(std::string_view text) {
  RtlLetterCount count;
  count_rtl_letters(text, count);
  return count.reads_right_to_left();
}

bool contains_rtl(std::string_view text) {
  // ASCII, read eight bytes at a time, holds no right-to-left letter.
  if (is_ascii_text(text)) return false;
  bool found = false;
  split_at_ascii(
      text, [](unsigned char) { return true; },
      [&](std::string_view stretch) {
        for (char32_t c : CodePointView(stretch))
          if (is_letter(c) && is_rtl_char(c)) found = true;
        return !found;
      });
  return found;
}

bool has_two_rtl_letters(std::string_view text) {
  int seen = 0;
  for (char32_t c : CodePointView(text))
    if (is_letter(c) && is_rtl_char(c) && ++seen == 2) return true;
  return false;
}

bool line_is_rtl_dominated(std::span<const TextItem* const> line, bool check_mixed) {
  RtlLetterCount count;
  for (const TextItem* it : line) count_rtl_letters(it->text, count);
  if (count.reads_right_to_left()) return true;
  if (!check_mixed) return false;
  if (std::none_of(line.begin(), line.end(), [](const TextItem* it) {
        const auto chars = utf8_code_points(it->text);
        return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return is_rtl_char(c); });
      }))
    return false;
  // A mixed line: it reads right to left when it starts, on the left, with a right-to-left
  // letter, or else ends with one on the right.
  const TextItem* leftmost = nullptr;
  const TextItem* rightmost = nullptr;
  std::optional<char32_t> first_letter, last_letter;
  for (const TextItem* it : line) {
    const auto chars = utf8_code_points(it->text);
    const auto first = std::find_if(chars.begin(), chars.end(), is_letter);
    if (first == chars.end()) continue;
    const auto last = std::find_if(chars.rbegin(), chars.rend(), is_letter);
    if (!leftmost || total_less(it->x, leftmost->x)) leftmost = it, first_letter = *first;
    if (!rightmost || !total_less(it->x + it->width, rightmost->x + rightmost->width))
      rightmost = it, last_letter = *last;
  }
  if (!leftmost) return true;
  return is_rtl_char(*first_letter) || is_rtl_char(*last_letter);
}

}  // namespace pdf_kestrel
