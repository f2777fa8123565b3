/*
 * Counts items up to a limit by binary search over an index list, so the item vector itself need
 * not be sorted. The public functions differ only in the predicate they hand to the shared search.
 */
#include "pdf_kestrel/lists/sorted_counts.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

namespace {

template <typename Pred>
std::size_t partition_count(const std::vector<std::size_t>& indices, const std::vector<TextItem>& items, Pred pred) {
  // The search needs every passing index to come before every failing one; an unsorted list gives
  // a meaningless count. Only the probed indices are range-checked.
  auto it = std::partition_point(indices.begin(), indices.end(), [&](std::size_t i) {
    if (i >= items.size()) std::abort();  // callers build the index lists from `items`
    return pred(items[i]);
  });
  return static_cast<std::size_t>(it - indices.begin());
}

}  // namespace

std::size_t count_items_left_of(const std::vector<std::size_t>& idx, const std::vector<TextItem>& items,
                                const TextItem& r) {
  return partition_count(idx, items, [&](const TextItem& t) { return t.x <= r.x; });
}

std::size_t count_items_below_by_3(const std::vector<std::size_t>& idx, const std::vector<TextItem>& items,
                                   const TextItem& r) {
  return partition_count(idx, items, [&](const TextItem& t) { return t.y <= r.y - 3.0f; });
}

std::size_t count_items_below_threshold(const std::vector<std::size_t>& idx, const std::vector<TextItem>& items,
                                        const TextItem& r, float d) {
  // Strict, unlike the fixed distance of 3 above: an item exactly `d` below the reference is not
  // counted.
  return partition_count(idx, items, [&](const TextItem& t) { return t.y < r.y - d; });
}

}  // namespace pdf_kestrel
