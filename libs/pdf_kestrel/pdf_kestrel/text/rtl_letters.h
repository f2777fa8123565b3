#pragma once
// Right-to-left letters counted in texts and lines: whether they read right to left.

#include <cstddef>
#include <span>
#include <string_view>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Right-to-left dominant: some letters are right to left and fewer letters are neither
// right to left nor CJK.
bool text_is_rtl_dominant(std::string_view text);

// Adds the text's right-to-left letters and its letters that are neither right to left nor CJK.
struct RtlLetterCount {
  std::size_t rtl = 0, other = 0;
  // The letters counted read right to left: some are, and fewer are of other scripts.
  bool reads_right_to_left() const { return rtl > 0 && other < rtl; }
};
void count_rtl_letters(std::string_view text, RtlLetterCount& count);
bool contains_rtl(std::string_view text);
bool has_two_rtl_letters(std::string_view text);

// Right-to-left letters present and more of them than letters that are neither right to left
// nor CJK. With `check_mixed`, a line that fails that test but holds a right-to-left
// character still reads right to left when its leftmost lettered item starts with a
// right-to-left letter or its rightmost one ends with one (or no item holds a letter).
bool line_is_rtl_dominated(std::span<const TextItem* const> line, bool check_mixed = false);

}  // namespace pdf_kestrel
