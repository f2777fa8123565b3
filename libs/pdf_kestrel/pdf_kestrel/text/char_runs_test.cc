#include "pdf_kestrel/text/char_runs.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/normalize.h"

namespace pdf_kestrel {
namespace {

TEST(TextUtils, FiltersKeepTheirCharacters) {
  using Filter = std::string (*)(std::string_view);
  struct Case {
    Filter filter;
    std::string_view in, out;
  } cases[] = {
      {strip_control_chars, "a\x01" "b\tc", "ab\tc"},
      {strip_control_chars, "\n\r\x0B\x1F\x7F\xC2\x85", "\n\r\x7F\xC2\x85"},  // DEL and C1 remain
      {strip_control_chars, "\xFF\x02z", "\xFFz"},                            // other bytes pass through
      {remove_blanks, " a\tb\xC2\xA0" "c ", "a\tb\xC2\xA0" "c"},  // a no-break space is no blank here
      {remove_ascii_white_space, "a \t\n\f\rb\x0B\xC2\xA0", "ab\x0B\xC2\xA0"},
      {letters_only, "a1-\xC3\xA9 \xC2\xAA\xC2\xA9\xD7\x90!", "a\xC3\xA9\xC2\xAA\xD7\x90"},
      {letters_only, "12 +", ""},
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter(c.in), c.out) << c.in;
  // The control filter is the first step of normalisation.
  EXPECT_EQ(normalize_text("a\x01" "b\tc"), "ab\tc");
}

TEST(TextUtils, LeadingRuns) {
  struct Case {
    std::string_view text, digits, alphanumerics;
  } cases[] = {
      {"12.3", "12", "12"},
      {"Fig2: more words", "", "Fig2"},
      {"\xC3\xA9" "1-x", "", "\xC3\xA9" "1"},
      {"\xC2\xB2x y", "", "\xC2\xB2x"},  // a superscript two is numeric
      {"ab\xFF", "", "ab"},                // an invalid byte ends the run
      {"", "", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(leading_ascii_digits(c.text), c.digits) << c.text;
    EXPECT_EQ(leading_alphanumerics(c.text), c.alphanumerics) << c.text;
  }
}

TEST(TextUtils, TrailingCounters) {
  struct Case {
    std::string_view text;
    std::size_t digits, dots, leader_dots;
  } cases[] = {
      {"ab 12", 2, 0, 0},      {"12a", 0, 0, 0},   {"", 0, 0, 0},        {"word....", 0, 4, 4},
      {"w.. .", 0, 1, 3},      {"x . . . ", 0, 0, 3}, {"a.", 0, 1, 1},   {"..a", 0, 0, 0},
      {"\xD7\x90" "7", 1, 0, 0}, {"Intro ..... 12", 2, 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trailing_ascii_digit_count(c.text), c.digits) << c.text;
    EXPECT_EQ(trailing_dot_count(c.text), c.dots) << c.text;
    EXPECT_EQ(trailing_leader_dot_count(c.text), c.leader_dots) << c.text;
  }
}

}  // namespace
}  // namespace pdf_kestrel
