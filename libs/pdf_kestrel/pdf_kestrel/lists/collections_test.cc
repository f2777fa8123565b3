/*
 * Checks the character helpers with Latin, Hebrew and Arabic samples, including characters that
 * must yield nothing.
 */
#include "pdf_kestrel/lists/collections.h"

#include <string>

#include <gtest/gtest.h>

namespace pdf_kestrel::lists {
namespace {

TEST(Collections, StrongDirections) {
  const std::u32string a = U"a1\u0628";
  EXPECT_EQ(strong_directions(std::span<const char32_t>(a.data(), a.size())), (std::vector<bool>{false, true}));
  // Six characters give three results: the digit, the marker and the space are skipped.
  const std::u32string b = U"a\u05D01\u0627\uFFFE ";
  EXPECT_EQ(strong_directions(std::span<const char32_t>(b.data(), b.size())),
            (std::vector<bool>{false, true, true}));
  // The bytes D7 90 are one UTF-8 character, so they give one entry.
  EXPECT_EQ(chars_to_bidi_entries("a\xD7\x90"), (std::vector<BidiEntry>{{std::nullopt, U'a'}, {std::nullopt, 0x5D0}}));
}

TEST(Collections, LettersAndDigitsOfAnyScript) {
  for (char32_t c : {U'a', U'Z', U'7', char32_t{0xE9}, char32_t{0x663}, char32_t{0x2167}, char32_t{0xB2}, char32_t{0x5D0}})
    EXPECT_TRUE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
  // U+00D7 is the multiplication sign, a symbol that sits among the accented Latin letters.
  for (char32_t c : {U'-', U' ', U'!', char32_t{0xD7}, char32_t{0xFFFE}})
    EXPECT_FALSE(is_alphanumeric(c)) << static_cast<std::uint32_t>(c);
}

}  // namespace
}  // namespace pdf_kestrel::lists
