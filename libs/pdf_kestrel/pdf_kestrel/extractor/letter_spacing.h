#pragma once
// Pages drawn letter by letter ('T I T L E', or one run per glyph): the spaces inside
// spaced-out words are removed, and the page's word-gap ratio tells the join test
// how far apart two neighbours must be to be separate words.

#include <vector>
#include <string_view>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// The word-gap ratio of a page that is not letter spaced.
inline constexpr float kDefaultWordGapRatio = 0.1f;

// The page's word-gap ratio (the default 0.1, or a value in [0.5, 2.0]); rewrites the
// texts of letter-spaced items in place.
float repair_letter_spaced_page(std::vector<TextItem>& items);
// From the gaps between consecutive measured items, in units of their font size.
float estimate_word_gap_ratio(const std::vector<TextItem>& items);

// More than 2 characters, a non-space at every even position and a space at every odd one:
// a word printed with a space after each letter ("H i !").
bool is_letter_spaced(std::string_view text);

}  // namespace pdf_kestrel
