#include "pdf_kestrel/text/white_space.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(TextUtils, SplitsAtUnicodeWhiteSpace) {
  struct Case {
    std::string text;
    std::vector<std::string_view> words;
  } cases[] = {
      {"a\tb\nc\vd\fe\rf g", {"a", "b", "c", "d", "e", "f", "g"}},
      {"a\x1F" "b\x08" "c", {"a\x1F" "b\x08" "c"}},  // other controls are not white space
      {"a\u0085b\u00A0c\u2009d\u3000e", {"a", "b", "c", "d", "e"}},
      {"a\u200Bb \xFF ", {"a\u200Bb", "\xFF"}},  // a zero-width space and a bad byte are not either
      {"  ", {}},
      {"", {}},
  };
  for (const Case& c : cases) EXPECT_EQ(split_white_space(c.text), c.words) << c.text;
}

TEST(TextUtils, WhiteSpaceTrimmedAtOneEnd) {
  struct Case {
    const char* text;
    const char* leading;
    const char* trailing;
  } cases[] = {{" \u00A0a b\u3000 ", "a b\u3000 ", " \u00A0a b"}, {"ab", "ab", "ab"}, {" \t\n", "", ""}, {"", "", ""}};
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space_start(c.text), c.leading) << c.text;
    EXPECT_EQ(trim_white_space_end(c.text), c.trailing) << c.text;
  }
}

TEST(TextUtils, TrimmingOneEnd) {
  struct Case {
    const char* text;
    const char* start;
    const char* end;
  } cases[] = {
      {"  a b \u00A0", "a b \u00A0", "  a b"}, {"\u3000x", "x", "\u3000x"}, {" \t ", "", ""}, {"", "", ""},
      {"\xFF ", "\xFF ", "\xFF"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(trim_white_space_start(c.text), c.start) << c.text;
    EXPECT_EQ(trim_white_space_end(c.text), c.end) << c.text;
  }
}

}  // namespace
}  // namespace pdf_kestrel
