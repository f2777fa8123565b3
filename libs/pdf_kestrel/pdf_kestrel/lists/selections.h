#pragma once
// Selections over text items, drawn shapes, rules and structure-table rows.
//
// Every member reads its input once, front to back, never changes it, and yields
// a new list in input order. References are pointers into the input, valid while
// the input lives. Float tests are ordered comparisons, so a NaN in a tested
// field (or a NaN threshold) selects nothing.
//
// Records that the layout and table code owns are read through the members their
// callers give them:
//   a rule segment has float `position`, `start` and `end`;
//   an underline segment has float `y`;
//   a structure-table row is a range of cells, a cell a range of content
//   references, each with an unsigned `page`;
//   a structure cell has a `text` (string), a `list` (anything with `empty()`)
//   and a `flag` (a byte, or an optional value: set when it converts to true).

#include <cmath>
#include <cstdint>
#include <span>
#include <utility>
#include <vector>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel::lists {

using ItemRefs = std::vector<const TextItem*>;
using Span = std::pair<float, float>;  // (start, end)

// Left x, right x, bottom y, top y.
struct Bounds {
  float x_min = 0, x_max = 0, y_min = 0, y_max = 0;
  bool operator==(const Bounds&) const = default;
};

// ---- text items ----

// Items whose kind is not an image, cloned.
std::vector<TextItem> clone_text_item_slice(std::span<const TextItem> items);
ItemRefs collect_page_item_refs(std::span<const TextItem> items, std::uint32_t page);
// Items of the page whose kind is not an image.
ItemRefs collect_page_text_item_refs(std::span<const TextItem> items, std::uint32_t page);
ItemRefs collect_text_item_refs(std::span<const TextItem> items);
// The y of each item whose kind is not an image.
std::vector<float> collect_non_image_item_ys(std::span<const TextItem> items);

// The stored centre, x + width / 2 with the width as stored, against x0.
ItemRefs collect_page_refs_midpoint_right_of_x(std::span<const TextItem> items, std::uint32_t page, float x0);
ItemRefs collect_refs_midpoint_left_of_x(std::span<const TextItem> items, float x0);
// A centre exactly on x0 lies here, not left of it.
ItemRefs collect_refs_midpoint_at_or_right_of_x(std::span<const TextItem> items, float x0);

// The effective centre, x + effective width / 2, against x0.
ItemRefs collect_refs_centred_at_or_left_of_x(std::span<const TextItem* const> refs, float x0);
ItemRefs collect_refs_centred_right_of_x(std::span<const TextItem* const> refs, float x0);
// x + effective width × (half ? 0.5 : 1) ≤ x0: the centre or the right edge.
ItemRefs collect_refs_ending_at_or_left_of_x(std::span<const TextItem* const> refs, float x0, bool half);
// Effective width ≤ 0.6 × v.
ItemRefs collect_narrow_item_refs(std::span<const TextItem* const> refs, float v);
// |y − y0| < t.
ItemRefs collect_refs_near_y(std::span<const TextItem* const> refs, float y0, float t);
// low ≤ x < high.
ItemRefs collect_refs_x_in_range(std::span<const TextItem* const> refs, float low, float high);

ItemRefs collect_struck_item_refs(std::span<const TextItem> items);
ItemRefs collect_unstruck_item_refs(std::span<const TextItem> items);
// Items of font size at least 7.2 (as a float), with their y.
std::vector<std::pair<float, const TextItem*>> collect_y_refs_font_at_least_7_2(std::span<const TextItem> items);
// Unstruck items with font size > min_size and y0 < y ≤ y0 + height, with their index in `items`.
std::vector<std::pair<std::size_t, const TextItem*>> collect_unstruck_items_in_band(std::span<const TextItem> items,
                                                                                   float min_size, float y0,
                                                                                   float height);
// The pairs whose item has a script shift of exactly zero (−0 included).
std::vector<std::pair<std::uint64_t, const TextItem*>> collect_unshifted_item_pairs(
    std::span<const std::pair<std::uint64_t, const TextItem*>> pairs);
// (x, effective width) of each item whose x and x + effective width are finite.
std::vector<std::pair<float, float>> collect_finite_x_spans(std::span<const TextItem* const> refs);
// (x, x + width as stored) of every item.
std::vector<Span> collect_item_stored_x_spans(std::span<const TextItem> items);
// (x, x + max(width, 0)) of every item; a NaN width counts as 0.
std::vector<Span> collect_item_x_spans_clamped(std::span<const TextItem* const> refs);

