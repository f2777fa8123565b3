#include "pdf_kestrel/text/text_line.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

TextItem item(std::string text, float x, float width, float size = 10, float y = 100) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = width, t.height = size, t.font_size = size;
  return t;
}

TextItem shifted(TextItem t, float shift) {
  t.script_shift = shift;
  t.y += shift;
  return t;
}

TextItem styled(TextItem t, bool bold, bool underline = false, bool strike = false) {
  t.bold = bold, t.underline = underline, t.strikethrough = strike;
  return t;
}

std::string render(std::vector<TextItem> items, bool bold = false, bool italic = false, bool decorations = false) {
  TextLine line;
  line.items = std::move(items);
  return line.render_text(bold, italic, decorations);
}

TEST(LineText, PlainRendering) {
  struct Case {
    std::vector<TextItem> items;
    const char* expected;
  };
  const Case cases[] = {
      {{item("x", 0, 5), shifted(item("2", 5.5f, 4, 7), 3)}, "x<sup>2</sup>"},  // 0.5 < 1.2
      {{item("x", 0, 5), shifted(item("2", 7, 4, 7), 3)}, "x <sup>2</sup>"},
      {{shifted(item("1", 0, 5), 3), shifted(item("2", 2, 5), -3)}, "<sup>1</sup>/<sub>2</sub>"},
      {{item("Hello", 0, 25), item("-world", 30, 30)}, "Hello-world"},
      {{item("Hello-", 0, 30), item("world", 35, 25)}, "Hello-world"},
      {{item("Price", 0, 25), item("a", 30, 4, 7, 103)}, "Pricea"},  // uneven sizes on shifted baselines
      // The raised marker keeps to its word, and the next word keeps its blank.
      {{item("Reports", 0, 71, 9), item("1", 72.5f, 3.9f, 7, 102.3f), item("from", 78.9f, 20, 9)}, "Reports1 from"},
      {{item("two", 0, 15), item("words", 20, 25)}, "two words"},
      {{item("glued", 0, 25), item("text", 25.5f, 20)}, "gluedtext"},
  };
  for (const Case& c : cases) EXPECT_EQ(render(c.items), c.expected);
}

// A line of one item is read in place only where both renderings, trimmed, are its text
// trimmed: never when a marker the switches ask for or a script shift would wrap it.
TEST(LineText, LoneItemTextStandsForBothRenderings) {
  struct Case {
    std::vector<TextItem> items;
    bool bold, italic, decorations;
    bool given;
  };
  TextItem italic_item = item(" slanted ", 0, 40);
  italic_item.italic = true;
  const Case cases[] = {
      {{item("  plain words \t", 0, 60)}, true, true, true, true},
      {{item("\u00A0\u2003", 0, 10)}, true, true, true, true},
      {{styled(item(" bold ", 0, 30), true)}, false, true, true, true},
      {{styled(item(" bold ", 0, 30), true)}, true, false, false, false},
      {{italic_item}, true, false, true, true},
      {{italic_item}, false, true, false, false},
      {{styled(item("under", 0, 30), false, true)}, true, true, false, true},
      {{styled(item("under", 0, 30), false, true)}, false, false, true, false},
      {{styled(item("struck", 0, 30), false, false, true)}, false, false, true, false},
      {{shifted(item(" 2 ", 0, 5, 7), 3)}, false, false, false, false},
      {{item("two", 0, 15), item("words", 20, 25)}, false, false, false, false},
  };
  for (const Case& c : cases) {
    TextLine line;
    line.items = c.items;
    const std::optional<std::string_view> lone = line.lone_item_text(c.bold, c.italic, c.decorations);
    ASSERT_EQ(lone.has_value(), c.given) << c.items.front().text;
    if (!lone) continue;
    EXPECT_EQ(*lone, trim_white_space(render(c.items, c.bold, c.italic, c.decorations))) << c.items.front().text;
    EXPECT_EQ(*lone, trim_white_space(render(c.items))) << c.items.front().text;
  }
}

// The trimmed text is the rendered text less White_Space at its ends, however much of the text
// that is: none, one end, both, all of it, a line of nothing, and Unicode spaces.
TEST(LineText, TrimmedTextIsTheRenderedTextTrimmed) {
  const std::vector<std::vector<TextItem>> lines = {
      {item("two", 0, 15), item("words", 20, 25)},
      {item("  lead", 0, 30)},
      {item("tail \t", 0, 30)},
      {item("\u3000both\u00A0", 0, 30), item("ends ", 40, 25)},
      {item("   ", 0, 15), item(" ", 20, 5)},
      {item("", 0, 0)},
      {},
  };
  for (const std::vector<TextItem>& items : lines) {
    TextLine line;
    line.items = items;
    const std::string rendered = line.render_text();
    EXPECT_EQ(line.trimmed_text(), trim_white_space(rendered)) << rendered;
    // The view is the same text, whether it is the item's own or rendered into `held`.
    std::string held;
    EXPECT_EQ(line.trimmed_text_in(held), line.trimmed_text()) << rendered;
  }
  TextLine lone;
  lone.items = {item("  one long item  ", 0, 60)};
  std::string held;
  const std::string_view view = lone.trimmed_text_in(held);
  EXPECT_EQ(view, "one long item");
  EXPECT_TRUE(held.empty());
  EXPECT_EQ(view.data(), lone.items.front().text.data() + 2);
  TextLine raised;
  raised.items = {shifted(item(" 2 ", 0, 5, 7), 3)};
  EXPECT_EQ(raised.trimmed_text_in(held), "<sup> 2 </sup>");
  EXPECT_EQ(held, "<sup> 2 </sup>");
}

