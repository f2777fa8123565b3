/*
 * Exercises the path from encoding dictionaries to decoded text. The first group parses small
 * dictionaries through diff and checks which map or list each code lands in, along with the log
 * lines written on the way. The FontEncoding group goes one step further and decodes byte strings,
 * either from a parsed font or from a table filled by hand.
 */
#include "pdf_kestrel/fonts/differences.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/reader/font_encoding.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

Object parse(const std::string& text) { return Object::parse(text); }

// A missing result is recorded as a failure but does not stop the test: the checks then run on an
// empty EncodingDifferences, where a call to at() throws.
EncodingDifferences diff(const std::string& encoding, std::optional<std::string> base = std::nullopt) {
  auto d = apply_encoding_differences(parse(encoding), base);
  EXPECT_TRUE(d) << encoding;
  return d.value_or(EncodingDifferences{});
}

TEST(Differences, MapsCodesToCharactersAndNames) {
  // A number sets the code and each name then takes the next one, so /A is 65, /B is 66 and
  // /eacute starts again at 200.
  const auto d = diff("<< /Differences [ 65 /A /B 200 /eacute ] >>");
  EXPECT_EQ(d.code_chars, (std::unordered_map<std::uint8_t, char32_t>{{65, 'A'}, {66, 'B'}, {200, U'\u00E9'}}));
  EXPECT_EQ(d.named_codes, (std::set<std::uint8_t>{65, 66, 200}));
  EXPECT_EQ(d.code_glyph_names.at(200), "eacute");
  EXPECT_EQ(d.base_encoding, BaseEncodingKind::None);
}

TEST(Differences, BaseEncodingAlone) {
  EXPECT_EQ(diff("<< /BaseEncoding /WinAnsiEncoding >>").base_encoding, BaseEncodingKind::WinAnsi);
  // An unknown base encoding with no /Differences leaves nothing to report, hence no result at
  // all.
  EXPECT_FALSE(apply_encoding_differences(parse("<< /BaseEncoding /Foo >>"), std::nullopt));
  // SymbolEncoding is not accepted as a base name either, but the differences still give a result,
  // with the base left at None.
  EXPECT_EQ(diff("<< /BaseEncoding /SymbolEncoding /Differences [ 1 /a ] >>").base_encoding, BaseEncodingKind::None);
}

TEST(Differences, CodesWrapReplaceAndSkipReals) {
  // Codes count in eight bits: after 255 the next name gets 0.
  auto wrap = diff("<< /Differences [ 255 /a /b ] >>");
  EXPECT_EQ(wrap.code_chars.at(255), 'a');
  EXPECT_EQ(wrap.code_chars.at(0), 'b');
  EXPECT_EQ(diff("<< /Differences [ 32 /space 32 /bullet ] >>").code_chars.at(32), U'\u2022');
  // The later name for a code wins, and the earlier one must also leave the gid lists, or code 5
  // would count both as a glyph number and as 'A'.
  auto replaced = diff("<< /Differences [ 5 /g12 5 /A ] >>");
  EXPECT_EQ(replaced.code_chars.at(5), 'A');
  EXPECT_TRUE(replaced.gid_codes.empty());
  EXPECT_TRUE(replaced.gid_glyphs.empty());
  // A real number does not set the code, so /A stays at the starting code 0 and not at 10.
  EXPECT_EQ(diff("<< /Differences [ 10.0 /A ] >>").code_chars.at(0), 'A');
  // Integers outside a byte keep their low eight bits: 300 - 256 = 44, and -1 becomes 255.
  EXPECT_EQ(diff("<< /Differences [ 300 /A -1 /B ] >>").code_chars,
            (std::unordered_map<std::uint8_t, char32_t>{{44, 'A'}, {255, 'B'}}));
}

TEST(Differences, LigaturesGidNamesAndUnmappedWithTheirLogLines) {
  testing::LogCapture log("pdf_kestrel::extractor::fonts");
  // Codes 1 to 5 each take a different route: two characters, a single ligature character, two
  // numeric names, and a name with no meaning.
  auto d = diff("<< /Differences [ 1 /f_i /ffi /g7 /cid9 /foo ] >>");
  EXPECT_EQ(d.code_texts.at(1), "fi");
  EXPECT_EQ(d.code_chars.at(2), U'\uFB03');
  EXPECT_EQ(d.gid_codes, (std::vector<std::uint8_t>{3, 4}));
  EXPECT_EQ(d.unmapped_names.at(5), "foo");
  const std::string text = log.text();
  EXPECT_NE(text.find("  Differences: code=0x01 glyph=f_i (ligature)"), std::string::npos) << text;
  EXPECT_NE(text.find("  Differences: code=0x02 glyph=ffi (ligature)"), std::string::npos);
  EXPECT_NE(text.find("  Differences: code=0x05 glyph=foo (unmapped)"), std::string::npos);
  // Of the five names, the total counts just the two that gave text; the numeric ones have their
  // own line and foo is logged as unmapped.
  EXPECT_NE(text.find("  Differences: 2 total entries, 2 ligatures"), std::string::npos);
  EXPECT_NE(text.find("  Differences: 2 gid-encoded glyphs (decodable only via ToUnicode)"), std::string::npos);
}

