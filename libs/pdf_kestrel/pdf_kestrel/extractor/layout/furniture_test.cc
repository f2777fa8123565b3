#include "pdf_kestrel/extractor/layout/furniture.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using Items = std::vector<TextItem>;

TEST(MarginPageNumber, DigitsInTheMarginBandsOnly) {
  TextItem field = item("9").at(300, 30);
  field.kind.value = TextItemKind::FormField{};
  struct Case {
    TextItem item;
    std::optional<std::uint32_t> want;
  } cases[] = {
      {item("12").at(300, 40), 12},
      {item("12").at(300, 400), std::nullopt},
      {item(" 007 ").at(300, 750), 7},
      {item("0").at(300, 10), 0},
      {item("9999").at(300, 721), 9999},
      {item("12").at(300, 100), std::nullopt},
      {item("12").at(300, 720), std::nullopt},
      {item("12345").at(300, 40), std::nullopt},
      {item("1a").at(300, 40), std::nullopt},
      // Folios between dashes, as books set them; a dash on one side only is no folio.
      {item("\u2014 41 \u2014").at(300, 40), 41},
      {item("- 7 -").at(300, 750), 7},
      {item("\u201312\u2013").at(300, 40), 12},
      {item("- 12").at(300, 40), std::nullopt},
      {item("\u2014 \u2014").at(300, 40), std::nullopt},
      {item("\u0661\u0662").at(300, 40), std::nullopt},  // Arabic-Indic digits
      {item("").at(300, 40), std::nullopt},
      {item("12").at(300, std::numeric_limits<float>::quiet_NaN()), std::nullopt},
      {item("12").at(300, 40).image(), std::nullopt},
      {field, 9},
  };
  for (const Case& c : cases) EXPECT_EQ(margin_page_number(c.item), c.want) << "'" << c.item.text << "' y=" << c.item.y;
}

// Items left to right on one baseline of `page`, each `width` wide with `gap` between them.
Items row(std::vector<std::string> texts, float x, float y, std::uint32_t page = 1, float gap = 4, float width = 12,
          float size = 10) {
  Items out;
  for (const std::string& t : texts) {
    out.push_back(item(t).at(x, y).width(width).size(size).page(page));
    x += width + gap;
  }
  return out;
}
Items operator+(Items a, const Items& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Body text on a page so that its extent spans the sheet.
Items body(std::uint32_t page) { return row({"Body", "text", "runs", "across"}, 40, 400, page, 100, 60); }

std::vector<std::string> flagged_texts(const Items& items, std::uint32_t pages) {
  const auto flags = furniture_item_flags(items, pages);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < items.size(); ++i)
    if (flags[i]) out.push_back(items[i].text + "@" + std::to_string(items[i].page));
  return out;
}
using Texts = std::vector<std::string>;

TEST(Furniture, EndReadingsOfASegment) {
  const std::vector<NumberReading> readings{{4, 12}, {5, 3}, {7, 40}, {9, 41}};
  auto ends = [&](std::vector<std::size_t> segment) {
    std::vector<std::size_t> items;
    for (const NumberReading& r : find_entry_with_end_pointer(segment).drain(readings)) items.push_back(r.item);
    return items;
  };
  EXPECT_EQ(ends({4, 5, 6, 7}), (std::vector<std::size_t>{4, 7}));  // an inner number is no end
  EXPECT_EQ(ends({5}), (std::vector<std::size_t>{5}));
  EXPECT_EQ(ends({6, 8}), std::vector<std::size_t>{});
  EXPECT_EQ(ends({}), std::vector<std::size_t>{});
}

TEST(Furniture, PageNumbersAndTheirLabels) {
  struct Case {
    const char* name;
    Items items;
    std::uint32_t pages;
    Texts want;
  } cases[] = {
      {"page of footer", body(1) + row({"Page", "3", "of", "12"}, 280, 30), 12, {"Page@1", "3@1", "of@1", "12@1"}},
      {"dashes", body(1) + row({"-", "3", "-"}, 290, 30), 12, {"-@1", "3@1", "-@1"}},
      {"a lone number at the foot", body(1) + row({"17"}, 300, 30), 30, {"17@1"}},
      {"a header number", body(1) + row({"4"}, 560, 760), 30, {"4@1"}},
      {"a reference in the margin", body(1) + row({"see", "Table", "12"}, 280, 30), 30, {}},
      {"a row of numbers", body(1) + row({"12345", "12", "15"}, 280, 30), 30, {}},
      {"a number beside a decimal", body(1) + row({"2.5", "12"}, 280, 30), 30, {}},
      {"separate segments", body(1) + row({"Draft"}, 40, 30) + row({"9"}, 300, 30), 30, {"9@1"}},
      // A number above the limit (max(4 x pages, 100)) beside letters is running content.
      {"above the limit", body(1) + row({"Chapter", "3", "150"}, 280, 30), 1, {}},
      {"within the limit", body(1) + row({"Chapter", "3", "150"}, 280, 30), 40, {"150@1"}},
      {"no limit when 4 x pages overflows", body(1) + row({"Chapter", "3", "9999"}, 280, 30),
       std::numeric_limits<std::uint32_t>::max(), {"9999@1"}},
  };
  for (const Case& c : cases) EXPECT_EQ(flagged_texts(c.items, c.pages), c.want) << c.name;
}

