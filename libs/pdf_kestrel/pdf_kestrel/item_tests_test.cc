/*
 * Checks the item and text tests on small hand-made items, mostly through tables whose rows sit
 * close to a threshold. A helper builds each item from a text, a position and a size, and a case
 * then changes the page, kind or script shift it is about. Items are passed on by pointer in many
 * cases, so the arrays and vectors holding them must outlive the call. Numbers in the tables
 * follow from the constants in the tested functions, and a changed constant means working the
 * affected rows out again.
 */
#include "pdf_kestrel/item_tests.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/text/text_line.h"

namespace pdf_kestrel {
namespace {

// Height and font size get the same value, so a case does not depend on which of them a function
// reads. The page keeps its default, which the clustering rows with page2 = 1 need to be 1.
TextItem item(std::string text, float x, float y, float width = 10, float size = 10) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = width, t.height = size, t.font_size = size;
  return t;
}

TEST(ItemTests, BaselineClustersJoinOnlyCloseBaselines) {
  struct Case {
    float y1, y2;
    std::uint32_t page2;
    bool shared;
  };
  // 99 falls in bucket 19 and 103.5 in bucket 20, so the third row passes only if neighbouring
  // buckets are searched. 104.9 and 100.1 share bucket 20 and are 4.8 apart, just inside the limit
  // of 5.
  const Case cases[] = {
      {100, 103.5f, 1, true},   // 3.5 < min(5, 10, 6)
      {100, 106, 1, false},     // 6 is not below 5
      {99, 103.5f, 1, true},    // across a 5-point bucket boundary
      {104.9f, 100.1f, 1, true},
      {100, 100, 2, false},     // another page
  };
  for (const Case& c : cases) {
    TextItem b = item("b", 50, c.y2);
    b.page = c.page2;
    const std::vector<TextItem> items{item("a", 0, c.y1), b};
    EXPECT_EQ(group_baseline_clusters(items).size(), c.shared ? 1u : 2u) << c.y1 << " " << c.y2;
  }
}

TEST(ItemTests, BaselineClusterEntries) {
  // A near-equal y raises the entry's size instead of adding one.
  std::vector<TextItem> items{item("a", 0, 100), item("b", 10, 100.02f, 10, 12)};
  auto clusters = group_baseline_clusters(items);
  ASSERT_EQ(clusters.size(), 1u);
  ASSERT_EQ(clusters[0].entries.size(), 1u);
  EXPECT_EQ(clusters[0].entries[0].second, 12);

  // Past 200 entries the cluster still takes items but records no more entries.
  items.clear();
  // The last y is 100 + 249 × 0.0199 = 104.955, still within 5 of the first, so one cluster takes
  // all. Every item is matched against the entry at 100: k = 1 and 2 lie within 0.05 of it and add
  // nothing, k = 3 at 0.0597 adds the second entry, and the limit is reached at k = 201.
  for (int k = 0; k < 250; ++k) items.push_back(item("x", static_cast<float>(k), 100 + 0.0199f * k));
  clusters = group_baseline_clusters(items);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].entries.size(), BaselineCluster::kMaxEntries);
  EXPECT_EQ(clusters[0].items.size(), 250u);

  // The first cluster (in creation order) that fits takes the item; images count size 8.33.
  TextItem image = item("[Image: Im1]", 0, 104, 100, 0);
  image.kind.value = TextItemKind::Image{};
  // The image is 4 from the first cluster and 3 from the second, both under the limit min(5, 8.33,
  // 6) = 5. It goes to the first although the second is nearer.
  items = {item("a", 0, 100), item("b", 0, 107), image};
  clusters = group_baseline_clusters(items);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].items, (std::vector<std::size_t>{0, 2}));
}

TEST(ItemTests, OrderLineItemsKeepsMarksAfterTheirLetter) {
  TextItem dot = item("\xC2\xA8", 13, 100, 0);  // zero-width diaeresis, right of the next letter's x
  // The mark's x of 13 lies in [10, 15), so it takes the key 10 of "e". The keys are then 10, 10,
  // 12 and 0; sorting by plain x would put the mark after "f".
  const std::vector<TextItem> items{item("e", 10, 100, 5), dot, item("f", 12, 100, 5), item("a", 0, 100, 5)};
  std::vector<const TextItem*> refs{&items[0], &items[1], &items[2], &items[3]};
  order_line_items(refs);
  std::string order;
  for (const TextItem* r : refs) order += r->text + "|";
  EXPECT_EQ(order, "a|e|\xC2\xA8|f|");
}

