/*
 * Checks the steps that reshape laid-out lines, on small hand-built pages where y falls down the
 * page and the base size is 10. Builders make lines of one item; a test passes a list of them to
 * one step and compares rendered texts, list sizes or sets of line indexes. Several limits are
 * tried from both sides, such as 20 words against 21. One test goes through assemble_markdown
 * instead and changes an environment variable of the whole process, so it has to clear that again.
 */
#include "pdf_kestrel/markdown/preprocess.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/markdown/convert.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::line_of;

// The width is left to the builder; tests that depend on horizontal overlap set it through wide or
// by hand.
TextLine text_at(const std::string& text, float y, float size = 10, std::uint32_t page = 1) {
  return line_of({item(text).at(72, y).size(size).page(page)});
}
TextLine wide(TextLine line) {
  line.items[0].width = 100;
  return line;
}
// At the default x the line covers 72 to 272, which is what text above a title must overlap or
// miss.
TextLine bold_at(const std::string& text, float y, float x = 72, std::uint32_t page = 1) {
  return line_of({item(text).at(x, y).bold().page(page).width(200)});
}
// The first word is capitalised, so a line made this way does not count as a lower-case
// continuation. With n = 0 the result still holds one word.
std::string words(std::size_t n, const char* first = "Word") {
  std::string out = first;
  for (std::size_t k = 1; k < n; ++k) out += " word";
  return out;
}
std::vector<std::string> texts(const std::vector<TextLine>& lines) {
  std::vector<std::string> out;
  for (const TextLine& l : lines) out.push_back(l.render_text());
  return out;
}

// With a base of 10 a drop cap needs size 25, so the capitals at 30 qualify and the one at 24
// stays an ordinary line.
TEST(LinePreparation, DropCapsJoinTheFirstLowerCaseLineOfTheirPage) {
  using V = std::vector<std::string>;
  // The capital sits at the paragraph's second baseline, so it comes after the line it opens.
  EXPECT_EQ(texts(join_drop_caps({text_at("Heading", 720), text_at("nce upon a time", 700), text_at("O", 690, 30)}, 10)),
            (V{"Heading", "Once upon a time"}));
  // No lower-case start on the page (the one on page 2 does not count): it disappears.
  EXPECT_EQ(texts(join_drop_caps({text_at("nce more", 700, 10, 2), text_at("Title", 700), text_at("O", 690, 30)}, 10)),
            (V{"nce more", "Title"}));
  // Joined lines start upper-case, so the next capital takes the line after.
  EXPECT_EQ(texts(join_drop_caps({text_at("nce a", 700), text_at("lso b", 690), text_at("O", 680, 30),
                                  text_at("A", 670, 30)},
                                 10)),
            (V{"Once a", "Also b"}));
  // A line under a lower-case line (here the last line of the page before) continues a
  // paragraph; it opens none.
  EXPECT_EQ(texts(join_drop_caps({text_at("end of page", 700), text_at("continues here", 700, 10, 2),
                                  text_at("Heading", 690, 10, 2), text_at("nce b", 680, 10, 2),
                                  text_at("O", 670, 30, 2)},
                                 10)),
            (V{"end of page", "continues here", "Heading", "Once b"}));
  // Too long, too small, lower case: ordinary lines.
  EXPECT_EQ(texts(join_drop_caps({text_at("nce", 700), text_at("OAK", 690, 30), text_at("O", 680, 24),
                                  text_at("o", 670, 30)},
                                 10)),
            (V{"nce", "OAK", "O", "o"}));

  // One letter but two bytes, the longest text that still passes as a drop cap.
  TextLine cap = text_at("\u00C9", 690, 30);
  cap.items[0].decoder_flag = true;
  // The blanks on both sides of the item go when the capital is put in front; a blank kept on the
  // left would split the word.
  const std::vector<TextLine> flagged = join_drop_caps({text_at("  tude  ", 700), cap}, 10);
  ASSERT_EQ(flagged.size(), 1u);
  EXPECT_EQ(flagged[0].items[0].text, "\u00C9tude");
  // The flag was set on the capital alone, and that line is gone, so the joined item has to carry
  // it.
  EXPECT_TRUE(flagged[0].items[0].decoder_flag);
}

