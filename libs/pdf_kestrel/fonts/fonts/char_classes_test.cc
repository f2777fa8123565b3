/*
 * Checks that the font name prefix test is case-sensitive, anchored at the start and needs the
 * underscore.
 */
#include "fonts/char_classes.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

TEST(CharClasses, FontNamePrefixes) {
  for (const char* yes : {"C2_0", "C0_", "C2_Arial"}) EXPECT_TRUE(is_c0_c2_font_name(yes)) << yes;
  for (const char* no : {"C2", "c2_0", "C1_0", "", "XC2_0"}) EXPECT_FALSE(is_c0_c2_font_name(no)) << no;
}

}  // namespace
}  // namespace pdf_kestrel
