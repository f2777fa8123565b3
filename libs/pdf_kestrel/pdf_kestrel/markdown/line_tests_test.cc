/*
 * Pins the text and layout measures with tables of cases and small built items. Many cases come in
 * pairs on either side of a limit, so they fix whether that limit is inclusive as well as its
 * value. Others hold accented letters, non-ASCII white space, ill-formed UTF-8 or NaN, where
 * byte-wise or careless float code would give another answer. Each test builds its own data, so
 * they can run in any order.
 */
#include "pdf_kestrel/markdown/line_tests.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::line_of;

// "123" is used up by the leading strip and leaves an empty key. In the last case the ill-formed
// byte is not a numeral, so it shields the 4 before it and passes through unchanged.
TEST(MarkdownLineTests, LineKeysDropNumeralsAtBothEndsOnce) {
  struct Case {
    const char* text;
    const char* key;
  } cases[] = {
      {"Page   12", "Page"}, {"12 Title 12", "Title"}, {"123", ""},        {"3 12 Title", "12 Title"},
      {"  Annual\treport ", "Annual report"},        {"\u00BD Title \u00B2", "Title"}, {"", ""},
      {"Chapter 4 \xFF", "Chapter 4 \xFF"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalised_line_key(c.text), c.key) << c.text;
}

// The near misses matter most: "(A)" is upper case, "(abcd)" is one character too long, "-item"
// lacks the blank after its dash, and "3 Scope" has no ". " or ") ". White space before "* x" is
// ignored.
TEST(MarkdownLineTests, MarkersAtTheStartOfALine) {
  struct Case {
    const char* text;
    bool paren;
    bool block;
  } cases[] = {
      {"(a)", true, true},         {"(iv)", true, true},       {"(12) x", true, true},   {"(A)", false, false},
      {"(abcd)", false, false},    {"(a", false, false},       {"()", false, false},     {"# Title", false, true},
      {"- item", false, true},     {"\u2022 item", false, true}, {"3 see 2. ff", false, true},
      {"3 Scope", false, false},   {"-item", false, false},    {"  * x", false, true},   {"", false, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(starts_with_paren_marker(c.text), c.paren) << c.text;
    EXPECT_EQ(starts_with_block_marker(c.text), c.block) << c.text;
  }
}

TEST(MarkdownLineTests, RomanNumeralsSumWithoutValidation) {
  struct Case {
    const char* text;
    std::optional<std::uint32_t> value;
  } cases[] = {
      {"IV", 4},  {"IX", 9},           {"IIX", 10},         {"XLII", 42},       {"CC", 200},
      {"iv", {}}, {"D", {}},           {"M", {}},           {"IIIIIIIII", {}},  {"VVVVVVVV", 40},
      {"", {}},   {"I I", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(roman_numeral_value(c.text), c.value) << c.text;
}

TEST(MarkdownLineTests, WordAndItemCounts) {
  const std::vector<std::string_view> words{"Results", "of", "\u00C9tude", "(Phase", "2", "\u00E9t\u00E9"};
  EXPECT_EQ(count_capitalised_words(words), 3u);

  const std::vector<TextItem> items{item("12,5 %"), item("Items 12"), item("(3.0)"), item("   "), item("\u20AC 40")};
  EXPECT_EQ(count_numeric_items(items), 3u);
}

TEST(MarkdownLineTests, DominantSizeWeighsCharacters) {
  // Four characters against four is a tie, which goes to the larger size; with six against four
  // below, the heavier size wins although it is smaller.
  EXPECT_EQ(dominant_font_size(line_of({item("abcd").size(10), item("wxyz").size(14)})), 14.0f);
  EXPECT_EQ(dominant_font_size(line_of({item("abcdef").size(10), item("wxyz").size(14)})), 10.0f);
  // Tenths round half away from zero; empty texts weigh one character.
  EXPECT_EQ(dominant_font_size(line_of({item("ab").size(10.25f), item(" ").size(12)})), 10.3f);
  // A NaN size gets key 0, so the line reports 0 and not an absent value.
  EXPECT_EQ(dominant_font_size(line_of({item("x").size(std::numeric_limits<float>::quiet_NaN())})), 0.0f);
  EXPECT_EQ(dominant_font_size(line_of({})), std::nullopt);
  EXPECT_EQ(size_key_truncated(9.99f), 99);
  EXPECT_EQ(size_key_rounded(9.96f), 100);
  EXPECT_EQ(size_key_truncated(3e9f), std::numeric_limits<std::int32_t>::max());
}

// All cases use the span 50 to 150 with reference 200, so a rectangle is narrow below 140. The
// first one is 200 wide and would need 140 inside but has 100.
TEST(MarkdownLineTests, RectangleOverlapAgainstItsOwnExtent) {
  struct Case {
    DrawnRect rect;
    std::uint32_t page;
    bool want;
  } cases[] = {
      {testing::rect(0, 0, 200, 10), 1, false},   // half of a wide rectangle in the span
      {testing::rect(40, 0, 100, 10), 1, true},   // narrow against the reference
      {testing::rect(40, 0, 160, 10), 1, false},  // 110 of 160 inside
      {testing::rect(200, 0, -160, 10), 1, false},
      {testing::rect(50, 0, 142, 10), 1, true},   // wide, but 0.7 of it inside
      {testing::rect(150, 0, 40, 10), 1, false},  // touches only
      {testing::rect(60, 0, 50, 10), 2, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(spans_overlap_mostly(c.rect, c.page, 50, 150, 200), c.want) << c.rect.x << " " << c.rect.width;
}

TEST(MarkdownLineTests, EdgeZoneOfAPage) {
  std::map<std::uint32_t, std::vector<float>> ys;
  // Page 1 gets ten lines, from 700 down to 520, and page 2 twelve, down to 480, so only page 2
  // has a middle: 600 and 580.
  for (int i = 0; i < 10; ++i) ys[1].push_back(700.0f - 20.0f * static_cast<float>(i));
  for (int i = 0; i < 12; ++i) ys[2].push_back(700.0f - 20.0f * static_cast<float>(i));
  EXPECT_TRUE(in_page_edge_zone(1, 600, ys));
  EXPECT_TRUE(in_page_edge_zone(1, 123, ys));  // a short page is all edge
  // Within 0.1 of 620, the fifth line from the top and the last of the upper zone.
  EXPECT_TRUE(in_page_edge_zone(2, 620.05f, ys));
  EXPECT_FALSE(in_page_edge_zone(2, 600, ys));  // sixth from the top
  EXPECT_TRUE(in_page_edge_zone(2, 540, ys));   // among the last five
  // Halfway between the lines at 620 and 600, so it matches neither; page 3 below has no lines at
  // all.
  EXPECT_FALSE(in_page_edge_zone(2, 610, ys));
  EXPECT_FALSE(in_page_edge_zone(3, 700, ys));
}

TEST(MarkdownLineTests, ItemPairsAndSplits) {
  const std::vector<TextItem> items{item("a").at(10, 100).width(20), item("b").at(60, 101).size(10.5f).width(20),
                                    item("c").at(200, 97).width(20), item("d").at(300, 100).size(12).width(20)};
  EXPECT_TRUE(items_share_line_and_size(items, 0, 1));
  // Their y values, 100 and 97, are exactly 3 apart, which is already too far.
  EXPECT_FALSE(items_share_line_and_size(items, 0, 2));
  EXPECT_FALSE(items_share_line_and_size(items, 0, 3));
  const std::vector<TextItem> other{item("z").at(0, 98)};
  // The distances from y 98 are 2, 3, 1 and 2, so only the second item misses the tolerance of
  // 2.5.
  EXPECT_EQ(count_items_with_row_partner(items, other, 2.5f), 3u);
  // The nearest partner may lie on either side; a distance of exactly the tolerance is no
  // partner, and a NaN y has none.
  const std::vector<TextItem> rows{item("p").at(0, 50), item("q").at(0, 104), item("r").at(0, std::nanf(""))};
  const std::vector<TextItem> probes{item("s").at(0, 103), item("t").at(0, 51.5f), item("u").at(0, 52),
                                     item("v").at(0, std::nanf(""))};
  // The first probe is 1 below the row at 104 and the second 1.5 above the row at 50; 52 is
  // exactly 2 away and drops out.
  EXPECT_EQ(count_items_with_row_partner(probes, rows, 2.0f), 2u);
  // The centres are 20, 70, 210 and 310, so a split at 150 leaves two on each side.
  EXPECT_TRUE(split_is_balanced(150, items, 2));
  EXPECT_FALSE(split_is_balanced(70, items, 2));  // b's centre is 70, not left of it
  // Four words, 13 letters in 16 characters and a width exactly on the limit; the next two cases
  // fail by letters and by width.
  EXPECT_TRUE(item_looks_like_prose(item("the cat sat down").width(80)));
  EXPECT_FALSE(item_looks_like_prose(item("12 34 56 78").width(200)));
  EXPECT_FALSE(item_looks_like_prose(item("the cat sat down").width(79)));
}

TEST(MarkdownLineTests, ChartGutterMustLieInsideTheRegion) {
  const std::vector<TextItem> items{item("in").at(150, 300), item("left").at(80, 500), item("right").at(320, 500)};
  const Box region{100, 200, 400, 400};
  std::size_t seen = 0;
  // Membership goes by y alone here: the item at 300 is inside the region, the two at 500 are not,
  // which is why the finder must see two items.
  auto inside = [](const TextItem& t, const Box& r) { return t.y >= r.y0 && t.y <= r.y1; };
  // The region spans x from 100 to 400, so 140 and 360 are the outermost gutters accepted and
  // their neighbours lie just beyond.
  for (float gutter : {140.0f, 139.0f, 360.0f, 361.0f}) {
    auto finder = [&](std::span<const TextItem> outside) -> std::optional<float> {
      seen = outside.size();
      return gutter;
    };
    EXPECT_EQ(chart_region_has_inner_gutter(items, region, inside, finder), gutter == 140 || gutter == 360) << gutter;
  }
  EXPECT_EQ(seen, 2u);
  EXPECT_FALSE(chart_region_has_inner_gutter(items, region, inside, [](auto) { return std::optional<float>(); }));
}

TEST(MarkdownLineTests, TextEndPredicates) {
  EXPECT_TRUE(starts_with_letter("\u00E9cole"));
  EXPECT_FALSE(starts_with_letter("1a"));
  // The no-break space here and the ideographic space below take several bytes each, so the tests
  // must decode whole characters at either end.
  EXPECT_TRUE(starts_with_white_space("\u00A0x"));
  EXPECT_TRUE(ends_with_white_space("x\u3000"));
  EXPECT_FALSE(ends_with_white_space(""));
  EXPECT_TRUE(starts_with_caption_lead("#4"));
  EXPECT_FALSE(starts_with_caption_lead("of"));
  EXPECT_EQ(digits_core("Table 3.2: totals 7"), "3.2: totals 7");
  EXPECT_EQ(number_core("see .5 and 6."), ".5 and 6.");
  EXPECT_EQ(digits_core("none"), "");
  // The fraction goes along with the ASCII digits, but the 3 after the letters stays because
  // stripping ends at the first character that is no numeral.
  EXPECT_EQ(strip_leading_numerals("\u00BD12ab3"), "ab3");
  EXPECT_EQ(strip_trailing_numerals("ab3\u00B2"), "ab");
  EXPECT_EQ(strip_trailing_leaders("Intro . .\u2026\u00B7 "), "Intro");
  EXPECT_TRUE(is_single_lower_case_letter("\u00E9"));
  EXPECT_FALSE(is_single_lower_case_letter("ab"));
  EXPECT_TRUE(is_single_char_run("\u2014\u2014"));
  EXPECT_FALSE(is_single_char_run(""));
  EXPECT_TRUE(has_letter("12 \u00AA"));
}

TEST(MarkdownLineTests, LineGroupsJoinInLineOrder) {
  // The indices are passed in reverse and leave out the middle line; the joined text still reads
  // in line order, and its key loses the trailing 12.
  const std::vector<TextLine> lines{line_of({item("Annual")}), line_of({item("12")}), line_of({item("report 12")})};
  const LineGroup group = join_line_group({2, 0}, lines);
  EXPECT_EQ(group.indices, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(group.text, "Annual report 12");
  EXPECT_EQ(group.key, "Annual report");
}

}  // namespace
}  // namespace pdf_kestrel
