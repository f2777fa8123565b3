/*
 * Exercises the detection of raised and lowered runs on small hand-built items. `word` makes an
 * item from a text and its geometry, and `summary` flattens the output of detect_scripts into one
 * string, so that text, order and shift are compared together. The remaining tests call the token
 * check, the digit conversion and the base resolution directly, the last of these with runs
 * written by hand instead of detected ones.
 */
#include "pdf_kestrel/extractor/scripts.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

// The font size doubles as the item's height, and the flags keep their defaults, so a test sets
// just the marks it is about.
TextItem word(std::string text, float x, float y, float size, float width) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = width, t.height = size, t.font_size = size;
  return t;
}

// The shift is printed in tenths, cut towards zero: 4 becomes "^40". An item without a shift
// prints its text alone, so "word|2|" means neither merged nor shifted.
std::string summary(const std::vector<TextItem>& items) {
  std::string out;
  for (const TextItem& t : items) {
    out += t.text;
    if (t.script_shift != 0) out += "^" + std::to_string(static_cast<int>(t.script_shift * 10));
    out += "|";
  }
  return out;
}

// The length limit depends on the characters: four letters pass and five fail, while eight digits
// pass and nine fail.
TEST(Scripts, MarkerTokens) {
  struct Case {
    const char* text;
    bool marker;
  } cases[] = {
      {"12", true},        {"\u2020", true},  {"[3]", true},      {"a,b", true},     {"abcd", true},
      {"abcde", false},    {"123456789", false}, {"12345678", true}, {" 1", false},   {"1 2", false},
      {"", false},         {"1%", false},     {"\u00A7", true},    {"\u00B2", true},  {"x\u2032", true},
  };
  for (const Case& c : cases) EXPECT_EQ(is_marker_token(word(c.text, 0, 0, 6, 3)), c.marker) << c.text;
}

// The pairs {3, 1} and {1, 3} pick the same items and differ in output, which pins list order over
// item order. Characters other than digits, such as the minus sign and the letters, come through
// as they are.
TEST(Scripts, DigitsTextJoinsTheListedItemsInListOrder) {
  const std::vector<TextItem> items{word("x2", 0, 0, 6, 3), word("10", 0, 0, 6, 3), word("H2O", 0, 0, 6, 3),
                                    word("-9", 0, 0, 6, 3)};
  struct Case {
    std::vector<std::size_t> indices;
    bool superscript;
    std::string_view text;
  } cases[] = {
      {{0}, true, "x\u00B2"},
      {{1}, true, "\u00B9\u2070"},
      {{2}, false, "H\u2082O"},
      {{3, 1}, true, "-\u2079\u00B9\u2070"},
      {{1, 3}, false, "\u2081\u2080-\u2089"},
      {{}, true, ""},
  };
  for (const Case& c : cases) EXPECT_EQ(script_digits_text(items, c.indices, c.superscript), c.text) << c.text;
}

// Sizes and offsets decide the outcome. The "2" at 97.5 sits 2.5 below its base and merges; the
// dagger at 104 sits 4 above and keeps its item with shift 4. "123" ends at 129, where "456"
// starts, so the two join, but six digits are too many to merge into the word. A rise of 6.5 over
// a size 10 word attaches nothing.
TEST(Scripts, RunsMergeIntoBasesOrCarryAShift) {
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::string expected;
  } cases[] = {
      {"subscript digit into a letter", {word("H", 100, 100, 10, 7), word("2", 107, 97.5f, 6, 3.5f)}, "H\u2082|"},
      {"raised digits into a word",
       {word("word", 100, 100, 10, 20), word("12", 120, 104, 6, 6)},
       "word\u00B9\u00B2|"},
      {"digits before a word", {word("12", 94, 104, 6, 6), word("word", 100, 100, 10, 20)}, "\u00B9\u00B2word|"},
      {"raised dagger keeps its own item", {word("word", 100, 100, 10, 20), word("\u2020", 120, 104, 6, 3)},
       "word|\u2020^40|"},
      {"six raised digits stay one shifted item",
       {word("word", 100, 100, 10, 20), word("123", 120, 104, 6, 9), word("456", 129, 104, 6, 9)},
       "word|123456^40|"},
      {"a digit at the text's own size", {word("word", 100, 100, 10, 20), word("2", 120, 104, 10, 5)},
       "word|2|"},
      {"too far above the word", {word("word", 100, 100, 10, 20), word("1", 120, 106.5f, 6, 3)}, "word|1|"},
      {"a digit after a space is not attached",
       {word("word ", 100, 100, 10, 22), word("1", 122, 104, 6, 3)},
       "word |1|"},
  };
  for (const Case& c : cases) EXPECT_EQ(summary(detect_scripts(c.items)), c.expected) << c.name;
}

