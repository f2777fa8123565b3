/*
 * Pins down how font codes become text through a ToUnicodeMap. The maps are built by hand from
 * single codes and ranges, then read back one code at a time with code_map_lookup or as whole byte
 * strings with the decoders. fill_code_map_gaps derives gap_map from the other entries, so it has
 * to run after they are set; singles() does so as its last step, and a test that changes such a
 * map later must call it again if the gaps matter. The remaining tests cover the helpers that
 * repair, renumber and merge maps, and the character classes.
 */
#include "fonts/code_map.h"

#include <map>

#include <gtest/gtest.h>

#include "fonts/utf8.h"

namespace pdf_kestrel {
namespace {

std::vector<std::uint8_t> bytes(std::initializer_list<int> v) {
  std::vector<std::uint8_t> out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

// Gaps are computed from the entries and the width given here. An entry added to the result
// afterwards is found by lookup, but gap_map does not take it into account.
ToUnicodeMap singles(std::initializer_list<std::pair<std::uint16_t, char32_t>> entries, std::uint8_t width = 2) {
  ToUnicodeMap m;
  m.code_byte_length = width;
  for (auto [code, ch] : entries) m.char_map[code] = utf8_of(ch);
  fill_code_map_gaps(m);
  return m;
}

// Copied into an ordered map so that the result compares directly with an expected list written in
// code order.
std::map<std::uint16_t, std::uint32_t> gaps_of(const ToUnicodeMap& m) { return {m.gap_map.begin(), m.gap_map.end()}; }

TEST(CodeMapLookup, CharMapWinsAndOverlappingRangesHideEachOther) {
  ToUnicodeMap m;
  m.code_byte_length = 2;
  // Code 0x12 would be 'C' by the first range, but its own entry gives "xy". Code 0x16 lies in
  // both ranges and takes the later one: 'a' + 1 is "b", where the first would give 'G'.
  m.ranges = {{0x10, 0x20, 'A'}, {0x15, 0x18, 'a'}};
  m.char_map[0x12] = "xy";
  fill_code_map_gaps(m);
  EXPECT_EQ(code_map_lookup(m, 0x12), "xy");
  EXPECT_EQ(code_map_lookup(m, 0x11), "B");
  EXPECT_EQ(code_map_lookup(m, 0x16), "b");
  // 0x1A lies in the first, longer range, but the later range sits between.
  EXPECT_EQ(code_map_lookup_text(m, 0x1A).kind, CodeLookup::Kind::Unmapped);
  EXPECT_EQ(code_map_lookup_text(ToUnicodeMap{}, 0x41).kind, CodeLookup::Kind::Unmapped);
}

TEST(CodeMapLookup, RangeCodePointsOutsideUnicodeGiveNothing) {
  ToUnicodeMap m;
  // A range adds the code's offset to its first character. 0x21 would be 0x110000, one past the
  // last code point. In the second range, offsets 1 to 2048 land on U+D800 to U+DFFF, the
  // surrogates, and offset 2049 lands on U+E000, which is a character again. Bad offsets in the
  // middle must therefore not end the range.
  m.ranges = {{0x20, 0x22, 0x10FFFF}, {0x100, 0x100 + 2049, 0xD7FF}};
  fill_code_map_gaps(m);
  EXPECT_EQ(code_map_lookup(m, 0x20), utf8_of(0x10FFFF));
  EXPECT_FALSE(code_map_lookup(m, 0x21));
  EXPECT_FALSE(code_map_lookup(m, 0x22));
  EXPECT_EQ(code_map_lookup(m, 0x100), utf8_of(0xD7FF));
  // ASSERT rather than EXPECT, so that a broken surrogate check stops at the first code instead of
  // reporting up to 2048 failures.
  for (int k = 1; k <= 2048; ++k) ASSERT_FALSE(code_map_lookup(m, static_cast<std::uint16_t>(0x100 + k))) << k;
  EXPECT_EQ(code_map_lookup(m, 0x100 + 2049), utf8_of(0xE000));
  // The increase crosses byte boundaries.
  ToUnicodeMap b;
  // 0xFF + 1 has to carry into the next byte and give U+0100, not wrap to 0. No gap fill is needed
  // for a range lookup.
  b.ranges = {{0x00, 0xFF, 0xFF}};
  EXPECT_EQ(code_map_lookup(b, 0x01), utf8_of(0x100));
}

TEST(CodeMapLookup, ControlOnlyTexts) {
  const struct {
    // std::string rather than a char pointer, because the case of two NUL characters needs an
    // explicit length. In the last case the literal is split so that the letter A is not read as
    // one more hex digit of the escape. Tab, line feed and carriage return count as text, and one
    // printable character makes the whole text mapped.
    std::string text;
    CodeLookup::Kind kind;
  } cases[] = {
      {"\x01\x02", CodeLookup::Kind::ControlOnly}, {std::string(2, '\0'), CodeLookup::Kind::ControlOnly},
      {"\x7F", CodeLookup::Kind::ControlOnly},     {"\t", CodeLookup::Kind::Mapped},
      {"\n", CodeLookup::Kind::Mapped},            {"\r", CodeLookup::Kind::Mapped},
      {"\x01" "A", CodeLookup::Kind::Mapped},
  };
  for (const auto& c : cases) {
    ToUnicodeMap m;
    m.char_map[5] = c.text;
    EXPECT_EQ(code_map_lookup_text(m, 5).kind, c.kind) << testing::PrintToString(c.text);
  }
}

TEST(FillCodeMapGaps, FillsShortGapsOfOneClassOnly) {
  using Gaps = std::map<std::uint16_t, std::uint32_t>;
  // From 0x43 to 0x46 is three codes, and from 'C' to 'F' three characters, so the two codes
  // between can be counted up: 0x44 is 'D' and 0x45 is 'E'.
  const auto abc_fgh = {std::pair<std::uint16_t, char32_t>{0x41, 'A'}, {0x42, 'B'}, {0x43, 'C'},
                        {0x46, 'F'},                                   {0x47, 'G'}, {0x48, 'H'}};
  EXPECT_EQ(gaps_of(singles(abc_fgh)), (Gaps{{0x44, 'D'}, {0x45, 'E'}}));
  // The same entries with one-byte codes get no gap fills.
  EXPECT_TRUE(singles(abc_fgh, 1).gap_map.empty());
  ToUnicodeMap pass = singles(abc_fgh);
  pass.passthrough = true;
  // singles() has already put D and E into gap_map. The second call must clear them, since a
  // passthrough map has no gaps to fill.
  fill_code_map_gaps(pass);
  EXPECT_TRUE(pass.gap_map.empty());

  // An upper-case and a lower-case end do not match, and three codes do not span the nine
  // characters from 'Z' to 'c' either.
  EXPECT_TRUE(singles({{0x10, 'Z'}, {0x13, 'c'}}).gap_map.empty());
  EXPECT_EQ(gaps_of(singles({{0x10, '1'}, {0x14, '5'}})), (Gaps{{0x11, '2'}, {0x12, '3'}, {0x13, '4'}}));
  // Not ascending: C B A, then D.
  EXPECT_TRUE(singles({{0x0E, 'C'}, {0x0F, 'B'}, {0x10, 'A'}, {0x13, 'D'}}).gap_map.empty());
  EXPECT_TRUE(ToUnicodeMap{}.gap_map.empty());
}

TEST(FillCodeMapGaps, AGapEndIsOneCharacterFromATextOrARange) {
  // The code before the gap, 0x10, maps through a text or the end of a range; 0x14 maps to "e".
  using Gaps = std::map<std::uint16_t, std::uint32_t>;
  // From 'a' at 0x10 to 'e' at 0x14 is four steps in both codes and characters, which leaves three
  // codes to fill.
  const Gaps bcd{{0x11, 'b'}, {0x12, 'c'}, {0x13, 'd'}};
  const struct {
    const char* name;
    std::optional<std::string> text;  // 0x10's text, else
    std::optional<CodeRange> range;   // a range ending at 0x10
    Gaps gaps;
  } cases[] = {
      {"ascii text", "a", std::nullopt, bcd},
      {"letter range end", std::nullopt, CodeRange{0x0E, 0x10, 0x5F}, bcd},  // _ ` a
      {"range end not a letter", std::nullopt, CodeRange{0x0E, 0x10, 'Y'}, {}},  // Y Z [
      {"two characters", "az", std::nullopt, {}},
      {"control only", "\x01", std::nullopt, {}},
      {"control range end", std::nullopt, CodeRange{0x10, 0x10, 0x01}, {}},
      {"replacement character", utf8_of(0xFFFD), std::nullopt, {}},
      {"empty text", "", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    ToUnicodeMap m;
    m.code_byte_length = 2;
    // The optional tells "no text" from "empty text": the last case does store an entry for 0x10,
    // and an empty entry cannot be the end of a gap.
    if (c.text) m.char_map[0x10] = *c.text;
    if (c.range) m.ranges.push_back(*c.range);
    m.char_map[0x14] = "e";
    fill_code_map_gaps(m);
    EXPECT_EQ(gaps_of(m), c.gaps) << c.name;
  }
}

TEST(FillCodeMapGaps, GapOfThirtyTwoCodesIsTheLongest) {
  // Letters a.. over 0x100.., digits would not span 33; use Cyrillic small letters.
  const char32_t lo = 0x0430;  // а
  // A distance of 33 leaves 32 codes between the ends, 0x101 to 0x120. At a distance of 34 there
  // are 33, and then none of them is filled, not even the first 32.
  EXPECT_EQ(singles({{0x100, lo}, {0x100 + 33, lo + 33}}).gap_map.size(), 32u);
  EXPECT_TRUE(singles({{0x100, lo}, {0x100 + 34, lo + 34}}).gap_map.empty());
  // Same class but different blocks: Latin-1 to Latin Extended-A.
  EXPECT_TRUE(singles({{0x10, 0xFE}, {0x13, 0x101}}).gap_map.empty());
}

TEST(DecodeWithCodeMap, OneAndTwoByteCodes) {
  ToUnicodeMap empty1;
  empty1.code_byte_length = 1;
  // None of the three codes is mapped. When more than half of the codes are unmapped the whole
  // text is dropped, so a map without entries yields nothing.
  EXPECT_EQ(decode_with_code_map(empty1, bytes({0x41, 0x0A, 0xE9})), "");
  ToUnicodeMap ab = singles({{0x41, 'A'}, {0x42, 'B'}}, 1);
  // In a one-byte map an unmapped byte stands for the Latin-1 character of its value, so 0xE9
  // becomes U+00E9. One miss in three codes is few enough to keep the text.
  EXPECT_EQ(decode_with_code_map(ab, bytes({0x41, 0x42, 0xE9})), "AB\xC3\xA9");

  ToUnicodeMap empty2;
  empty2.code_byte_length = 2;
  EXPECT_EQ(decode_with_code_map(empty2, bytes({0x00, 0x41, 0x00, 0x42})), "");

  ToUnicodeMap pass;
  pass.code_byte_length = 2;
  pass.passthrough = true;
  pass.char_map[0x0001] = "\x01";
  EXPECT_EQ(decode_with_code_map(pass, bytes({0x00, 0x41, 0x00, 0x42})), "AB");
  // A surrogate appends nothing and counts as unmapped; control-only does not count.
  EXPECT_EQ(decode_with_code_map(pass, bytes({0x00, 0x41, 0xD8, 0x00, 0x00, 0x42})), "AB");
  // Two surrogates among three codes are more than half, so the valid A at the end is dropped with
  // them.
  EXPECT_EQ(decode_with_code_map(pass, bytes({0xD8, 0x00, 0xD8, 0x01, 0x00, 0x41})), "");
  // Code 0x0001 has an entry, though a control-only one, so it shows as U+FFFD and only the
  // surrogate is a miss. If both counted, two of three would drop the text.
  EXPECT_EQ(decode_with_code_map(pass, bytes({0x00, 0x01, 0xD8, 0x00, 0x00, 0x41})), "\xEF\xBF\xBD" "A");

  // Gap codes decode without counting as misses; an odd last byte is ignored.
  ToUnicodeMap gaps = singles({{0x41, 'A'}, {0x42, 'B'}, {0x43, 'C'}, {0x46, 'F'}, {0x47, 'G'}, {0x48, 'H'}});
  // Only 0x99 is a miss here. If the gap codes 0x44 and 0x45 were misses too, all three codes
  // would be and the result would be empty.
  EXPECT_EQ(decode_with_code_map(gaps, bytes({0x00, 0x44, 0x00, 0x45, 0x00, 0x99, 0x00})), "DE\xEF\xBF\xBD");
}

TEST(DecodeWithCodeMap, CountsOfEachOutcome) {
  ToUnicodeMap one = singles({{0x41, 'A'}, {0x42, 'B'}}, 1);
  one.char_map[0x01] = "\x01";  // control-only: unusable
  ToUnicodeMap two = singles({{0x41, 'A'}, {0x42, 'B'}});
  ToUnicodeMap gapped = singles({{0x41, 'A'}, {0x42, 'B'}, {0x43, 'C'}, {0x46, 'F'}, {0x47, 'G'}, {0x48, 'H'}});
  ToUnicodeMap direct;
  direct.code_byte_length = 2;
  direct.passthrough = true;
  ToUnicodeMap rtl;
  rtl.code_byte_length = 2;
  rtl.char_map[0x0001] = "\xD9\x84\xD8\xA7";  // lam alef, one glyph
  const std::string fffd = "\xEF\xBF\xBD";
  struct Case {
    const char* name;
    const ToUnicodeMap* map;
    std::vector<std::uint8_t> bytes;
    // Selects the marked decoder, which puts U+FFFE (EF BF BE) between the characters of a
    // right-to-left glyph.
    bool marked;
    std::string text;
    // Counts codes that put something into the text, not characters: a glyph of two characters
    // counts once, and so does a U+FFFD. It is 0 when the text is dropped.
    std::uint64_t produced;
    // `unmapped` includes control-only codes, so it is not the number that decides whether the
    // text is dropped. Four control-only codes give 4 and keep four U+FFFD, while three codes
    // without an entry out of four give 3 and drop everything.
    std::uint32_t codes, fallback, unmapped;
  };
  const Case cases[] = {
      {"five bytes are two two-byte codes", &two, bytes({0x00, 0x41, 0x00, 0x42, 0x00}), false, "AB", 2, 2, 0, 0},
      {"half the codes unmapped keeps the text", &one, bytes({0x41, 0x42, 0xE9, 0x10}), false, "AB\xC3\xA9", 3, 4, 0, 2},
      {"more than half unmapped drops it", &one, bytes({0x41, 0xE9, 0xE9, 0x10}), false, "", 0, 4, 0, 3},
      {"unusable codes do not drop the text", &one, bytes({0x01, 0x01, 0x01, 0x01}), false, fffd + fffd + fffd + fffd,
       4, 4, 0, 4},
      {"direct codes: a tab stands for itself, a bell and a surrogate do not", &direct,
       bytes({0x00, 0x09, 0x00, 0x07, 0xD8, 0x00, 0x00, 0x41}), false, "\tA", 2, 4, 0, 2},
      {"gap codes count as fallback", &gapped, bytes({0x00, 0x44, 0x00, 0x41}), false, "DA", 2, 2, 1, 0},
      {"an unmapped two-byte code is U+FFFD", &two, bytes({0x00, 0x99, 0x00, 0x41}), false, fffd + "A", 2, 2, 0, 1},
      {"marked: a right-to-left glyph of two characters", &rtl, bytes({0x00, 0x01}), true,
       "\xD9\x84\xEF\xBF\xBE\xD8\xA7", 1, 1, 0, 0},
      {"plain: the same glyph as it is", &rtl, bytes({0x00, 0x01}), false, "\xD9\x84\xD8\xA7", 1, 1, 0, 0},
      {"no bytes", &two, {}, false, "", 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    const MapDecodeResult r =
        c.marked ? decode_bytes_with_code_map_marked(*c.map, c.bytes) : decode_bytes_with_code_map(*c.map, c.bytes);
    EXPECT_EQ(r.text, c.text) << c.name;
    EXPECT_EQ(r.emitted, c.produced) << c.name;
    EXPECT_EQ(r.codes, c.codes) << c.name;
    EXPECT_EQ(r.gap_codes, c.fallback) << c.name;
    EXPECT_EQ(r.misses, c.unmapped) << c.name;
  }
}

TEST(CodeMapRepairs, IntervalsRenumberingAndControls) {
  ToUnicodeMap m;
  m.code_byte_length = 2;
  // The first two ranges touch and are reported as one interval, 0x10 to 0x14. The third ends
  // before it starts and covers nothing. 0x15 stays uncovered because 'r' at 0x14 and "k" at 0x16
  // do not ascend. 0xFFFF checks the last 16-bit code, after which a step to the next code would
  // wrap to 0.
  m.ranges = {{0x10, 0x12, 'a'}, {0x13, 0x14, 'q'}, {0x30, 0x20, 'z'}};
  m.char_map[0x16] = "k";
  m.char_map[0xFFFF] = "m";
  fill_code_map_gaps(m);
  using Iv = std::vector<std::pair<std::uint16_t, std::uint16_t>>;
  EXPECT_EQ(covered_code_intervals(m), (Iv{{0x10, 0x14}, {0x16, 0x16}, {0xFFFF, 0xFFFF}}));

  // New numbers start at 1 and follow the order of the old codes, not the order of the entries
  // here: 0x10 becomes 1 and 0x30 becomes 2.
  ToUnicodeMap two = singles({{0x30, 'x'}, {0x10, 'y'}});
  const ToUnicodeMap renum = renumber_codes_sequentially(two);
  EXPECT_EQ(code_map_lookup(renum, 1), "y");
  EXPECT_EQ(code_map_lookup(renum, 2), "x");
  EXPECT_EQ(renum.char_map.size(), 2u);
  EXPECT_TRUE(renum.ranges.empty());

  ToUnicodeMap low;
  low.ranges = {{0x01, 0x03, 0x01}};
  // A string of one NUL. A plain literal would end at the NUL and store an empty text.
  low.char_map[0x50] = std::string(1, '\0');
  EXPECT_EQ(codes_mapped_to_controls(low), (std::vector<std::uint16_t>{0x01, 0x02, 0x03, 0x50}));
  ToUnicodeMap wide;
  // This range runs from U+0001 to U+0040, past the controls into printable characters, and then
  // none of its codes is reported, not even the first ones.
  wide.ranges = {{0x01, 0x40, 0x01}};
  EXPECT_TRUE(codes_mapped_to_controls(wide).empty());

  ToUnicodeMap target;
  target.char_map[0x01] = "\x01";
  ToUnicodeMap source;
  source.char_map[0x01] = "A";
  source.char_map[0x02] = "\xEF\xBF\xBD";
  // One code for each outcome: 0x01 replaces the control text already in the target, 0x02 is
  // refused because the source has only U+FFFD for it, and 0x03 is absent from the source.
  const std::uint16_t codes[] = {0x01, 0x02, 0x03};
  fill_codes_from_map(target, codes, source);
  EXPECT_EQ(target.char_map.at(0x01), "A");
  EXPECT_FALSE(target.char_map.contains(0x02));
}

TEST(CodeMapMerge, OverlayWinsAndWidthIsTheLarger) {
  ToUnicodeMap base;
  base.code_byte_length = 1;
  base.char_map[1] = "a";
  base.char_map[2] = "b";
  base.ranges = {{0x30, 0x39, '0'}};
  ToUnicodeMap over;
  over.code_byte_length = 2;
  over.char_map[2] = "B";
  over.ranges = {{0x10, 0x12, 'x'}};
  // The order of the arguments matters, as the second map wins for code 2. Ranges of both maps
  // survive: 0x11 is 'x' + 1 and 0x35 is '0' + 5.
  const ToUnicodeMap m = merge_tounicode_maps(base, over);
  EXPECT_EQ(code_map_lookup(m, 1), "a");
  EXPECT_EQ(code_map_lookup(m, 2), "B");
  EXPECT_EQ(code_map_lookup(m, 0x11), "y");
  EXPECT_EQ(code_map_lookup(m, 0x35), "5");
  EXPECT_EQ(m.code_byte_length, 2);
}

TEST(CharCaseClass, LettersDigitsAndBlocks) {
  EXPECT_EQ(char_case_class('7'), (CharCaseClass{CaseClass::Digit, 0}));
  EXPECT_EQ(char_case_class('Q'), (CharCaseClass{CaseClass::Upper, 0}));
  // The second value tells blocks apart, so that a lower-case letter here and one in ASCII are not
  // taken for ends of the same run.
  EXPECT_EQ(char_case_class(0x00E9), (CharCaseClass{CaseClass::Lower, 1}));
  EXPECT_EQ(char_case_class(0x0416), (CharCaseClass{CaseClass::Upper, 6}));
  // U+00D7 sits in the middle of the Latin-1 capitals, so a plain range check would call it a
  // letter.
  EXPECT_EQ(char_case_class(0x00D7).cls, CaseClass::None);  // multiplication sign
  EXPECT_EQ(char_case_class(0x4E00).cls, CaseClass::None);
}

}  // namespace
}  // namespace pdf_kestrel
