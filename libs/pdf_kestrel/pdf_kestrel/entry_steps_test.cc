#include "pdf_kestrel/entry_steps.h"

#include <gtest/gtest.h>

#include <limits>

namespace pdf_kestrel {
namespace {

TEST(EntrySteps, RequiredPagesAndSums) {
  std::set<std::uint32_t> pages{9};
  const std::uint32_t indices[] = {0, std::numeric_limits<std::uint32_t>::max(), 4};
  collect_page_numbers(indices, pages);
  EXPECT_EQ(pages, (std::set<std::uint32_t>{1, 5, 9}));
  const std::vector<double> a{1, 2, 3, 4}, b{10, 100};
  EXPECT_EQ(sum_of_products(a, 1, b, 0, 0.5), 0.5 + 2 * 10 + 3 * 100);
  EXPECT_EQ(sum_of_products(a, 9, b, 0, 7), 7);
}

TEST(EntrySteps, UnseenItemsOfAPage) {
  auto at = [](std::string text, std::uint32_t page, float x) {
    TextItem t;
    t.text = std::move(text);
    t.page = page, t.x = x, t.y = 100;
    return t;
  };
  const std::vector<TextItem> items{at("seen", 1, 10), at("new", 1, 10), at("seen", 1, 11), at("seen", 2, 10)};
  const std::vector<std::uint64_t> keys{40, 41, 42, 43};
  const std::set<SeenItemKey> seen{seen_item_key(items[0])};
  ItemGroup group;
  collect_unseen_page_items(items, keys, 1, seen, group);
  EXPECT_EQ(group.keys, (std::vector<std::uint64_t>{41, 42}));
  const TextItem* refs[] = {&items[3], &items[0]};
  const auto copies = clone_item_refs(refs);
  ASSERT_EQ(copies.size(), 2u);
  EXPECT_EQ(copies[0].page, 2u);
}

TEST(EntrySteps, PageListsParseAllOrNothing) {
  using Tokens = std::vector<std::string_view>;
  struct Case {
    Tokens tokens;
    std::optional<std::vector<std::uint32_t>> values;
  } cases[] = {
      {{"1", "+22", "4294967295"}, std::vector<std::uint32_t>{1, 22, 4294967295u}},
      {{}, std::vector<std::uint32_t>{}},
      {{"1", "4294967296"}, std::nullopt},  // overflow
      {{"+"}, std::nullopt},
      {{"-"}, std::nullopt},
      {{"-1"}, std::nullopt},
      {{"+5", "007"}, std::vector<std::uint32_t>{5, 7}},
      {{"++5"}, std::nullopt},
      {{"3", "x"}, std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_u32_tokens(c.tokens), c.values);
}

}  // namespace
}  // namespace pdf_kestrel
