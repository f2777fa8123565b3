#pragma once
// Filter steps and the collections that drain them.
//
// A step is made with its parameters (`next_item_below_within_220(y0)`) and then
// called as `step.next(cursor)`: it returns a copy of the next element from the
// cursor on that passes its test and leaves the cursor just after it, or returns
// nothing and leaves the cursor at the end, again on every later call. The list
// is never changed. Float tests are ordered comparisons, so an element whose
// tested field is NaN is rejected unless a step says otherwise.
//
// Tests that belong to the layout, table, underline and markdown code are passed
// in as callables; the step adds only its own part of the rule.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <limits>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel::lists {

template <class T>
struct Cursor {
  std::span<const T> list;
  std::size_t pos = 0;
};

template <class T, class Test>
struct FilterStep {
  Test test;

  std::optional<T> next(Cursor<T>& cursor) const {
    while (cursor.pos < cursor.list.size()) {
      const T& element = cursor.list[cursor.pos++];
      if (test(element)) return element;
    }
    return std::nullopt;
  }

  // Every element the step yields over `list`, in order.
  std::vector<T> drain(std::span<const T> list) const {
    std::vector<T> out;
    Cursor<T> cursor{list};
    while (auto element = next(cursor)) out.push_back(std::move(*element));
    return out;
  }
};

template <class T, class Test>
FilterStep<T, Test> make_step(Test test) {
  return FilterStep<T, Test>{std::move(test)};
}

using IndexedItem = std::pair<std::uint64_t, const TextItem*>;
using Entry = std::pair<std::uint64_t, std::uint64_t>;  // key, value

// ---- item steps ----

// (x0 ≤ x) == side: true takes items at or right of x0, false those left of it (and a NaN x).
inline auto next_item_on_side_of_x(float x0, bool side) {
  return make_step<TextItem>([=](const TextItem& i) { return (x0 <= i.x) == side; });
}

// low − slack ≤ x < high + slack.
inline auto next_item_in_x_range(float low, float high, float slack) {
  return make_step<TextItem>([=](const TextItem& i) { return low - slack <= i.x && i.x < high + slack; });
}

// At most 220 points below y0, never at y0: y0 − 220 ≤ y < y0.
inline auto next_item_below_within_220(float y0) {
  return make_step<TextItem>([=](const TextItem& i) { return y0 - 220.0f <= i.y && i.y < y0; });
}

// bottom < y ≤ top.
inline auto next_item_in_y_range(float top, float bottom) {
  return make_step<TextItem>([=](const TextItem& i) { return bottom < i.y && i.y <= top; });
}

inline auto next_item_on_page(std::uint32_t page) {
  return make_step<TextItem>([=](const TextItem& i) { return i.page == page; });
}

// On the page and not in a figure; `in_figure(item, figures)` is the markdown side's test.
template <class InFigure>
auto next_page_item_outside_figures(std::uint32_t page, const std::vector<Rect>& figures, InFigure in_figure) {
  return make_step<TextItem>(
      [=, f = &figures](const TextItem& i) { return i.page == page && !in_figure(i, *f); });
}

template <class InFigure>
auto next_item_outside_figures(const std::vector<Rect>& figures, InFigure in_figure) {
  return make_step<TextItem>([=, f = &figures](const TextItem& i) { return !in_figure(i, *f); });
}

// Items for which `margin_number(item)` gives nothing.
template <class MarginNumber>
auto next_item_without_margin_number(MarginNumber margin_number) {
  return make_step<TextItem>([=](const TextItem& i) { return !margin_number(i); });
}

// Items that the layout's `outside_boxes(item)` accepts.
template <class OutsideBoxes>
auto next_item_matching_layout_test(OutsideBoxes outside_boxes) {
  return make_step<TextItem>([=](const TextItem& i) { return static_cast<bool>(outside_boxes(i)); });
}