TEST(ItemTests, LinePitchAndRunStats) {
  std::vector<TextLine> lines(3);
  // The ys are out of order on purpose: the result is (700 - 676) / 2, whatever the order of the
  // lines.
  lines[0].y = 700, lines[1].y = 676, lines[2].y = 688;
  EXPECT_EQ(mean_line_pitch(lines), 12);
  EXPECT_EQ(mean_line_pitch(std::span<const TextLine>(lines.data(), 1)), 0);

  LineRunStats stats;
  const TextItem full = item("a long line", 50, 700, 300);
  const TextItem shortish = item("short", 50, 688, 100);
  TextItem raised = item("1", 350, 703, 5);
  // Marks the item as raised by 3 from the baseline at 700, so it must not count as a baseline
  // item.
  raised.script_shift = 3;
  const TextItem* l1[] = {&full, &raised};
  const TextItem* l2[] = {&full};
  const TextItem* l3[] = {&shortish};
  // The long item runs from 50 to 350 and is cut to 72 and 300 on both sides, which leaves the
  // whole column width.
  EXPECT_EQ(line_run_stats(stats, l1, 72, 300, 228), 228);  // clipped to the column
  EXPECT_EQ(line_run_stats(stats, l2, 72, 300, 228), 228);
  EXPECT_EQ(stats.longest_run, 2u);
  line_run_stats(stats, l3, 72, 300, 228);  // 78 < 0.45 × 228
  EXPECT_EQ(stats.lines, 3u);
  // One item from each of the three lines; the raised one is left out.
  EXPECT_EQ(stats.baseline_items, 3u);
  EXPECT_EQ(stats.full_lines, 2u);
  // The short line ends the run, while `longest_run` keeps the 2 reached before it.
  EXPECT_EQ(stats.run, 0u);
  // A baseline far from the previous one restarts the run.
  LineRunStats gap;
  TextItem far = full;
  far.y = 500;
  const TextItem* l4[] = {&far};
  line_run_stats(gap, l2, 72, 300, 228);
  line_run_stats(gap, l4, 72, 300, 228);
  // The baselines are 200 apart, far over 2.5 × 10, so the run is cleared and the second full line
  // counts as the first of a new one.
  EXPECT_EQ(gap.run, 1u);
  EXPECT_EQ(gap.longest_run, 1u);
}

TEST(ItemTests, HorizontalPositionClass) {
  const std::map<std::uint32_t, std::pair<float, float>> bounds{{1, {72, 540}}, {2, {0, 400}}};
  struct Case {
    float centre, size;
    std::uint32_t page;
    std::uint8_t expected;
  };
  // On page 1 the quarters end at 189 and start at 423. On page 2 the centre 50 lies in the left
  // quarter, but 26 × 20 = 520 exceeds the width of 400, so the answer is 2. Page 3 has no bounds.
  const Case cases[] = {{100, 10, 1, 0}, {300, 10, 1, 2}, {500, 10, 1, 1}, {50, 20, 2, 2}, {100, 10, 3, 2}};
  for (const Case& c : cases) {
    TextItem t = item("x", c.centre - 5, 100, 10, c.size);
    t.page = c.page;
    const std::vector<TextItem> items{t};
    EXPECT_EQ(horizontal_position_class(items, 0, bounds), c.expected) << c.centre;
  }
}

