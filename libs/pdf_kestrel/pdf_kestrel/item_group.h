#pragma once
// Copies of items with the key each keeps beside it: its index in the list it was
// taken from, or a key its caller gave.

#include <cstdint>
#include <vector>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

struct ItemGroup {
  std::vector<TextItem> items;
  std::vector<std::uint64_t> keys;

  void add(const TextItem& item, std::uint64_t key) {
    items.push_back(item);
    keys.push_back(key);
  }
};

// Copies of the items `keep(item)` accepts, keyed by their index.
template <class Keep>
ItemGroup keyed_items_matching(const std::vector<TextItem>& items, Keep keep) {
  ItemGroup out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (keep(items[i])) out.add(items[i], i);
  return out;
}

}  // namespace pdf_kestrel