TEST(LineText, StyledRendering) {
  const TextItem a = styled(item("A", 0, 6), true), b = styled(item("B", 10, 6), true), c = item("C", 20, 6);
  EXPECT_EQ(render({a, b, c}, true), "**A B** C");
  EXPECT_EQ(render({a, b, styled(c, false, true)}, true, false, true), "**A B** <u>C</u>");
  // Without decorations the underline is not marked.
  EXPECT_EQ(render({a, b, styled(c, false, true)}, true), "**A B** C");
  // Underlined and struck: only the strike-through marker.
  EXPECT_EQ(render({styled(item("gone", 0, 20), false, true, true)}, false, false, true), "<s>gone</s>");
  // A raised bold mark stays inside the bold stretch.
  EXPECT_EQ(render({styled(item("Text", 0, 20), true), styled(shifted(item("1", 20, 4, 7), 3), true)}, true),
            "**Text<sup>1</sup>**");
  // A struck script mark outside a struck stretch is wrapped alone.
  EXPECT_EQ(render({item("Text", 0, 20), styled(shifted(item("1", 20, 4, 7), 3), false, false, true)}, false, false,
                   true),
            "Text<s><sup>1</sup></s>");
  // A blank item between two words gives one space.
  TextItem italic_word = item("word", 30, 20);
  italic_word.italic = true;
  EXPECT_EQ(render({item("one", 0, 15), item(" ", 15, 3), italic_word}, false, true), "one *word*");
}

TEST(LineText, CapAndMarkLike) {
  EXPECT_EQ(cap_item_width(item("A  B", 0, 40)), 24);  // 10 per character > 8.5, 24 < 40
  EXPECT_EQ(cap_item_width(item("AB", 0, 40)), 40);
  TextItem estimated = item("A  B", 0, 40);
  estimated.measured_width = false;
  EXPECT_EQ(cap_item_width(estimated), 40);
  EXPECT_EQ(cap_item_width(item("\xE4\xB8\xAD \xE6\x96\x87", 0, 40)), 40);  // CJK keeps its width

  TextItem link = item("x", 0, 0);
  link.kind.value = TextItemKind::Link{};
  TextItem combining = item("\xCC\x81", 0, 3);
  combining.measured_width = false;
  struct Case {
    TextItem t;
    bool mark;
  };
  const Case cases[] = {{item("\xC2\xB4", 0, 0), true}, {item("ab", 0, 6), false}, {link, false},
                        {combining, true},              {item("abc", 0, 0), false},
                        {item(" ab ", 0, 0), true},      {item("  ", 0, 0), false},
                        {item("\xC2\xB4\xC2\xB4\xC2\xB4", 0, 0), false}};
  for (const Case& c : cases) EXPECT_EQ(is_mark_like_item(c.t), c.mark) << c.t.text;
}

TEST(JoinTest, JoinsWithoutSpace) {
  TextItem rotated_a = item("abc", 100, 0), rotated_b = item("def", 113.5f, 0);
  rotated_a.rotation = rotated_b.rotation = 90;
  TextItem c2_two = item("two words", 0, 45), c2_three = item("three words here", 0, 45);
  c2_two.font = c2_three.font = "C2_0";
  struct Case {
    TextItem prev, next;
    float ratio;
    bool joins;
  };
  const Case cases[] = {
      {item("ab", 0, 10), item("cd", 10.5f, 10), 0.1f, true},  // 0.5 < 0.18 × 10
      {item("ab", 0, 10), item("cd", 12, 10), 0.1f, false},
      {item("ab", 0, 10), item("cd", 19, 10), 1.0f, true},  // letter-spaced page: 9 < 10
      {item("ab", 0, 10), item("cd", 21, 10), 1.0f, false},
      {item("3,", 0, 10), item("50", 12.9f, 10), 0.1f, true},  // numeric seam: below 0.3 × 10
      {item("3,", 0, 10), item("50", 13.1f, 10), 0.1f, false},
      // Two grouped figures side by side stay two: one would run four digits in a group.
      {item("3,462", 0, 25), item("4,704", 26, 25), 0.1f, false},
      {item("12,5", 0, 20), item("00", 21, 10), 0.1f, true},  // the group is whole only once joined
      {item("1,00", 0, 20), item("00", 21, 10), 0.1f, false},
      {item("Fig:", 0, 20), item("3", 20, 5), 0.1f, false},
      {item("Fig:", 0, 0), item("3", 18, 5), 0.1f, false},  // estimated path too
      {item("word", 0, 20), item(",", 28, 3), 0.1f, true},  // attaching punctuation at any distance
      {item("word ", 0, 20), item("x", 20, 3), 0.1f, false},
      {rotated_a, rotated_b, 0.1f, true},                     // estimated: f = 0 < 3.6
      {item("word", 0, 0), item("Next", 18, 0), 0.1f, false},  // lower then upper starts a word
      {item("1", 0, 6), item("2", 7.9f, 6), 0.1f, true},  // single digits: below 0.25 × 10
      {item("A", 0, 6), item("B", 7.9f, 6), 0.1f, false},  // single letters: the ratio, 1.9 ≥ 1
      {item("A", 0, 6), item("B", 6.5f, 6), 0.1f, true},
      {c2_two, item("x", 45.04f, 5), 0.1f, false},
      {c2_three, item("x", 45.04f, 5), 0.1f, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(joins_without_space(c.prev, c.next, c.ratio), c.joins) << c.prev.text << "|" << c.next.text;
}

}  // namespace
}  // namespace pdf_kestrel