TEST(ItemTests, TextTests) {
  struct Case {
    const char* text;
    bool numeric, short_word, digits_only, bullet, break24;
  };
  // The flags follow the order of the struct's fields. "A1" fails as a short word for its digit
  // and as digits only for its letter. The accented three-letter word takes five bytes, so it
  // passes only when code points are counted.
  const Case cases[] = {
      {"3.14", true, false, true, false, false},
      {"12/05", true, false, true, false, false},
      {"3.14a", false, false, false, false, false},
      {".", false, false, false, false, false},
      {" \xD9\xA3\xD9\xAB\xD9\xA5 ", true, false, true, false, true},  // Arabic-Indic digits and separator; the trailing space
      {"Fig", false, true, false, false, false},
      {"Figure", false, false, false, false, false},
      {"A1", false, false, false, false, false},
      {"\xC3\xA9t\xC3\xA9", false, true, false, false, false},
      {"\xE2\x80\xA2", false, false, false, true, false},
      {"  well-known", false, false, false, false, true},
      {"abcdefghijklmnopqrstuvwxyz b", false, false, false, false, false},  // break past 24
      {"abcdefghijklmnopqrstuvw b", false, false, false, false, true},      // 24th is the space
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_numeric_text(c.text), c.numeric) << c.text;
    EXPECT_EQ(is_short_word(c.text), c.short_word) << c.text;
    EXPECT_EQ(has_digits_without_letters(c.text), c.digits_only) << c.text;
    EXPECT_EQ(is_bullet_text(c.text), c.bullet) << c.text;
    EXPECT_EQ(has_break_in_first_24_chars(c.text), c.break24) << c.text;
  }
  EXPECT_TRUE(is_rtl_codepoint(0x05D0));
  EXPECT_TRUE(is_rtl_codepoint(0xFEFC));
  // U+0860 comes right after the Mandaic block and guards the end of that range.
  EXPECT_FALSE(is_rtl_codepoint(0x0860));
}

TEST(ItemTests, MonospaceByWidths) {
  // Gives the widths the codes 0, 1, 2 and so on; the codes themselves play no part in the result.
  auto table = [](std::initializer_list<std::uint16_t> widths) {
    std::unordered_map<std::uint16_t, std::uint16_t> t;
    std::uint16_t code = 0;
    for (std::uint16_t w : widths) t[code++] = w;
    return t;
  };
  std::unordered_map<std::uint16_t, std::uint16_t> twenty, eight;
  for (std::uint16_t c = 0; c < 20; ++c) twenty[c] = 600;
  for (std::uint16_t c = 0; c < 8; ++c) eight[c] = 600;
  // Were the zero counted, the spread would be 600 and the answer 0 instead of 1.
  twenty[99] = 0;  // zero widths do not count
  EXPECT_EQ(is_monospace_by_widths(twenty), 1);
  // Eight equal widths are fewer than the 12 needed for a verdict.
  EXPECT_EQ(is_monospace_by_widths(eight), 2);
  EXPECT_EQ(is_monospace_by_widths(table({600, 602})), 0);  // spread 2 > 1.2
  EXPECT_EQ(is_monospace_by_widths(table({0, 0})), 2);
}

TEST(ItemTests, JoinTestAndShortWordWalk) {
  TextItem mark = item("\xCC\x81", 10, 100, 0);
  struct Case {
    TextItem a, b;
    bool passes;
  };
  // A number next to a number or a separator is refused, while a word next to a number passes. The
  // last row fails for the mark alone, as neither text is numeric.
  const Case cases[] = {
      {item("12", 0, 100), item("34", 20, 100), false},
      {item("12", 0, 100), item(",", 20, 100), false},
      {item(".", 0, 100), item(",", 20, 100), true},  // two separators tell a gap
      {item("word", 0, 100), item("12", 20, 100), true},
      {item("word", 0, 100), mark, false},
  };
  for (const Case& c : cases) EXPECT_EQ(items_join_test(c.a, c.b), c.passes) << c.a.text << " " << c.b.text;

  const TextItem fig = item("Fig", 100, 100), abdot = item("ab.", 100, 100), word = item("longer", 100, 100);
  // The walk starts at the end of the array, so "Fig" is the fifth item it would reach and a
  // look-back of 4 stops one short.
  const TextItem* near_fifth[] = {&fig, &word, &word, &word, &word};
  EXPECT_FALSE(find_prev_item_near_x(near_fifth, 4, 100, 10));
  const TextItem* near_fourth[] = {&fig, &word, &word, &word};
  EXPECT_TRUE(find_prev_item_near_x(near_fourth, 4, 100, 10));
  EXPECT_TRUE(find_prev_item_near_x(near_fourth, 4, 60, 10));    // x 100 ≤ 60 + 40
  EXPECT_FALSE(find_prev_item_near_x(near_fourth, 4, 106, 10));  // 100 < 106 − 5
  // The position fits exactly; the full stop alone keeps "ab." from being a short word.
  const TextItem* dotted[] = {&abdot};
  EXPECT_FALSE(find_prev_item_near_x(dotted, 4, 100, 10));
}

