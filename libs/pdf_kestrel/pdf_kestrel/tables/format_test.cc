/*
 * Checks the Markdown writer and the text tests behind it through lists of cases, each pairing an
 * input with the exact text or answer expected. Two small helpers wrap rows of strings in a table,
 * one for the grid form and one for the contents form, so a case needs only cells. The predicates
 * are run side by side over the same strings, which shows where they part. The splitting of wide
 * number runs is checked last, for geometry as well as for text.
 */
#include "pdf_kestrel/tables/format.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"

namespace pdf_kestrel {
namespace {

using Rows = std::vector<std::vector<std::string>>;

// Sets nothing but the cells, so the contents flag keeps its default and the rows come out as a
// grid.
std::string grid(Rows rows) {
  DetectedTable table;
  table.cells = std::move(rows);
  return format_table_markdown(table);
}
std::string contents(Rows rows) {
  DetectedTable table;
  table.cells = std::move(rows);
  table.is_contents_list = true;
  return format_table_markdown(table);
}

// The note cases show that a note in the first row is taken out before the header is chosen: "1)
// Source of data" goes below and "Name", "Value" head the grid. The cells of a note are joined by
// a blank, as in "Note: estimated x". The mark U+203B needs a digit right after it, ASCII or
// full-width; with a blank there the row stays in the grid.
TEST(TableMarkdown, RowsNotesAndEmptyTables) {
  struct Case {
    const char* name;
    Rows rows;
    const char* want;
  } cases[] = {
      {"a plain grid", {{"Name", "Value"}, {"a", "1"}}, "|Name|Value|\n|---|---|\n|a|1|\n"},
      {"cells trimmed, blank rows dropped, pipes kept", {{" Name ", "Value"}, {" ", ""}, {"a|b", "1"}},
       "|Name|Value|\n|---|---|\n|a|b|1|\n"},
      {"notes go below",
       {{"1) Source of data", ""}, {"Name", "Value"}, {"Note: estimated", "x"}, {"a", "1"}, {"(2)", "see text"}},
       "|Name|Value|\n|---|---|\n|a|1|\n\n1) Source of data\nNote: estimated x\n(2) see text\n"},
      {"reference marks", {{"Name", "Value"}, {"\u203B2 see below", ""}, {"\u203B\uFF13", ""}, {"\u203B see below", ""}},
       "|Name|Value|\n|---|---|\n|\u203B see below||\n\n\u203B2 see below\n\u203B\uFF13\n"},
      {"a mark without a digit makes no note", {{"\u203B note: x", "1"}, {"NOTES: y", ""}},
       "|\u203B note: x|1|\n|---|---|\n\nNOTES: y\n"},
      {"invalid bytes are written as they are", {{"\xFFName", "\u203B\xFF"}, {"a", "\xC3"}},
       "|\xFFName|\u203B\xFF|\n|---|---|\n|a|\xC3|\n"},
      {"a title across the frame is the caption",
       {{"", "Monthly output", "", ""}, {"Site", "Jan", "Feb", "Mar"}, {"Cable 1", "26", "9", "67"}},
       "**Monthly output**\n\n|Site|Jan|Feb|Mar|\n|---|---|---|---|\n|Cable 1|26|9|67|\n"},
      {"over a header with a blank first cell too",
       {{"", "", "Intl Pax Traffic", ""}, {"", "Pax", "RPK", "L/F"}, {"FY2013", "7,723", "35,390", "76.5"}},
       "**Intl Pax Traffic**\n\n||Pax|RPK|L/F|\n|---|---|---|---|\n|FY2013|7,723|35,390|76.5|\n"},
      {"a short single word stays a row",
       {{"", "Pax", ""}, {"", "7,723", "653"}, {"FY15", "2,007", "698"}},
       "||Pax||\n|---|---|---|\n||7,723|653|\n|FY15|2,007|698|\n"},
      {"a lone text in the last column stays a row",
       {{"", "", "- primary"}, {"> 15", "< 15", "- secondary"}, {"a", "b", "- other"}},
       "|||- primary|\n|---|---|---|\n|> 15|< 15|- secondary|\n|a|b|- other|\n"},
      {"the first row without cells", {{}, {"a", "b"}}, ""},
      {"no rows", {}, ""},
      {"only notes", {{"Note: a", ""}, {"", ""}, {"1) b", "c"}}, ""},
  };
  // The name is streamed into the failure message, as a loop over cases would otherwise not tell
  // which one failed.
  for (const Case& c : cases) EXPECT_EQ(grid(c.rows), c.want) << c.name;
}

// Two rows come before the row under test because the first two never merge; the third is the
// earliest that can continue another.
TEST(TableMarkdown, ContinuationRowsMergeIntoTheRowAbove) {
  const Rows header{{"Parameter", "Min", "Max"}, {"Voltage", "1", "5"}};
  // Each call copies the two fixed rows, so no case sees a row added by another.
  auto below = [&](std::vector<std::string> row) {
    Rows rows = header;
    rows.push_back(std::move(row));
    return grid(rows);
  };
  // Ends before the "Voltage" line, since a merge rewrites that line and each case has to spell it
  // out.
  const std::string top = "|Parameter|Min|Max|\n|---|---|---|\n";
  // Several cases come in pairs that differ in one trait: capital or small first letter, letter or
  // digit in the script, "Supply and" or "Supply" as the row above. When changing a merge rule,
  // look at both halves of its pair.
  struct Case {
    const char* name;
    std::string got;
    std::string want;
  } cases[] = {
      {"a section label stands alone", below({"Operating Conditions", "", ""}),
       top + "|Voltage|1|5|\n|Operating Conditions|||\n"},
      {"the same in lower case continues", below({"operating conditions", "", ""}),
       top + "|Voltage operating conditions|1|5|\n"},
      {"a lone label ending in a colon stands alone", below({"建议与解释:", "", ""}),
       top + "|Voltage|1|5|\n|建议与解释:|||\n"},
      {"so does one in full-width form", below({"remarks\uFF1A", "", ""}), top + "|Voltage|1|5|\n|remarks\uFF1A|||\n"},
      {"a long value below a blank first cell continues", below({"", "", "continued on next line"}),
       top + "|Voltage|1|5 continued on next line|\n"},
      {"a short value stands alone", below({"", "", "12"}), top + "|Voltage|1|5|\n|||12|\n"},
      {"a value with a letter script is no number", below({"", "12<sup>a</sup>", "7"}),
       top + "|Voltage|1 12<sup>a</sup>|5 7|\n"},
      {"a value with a footnote script is a number", below({"", "12<sup>1</sup>", "7"}),
       top + "|Voltage|1|5|\n||12<sup>1</sup>|7|\n"},
      {"a full row stands alone", below({"Current", "2", "4"}), top + "|Voltage|1|5|\n|Current|2|4|\n"},
      {"an open end carries on", grid({header[0], header[1], {"Supply and", "", ""}, {"return", "", ""}}),
       top + "|Voltage|1|5|\n|Supply and return|||\n"},
      {"a closed end does not", grid({header[0], header[1], {"Supply", "", ""}, {"return", "", ""}}),
       top + "|Voltage|1|5|\n|Supply|||\n|return|||\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // The same text continues the row above when it stands third; here it is second and must not be
  // merged into the header.
  EXPECT_EQ(grid({{"A", "B"}, {"", "continued on next line"}}), "|A|B|\n|---|---|\n||continued on next line|\n")
      << "the first two rows always stand";
}

// Dot leaders are dropped and a trailing page reference is set off by a tab: "Annex" and "… iv"
// give "Annex", tab, "iv". Without a page reference the cells are joined by a blank, and an entry
// left with neither title nor page writes no line.
TEST(TableMarkdown, ContentsListsAreTitleAndPageLines) {
  struct Case {
    Rows rows;
    const char* want;
  } cases[] = {
      {{{"Introduction", ".......", "3"}}, "Introduction\t3\n"},
      {{{"", "..... 12"}}, "12\n"},
      {{{"Preface"}}, "Preface\n"},
      {{{"12"}}, "12\n"},
      {{{"Annex", "\u2026 iv"}}, "Annex\tiv\n"},
      {{{"Scope", "of work"}}, "Scope of work\n"},
      {{{"", "  "}, {"Terms", "5"}}, "Terms\t5\n"},
      {{{"", "....."}}, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(contents(c.rows), c.want) << c.want;
}

// One string can satisfy several tests at once: " 12) Scope" is numbered, and its first letter is
// found past the digits and the bracket. "12345" and "1234. x" lie one digit beyond the limits of
// 4 and 3.
TEST(TableMarkdown, TextTests) {
  struct Case {
    const char* text;
    bool page_reference, item_number, upper_first, heading_like;
    std::size_t words;
  } cases[] = {
      {"12", true, false, false, false, 0},
      {"iv", true, false, false, false, 1},
      {"A-3", true, false, true, true, 1},
      {"12 13", true, false, false, false, 0},
      {"12345", false, false, false, false, 0},
      {"Page 3", false, false, true, true, 1},
      {"abc", false, false, false, false, 1},
      {"3<sup>a</sup>", true, false, false, false, 1},
      {"Total<sup>a</sup>", false, false, true, true, 1},
      {" 12) Scope", false, true, true, true, 1},
      {"1234. x", false, false, false, false, 1},
      {"\u00C9tat civil", false, false, true, true, 2},
      {"\u00AAbc", false, false, false, false, 1},
      {"Price, net", false, false, true, false, 2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_page_reference(c.text), c.page_reference) << c.text;
    EXPECT_EQ(starts_with_item_number(c.text), c.item_number) << c.text;
    EXPECT_EQ(first_letter_is_uppercase(c.text), c.upper_first) << c.text;
    EXPECT_EQ(is_heading_like_cell(c.text), c.heading_like) << c.text;
    EXPECT_EQ(count_words_with_letters(c.text), c.words) << c.text;
  }
  for (const char* yes : {"12", "(3.5%)", "+1,000", "-2"}) EXPECT_TRUE(is_numeric_token(yes)) << yes;
  // "%" is an allowed character but brings no digit, a blank is not allowed, and U+2212 is a minus
  // sign outside ASCII.
  for (const char* no : {"", "%", "12a", "1 2", "\u22122"}) EXPECT_FALSE(is_numeric_token(no)) << no;
}

// Three numbers over a width of 300 get 100 each: x lies half a share in, 100 + 50 = 150, then 250
// and 350, and each width is 90, nine tenths of the share. Height and boldness carry over from the
// run.
TEST(TableMarkdown, NumericRunsSplitIntoOneItemPerNumber) {
  TextItem run = testing::item("10 20 30").at(100, 500).width(300);
  run.bold = true;
  const auto pieces = split_numeric_run(run);
  // These two must be ASSERT, which leaves the test: the loop below dereferences the optional and
  // indexes three pieces.
  ASSERT_TRUE(pieces);
  ASSERT_EQ(pieces->size(), 3u);
  const float xs[] = {150, 250, 350};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ((*pieces)[i].text, std::to_string(10 * (i + 1)));
    EXPECT_FLOAT_EQ((*pieces)[i].x, xs[i]);
    EXPECT_FLOAT_EQ((*pieces)[i].width, 90);
    EXPECT_EQ((*pieces)[i].y, 500);
    EXPECT_TRUE((*pieces)[i].bold);
  }
  // A "$" belongs to the number after it, so "$ 5 $ 7" holds only two values and is not split,
  // while a lone dash counts as a value of its own.
  struct Case {
    const char* text;
    float width;
    std::vector<std::string> values;  // empty: no split
  } cases[] = {
      {"$ 5 $ 7", 300, {}},
      {"$ 5 $ 7 - 8", 300, {"$ 5", "$ 7", "-", "8"}},
      {"1 \u2013 (2)", 300, {"1", "\u2013", "(2)"}},
      {"1 2 3", 200, {}},  // not wider than 20 sizes
      {"1 2 3 ab", 300, {}},
      {"1 2 3 a", 300, {}},
      {"1 2 $", 300, {}},
      {"", 300, {}},
  };
  for (const Case& c : cases) {
    const auto got = split_numeric_run(testing::item(c.text).width(c.width));
    std::vector<std::string> values;
    // A refused split leaves the list empty, which is what the cases without values expect.
    if (got)
      for (const TextItem& t : *got) values.push_back(t.text);
    EXPECT_EQ(values, c.values) << c.text;
  }
}

}  // namespace
}  // namespace pdf_kestrel