TEST(Scripts, FewItemsComeBackUnchangedAndTheRestInLineOrder) {
  std::vector<TextItem> one{word("lone", 300, 50, 10, 20)};
  EXPECT_EQ(summary(detect_scripts(one)), "lone|");
  // Content order right to left and bottom line first: lines as opened, each left to right.
  std::vector<TextItem> items{word("b", 200, 100, 10, 5), word("a", 100, 100, 10, 5), word("c", 100, 50, 10, 5)};
  // "a" and "b" share the baseline 100 and are sorted by x; "c" at 50 is a line further down.
  EXPECT_EQ(summary(detect_scripts(items)), "a|b|c|");
}

// The left word ends at 100 + 20 = 120 and the right one starts at 120 + 3 = 123, so the gap is
// zero on both sides and distance alone cannot decide.
TEST(Scripts, EqualBasesPreferTheOneBeforeTheRun) {
  // The marker sits exactly between two words: it attaches after the left-hand one.
  std::vector<TextItem> items{word("left", 100, 100, 10, 20), word("\u2020", 120, 104, 6, 3),
                              word("right", 123, 100, 10, 20)};
  const auto out = detect_scripts(items);
  ASSERT_EQ(out.size(), 3u);
  EXPECT_EQ(out[1].text, "\u2020");
  EXPECT_FLOAT_EQ(out[1].script_shift, 4);
  // A digit run between the two merges into the left word.
  std::vector<TextItem> digits{word("left", 100, 100, 10, 20), word("1", 120, 104, 6, 3),
                               word("right", 123, 100, 10, 20)};
  EXPECT_EQ(summary(detect_scripts(digits)), "left\u00B9|right|");
}

TEST(Scripts, MergesCarryTheDecoderFlagAndNeedMatchingMarks) {
  struct Case {
    bool run_struck, run_underlined, base_underlined;
    bool merged;
  } cases[] = {
      {false, false, false, true},
      {true, false, false, false},   // strike-through must match
      {false, false, true, true},    // a plain run may join an underlined base
      {false, true, false, false},   // an underlined run may not join a plain one
  };
  // The flag is set on the digit alone, so finding it on the merged base shows that merging
  // carried it over.
  for (const Case& c : cases) {
    TextItem base = word("H", 100, 100, 10, 7), digit = word("2", 107, 97.5f, 6, 3.5f);
    digit.strikethrough = c.run_struck;
    digit.underline = c.run_underlined;
    base.underline = c.base_underlined;
    digit.decoder_flag = true;
    const auto out = detect_scripts({base, digit});
    ASSERT_EQ(out.size(), c.merged ? 1u : 2u);
    EXPECT_TRUE(out[c.merged ? 0 : 1].decoder_flag);
    if (c.merged) EXPECT_EQ(out[0].text, "H\u2082");
    else EXPECT_FLOAT_EQ(out[1].script_shift, -2.5f);
  }
}

TEST(Scripts, ShiftsFollowBasesThatAreThemselvesScripts) {
  std::vector<TextItem> items{word("a", 0, 0, 10, 5), word("b", 10, 10, 10, 5), word("c", 20, 20, 10, 5)};
  std::vector<ScriptRun> runs{{{1}, 0, true}, {{2}, 1, true}};
  // Item 0 belongs to no run, which ends the walk: the second run goes from base 1 to base 0 and
  // gets y 0, not the 10 of its direct base.
  std::vector<std::size_t> member_of{static_cast<std::size_t>(-1), 0, 1};
  EXPECT_EQ(resolve_script_bases(runs, member_of, items), (std::vector<float>{0, 0}));
  // A cycle stops after eight steps.
  std::vector<ScriptRun> loop{{{0}, 1, true}, {{1}, 0, true}};
  std::vector<std::size_t> both{1, 0};
  // Just the number of results is checked; the y at which the walk stops is left open.
  EXPECT_EQ(resolve_script_bases(loop, both, items).size(), 2u);
}

}  // namespace
}  // namespace pdf_kestrel
