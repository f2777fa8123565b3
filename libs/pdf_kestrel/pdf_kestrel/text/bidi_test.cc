#include "pdf_kestrel/text/bidi.h"

#include <fstream>
#include <limits>
#include <set>
#include <sstream>

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include "fonts/code_map.h"
#include "missing.h"

namespace pdf_kestrel {
namespace {

constexpr char32_t kAlef = 0x05D0, kBet = 0x05D1, kGimel = 0x05D2, kHiriq = 0x05B4;
constexpr char32_t kLam = 0x0644, kArAlef = 0x0627, kBeh = 0x0628;

std::vector<BidiEntry> entries_of(std::u32string_view chars) {
  std::vector<BidiEntry> out;
  for (std::size_t i = 0; i < chars.size(); ++i) out.push_back(BidiEntry{i, chars[i]});
  return out;
}

std::u32string chars_of(const std::vector<BidiEntry>& entries) {
  std::u32string out;
  for (const BidiEntry& e : entries) out.push_back(e.ch);
  return out;
}

// Lines of the conformance file where ICU 72 departs from the standard: a run of NSM after a
// paired bracket at the end of the text, BN between a bracket and its NSM, isolates inside
// overrides, more than 63 nested brackets, and ICU's all-left-to-right shortcut for text that
// holds only left-to-right embeddings. The analysis text of PDF runs holds none of these.
std::set<std::string> icu_departures() {
  std::set<std::string> lines = {
      "0041 200F 005B 05D0 005D 200D 20D6;0",
      "0041 200F 005B 200D 200B 20D6 05D0 005D 200B 200D 20D6;0",
      "0041 200F 005B 200D 20D6 05D0 005D 200D 20D6;0",
      "0061 0028 0062 0029 0331;1",
      "0061 0028 0332 0062 0029 0333;1",
      "0061 202A 0062 202C 0020 0031 0020 0032;0",
      "05D0 0028 0332 05D1 0029 0333;0",
      "05D0 0028 05D1 0029 0331;0",
      "0661 0028 0332 0662 0029 0333;0",
      "0661 0028 0662 0029 0331;0",
      "202D 0661 202B 0662 202C 2068 0663 2069 202B 0664 202C 0665 202C;0",
      "202E 0061 202A 0062 202C 2066 0063 2069 202A 0064 202C 0065 202C;1",
  };
  std::string deep = "0061";
  for (int i = 0; i < 64; ++i) deep += " 0028";
  deep += " 0062";
  for (int i = 0; i < 64; ++i) deep += " 0029";
  lines.insert(deep + ";1");
  return lines;
}

// The conformance file of the Unicode data: every level it gives at paragraph level 0 or 1 must match.
TEST(BidiLevels, ReproduceTheUnicodeCharacterTests) {
  std::ifstream in("/usr/share/unicode/BidiCharacterTest.txt");
  if (!in) ZENTROVA_MISSING() << "BidiCharacterTest.txt is missing (Debian package unicode-data)";
  const std::set<std::string> departures = icu_departures();
  std::string line;
  std::size_t checked = 0, departed = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string> fields;
    std::stringstream split(line);
    for (std::string f; std::getline(split, f, ';');) fields.push_back(f);
    if (fields.size() < 4 || (fields[1] != "0" && fields[1] != "1")) continue;
    std::u32string text;
    std::stringstream cps(fields[0]);
    for (std::string hex; cps >> hex;) text.push_back(static_cast<char32_t>(std::stoul(hex, nullptr, 16)));
    std::vector<std::string> expected;
    std::stringstream lv(fields[3]);
    for (std::string l; lv >> l;) expected.push_back(l);
    ASSERT_EQ(expected.size(), text.size()) << line;
    const auto levels = resolve_bidi_levels(text, fields[1] == "1" ? 1 : 0);
    bool ok = true;
    for (std::size_t i = 0; i < text.size(); ++i)
      if (expected[i] != "x" && std::to_string(levels[i]) != expected[i]) ok = false;
    ++checked;
    if (departures.contains(fields[0] + ";" + fields[1])) {
      departed += !ok;
      continue;
    }
    EXPECT_TRUE(ok) << line;
  }
  EXPECT_GT(checked, 50000u);
  EXPECT_EQ(departed, departures.size());
}

TEST(BidiAnalysis, AnalysisTextRules) {
  struct Case {
    std::u32string in;
    bool rtl;
    std::u32string analysed;
  };
  const Case cases[] = {
      {U"", false, U"\u200E"},
      {U"a", true, U"\u200Fa"},
      {U"\u0644\uFFFE\u0627", true, U"\u200F\u0644\u200B\u0627"},
      {U"a\tb\u2029c", false, U"\u200Ea b c"},
      {U"1-2", false, U"\u200E1,2"},
      {U"12\u201334", true, U"\u200F12,34"},
      {U"\u0661+\u0662\u22123", false, U"\u200E\u0661,\u0662,3"},
      {U"a-1", false, U"\u200Ea-1"},
      {U"-1", false, U"\u200E-1"},
      {U"1-", false, U"\u200E1-"},
      {U"1\uFFFE-2", false, U"\u200E1\u200B-2"},
  };
  for (const Case& c : cases) {
    const auto entries = entries_of(c.in);
    EXPECT_EQ(bidi_analysis_text(entries, c.rtl), c.analysed);
  }
}

TEST(BidiAnalysis, LevelsGoToSourcesAndUnnamedPositionsKeepTheParagraphLevel) {
  // Entry sources out of order and one inserted space: levels land by source.
  const std::vector<BidiEntry> entries = {{2, U'a'}, {std::nullopt, U' '}, {0, kAlef}};
  EXPECT_EQ(bidi_input_text(entries, false, 4), (std::vector<std::uint8_t>{1, 0, 0, 0}));
  EXPECT_EQ(bidi_input_text(entries, true, 4), (std::vector<std::uint8_t>{1, 1, 2, 1}));
  EXPECT_TRUE(bidi_input_text({}, true, 0).empty());
}

TEST(BidiReorder, LogicalToVisual) {
  struct Case {
    std::u32string logical;
    bool rtl;
    std::u32string visual;
  };
  const Case cases[] = {
      {U"", true, U""},
      {U"abc", false, U"abc"},
      {{kAlef, kBet, kGimel}, true, {kGimel, kBet, kAlef}},
      {{kAlef, kHiriq, kBet}, true, {kBet, kAlef, kHiriq}},
      {{kAlef, U'(', kBet, U')'}, true, {U'(', kBet, U')', kAlef}},
      {{kAlef, U' ', U'1', U'2', U'3'}, true, {U'1', U'2', U'3', U' ', kAlef}},
      {{kLam, kGlueMarker, kArAlef, kBeh}, true, {kBeh, kLam, kGlueMarker, kArAlef}},
      {{kAlef, U'\t', kBet}, true, {kBet, U'\t', kAlef}},
  };
  for (const Case& c : cases) EXPECT_EQ(bidi_reorder_chars(c.logical, c.rtl), c.visual);
  EXPECT_EQ(visual_order_text("\xD7\x90\xD7\x91", true), "\xD7\x91\xD7\x90");
}

TEST(BidiClasses, FirstRightToLeftClassPassesOverEverythingElse) {
  struct Case {
    std::u32string chars;
    std::optional<RtlClass> want;
  } cases[] = {
      {U"abc", std::nullopt},
      {U"", std::nullopt},
      {U"ab" + std::u32string{kAlef, kBeh}, RtlClass::R},  // left-to-right letters do not stop the walk
      {std::u32string{kBeh, kAlef}, RtlClass::AL},
      {std::u32string{0x060C, 0x0661, kAlef}, RtlClass::R},  // an Arabic comma and digit are not AL
      {std::u32string{kGlueMarker, kLam}, RtlClass::AL},
  };
  for (const Case& c : cases) EXPECT_EQ(find_first_rtl_class(c.chars), c.want) << c.chars.size();
}

TEST(BidiText, GlyphTextMarkersStripAndPresentationForms) {
  std::string out;
  push_glyph_text(out, "\xD7\x90");  // one alef: no marker
  push_glyph_text(out, "fi");
  EXPECT_EQ(out, "\xD7\x90" "fi");
  out.clear();
  push_glyph_text(out, "\xD9\x84\xD8\xA7");  // lam alef
  EXPECT_EQ(out, "\xD9\x84\xEF\xBF\xBE\xD8\xA7");
  strip_glue_markers(out);
  EXPECT_EQ(out, "\xD9\x84\xD8\xA7");

  EXPECT_EQ(decompose_presentation_forms("\xEF\xBB\xBB"), "\xD9\x84\xD8\xA7");  // U+FEFB
  EXPECT_EQ(decompose_presentation_forms("\xEF\xBB\xBF"), "\xEF\xBB\xBF");      // U+FEFF is not a form
  EXPECT_EQ(decompose_presentation_forms("a\xEF\xAC\xAB" "b"), "a\xD7\xA9\xD7\x82" "b");  // U+FB2B: shin, sin dot
  EXPECT_EQ(decompose_presentation_forms(""), "");
}

// Combining characters are the marks and the characters with a combining class, whatever the
// block: the answer given without a lookup below U+0300 is the property data's, and marks
// above it (acute, a Hebrew point, an Indic sign, the combining half marks) still count.
TEST(BidiClasses, CombiningCharactersAreMarksOrHaveACombiningClass) {
  auto by_properties = [](char32_t c) {
    const UChar32 u = static_cast<UChar32>(c);
    return (U_GET_GC_MASK(u) & U_GC_M_MASK) != 0 || u_getCombiningClass(u) != 0;
  };
  for (char32_t c = 0; c < 0x400; ++c) EXPECT_EQ(is_combining_char(c), by_properties(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'\u0301', U'\u05B4', U'\u093F', U'\uFE20'}) EXPECT_TRUE(is_combining_char(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c : {U'a', U'\u00E9', U'\u02C6', U'\u05D0'}) EXPECT_FALSE(is_combining_char(c)) << std::hex << static_cast<std::uint32_t>(c);
}

TEST(BidiRun, VisualToLogical) {
  struct Case {
    std::u32string visual;
    bool rtl;
    std::u32string logical;
    std::vector<std::optional<std::uint64_t>> sources;
  };
  const Case cases[] = {
      {U"ab 12", false, U"ab 12", {0, 1, 2, 3, 4}},
      {{U'(', kGimel, kBet, U')', kAlef}, true, {kAlef, U'(', kBet, kGimel, U')'}, {4, 3, 2, 1, 0}},
      {{kGimel, kBet, U' ', kAlef}, true, {kAlef, U' ', kBet, kGimel}, {3, 2, 1, 0}},
      {{U'1', U'2', U' ', kAlef}, true, {kAlef, U' ', U'1', U'2'}, {3, 2, 0, 1}},
      // A lone closing bracket is analysed as a neutral but comes out as itself, mirrored at an odd level.
      {{kBet, U')', kAlef}, true, {kAlef, U'(', kBet}, {2, 1, 0}},
      {U"a)b", false, U"a)b", {0, 1, 2}},
  };
  for (const Case& c : cases) {
    const auto out = reorder_run_text(entries_of(c.visual), c.rtl);
    EXPECT_EQ(chars_of(out), c.logical);
    std::vector<std::optional<std::uint64_t>> sources;
    for (const auto& e : out) sources.push_back(e.source);
    EXPECT_EQ(sources, c.sources);
    EXPECT_EQ(bidi_reorder_chars(chars_of(out), c.rtl), c.visual);
  }
  EXPECT_TRUE(reorder_run_text({}, true).empty());
}

TEST(BidiRun, InsertedSpaceKeepsItsPlaceWithoutSource) {
  // Two Hebrew words painted in visual order with an inserted space between them.
  std::vector<BidiEntry> run = {{0, kBet}, {0, kAlef}, {std::nullopt, U' '}, {1, kGimel}, {1, kAlef}};
  const auto out = reorder_run_text(run, true);
  EXPECT_EQ(chars_of(out), (std::u32string{kAlef, kGimel, U' ', kAlef, kBet}));
  EXPECT_EQ(out[2].source, std::nullopt);
  EXPECT_EQ(out[0].source, 1u);
  EXPECT_EQ(out[4].source, 0u);
}

TEST(BidiRun, PaintedLinesComeBackInReadingOrder) {
  // Logical lines rendered to visual order, as a producer paints them, and recovered.
  struct Case {
    std::u32string logical;
    bool rtl;
  };
  const Case cases[] = {
      {U"\u05E9\u05DC\u05D5\u05DD (ISO 9001) \u05E2\u05D5\u05DC\u05DD 12.5-13 [7] \u05E1\u05D5\u05E3", true},
      {U"\u0627\u0644\u0639\u0631\u0628\u064A\u0629 \u0661\u0662\u0663 (\u0628\u0627\u0628 2) \uFEFB", true},
      {U"\u0644\uFFFE\u0627 \u0645\u0646 3-4", true},
      {U"Hello \u05E9\u05DC\u05D5\u05DD 42 \u05E2\u05D5\u05DC\u05DD (x) end", false},
      {U"see \u0627\u0644\u0641\u0635\u0644 12 \u0648\u0627\u0644\u0628\u0627\u0628.", false},
  };
  for (const Case& c : cases) {
    const std::u32string visual = bidi_reorder_chars(c.logical, c.rtl);
    EXPECT_EQ(chars_of(reorder_run_text(entries_of(visual), c.rtl)), c.logical);
  }
}

TEST(BidiRun, CandidatesByAmbiguousPairCount) {
  // Each "(a)" inside a right-to-left run holds only the opposite direction: one ambiguous pair.
  auto run_with_pairs = [](int pairs) {
    std::u32string visual{kAlef};
    for (int i = 0; i < pairs; ++i) visual += U" (a)";
    return entries_of(visual);
  };
  struct Case {
    int pairs;
    std::size_t candidates;
  };
  for (const Case c : {Case{0, 1}, Case{1, 2}, Case{3, 8}, Case{4, 16}, Case{5, 1}, Case{7, 1}}) {
    const auto candidates = run_text_candidates(run_with_pairs(c.pairs), true);
    EXPECT_EQ(candidates.size(), c.candidates) << c.pairs << " pairs";
    // Every candidate holds the run's characters once each, by source.
    for (const auto& cand : candidates) {
      std::size_t sourced = 0;
      for (const auto& e : cand) sourced += e.source.has_value();
      EXPECT_EQ(sourced, run_with_pairs(c.pairs).size());
    }
  }
  // Masks by bit count: with two pairs the second and third candidates each set one pair's alternative.
  const auto two = run_text_candidates(run_with_pairs(2), true);
  ASSERT_EQ(two.size(), 4u);
  auto marks = [](const std::vector<BidiEntry>& cand) {
    std::u32string m;
    for (const auto& e : cand)
      if (!e.source) m.push_back(e.ch);
    return m;
  };
  // The first pair follows alef (right to left first), the second follows "a" (left to right first);
  // marks come in slot order, the second pair's closer first.
  EXPECT_EQ(marks(two[0]), U"\u200E\u200F");
  EXPECT_EQ(marks(two[1]), U"\u200E\u200E");
  EXPECT_EQ(marks(two[2]), U"\u200F\u200F");
  EXPECT_EQ(marks(two[3]), U"\u200F\u200E");
}

TEST(BidiRun, NumberBetweenRightToLeftLettersGetsAMarkThatNeverReachesTheOutput) {
  struct Case {
    std::u32string visual;
    std::u32string marks;
  };
  const Case cases[] = {
      {{kLam, U' ', U'1', U'2', U' ', kBeh}, U"\u061C"},
      {{kAlef, U' ', U'1', U'2', U' ', kBet}, U"\u200F"},
      {{kAlef, U' ', U'1', U'2', U' ', U'b'}, U""},
      {{U'1', U'2', U' ', kBet}, U""},
  };
  for (const Case& c : cases) {
    const auto candidates = run_text_candidates(entries_of(c.visual), false);
    ASSERT_EQ(candidates.size(), 1u);
    std::u32string marks;
    for (const auto& e : candidates[0])
      if (!e.source) marks.push_back(e.ch);
    EXPECT_EQ(marks, c.marks);
    const auto out = chars_of(reorder_run_text(entries_of(c.visual), false));
    EXPECT_EQ(out.find_first_of(U"\u200E\u200F\u061C"), std::u32string::npos);
    EXPECT_EQ(out.size(), c.visual.size());
  }
}

TEST(BidiRun, FallsBackToTheFirstCandidateWhenNoneReproducesTheRun) {
  // An explicit embedding cannot be reproduced by any candidate; the first one still comes back whole.
  const std::u32string visual{kAlef, U'\u202B', U'a', U'(', U'b', U')', kBet};
  const auto out = reorder_run_text(entries_of(visual), true);
  ASSERT_EQ(out.size(), visual.size());
  std::vector<bool> seen(visual.size());
  for (const auto& e : out) seen.at(*e.source) = true;
  EXPECT_EQ(std::count(seen.begin(), seen.end(), true), static_cast<long>(visual.size()));
}

TEST(BidiItems, LineItemsInReadingOrder) {
  auto item = [](std::string text, float x, float width = 50) {
    TextItem t;
    t.text = std::move(text);
    t.x = x;
    t.width = width;
    t.font_size = 10;
    return t;
  };
  const std::string ab = "\xD7\x90\xD7\x91", gd = "\xD7\x92\xD7\x93";  // alef bet, gimel dalet
  struct Case {
    std::string name;
    std::vector<TextItem> items;
    bool rtl;
    ItemTexts expected;
  };
  const Case cases[] = {
      {"two Hebrew words", {item(ab, 100), item(gd, 200)}, true, {{1, gd}, {0, ab}}},
      {"Latin gap 0.5 gives no space", {item("ab", 0, 10), item("cd", 10.5f, 10)}, false, {{0, "ab"}, {1, "cd"}}},
      {"Latin gap 1.5 gives a space", {item("ab", 0, 10), item("cd", 11.5f, 10)}, false, {{0, "ab"}, {1, "cd"}}},
      {"a period between words goes with the word after it", {item(ab, 100), item(".", 160, 5), item(gd, 200)},
       true, {{2, gd}, {1, "."}, {0, ab}}},
      {"an empty item comes last", {item("", 0), item(ab, 100), item(gd, 200)}, true, {{2, gd}, {1, ab}, {0, ""}}},
      {"a mark over its base follows it", {item("\xD7\x90", 100, 10), item("\xD6\xB4", 102, 3), item(gd, 200)},
       true, {{2, gd}, {0, "\xD7\x90"}, {1, "\xD6\xB4"}}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(bidi_reorder_items(std::span<const TextItem>(c.items), 0, false, c.rtl), c.expected) << c.name;
}

TEST(BidiItems, LineStringSpaces) {
  struct Case {
    std::string left, right;
    float gap;
    bool gap_mode;
    float gap_factor;
    float right_size;
    std::u32string line;
  };
  const Case cases[] = {
      {"ab", "cd", 0.5f, false, 0, 10, U"abcd"},
      {"ab", "cd", 1.5f, false, 0, 10, U"ab cd"},
      {"12", "34", 2, false, 0, 10, U"1234"},     // a number continues across items
      {"12", "34", 3.5f, false, 0, 10, U"12 34"},
      {"ab", "cd", 2, true, 0.3f, 5, U"ab cd"},  // gap mode goes by the smaller size: 0.3 × 5 = 1.5
      {"ab", "cd", 1, true, 0.3f, 5, U"abcd"},
      {"ab", "cd", 0.05f, false, 0, std::numeric_limits<float>::quiet_NaN(), U"abcd"},  // a NaN size counts as 1
      {"ab", "cd", 0.2f, false, 0, std::numeric_limits<float>::quiet_NaN(), U"ab cd"},
  };
  for (const Case& c : cases) {
    TextItem l, r;
    l.text = c.left;
    r.text = c.right;
    l.width = 10;
    l.font_size = 10;
    r.font_size = c.right_size;
    r.x = 10 + c.gap;
    const std::vector<const TextItem*> refs = {&l, &r};
    std::u32string line;
    for (const auto& e : bidi_item_line(refs, c.gap_factor, c.gap_mode, false, false)) line.push_back(e.ch);
    EXPECT_EQ(line, c.line) << c.left << " " << c.gap;
  }
  // keep_item_text: texts enter unchanged instead of in visual order.
  TextItem he;
  he.text = "\xD7\x90\xD7\x91";
  const std::vector<const TextItem*> one = {&he};
  EXPECT_EQ(bidi_item_line(one, 0, false, true, true)[0].ch, char32_t{0x05D0});
  EXPECT_EQ(bidi_item_line(one, 0, false, true, false)[0].ch, char32_t{0x05D1});
}

}  // namespace
}  // namespace pdf_kestrel

namespace pdf_kestrel {
namespace {

TEST(BidiSteps, IndexedTextsShareOneStream) {
  const std::vector<BidiEntry> stream = {{0, U'a'}, {0, U'b'}, {std::nullopt, U'x'}, {1, U'c'}, {1, U'd'}, {1, U'e'}};
  const std::vector<std::size_t> counts = {2, 3, 0};
  EXPECT_EQ(bidi_collect_indexed_texts(std::vector<std::size_t>{0, 1, 2}, counts, stream),
            (ItemTexts{{0, "ab"}, {1, "cde"}, {2, ""}}));
  // A stream that ends early leaves the later text short.
  EXPECT_EQ(bidi_collect_indexed_texts(std::vector<std::size_t>{1, 0}, counts, stream),
            (ItemTexts{{1, "abc"}, {0, "de"}}));
}

}  // namespace
}  // namespace pdf_kestrel
