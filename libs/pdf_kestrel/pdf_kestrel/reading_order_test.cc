/*
 * Checks line grouping, right-to-left placement, text rewriting by drawing direction, and the
 * lookup of a baseline beside a position. Most tests run a table of named cases, so a failure
 * prints the case it belongs to. Items come from a small helper with fixed height and font size,
 * which makes the distances in the expectations easy to work out. Hebrew and Arabic are written as
 * UTF-8 bytes, keeping the source independent of how an editor displays mixed directions.
 */
#include "pdf_kestrel/reading_order.h"

#include <gtest/gtest.h>

#include <limits>

namespace pdf_kestrel {
namespace {

// Two Hebrew letters in two bytes each; reversing the text swaps the byte pairs, not single bytes.
const std::string kAlefBet = "\xD7\x90\xD7\x91";
const std::string kGimelDalet = "\xD7\x92\xD7\x93";

// The default y of 100 puts items on one line unless a case says otherwise, and the height of 10
// makes the same-line tolerance of reorder_rtl_item_texts 5.
TextItem item(std::string text, float x, float y = 100, float width = 50) {
  TextItem t;
  t.text = std::move(text);
  t.x = x;
  t.y = y;
  t.width = width;
  t.height = 10;
  t.font_size = 10;
  return t;
}

std::vector<std::string> texts_of(const std::vector<TextItem>& items) {
  std::vector<std::string> out;
  for (const TextItem& i : items) out.push_back(i.text);
  return out;
}

TEST(ReadingOrder, RegionsGoByLinesFromTheTopThenRightToLeft) {
  // Its y is 3 above its neighbour, more than the 2.0 a line allows, so the expected order {0, 1,
  // 2} holds only if the line key accounts for script_shift.
  TextItem superscript = item(kGimelDalet, 0, 103);
  superscript.script_shift = 3;
  struct Case {
    std::string name;
    std::vector<TextItem> items;
    std::vector<std::size_t> order;
  };
  // Each order lists indices into the case's own items, in the sequence they should be read.
  const Case cases[] = {
      // 97.5 is 2.5 below the line's first item although only 1.5 below its neighbour.
      // One chained line would read c, a, b (by x); two lines read c, b and then a.
      {"lines by their first item", {item("a", 0, 97.5f), item("b", 10, 99), item("c", 0, 100)}, {2, 1, 0}},
      {"one line within 2.0", {item("a", 0, 98.5f), item("b", 10, 99), item("c", 0, 100)}, {2, 0, 1}},
      {"two Hebrew items", {item(kAlefBet, 100), item(kGimelDalet, 200)}, {1, 0}},
      {"a superscript joins its line", {item(kAlefBet, 100, 100), superscript, item("x", 0, 80)}, {0, 1, 2}},
      // A positive NaN key sorts above every number in the total order.
      {"NaN keys sort without failing", {item("a", 0, std::numeric_limits<float>::quiet_NaN()), item("b", 0)}, {0, 1}},
      // A line takes what lies within 2.0 of its first key, the bound included; a NaN key
      // never joins a line, wherever the total order puts it.
      {"exactly 2.0 below joins", {item("a", 10, 100), item("b", 0, 98)}, {1, 0}},
      {"2.01 below starts a line", {item("a", 10, 100), item("b", 0, 97.99f)}, {0, 1}},
      {"NaN on top is a line of its own",
       {item("a", 10, 100), item("b", 0, std::numeric_limits<float>::quiet_NaN()), item("c", 20, 100)}, {1, 0, 2}},
      {"negative NaN at the bottom too", {item("a", 10, 100), item("b", 0, -std::numeric_limits<float>::quiet_NaN())},
       {0, 1}},
      {"empty", {}, {}},
  };
  for (const Case& c : cases) {
    std::vector<const TextItem*> refs;
    // The pointers refer into `cases`, which stays alive for the whole loop.
    for (const TextItem& i : c.items) refs.push_back(&i);
    EXPECT_EQ(reading_order_of(refs), c.order) << c.name;
  }
  // (index, reference) pairs move as a whole.
  const std::vector<TextItem> three = {item("a", 0, 97.5f), item("b", 10, 99), item("c", 0, 100)};
  // The numbers 7 to 9 differ from the positions 0 to 2, so a result built from positions instead
  // of the carried pairs would fail.
  std::vector<std::pair<std::size_t, const TextItem*>> pairs = {{7, &three[0]}, {8, &three[1]}, {9, &three[2]}};
  reorder_items_for_reading(pairs);
  const std::vector<std::pair<std::size_t, const TextItem*>> expected = {{9, &three[2]}, {8, &three[1]}, {7, &three[0]}};
  EXPECT_EQ(pairs, expected);
}

TEST(ReadingOrder, LayoutLines) {
  auto turned = [](std::string text, float x, float width) {
    TextItem t = item(std::move(text), x, 100, width);
    t.rotation = 180;
    return t;
  };
  std::vector<TextItem> english;
  // Words start at 20, 80 and so on up to 560, each 50 wide, so neighbours are 10 apart and never
  // overlap.
  for (int i = 0; i < 10; ++i) english.push_back(item("word", 20.0f + 60.0f * static_cast<float>(i)));
  std::vector<TextItem> hebrew_first = english;
  // The Hebrew item ends at 15, before the first word at 20, which makes it the leftmost lettered
  // item. English outweighs it in the whole line, so only prefer_rtl lets its letter turn the
  // line.
  hebrew_first.insert(hebrew_first.begin(), item(kAlefBet, 0, 100, 15));
  // The comma U+060C is a right-to-left character but no letter. The line therefore reaches the
  // bidi path, finds no outermost letters, and follows the preference.
  const std::vector<TextItem> digits = {item("12", 0, 100, 10), item("\xD8\x8C", 20, 100, 3),
                                        item("34", 40, 100, 10)};
  struct Case {
    std::string name;
    std::vector<TextItem> items;
    bool prefer_rtl;
    std::vector<std::string> texts;
  };
  std::vector<std::string> english_texts(10, "word");
  std::vector<std::string> rtl_texts = english_texts;
  rtl_texts.push_back(kAlefBet);
  std::vector<std::string> ltr_texts = english_texts;
  ltr_texts.insert(ltr_texts.begin(), kAlefBet);
  // In the upside-down case the right edges are 10, 60 and 70, giving c, b, a; sorting by left
  // edge alone would put b before c.
  const Case cases[] = {
      {"Latin by x", {item("b", 50), item("a", 0)}, false, {"a", "b"}},
      {"upside down by right edge", {turned("a", 0, 10), turned("b", 50, 10), turned("c", 20, 50)}, false,
       {"c", "b", "a"}},
      {"Hebrew right to left", {item(kAlefBet, 100), item(kGimelDalet, 200)}, false, {kGimelDalet, kAlefBet}},
      {"one Hebrew word among English, preferred right to left", hebrew_first, true, rtl_texts},
      {"one Hebrew word among English", hebrew_first, false, ltr_texts},
      {"digits and an Arabic comma, preferred right to left", digits, true, {"34", "\xD8\x8C", "12"}},
      {"digits and an Arabic comma", digits, false, {"12", "\xD8\x8C", "34"}},
  };
  for (const Case& c : cases) {
    // The function reorders in place, so each case works on a copy of its const items.
    std::vector<TextItem> items = c.items;
    reorder_rtl_line(items, c.prefer_rtl);
    EXPECT_EQ(texts_of(items), c.texts) << c.name;
  }
}

TEST(ReadingOrder, PageTextsByDrawingDirection) {
  const std::string lam_alef_form = "\xEF\xBB\xBB";  // U+FEFB
  // Drawn left to right: listed Hebrew texts become visual order, others stay.
  {
    std::vector<TextItem> items = {item(kAlefBet, 0), item(kGimelDalet, 60), item("ab", 120)};
    // x rises 0, 60, 120, so both steps count as forward. Item 1 stays because it is not listed,
    // item 2 because it has no right-to-left character.
    const std::vector<std::size_t> order = {0, 1, 2}, listed = {0, 2};
    EXPECT_TRUE(reorder_rtl_item_texts(items, order, 0, 0, listed));
    EXPECT_EQ(texts_of(items), (std::vector<std::string>{"\xD7\x91\xD7\x90", kGimelDalet, "ab"}));
  }
  // No drawing order and equal starting counts: the left-to-right branch.
  {
    std::vector<TextItem> items = {item(kAlefBet, 0)};
    const std::vector<std::size_t> listed = {0};
    EXPECT_TRUE(reorder_rtl_item_texts(items, {}, 3, 3, listed));
    EXPECT_EQ(items[0].text, "\xD7\x91\xD7\x90");
  }
  // Drawn right to left: unlisted texts with presentation forms are recovered, listed ones stay.
  {
    // x falls from 120 to 0, giving two backward steps. Item 0 holds a plain letter followed by a
    // presentation form and is reversed; item 2 has no such form.
    std::vector<TextItem> items = {item("\xD8\xA8" + lam_alef_form, 120), item(lam_alef_form, 60), item("x", 0)};
    const std::vector<std::size_t> order = {0, 1, 2}, listed = {1};
    EXPECT_FALSE(reorder_rtl_item_texts(items, order, 0, 0, listed));
    EXPECT_EQ(items[0].text, lam_alef_form + "\xD8\xA8");
    EXPECT_EQ(items[1].text, lam_alef_form);
    EXPECT_EQ(items[2].text, "x");
  }
  // Pairs on different lines do not count; the starting counts decide.
  {
    // The baselines are 50 apart against a limit of 5, so the pair adds nothing and the starting
    // counts, 1 backward to 0 forward, choose the branch.
    std::vector<TextItem> items = {item(kAlefBet, 100, 100), item(kGimelDalet, 0, 50)};
    const std::vector<std::size_t> order = {0, 1}, listed = {0};
    EXPECT_FALSE(reorder_rtl_item_texts(items, order, 1, 0, listed));
    EXPECT_EQ(items[0].text, kAlefBet);
  }
}

TEST(ReadingOrder, LowestBaselineBesideAPosition) {
  auto at = [](float x, float y, float width) {
    TextItem t;
    t.text = "word";
    t.x = x, t.y = y, t.width = width;
    return t;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    // Each call uses limit 600, position 100 and start 500, so 500 means that no item qualified.
    // The item from 90 to 110 spans the position; those from 100 to 120 and from 80 to 100 only
    // touch it.
    float expected;
  } cases[] = {
      {"spanning the position", {at(90, 10, 20)}, 500},
      {"left edge at the position", {at(100, 10, 20)}, 10},
      {"right edge at the position", {at(80, 20, 20)}, 20},
      {"above the limit", {at(200, 700, 20)}, 500},
      {"not a number", {at(200, nan, 20), at(200, 30, 20)}, 30},
  };
  for (const Case& c : cases) EXPECT_EQ(lowest_baseline_beside_x(c.items, 600, 100, 500), c.expected) << c.name;
  const TextItem padded = at(0, 0, 1);
  TextItem blank = padded;
  blank.text = "  x \n";
  const TextItem* refs[] = {&padded, &blank};
  EXPECT_EQ(collect_item_ref_trimmed_texts(refs), (std::vector<std::string_view>{"word", "x"}));
}

}  // namespace
}  // namespace pdf_kestrel
