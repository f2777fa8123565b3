/*
 * Checks the merger from its small decisions up to whole documents: predicates on single lines
 * first, then the order and one-time writing of blocks, then assembled texts compared with
 * expected strings. Lines are built by hand from items with a position, so an expected text can be
 * traced from a few coordinates. Most document cases go through a helper that stops before the
 * final clean-up, which is why expected strings keep runs of blank lines; cases that call the full
 * entry point expect them collapsed. Structure marks and blocks are passed by pointer and stay
 * owned by the test.
 */
#include "pdf_kestrel/markdown/convert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"

namespace pdf_kestrel {
namespace {

using testing::item;
using testing::line_of;

// y grows upwards, so a line at 690 lies 10 below one at 700. Size, font and weight stay at the
// builder's defaults.
TextLine text_line(const std::string& text, float x, float y, std::uint32_t page = 1) {
  return line_of({item(text).at(x, y).page(page)});
}

// The mcid is the key that ties the item to an entry of its page's marks. The page is left at the
// builder's default, which matches marks[1] in the tests.
TextItem marked(const std::string& text, float y, std::int64_t mcid, float size = 10) {
  TextItem t = item(text).at(72, y).size(size);
  t.mcid = mcid;
  return t;
}

// With the body at 10, sizes read directly as ratios: 9.5 is 0.95 of the body and 20 is twice it.
// Tests that switch one feature off start from this and change a single field.
MarkdownOptions body_10() {
  MarkdownOptions options;
  options.base_font_size = 10;
  return options;
}

std::string assemble(std::vector<TextLine> lines, const MergeInputs& inputs = {},
                     const MarkdownOptions& options = body_10()) {
  return assemble_markdown(std::move(lines), options, inputs);
}

TEST(MarkdownLineRules, StructureRolesAndHeadingLevels) {
  StructMarks marks;
  // Marks are keyed by page, then by mcid. "MyHeading" is no standard role and "Sect" and "Span"
  // only group, so the cases below can tell a skipped role from one that ends the search.
  marks[1] = {{1, StructRole::from_name("H2")},  {2, StructRole::from_name("Sect")}, {3, StructRole::from_name("Span")},
              {4, StructRole::from_name("P")},   {5, StructRole::from_name("MyHeading")},
              {6, StructRole::from_name("H")}};
  EXPECT_EQ(heading_level_of_line(line_of({marked("Scope", 700, 1)}), {}, &marks, 10), 2);
  EXPECT_EQ(heading_level_of_line(line_of({marked("Scope", 700, 4)}), {}, &marks, 10), std::nullopt);
  // A P role gives no level but does not block the size rule: 20 against a body of 10 gives level
  // 1, while the same role at size 10 gives none.
  EXPECT_EQ(heading_level_of_line(line_of({marked("Scope", 700, 4, 20)}), {}, &marks, 10), 1);
  // The level search passes over the custom role of the first item and takes H from the second.
  EXPECT_EQ(heading_level_of_line(line_of({marked("a", 700, 5), marked("b", 700, 6)}), {}, &marks, 10), 1);
  EXPECT_EQ(heading_level_of_line(TextLine{}, {}, nullptr, 10), std::nullopt);

  const TextLine grouped = line_of({marked("a", 700, 2), marked("b", 700, 3), marked("c", 700, 4)});
  ASSERT_NE(structure_role_of_line(grouped, marks), nullptr);
  EXPECT_TRUE(structure_role_of_line(grouped, marks)->is(StandardRole::P));
  // The role search differs from the level search: a custom role is not a grouping one, so it ends
  // the search even though the next item carries H2.
  const StructRole* custom = structure_role_of_line(line_of({marked("a", 700, 5), marked("b", 700, 1)}), marks);
  ASSERT_NE(custom, nullptr);
  EXPECT_EQ(custom->custom, "MyHeading");
  EXPECT_EQ(heading_level_of_role(*custom), std::nullopt);
  EXPECT_EQ(structure_role_of_line(line_of({marked("a", 700, 2), item("b")}), marks), nullptr);
  // Mcid 1 has a role on page 1 only. The lookup goes by the item's own page, so the same number
  // on page 2 finds nothing.
  TextItem elsewhere = marked("a", 700, 1);
  elsewhere.page = 2;
  EXPECT_EQ(structure_role_of_line(line_of({elsewhere}), marks), nullptr);

  // Names are matched by case: "H3" gives 3, but "h2" gives no level.
  struct Role {
    const char* name;
    std::optional<int> level;
  } roles[] = {{"H", 1}, {"H1", 1}, {"H3", 3}, {"H6", 6}, {"P", {}}, {"h2", {}}, {"Figure", {}}};
  for (const Role& r : roles) EXPECT_EQ(heading_level_of_role(StructRole::from_name(r.name)), r.level) << r.name;
  EXPECT_EQ(StructRole::from_name("WP").kind, StandardRole::WP);
  EXPECT_EQ(StructRole::from_name("Document").kind, StandardRole::Document);
}

TEST(MarkdownLineRules, BoldBodyLinesAndContinuation) {
  // 9.5 is exactly 0.95 of the body and still counts, and the two sizes differ by 0.4. The upper
  // bound is exclusive: 12, exactly 1.2 times the body, is refused below.
  EXPECT_TRUE(is_bold_body_line(line_of({item("A").bold().size(9.5f), item("B").bold().size(9.9f)}), 10));
  EXPECT_FALSE(is_bold_body_line(line_of({item("A").bold().size(9.4f)}), 10));
  EXPECT_FALSE(is_bold_body_line(line_of({item("A").bold().size(12)}), 10));
  EXPECT_FALSE(is_bold_body_line(line_of({item("A").bold(), item("B").bold().size(10.5f)}), 10));
  EXPECT_FALSE(is_bold_body_line(line_of({item("A").bold(), item("B")}), 10));
  EXPECT_FALSE(is_bold_body_line(TextLine{}, 10));

  // With a limit of 18, a gap of 18 (y 682) passes and 19 fails; a left edge 40 away on either
  // side passes and 41 fails. A gap of 0 fails too, since the second line must be strictly lower.
  const TextLine upper = text_line("upper", 100, 700);
  struct Case {
    TextLine lower;
    bool want;
  } cases[] = {
      {text_line("x", 140, 686), true},  {text_line("x", 141, 686), false}, {text_line("x", 60, 686), true},
      {text_line("x", 100, 682), true},  {text_line("x", 100, 681), false}, {text_line("x", 100, 700), false},
      {text_line("x", 100, 690, 2), false},
  };
  for (const Case& c : cases) EXPECT_EQ(lines_continue(upper, c.lower, 18), c.want) << c.lower.items[0].x;
  TextLine empty;
  // Keeps the gap at 10, within the limit, so that height is not what refuses the line.
  empty.y = 690;
  EXPECT_FALSE(lines_continue(upper, empty, 18));  // x 0 against 100
}

TEST(MarkdownLineRules, MultiLevelNumberPrefix) {
  // Leading blanks, a dot after the last group and a letter outside ASCII are accepted. The
  // refusals each break one part: a single group, no blank, four digits in a group, a digit where
  // the letter belongs, or nothing after the number.
  struct Case {
    const char* text;
    bool want;
  } cases[] = {
      {"2.1 Scope", true},       {"3.4.1 Results", true}, {"  2.1. \u00C9tude", true}, {"2 Scope", false},
      {"2.1Scope", false},       {"1234.5 Scope", false}, {"2.1 3", false},           {"2.1.", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(has_multi_level_number_prefix(c.text), c.want) << c.text;
}

TEST(MarkdownBlocks, OrderAroundAChartAndWrittenOnce) {
  // The chart reaches up to 500 and its sides divide at x 250. Blocks at 550, 600 and 700 are
  // above it: x 100 goes first as the left side, then the right side from 700 down to 600, mixing
  // image and table. The block at 400 is inside and comes last.
  const ChartSplit split{{100, 300, 400, 500}, 250};
  PageBlocks tables, images;
  tables[1] = {{"inside", split, 400, 100}, {"above right", split, 600, 300}, {"above left", split, 550, 100}};
  images[1] = {{"image right", split, 700, 300}};
  std::vector<std::string> order;
  for (const BlockEntry& e : ordered_blocks_of_page(1, tables, images)) order.push_back(e.block->markdown);
  EXPECT_EQ(order, (std::vector<std::string>{"above left", "image right", "above right", "inside"}));

  // Without a split, heights play no part: the image at 900 still follows both tables, and the
  // tables keep their list order although the second is higher.
  tables[2] = {{"t0", std::nullopt, 10, 0}, {"t1", std::nullopt, 20, 0}};
  images[2] = {{"i0", std::nullopt, 900, 0}};
  const std::vector<BlockEntry> plain = ordered_blocks_of_page(2, tables, images);
  ASSERT_EQ(plain.size(), 3u);
  EXPECT_EQ(plain[2].kind, BlockKind::Image);
  EXPECT_EQ(plain[1].index, 1u);
  EXPECT_TRUE(ordered_blocks_of_page(3, tables, images).empty());

  EmittedBlocks emitted;
  std::string out = "text";
  // The pending paragraph is closed with two newlines, then each block is written as newline,
  // text, newline, which gives the three newlines before "t0". The second call finds every (page,
  // index) pair recorded and adds nothing.
  bool pending = true;
  write_pending_blocks(2, plain, emitted, out, pending);
  write_pending_blocks(2, plain, emitted, out, pending);
  EXPECT_EQ(out, "text\n\n\nt0\n\nt1\n\ni0\n");
  EXPECT_FALSE(pending);
  EXPECT_TRUE(emitted.images.contains({2, 0}));
}

TEST(MarkdownAssembly, ParagraphsAndColumnJumps) {
  EXPECT_EQ(merge_lines_to_markdown({}, body_10(), {}), "");
  // A step of 10 joins the lines with a blank; a step of 20 starts a new paragraph.
  EXPECT_EQ(assemble({text_line("First line", 72, 700), text_line("second line", 72, 690), text_line("Third", 72, 670)}),
            "First line second line\n\nThird\n");

  // The second line is only 10 lower but 200 to the right. On a split page that jump starts a
  // paragraph; on other pages the small step down joins the two.
  const std::set<std::uint32_t> split{1};
  const std::vector<TextLine> columns{text_line("Left column", 72, 700), text_line("right column", 272, 690)};
  EXPECT_EQ(assemble(columns, {.split_pages = &split}), "Left column\n\nright column\n");
  EXPECT_EQ(assemble(columns), "Left column right column\n");

  // A line without text leaves nothing but moves the previous position.
  TextLine blank = line_of({item("  ").at(72, 690)});
  // From 700 to 680 is 20, enough for a paragraph break, but the blank line at 690 divides it into
  // two steps of 10.
  EXPECT_EQ(assemble({text_line("One", 72, 700), blank, text_line("two", 72, 680)}), "One two\n");
  EXPECT_EQ(merge_lines_to_markdown({text_line("  One  ", 72, 700)}, body_10(), {}), "One\n");
}

TEST(MarkdownAssembly, BlocksInterleaveOnce) {
  PageBlocks tables;
  tables[1] = {{"| a |", std::nullopt, 695, 0}};
  tables[2] = {{"| page 2 |", std::nullopt, 0, 0}};
  tables[5] = {{"| page 5 |", std::nullopt, 0, 0}};
  // The table at 695 falls between the lines at 700 and 690 and cuts their paragraph. Page 2 has
  // no lines, so its table is written on the way to page 3, and page 5's after the last line.
  const std::vector<TextLine> lines{text_line("Above", 72, 700), text_line("below", 72, 690),
                                    text_line("Later", 72, 700, 3)};
  EXPECT_EQ(assemble(lines, {.tables = &tables}),
            "Above\n\n\n| a |\nbelow\n\n\n\n\n| page 2 |\n\n\nLater\n\n\n| page 5 |\n");
  EXPECT_EQ(merge_lines_to_markdown({}, body_10(), {.tables = &tables}), "| a |\n\n| page 2 |\n\n| page 5 |\n");
}

TEST(MarkdownAssembly, BlocksOnAChartPageFollowTheBands) {
  // Above the chart the left side comes first, whatever the heights; inside the band
  // everything above the chart has been written. (Headings off: two short lines standing
  // alone would read as headings.)
  MarkdownOptions options = body_10();
  options.detect_headings = 0;
  const ChartSplit split{{100, 300, 400, 500}, 250};
  PageBlocks tables;
  tables[1] = {{"| right |", split, 600, 300}};
  // The left line at 580 is lower than the right-hand table at 600, yet it comes first. Reaching
  // 400, inside the chart's band, then brings out the table.
  const std::vector<TextLine> lines{text_line("Left above", 72, 580), text_line("Inside band", 120, 400)};
  EXPECT_EQ(assemble(lines, {.tables = &tables}, options), "Left above\n\n\n| right |\nInside band\n");
  // Without the split plain height decides, so the table at 600 precedes the line at 580.
  tables[1][0].chart_split.reset();
  EXPECT_EQ(assemble(lines, {.tables = &tables}, options), "\n| right |\nLeft above\n\nInside band\n");
}

TEST(MarkdownAssembly, DotLeaderLinesExtendTheEntry) {
  // The dots are added to the entry in its own style: 5 and 3 make 8, unspaced here and spaced in
  // the next case.
  EXPECT_EQ(assemble({text_line("Intro .....", 72, 700), text_line(". . .", 72, 690)}), "Intro ........\n");
  EXPECT_EQ(assemble({text_line("Intro . . . . .", 72, 700), text_line(". . .", 72, 690)}),
            "Intro . . . . . . . .\n");
  MarkdownOptions no_headings = body_10();
  no_headings.detect_headings = 0;  // a bold line alone would be a heading
  // The 2 new dots go inside the closing bold marks, giving 7 before them.
  EXPECT_EQ(assemble({line_of({item("Intro .....").at(72, 700).bold()}), text_line("..", 72, 690)}, {}, no_headings),
            "**Intro .......**\n");
  // No leader to extend: the dots are text of their own paragraph line.
  EXPECT_EQ(assemble({text_line("Intro", 72, 700), text_line(". . .", 72, 690)}), "Intro . . .\n");
}

TEST(MarkdownAssembly, CodeBlocksFromMonospaceLines) {
  // The font name alone marks these lines as monospace.
  auto code = [](const std::string& text, float y) {
    TextItem t = item(text).at(72, y);
    t.font = "Courier";
    return line_of({t});
  };
  EXPECT_EQ(assemble({code("int x;", 700), code("int y;", 690), code("int z;", 680)}),
            "```\nint x;\nint y;\nint z;\n```\n");
  EXPECT_EQ(assemble({code("x;", 700), text_line("After", 72, 690)}), "x;\n\nAfter\n");
  // A list item among the monospace lines comes after the code gathered before it.
  const std::string listed = assemble({code("int x;", 700), code("int y;", 690), code("- item", 680)});
  EXPECT_LT(listed.find("int y;"), listed.find("- item")) << listed;
  MarkdownOptions no_code = body_10();
  no_code.detect_code_blocks = 0;
  EXPECT_EQ(assemble({code("int x;", 700), code("int y;", 690)}, {}, no_code), "int x; int y;\n");

  // A buffer too short for a fence is trimmed and written as a paragraph. The second push, on the
  // emptied buffer, must leave the output unchanged.
  std::string out, buffer = "  a\n";
  push_code_block(out, buffer);
  EXPECT_EQ(out, "a\n\n");
  EXPECT_TRUE(buffer.empty());
  push_code_block(out, buffer);
  EXPECT_EQ(out, "a\n\n");
}

TEST(MarkdownAssembly, PageMarkers) {
  MarkdownOptions markers = body_10();
  markers.page_markers = 1;
  EXPECT_EQ(assemble({text_line("Hello", 72, 700, 3)}, {}, markers), "<!-- Page 3 -->\n\nHello\n");
  EXPECT_EQ(assemble({text_line("A", 72, 700, 1), text_line("B", 72, 700, 2)}, {}, markers),
            "<!-- Page 1 -->\n\nA\n\n\n\n<!-- Page 2 -->\n\nB\n");
  // Page 0 gets no marker, but the change to page 3 still writes one.
  const std::string zero = assemble({text_line("Zero", 72, 700, 0), text_line("Three", 72, 700, 3)}, {}, markers);
  EXPECT_TRUE(zero.starts_with("Zero")) << zero;
  EXPECT_NE(zero.find("<!-- Page 3 -->\n\n"), std::string::npos) << zero;
}

TEST(MarkdownAssembly, ListsCaptionsAndHeadings) {
  // The line at x 80, right of the bullet at 72, continues the item; the one at x 20 ends the
  // list.
  EXPECT_EQ(assemble({text_line("\u2022 First item", 72, 700), text_line("continues here", 80, 690),
                      text_line("Back to text", 20, 680)}),
            "- First item continues here\nBack to text\n");
  // The caption is only 10 below the text, which would otherwise join them, so its wording alone
  // sets it apart.
  EXPECT_EQ(assemble({text_line("Some text", 72, 700), text_line("Figure 2: Results", 72, 690)}),
            "Some text\n\nFigure 2: Results\n\n");
  MarkdownOptions no_lists = body_10();
  no_lists.detect_lists = 0;
  EXPECT_EQ(assemble({text_line("- a", 72, 700), text_line("- b", 72, 690)}, {}, no_lists), "- a - b\n");

  // Twice the body gives level 1, and bold at 1.5 times gives level 2 without its bold marks. With
  // headings off the marks return, and the gaps of 30 and 20 keep the paragraphs apart.
  const std::vector<TextLine> headed{line_of({item("Big Title").at(72, 700).size(20)}),
                                     line_of({item("Section Name").at(72, 670).size(15).bold()}),
                                     text_line("Body text here, long enough to be read.", 72, 650)};
  EXPECT_EQ(assemble(headed), "# Big Title\n\n## Section Name\n\nBody text here, long enough to be read.\n");
  MarkdownOptions no_headings = body_10();
  no_headings.detect_headings = 0;
  EXPECT_EQ(assemble(headed, {}, no_headings),
            "Big Title\n\n**Section Name**\n\nBody text here, long enough to be read.\n");
}

TEST(MarkdownAssembly, StructureRolesShapeLines) {
  StructMarks marks;
  marks[1] = {{1, StructRole::from_name("Code")},
              {2, StructRole::from_name("BlockQuote")},
              {3, StructRole::from_name("LI")},
              {4, StructRole::from_name("H2")},
              {5, StructRole::from_name("Caption")}};
  // The lines share size, font and left edge and are 10 apart, so only their roles can separate
  // them; without marks they run together as one paragraph.
  const std::vector<TextLine> lines{line_of({marked("let x = 1", 700, 1)}), line_of({marked("Quoted words", 690, 2)}),
                                    line_of({marked("Listed thing", 680, 3)}), line_of({marked("Scope", 670, 4)}),
                                    line_of({marked("A picture", 660, 5)})};
  EXPECT_EQ(assemble(lines, {.struct_marks = &marks}),
            "```\nlet x = 1\n```\n> Quoted words\n- Listed thing\n## Scope\n\nA picture\n\n");
  EXPECT_EQ(assemble(lines), "let x = 1 Quoted words Listed thing Scope A picture\n");
}

TEST(MarkdownLineRules, APageOfTextInOneLargeBoldStyleIsBodyUnderItsTitle) {
  // A notice page of a report whose body is 10 pt: a 16 pt title over wrapped lines of
  // 14 pt bold CJK text, its punctuation regular, fewer lines than the base-size
  // correction counts.
  const std::vector<std::vector<const char*>> texts{
      {"公司董事会", "、", "监事会及董事", "、", "高级管理人员保证季度报告内容的真"},
      {"实", "、", "准确", "、", "完整", "，", "不存在虚假记载", "、", "误导性陈述或者重大遗漏"},
      {"连带的法律责任", "。"},
      {"所有董事均已出席了审议本次季报的董事会会议", "。"},
      {"公司负责人", "、", "主管会计工作负责人及会计机构负责人声明"},
      {"保证季度报告中财务报表的真实", "、", "准确", "、", "完整", "。"}};
  auto page = [&](bool bold) {
    std::vector<TextLine> lines{line_of({item("第一节 重要提示").at(237, 728).size(16).bold()})};
    float y = 678;
    for (const auto& pieces : texts) {
      std::vector<TextItem> items;
      float x = 57;
      for (const char* piece : pieces) {
        // These characters take 3 bytes each in UTF-8, so bytes divided by 3 count them, each one
        // 14 wide. A piece of 3 bytes is a single character and stays regular even on the bold
        // page.
        const float width = 14.0f * static_cast<float>(std::string_view(piece).size() / 3);
        items.push_back(item(piece).at(x, y).size(14).width(width).bold(bold && std::string_view(piece).size() > 3));
        x += width;
      }
      lines.push_back(line_of(std::move(items)));
      y -= 31;
    }
    return lines;
  };
  const std::string out = assemble(page(true));
  EXPECT_TRUE(out.starts_with("# 第一节 重要提示\n\n**公司董事会**")) << out;
  // The search starts at 1 and needs a newline before the mark, so the title's own "#" at position
  // 0 cannot match and any hit is a second heading.
  EXPECT_EQ(out.find("\n#", 1), std::string::npos) << out;
  // Regular lines under the title are the same body text.
  EXPECT_EQ(assemble(page(false)).find("\n#", 1), std::string::npos);
  // Two of the lines set larger still are a style of their own: no longer one style.
  std::vector<TextLine> mixed = page(true);
  // Index 0 is the title, so these are the third and fifth text lines. Only the size changes;
  // positions and widths stay.
  for (std::size_t k : {3u, 5u})
    for (TextItem& t : mixed[k].items) t.font_size = 18;
  EXPECT_NE(assemble(mixed).find("\n#", 1), std::string::npos);
}

}  // namespace
}  // namespace pdf_kestrel
