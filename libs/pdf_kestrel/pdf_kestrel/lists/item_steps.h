#pragma once
// Filter steps and the collections that drain them.
//
// A step is made with its parameters (`next_item_in_x_range(low, high, slack)`) and then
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

// ---- item steps ----

// low − slack ≤ x < high + slack.
inline auto next_item_in_x_range(float low, float high, float slack) {
  return make_step<TextItem>([=](const TextItem& i) { return low - slack <= i.x && i.x < high + slack; });
}

// (index, item) entries with low ≤ y ≤ high.
inline auto next_item_in_y_band(float low, float high) {
  return make_step<IndexedItem>([=](const IndexedItem& e) { return low <= e.second->y && e.second->y <= high; });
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

std::vector<IndexedItem> collect_items_in_y_band(std::span<const IndexedItem> entries, float low, float high);

template <class Value>
std::vector<std::pair<std::uint64_t, Value>> collect_unclaimed_entries(
    std::span<const std::pair<std::uint64_t, Value>> entries, const std::vector<std::uint8_t>& flags) {
  return next_unclaimed_entry<Value>(flags).drain(entries);
}

}  // namespace pdf_kestrel::lists
