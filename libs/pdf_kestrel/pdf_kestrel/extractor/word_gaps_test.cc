/*
 * Runs the word-gap routines on small hand-made fonts, byte strings and TJ arrays, with expected
 * values that follow from font size, spacing and threshold. The helpers supply the inputs: a
 * decoder that takes bytes as text, a parser for TJ operands and a font record with uniform
 * widths. The cases go from predicates on characters and widths to whole strings and arrays, and
 * end with a pending record being applied to emitted items. Refusals are covered as closely as
 * results, since a wrongly inserted blank would split a word.
 */
#include "pdf_kestrel/extractor/word_gaps.h"

#include "pdf_kestrel/matrix.h"

#include <gtest/gtest.h>

#include <deque>
#include <string>

namespace pdf_kestrel {
namespace {

// Passes bytes through and never refuses, so where a test using it expects no result, a failed
// decoding is not the cause.
std::optional<std::string> ascii(ByteView bytes) { return std::string(bytes.begin(), bytes.end()); }

// The operand array of `text TJ`.
ContentArray tj_array(const std::string& text) {
  // The array's strings are views into the parsed text, which is kept as long as the test runs.
  static std::deque<std::string> sources;
  // A deque does not move its elements when it grows at the end, so views into earlier texts stay
  // valid; a vector could relocate the strings.
  const std::string& source = sources.emplace_back(text + " TJ");
  auto ops = parse_content_operations(as_bytes(source));
  EXPECT_TRUE(ops && ops->size() == 1 && ops->front().operands.front().array());
  // The array is returned as a copy because `ops` ends with this call.
  return *ops->front().operands.front().array();
}

// `space_width` is separate from the table, where 0x20 has 500 like the other codes; the threshold
// of the narrow font below can only come from this field.
StandInFont font_with_space(std::uint16_t space_width, bool two_byte = false) {
  StandInFont f;
  f.has_widths = true;
  f.two_byte = two_byte;
  f.space_width = space_width;
  // Codes below 0x20 stay unlisted, which lets the zero-width test add 0x01 and 0x02 and use 0x03
  // as an unlisted code.
  for (std::uint16_t c = 0x20; c < 0x7F; ++c) f.widths[c] = 500;
  return f;
}

TEST(WordGaps, ThresholdFollowsTheSpaceGlyph) {
  // 40 % of 500 is 200, while 40 % of 100 is only 40 and is raised to the floor of 80.
  const StandInFont wide = font_with_space(500, true), narrow = font_with_space(100);
  EXPECT_FLOAT_EQ(word_gap_threshold(&wide), 200);
  EXPECT_FLOAT_EQ(word_gap_threshold(&narrow), 80);
  EXPECT_FLOAT_EQ(word_gap_threshold(nullptr), 120);
}

TEST(WordGaps, CharsNeedSpaceBetween) {
  struct Case {
    std::optional<char32_t> p, q;
    bool expected;
  };
  // Order matters: a comma refuses a blank before it but takes one after it. Hangul (U+AC00) is
  // spaced like Latin, unlike the ideograph U+4E2D, and the Hebrew letter U+05D0 refuses on both
  // sides.
  const Case cases[] = {
      {U'a', U'b', true},     {U'a', U',', false},      {U',', U'a', true},      {U'a', U'\u4E2D', false},
      {U'\u4E2D', U'a', false}, {U'a', U'\uAC00', true}, {U'\u05D0', U'a', false}, {U'a', U'\u05D0', false},
      {U'a', U' ', false},    {std::nullopt, U'a', false}, {U'a', U'\u201D', false}, {U'a', U'(', true},
  };
  // An absent character prints as ffffffff, which is no code point.
  for (const Case& c : cases)
    EXPECT_EQ(chars_need_space_between(c.p, c.q), c.expected)
        << std::hex << (c.p ? static_cast<std::uint32_t>(*c.p) : 0xFFFFFFFFu) << " "
        << (c.q ? static_cast<std::uint32_t>(*c.q) : 0xFFFFFFFFu);
}

TEST(WordGaps, CapitalLikeText) {
  EXPECT_TRUE(is_capital_like_text(""));
  EXPECT_TRUE(is_capital_like_text("ABC 123."));
  // Accented capitals, ideographs, the em dash and a superscript digit pass as well.
  EXPECT_TRUE(is_capital_like_text("\u00C9T\u00C9 \u4E2D\u6587 \u2014 \u00B2"));
  // One lower-case letter is enough to refuse the whole text.
  EXPECT_FALSE(is_capital_like_text("ABc"));
  EXPECT_FALSE(is_capital_like_text("A\u00E9"));
  EXPECT_FALSE(is_capital_like_text("A*"));
}

TEST(WordGaps, SpaceWidthMatchesGap) {
  // Parsing a one-element array yields the object kinds a real content stream gives: integer,
  // real, name or string.
  auto element = [](const std::string& s) { return tj_array("[" + s + "]").front(); };
  // 250 thousandths at size 10 is 2.5, exactly the trailing spacing.
  EXPECT_TRUE(space_width_matches_gap(element("250"), 2.5f, 10));
  EXPECT_TRUE(space_width_matches_gap(element("250.0"), 2.5f, 10));
  EXPECT_FALSE(space_width_matches_gap(element("250"), 4, 10));  // 2.5 < 0.7 × 4
  EXPECT_FALSE(space_width_matches_gap(element("400"), 2.5f, 10));  // 4 > 2.5 + 1.2
  // A negative TJ number moves the pen forward and widens the gap, so it cannot take the trailing
  // spacing back.
  EXPECT_FALSE(space_width_matches_gap(element("-250"), 2.5f, 10));
  EXPECT_FALSE(space_width_matches_gap(element("250"), 0, 10));
  EXPECT_FALSE(space_width_matches_gap(element("/n"), 2.5f, 10));
  EXPECT_FALSE(space_width_matches_gap(element("(x)"), 2.5f, 10));
}

TEST(WordGaps, ZeroWidthGlyphStrings) {
  StandInFont f = font_with_space(250);
  f.widths[0x01] = 0, f.widths[0x02] = 0;
  const Bytes one{0x01}, two{0x01, 0x02}, three{0x01, 0x02, 0x01}, unlisted{0x03}, wide{0x41};
  EXPECT_TRUE(glyph_string_is_zero_width(one, &f));
  EXPECT_TRUE(glyph_string_is_zero_width(two, &f));
  // Every code here has width 0; it is the count of three that refuses.
  EXPECT_FALSE(glyph_string_is_zero_width(three, &f));
  EXPECT_FALSE(glyph_string_is_zero_width(unlisted, &f));  // a default width does not count
  EXPECT_FALSE(glyph_string_is_zero_width(wide, &f));
  EXPECT_FALSE(glyph_string_is_zero_width(one, nullptr));
  StandInFont cid = f;
  // With two-byte codes the bytes 01 02 are the single code 0x0102, which needs its own entry, and
  // three bytes are not a whole number of codes.
  cid.two_byte = true;
  cid.widths[0x0102] = 0;
  EXPECT_TRUE(glyph_string_is_zero_width(Bytes{0x01, 0x02}, &cid));
  EXPECT_FALSE(glyph_string_is_zero_width(three, &cid));
}

TEST(WordGaps, LetterGapOfOneGlyphArrays) {
  StandInFont accent = font_with_space(250);
  accent.widths[0x01] = 0;
  auto decode_accent = [](ByteView b) -> std::optional<std::string> {
    // Code 0x01 reads as the combining acute, which belongs to the letter before it; other bytes
    // stand for themselves.
    return b.size() == 1 && b[0] == 0x01 ? std::optional<std::string>("\u0301") : ascii(b);
  };
  struct Case {
    const char* array;
    std::optional<float> expected;
  };
  // Negative numbers open a gap, so -100 counts as 100. The first array has eight gaps of 100 and
  // one of 600, and the wide one does not shift the typical gap. The threshold passed is 120,
  // which is why 150 needs capitals and 20 falls below the half, 60.
  const Case cases[] = {
      {"[(H) -100 (e) -100 (l) -100 (l) -100 (o) -600 (W) -100 (o) -100 (r) -100 (l) -100 (d)]", 100.0f},
      // Wide spacing is letter spacing only for capitals.
      {"[(H) -150 (e) -150 (l) -150 (l) -150 (o) -600 (W) -150 (o) -150 (r) -150 (l) -150 (d)]", std::nullopt},
      {"[(H) -150 (E) -150 (L) -150 (L) -150 (O) -600 (W) -150 (O) -150 (R) -150 (L) -150 (D)]", 150.0f},
      {"[(H) -100 (el) -100 (l) -100 (o)]", std::nullopt},          // a two-glyph string
      {"[(H) -50 -50 (e) -100 (l) -100 (o)]", std::nullopt},         // two numbers between strings
      {"[(H) 100 (e) -100 (l) -100 (o)]", std::nullopt},             // glyphs pulled together
      {"[(H) -100 (e)]", std::nullopt},                              // a single gap
      {"[(H) -20 (e) -20 (l) -20 (o)]", std::nullopt},               // below half the threshold
      {"[(-) -100 (+) -100 (=) -100 (a)]", std::nullopt},            // mostly symbols
      {"[-300 (H) -100 (e) -100 (y) -900]", 100.0f},                 // outer numbers are ignored
  };
  for (const Case& c : cases) {
    auto got = tj_word_breaks(tj_array(c.array), nullptr, ascii, 120);
    EXPECT_EQ(got, c.expected) << c.array;
  }
  // A zero-width accent between -40 and -60 counts as one gap of 100.
  auto folded = tj_word_breaks(tj_array("[(a) -100 (e) -40 <01> -60 (b) -100 (c)]"), &accent, decode_accent, 120);
  // Left unfolded, the array would show gaps of 40 and 60 beside the two of 100.
  EXPECT_EQ(folded, 100.0f);
  // A failed decoding gives no letter gap.
  auto failing = [](ByteView b) -> std::optional<std::string> {
    // One undecodable string out of four drops the whole array.
    return b[0] == 'e' ? std::nullopt : ascii(b);
  };
  EXPECT_FALSE(tj_word_breaks(tj_array("[(H) -100 (e) -100 (l) -100 (o)]"), nullptr, failing, 120));
}

TEST(WordGaps, SplitSpacedGlyphs) {
  struct Case {
    const char* bytes;
    float size, tc, tw;
    std::optional<std::string> expected;
  };
  // Spacing is compared in thousandths of the size: Tc 3 at size 10 is 300, above the threshold of
  // 120, while Tc 1 is 100. Four glyphs or a single one are outside the accepted count, and size 0
  // allows no such ratio.
  const Case cases[] = {
      {"AB", 10, 3, 0, "A B"},
      {"ABC", 10, 3, 0, "A B C"},
      {"AB", 10, 1, 0, std::nullopt},  // 100 is below the threshold
      {"ABCD", 10, 3, 0, std::nullopt},
      {"A", 10, 3, 0, std::nullopt},
      {"AB", 0, 3, 0, std::nullopt},
      {"A,", 10, 3, 0, std::nullopt},  // no blank before a comma
      {"A B", 10, 0, 5, std::nullopt},  // the space code already breaks the words
      {"a b", 10, 3, 0, std::nullopt},  // the blank is already shown
  };
  for (const Case& c : cases) {
    const std::string s = c.bytes;
    auto got = split_spaced_glyphs(as_bytes(s), s, c.size, c.tc, c.tw, 120, nullptr, ascii);
    EXPECT_EQ(got ? std::optional<std::string>(got->text) : std::nullopt, c.expected) << s;
  }
  auto trailing = split_spaced_glyphs(as_bytes(std::string("AB ")), "AB ", 10, 3, 2, 120, nullptr, ascii);
  ASSERT_TRUE(trailing);
  EXPECT_FLOAT_EQ(trailing->trailing, 5);  // Tc, plus Tw after a space code
  // Two CJK ideographs in a two-byte font: no blank belongs between them.
  const StandInFont cid = font_with_space(500, true);
  // The codes are 0x4E2D and 0x6587. Their gap of 300 exceeds the threshold, so the refusal comes
  // from the character rule alone.
  const Bytes ideographs{0x4E, 0x2D, 0x65, 0x87};
  auto cjk = [](ByteView b) -> std::optional<std::string> {
    return b[0] == 0x4E ? "\u4E2D" : "\u6587";
  };
  EXPECT_FALSE(split_spaced_glyphs(ideographs, "\u4E2D\u6587", 10, 3, 0, 120, &cid, cjk));
  // Pieces that do not join to the string's text are not trusted.
  EXPECT_FALSE(split_spaced_glyphs(as_bytes(std::string("AB")), "fi", 10, 3, 0, 120, nullptr, ascii));
  // The text of the whole string is given, yet it does not help: the blanks go between the pieces
  // of the single codes.
  auto failing = [](ByteView) -> std::optional<std::string> { return std::nullopt; };
  EXPECT_FALSE(split_spaced_glyphs(as_bytes(std::string("AB")), "AB", 10, 3, 0, 120, nullptr, failing));
}

TEST(WordGaps, PendingSpacedTextAppliesOnlyWhereTheRunWouldEnd) {
  // A run "AB" at the origin, Tc 3 at size 10, advanced to x = 20; dir (1, 0).
  const Bytes ab{'A', 'B'};
  // With an identity CTM and no scaling, distances in page space equal those in text space.
  const Matrix after = {1, 0, 0, 1, 20, 0};
  auto pending = split_spaced_glyphs(ab, "AB", 10, 3, 0, 1, after, kIdentityMatrix, nullptr, 0, ascii);
  ASSERT_TRUE(pending);
  EXPECT_EQ(pending->text, "A B");
  EXPECT_FLOAT_EQ(pending->end_x, 20);
  EXPECT_FLOAT_EQ(pending->trailing, 3);
  struct Case {
    float x, y;
    std::size_t items;
    bool replaced;
  };
  // The accepted distance back from x = 20 runs from 0.7 × 3 = 2.1 to 3 + 1.2 = 4.2; the cases at
  // 2.07 and 4.3 lie just outside.
  const Case cases[] = {
      {17, 0, 1, true},         // back by the trailing spacing
      {20 - 0.7f * 3, 0, 1, true},
      {20 - 0.69f * 3, 0, 1, false},
      {20 - 3 - 1.2f, 0, 1, true},
      {20 - 3 - 1.3f, 0, 1, false},
      {17, 2.5f, 1, false},     // off the baseline
      {17, 0, 2, false},        // the run is no longer the last item
  };
  for (const Case& c : cases) {
    // With two items the last one has index 1, while the record names item 0.
    std::vector<TextItem> items(c.items);
    items.back().text = "AB";
    // The record is taken by value, so each case starts from the same one.
    word_gaps_extend_if_adjacent(*pending, items, {1, 0, 0, 1, c.x, c.y}, kIdentityMatrix);
    EXPECT_EQ(items.back().text == "A B", c.replaced) << c.x << "," << c.y << " items " << c.items;
  }
  SpacedRunText no_trailing = *pending;
  // The pen at 20 is then exactly at the run's end. Accepting a zero trailing spacing would let
  // any string that simply follows the run confirm its blanks.
  no_trailing.trailing = 0;
  std::vector<TextItem> items(1);
  items[0].text = "AB";
  word_gaps_extend_if_adjacent(no_trailing, items, {1, 0, 0, 1, 20, 0}, kIdentityMatrix);
  EXPECT_EQ(items[0].text, "AB");
}

}  // namespace
}  // namespace pdf_kestrel