// A running footer "Journal of Tests <n>" on each listed page, n = number(page).
template <class Number>
Items journal(std::uint32_t first, std::uint32_t last, Number number, float y = 30) {
  Items out;
  for (std::uint32_t p = first; p <= last; ++p)
    out = out + body(p) + row({"Journal", "of", "Tests", std::to_string(number(p))}, 250, y, p, 4, 30);
  return out;
}
std::size_t flagged_count(const Items& items, std::uint32_t pages) {
  const auto flags = furniture_item_flags(items, pages);
  return static_cast<std::size_t>(std::count(flags.begin(), flags.end(), true));
}

TEST(Furniture, RunningFootersWhoseNumbersRiseWithThePage) {
  const auto plus = [](std::uint32_t p) { return p + 10; };
  const auto twice = [](std::uint32_t p) { return 2 * p; };
  const auto same = [](std::uint32_t) { return 5u; };
  // 20 pages: at least ceil(0.3 x 20) = 6 repeats.
  EXPECT_EQ(flagged_count(journal(1, 6, plus), 20), 6u);
  EXPECT_EQ(flagged_count(journal(1, 6, twice), 20), 6u);
  EXPECT_EQ(flagged_count(journal(1, 5, plus), 20), 0u) << "too few repeats";
  EXPECT_EQ(flagged_count(journal(1, 6, same), 20), 0u) << "the number does not run";
  // One page's footer two points higher still counts; three points breaks the height.
  Items shifted = journal(1, 5, plus) + journal(6, 6, plus, 32);
  EXPECT_EQ(flagged_count(shifted, 20), 6u);
  shifted = journal(1, 5, plus) + journal(6, 6, plus, 33);
  EXPECT_EQ(flagged_count(shifted, 20), 0u);
  // A small document needs four repeats all the same.
  EXPECT_EQ(flagged_count(journal(1, 4, plus), 4), 4u);
  EXPECT_EQ(flagged_count(journal(1, 3, plus), 3), 0u);
}

TEST(Furniture, NumbersAcrossATwoPageSpread) {
  // In small type at the foot: 14 at the far left before the running title, 15 alone at the far right.
  const Items spread = body(1) + row({"14", "Running", "Title"}, 20, 30, 1, 3, 12, 6) + row({"15"}, 580, 30, 1, 0, 8, 6);
  EXPECT_EQ(flagged_texts(spread, 30), (Texts{"14@1", "15@1"}));
  const Items both_titled =
      body(1) + row({"14", "Running", "Title"}, 20, 30, 1, 3, 12, 6) + row({"Other", "15"}, 560, 30, 1, 3, 12, 6);
  EXPECT_EQ(flagged_texts(both_titled, 30), Texts{});
  const Items not_neighbours = body(1) + row({"14", "Running", "Title"}, 20, 30, 1, 3, 12, 6) + row({"16"}, 580, 30, 1, 0, 8, 6);
  EXPECT_EQ(flagged_texts(not_neighbours, 30), (Texts{"16@1"}));
}

TEST(Furniture, NumbersThatKeepTheirOffsetFromThePage) {
  // Left: page + 20 before a title (embedded); right: page + 20 alone.
  auto pages = [](std::uint32_t last) {
    Items out;
    for (std::uint32_t p = 1; p <= last; ++p)
      out = out + body(p) + row({std::to_string(p + 20), "Chapter", "Title"}, 40, 30, p) +
            row({std::to_string(p + 20)}, 560, 30, p);
    return out;
  };
  EXPECT_EQ(flagged_count(pages(3), 30), 6u) << "a neighbour page and a third page agree";
  EXPECT_EQ(flagged_count(pages(2), 30), 2u) << "no third page";
}

