/*
 * Removes masked items in place, in one pass that keeps the order of the rest.
 */
#include "pdf_kestrel/lists/pruning.h"

#include <utility>

namespace pdf_kestrel::lists {

void retain_items_by_mask(std::vector<TextItem>& items, const std::vector<bool>& drop,
                          std::set<std::uint32_t>* pages) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Items beyond the end of a shorter mask are kept.
    if (i < drop.size() && drop[i]) {
      if (pages) pages->insert(items[i].page);
      continue;
    }
    // Skips moving an item onto itself.
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
}

}  // namespace pdf_kestrel::lists