// Covers both ways to merge: bold pieces by their letter case and heading pieces by their level.
TEST(LinePreparation, FragmentsMergeUpToTwentyWords) {
  using V = std::vector<std::string>;
  // Bold pieces: the second starts in lower case 12 below at size 10.
  EXPECT_EQ(texts(merge_line_fragments({bold_at(words(17), 700), bold_at("and three more", 688)}, {}, nullptr, 10)),
            (V{words(17) + " and three more"}));
  // 18 and 3 words make 21, one more than may stand together.
  EXPECT_EQ(texts(merge_line_fragments({bold_at(words(18), 700), bold_at("and three more", 688)}, {}, nullptr, 10)).size(),
            2u);
  // Each pair departs from a merging one in a single respect. The gap row has 700 - 684 = 16,
  // which is not below 1.6 × 10; the other rows stay at 12.
  struct Case {
    const char* name;
    std::vector<TextLine> lines;
  } apart[] = {
      {"finished sentence", {bold_at("The end.", 700), bold_at("and more", 688)}},
      {"upper-case start", {bold_at("The start", 700), bold_at("And more", 688)}},
      {"gap of 1.6 sizes", {bold_at("The start", 700), bold_at("and more", 684)}},
      {"not bold", {bold_at("The start", 700), text_at("and more", 688)}},
      {"other page", {bold_at("The start", 700), bold_at("and more", 688, 72, 2)}},
  };
  for (const Case& c : apart) EXPECT_EQ(merge_line_fragments(c.lines, {}, nullptr, 10).size(), 2u) << c.name;

  // Heading pieces of one level merge whatever their case, with a blank between.
  const std::vector<TextLine> heading =
      merge_line_fragments({text_at("Big", 700, 20), text_at("Title", 680, 20), text_at("Body", 650)}, {}, nullptr, 10);
  // The gap of 20 is under 2 × 20, so the title joins. The body line has no heading level and is
  // not bold, so neither rule takes it.
  EXPECT_EQ(texts(heading), (V{"Big Title", "Body"}));
  // The blank is part of the appended item's own text, not something rendering adds between items.
  EXPECT_EQ(heading[0].items[1].text, " Title");
  // The gap of 20 is also under 2 × 15, so distance is not what keeps these two apart.
  EXPECT_EQ(merge_line_fragments({text_at("Big", 700, 20), text_at("Smaller", 680, 15)}, {}, nullptr, 10).size(), 2u);
}

// These titles go on in upper case, which the bold rule of merge_line_fragments refuses;
// merge_bold_runs looks at the lines around them instead.
TEST(LinePreparation, BoldTitlesMergeWhenTheyStandAlone) {
  const std::vector<TextLine> title{bold_at("Method Of Joining", 700), bold_at("Two Parts", 688)};
  EXPECT_EQ(merge_bold_runs(title, 10, 14).size(), 1u);
  // Text within the gap above, overlapping the title, keeps the lines apart...
  std::vector<TextLine> under_text = title;
  // At 712 it is 12 above the title, inside the gap of 14, and covers 72 to 172, within the
  // title's 72 to 272.
  under_text.insert(under_text.begin(), wide(text_at("Text above the title", 712)));
  EXPECT_EQ(merge_bold_runs(under_text, 10, 14).size(), 3u);
  // ...unless it lies beside the title, or the title is numbered.
  under_text[0].items[0].x = 400;
  // It now covers 400 to 450, clear of the title, so the two title lines merge and the text
  // remains as the second line.
  under_text[0].items[0].width = 50;
  EXPECT_EQ(merge_bold_runs(under_text, 10, 14).size(), 2u);
  // The text above overlaps as before; only the leading number lets the title merge, leaving two
  // lines of three.
  std::vector<TextLine> numbered{wide(text_at("Text above the title", 712)), bold_at("2.1 Method Of", 700), bold_at("Joining", 688)};
  EXPECT_EQ(merge_bold_runs(numbered, 10, 14).size(), 2u);
  // Four lines, or 16 words: no title.
  EXPECT_EQ(merge_bold_runs({bold_at("A b", 700), bold_at("C d", 688), bold_at("E f", 676), bold_at("G h", 664)}, 10, 14)
                .size(),
            4u);
  // Two lines alone would be few enough; here 8 + 8 = 16 words are too many.
  EXPECT_EQ(merge_bold_runs({bold_at(words(8), 700), bold_at(words(8), 688)}, 10, 14).size(), 2u);
}

// The variable is set and cleared between calls in one process, so this holds only while
// assemble_markdown looks it up anew each time.
TEST(LinePreparation, NoMergeVariableKeepsBoldTitlesApart) {
  MarkdownOptions options;
  options.base_font_size = 10;
  const std::vector<TextLine> lines{bold_at("Method Of Joining", 700), bold_at("Two Parts", 688),
                                    text_at("The claims cover a method of joining two parts with glue.", 640)};
  // The process may have inherited the variable, which would spoil the merged text used for
  // comparison.
  unsetenv("PK_NO_MERGE");
  const std::string merged = assemble_markdown(lines, options, {});
  // A line feed straight after "Joining" would mean the title was still in two pieces.
  EXPECT_EQ(merged.find("Joining\n"), std::string::npos) << merged;
  // Three different values give the same result: the presence of a valid string counts, not what
  // it says.
  for (const char* value : {"", "1", "\u00E9"}) {
    setenv("PK_NO_MERGE", value, 1);
    const std::string apart = assemble_markdown(lines, options, {});
    EXPECT_NE(apart.find("Joining\n"), std::string::npos) << value << ": " << apart;
    EXPECT_NE(apart.find("The claims cover a method of joining two parts with glue."), std::string::npos);
  }
  setenv("PK_NO_MERGE", "\xFF", 1);  // not valid UTF-8: as if unset
  EXPECT_EQ(assemble_markdown(lines, options, {}), merged);
  // Left set, it would reach any test that runs later in the same process.
  unsetenv("PK_NO_MERGE");
}

