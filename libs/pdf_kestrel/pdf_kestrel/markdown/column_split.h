#pragma once
// Whether a page holds two independent halves side by side, and where to cut it: from the
// text alone (`detect_side_by_side_split`, declared in stages.h), dropped when a framed
// table of rectangles runs across the cut, or, failing both, derived from many small drawn
// boxes on either side. Also the gutter of a two-column text and the layout of a page that
// holds one chart inside such a text.

#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/page_layout.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

using ColumnRanges = std::vector<std::pair<float, float>>;

// The side-by-side split at `split_x` is dropped: rectangle clusters straddling it (or
// ending at it) frame rows that also hold short items right of it, and those bands cover
// 60 % or more of the items right of it.
bool side_by_side_split_vetoed(std::span<const TextItem> items, std::span<const DrawnRect> rects, float split_x,
                               std::uint32_t page);

// Many small boxes in clusters on both sides of the text centre, pairwise beside each
// other: the page is cut in the middle of the gap between the two sides.
std::optional<ColumnRanges> hint_derived_split(std::span<const TextItem> items, std::span<const DrawnRect> rects,
                                               std::uint32_t page);

// A page's column ranges: the side-by-side split unless vetoed, else the hint-derived
// split (marked as such), else none.
ColumnSplit split_page_columns(const std::vector<TextItem>& items, std::span<const DrawnRect> rects,
                               std::uint32_t page);

// The gutter x of a two-column text: two clusters of left edges of prose items, at least
// 120 apart, each at least 60 high and overlapping in height.
std::optional<float> find_two_column_gutter(std::span<const TextItem> items);

// A page with one chart region inside a two-column text: from the top, for each chart band
// the text above it left of the gutter, then right of it, then the band with its chart in
// one block; what is left below the last band, left then right.
std::vector<TextLine> layout_chart_split_page(std::vector<TextItem> items, float gutter,
                                              const std::vector<Rect>& regions, const PageRatios& ratios,
                                              const PageSet& table_pages, const PageRects& chart_boxes);

}  // namespace pdf_kestrel
