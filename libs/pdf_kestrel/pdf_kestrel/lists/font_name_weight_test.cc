/*
 * Pins the name rules with tables of sample names, one for the weights and lists of names for the
 * bold and italic tests.
 */
#include "pdf_kestrel/lists/font_name_weight.h"

#include <gtest/gtest.h>

namespace pdf_kestrel::lists {
namespace {

TEST(FontNameWeight, Weights) {
  struct Case {
    const char* name;
    std::optional<std::uint16_t> weight;
  };
  // The pairs of near-equal names mark the edges of a rule: "Condensed" may follow a family weight
  // but "Foo" may not, and "W06" is a weight while "W0" and "W10" are out of range.
  const Case cases[] = {
      {"ABCDEF+Helvetica-Bold", 700},
      {"Helvetica-BoldOblique", 700},
      {"HelveticaBold", 700},
      {"HelveticaBoldMT", 700},
      {"HelveticaBoldCondensed", 700},
      {"HelveticaBoldFoo", std::nullopt},  // "Foo" may not follow a weight in the family
      {"BlackSerif", std::nullopt},        // the family's first word never counts
      {"ArialMT", std::nullopt},
      {"ARIALBLACK", 900},
      {"ARIALBOLDMT", 700},
      {"Foo-SemiBold", 600},
      {"Foo-SemiLight", 300},
      {"GothicSans-W6", 600},
      {"Foo-W0", std::nullopt},
      {"Foo-W10", std::nullopt},
      {"W6", std::nullopt},
      {"Foo-W06", 600},
      {"Foo-extrabolditalic", 800},
      {"Foo-boldlight", 300},
      {"Foo-Bold-Light", 300},  // the last weight word wins
      {"Foo-XBd", 800},
      {"Foo,Bd", 700},
      {"Foo-Extra-Bold", 800},  // a combination may span pieces
      {"", std::nullopt},
      {"---", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(font_weight_from_name(c.name), c.weight) << c.name;
}

TEST(FontNameWeight, BoldAndItalic) {
  // "Arial-Medium" and "Foo-Medi" weigh 500 and "Foo_bd" has no weight, so these three pass only
  // through the substring checks.
  for (const char* yes : {"Arial-Medium", "Foo-Medi", "FooSans-Black", "Foo-SemiBold", "Foo_bd", "GothicSans-W6"})
    EXPECT_TRUE(is_bold_font_name(yes)) << yes;
  for (const char* no : {"Arial-MediumItalic", "Helvetica-Light", "ArialMT", ""})
    EXPECT_FALSE(is_bold_font_name(no)) << no;
  for (const char* yes : {"Times-It", "Arial_Italic", "Foo-Ital", "Foo-Oblique", "FooKursiv"})
    EXPECT_TRUE(is_italic_font_name(yes)) << yes;
  // "Italia" has neither the whole word "italic" nor a separator before "it".
  for (const char* no : {"Times-Roman", "Italia"}) EXPECT_FALSE(is_italic_font_name(no)) << no;
}

}  // namespace
}  // namespace pdf_kestrel::lists
