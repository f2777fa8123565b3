/*
 * Puts each sample string through five text classifiers, so that one row shows where their answers
 * agree and where they part, then probes the right-to-left test with single code points.
 */
#include "pdf_kestrel/text/text_kinds.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/normalize.h"

namespace pdf_kestrel {
namespace {

TextItem item(const std::string& text) {
  TextItem t;
  t.text = text;
  return t;
}

TEST(ItemTests, TextTests) {
  struct Case {
    const char* text;
    bool numeric, short_word, digits_only, bullet, break24;
  };
  // The flags stand in the order of the checks in the loop below. "3.14" is both numeric and
  // digits-only, "." is neither because a separator alone holds no digit, and "A1" fails both
  // through its letter.
  const Case cases[] = {
      {"3.14", true, false, true, false, false},
      {"12/05", true, false, true, false, false},
      {"3.14a", false, false, false, false, false},
      {".", false, false, false, false, false},
      {" \xD9\xA3\xD9\xAB\xD9\xA5 ", true, false, true, false, true},  // Arabic-Indic digits and separator; the trailing space
      {"Fig", false, true, false, false, false},
      {"Figure", false, false, false, false, false},
      {"A1", false, false, false, false, false},
      {"\xC3\xA9t\xC3\xA9", false, true, false, false, false},
      {"\xE2\x80\xA2", false, false, false, true, false},
      {"  well-known", false, false, false, false, true},
      {"abcdefghijklmnopqrstuvwxyz b", false, false, false, false, false},  // break past 24
      {"abcdefghijklmnopqrstuvw b", false, false, false, false, true},      // 24th is the space
  };
  for (const Case& c : cases) {
    // EXPECT lets the loop go on after a mismatch, so the text is printed to tell which row
    // failed.
    EXPECT_EQ(is_numeric_text(c.text), c.numeric) << c.text;
    EXPECT_EQ(is_short_word(c.text), c.short_word) << c.text;
    EXPECT_EQ(has_digits_without_letters(c.text), c.digits_only) << c.text;
    EXPECT_EQ(is_bullet_text(c.text), c.bullet) << c.text;
    EXPECT_EQ(has_break_in_first_24_chars(c.text), c.break24) << c.text;
  }
  EXPECT_TRUE(is_rtl_codepoint(0x05D0));
  EXPECT_TRUE(is_rtl_codepoint(0xFEFC));
  EXPECT_FALSE(is_rtl_codepoint(0x0860));
}

}  // namespace
}  // namespace pdf_kestrel
