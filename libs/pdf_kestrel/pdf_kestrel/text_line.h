#pragma once
// A line of text items as layout builds it, and the text of a line as one string:
// spaces where items stand apart, scripts and stacked fractions marked, and on
// request markdown emphasis and underline and strike-through markers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "pdf_kestrel/letter_spacing.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

struct TextLine {
  std::vector<TextItem> items;  // in reading order
  float y = 0;
  std::uint32_t page = 1;
  // The page's word-gap ratio: the default, or the value found for a letter-spaced page.
  float word_gap_ratio = kDefaultWordGapRatio;

  // With every switch off, the plain text; otherwise styled stretches get their markers.
  std::string render_text(bool bold = false, bool italic = false, bool decorations = false) const;
};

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
