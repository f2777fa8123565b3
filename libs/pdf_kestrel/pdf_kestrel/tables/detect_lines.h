#pragma once
// Tables ruled with straight lines: the vocabulary of rules (pieces merged into logical
// rules, rules grouped by span, the text lines between them and their column starts),
// the scoring and selection that reduce competing candidate tables to a set sharing no
// item, the cutting of a run of rules at table captions, and the tables ruled only by a
// few horizontal lines whose columns sit at the items of their first text line.
//
// Coordinates are PDF user space, y upward; "top first" means descending y. Sorts are
// stable and order floats by the IEEE total order; minimum and maximum skip NaN, and a
// NaN coordinate fails every range test, so such a rule or item simply drops out.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

inline constexpr const char* kDetectLinesLog = "pdf_kestrel::tables::detect_lines";

// A ruling line: its y (horizontal) or x (vertical), and the smaller and larger
// coordinate along it.
struct RuleSegment {
  float position = 0, start = 0, end = 0;
  float length() const { return end - start; }
  bool operator==(const RuleSegment&) const = default;
};
using RuleGroup = std::vector<RuleSegment>;

// The page's drawn lines of at least 20 units, as horizontal and vertical rules (within
// 2 degrees of the axis), in list order; slanted lines are left out. A vertical line of 6
// to 20 units counts too where both its ends meet such horizontal rules (the side of a
// boxed cell in a low row).
struct PageRules {
  std::vector<RuleSegment> horizontal, vertical;
};
PageRules page_rule_segments(std::span<const DrawnLine> lines, std::uint32_t page);

using IndexedItem = std::pair<std::size_t, const TextItem*>;

// A text line between rules: the y of its first item and its items by x ascending.
struct RuleTextLine {
  float y = 0;
  std::vector<IndexedItem> items;
};

// Left = smallest start, right = largest end, bottom = smallest position, top = largest.
using RuleBox = lists::Bounds;
RuleBox rule_box(std::span<const RuleSegment> rules);

// Logical rules from drawn pieces: pieces within 2 in position are one rule at their mean
// position, and pieces along it merge across gaps of up to 6. Top first.
std::vector<RuleSegment> merge_rule_segments(std::span<const RuleSegment> rules);
// Rules whose start and end each lie within 8 of a group's first rule join the closest
// such group; groups in the order they opened, each top first.
std::vector<RuleGroup> group_rules_by_span(std::span<const RuleSegment> rules);
// The page's text items over the rules' box (2 of slack in y, 6 in x), grouped into lines
// top first: an item joins the last line when within 2.5 of its y.
std::vector<RuleTextLine> text_lines_in_rule_box(std::span<const TextItem> items, std::span<const RuleSegment> rules,
                                                 std::uint32_t page);

// The start of each cluster of (start, end) spans, by start: a span more than 6 past the
// running end of its cluster opens the next one.
std::vector<float> merged_span_starts(std::span<const std::pair<float, float>> spans);
// The same over a line's items, each spanning [x, x + width].
std::vector<float> line_column_starts(const RuleTextLine& line);
// The starts of the line with the most of them (the later line on ties); none for no lines.
std::optional<std::vector<float>> columns_from_text_lines(std::span<const RuleTextLine> lines);
// The index of the value closest to the item's x, the first on ties; none for no values.
std::optional<std::size_t> nearest_boundary_index(const TextItem& item, std::span<const float> values);
// Five or more rules whose gaps vary by less than 2 per cent: ruled paper, not a table.
bool rules_evenly_spaced(std::span<const RuleSegment> rules);

// How much of a table is filled: cells, rows and columns with text and covered items,
// less the empty cells; floored at 0.
std::uint64_t detected_table_score(const DetectedTable& table);
// The best tables (by score, then covered items) that share no item, top first.
std::vector<DetectedTable> select_disjoint_tables(std::vector<DetectedTable> tables);
// The first list whole and the second-list tables that share no item with it, top first.
std::vector<DetectedTable> combine_table_lists(std::vector<DetectedTable> first, std::vector<DetectedTable> second);

// ---- box tests ----

// A horizontal rule lying within the box (2 of slack in y, 6 in x).
bool rule_inside_box(const RuleSegment& rule, const RuleBox& box);
// A vertical rule crossing the box of horizontal rules (6 of slack in x, 2 in y).
bool rule_overlaps_box(const RuleSegment& rule, const RuleBox& box);
// A non-blank, non-image item of the page whose y is within the box and whose extent in x
// reaches it.
bool text_item_overlaps_box(const TextItem& item, std::uint32_t page, const RuleBox& box);
// An item of the page whose centre x and y lie within the box.
bool item_center_in_box(const TextItem& item, std::uint32_t page, const RuleBox& box);
// A non-blank, non-image item of the page strictly between two rules and reaching the x range.
bool text_item_inside_band(const TextItem& item, std::uint32_t page, float lower, float upper, float left, float right);

