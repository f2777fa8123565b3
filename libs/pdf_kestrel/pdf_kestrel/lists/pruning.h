#pragma once
// In-place pruning of lists: each member removes the elements its rule condemns
// and moves the rest down over the gaps, keeping their order. Removed elements are
// destroyed at once.
//
// Dedup members compare each element with the last one kept so far (not with the
// one just before it) and always keep the first; callers sort the list first so
// that duplicates are neighbours. Float tests are ordered comparisons: a NaN
// measure is removed by the at-most rules below and is never a duplicate.

#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel::lists {

// A y span and the x spans of the rectangles of one row (the rectangle table-hint test).
struct RowGroup {
  std::pair<float, float> y_span;
  std::vector<std::pair<float, float>> x_spans;
};

// Removes every element for which `condemned(element)` holds.
template <class T, class Condemned>
void remove_where(std::vector<T>& list, Condemned condemned) {
  std::erase_if(list, condemned);
}

// Removes every element that `duplicate(element, last_kept)` calls a duplicate.
template <class T, class Duplicate>
void dedup_against_kept(std::vector<T>& list, Duplicate duplicate) {
  if (list.size() < 2) return;
  std::size_t kept = 0;
  for (std::size_t i = 1; i < list.size(); ++i) {
    if (duplicate(list[i], list[kept])) continue;
    if (++kept != i) list[kept] = std::move(list[i]);
  }
  list.resize(kept + 1);
}

// ---- retain rules ----

// Drops the items whose flag in `drop` (parallel to the list) is set; with `pages`, the page
// of each dropped item is added to it.
void retain_items_by_mask(std::vector<TextItem>& items, const std::vector<bool>& drop,
                          std::set<std::uint32_t>* pages = nullptr);

// Removes a table that shares an item (`share(table, other)`) with any table of `reference`;
// for detected tables `share` is `tables_share_item` (tables/detected_table.h).
template <class Table, class Share>
void retain_tables_sharing_no_item(std::vector<Table>& tables, const std::vector<Table>& reference, Share share) {
  remove_where(tables, [&](const Table& t) {
    for (const Table& r : reference)
      if (share(t, r)) return true;
    return false;
  });
}

// Removes a table that shares items with at least two tables of `reference`.
template <class Table, class Share>
void retain_tables_sharing_at_most_one(std::vector<Table>& tables, const std::vector<Table>& reference, Share share) {
  remove_where(tables, [&](const Table& t) {
    int matches = 0;
    for (const Table& r : reference)
      if (share(t, r) && ++matches == 2) return true;
    return false;
  });
}

// Removes each record that `admits(filter, record)` admits and adds its `count` to `removed_count`
// (wrapping 32-bit addition); the caller subtracts it from its running totals.
template <class Record, class Filter, class Admits>
void remove_admitted_records(std::vector<Record>& records, const Filter& filter, Admits admits,
                             std::uint32_t& removed_count) {
  remove_where(records, [&](const Record& r) {
    if (!admits(filter, r)) return false;
    removed_count += static_cast<std::uint32_t>(r.count);
    return true;
  });
}

// Keeps a span when end − start ≤ 2.5 × v.
void retain_spans_up_to_2_5x(std::vector<std::pair<float, float>>& spans, float v);
// Sorts each group's x spans by start (IEEE total order, stable) and keeps the group when it
// holds at least 3 spans whose neighbours touch: |next start − previous end| ≤ 3.
void retain_abutting_rows_of_3(std::vector<RowGroup>& groups);
// Keeps a rectangle when its width ≤ 10 × v.
void retain_rects_up_to_10x_width(std::vector<Rect>& rects, float v);
// Keeps a rectangle when its width ≤ limit.
void retain_rects_up_to_width(std::vector<Rect>& rects, float limit);
// Removes a rectangle lying inside a clearly larger one of `reference` (a copy taken before
// pruning). A container starting within 5 of the page origin does not count (it is the page
// or its frame), nor one four or more times as tall; a rectangle never contains itself.
void drop_rects_inside_larger(std::vector<Rect>& rects, const std::vector<Rect>& reference);
// Forgets the earlier names of a code before it is redefined.
void remove_code_name_entries(std::vector<std::pair<std::uint8_t, std::string>>& entries, std::uint8_t code);
void remove_code_byte(std::vector<std::uint8_t>& codes, std::uint8_t code);

// ---- dedup rules (on lists the caller has sorted) ----

void dedup_within_2(std::vector<float>& positions);    // |x − kept| ≤ 2
void dedup_within_2_5(std::vector<float>& positions);  // |x − kept| ≤ 2.5
void dedup_within_3(std::vector<float>& positions);    // |x − kept| ≤ 3
void dedup_closer_than(std::vector<float>& positions, float t);  // |x − kept| < t
void dedup_closer_than_50(std::vector<float>& positions);        // |x − kept| < 50
void dedup_equal(std::vector<float>& positions);                  // x == kept
// Both ends within 3.
void dedup_spans_within_3(std::vector<std::pair<float, float>>& spans);
// All four coordinates within 6.
void dedup_boxes_within_6(std::vector<Box>& boxes);
// |y − kept.y| ≤ 3 and |height − kept.height| ≤ 6.
void dedup_rects_same_band(std::vector<Rect>& rects);

}  // namespace pdf_kestrel::lists
