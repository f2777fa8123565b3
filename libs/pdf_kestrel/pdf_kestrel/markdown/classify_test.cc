/*
 * Checks the line tests with tables of inputs and expected answers, one table or list for each
 * function. Many rows come in near pairs, one just inside a rule and one just outside, so a
 * shifted limit shows up as a single failing row. The text or name printed with a failure
 * identifies that row.
 */
#include "pdf_kestrel/markdown/classify.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"

namespace pdf_kestrel {
namespace {

// The rows mark the edges of the number and letter patterns: a bullet needs a blank after it, and
// a number's mark must come within the first five characters. The rows with broken UTF-8 must be
// refused like any other text that is no list item.
TEST(LineClassification, ListItemStarts) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"\u2022 item", true}, {"- item", true},    {"* item", true},   {"  \u25E6 item", true}, {"\u25CF x", true},
      {"1. Scope", true},    {"12) x", true},     {"3.2 Terms", true}, {"a) x", true},         {"B. x", true},
      {"(a)", true},         {"(1) x", true},     {".5 mm", true},    {"\u2022item", false},   {"-item", false},
      {"Fig. 3", false},     {"12345. x", false}, {"(iv)", false},    {"x1.", false},          {"", false},
      {"\u00E9) x", false},   {"1\xFF. x", false}, {"\xE2\x80 x", false},
      // A rule typed with dashes; two dashes are still a bullet and a dash.
      {"- - - - - - x", false}, {"  ---", false}, {"- - item", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_list_item_start(c.text), c.want) << c.text;
}

// "Figure" alone and "Figure shows the trend" fail for the same reason: no number or letter in
// caption form follows. "Sources of error" fails because the listed words end in a colon or a
// blank.
TEST(LineClassification, CaptionWords) {
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"Figure 3: Results", true}, {"TABLE (a) totals", true},         {"Fig. 2", true},
      {"Source: survey", true},    {"SOURCE: survey", true},           {"  Table #4", true},
      {"Gr\u00E1fico 1", true},    {"Figure shows the trend", false},  {"Table of contents", false},
      {"Sources of error", false}, {"source:", true},                  {"Figure", false},
      {"FIGURE 7", true},          {"Photos of the site", false},
      // Case folded in place for ASCII text, through Unicode lower-casing for the rest.
      {"fIgUrE  12", true},        {"FIGURE 7 \u2014 r\u00E9sum\u00E9", true}, {"sOuRcE:", true},
      {"TABLE \u00E9", false},     {"T\u00C1BLE 1", false},
  };
  for (const Case& c : cases) EXPECT_EQ(starts_with_caption_word(c.text), c.want) << c.text;
}

// The ideographic space U+3000 counts as white space after a bullet. In the last row a blank
// separates the star from the bullet, so the star is not taken as an opener and the text stays as
// it is.
TEST(LineClassification, BulletsBecomeMarkdownDashes) {
  struct Case {
    const char* text;
    const char* want;
  } cases[] = {
      {"  \u25CF Red", "- Red"},
      {"*\u25E6 note", "- *note"},
      {"**\u2022 Bold item**", "- **Bold item**"},
      {"<u>\u25CB  under</u>", "- <u>under</u>"},
      {"\u2022\u3000wide", "- wide"},
      {"  - item", "- item"},
      {"plain text", "plain text"},
      {"* \u2022 star first", "* \u2022 star first"},
  };
  for (const Case& c : cases) EXPECT_EQ(normalize_bullet_prefix(c.text), c.want) << c.text;
}

TEST(LineClassification, MonospaceFontsAndLines) {
  for (const char* yes : {"CourierNewPSMT", "Consolas-Bold", "DejaVuSansMono", "FixedSys", "Source Code Pro"})
    EXPECT_TRUE(is_monospace_font_name(yes)) << yes;
  // "source code" is a phrase: the PostScript name without its blank is not matched.
  for (const char* no : {"MonotypeCorsiva", "Arial", "SourceCodePro", ""}) EXPECT_FALSE(is_monospace_font_name(no)) << no;

  // Sets text and font only; the other fields keep what the builder gives them.
  auto run = [](const char* text, const char* font) {
    TextItem t = testing::item(text);
    t.font = font;
    return t;
  };
  auto line = [](std::vector<TextItem> items) {
    TextLine l;
    l.items = std::move(items);
    return l;
  };
  // In Courier this text would pass by its font, so the underline alone is what turns the answer
  // to false. The link below works the same way through its kind.
  TextItem underlined = run("int x = 1;", "Courier");
  underlined.underline = true;
  TextItem link = run("int x = 1;", "Courier");
  link.kind.value = TextItemKind::Link{};
  // Counts are of trimmed text: " int x=10; " gives nine characters, so one more in Arial makes
  // exactly 90 per cent, while eight and two make 80.
  struct Case {
    const char* name;
    TextLine line;
    bool want;
  } cases[] = {
      {"nine code characters and one other", line({run(" int x=10; ", "Courier"), run("a", "Arial")}), true},
      {"eight and two", line({run("int x=1;", "Courier"), run("ab", "Arial")}), false},
      {"underlined code", line({underlined}), false},
      {"a link", line({link}), false},
      {"a web address", line({run("www.example.org", "Courier")}), false},
      {"an address with a scheme", line({run("http://x.org", "Courier")}), false},
      {"blank texts only", line({run("  ", "Courier")}), false},
      {"no items", line({}), false},
  };
  for (const Case& c : cases) EXPECT_EQ(line_is_monospace(c.line), c.want) << c.name;
}

}  // namespace
}  // namespace pdf_kestrel