TEST(Furniture, PagesAndNumbersAtTheEndsOfTheirRange) {
  constexpr std::uint32_t kLast = std::numeric_limits<std::uint32_t>::max();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Spreads and offsets on page 0 and the last page, with numbers 0 and 9999 beside titles.
  Items items;
  for (std::uint32_t page : {0u, 1u, kLast - 1, kLast})
    items = items + body(page) + row({"0", "Running", "Title"}, 20, 30, page, 3, 12, 6) +
            row({"9999"}, 580, 30, page, 0, 8, 6) + row({"1"}, 300, 750, page);
  items.push_back(item("7").at(nan, 40).page(3));
  items.push_back(item("8").at(300, 40).width(nan).page(3));
  const auto flags = furniture_item_flags(items, kLast);
  ASSERT_EQ(flags.size(), items.size());
  // Each page's two lone numbers, and the two odd ones; the 0 beside its title stays.
  EXPECT_EQ(flagged_texts(items, kLast).size(), 10u);
}

// Two columns of 30 lines 12 apart (left 54..290, right 322..558) and a gutter number at
// x 300 on every fifth line, as a granted patent sets them.
Items gutter_page(const std::vector<std::string>& numbers, float gutter_x = 300, int right_lines = 30) {
  Items items;
  for (int line = 0; line < 30; ++line) {
    const float y = 700 - 12.0f * static_cast<float>(line);
    items.push_back(item("left column words").at(54, y).width(236).size(10));
    if (line < right_lines) items.push_back(item("right column words").at(322, y).width(236).size(10));
    if ((line + 1) % 5 == 0 && static_cast<std::size_t>(line / 5) < numbers.size())
      items.push_back(item(numbers[static_cast<std::size_t>(line / 5)]).at(gutter_x, y).width(9).size(8));
  }
  return items;
}

std::vector<std::string> flagged_texts(const Items& items) {
  const std::vector<bool> flags = gutter_line_number_flags(items);
  std::vector<std::string> out;
  for (std::size_t k = 0; k < items.size(); ++k)
    if (flags[k]) out.push_back(items[k].text);
  return out;
}

// Justified columns: their flush edges stand 2.5 from the gutter's numbers.
Items close_columns(Items items) {
  for (TextItem& t : items) {
    if (t.text == "left column words") t.width = 243.5f;
    if (t.text == "right column words") t.x = 311.5f;
  }
  return items;
}

// The blank between two paragraphs: no text on the line of the number `number`.
Items blank_line_at(Items items, const std::string& number) {
  float y = NAN;
  for (const TextItem& t : items)
    if (t.text == number) y = t.y;
  std::erase_if(items, [&](const TextItem& t) { return t.y == y && t.text != number; });
  return items;
}

TEST(Furniture, GutterLineNumbersBetweenTwoColumns) {
  using Texts = std::vector<std::string>;
  struct Case {
    const char* name;
    Items items;
    Texts flagged;
  };
  const Case cases[] = {
      {"every fifth line", gutter_page({"5", "10", "15", "20"}), {"5", "10", "15", "20"}},
      {"three are enough", gutter_page({"45", "50", "55"}), {"45", "50", "55"}},
      {"two are not", gutter_page({"5", "10"}), {}},
      {"numbers that fall down the page are no line numbers", gutter_page({"20", "15", "10", "5"}), {}},
      // Row numbers of a table or list at the left margin have text on one side only.
      {"a margin column", gutter_page({"5", "10", "15", "20"}, 30), {}},
      {"one column", gutter_page({"5", "10", "15", "20"}, 300, 0), {}},
      // The last page of the claims: the second column ends after the third number.
      {"a short second column", gutter_page({"5", "10", "15", "20", "25", "30"}, 300, 15),
       {"5", "10", "15", "20", "25", "30"}},
      {"a short second column, not every fifth line", gutter_page({"4", "9", "14", "19", "24", "29"}, 300, 15), {}},
      {"words are not numbers", gutter_page({"5", "1O", "15", "20"}), {"5", "15", "20"}},
      {"justified columns close to the numbers", close_columns(gutter_page({"5", "10", "15", "20"})),
       {"5", "10", "15", "20"}},
      {"a number beside the blank between paragraphs",
       blank_line_at(gutter_page({"5", "10", "15", "20", "25", "30"}), "10"), {"5", "10", "15", "20", "25", "30"}},
      {"close to one column only, not every fifth line",
       close_columns(gutter_page({"4", "9", "14", "19"}, 300)), {}},
      // Footnote numbers at the start of the right column's lines run into their text.
      {"footnote numbers", gutter_page({"7", "8", "9", "10"}, 312), {}},
  };
  for (const Case& c : cases) EXPECT_EQ(flagged_texts(c.items), c.flagged) << c.name;
}

TEST(Furniture, ShortSecondColumnsBorrowTheGutterOfOtherPages) {
  // Page 2's second column holds two lines: its numbers are flanked twice only.
  Items short_page = gutter_page({"5", "10", "15", "20", "25", "30"}, 300, 6);
  for (TextItem& t : short_page) t.page = 2;
  const Items alone = short_page;
  Items both = gutter_page({"5", "10", "15", "20", "25", "30"});
  both.insert(both.end(), short_page.begin(), short_page.end());
  EXPECT_EQ(flagged_texts(alone), std::vector<std::string>{});
  EXPECT_EQ(flagged_texts(both).size(), 12u);
}

