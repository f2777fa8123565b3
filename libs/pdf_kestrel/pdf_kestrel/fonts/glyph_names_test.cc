/*
 * Tests glyph name lookup and the base encoding tables through lists of cases. The two name tests
 * share many inputs but expect different answers, which pins down where the text lookup and the
 * one-character lookup part ways. The encoding test first counts the filled codes of each table
 * and then samples codes that are easy to get wrong.
 */
#include "pdf_kestrel/fonts/glyph_names.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/fonts/base_encodings.h"

namespace pdf_kestrel {
namespace {

// Returns an optional so that it can stand directly in the text field of a case.
std::optional<std::string> u8(char32_t cp) {
  std::string s;
  append_utf8(s, cp);
  return s;
}

// The size is fixed by the generated list, so adding or removing an entry there means changing
// this number.
TEST(GlyphNames, ListHoldsTheSingleCodeEntriesAndExtras) { EXPECT_EQ(glyph_list_size(), 4528u); }

TEST(GlyphNames, ToUnicode) {
  struct Case {
    std::string name;
    std::optional<std::string> text;
  };
  // The cases cover suffixes cut at the first dot, ligature parts that must all resolve, and digit
  // counts: "uni" needs multiples of four, "u" four to six. Note that f_f_i gives three letters
  // but ffi the single U+FB03.
  const Case cases[] = {
      {"A", "A"}, {"A.sc", "A"}, {"A.alt.2", "A"}, {".notdef", std::nullopt}, {"", std::nullopt},
      {"f_f_i", "ffi"}, {"ffi", u8(0xFB03)}, {"f_i.liga", "fi"}, {"f__i", std::nullopt}, {"_f", std::nullopt},
      {"f_", std::nullopt}, {"uni0041_uni0042", "AB"}, {"f_zzz", std::nullopt},
      {"uni0041", "A"}, {"uni00e9", u8(0xE9)}, {"uni00410042", "AB"}, {"uniF041", "A"},
      {"uniD800", std::nullopt}, {"uni004", std::nullopt}, {"uni", std::nullopt},
      {"u0041", "A"}, {"u1F600", u8(0x1F600)}, {"u110000", std::nullopt}, {"uD800", std::nullopt},
      {"u041", std::nullopt}, {"u0000041", std::nullopt}, {"uni0041.sc", "A"}, {"u1F600.alt", u8(0x1F600)},
      {"ft", "ft"}, {"fx", std::nullopt}, {"controlSOT", u8(0x02)}, {"controlSTX", u8(0x01)},
      {"controlNULL", u8(0x00)}, {"dalethatafpatah", std::nullopt}, {"a71", u8(0x25CF)}, {"a1", u8(0x2701)},
      {"summationdisplay", u8(0x2211)}, {"bracehtipupright", u8(0xFE38)},
      // The list's last name, names that begin their neighbour's, and near misses of both.
      {"AE", u8(0xC6)}, {"AEacute", u8(0x1FC)}, {"AEacut", std::nullopt}, {"zukatakana", u8(0x30BA)},
      {"zukatakanb", std::nullopt}, {"zukatakan", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph_name_to_unicode(c.name), c.text) << c.name;
}

TEST(GlyphNames, ToChar) {
  struct Case {
    std::string name;
    std::optional<char32_t> ch;
  };
  // Unlike the text lookup, this one accepts trailing characters after uni0041, a plus sign and
  // u0000041, yet rejects u1F600.alt, whose suffix is not cut before the hex is parsed. u41 is too
  // short.
  const Case cases[] = {
      {"f_f_i", 0xFB03}, {"ffi", 0xFB03}, {"A.sc", 'A'}, {"uni0041.sc", 'A'}, {"uni0041xyz", 'A'},
      {"uniF041", 'A'}, {"uni+041", 'A'}, {"u0000041", 'A'}, {"u+041", 'A'}, {"u1F600.alt", std::nullopt},
      {"uniD800", std::nullopt}, {"u110000", std::nullopt}, {"zzz", std::nullopt}, {"u41", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(glyph_name_to_char(c.name), c.ch) << c.name;
}

TEST(BaseEncodings, TablesHoldThePublishedCodes) {
  struct Case {
    BaseEncodingKind kind;
    int codes;
  };
  for (const Case& c : {Case{BaseEncodingKind::Standard, 149}, Case{BaseEncodingKind::WinAnsi, 224},
                        Case{BaseEncodingKind::MacRoman, 223}, Case{BaseEncodingKind::MacExpert, 165},
                        Case{BaseEncodingKind::Symbol, 189}, Case{BaseEncodingKind::ZapfDingbats, 202},
                        Case{BaseEncodingKind::None, 0}}) {
    int n = 0;
    // A negative entry marks a code without a character, so this counts the codes that are filled.
    for (std::int32_t cp : base_encoding_table(c.kind)) n += cp >= 0;
    EXPECT_EQ(n, c.codes) << static_cast<int>(c.kind);
  }
  struct Code {
    BaseEncodingKind kind;
    std::uint8_t code;
    std::optional<char32_t> cp;
  };
  // The samples favour codes where tables disagree or two codes share a character: 0x27 is a curly
  // quote in Standard but straight in WinAnsi, and WinAnsi gives a bullet for 0x7F, 0x81 and 0x9D,
  // a space for 0xA0 and a hyphen for 0xAD.
  const Code codes[] = {
      {BaseEncodingKind::Standard, 0x27, 0x2019}, {BaseEncodingKind::Standard, 0x60, 0x2018},
      {BaseEncodingKind::Standard, 0xAE, 0xFB01},  {BaseEncodingKind::Standard, 0x80, std::nullopt},
      {BaseEncodingKind::WinAnsi, 0x27, 0x27},     {BaseEncodingKind::WinAnsi, 0x80, 0x20AC},
      {BaseEncodingKind::WinAnsi, 0x7F, 0x2022},   {BaseEncodingKind::WinAnsi, 0x81, 0x2022},
      {BaseEncodingKind::WinAnsi, 0x9D, 0x2022},   {BaseEncodingKind::WinAnsi, 0xA0, 0x20},
      {BaseEncodingKind::WinAnsi, 0xAD, 0x2D},     {BaseEncodingKind::WinAnsi, 0x1F, std::nullopt},
      {BaseEncodingKind::MacRoman, 0xAD, 0x2260},  {BaseEncodingKind::MacRoman, 0xBD, 0x2126},
      {BaseEncodingKind::MacRoman, 0xF0, 0xF8FF},  {BaseEncodingKind::MacRoman, 0xDB, 0xA4},
      {BaseEncodingKind::MacRoman, 0xCA, 0x20},    {BaseEncodingKind::MacExpert, 0x56, 0xFB00},
      {BaseEncodingKind::Symbol, 0x61, 0x03B1},    {BaseEncodingKind::ZapfDingbats, 0x21, 0x2701},
      {BaseEncodingKind::ZapfDingbats, 0x80, 0x2768}, {BaseEncodingKind::ZapfDingbats, 0x8D, 0x2775},
  };
  for (const Code& c : codes) {
    // The casts make a failure print numbers; a std::uint8_t would be streamed as a character.
    EXPECT_EQ(base_encoding_to_unicode(c.kind, c.code), c.cp) << static_cast<int>(c.kind) << " " << int(c.code);
  }
  EXPECT_EQ(base_encoding_from_name("WinAnsiEncoding"), BaseEncodingKind::WinAnsi);
  // Names are matched with case. SymbolEncoding gives None although a Symbol table exists, as that
  // table cannot be chosen by this name.
  EXPECT_EQ(base_encoding_from_name("winansiencoding"), BaseEncodingKind::None);
  EXPECT_EQ(base_encoding_from_name("SymbolEncoding"), BaseEncodingKind::None);
}

}  // namespace
}  // namespace pdf_kestrel
