#pragma once
// In-place pruning of item lists that more than one stage applies: the kept elements move
// down over the gaps and keep their order.

#include <cstdint>
#include <set>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel::lists {

// Drops the items whose flag in `drop` (parallel to the list; items beyond it stay) is set; with
// `pages`, the page of each dropped item is added to it.
void retain_items_by_mask(std::vector<TextItem>& items, const std::vector<bool>& drop,
                          std::set<std::uint32_t>* pages = nullptr);

}  // namespace pdf_kestrel::lists
