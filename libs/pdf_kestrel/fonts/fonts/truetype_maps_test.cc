/*
 * Checks the reading of font programs on fonts built in memory, where subtables, names and glyph
 * counts are picked so that the right and the wrong rule give different answers. One test reads an
 * installed font instead, and one uses PDF streams to check which bytes are taken as the program.
 * Most tests run a table of cases through a single call and print the case's name or input on
 * failure. The later ones compare whole code maps with a program, where codes stand for glyph
 * numbers.
 */
#include "fonts/truetype_maps.h"

#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include <map>

#include "fonts/truetype_builder_for_tests.h"
#include "missing.h"

namespace pdf_kestrel {
namespace {

using testing_fonts::TestCmapSubtable;
using testing_fonts::TestFont;
using testing_fonts::build_truetype;

// Four default glyphs with no cmap, subtables or names, so a test adds just the source of text it
// is about.
TestFont four_glyphs() { return TestFont{{{}, {}, {}, {}}, std::nullopt, {}, std::nullopt, {}}; }

// A missing map reads as no text, which lets one expected value cover both a map that was not made
// and a code without an entry.
std::optional<std::string> text_of(const std::optional<ToUnicodeMap>& map, std::uint16_t code) {
  if (!map) return std::nullopt;
  return code_map_lookup(*map, code);
}

TEST(SimpleTrueTypeCodeMap, ReadsThePreferredSubtableOnly) {
  struct Case {
    const char* name;
    std::vector<TestCmapSubtable> subtables;
    std::vector<std::string> glyph_names;
    std::uint16_t code;
    std::optional<std::string> want;
  };
  // In the second case code 0x41 is asked at 0xF041 and reaches glyph 1, whose name "A" beats its
  // private-use character. The fourth has no names, so glyph 1 keeps U+F042 and the fold makes it
  // "B". In the fifth the only mapped code is 5, which is outside the codes read, so no map
  // results. The last has only a (0,3) subtable, which is not among the three preferred, so glyph
  // 2 is entered as code 2.
  const Case cases[] = {
      // Glyph 1 is named Z and no Unicode subtable gives it a character; the Windows subtable would give "A".
      {"mac roman before windows unicode",
       {{3, 1, {{0x41, 2}}}, {1, 0, {{0x41, 1}}}},
       {"", "Z", "", ""},
       0x41,
       "Z"},
      {"symbol subtable at F000 + code", {{3, 0, {{0xF041, 1}}}}, {"", "A", "", ""}, 0x41, "A"},
      // A symbol font's only cmap: its private-use characters are the glyphs' text, folded down.
      {"symbol subtable alone, no glyph names", {{3, 0, {{0xF041, 1}, {0xF062, 2}}}}, {}, 0x62, "b"},
      {"symbol private-use text folds", {{3, 0, {{0xF042, 1}}}, {0, 3, {{0xF042, 1}}}}, {}, 0x42, "B"},
      {"codes below 32 are never entered", {{1, 0, {{0x05, 1}}}}, {"", "A", "", ""}, 0x05, std::nullopt},
      {"without a chosen subtable, glyph numbers are codes", {{0, 3, {{0x41, 2}}}}, {}, 2, "A"},
  };
  for (const Case& c : cases) {
    TestFont font = four_glyphs();
    font.subtables = c.subtables;
    font.glyph_names = c.glyph_names;
    const auto map = simple_truetype_code_map(build_truetype(font));
    EXPECT_EQ(text_of(map, c.code), c.want) << c.name;
    // Guarded because one case expects no map at all.
    if (map) {
      EXPECT_EQ(map->code_byte_length, 1) << c.name;
    }
  }
}

TEST(GlyphTextTable, PrivateUseCharactersGiveWayToKnownGlyphNames) {
  TestFont font = four_glyphs();
  // Glyph 1 is reached by two subtables with different characters: the first listed wins.
  font.subtables = {{3, 1, {{0x43, 1}, {0xE000, 2}, {0xE001, 3}}}, {0, 3, {{0x44, 1}}}};
  // Glyphs 2 and 3 both have private-use characters, but only "bullet" is a name with a known
  // text, so the two show both outcomes of the fallback.
  font.glyph_names = {"", "", "bullet", "notaglyphname"};
  const auto program = FontProgram::parse(build_truetype(font));
  ASSERT_TRUE(program);
  const auto table = glyph_text_table(*program);
  ASSERT_TRUE(table);
  EXPECT_EQ(table->at(1), "C");
  EXPECT_EQ(table->at(2), "\xE2\x80\xA2");      // U+2022
  EXPECT_EQ(table->at(3), "\xEE\x80\x81");      // U+E001 kept
  EXPECT_TRUE(font_program_has_char_map(build_truetype(font)));
  // Without cmap and names the program parses but gives no glyph a text; the three bytes on the
  // next line do not parse. Both must answer false.
  EXPECT_FALSE(font_program_has_char_map(build_truetype(four_glyphs())));
  EXPECT_FALSE(font_program_has_char_map(std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(SimpleTrueTypeCodeMap, DejaVuSansReadsLatinLetters) {
  const std::filesystem::path path = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
  // Checked before reading, since an absent file would give no bytes and fail below as if the map
  // were wrong.
  if (!std::filesystem::exists(path)) ZENTROVA_MISSING() << "fonts-dejavu-core is not installed: " << path;
  std::ifstream in(path, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being read as a function
  // declaration.
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto map = simple_truetype_code_map(bytes);
  EXPECT_EQ(text_of(map, 0x41), "A");
  EXPECT_EQ(text_of(map, 0x7A), "z");
}

TEST(FoldSymbolPrivateUse, OnlyALoneSymbolAreaCharacterFolds) {
  // Cases are UTF-8 bytes: U+F041 folds by subtracting 0xF000, while U+E000 lies below the range
  // and stays.
  const std::pair<std::string, std::string> cases[] = {
      {"\xEF\x81\x81", "A"},                                // U+F041
      {"\xEF\x81\x81\xEF\x81\x81", "\xEF\x81\x81\xEF\x81\x81"},  // two characters stay
      {"\xEE\x80\x80", "\xEE\x80\x80"},                     // U+E000 is private use but not the symbol area
      {"A", "A"},
  };
  for (const auto& [in, want] : cases) EXPECT_EQ(fold_symbol_private_use(in), want) << in;
}

TEST(FontProgramBytes, UndecodableStreamsGiveTheirRawBytesWithinTheLimit) {
  // The streams belong to this document, so it has to outlive the cases that hold them.
  auto qpdf = empty_qpdf();
  auto make = [&](const std::string& data, const std::string& filter) {
    Object s = QPDFObjectHandle::newStream(qpdf.get(), data);
    // Only the dictionary entry is set; the data is not encoded to match. That is how the cases
    // get an unknown filter and a Flate stream that cannot be decoded.
    if (!filter.empty()) s.getDict().replaceKey("/Filter", QPDFObjectHandle::newName(filter));
    return s;
  };
  const std::string raw = "not flate data";
  struct Case {
    const char* name;
    Object stream;
    std::optional<std::size_t> limit;
    std::optional<std::string> want;
  };
  // "program" has 7 bytes, so limits 7 and 6 sit on either side of the boundary. The raw text has
  // 14 bytes, which is over a limit of 4 and within 64.
  const Case cases[] = {
      {"plain content", make("program", ""), std::nullopt, "program"},
      {"content within the limit", make("program", ""), 7, "program"},
      {"content over the limit", make("program", ""), 6, std::nullopt},
      {"unknown filter gives the raw bytes", make(raw, "/NoSuchDecode"), std::nullopt, raw},
      {"raw bytes over the limit", make(raw, "/NoSuchDecode"), 4, std::nullopt},
      {"failed decoding gives the raw bytes", make(raw, "/FlateDecode"), 64, raw},
  };
  for (const Case& c : cases) {
    const auto got = font_program_bytes(c.stream, c.limit);
    const auto text = got ? std::optional<std::string>(std::string(got->begin(), got->end())) : std::nullopt;
    EXPECT_EQ(text, c.want) << c.name;
  }
}

TEST(ProgramMapsCharToCode, TheFirstUnicodeSubtableThatMapsACharacterDecides) {
  TestFont font;
  // Forty glyphs, so that the highest glyph used below, 31, exists in the font.
  font.glyphs.assign(40, {});
  // (3,10) in format 4 is no Unicode subtable; (3,1) comes before (0,3).
  font.subtables = {{3, 10, {{0x41, 5}}}, {3, 1, {{0x41, 12}}}, {0, 3, {{0x41, 30}, {0x42, 31}}}};
  const auto program = FontProgram::parse(build_truetype(font));
  ASSERT_TRUE(program);
  const std::u32string a = U"A", b = U"B", ab = U"BA";
  // "A" is glyph 12 by (3,1), so 30 from the later subtable and 5 from the skipped one are
  // refused. "B" is missing from (3,1) and therefore reaches 31 through (0,3). In "BA" the first
  // character gives 31, not 12, and the search must go on to the second.
  const struct {
    std::u32string chars;
    std::uint16_t code;
    bool want;
  } cases[] = {{a, 12, true}, {a, 30, false}, {a, 5, false}, {b, 31, true}, {ab, 12, true}, {U"", 12, false}};
  for (const auto& c : cases) {
    const std::vector<char32_t> chars(c.chars.begin(), c.chars.end());
    EXPECT_EQ(program_maps_char_to_code(chars, *program, c.code), c.want) << c.code;
  }
}

TEST(CodeRangeWalk, CodesThatHaveAGlyphInOrderUntilTheTestHolds) {
  using Ranges = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  struct Case {
    const char* name;
    Ranges ranges;
    std::uint32_t glyph_count;
    std::uint16_t holds_at;  // 0: the test never holds
    std::vector<std::uint16_t> tried;
  };
  // The expected list holds the codes passed to the test, in order. Range 0..5 with 4 glyphs is
  // cut to 1..3. In the fourth case code 10 holds, so 11, 12 and the range from 20 are not
  // reached. The last case ends at 0xFFFF, where a 16-bit counter would wrap and run on.
  const Case cases[] = {
      {"code 0 and codes from the glyph count on are skipped", {{0, 5}}, 4, 0, {1, 2, 3}},
      {"a range beyond the last glyph is skipped", {{7, 7}, {2, 3}}, 5, 0, {2, 3}},
      {"no glyphs, no codes", {{0, 5}, {7, 7}, {1, 1}}, 0, 0, {}},
      {"the first code that holds ends the walk", {{3, 4}, {9, 12}, {20, 30}}, 100, 10, {3, 4, 9, 10}},
      {"the last code of the last glyph", {{0xFFF0, 0xFFFF}}, 0x10000, 0, [] {
         std::vector<std::uint16_t> all;
         for (std::uint32_t c = 0xFFF0; c <= 0xFFFF; ++c) all.push_back(static_cast<std::uint16_t>(c));
         return all;
       }()},
  };
  for (const Case& c : cases) {
    std::vector<std::uint16_t> tried;
    const bool held = any_code_with_a_glyph(c.ranges, c.glyph_count, [&](std::uint16_t code) {
      tried.push_back(code);
      // Zero can stand for "does not hold" because code 0 is not offered to the test.
      return code == c.holds_at;
    });
    EXPECT_EQ(tried, c.tried) << c.name;
    EXPECT_EQ(held, c.holds_at != 0) << c.name;
  }
}

TEST(ProgramAgreement, ScoresCountConfirmedCodesBelowTheGlyphCount) {
  TestFont font;
  font.glyphs.assign(4, {});
  font.cmap = std::map<std::uint16_t, std::uint16_t>{{'a', 1}, {'b', 2}, {'c', 3}};
  const auto bytes = build_truetype(font);
  // Scores 3 with the font above, as each letter's glyph number equals its code.
  ToUnicodeMap as_written;  // codes 1..3 read a, b, c: the program agrees
  as_written.code_byte_length = 2;
  as_written.char_map = {{1, "a"}, {2, "b"}, {3, "c"}};
  // Here "a" sits at code 2 although the font draws it with glyph 1, and code 4 is beyond the last
  // glyph, so the score is 0.
  ToUnicodeMap shifted;  // codes 2..4: only 2 and 3 are tested, and neither agrees
  shifted.code_byte_length = 2;
  shifted.char_map = {{2, "a"}, {3, "b"}, {4, "c"}};
  // Code 0 is skipped as the missing glyph, leaving code 1 as the only one that can count.
  ToUnicodeMap ligature;  // "fi" is sought as U+FB01
  ligature.code_byte_length = 2;
  ligature.char_map = {{0, "a"}, {1, "fi"}};
  TestFont lig_font = font;
  lig_font.cmap = std::map<std::uint16_t, std::uint16_t>{{0xFB01, 1}};
  const std::optional<Bytes> program(bytes), none;
  // The same pair is compared in both orders to show that the answer follows the argument
  // position.
  EXPECT_EQ(compare_program_agreement(program, as_written, shifted), ProgramAgreement::FirstHigher);
  EXPECT_EQ(compare_program_agreement(program, shifted, as_written), ProgramAgreement::SecondHigher);
  EXPECT_EQ(compare_program_agreement(none, as_written, shifted), ProgramAgreement::Tie);
  EXPECT_EQ(compare_program_agreement(Bytes{1, 2, 3}, as_written, shifted), ProgramAgreement::Tie);
  // Against the ligature font the first map scores 1 and the shifted one 0, since that cmap has
  // neither "a" nor "b".
  EXPECT_EQ(compare_program_agreement(Bytes(build_truetype(lig_font)), ligature, shifted),
            ProgramAgreement::FirstHigher);
}

TEST(CodeConfirmedByProgram, GlyphNamesConfirmWhenTheCmapDoesNot) {
  TestFont font;
  font.glyphs.assign(4, {});
  // There is no cmap, so confirmation can come from names alone. "f_i" reads as "fi" and "Aacute"
  // as U+00C1, matching codes 1 and 2, while "x" contradicts the map's "y" at code 3.
  font.glyph_names = {"", "f_i", "Aacute", "x"};
  const auto program = FontProgram::parse(build_truetype(font));
  ASSERT_TRUE(program);
  ToUnicodeMap map;
  map.code_byte_length = 2;
  // Code 0 carries U+FFFD, the replacement character, which does not count as text and is turned
  // down before the program is asked.
  map.char_map = {{1, "fi"}, {2, "\xC3\x81"}, {3, "y"}, {0, "\xEF\xBF\xBD"}};
  EXPECT_TRUE(code_confirmed_by_program(*program, map, 1));
  EXPECT_TRUE(code_confirmed_by_program(*program, map, 2));
  EXPECT_FALSE(code_confirmed_by_program(*program, map, 3));
  EXPECT_FALSE(code_confirmed_by_program(*program, map, 0));  // no real text
}

}  // namespace
}  // namespace pdf_kestrel