// The page's drawn lines touching the box (6 of slack in x, 2 in y); counting stops at
// `limit`, so a chart of thousands of lines costs one bounded pass.
std::size_t count_lines_in_box(std::span<const DrawnLine> lines, std::uint32_t page, const RuleBox& box,
                               std::size_t limit);

// A step over vertical rules: the next one that crosses the box.
class RuleOverlapStep {
 public:
  RuleOverlapStep(std::span<const RuleSegment> rules, const RuleBox& box) : rules_(rules), box_(box) {}
  const RuleSegment* next();

 private:
  std::span<const RuleSegment> rules_;
  RuleBox box_;
  std::size_t pos_ = 0;
};
inline RuleOverlapStep find_rule_overlapping_box(std::span<const RuleSegment> rules, const RuleBox& box) {
  return RuleOverlapStep(rules, box);
}

// The item starts more than 6 left of the first boundary (a boundary list without
// values holds nothing to be left of).
bool item_left_of_first_edge(const TextItem& item, std::span<const float> boundaries);

// Some text has more than 240 characters.
bool any_text_longer_than_240(std::span<const std::string> texts);
// Every line holds at least one and fewer items than there are anchors, each of at most
// 4 words and within 6 of the first anchor: a body that is a list under its first column.
bool body_lines_at_first_anchor(std::span<const RuleTextLine> lines, std::span<const float> anchors);

// ---- runs of rules ----

// Cuts a run of rules (top first) where the band between two neighbours holds a table
// caption ("Table 4", "TABLE 12:"), where an inner band is tall and mostly empty, or where
// the column rules break off at a band taller than the run's rows: boxed tables stacked
// under one span with a caption of any wording between them, or a table ruled by its
// column rules alone set between two tables' row rules. Runs top first; every rule lies
// in exactly one of them.
std::vector<RuleGroup> split_rules_at_captions(std::span<const RuleSegment> run, std::span<const TextItem> items,
                                               std::uint32_t page, std::span<const RuleSegment> vertical = {});
// What the cuts read of a page, found once for all of its runs: the captions' y, the items
// by y and the column rules.
struct CaptionIndex {
  std::vector<float> caption_ys;
  std::vector<const TextItem*> by_y;
  std::vector<RuleSegment> vertical;
};
CaptionIndex caption_index(std::span<const TextItem> items, std::uint32_t page,
                           std::span<const RuleSegment> vertical = {});
std::vector<RuleGroup> split_rules_with_index(std::span<const RuleSegment> run, const CaptionIndex& index,
                                              std::uint32_t page);

// A table ruled only by horizontal lines, with the box of those rules.
struct TextAnchorTable {
  DetectedTable table;
  float x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // smallest start, largest end, lowest and highest rule
};
// Tables of a few horizontal rules (a rule over the header, one under it, one at the
// bottom) whose columns sit at the x of the first line's items, and key lists boxed by
// three rules. `lines` are the drawn lines, for the clutter test. Top first.
std::vector<TextAnchorTable> text_anchor_rule_tables(std::span<const TextItem> items,
                                                     std::span<const RuleSegment> horizontal,
                                                     std::span<const RuleSegment> vertical,
                                                     std::span<const DrawnLine> lines, std::uint32_t page);

// ---- segment grids ----

// The closing punctuation before which a raised or lowered run joins without a blank:
// ! ) , . : ; ? ] }.
bool is_closing_punctuation(char32_t c);

// A vertical rule that separates columns inside the box: strictly more than 6 inside it
// in x, reaching from the bottom to the top (2 of slack) over at least 0.8 of `height`.
bool rule_spans_box(const RuleSegment& rule, float left, float right, float bottom, float top, float height);

// A hint region as left, bottom, right, top.
using HintRegion = std::array<float, 4>;
// The region lies within the rectangle (x0, x1, y0, y1), 6 of slack on each side.
bool region_inside_rect(const HintRegion& region, float x0, float x1, float y0, float y1);