// A transcript page: lines numbered 1 to `count` at the left margin, right-aligned at x
// 104, 26 apart; `with_text(n)` says whether line n holds text (at x 126, or `text_x`).
Items numbered_page(int count, const std::function<bool(int)>& with_text, float text_x = 126,
                    const std::function<float(int)>& y_of = [](int n) { return 716.5f - 25.8f * float(n - 1); }) {
  Items items;
  for (int n = 1; n <= count; ++n) {
    const std::string label = std::to_string(n);
    const float w = 7.2f * float(label.size());
    items.push_back(item(label).at(104.4f - w, y_of(n)).width(w).size(12));
    if (with_text(n)) items.push_back(item("words of line " + label).at(text_x, y_of(n)).width(300).size(12));
  }
  return items;
}

TEST(Furniture, TranscriptLineNumbersInTheMargin) {
  auto transcript = [](int n) { return n != 11 && n < 20; };
  auto every_line = [](int) { return true; };
  struct Case {
    const char* name;
    Items items;
    std::size_t flagged;
  };
  const Case cases[] = {
      {"a transcript page", numbered_page(25, transcript), 25},
      // Row numbers of a table have their row beside every one of them.
      {"row numbers", numbered_page(25, every_line), 0},
      {"nine lines", numbered_page(9, [](int n) { return n != 5; }), 0},
      {"text over the numbers", numbered_page(25, transcript, 95), 0},
      {"uneven steps", numbered_page(25, transcript, 126, [](int n) { return 716.5f - 25.8f * float(n - 1) - (n % 2) * 9.0f; }), 0},
  };
  for (const Case& c : cases) {
    const std::vector<bool> flags = margin_line_number_flags(c.items);
    std::size_t n = 0;
    for (std::size_t k = 0; k < c.items.size(); ++k) {
      n += flags[k] ? 1 : 0;
      if (flags[k]) EXPECT_LE(c.items[k].text.size(), 2u) << c.name;
    }
    EXPECT_EQ(n, c.flagged) << c.name;
  }
}

TEST(Furniture, GutterNumbersAreFurnitureOfTheirPage) {
  Items items = gutter_page({"5", "10", "15", "20"});
  const std::vector<bool> flags = furniture_item_flags(items, 1);
  std::size_t flagged = 0;
  for (std::size_t k = 0; k < items.size(); ++k) {
    EXPECT_EQ(flags[k], items[k].text.size() <= 2) << items[k].text;
    flagged += flags[k] ? 1 : 0;
  }
  EXPECT_EQ(flagged, 4u);
}

TEST(SplitPageFurniture, RemovesFlaggedItemsAndNamesTheirPages) {
  const Items items = body(1) + row({"1"}, 300, 30, 1) + body(2) + body(3) + row({"3"}, 300, 30, 3);
  const FurnitureSplit split = split_page_furniture(items, 3);
  ASSERT_EQ(split.kept.size(), items.size() - 2);
  for (const TextItem& t : split.kept) EXPECT_EQ(t.y, 400.0f);
  EXPECT_EQ(split.kept.front().text, "Body");
  EXPECT_EQ(split.kept.back().page, 3u);
  EXPECT_EQ(split.pages, (std::set<std::uint32_t>{1, 3}));
  ASSERT_EQ(split.furniture.size(), items.size());
  EXPECT_TRUE(split.furniture[4]);
  EXPECT_FALSE(split.furniture[5]);
  EXPECT_TRUE(split_page_furniture({}, 0).kept.empty());
}

TEST(OutsideRectsAndMarginNumbers, CentreWithinTwoOfARectangleIsInside) {
  const Box rects[] = {{100, 100, 200, 200}};
  struct Case {
    TextItem item;
    bool outside;
  } cases[] = {
      {item("word").at(198, 150).width(8), false},    // centre 202: on the slack
      {item("word").at(198.01f, 150).width(8), true},  // centre 202.01
      {item("word").at(150, 97.9f).width(8), true},
      {item("word").at(150, 98).width(8), false},
      {item("12").at(300, 40).width(8), false},  // a margin number, though outside every rectangle
  };
  for (const Case& c : cases) EXPECT_EQ(outside_rects_and_margin_numbers(rects, c.item), c.outside) << c.item.x;
  EXPECT_FALSE(outside_rects_and_margin_numbers({}, item("12").at(300, 40)));
  EXPECT_TRUE(outside_rects_and_margin_numbers({}, item("word").at(300, 40)));
}

}  // namespace
}  // namespace pdf_kestrel
