#include "pdf_kestrel/lists/pruning.h"

#include <gtest/gtest.h>

namespace pdf_kestrel::lists {
namespace {

TEST(Pruning, ItemsGoByTheirMaskAndNameTheirPages) {
  std::vector<TextItem> items(5);
  for (std::size_t i = 0; i < items.size(); ++i) {
    items[i].text = std::string(1, static_cast<char>('a' + i));
    items[i].page = static_cast<std::uint32_t>(i / 2 + 1);
  }
  std::set<std::uint32_t> pages;
  // The mask is shorter than the list: the items past it stay.
  retain_items_by_mask(items, {true, false, false, true}, &pages);
  std::string kept;
  for (const TextItem& t : items) kept += t.text;
  EXPECT_EQ(kept, "bce");
  EXPECT_EQ(pages, (std::set<std::uint32_t>{1, 2}));
  retain_items_by_mask(items, {});
  EXPECT_EQ(items.size(), 3u);
}

}  // namespace
}  // namespace pdf_kestrel::lists