TEST(ItemTests, LineDirection) {
  const TextItem hebrew = item("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 0, 100), latin = item("ab", 50, 100),
                 longer = item("abcdef", 50, 100), cjk = item("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97", 80, 100);
  // Four Hebrew letters outnumber two Latin ones; the five CJK characters must not count against
  // them. In the next line six Latin letters outweigh the four.
  const TextItem* dominated[] = {&hebrew, &latin, &cjk};
  const TextItem* not_dominated[] = {&hebrew, &longer};
  const TextItem* latin_only[] = {&latin};
  EXPECT_TRUE(line_is_rtl_dominated(dominated));
  EXPECT_FALSE(line_is_rtl_dominated(not_dominated));
  EXPECT_FALSE(line_is_rtl_dominated(latin_only));
  // The flag must change nothing for a line that already passes the count, nor for one without any
  // right-to-left character.
  for (const bool mixed : {false, true}) {
    EXPECT_TRUE(line_is_rtl_dominated(dominated, mixed));
    EXPECT_FALSE(line_is_rtl_dominated(latin_only, mixed));
  }

  // Checking mixed lines: a line that fails the count but holds a right-to-left character
  // goes by the letters at its two ends.
  const TextItem left_hebrew = item("\xD7\xA9 ab", 0, 100, 20), mid_latin = item("abcd", 30, 100, 20),
                 right_latin = item("ef", 60, 100, 20), right_hebrew = item("ef \xD7\xA9", 60, 100, 20),
                 sign = item("\xD6\xBE", 60, 100, 20), digits = item("12", 0, 100, 20),
                 inner = item("a\xD7\xA9" "b", 45, 100, 10);
  // The first line lists its items from right to left, so the result has to come from x. In the
  // second, the digits are leftmost but hold no letter, which makes "abcd" the left end. In the
  // third, the Hebrew letter sits inside an item that is itself at neither end.
  struct Case {
    const char* name;
    std::vector<const TextItem*> line;
    bool rtl;
  } cases[] = {
      {"starts with a Hebrew letter on the left", {&right_latin, &mid_latin, &left_hebrew}, true},
      {"ends with a Hebrew letter on the right", {&mid_latin, &right_hebrew, &digits}, true},
      {"Hebrew only inside", {&digits, &mid_latin, &inner, &right_latin}, false},
      {"a Hebrew sign and no letters", {&sign, &digits}, true},
      {"no right-to-left character", {&mid_latin, &right_latin}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_is_rtl_dominated(c.line, true), c.rtl) << c.name;
    // Every row fails the plain count, so each true result above comes from the check of mixed
    // lines.
    EXPECT_FALSE(line_is_rtl_dominated(c.line, false)) << c.name;
  }
}

TEST(ItemTests, LatinWordAndNonUpperLetterClasses) {
  struct Case {
    char32_t c;
    bool latin_word, non_upper;
  } cases[] = {
      {U'a', true, true},      {U'Z', true, false},     {U'7', true, false},    {U'-', false, false},
      {0xA9, false, false},    {0xB2, true, false},     {0xB9, true, false},    {0xE9, true, true},
      {0xC9, true, false},     {0x3B1, true, true},     {0x391, true, false},   {0x5D0, true, true},
      {0x4E2D, false, false},  {0x3042, false, false},  {0xAC00, true, false},  {0xFF41, false, false},
      {0x3001, false, false},  {0xAA, true, true},     {0xAB, false, false},   {0xB1, false, false},
      {0xBD, true, false},     {0x1100, true, false},   {0x30A2, false, false}, {0xFF21, false, false},
      {0x40, false, false},
  };
  for (const Case& c : cases) {
    // The cast prints the code point as a number; C++20 deletes streaming a char32_t to a narrow
    // stream.
    EXPECT_EQ(is_latin_word_char(c.c), c.latin_word) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_non_upper_letter(c.c), c.non_upper) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace pdf_kestrel
