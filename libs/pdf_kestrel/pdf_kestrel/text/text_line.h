#pragma once
// The text of a layout line as one string:
// spaces where items stand apart, scripts and stacked fractions marked, and on
// request markdown emphasis and underline and strike-through markers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// The last character of `before` or the first of `after` is a CJK one: a seam that a line
// break in CJK text leaves without a blank.
bool is_cjk_seam(std::string_view before, std::string_view after);

bool needs_space_between(const TextItem& prev, const TextItem& next, std::string_view rendered, float gap_ratio);
enum class ScriptSpacing : std::uint8_t { Join = 0, Space = 1, Undecided = 2 };
ScriptSpacing script_pair_spacing(const TextItem& prev, const TextItem& next, std::string_view rendered,
                                  std::string_view next_text);
// A raised number over a lowered one that starts left of its right edge: "1/2".
bool is_stacked_fraction(const TextItem& prev, const TextItem& next);
// The text, inside <sup> or <sub> for a raised or lowered item.
void push_item_text_with_script(std::string& out, const TextItem& item, std::string_view text);

// The width, capped at 0.6 × size per character for a measured run with spaces whose
// advance is wider than its glyphs (a gap drawn as spaces in a wide font).
float cap_item_width(const TextItem& item);
// A text item of one or two characters drawn without advance, or made of combining marks.
bool is_mark_like_item(const TextItem& item);

// True when the two neighbours are glued without a space: parts of one word, a number, or
// punctuation that attaches. Geometric, tuned by the characters at the seam and scaled by
// the page's word-gap ratio.
bool joins_without_space(const TextItem& prev, const TextItem& next, float gap_ratio);

}  // namespace pdf_kestrel
