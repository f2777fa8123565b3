/*
 * Builds small PDF documents in memory and checks what text a font still gets when it has no
 * ToUnicode map. The bytes of glyph36_program go into a document, the loaded font object goes
 * through a fallback builder, and text_of looks up one code in the map that comes back. The
 * composite cases also read the captured log, which tells the fallback steps apart where their
 * maps could look alike. The other tests call the font dictionary readers directly, on /W arrays
 * and /CIDToGIDMap streams.
 */
#include "fonts/fallback_maps.h"

#include <gtest/gtest.h>

#include "fonts/font_documents_for_tests.h"
#include "fonts/truetype_builder_for_tests.h"

namespace pdf_kestrel {
namespace {

using testing_fonts::Type0Parts;

// 40 glyphs; the cmap sends "A" to glyph 36.
std::vector<std::uint8_t> glyph36_program() {
  testing_fonts::TestFont font;
  font.glyphs.assign(40, {});
  font.cmap = std::map<std::uint16_t, std::uint16_t>{{'A', 36}};
  return testing_fonts::build_truetype(font);
}

// A missing map and a code absent from a map both come back as nullopt, so a case that expects no
// text need not say which of the two it means.
std::optional<std::string> text_of(const std::optional<ToUnicodeMap>& map, std::uint16_t code) {
  if (!map) return std::nullopt;
  return code_map_lookup(*map, code);
}

TEST(FallbackCodeMaps, IdentityFontsReadTheirEmbeddedProgram) {
  struct Case {
    const char* name;
    Type0Parts parts;
    std::uint16_t code;
    std::optional<std::string> want;
    const char* message;
  };
  Type0Parts plain;
  plain.program = glyph36_program();
  Type0Parts rekeyed = plain;
  // Two big-endian entries: CID 0 goes to glyph 0 and CID 1 to glyph 0x24, which is 36. The "A"
  // that the program has at glyph 36 must therefore be found under code 1.
  rekeyed.cid_to_gid = std::vector<std::uint8_t>{0x00, 0x00, 0x00, 0x24};
  Type0Parts identity_name = plain;
  identity_name.descendant_extra = "/CIDToGIDMap /Identity";
  Type0Parts one_byte_table = plain;
  // One byte cannot hold a 16-bit entry, so the table counts as absent and "A" stays under glyph
  // id 36.
  one_byte_table.cid_to_gid = std::vector<std::uint8_t>{0x24};
  Type0Parts not_identity = plain;
  not_identity.encoding = "/UniJIS-UCS2-H";
  Type0Parts japan1;
  japan1.ordering = "Japan1";
  const Case cases[] = {
      {"keyed by glyph id", plain, 36, "A", "Fallback TrueType CMap (Type0+ToUnicode) char_map=1"},
      {"rekeyed by the CIDToGIDMap stream", rekeyed, 1, "A", "TrueType CMap repaired with CIDToGIDMap: 1"},
      {"the name Identity is no table", identity_name, 36, "A", "Fallback TrueType CMap (Type0+ToUnicode)"},
      {"a one-byte stream is no table", one_byte_table, 36, "A", "Fallback TrueType CMap (Type0+ToUnicode)"},
      {"no fallback for other encodings", not_identity, 36, std::nullopt, nullptr},
      {"the character collection without a program", japan1, 1, " ", "Fallback CIDSystemInfo CMap"},
  };
  for (const Case& c : cases) {
    // The capture has to exist before the builder runs, as the expected message is logged during
    // that call.
    testing::LogCapture log("pdf_kestrel::tounicode");
    auto doc = testing_fonts::load_objects(testing_fonts::type0_objects(c.parts));
    ASSERT_TRUE(doc) << c.name;
    const Object font = *doc->object(testing_fonts::kFontObject);
    const auto map = type0_fallback_code_map(font, *doc);
    EXPECT_EQ(text_of(map, c.code), c.want) << c.name;
    const std::string text = log.text();
    if (c.message) {
      EXPECT_NE(text.find(c.message), std::string::npos) << c.name << "\n" << text;
    }
    if (c.parts.program && c.want) {
      // The program's table is reported before the map built from it.
      EXPECT_LT(text.find("TrueType cmap: 1 GID\xE2\x86\x92Unicode entries"), text.find("Fallback")) << c.name;
    }
  }
}

TEST(FallbackCodeMaps, ProgramStreamsComeFromTheDescriptor) {
  auto program = glyph36_program();
  const std::string program_chars = testing_fonts::chars_of_bytes(program);
  const struct {
    const char* name;
    std::string descriptor;
    bool want;
  } cases[] = {
      {"FontFile2 stream", "/FontFile2 5 0 R", true},
      {"FontFile3 stream", "/FontFile3 5 0 R", true},
      {"no program entry", "", false},
      {"FontFile2 leading to a dictionary ends the search", "/FontFile2 6 0 R /FontFile3 5 0 R", false},
  };
  for (const auto& c : cases) {
    auto doc = testing_fonts::load_objects({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [] /Count 0 >>",
        "<< /Type /Font /Subtype /TrueType /BaseFont /Test /FontDescriptor 4 0 R >>",
        "<< /Type /FontDescriptor /FontName /Test " + c.descriptor + " >>",
        testing::stream_object("", program_chars),
        "<< /Not /AStream >>",
    });
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(font_program_of(*doc->object(3), *doc).has_value(), c.want) << c.name;
    // A simple font's map is keyed by character code, so "A" is looked up at 65 here and not at
    // glyph 36 as in the composite cases.
    EXPECT_EQ(text_of(simple_font_fallback_code_map(*doc->object(3), *doc), 'A'),
              c.want ? std::optional<std::string>("A") : std::nullopt)
        << c.name;
  }
}

// "65 90 600" is a range, so the listed CIDs are 65 to 90 and their median lies above 65. "32 [500
// 500 500]" lists 32, 33 and 34, which is too low. In the last case 60 and 70 to 80 are listed,
// and the closing 90 has no width to complete an entry. An array that lists no CID gives false.
TEST(WCidsLookLikeUnicode, TheMedianListedCidDecides) {
  const struct {
    std::string w;
    bool want;
  } cases[] = {
      {"/W [65 90 600]", true},
      {"/W [32 [500 500 500]]", false},
      {"/W [1 2]", false},
      {"/W 7 0 R", false},  // only a direct array counts
      {"/W []", false},
      {"/W [60 [500] 70 80 500 90]", true},
  };
  for (const auto& c : cases) {
    // The three null objects take numbers 4 to 6, so that the array becomes object 7, the one "/W
    // 7 0 R" refers to.
    auto doc = testing_fonts::load_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                            "<< /Type /Font /Subtype /CIDFontType2 " + c.w + " >>", "null", "null",
                                            "null", "[65 90 600]"});
    ASSERT_TRUE(doc) << c.w;
    EXPECT_EQ(w_cids_look_like_unicode(*doc->object(3)), c.want) << c.w;
  }
}

