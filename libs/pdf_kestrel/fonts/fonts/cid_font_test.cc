/*
 * Checks which forms of /CIDSystemInfo lead to a collection map, and that the CFF glyph map stays
 * empty for a TrueType program and for no program at all.
 */
#include "fonts/cid_font.h"

#include <gtest/gtest.h>

#include "fonts/truetype_builder_for_tests.h"

namespace pdf_kestrel {
namespace {

TEST(CidSystemInfo, OrderingPicksTheCollectionMap) {
  // Owns the indirect object made further down, so it has to live as long as the test uses that
  // object.
  auto qpdf = empty_qpdf();
  const struct {
    std::string dict;
    bool found;
  } cases[] = {
      {"<< /CIDSystemInfo << /Registry (Adobe) /Ordering (Japan1) /Supplement 6 >> >>", true},
      {"<< /CIDSystemInfo << /Registry (Adobe) /Ordering (Korea1) >> >>", true},
      {"<< /CIDSystemInfo << /Ordering /Japan1 >> >>", false},  // a name, not a string
      {"<< /CIDSystemInfo << /Ordering (japan1) >> >>", false},
      {"<< /CIDSystemInfo << /Ordering (Identity) >> >>", false},
      {"<< /CIDSystemInfo [ (Japan1) ] >>", false},
      {"<< >>", false},
  };
  for (const auto& c : cases) {
    const Object font = QPDFObjectHandle::parse(c.dict);
    EXPECT_EQ(cid_system_info_code_map(font).has_value(), c.found) << c.dict;
  }
  // The info dictionary given through a reference.
  Object info = qpdf->makeIndirectObject(QPDFObjectHandle::parse("<< /Ordering (GB1) >>"));
  Object font = QPDFObjectHandle::newDictionary();
  font.replaceKey("/CIDSystemInfo", info);
  const auto gb = cid_system_info_code_map(font);
  ASSERT_TRUE(gb);
  EXPECT_EQ(gb->code_byte_length, 2);
}

TEST(CffCidGlyphMap, OnlyCidKeyedProgramsGiveEntries) {
  testing_fonts::TestFont f;
  // Ten glyphs make the range 0 to 10 valid, so the empty result comes from the kind of program
  // and not from the range.
  f.glyphs.assign(10, {500, true});
  EXPECT_TRUE(cff_cid_glyph_map(testing_fonts::build_truetype(f), 0, 10).empty());
  // An empty program returns before FreeType is started.
  EXPECT_TRUE(cff_cid_glyph_map({}, 0, 10).empty());
}

}  // namespace
}  // namespace pdf_kestrel
