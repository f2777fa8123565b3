#include "store/localdb/values_text.h"

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

TEST(UnicodeLower, FullCaseMappingWithFinalSigma) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"Hello", "hello"},
      {"ΟΔΟΣ", "οδος"},           // last sigma becomes the final form
      {"ΣΑΣ ΣΑ", "σας σα"},       // per word
      {"İstanbul", "i̇stanbul"},  // dotted capital I keeps its dot (root locale)
      {"ÄÖÜ straße", "äöü straße"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(unicode_lower(c.in), c.out) << c.in;
}

TEST(TrimUnicodeWhiteSpace, RemovesUnicodeSpacesOnlyAtEnds) {
  struct Case { const char* in; const char* out; };
  const Case cases[] = {
      {"  a b \t\n", "a b"},
      {"\u00a0\u2003x\u3000", "x"},  // no-break, em and ideographic spaces
      {"\u200bx", "\u200bx"},        // zero-width space is not White_Space
      {" \n ", ""},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(trim_unicode_white_space(c.in), c.out) << c.in;
}

TEST(FirstScalars, CountsCharactersNotBytes) {
  EXPECT_EQ(first_scalars("añb", 2), "añ");
  EXPECT_EQ(first_scalars("€€€", 1), "€");
  EXPECT_EQ(first_scalars("😀x", 1), "😀");
  EXPECT_EQ(first_scalars("ab", 10), "ab");
  // A stray continuation byte counts as one character and is never split
  // from a following valid sequence.
  EXPECT_EQ(first_scalars("\x80\xc3\xb1z", 2), "\x80\xc3\xb1");
}

}  // namespace
}  // namespace zentrova::store
