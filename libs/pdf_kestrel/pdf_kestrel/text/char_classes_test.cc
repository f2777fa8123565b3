/*
 * Checks the font name, mirroring, direction and block tests against small tables of chosen
 * inputs, and walks whole code ranges where a table could miss a character.
 */
#include "pdf_kestrel/text/char_classes.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/rtl_letters.h"

namespace pdf_kestrel {
namespace {

TEST(CharClasses, FontNamePrefixes) {
  // C0_ is the shortest name that passes, as nothing need follow the underscore.
  for (const char* yes : {"C2_0", "C0_", "C2_Arial"}) EXPECT_TRUE(is_c0_c2_font_name(yes)) << yes;
  for (const char* no : {"C2", "c2_0", "C1_0", "", "XC2_0"}) EXPECT_FALSE(is_c0_c2_font_name(no)) << no;
}

TEST(TextUtils, MirroringIsSymmetricAndStartsWithTheAsciiBrackets) {
  std::vector<std::pair<char32_t, char32_t>> table;
  // The walk goes up in code point order, so the table comes out sorted and its head can be
  // compared with the list below.
  for (char32_t c = 0; c <= 0x10FFFF; ++c)
    if (auto m = mirror_bracket_char(c)) table.emplace_back(c, *m);
  const std::vector<std::pair<char32_t, char32_t>> first = {{U'(', U')'}, {U')', U'('}, {U'<', U'>'}, {U'>', U'<'},
                                                            {U'[', U']'}, {U']', U'['}, {U'{', U'}'}, {U'}', U'{'},
                                                            {0xAB, 0xBB},   {0xBB, 0xAB}};
  // std::equal reads as many table entries as the list has, so a shorter table has to stop the
  // test here.
  ASSERT_GE(table.size(), first.size());
  EXPECT_TRUE(std::equal(first.begin(), first.end(), table.begin()));
  // A character whose mirror has no mirror of its own fails too, since an empty optional never
  // equals a value.
  for (const auto& [c, m] : table) EXPECT_EQ(mirror_bracket_char(m), c) << std::hex << static_cast<std::uint32_t>(c);
  EXPECT_FALSE(mirror_bracket_char(U'a'));
}

TEST(TextUtils, LastStrongBidiClassAndRightToLeftDominance) {
  using D = StrongDirection;
  struct Case {
    std::u32string chars;
    std::optional<D> last;
  };
  const Case cases[] = {
      {U"ab אב 123", D::RightToLeft},
      {U"א ab.", D::LeftToRight},
      {U"\u0627\uFFFE", D::RightToLeft},
      {U"12, (3)", std::nullopt},
      {U"", std::nullopt},
  };
  // In the first row the walk from the end passes 3, 2, 1 and a space, none of them strong, and
  // stops at a Hebrew letter.
  for (const Case& c : cases) EXPECT_EQ(find_last_strong_bidi_class(c.chars), c.last);

  struct Dominance {
    std::string_view text;
    bool dominant;
  };
  const Dominance texts[] = {
      {"\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D ab", true},  // four Hebrew letters, two Latin
      {"\xD7\xA9\xD7\x9C ab", false},                // equal counts
      {"\xD7\xA9 \xE6\xBC\xA2\xE5\xAD\x97", true},    // CJK letters count on neither side
      {"123 \xD8\x8C", false},                        // an Arabic comma is no letter
      {"\xD7\xA9\xD7\x9C 42", true},                  // digits count on neither side
      {"\xCC\x81\xD6\xB0\xD9\x8B", false},            // combining marks alone are no letters
      {"", false},
  };
  // The rows ask for a strict majority: four letters against two pass, two against two do not.
  for (const Dominance& d : texts) EXPECT_EQ(text_is_rtl_dominant(d.text), d.dominant) << d.text;
}

TEST(TextUtils, CharacterBlocks) {
  // Several rows sit on either side of a block edge, such as U+D7AF inside and U+D7B0 outside.
  const struct {
    char32_t c;
    bool cjk;
    bool rtl;
  } cases[] = {
      {0x3000, true, false},  {0xFF01, true, false},  {0x3400, false, false}, {0x20000, false, false},
      {0x1100, true, false},  {0xD7AF, true, false},  {0xD7B0, false, false}, {0x0590, false, true},
      {0x085F, false, true},  {0x0860, false, false}, {0x089F, false, false}, {0x08A0, false, true},
      {0xFB1C, false, false}, {0xFB1D, false, true},  {0xFDFF, false, true},  {0xFE00, false, false},
      {0xFE70, false, true},  {0xFEFF, false, true},  {'A', false, false},    {0x30FF, true, false},
      {0x3100, false, false}, {0x312F, false, false}, {0x3130, true, false},  {0x3131, true, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_cjk_char(c.c), c.cjk) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_rtl_char(c.c), c.rtl) << std::hex << static_cast<std::uint32_t>(c.c);
  }
  // Both gaps are walked in full, because the table holds only their ends.
  for (char32_t c = 0x0860; c <= 0x089F; ++c) EXPECT_FALSE(is_rtl_char(c)) << std::hex << static_cast<std::uint32_t>(c);
  for (char32_t c = 0x3100; c <= 0x312F; ++c) EXPECT_FALSE(is_cjk_char(c)) << std::hex << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace pdf_kestrel