TEST(LinePreparation, IsolatedShortLines) {
  struct Case {
    TextLine line;
    bool want;
  } cases[] = {
      {text_at("Short Title", 700), true},       {text_at("Ends with the", 700), false},
      {text_at("Ends in comma,", 700), false},   {text_at("Broken-", 700), false},
      {text_at("1. Listed", 700), false},        {text_at("Figure 3 Results", 700), false},
      {text_at("abc", 700), false},              {text_at(words(7), 700), false},
      {text_at("Small Print", 700, 9), false},   {text_at("\u00C9tude Finale", 700), true},
  };
  for (const Case& c : cases) {
    // A list of one line has no neighbours, so the result depends on the text and size alone.
    const std::vector<TextLine> one{c.line};
    EXPECT_EQ(isolated_short_lines(one, 10, 14).contains(0), c.want) << c.line.render_text();
  }
  // Neighbours within the gap, above or below, make a line part of a block.
  const std::vector<TextLine> block{text_at("Short Title", 700), text_at("Next Line", 690), text_at("Alone Here", 600)};
  const LineSet in_block = isolated_short_lines(block, 10, 14);
  // The first two lines are 10 apart, inside the gap of 14, and rule each other out; the third is
  // 90 below and stays. The set holds indexes into the list passed in.
  EXPECT_EQ(in_block, (LineSet{2}));

  // 12 lines of a page: 4 alone are more than a quarter, so none stays; 2 of 10 stay.
  auto page = [](std::size_t lines, std::size_t alone) {
    std::vector<TextLine> out;
    float y = 700;
    for (std::size_t k = 0; k < lines; ++k) {
      // The first `alone` lines stand 40 apart; the rest come in pairs, 40 above the pair and 10
      // within it. The number left for pairs must be even, or the last line would stand alone too:
      // 12 - 4 and 10 - 2 both give 8.
      y -= k < alone ? 40 : (k % 2 == alone % 2 ? 40 : 10);
      out.push_back(text_at("Short Line", y));
    }
    return out;
  };
  EXPECT_EQ(isolated_short_lines(page(12, 4), 10, 14).size(), 0u);
  EXPECT_EQ(isolated_short_lines(page(10, 2), 10, 14).size(), 2u);
}

TEST(LinePreparation, LongBoldRunsAndQuotations) {
  auto run = [](std::vector<std::string> texts) {
    std::vector<TextLine> out;
    float y = 700;
    for (const std::string& t : texts) {
      out.push_back(bold_at(t, y));
      y -= 12;
    }
    return out;
  };
  const BoldRunSets three = long_bold_runs(run({words(10), words(10), words(10)}), 10, 14);
  EXPECT_EQ(three.long_runs, (LineSet{0, 1, 2}));
  EXPECT_TRUE(three.quotations.empty());
  // 13 + 12 = 25 words would be enough for three lines, but two plain lines do not make a long
  // run.
  EXPECT_TRUE(long_bold_runs(run({words(13), words(12)}), 10, 14).long_runs.empty());
  EXPECT_TRUE(long_bold_runs(run({words(10), words(9), "Short"}), 10, 14).long_runs.empty());  // 21 words needed
  // 10 + 10 + 1 = 21 words, just enough.
  EXPECT_EQ(long_bold_runs(run({words(10), words(10), "Short"}), 10, 14).long_runs.size(), 3u);
  // The citation counts as a word, so this has 12 + 13 = 25 words on two lines, like the plain
  // pair that was refused; being a closed quotation makes the difference.
  const BoldRunSets quoted = long_bold_runs(run({"\u201C" + words(12), words(12) + "\u201D [12]"}), 10, 14);
  EXPECT_EQ(quoted.long_runs, (LineSet{0, 1}));
  EXPECT_EQ(quoted.quotations, (LineSet{0, 1}));

  // A quotation must open the text. After its closing mark the accepted rows have only bracketed
  // numbers, lists or ranges, superscript digits, a dagger or dots; a word, a letter in brackets,
  // an open bracket or a comma without a number after it fails.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"\u201CQuoted words\u201D [12]", true},   {"\"Quoted words\" (4).", true},
      {"\u201CQuoted\u201D [1, 3\u20135]", true}, {"\u201CQuoted\u201D\u00B9\u00B2 \u2020 ...", true},
      {"\u201CQuoted\u201D", true},              {"\u201CQuoted\u201D and more", false},
      {"\u201Ca \u201Cb\u201D c\u201D", false},  {"\u201CNever closed", false},
      {"\u201CQuoted\u201D [12", false},         {"\u201CQuoted\u201D (a)", false},
      {"\u201CQuoted\u201D [1,]", false},        {"Plain \u201Cquoted\u201D", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_closed_quotation(c.text), c.want) << c.text;
}

}  // namespace
}  // namespace pdf_kestrel
