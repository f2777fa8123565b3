#include "fonts/mac_glyph_order.h"

#include <functional>

#include <gtest/gtest.h>

#include "fonts/truetype_builder_for_tests.h"

namespace pdf_kestrel {
namespace {

using testing_fonts::TestFont;

// A font laid out in the Macintosh order with plausible widths: equal digits,
// a blank space, capitals wider than small letters, i and l narrower than m and w.
TestFont mac_ordered_font() {
  TestFont f;
  f.glyphs.assign(120, {500, true});
  f.glyphs[0] = {0, false};
  f.glyphs[1] = {0, false};
  f.glyphs[2] = {0, false};
  f.glyphs[3] = {250, false};
  for (int g = 19; g <= 28; ++g) f.glyphs[g].advance = 556;
  for (int g = 36; g <= 61; ++g) f.glyphs[g].advance = 667;
  f.glyphs[76].advance = 222;  // i
  f.glyphs[79].advance = 222;  // l
  f.glyphs[80].advance = 833;  // m
  f.glyphs[90].advance = 722;  // w
  return f;
}

TEST(MacGlyphOrder, MapsGlyphIdsByTheStandardNames) {
  const auto bytes = testing_fonts::build_truetype(mac_ordered_font());
  const auto m = macintosh_glyph_order_code_map(bytes);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code_byte_length, 2);
  EXPECT_EQ(code_map_lookup(*m, 3), " ");
  EXPECT_EQ(code_map_lookup(*m, 19), "0");
  EXPECT_EQ(code_map_lookup(*m, 36), "A");
  EXPECT_EQ(code_map_lookup(*m, 93), "z");
  EXPECT_EQ(code_map_lookup(*m, 98), "\xC3\x84");  // Adieresis
  EXPECT_FALSE(code_map_lookup(*m, 0));             // no outline, no advance
  EXPECT_FALSE(code_map_lookup(*m, 200));           // beyond the glyph count
}

TEST(MacGlyphOrder, KeepsFontsWhoseKIsWiderThanTheirT) {
  // Helvetica-like: k (78) wider than t (87). The i/l and m/w pairs still compare.
  TestFont f = mac_ordered_font();
  f.glyphs[78].advance = 500;
  f.glyphs[87].advance = 278;
  EXPECT_TRUE(macintosh_glyph_order_code_map(testing_fonts::build_truetype(f)));
}

TEST(MacGlyphOrder, RejectsProgramsThatDoNotLookMacOrdered) {
  const struct {
    const char* what;
    std::function<void(TestFont&)> change;
  } cases[] = {
      {"has a cmap", [](TestFont& f) { f.cmap = std::map<std::uint16_t, std::uint16_t>{{0x41, 36}}; }},
      {"post table names glyphs", [](TestFont& f) { f.post_v2_index = 0; }},
      {"digits of unequal width", [](TestFont& f) { f.glyphs[20].advance = 700; }},
      {"zero-width digits", [](TestFont& f) {
         for (int g = 19; g <= 28; ++g) f.glyphs[g].advance = 0;
       }},
      {"space has an outline", [](TestFont& f) { f.glyphs[3].outline = true; }},
      {"space has no width", [](TestFont& f) { f.glyphs[3].advance = 0; }},
      {"l as wide as m", [](TestFont& f) { f.glyphs[79].advance = 833; }},
      {"capitals narrower than small letters", [](TestFont& f) {
         for (int g = 36; g <= 61; ++g) f.glyphs[g].advance = 400;
       }},
      {"too few glyphs for any test", [](TestFont& f) { f.glyphs.resize(30); }},
  };
  for (const auto& c : cases) {
    TestFont f = mac_ordered_font();
    c.change(f);
    EXPECT_FALSE(macintosh_glyph_order_code_map(testing_fonts::build_truetype(f))) << c.what;
  }
  const std::vector<std::uint8_t> junk = {1, 2, 3, 4};
  EXPECT_FALSE(macintosh_glyph_order_code_map(junk));
  EXPECT_FALSE(macintosh_glyph_order_code_map({}));
}

TEST(MacGlyphOrder, CaseTestStandsInWhenThePairsCannotCompare) {
  // Without outlines for i, l, m and w the letter widths are not compared;
  // the capital/small mean test alone then decides.
  TestFont f = mac_ordered_font();
  for (int g : {76, 79, 80, 90}) f.glyphs[g].outline = false;
  EXPECT_TRUE(macintosh_glyph_order_code_map(testing_fonts::build_truetype(f)));
  for (int g = 36; g <= 61; ++g) f.glyphs[g].outline = false;
  EXPECT_FALSE(macintosh_glyph_order_code_map(testing_fonts::build_truetype(f)));
}

}  // namespace
}  // namespace pdf_kestrel
