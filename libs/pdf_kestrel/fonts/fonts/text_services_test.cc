#include "fonts/text_services.h"

#include <gtest/gtest.h>

#include "fonts/utf8.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"

namespace pdf_kestrel {
namespace {

TEST(Plausibility, WordsLettersAndPenalties) {
  const struct {
    std::string text;
    std::int32_t score;
  } cases[] = {
      {"", 0},
      {"the cat", 10 + 6 + 2},                              // one long hit, 6 letters, one space
      {"a b", 10 + 2 + 2},                                  // "a" is a short hit, "b" no word
      {"xqzvbnmlkjhgfdsaxx", 18 - 15},                      // 16+ letters without a hit
      {"\xEF\xBF\xBD\x01", -12},                            // two bad characters
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2},                      // two CJK ideographs count as letters
      {"\xC3\xA9t\xC3\xA9", 1 - 4},                         // accented letters are penalised
      {"42!", 2 - 2},
      {"That thatch", 10 + 10 + 2},                         // a longer word starting with "that" is no hit
      {"of\xE4\xB8", 10 + 2 - 6},                            // a cut-off character reads as one U+FFFD
  };
  for (const auto& c : cases) EXPECT_EQ(fonts_text_plausibility_score(c.text), c.score) << c.text;
}

TEST(Utf8, InvalidSequencesReadAsOneReplacementEach) {
  constexpr char32_t R = kReplacementChar;
  const struct {
    std::string bytes;
    std::u32string chars;
  } cases[] = {
      {"A\xC3\xA9\xE4\xB8\x80\xF0\x9F\x98\x80", {U'A', 0xE9, 0x4E00, 0x1F600}},
      {"\xE4\xB8", {R}},                       // cut off at the end
      {"\xE4\xB8" "A", {R, U'A'}},             // cut off before ASCII, which stays
      {"\x80\xBF", {R, R}},                    // lone continuation bytes
      {"\xC0\xAF", {R, R}},                    // overlong lead
      {"\xE0\x80\x80", {R, R, R}},             // overlong three-byte form
      {"\xED\xA0\x80", {R, R, R}},             // surrogate
      {"\xF4\x90\x80\x80", {R, R, R, R}},      // above U+10FFFF
      {"\xF0\x9F\x98", {R}},
      {"\xEF\xBF\xBD\xE4\xB8\x80\xE4" "A\x80", {R, 0x4E00, R, U'A', R}},
      {"\xE4\xB8\x80\x80", {0x4E00, R}},        // a stray continuation after a whole character
      {"a\xF0\x9F\x98\x80\xBF\xBF", {U'a', 0x1F600, R, R}},
      {"\x80\x80\x80\x80\x80", {R, R, R, R, R}},
  };
  // Each sequence length, encoded and decoded.
  EXPECT_EQ(encode_utf8(cases[0].chars), cases[0].bytes);
  for (const auto& c : cases) {
    EXPECT_EQ(decode_utf8_lossy(c.bytes), c.chars) << testing::PrintToString(c.bytes);
    EXPECT_EQ(lossy_char_count(c.bytes), c.chars.size()) << testing::PrintToString(c.bytes);
    // A text's end characters read alone, as the whole text reads them, in both readings of
    // bad bytes: the last is read back from the last byte that continues no character.
    EXPECT_EQ(first_char_lossy(c.bytes), c.chars.front()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(last_char_lossy(c.bytes), c.chars.back()) << testing::PrintToString(c.bytes);
    const CodePointView view(c.bytes);
    const std::u32string whole(view.begin(), view.end());
    EXPECT_EQ(first_code_point(c.bytes), whole.front()) << testing::PrintToString(c.bytes);
    EXPECT_EQ(last_code_point(c.bytes), whole.back()) << testing::PrintToString(c.bytes);
  }
  EXPECT_EQ(first_code_point(""), std::nullopt);
  EXPECT_EQ(last_code_point(""), std::nullopt);
}

TEST(GlyphText, RightToLeftGlyphsAreGlued) {
  std::string out = "x";
  push_glyph_text(out, "\xD9\x84\xD8\xA7");  // lam alef
  push_glyph_text(out, "fi");
  push_glyph_text(out, "\xD8\xA8");
  EXPECT_EQ(out, "x\xD9\x84\xEF\xBF\xBE\xD8\xA7" "fi\xD8\xA8");
}

TEST(ByteFallbacks, WindowsAndLatin1) {
  EXPECT_EQ(cp1252_byte_to_char(0x80, true), 0x20AC);
  EXPECT_EQ(cp1252_byte_to_char(0x80, false), 0x80);
  for (std::uint8_t undefined : {0x81, 0x8D, 0x8F, 0x90, 0x9D}) EXPECT_EQ(cp1252_byte_to_char(undefined, true), undefined);
  const std::vector<std::uint8_t> b = {0x01, 0x41, 0x9F};
  EXPECT_EQ(bytes_as_cp1252_text(b, true), "\x01" "A\xC5\xB8");
  EXPECT_EQ(hex_bytes_upper(b), "01419F");
}

TEST(SymbolRemaps, PrivateUseAndTexMaths) {
  const auto r = remap_symbol_private_use("\xEF\x80\xA1\xEF\x82\xB7\xEF\x83\xBC\xEF\x80\x85");  // F021 F0B7 F0FC F005
  EXPECT_EQ(r.text, "!\xE2\x80\xA2\xE2\x9C\x93\xEF\x80\x85");
  EXPECT_TRUE(r.changed);
  EXPECT_FALSE(remap_symbol_private_use("\xEF\x80\x85").changed);
  EXPECT_EQ(remap_symbol_private_use("\xEF\x81\x81\xEF\x80\x9F").text, "A\xEF\x80\x9F");  // F041, F01F stays
  EXPECT_EQ(remap_tex_maths_symbols("\xC2\xBC\xC2\xBD\xC3\x9E\xC3\xB0\xC3\xBE"), "=-)(+");
  EXPECT_EQ(mirror_bracket_char('('), U')');
  EXPECT_FALSE(mirror_bracket_char('A'));
}

TEST(MapDecoders, EmptiedWhenMostCodesMiss) {
  ToUnicodeMap m;
  m.code_byte_length = 2;
  m.char_map[1] = "a";
  m.char_map[2] = "\x01";
  fill_code_map_gaps(m);
  auto two = [](std::initializer_list<int> codes) {
    std::vector<std::uint8_t> b;
    for (int c : codes) {
      b.push_back(static_cast<std::uint8_t>(c >> 8));
      b.push_back(static_cast<std::uint8_t>(c));
    }
    return b;
  };
  // Control-only answers are misses but do not empty the text.
  auto r = decode_bytes_with_code_map(m, two({2, 2, 1}));
  EXPECT_EQ(r.text, "\xEF\xBF\xBD\xEF\xBF\xBD" "a");
  EXPECT_EQ(r.misses, 2u);
  EXPECT_EQ(r.emitted, 3u);
  r = decode_bytes_with_code_map(m, two({7, 8, 1}));
  EXPECT_EQ(r.text, "");
  EXPECT_EQ(r.emitted, 0u);
  EXPECT_EQ(r.codes, 3u);

  ToUnicodeMap one;
  one.code_byte_length = 1;
  one.char_map[0x41] = "A";
  const std::vector<std::uint8_t> bytes = {0x41, 0x41, 0x05};
  r = decode_bytes_with_code_map(one, bytes);
  EXPECT_EQ(r.text, "AA");  // a low byte appends nothing
  EXPECT_EQ(r.emitted, 2u);
  const std::vector<std::uint8_t> latin = {0x41, 0x05, 0xE9};
  EXPECT_EQ(decode_bytes_with_code_map(one, latin).text, "");  // two misses of three codes

  const auto entries = decode_bytes_with_fallbacks(bytes, one, nullptr, &m);
  ASSERT_EQ(entries.size(), 3u);
  EXPECT_EQ(entries[0].text, "A");
  EXPECT_FALSE(entries[1].miss);
  EXPECT_TRUE(entries[2].miss);
  EXPECT_FALSE(entries[2].text);
}

TEST(ByteFallbacks, EachByteFromTheFirstMapWithACleanText) {
  ToUnicodeMap primary, second, third;
  primary.code_byte_length = second.code_byte_length = third.code_byte_length = 1;
  primary.char_map[0x01] = "\x02";  // control characters only
  primary.char_map[0x02] = "\x02";
  primary.char_map[0x41] = "A";
  primary.char_map[0x42] = "\xEF\xBF\xBD";
  second.char_map[0x02] = "b";
  third.char_map[0x42] = "B";
  struct Case {
    std::uint8_t byte;
    const ToUnicodeMap* third;
    std::optional<std::string> text;
    bool fallback;
  } cases[] = {
      {0x41, &third, "A", false},
      {0x01, &third, "\xEF\xBF\xBD", true},  // control-only, no clean text elsewhere
      {0x02, &third, "b", false},
      {0x42, &third, "B", false},
      {0x42, nullptr, std::nullopt, true},
      {0x7F, &third, std::nullopt, true},
  };
  for (const Case& c : cases) {
    const std::uint8_t bytes[] = {c.byte};
    const auto entries = decode_bytes_with_fallbacks(bytes, primary, &second, c.third);
    ASSERT_EQ(entries.size(), 1u);
    EXPECT_EQ(entries[0].text, c.text) << int(c.byte);
    EXPECT_EQ(entries[0].miss, c.fallback) << int(c.byte);
  }
  const std::uint8_t latin[] = {0x41, 0x80, 0xE9};
  EXPECT_EQ(bytes_as_cp1252_text(latin, false), "A\xC2\x80\xC3\xA9");
}

}  // namespace
}  // namespace pdf_kestrel
