/*
 * Runs the CMap text parser on short literal texts, then the collection loaders and the predefined
 * CMaps on the built-in tables. The parser cases pin down which entries are dropped, how CIDs
 * saturate and which section wins.
 */
#include "fonts/cid_cmap.h"

#include <gtest/gtest.h>

#include "fonts/bcmap_table.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {
namespace {

std::optional<CidCMap> parse(std::string_view text) {
  return parse_cid_cmap({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

using Entries = std::unordered_map<std::uint16_t, std::uint16_t>;

TEST(CidCMapText, CodeWidth) {
  // The first two cases hold the same codespace ranges in opposite order, and the range listed
  // last sets the width. The last two have no codespace, so the digits of the code decide.
  const struct {
    std::string text;
    int width;
  } cases[] = {
      {"begincodespacerange <00> <80> <8140> <FEFE> endcodespacerange begincidchar <20> 1 endcidchar", 2},
      {"begincodespacerange <8140> <FEFE> <00> <80> endcodespacerange begincidchar <20> 1 endcidchar", 1},
      {"begincidchar <20> 1 endcidchar", 1},
      {"begincidchar <0020> 1 endcidchar", 2},
  };
  for (const auto& c : cases) {
    const auto m = parse(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->code_width, c.width) << c.text;
    EXPECT_FALSE(m->identity);
  }
}

TEST(CidCMapText, CharsAndRanges) {
  // Two of the five entries survive: <18140> does not fit a 16-bit code, 70000 is above 65535 and
  // "-" has no digits, while a leading plus is accepted on both sides.
  auto m = parse("begincidchar <8140> 633 <18140> 1 <8141> 70000 <+8142> +634 <8143> - endcidchar");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entries, (Entries{{0x8140, 633}, {0x8142, 634}}));

  // The second range runs backwards, 0x30 to 0x2F, and adds nothing.
  m = parse("begincidrange <0020> <0022> 65534 <0030> <002F> 5 endcidrange");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entries, (Entries{{0x20, 65534}, {0x21, 65535}, {0x22, 65535}}));

  // The range wins even when its section comes first.
  m = parse("begincidrange <41> <42> 10 endcidrange begincidchar <41> 99 endcidchar");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entries.at(0x41), 10);

  // With no usable entry left, the parse gives nothing rather than an empty map.
  EXPECT_FALSE(parse("begincidchar <zz> 1 <41> x endcidchar begincidrange <41> /a endcidrange"));
}

TEST(CidCMapText, InsertionLimitEndsTheParse) {
  // The first range makes exactly 65536 insertions and uses up the limit, so the second never
  // replaces the CID of 0x41 with 7.
  const auto m = parse("begincidrange <0000> <FFFF> 0 endcidrange begincidrange <0041> <0041> 7 endcidrange");
  ASSERT_TRUE(m);
  EXPECT_EQ(m->entries.size(), 65536u);
  EXPECT_EQ(m->entries.at(0x41), 0x41);
}

TEST(CollectionMaps, ByOrdering) {
  const auto japan = collection_code_map("Japan1");
  ASSERT_TRUE(japan);
  EXPECT_EQ(code_map_lookup(*japan, 34), "A");
  EXPECT_FALSE(collection_code_map("japan1"));
  EXPECT_FALSE(collection_code_map("Identity"));
  ASSERT_TRUE(collection_code_map("GB1"));
  ASSERT_TRUE(collection_code_map("CNS1"));

  const auto korea = collection_code_map("Korea1");
  ASSERT_TRUE(korea);
  EXPECT_EQ(korea->code_byte_length, 2);
  EXPECT_EQ(code_map_lookup(*korea, 1), " ");
  // The table has 17056 pairs, fewer than the CIDs up to 18154, so not each of them can have a
  // pair of its own.
  EXPECT_EQ(code_map_lookup(*korea, 18154), utf8_of(0xD7A3));
  EXPECT_EQ(korea1_cid_unicode_table().size(), 17056u);
}


TEST(PredefinedCMapCodeMap, CodesReadThroughTheCMapAndTheCollection) {
  const struct {
    const char* cmap;
    std::optional<std::string> ordering;
  } names[] = {{"UniJIS-UCS2-H", "Japan1"}, {"90ms-RKSJ-H", "Japan1"}, {"H", "Japan1"},        {"GBK-EUC-H", "GB1"},
               {"B5pc-H", "CNS1"},          {"HKscs-B5-H", "CNS1"},    {"KSCms-UHC-H", "Korea1"}, {"Identity-H", std::nullopt},
               {"Hankaku", std::nullopt},   {"NotACMap", std::nullopt}};
  for (const auto& n : names) EXPECT_EQ(ordering_of_cmap_name(n.cmap), n.ordering) << n.cmap;

  const auto map = predefined_cmap_code_map("UniJIS-UCS2-H", "Japan1");
  ASSERT_TRUE(map);
  EXPECT_EQ(map->code_byte_length, 2);
  EXPECT_EQ(code_map_lookup(*map, 0x304B), "\xE3\x81\x8B");  // か
  EXPECT_EQ(code_map_lookup(*map, 0x65E5), "\xE6\x97\xA5");  // 日
  // Compares the pointers, so an equal map built a second time would fail.
  EXPECT_EQ(predefined_cmap_code_map("UniJIS-UCS2-H", "Japan1"), map);  // built once
  EXPECT_FALSE(predefined_cmap_code_map("Identity-H", "Japan1"));
  EXPECT_FALSE(predefined_cmap_code_map("NotACMap", "Japan1"));
}

}  // namespace
}  // namespace pdf_kestrel
