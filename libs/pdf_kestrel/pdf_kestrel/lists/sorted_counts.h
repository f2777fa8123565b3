#pragma once
// Partition-point counts over item index lists sorted by a coordinate.

#include <cstddef>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// Each counts the leading indices of a list sorted by the named coordinate whose
// item satisfies the predicate. An index outside `items` is a broken invariant.
std::size_t count_items_left_of(const std::vector<std::size_t>& sorted_by_x, const std::vector<TextItem>& items,
                                const TextItem& reference);
std::size_t count_items_below_by_3(const std::vector<std::size_t>& sorted_by_y, const std::vector<TextItem>& items,
                                   const TextItem& reference);
std::size_t count_items_below_threshold(const std::vector<std::size_t>& sorted_by_y,
                                        const std::vector<TextItem>& items, const TextItem& reference, float d);

}  // namespace pdf_kestrel