// A step over horizontal rules: the next one lying in [bottom - 2, top + 2] and reaching
// [left - 6, right + 6] that equals none of `excluded`.
inline auto next_rule_within_box(float bottom, float top, float left, float right,
                                 std::span<const RuleSegment> excluded) {
  return lists::make_step<RuleSegment>([=](const RuleSegment& r) {
    return r.position >= bottom - 2.0f && r.position <= top + 2.0f && r.end >= left - 6.0f &&
           r.start <= right + 6.0f && std::find(excluded.begin(), excluded.end(), r) == excluded.end();
  });
}
// A step over vertical rules: the next one whose start and end lie within 6 of s and e,
// the rule's (start, end) read as a point near (s, e).
inline auto next_rule_with_span_near(float s, float e) {
  return lists::make_step<RuleSegment>(
      [=](const RuleSegment& r) { return std::fabs(r.start - s) <= 6.0f && std::fabs(r.end - e) <= 6.0f; });
}
// The name the grid hints know the same search by.
inline constexpr auto& find_point_near = next_rule_with_span_near;
// A step over hint regions: the next one that the rectangle (x0, x1, y0, y1) frames.
inline auto find_rect_inside_box(float x0, float x1, float y0, float y1) {
  return lists::make_step<HintRegion>([=](const HintRegion& r) { return region_inside_rect(r, x0, x1, y0, y1); });
}

struct RectFrame {
  HintRegion box;  // x0, y0, x1, y1 of the normalised rectangle
  float area = 0;
};
// Whether the drawn rectangle frames `region` closely: it holds 1 to 4 of the regions, all
// beside or above one another, contains `region`, is at most 4 times as tall and twice as
// wide as what it holds, and does not sit at the page origin.
std::optional<RectFrame> rect_frame_for_line_hints(std::span<const HintRegion> regions, const HintRegion& region,
                                                   const DrawnRect& rect);

// A table from one run of equal-span horizontal rules (top first) crossed by full-height
// separators, its column headings just above the top rule as the first row. `merged` are
// the page's logical horizontal rules; another of them crossing the run's box refuses a
// heading in the first column.
std::optional<DetectedTable> segment_grid_table(std::span<const TextItem> items, std::span<const RuleSegment> merged,
                                                std::span<const RuleSegment> vertical, std::uint32_t page,
                                                std::span<const RuleSegment> run);
// Nothing for a run of fewer than 3 rules, else `segment_grid_table`.
std::optional<DetectedTable> segment_grid_candidate(std::span<const TextItem> items,
                                                    std::span<const RuleSegment> merged,
                                                    std::span<const RuleSegment> vertical, std::uint32_t page,
                                                    std::span<const RuleSegment> run);
// The table found inside the run rebuilt with one row per text line, when rules are drawn
// only every few lines: more text lines than rows (at most 80), and most of them filling
// at least half the columns.
std::optional<DetectedTable> refine_segment_grid(std::span<const TextItem> items, std::span<const RuleSegment> run,
                                                 std::uint32_t page, const DetectedTable& table);

// Which rule rows of a ruled grid become a row per text line: bands that stack two lines of
// figures or more (lines filling most columns, most cells with figures), and bands that set
// a group heading over several columns above the sub-headers it spans. The other rule rows
// stay as they are (a cell wrapped over two lines, a header over two lines). `row_edges`
// are the grid's rule positions, top first. None when no band is split.
struct BandSplit {
  std::vector<bool> split;                      // per rule row
  std::vector<std::vector<std::size_t>> bands;  // per rule row, its lines in `lines`
  DetectedTable lines;                          // the grid re-rowed by its text lines
};
std::optional<BandSplit> plan_band_split(std::span<const TextItem> items, std::span<const RuleSegment> run,
                                         std::uint32_t page, const DetectedTable& table,
                                         std::span<const float> row_edges);
// The table with each split band replaced by the rows of its lines.
DetectedTable apply_band_split(const DetectedTable& table, const BandSplit& plan, std::uint32_t page);

// Regions of dense ruled grids on the page (27 or more close vertical rules of one height
// crossed by horizontal rules), each snapped to the rectangle that frames it; by x0, then y0.
std::vector<HintRegion> line_table_hints(std::span<const DrawnLine> lines, std::span<const DrawnRect> rects,
                                         std::uint32_t page);

// ---- the detector ----

// The ruled tables of one page, top first. `anchor` runs the pass over tables ruled by a
// few horizontal lines; `alternative` tries columns read from the text under horizontal
// rules alone. Callers pass both; the detector clears them when it searches parts of the
// page again. Covered indices index `items`.
std::vector<DetectedTable> detect_line_tables(std::span<const TextItem> items, std::span<const DrawnLine> lines,
                                              std::uint32_t page, bool anchor, bool alternative);
// The page-wide legacy grid (zero or one table) against the other hypotheses.
std::vector<DetectedTable> select_line_tables(std::vector<DetectedTable> legacy,
                                              std::vector<DetectedTable> alternatives, std::uint32_t page);

// Trace form of rules: "[(position, start, end), ...]".
std::string rules_debug_text(std::span<const RuleSegment> rules);

}  // namespace pdf_kestrel
