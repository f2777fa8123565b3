#pragma once
// Reading order of items whose text may run right to left: lines of a region top to
// bottom, the items of one line, and a page's item texts after interpretation.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/text/bidi.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// For items of one region: the order that puts them into lines from the top (keys
// line_y − script_shift within 2.0 of a line's first item) and each line into reading
// order under a right-to-left paragraph.
std::vector<std::size_t> reading_order_of(std::span<const TextItem* const> items);

// Reorders references, or (index, reference) pairs, in place by `reading_order_of`.
template <class Entry>
void reorder_items_for_reading(std::vector<Entry>& entries) {
  std::vector<const TextItem*> refs;
  refs.reserve(entries.size());
  for (const Entry& e : entries) refs.push_back(&bidi_item_of(e));
  const std::vector<std::size_t> order = reading_order_of(refs);
  std::vector<Entry> out;
  out.reserve(entries.size());
  for (std::size_t i : order) out.push_back(entries[i]);
  entries = std::move(out);
}

// One layout line: into reading order when it holds right-to-left characters, else by x
// (by right edge, descending, when every text item is upside down).
void reorder_rtl_line(std::vector<TextItem>& items, bool prefer_rtl);

// After a page is interpreted: when its runs were drawn left to right (logical text), the
// listed items' right-to-left texts become visual order; otherwise the other items' texts
// holding presentation forms are recovered into logical order. `order` is the drawing order
// of item indices. True when the page was judged to draw left to right.
bool reorder_rtl_item_texts(std::vector<TextItem>& items, std::span<const std::size_t> order,
                            std::uint32_t backward_start, std::uint32_t forward_start,
                            std::span<const std::size_t> listed);

// Over the characters of all the items' texts: some letters are right to left and fewer
// letters are neither right to left nor CJK.
bool items_read_right_to_left(std::span<const TextItem> items);

// A band of a page that pictures turn into two columns: between bottom_y and top_y the
// text reads as two columns split at split_x, above and below it full width.
struct ImageFlowBand {
  float split_x = 0;
  float bottom_y = 0;
  float top_y = 0;
};
// `two_columns` and `split_x`: the page's own column detection found exactly two columns,
// the left one ending at split_x. Nothing for a page without items or pictures.
std::optional<ImageFlowBand> compute_reading_order(std::span<const TextItem> items, std::span<const Box> images,
                                                   bool two_columns, float split_x);

// The widest gap between two neighbouring items of a row (sorted by x) whose centre lies in
// the middle half of [left, right] with text on both sides of it: (gap centre, the row's
// mean line key). Nothing for a row of fewer than two items or without such a gap.
std::optional<std::pair<float, float>> find_row_gutter(std::span<const TextItem* const> row, float left, float right);

struct RegionNode {
  RegionKind kind = RegionKind::FullWidth;
  std::vector<TextItem> items;  // in input order
};
// The items (by unshifted line y and centre x) above the band, its two halves and below
// it, in reading order: the right half first when the halves read right to left. A part
// without items makes no region.
std::vector<RegionNode> split_by_region_graph(std::vector<TextItem> items, const ImageFlowBand& band);

// False for an item whose baseline lies above the band top; otherwise whether its centre
// (x + effective width / 2) lies left of the split (side 0) or at or right of it (side 1).
// A NaN centre is on neither side.
bool item_centre_beyond(const TextItem& item, float band_top, float split, int side);

// The smallest y among `start` and the items at most `limit` high whose span x .. x +
// effective width does not strictly contain `x`; NaN ys are passed over.
float lowest_baseline_beside_x(std::span<const TextItem> items, float limit, float x, float start);

}  // namespace pdf_kestrel
