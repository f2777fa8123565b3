/*
 * Runs the table building on small documents assembled from object strings, so that fonts,
 * ToUnicode streams and embedded programs pass through the real parser. prepare() builds the
 * one-page document, makes the code maps and returns the tables with the document; tounicode()
 * writes the CMap streams. The tests go from the plain encodings to the flag for glyphs named by
 * number, then to the corrections of ToUnicode maps without and with a confirming Type1C program,
 * and end with the Type0 flags.
 */
#include "fonts/simple_font_tables.h"

#include <gtest/gtest.h>

#include "fonts/document_code_maps.h"
#include "fonts/font_documents_for_tests.h"
#include "fonts/truetype_builder_for_tests.h"

namespace pdf_kestrel {
namespace {

// The document is empty if loading failed, and the result then holds only defaults, so a test that
// expects empty tables should check the document too.
struct Prepared {
  std::optional<Document> doc;
  SimpleFontPreparation result;
};

// One page whose /F1 is object 5; `extra` objects follow from 6 on. The ToUnicode maps are the pre-pass's.
Prepared prepare(const std::string& font, const std::vector<std::string>& extra = {}) {
  // The position in this list is the object number, which the references rely on: the font must
  // stay fifth, and the first extra object is 6.
  std::vector<std::string> objects = {
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R /Resources << /Font << /F1 5 0 R >> >> >>",
      testing::stream_object("", "BT ET"),
      font,
  };
  objects.insert(objects.end(), extra.begin(), extra.end());
  Prepared p;
  p.doc = testing_fonts::load_objects(objects);
  if (!p.doc) return p;
  // The maps must exist before the tables are built, since the corrections and the glyph flag look
  // them up by the object number of /ToUnicode.
  const auto maps = prebuild_tounicode_maps(*p.doc);
  FontProgramCache cache;
  p.result = prepare_simple_font_tables(*p.doc, page_fonts(p.doc->pages().front()), maps, cache);
  return p;
}

// Entries are pairs of hex strings, a one-byte code and its UTF-16BE text: {"41", "0041"} maps
// code 65 to "A".
std::string tounicode(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::string out =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n" +
      std::to_string(entries.size()) + " beginbfchar\n";
  for (const auto& [code, text] : entries) out += "<" + code + "> <" + text + ">\n";
  return out + "endbfchar\nendcmap\n";
}

TEST(SimpleFontTables, TablesByFont) {
  // With no /Encoding and no symbolic name there is nothing to store, so the font gets no table at
  // all.
  auto none = prepare("<< /Type /Font /Subtype /TrueType /BaseFont /Arial >>");
  EXPECT_TRUE(none.result.tables.empty());
  auto named = prepare("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>");
  ASSERT_TRUE(named.result.tables.contains("F1"));
  const SimpleFontTable& t = named.result.tables.at("F1");
  // An /Encoding given as a name goes into the named encoding and leaves the base encoding, which
  // /Differences or a symbolic font would set, at None.
  EXPECT_EQ(t.named_encoding, BaseEncodingKind::WinAnsi);
  EXPECT_EQ(t.base_encoding, BaseEncodingKind::None);
  EXPECT_TRUE(t.code_chars.empty() && t.code_texts.empty() && t.blank_codes.empty());
  auto symbol = prepare("<< /Type /Font /Subtype /Type1 /BaseFont /Symbol >>");
  EXPECT_EQ(symbol.result.tables.at("F1").base_encoding, BaseEncodingKind::Symbol);
  // In /Differences the names take consecutive codes from the number on: /A is 65 and /g12 is 66.
  auto type3 = prepare("<< /Type /Font /Subtype /Type3 /Encoding << /Differences [65 /A /g12] >> >>");
  const SimpleFontTable& t3 = type3.result.tables.at("F1");
  EXPECT_EQ(t3.code_chars.at(65), U'A');
  EXPECT_TRUE(t3.named_codes.contains(66));
  EXPECT_FALSE(type3.result.has_gid_encoded_fonts);  // Type 3 fonts are never flagged
}

TEST(SimpleFontTables, GlyphIdFlag) {
  // The dictionary is left open so that each case can add /ToUnicode or nothing before closing it.
  // The font has no embedded program, so codes 12 and 13 can be read only through the map.
  const std::string font =
      "<< /Type /Font /Subtype /TrueType /BaseFont /X /Encoding << /Differences [12 /g12 /g13] >>";
  const struct {
    const char* name;
    std::optional<std::string> cmap;
    bool flagged;
  } cases[] = {
      {"no ToUnicode", std::nullopt, true},
      {"a ToUnicode text for code 12", tounicode({{"0C", "0041"}}), false},
      {"only U+FFFD", tounicode({{"0C", "FFFD"}, {"0D", "FFFD"}}), true},
  };
  for (const auto& c : cases) {
    auto p = c.cmap ? prepare(font + " /ToUnicode 6 0 R >>", {testing::stream_object("", *c.cmap)}) : prepare(font + " >>");
    ASSERT_TRUE(p.doc) << c.name;
    EXPECT_EQ(p.result.has_gid_encoded_fonts, c.flagged) << c.name;
  }
}

TEST(SimpleFontTables, ToUnicodeOverrides) {
  // Differences /A /B over a map giving A and B: trivial codes whose texts agree, nothing to correct.
  auto agree = prepare("<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /A /B] >> "
                       "/ToUnicode 6 0 R >>",
                       {testing::stream_object("", tounicode({{"41", "0041"}, {"42", "0042"}}))});
  EXPECT_TRUE(agree.result.tables.at("F1").override_texts.empty());
  // Differences give é, ü, ö where the map repeats A, B, C and gives those letters to other codes:
  // three letters found elsewhere, but without a Type1C program to confirm the glyphs nothing is kept.
  auto letters = prepare(
      "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /eacute /udieresis /odieresis] >> "
      "/ToUnicode 6 0 R >>",
      {testing::stream_object("", tounicode({{"41", "0041"}, {"42", "0042"}, {"43", "0043"}, {"E9", "00E9"},
                                             {"FC", "00FC"}, {"F6", "00F6"}}))});
  // The function is also called directly, so that an empty result is seen at its source and not
  // only in the finished table.
  ASSERT_TRUE(letters.doc);
  const auto font = *letters.doc->object(5);
  auto d = read_font_differences(font);
  ASSERT_TRUE(d);
  const auto maps = prebuild_tounicode_maps(*letters.doc);
  EXPECT_TRUE(tounicode_override_texts(*letters.doc, font, *d, maps).empty());
  EXPECT_TRUE(letters.result.tables.at("F1").override_texts.empty());
}

// The font has no /FirstChar or /LastChar, so the map cannot count as shifted and the corrections
// depend on the letters alone: more than two must be given elsewhere in the map, both before and
// after the glyph check.
TEST(SimpleFontTables, ToUnicodeOverridesConfirmedByTheType1CProgram) {
  const std::string cmap = tounicode(
      {{"41", "0041"}, {"42", "0042"}, {"43", "0043"}, {"E9", "00E9"}, {"FC", "00FC"}, {"F6", "00F6"}});
  const std::string font =
      "<< /Type /Font /Subtype /Type1 /BaseFont /X /Encoding << /Differences [65 /eacute /udieresis /odieresis] >> "
      "/ToUnicode 6 0 R /FontDescriptor 7 0 R >>";
  const struct {
    const char* name;
    std::vector<std::string> glyphs;
    std::unordered_map<std::uint8_t, std::string> overrides;
  } cases[] = {
      {"all three glyphs", {"eacute", "udieresis", "odieresis"},
       {{65, "\xC3\xA9"}, {66, "\xC3\xBC"}, {67, "\xC3\xB6"}}},
      // Without odieresis two letters remain, too few to overrule the map.
      {"a glyph missing", {"eacute", "udieresis"}, {}},
  };
  for (const auto& c : cases) {
    // The extra objects become 6 (the map), 7 (the descriptor) and 8 (the program), as the font
    // and descriptor refer to them.
    auto p = prepare(font, {testing::stream_object("", cmap), "<< /Type /FontDescriptor /FontFile3 8 0 R >>",
                            testing::stream_object("/Subtype /Type1C",
                                                   testing_fonts::chars_of_bytes(testing_fonts::build_bare_cff("X", c.glyphs)))});
    ASSERT_TRUE(p.doc) << c.name;
    EXPECT_EQ(p.result.tables.at("F1").override_texts, c.overrides) << c.name;
  }
}

// Three kinds of dictionary are told apart: Type0 gives true, another /Subtype name gives false,
// and none leaves the font out of the map.
TEST(SimpleFontTables, Type0Flags) {
  auto doc = testing_fonts::load_objects(testing_fonts::type0_objects({}));
  ASSERT_TRUE(doc);
  auto flags = collect_into_hash_map(
      {{"F1", *doc->object(5)}, {"F2", *doc->object(6)}, {"F3", *doc->object(7)}});
  EXPECT_EQ(flags, (FontType0Map{{"F1", true}, {"F2", false}}));  // the descriptor has no /Subtype
}

}  // namespace
}  // namespace pdf_kestrel
