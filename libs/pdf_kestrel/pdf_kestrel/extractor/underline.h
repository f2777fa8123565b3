#pragma once
// Underline and strike-through marks from the thin horizontal strokes and rectangles a
// page draws. Most of the rules throw out lines that are not text decoration: table
// borders and cell boxes, form blanks under several words, fraction bars, stacks of
// rules and strokes crossed by vertical rules.

#include <cstdint>
#include <span>
#include <vector>

#include "pdf_kestrel/extractor/graphics_state.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// A candidate decoration line, x0 < x1.
struct DecorationSegment {
  float x0 = 0, x1 = 0, y = 0;
};

namespace underline {

// The y that decoration is measured from, and +1 or -1 for upside-down text (whose
// baseline is its top edge).
struct Baseline {
  float y = 0;
  float direction = 1;
};
Baseline baseline_and_direction(const TextItem& item);

bool is_underline_candidate(const TextItem& item);
// The bullets that a strike line through a list marker must not mark.
bool is_bullet_text(const TextItem& item);
bool spans_mostly_overlap(float a0, float a1, float b0, float b1);
// A small digit marker M right after the last word of `row_by_x` at or left of it,
// inside the strike `segment`: struck with the word.
bool marker_follows_struck_word(const TextItem& marker, std::span<const TextItem* const> row_by_x,
                                const DecorationSegment& segment);

// The page's decoration candidates from its strokes, then its rectangles, in input order.
std::vector<DecorationSegment> decoration_segments(std::span<const DrawnRect> rects,
                                                   std::span<const StrokedSegment> strokes, std::uint32_t page);

}  // namespace underline

// Whether `segments[index]` is a text decoration rather than a rule of a table, a form
// or a drawing: the items it underlines fit it and no cell or vertical rule holds it, or
// it is not one of a stack of rules of the same span.
bool segment_fits_text(std::size_t index, std::span<const DecorationSegment> segments,
                       const std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                       std::span<const StrokedSegment> strokes, std::uint32_t page);

// Sets the underline and strike-through flags of the page's items; never clears one.
void detect_underlines(std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                       std::span<const StrokedSegment> strokes, std::uint32_t page);

}  // namespace pdf_kestrel
