/*
 * Drains the y-band step over all entries; the returned pointers still refer to the caller's
 * items.
 */
#include "pdf_kestrel/lists/item_steps.h"

namespace pdf_kestrel::lists {

std::vector<IndexedItem> collect_items_in_y_band(std::span<const IndexedItem> entries, float low, float high) {
  return next_item_in_y_band(low, high).drain(entries);
}

}  // namespace pdf_kestrel::lists
