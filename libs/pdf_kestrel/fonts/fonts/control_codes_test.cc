/*
 * Runs the repair steps on small PDF documents built in memory. Objects are numbered by their
 * place in the list, starting at 1, which is how the references in the test data find their
 * targets. The collection tests go from a font dictionary to the composed map, the /W test reads
 * widths from a parsed dictionary, and the fill tests start from control_map() and check which
 * codes still have control text afterwards.
 */
#include "fonts/control_codes.h"

#include <set>

#include <gtest/gtest.h>

#include "fonts/font_documents_for_tests.h"
#include "fonts/truetype_builder_for_tests.h"

namespace pdf_kestrel {
namespace {

using testing_fonts::Type0Parts;

// No map and no text for the code look the same here, so a test that goes on to use the map itself
// has to check it first.
std::optional<std::string> text_of(const SharedCodeMap& map, std::uint16_t code) {
  if (!map) return std::nullopt;
  return code_map_lookup(*map, code);
}

SharedCodeMap collection_of(const std::string& encoding, const std::string& ordering,
                                          std::vector<std::string> extra = {}) {
  Type0Parts parts;
  parts.encoding = encoding;
  parts.ordering = ordering;
  auto objects = testing_fonts::type0_objects(parts);
  // Extra objects go to the end of the list, where the first one gets number 11. The cases that
  // write "11 0 R" rely on this.
  objects.insert(objects.end(), extra.begin(), extra.end());
  auto doc = testing_fonts::load_objects(objects);
  if (!doc) return {};
  // The document ends with this function while the map is still used by the caller, so the map
  // must not depend on it.
  return compose_collection_code_map(*doc->object(testing_fonts::kFontObject), *doc);
}

TEST(CollectionCodeMap, EncodingCMapThenTheCollectionsUnicode) {
  // UniGB-UCS2-H takes U+4E00 to a CID that Adobe-GB1 reads as U+4E00 again.
  const auto gb = collection_of("/UniGB-UCS2-H", "GB1");
  // The bytes are U+4E00 in UTF-8, so the way through the CID leads back to the same character.
  EXPECT_EQ(text_of(gb, 0x4E00), "\xE4\xB8\x80");
  ASSERT_TRUE(gb);
  EXPECT_EQ(gb->code_byte_length, 2);
  // Under Identity-H the collection's own map, keyed by CID (GB1 CID 1 is the space).
  EXPECT_EQ(text_of(collection_of("/Identity-H", "GB1"), 1), " ");
  const struct {
    const char* name;
    std::string encoding;
    std::vector<std::string> extra;
  } none[] = {
      {"a reference to the name Identity-H", "11 0 R", {"/Identity-H"}},
      {"a cycle of references", "11 0 R", {"12 0 R", "11 0 R"}},
      {"an ordering without a file", "/Identity-H", {}},
      {"a predefined name that does not exist", "/NoSuchCMap-H", {}},
  };
  for (const auto& c : none) {
    // The ordering is chosen by the name of the case, so renaming that case without changing this
    // line would make it test GB1 instead.
    const std::string ordering = std::string(c.name) == "an ordering without a file" ? "Identity" : "GB1";
    EXPECT_FALSE(collection_of(c.encoding, ordering, c.extra)) << c.name;
  }
}

TEST(CidWidthFromW, EntriesOfBothFormsWithAndWithoutNumbers) {
  // Holds three entries: CIDs 1 to 3 from an array whose second element is not a number, CIDs 10
  // to 20 with width 400, and CIDs 30 to 40 where the array ends before the width.
  const Object font = QPDFObjectHandle::parse("<< /W [1 [250 /x 300] 10 20 400 30 40] >>");
  // The widths are all direct, so the document only serves as the argument for resolving
  // references.
  auto doc = testing_fonts::load_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"});
  ASSERT_TRUE(doc);
  using K = CidWidth::Kind;
  const struct {
    std::uint16_t cid;
    K kind;
    double width;
  } cases[] = {{1, K::Covered, 250},   {2, K::CoveredWithoutNumber, 0}, {3, K::Covered, 300}, {4, K::NotCovered, 0},
               {15, K::Covered, 400},  {35, K::CoveredWithoutNumber, 0}, {41, K::NotCovered, 0}};
  for (const auto& c : cases) {
    const CidWidth w = cid_width_from_w(font, *doc, c.cid);
    EXPECT_EQ(w.kind, c.kind) << c.cid;
    // The width means something only for a CID covered with a number, so the other kinds are
    // checked by kind alone.
    if (c.kind == K::Covered) {
      EXPECT_EQ(w.width, c.width) << c.cid;
    }
  }
}

// A ToUnicode map whose codes 1 and 2 give U+0001 and U+0002, code 3 "C".
ToUnicodeMap control_map() {
  ToUnicodeMap map;
  map.code_byte_length = 2;
  map.char_map = {{1, "\x01"}, {2, "\x02"}, {3, "C"}};
  return map;
}

TEST(FillControlCodes, CodesNamedByDifferencesKeepTheirControlText) {
  auto doc = testing_fonts::load_objects({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>",
                                          "<< /Type /Font /Subtype /Type1 /BaseFont /Test "
                                          "/Encoding << /Differences [1 /A] >> >>"});
  ASSERT_TRUE(doc);
  ToUnicodeMap candidate;
  candidate.code_byte_length = 2;
  // Offers a text for both control codes, so that only the /Differences entry can explain why code
  // 1 stays unchanged.
  candidate.char_map = {{1, "X"}, {2, "Y"}};
  ToUnicodeMap map = control_map();
  // Filling from the font is on, but it has nothing to do: code 1 is kept and the candidate
  // settles code 2, so no code is open by then.
  FontRepairContext context(*doc->object(3), *doc, {false, true, 0}, 3);
  fill_control_codes(map, context, &candidate);
  EXPECT_EQ(code_map_lookup(map, 1), "\x01");
  EXPECT_EQ(code_map_lookup(map, 2), "Y");
  EXPECT_EQ(code_map_lookup(map, 3), "C");
  // Only a code below 256 can be a byte the differences name; 0x101 is not code 1.
  std::set<std::uint16_t> kept{7};
  const std::uint16_t codes[] = {0x0001, 0x0101, 0x0041, 0x00FF};
  // 7 was in the set before and must survive, as the function only adds. 0xFF is the highest code
  // that can match, and 0x41 is left out because it is not among the named bytes.
  codes_in_differences_set(codes, {1, 0xFF}, kept);
  EXPECT_EQ(kept, (std::set<std::uint16_t>{1, 7, 0xFF}));
}

TEST(FillControlCodes, BlankGlyphsWithAWidthBecomeSpaces) {
  // Glyph 1 has no outline; the others have.
  testing_fonts::TestFont font;
  // The place in the list is the glyph number, and code 1 of control_map() leads to glyph 1, the
  // one without an outline. Code 2 leads to a glyph with an outline and must not become a space.
  font.glyphs = {{}, {500, false}, {}, {}};
  const auto program = testing_fonts::build_truetype(font);
  testing_fonts::TestFont stripped;
  // Four glyphs with a width and no outline among them, for the last part of the test.
  stripped.glyphs.assign(4, {500, false});
  const struct {
    const char* name;
    std::vector<std::uint8_t> program;
    std::string w;
    bool fill_from_font;
    std::string want;
  } cases[] = {
      {"width 250", program, "/W [1 [250]]", true, " "},
      {"width 0", program, "/W [1 [0]]", true, "\x01"},
      {"not filled from the font", program, "/W [1 [250]]", false, "\x01"},
      {"the default width", program, "", true, " "},
  };
  for (const auto& c : cases) {
    Type0Parts parts;
    parts.program = c.program;
    parts.descendant_extra = c.w;
    auto doc = testing_fonts::load_objects(testing_fonts::type0_objects(parts));
    ASSERT_TRUE(doc) << c.name;
    ToUnicodeMap map = control_map();
    // Mode 2 only keeps tertiary_candidate from using the fallback map. fill_control_codes still
    // asks for it, and the case of width 0 shows that it leaves code 1 to the glyph test.
    FontRepairContext context(*doc->object(testing_fonts::kFontObject), *doc, {false, c.fill_from_font, 2}, 3);
    fill_control_codes(map, context, nullptr);
    EXPECT_EQ(code_map_lookup(map, 1), c.want) << c.name;
    EXPECT_EQ(code_map_lookup(map, 2), "\x02") << c.name;  // its glyph has an outline
  }
  // Three tested glyphs and not one outline in the program: outlines were stripped, not blank.
  Type0Parts parts;
  parts.program = testing_fonts::build_truetype(stripped);
  auto doc = testing_fonts::load_objects(testing_fonts::type0_objects(parts));
  ASSERT_TRUE(doc);
  ToUnicodeMap map = control_map();
  // Brings the tested glyphs to three, the number from which a program without outlines is
  // distrusted. With codes 1 and 2 alone the tally would be 2 and code 1 would become a space.
  map.char_map[0] = "\x03";
  FontRepairContext context(*doc->object(testing_fonts::kFontObject), *doc, {false, true, 2}, 4);
  fill_control_codes(map, context, nullptr);
  EXPECT_EQ(code_map_lookup(map, 1), "\x01");
}

}  // namespace
}  // namespace pdf_kestrel
