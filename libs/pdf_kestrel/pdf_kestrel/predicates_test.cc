/*
 * Checks the predicates at their boundaries, mostly through tables of text and expected answer
 * whose failures print the text.
 */
#include "pdf_kestrel/predicates.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

TextItem item(const std::string& text) {
  TextItem t;
  t.text = text;
  return t;
}

TEST(Predicates, LetterSpacedWords) {
  // "H " has too few characters, and "é t é" passes only if counted in characters: its two-byte
  // letters would shift the spaces.
  const std::pair<const char*, bool> cases[] = {
      {"H i !", true}, {"W O R D", true}, {"é t é", true}, {"Hi", false}, {"H ", false},
      {"H i  ", false}, {"Hi !", false}, {" H i", false}, {"", false},
  };
  for (const auto& [text, spaced] : cases) EXPECT_EQ(is_letter_spaced(text), spaced) << text;
}

TEST(Predicates, LettersAndDotLeaders) {
  EXPECT_TRUE(has_base_letter(item("12 a")));
  EXPECT_TRUE(has_base_letter(item("\u05d0")));
  // Digits, a combining accent and U+00A9, the last character below the non-ASCII letter range,
  // all fail to count.
  EXPECT_FALSE(has_base_letter(item("12 \u0301 ©")));
  EXPECT_TRUE(is_rtl_letter(U'\u05d0'));
  EXPECT_FALSE(is_rtl_letter(U'\u05b0'));  // a combining point
  EXPECT_FALSE(is_rtl_letter(U'a'));
  EXPECT_TRUE(normalized_char_equals(U'\ufb01', "fi"));
  EXPECT_FALSE(normalized_char_equals(U'\u00ad', "-"));

  // The last entry has exactly three dots, the fewest that make a leader, parted by white space
  // outside ASCII.
  const std::pair<std::string, bool> leaders[] = {
      {std::string(40, '.'), false}, {"Contents " + std::string(40, '.'), true}, {". . . .", false},
      {"..", true}, {"", false}, {".\u2003.\u2003.", false},
  };
  for (const auto& [text, kept] : leaders) EXPECT_EQ(is_not_dot_leader(item(text)), kept) << text;
}

}  // namespace
}  // namespace pdf_kestrel
