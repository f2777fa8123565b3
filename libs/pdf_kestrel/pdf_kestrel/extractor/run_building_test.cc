#include "pdf_kestrel/extractor/run_building.h"
#include "pdf_kestrel/text/text_line.h"

#include "pdf_kestrel/text/placed_items_for_tests.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

using testing::placed_item;

TextItem run(std::string text, float x, float width, float size = 10, float y = 100) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = width, t.height = size, t.font_size = size;
  return t;
}

std::vector<TextItem> build(std::vector<TextItem> runs, std::vector<ClipBox> clips = {}) {
  return build_text_items(std::move(runs), clips, true, {});
}

std::string texts(const std::vector<TextItem>& items) {
  std::string out;
  for (const TextItem& t : items) out += t.text + "|";
  return out;
}

// One-character runs of width 6 with the given gaps, in units of the size 10.
std::vector<TextItem> spaced(std::string_view letters, std::vector<float> gaps) {
  std::vector<TextItem> runs;
  float x = 0;
  for (std::size_t k = 0; k < letters.size(); ++k) {
    runs.push_back(run(std::string(1, letters[k]), x, 6));
    x += 6 + (k < gaps.size() ? gaps[k] * 10 : 0);
  }
  return runs;
}

TEST(RunBuilding, AccentComposition) {
  TextItem rotated_e = run("e", 10, 5), rotated_accent = run("\xC2\xB4", 11, 3);
  rotated_e.rotation = rotated_accent.rotation = 90;
  struct Case {
    std::vector<TextItem> runs;
    const char* expected;
  };
  const Case cases[] = {
      {{run("e", 10, 5), run("\xC2\xB4", 11, 3)}, "\xC3\xA9|"},                            // é
      {{run("\xC2\xB4", 11, 3), run("e", 10, 5)}, "\xC3\xA9|"},                            // accent drawn first
      {{run("\xC4\xB1", 10, 3), run("\xC2\xA8", 10, 3)}, "\xC3\xAF|"},                     // ı + ¨ → ï
      {{run("cafe", 0, 20), run("\xC2\xB4", 16.5f, 3)}, "caf\xC3\xA9|"},                   // the last glyph
      {{run("e", 10, 5), run("\xC2\xB4", 30, 3)}, "e|\xC2\xB4|"},                          // too far away
      {{rotated_e, rotated_accent}, "e|\xC2\xB4|"},                                       // rotated: never
      {{run("e", 10, 5, 10, 100), run("\xC2\xB4", 11, 3, 10, 102.5f)}, "\xC3\xA9|"},       // within 0.3 × size
  };
  for (const Case& c : cases) EXPECT_EQ(texts(build(c.runs)), c.expected);
  // Next to Hebrew nothing composes.
  const std::string hebrew = texts(build({run("\xD7\x90", 10, 5), run("\xC2\xB4", 11, 3)}));
  EXPECT_NE(hebrew.find("\xC2\xB4"), std::string::npos) << hebrew;
  // An ActualText run is no accent base; the two only merge.
  std::vector<bool> excluded{true, false};
  EXPECT_EQ(texts(build_text_items({run("e", 10, 5), run("\xC2\xB4", 11, 3)}, {}, true, excluded)), "e\xC2\xB4|");
}

TEST(RunBuilding, LetterSpacedStretches) {
  struct Case {
    const char* letters;
    std::vector<float> gaps;
    const char* expected;
  };
  const Case cases[] = {
      {"HELLO", {0.3f, 0.3f, 0.3f, 0.3f}, "HELLO|"},                          // uniform gaps: no word break
      {"hello", {0.3f, 0.3f, 0.3f, 0.3f}, "h e l l o|"},                      // no stretch: 0.3 > 0.13
      {"ABCDEFG", {0.1f, 0.1f, 0.1f, 0.4f, 0.1f, 0.1f}, "ABCD EFG|"},         // t = 0.25
      {"ABCDEF", {0.1f, 0.1f, 0.6f, 0.1f, 0.1f}, "ABC|DEF|"},                 // above 0.5 × size ends it
      {"ABC", {0.1f, 0.1f}, "ABC|"},                                          // two gaps, even
      {"ABC", {0.1f, 0.3f}, "A B C|"},                                         // two uneven gaps: ordinary rules
  };
  for (const Case& c : cases) EXPECT_EQ(texts(build(spaced(c.letters, c.gaps))), c.expected) << c.letters;
}

