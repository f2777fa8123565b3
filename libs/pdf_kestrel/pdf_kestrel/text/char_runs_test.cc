/*
 * Table-driven checks of the control filter and the dot count, with the failing input printed,
 * plus one check that normalisation applies the same filter.
 */
#include "pdf_kestrel/text/char_runs.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/normalize.h"

namespace pdf_kestrel {
namespace {

TEST(TextUtils, FiltersKeepTheirCharacters) {
  using Filter = std::string (*)(std::string_view);
  // Literals are split after a hex escape because it takes in all hex digits that follow: "\x01b"
  // would be a single escape.
  struct Case {
    Filter filter;
    std::string_view in, out;
  } cases[] = {
      {strip_control_chars, "a\x01" "b\tc", "ab\tc"},
      {strip_control_chars, "\n\r\x0B\x1F\x7F\xC2\x85", "\n\r\x7F\xC2\x85"},  // DEL and C1 remain
      {strip_control_chars, "\xFF\x02z", "\xFFz"},                            // other bytes pass through
  };
  for (const Case& c : cases) EXPECT_EQ(c.filter(c.in), c.out) << c.in;
  // The control filter is the first step of normalisation.
  EXPECT_EQ(normalize_text("a\x01" "b\tc"), "ab\tc");
}

TEST(TextUtils, TrailingLeaderDots) {
  // The run must reach the end of the text, so "Intro ..... 12" counts 0.
  struct Case {
    std::string_view text;
    std::size_t leader_dots;
  } cases[] = {
      {"ab 12", 0}, {"", 0}, {"word....", 4}, {"w.. .", 3}, {"x . . . ", 3}, {"a.", 1}, {"..a", 0},
      {"12a", 0},   {"\xD7\x90" "7", 0}, {"Intro ..... 12", 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trailing_leader_dot_count(c.text), c.leader_dots) << c.text;
  }
}

}  // namespace
}  // namespace pdf_kestrel