// When low is not the lowest finite float (which stands for no bound), low − slack ≤ x < high + slack;
// in every case not in a figure.
template <class InFigure>
auto next_item_for_page_filter(float low, float high, float slack, const std::vector<Rect>& figures,
                               InFigure in_figure) {
  return make_step<TextItem>([=, f = &figures](const TextItem& i) {
    if (low != std::numeric_limits<float>::lowest() && !(low - slack <= i.x && i.x < high + slack)) return false;
    return !in_figure(i, *f);
  });
}

// (index, item) entries with low ≤ y ≤ high.
inline auto next_item_in_y_band(float low, float high) {
  return make_step<IndexedItem>([=](const IndexedItem& e) { return low <= e.second->y && e.second->y <= high; });
}

// ---- line and segment steps ----

// Lines of the page whose x span overlaps the open range (low, high): touching is not
// overlapping. A NaN end point counts as the other one.
inline auto next_page_line_in_x_range(std::uint32_t page, float low, float high) {
  return make_step<DrawnLine>([=](const DrawnLine& l) {
    return l.page == page && low < std::fmax(l.x1, l.x2) && high > std::fmin(l.x1, l.x2);
  });
}

// Lines that the ruled-line detector's `outside_regions(line)` accepts.
template <class OutsideRegions>
auto next_line_matching_rules(OutsideRegions outside_regions) {
  return make_step<DrawnLine>([=](const DrawnLine& l) { return static_cast<bool>(outside_regions(l)); });
}

// Lines that `overlap_mostly(line, reference)` accepts.
template <class SpanT, class OverlapMostly>
auto next_line_matching_region(SpanT reference, OverlapMostly overlap_mostly) {
  return make_step<DrawnLine>([=](const DrawnLine& l) { return static_cast<bool>(overlap_mostly(l, reference)); });
}

// Underline segments that lie under some item and pass the underline geometry test.
template <class Segment, class UnderSomeItem, class GeometryOk>
auto next_underline_segment(UnderSomeItem under_some_item, GeometryOk geometry_ok) {
  return make_step<Segment>([=](const Segment& s) { return under_some_item(s) && geometry_ok(s); });
}

// ---- table-region entries ----

// Entries whose key `test(context, key)` rejects.
template <class Context, class Test>
auto next_rejected_entry(Test test, Context context) {
  return make_step<Entry>([=](const Entry& e) { return !test(context, e.first); });
}

[[noreturn]] inline void claim_index_out_of_range() { std::abort(); }

// (index, value) entries whose claim flag is not 1. Every index lies within the flags.
template <class Value>
auto next_unclaimed_entry(const std::vector<std::uint8_t>& flags) {
  return make_step<std::pair<std::uint64_t, Value>>([f = &flags](const std::pair<std::uint64_t, Value>& e) {
    if (e.first >= f->size()) claim_index_out_of_range();
    return (*f)[e.first] != 1;
  });
}
// The same rule over the search's second entry type.
template <class Value>
auto next_unclaimed_entry_alt(const std::vector<std::uint8_t>& flags) {
  return next_unclaimed_entry<Value>(flags);
}

// ---- collections over the steps ----

// The items a test keeps, in order: the list itself when the test keeps every item, as it does
// on most pages, so that a long page's text is not copied; otherwise a copy of the kept ones.
// `keep` is asked twice of an item and must answer the same. A view of `items`, which must
// outlive it; never copied, as its view may be of its own copy.
class KeptItems {
 public:
  template <class Keep>
  KeptItems(std::span<const TextItem> items, Keep keep) : view_(items) {
    if (std::all_of(items.begin(), items.end(), keep)) return;
    for (const TextItem& item : items)
      if (keep(item)) copy_.push_back(item);
    view_ = copy_;
  }
  KeptItems(const KeptItems&) = delete;
  KeptItems& operator=(const KeptItems&) = delete;

  std::span<const TextItem> view() const { return view_; }
  std::size_t size() const { return view_.size(); }