TEST(RunBuilding, Merging) {
  auto bold = [](TextItem t) {
    t.bold = true;
    return t;
  };
  struct Case {
    std::vector<TextItem> runs;
    const char* expected;
  };
  const Case cases[] = {
      {{run("word", 0, 20), run("next", 22, 20)}, "word next|"},  // 0.2 > 0.13
      {{run("word", 0, 20), run(",", 22, 3)}, "word,|"},          // 0.2 < 0.25
      {{run("Word", 0, 20), run("X", 21, 6)}, "Word X|"},         // 0.1 > 0.08
      {{run("1", 0, 5), run("ST", 6, 7, 6)}, "1ST|"},             // ordinal suffix: size test waived
      {{run("1", 0, 5), run("ABC", 6, 9, 6)}, "1|ABC|"},
      {{run("H", 0, 6), run("ELLO", 7, 14, 6)}, "HELLO|"},        // small capitals
      {{run("h", 0, 6), run("ELLO", 7, 14, 6)}, "h|ELLO|"},
      {{run("far", 0, 15), run("apart", 21, 25)}, "far|apart|"},  // gap above 0.5 × size
      {{bold(run("Total", 0, 25)), run("12", 28, 10)}, "Total |12|"},  // the due space stays with the bold run
      {{bold(run("12", 0, 10)), run("34", 12, 10)}, "12|34|"},         // but never inside a number
      {{run("x", 0, 5), run("lower", 10, 25, 10, 80), run("upper", 10, 25, 10, 120)}, "upper|x|lower|"},
  };
  for (const Case& c : cases) EXPECT_EQ(texts(build(c.runs)), c.expected) << texts(c.runs);

  // The merged item spans its runs, from capped widths, and ORs the decoder flag.
  TextItem flagged = run("b", 10, 6);
  flagged.decoder_flag = true;
  const std::vector<TextItem> merged = build({run("a", 0, 6), flagged, run("c  d", 18, 40)});
  ASSERT_EQ(merged.size(), 1u);
  EXPECT_EQ(merged[0].text, "a b c  d");
  EXPECT_EQ(merged[0].x, 0);
  EXPECT_EQ(merged[0].width, 42);  // "c  d" counts 24 of its 40
  EXPECT_TRUE(merged[0].decoder_flag);
}

TEST(RunBuilding, WrappedListLineKeepsContentOrder) {
  // A bullet entry whose continuation was drawn back over it: x order would put the
  // continuation right after the bullet.
  const std::vector<TextItem> runs{run("\xE2\x80\xA2", 72, 5), run("To do", 80, 25), run("zz", 120, 10),
                                   run("wrapped line", 78, 60)};
  EXPECT_EQ(texts(build(runs)), "\xE2\x80\xA2 To do|zzwrapped line|");
  // Without the bullet and the short word nothing wraps back, and x order holds.
  const std::vector<TextItem> plain{run("To do", 80, 25), run("zz", 120, 10), run("wrapped line", 78, 60)};
  EXPECT_EQ(texts(build(plain)), "wrapped line|To do|zz|");
}

TEST(RunBuilding, SeparateClipsStayApart) {
  std::vector<TextItem> runs{run("left", 0, 20), run("right", 20, 20)};
  const std::vector<ClipBox> clips{{true, 0, 90, 20, 110}, {true, 20, 90, 40, 110}};
  EXPECT_EQ(texts(build(runs, clips)), "left|right|");
  const std::vector<ClipBox> shared{{true, 0, 90, 40, 110}, {true, 0, 90, 40, 110}};
  EXPECT_EQ(texts(build(runs, shared)), "leftright|");
  EXPECT_TRUE(build({}, {}).empty());
}

TEST(RunBuilding, NextNonSpaceChar) {
  const auto last = next_non_space_char("ab\xC3\xA9 \xC2\xA0", true);
  ASSERT_TRUE(last);
  EXPECT_EQ(last->code_point, 0xE9u);
  EXPECT_EQ(last->byte_start, 2u);
  EXPECT_EQ(last->byte_length, 2u);
  EXPECT_EQ(last->skipped, 2u);
  EXPECT_FALSE(next_non_space_char(" \t", false));
  EXPECT_EQ(accent_combining_mark("\xCB\x9C"), char32_t{0x0303});
  EXPECT_FALSE(accent_combining_mark("\xC2\xB4\xC2\xB4"));
  // One character alone is a mark: longer texts, invalid bytes and plain letters are none.
  for (std::string_view text : {"\xCB\x9C ", "\xCB\x9C\xCB\x9C\xCB\x9C", "``", "\xFF", "\xCB", "a", ""})
    EXPECT_FALSE(accent_combining_mark(text)) << text;
  EXPECT_EQ(accent_combining_mark("`"), char32_t{0x0300});
}

TEST(ItemTests, JoinTestAndShortWordWalk) {
  TextItem mark = placed_item("\xCC\x81", 10, 100, 0);
  struct Case {
    TextItem a, b;
    bool passes;
  };
  const Case cases[] = {
      {placed_item("12", 0, 100), placed_item("34", 20, 100), false},
      {placed_item("12", 0, 100), placed_item(",", 20, 100), false},
      {placed_item(".", 0, 100), placed_item(",", 20, 100), true},  // two separators tell a gap
      {placed_item("word", 0, 100), placed_item("12", 20, 100), true},
      {placed_item("word", 0, 100), mark, false},
  };
  for (const Case& c : cases) EXPECT_EQ(items_join_test(c.a, c.b), c.passes) << c.a.text << " " << c.b.text;

  const TextItem fig = placed_item("Fig", 100, 100), abdot = placed_item("ab.", 100, 100), word = placed_item("longer", 100, 100);
  const TextItem* near_fifth[] = {&fig, &word, &word, &word, &word};
  EXPECT_FALSE(find_prev_item_near_x(near_fifth, 4, 100, 10));
  const TextItem* near_fourth[] = {&fig, &word, &word, &word};
  EXPECT_TRUE(find_prev_item_near_x(near_fourth, 4, 100, 10));
  EXPECT_TRUE(find_prev_item_near_x(near_fourth, 4, 60, 10));    // x 100 ≤ 60 + 40
  EXPECT_FALSE(find_prev_item_near_x(near_fourth, 4, 106, 10));  // 100 < 106 − 5
  const TextItem* dotted[] = {&abdot};
  EXPECT_FALSE(find_prev_item_near_x(dotted, 4, 100, 10));
}

}  // namespace
}  // namespace pdf_kestrel