TEST(Differences, FontSpecificGlyphs) {
  const std::string enc = "<< /Differences [ 7 /g431 ] >>";
  // The subset prefix "ABCDEF+" is ignored when the font name is matched.
  EXPECT_EQ(diff(enc, "ABCDEF+Aptos").code_chars.at(7), U'\uFB00');
  // Aptos-Bold does not match, so g431 remains a plain glyph number and its code is listed in
  // gid_codes.
  EXPECT_EQ(diff(enc, "Aptos-Bold").gid_codes, (std::vector<std::uint8_t>{7}));
  EXPECT_EQ(font_specific_glyph_char("g431", "APTOS"), U'\uFB00');
}

TEST(Differences, NumericGlyphNames) {
  struct Case {
    std::string name;
    std::optional<NumericGlyphName> result;
  };
  // Leading zeros are accepted (g007 is 7), 65535 is the highest value, and after the prefix there
  // must be digits and nothing else.
  for (const Case& c : {Case{"gid12", NumericGlyphName{false, 12}}, Case{"cid9", NumericGlyphName{true, 9}},
                        Case{"g007", NumericGlyphName{false, 7}}, Case{"glyphs12", std::nullopt},
                        Case{"g65536", std::nullopt}, Case{"G65535", NumericGlyphName{false, 65535}},
                        Case{"index", std::nullopt}, Case{"gx1", std::nullopt}}) {
    EXPECT_EQ(numeric_glyph_name(c.name), c.result) << c.name;
  }
}

TEST(Differences, BuiltinCodeTextsAndMerge) {
  std::vector<std::pair<std::uint8_t, std::string>> pairs{{65, "A"}, {66, "gravecomb"}, {67, "uniE000"}, {68, "foo"}};
  // Code 65 is excluded by the caller and the other three names give no text, so the result is
  // empty until 69 is added.
  EXPECT_TRUE(builtin_code_texts(pairs, {65}, std::nullopt).empty());
  pairs.emplace_back(69, "B");
  EXPECT_EQ(builtin_code_texts(pairs, {65}, std::nullopt), (std::unordered_map<std::uint8_t, std::string>{{69, "B"}}));
  std::unordered_map<std::uint8_t, char32_t> chars{{2, 'z'}};
  std::unordered_map<std::uint8_t, std::string> texts{{1, "ab"}};
  // Code 1 moves from texts to chars, code 2 moves from chars to texts, and the empty text for 3
  // adds nothing, so no code ends up in both maps.
  merge_code_texts({{1, "x"}, {2, "xy"}, {3, ""}}, chars, texts);
  EXPECT_EQ(chars, (std::unordered_map<std::uint8_t, char32_t>{{1, 'x'}}));
  EXPECT_EQ(texts, (std::unordered_map<std::uint8_t, std::string>{{2, "xy"}}));
}

TEST(FontEncoding, BaseEncodingWithDifferencesDecodesBytes) {
  // Differences override the base: A becomes "fi" and B, named .notdef, decodes to nothing, while
  // 0x80 and C still come from WinAnsi.
  auto enc = font_encoding(parse(
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /BaseEncoding /WinAnsiEncoding "
      "/Differences [ 65 /f_i 66 /.notdef ] >> >>"));
  ASSERT_TRUE(enc);
  // The literal is split because B and C are hex digits and would otherwise be read as part of the
  // \x80 escape.
  const std::string bytes = "A\x80" "BC";
  EXPECT_EQ(decode_with_encoding(*enc, as_bytes(bytes)), "fi\xE2\x82\xAC" "C");
  EXPECT_FALSE(font_encoding(parse("<< /Type /Font /Subtype /Type0 /Encoding /Identity-H >>")));
  EXPECT_FALSE(font_encoding(parse("<< /Type /Font /Subtype /Type1 /Encoding /NoSuchEncoding >>")));
  // Symbol needs no /Encoding entry: its built-in table turns 'a' into U+03B1.
  auto symbol = font_encoding(parse("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>"));
  ASSERT_TRUE(symbol);
  EXPECT_EQ(decode_with_encoding(*symbol, as_bytes("a")), "\xCE\xB1");
}

TEST(FontEncoding, ShortAndLongStringsDecodeAlike) {
  // A long string is decoded through tables of the codes: the same text as code by code, with
  // codes of several bytes, of one and of none, and with one-byte codes alone.
  PdfFontEncoding mixed;
  mixed.code_texts['a'] = "a";
  mixed.code_texts['f'] = "fi";
  mixed.code_texts[0x80] = "\xE2\x82\xAC";
  // A code mapped to an empty text must decode like one with no entry, such as 'z': it adds
  // nothing.
  mixed.code_texts['x'] = "";
  PdfFontEncoding single;
  single.code_texts['a'] = "b";
  single.code_texts[' '] = " ";
  struct Case {
    const PdfFontEncoding* encoding;
    std::string unit, decoded;
  };
  const std::vector<Case> cases = {
      {&mixed, "af\x80xz", "afi\xE2\x82\xAC"},
      // Longer codes, but fewer bytes of text than the string has.
      {&mixed, "axfxxx", "afi"},
      {&single, "a a\x01", "b b"},
      {&single, "zz", ""},
  };
  // With units of 2 to 6 bytes, the strings run from 2 to 1800 bytes, and the expected text is the
  // unit's text repeated as often.
  for (const Case& c : cases)
    for (int repeats : {1, 60, 300}) {
      std::string bytes, expected;
      // The comma joins both appends into one loop body, so input and expectation grow together.
      for (int r = 0; r < repeats; ++r) bytes += c.unit, expected += c.decoded;
      EXPECT_EQ(decode_with_encoding(*c.encoding, as_bytes(bytes)), expected) << c.unit << " " << repeats;
    }
}

}  // namespace
}  // namespace pdf_kestrel
