#include "fonts/char_classes.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

TEST(CharClasses, FontNamePrefixes) {
  for (const char* yes : {"C2_0", "C0_", "C2_Arial"}) EXPECT_TRUE(is_c0_c2_font_name(yes)) << yes;
  for (const char* no : {"C2", "c2_0", "C1_0", "", "XC2_0"}) EXPECT_FALSE(is_c0_c2_font_name(no)) << no;
}

TEST(CharClasses, BlockEdges) {
  const struct {
    char32_t c;
    bool cjk;
    bool rtl;
  } cases[] = {
      {0x3000, true, false},  {0xFF01, true, false},  {0x3400, false, false}, {0x20000, false, false},
      {0x1100, true, false},  {0xD7AF, true, false},  {0xD7B0, false, false}, {0x0590, false, true},
      {0x085F, false, true},  {0x0860, false, false}, {0x089F, false, false}, {0x08A0, false, true},
      {0xFB1C, false, false}, {0xFB1D, false, true},  {0xFDFF, false, true},  {0xFE00, false, false},
      {0xFE70, false, true},  {0xFEFF, false, true},  {'A', false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_cjk_char(c.c), c.cjk) << std::hex << static_cast<std::uint32_t>(c.c);
    EXPECT_EQ(is_rtl_char(c.c), c.rtl) << std::hex << static_cast<std::uint32_t>(c.c);
  }
}

}  // namespace
}  // namespace pdf_kestrel