 private:
  std::vector<TextItem> copy_;
  std::span<const TextItem> view_;
};

std::vector<TextItem> collect_items_on_side_of_x(std::span<const TextItem> items, float x0, bool side);
std::vector<TextItem> collect_items_in_x_range(std::span<const TextItem> items, float low, float high, float slack);
std::vector<TextItem> collect_items_below_within_220(std::span<const TextItem> items, float y0);
std::vector<TextItem> collect_items_in_y_range(std::span<const TextItem> items, float top, float bottom);
std::vector<TextItem> collect_items_on_page(std::span<const TextItem> items, std::uint32_t page);
std::vector<IndexedItem> collect_items_in_y_band(std::span<const IndexedItem> entries, float low, float high);
std::vector<DrawnLine> collect_page_lines_in_x_range(std::span<const DrawnLine> lines, std::uint32_t page, float low,
                                                     float high);

template <class InFigure>
std::vector<TextItem> collect_page_items_outside_figures(std::span<const TextItem> items, std::uint32_t page,
                                                         const std::vector<Rect>& figures, InFigure in_figure) {
  return next_page_item_outside_figures(page, figures, in_figure).drain(items);
}
template <class InFigure>
std::vector<TextItem> collect_items_outside_figures(std::span<const TextItem> items, const std::vector<Rect>& figures,
                                                    InFigure in_figure) {
  return next_item_outside_figures(figures, in_figure).drain(items);
}
template <class InFigure>
std::vector<TextItem> collect_items_for_page_filter(std::span<const TextItem> items, float low, float high,
                                                    float slack, const std::vector<Rect>& figures,
                                                    InFigure in_figure) {
  return next_item_for_page_filter(low, high, slack, figures, in_figure).drain(items);
}
template <class MarginNumber>
std::vector<TextItem> collect_items_without_margin_number(std::span<const TextItem> items,
                                                          MarginNumber margin_number) {
  return next_item_without_margin_number(margin_number).drain(items);
}
template <class OutsideBoxes>
std::vector<TextItem> collect_items_matching_layout_test(std::span<const TextItem> items, OutsideBoxes outside_boxes) {
  return next_item_matching_layout_test(outside_boxes).drain(items);
}
template <class OutsideRegions>
std::vector<DrawnLine> collect_lines_matching_rules(std::span<const DrawnLine> lines, OutsideRegions outside_regions) {
  return next_line_matching_rules(outside_regions).drain(lines);
}
template <class SpanT, class OverlapMostly>
std::vector<DrawnLine> collect_lines_matching_region(std::span<const DrawnLine> lines, SpanT reference,
                                                     OverlapMostly overlap_mostly) {
  return next_line_matching_region(reference, overlap_mostly).drain(lines);
}
template <class Segment, class UnderSomeItem, class GeometryOk>
std::vector<Segment> collect_underlining_segments(std::span<const Segment> segments, UnderSomeItem under_some_item,
                                                  GeometryOk geometry_ok) {
  return next_underline_segment<Segment>(under_some_item, geometry_ok).drain(segments);
}
template <class Context, class Test>
std::vector<Entry> collect_rejected_entries(std::span<const Entry> entries, Test test, Context context) {
  return next_rejected_entry(test, context).drain(entries);
}
template <class Value>
std::vector<std::pair<std::uint64_t, Value>> collect_unclaimed_entries(
    std::span<const std::pair<std::uint64_t, Value>> entries, const std::vector<std::uint8_t>& flags) {
  return next_unclaimed_entry<Value>(flags).drain(entries);
}
template <class Value>
std::vector<std::pair<std::uint64_t, Value>> collect_unclaimed_entries_alt(
    std::span<const std::pair<std::uint64_t, Value>> entries, const std::vector<std::uint8_t>& flags) {
  return next_unclaimed_entry_alt<Value>(flags).drain(entries);
}

}  // namespace pdf_kestrel::lists