TEST(WCidsLookLikeUnicode, RepeatedHugeSpansStopEarly) {
  // 30,000 entries of 0..60000 would be nearly two billion insertions without a bound.
  std::string w = "/W [";
  // Each round adds one complete range, first CID 0, last CID 60000, width 1. Repeating the same
  // range leaves the median at 30000, so stopping early does not change the answer.
  for (int i = 0; i < 30000; ++i) w += "0 60000 1 ";
  w += "]";
  const Object font = QPDFObjectHandle::parse("<< /Subtype /CIDFontType2 " + w + " >>");
  EXPECT_TRUE(w_cids_look_like_unicode(font));  // median 30000
}

TEST(CidToGidTable, OnlyDecodableStreamsOfTwoBytesOrMore) {
  const std::pair<std::string, std::optional<std::vector<std::uint16_t>>> cases[] = {
      {"/CIDToGIDMap 4 0 R", std::vector<std::uint16_t>{0x0024, 0x0102}},
      {"/CIDToGIDMap 5 0 R", std::nullopt},  // one byte
      {"/CIDToGIDMap /Identity", std::nullopt},
      {"", std::nullopt},
  };
  for (const auto& [entry, want] : cases) {
    // The first stream is 00 24 01 02 03: two whole entries, 0x0024 and 0x0102, and an odd last
    // byte that is dropped. Its length is passed explicitly because a C string would end at the
    // leading zero byte.
    auto doc = testing_fonts::load_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                            "<< /Type /Font /Subtype /CIDFontType2 " + entry + " >>",
                                            testing::stream_object("", std::string("\x00\x24\x01\x02\x03", 5)),
                                            testing::stream_object("", "\x07")});
    ASSERT_TRUE(doc) << entry;
    EXPECT_EQ(cid_to_gid_table(*doc->object(3), *doc), want) << entry;
  }
}

}  // namespace
}  // namespace pdf_kestrel