// ---- drawn rectangles and lines (DrawnRect or DrawnLine) ----

template <class Record>
std::vector<const Record*> collect_page_record_refs(std::span<const Record> records, std::uint32_t page) {
  std::vector<const Record*> out;
  for (const Record& r : records)
    if (r.page == page) out.push_back(&r);
  return out;
}

template <class Record>
std::vector<Record> collect_page_records(std::span<const Record> records, std::uint32_t page) {
  std::vector<Record> out;
  for (const Record& r : records)
    if (r.page == page) out.push_back(r);
  return out;
}

// The page's rectangles with negative extents folded: a negative width moves x to
// x + width and becomes its absolute value; likewise the height.
std::vector<Rect> collect_page_rects_normalised(std::span<const DrawnRect> rects, std::uint32_t page);
// Bounds of the page's rectangles whose |height| > 6.
std::vector<Bounds> collect_page_rect_bounds_taller_than_6(std::span<const DrawnRect> rects, std::uint32_t page);

std::vector<const Rect*> collect_rect_refs_height_up_to_4x(std::span<const Rect> rects, float v);
std::vector<const Rect*> collect_rect_refs_height_below_10x(std::span<const Rect> rects, float v);
// Centre x + width / 2 < x0, and ≥ x0: together they take every rectangle with a non-NaN centre once.
std::vector<Rect> collect_rects_centred_left_of_x(std::span<const Rect> rects, float x0);
std::vector<Rect> collect_rects_centred_at_or_right_of_x(std::span<const Rect> rects, float x0);
// 8 ≤ height ≤ 80 and width ≥ 100.
std::vector<Rect> collect_wide_short_rects(std::span<const Rect> rects);
std::vector<Span> collect_rect_x_spans(std::span<const Rect> rects);
std::vector<float> collect_rect_centre_ys(std::span<const Rect> rects);
std::vector<float> collect_span_lengths(std::span<const Span> spans);
// Boxes with |x1 − x0| ≥ 0.35 × v.
std::vector<Box> collect_wide_boxes(std::span<const Box> boxes, float v);
// (y0 − 8, y1 + 8) of every box.
std::vector<Span> collect_widened_y_bands(std::span<const Box> boxes);

// ---- rules and segments ----

// Positions of the rules with start ≤ low + 2 and end ≥ high − 2.
template <class Rule>
std::vector<float> collect_spanning_rule_positions(std::span<const Rule> rules, float low, float high) {
  std::vector<float> out;
  for (const Rule& r : rules)
    if (r.start <= low + 2.0f && r.end >= high - 2.0f) out.push_back(r.position);
  return out;
}

// Each horizontal rule that `inside(rule, box)` accepts, as a line (start, position, end, position, page).
template <class Rule, class BoxT, class Inside>
std::vector<DrawnLine> collect_rules_inside_box_as_lines(std::span<const Rule> rules, const BoxT& box,
                                                         std::uint32_t page, Inside inside) {
  std::vector<DrawnLine> out;
  for (const Rule& r : rules)
    if (inside(r, box)) out.push_back(DrawnLine{r.start, r.position, r.end, r.position, page});
  return out;
}

// Segments whose y lies within 2 of the reference's (|y − r.y| ≤ 2).
template <class Segment>
std::vector<const Segment*> collect_segments_near_y(std::span<const Segment> segments, const Segment& reference) {
  std::vector<const Segment*> out;
  for (const Segment& s : segments)
    if (std::fabs(s.y - reference.y) <= 2.0f) out.push_back(&s);
  return out;
}

// ---- structure-table rows and cells ----

// Rows in which some cell holds a content reference on `page`.
template <class Row>
std::vector<const Row*> collect_rows_with_page_entry(std::span<const Row> rows, std::uint32_t page) {
  std::vector<const Row*> out;
  for (const Row& row : rows) {
    bool hit = false;
    for (const auto& cell : row) {
      for (const auto& ref : cell)
        if (ref.page == page) {
          hit = true;
          break;
        }
      if (hit) break;
    }
    if (hit) out.push_back(&row);
  }
  return out;
}

// Cells whose text is not empty, or whose list is not empty, or whose flag is set.
template <class Cell>
std::vector<const Cell*> collect_nonempty_struct_cells(std::span<const Cell> cells) {
  std::vector<const Cell*> out;
  for (const Cell& c : cells)
    if (!c.text.empty() || !c.list.empty() || static_cast<bool>(c.flag)) out.push_back(&c);
  return out;
}

}  // namespace pdf_kestrel::lists
