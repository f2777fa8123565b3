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

// A limited split is the whole split cut to its first words, at every edge: a limit below, at
// and above the word count, a last word without white space after it, and nothing asked.
TEST(TextUtils, LimitedSplitIsThePrefixOfTheWholeSplit) {
  const char* texts[] = {"a b c", " a  b c ", "a\u3000b\u2009c\u00A0", "a", "", "   "};
  for (const char* text : texts) {
    const std::vector<std::string_view> all = split_white_space(text);
    for (std::size_t limit = 0; limit <= all.size() + 1; ++limit) {
      const std::vector<std::string_view> first = split_white_space(text, limit);
      ASSERT_EQ(first.size(), std::min(limit, all.size())) << text << " limit " << limit;
      for (std::size_t k = 0; k < first.size(); ++k) {
        EXPECT_EQ(first[k], all[k]) << text << " limit " << limit;
        // Views of the text itself, not copies.
        EXPECT_EQ(first[k].data(), all[k].data()) << text << " limit " << limit;
      }
    }
  }
}

// ASCII and other white space mixed at either end all go; a broken sequence or a character
// that is not white space stops the trim, wherever the ASCII run before it ends. The result
// views the text itself.
TEST(TextUtils, WhiteSpaceTrimmedAtBothEnds) {
  struct Case {
    const char* text;
    const char* trimmed;
  } cases[] = {
      {"word", "word"},
      {"x", "x"},
      {" ", ""},
      {" \t word \r\n", "word"},
      {"\u00A0 \u3000word\u2009 \u00A0", "word"},
      {" \u00A0 ", ""},
      {"\u00E9t\u00E9", "\u00E9t\u00E9"},
      {" \u00E9 ", "\u00E9"},
      {" \u200Bword\u200B ", "\u200Bword\u200B"},  // zero-width spaces are not white space
      {" \xFF a \x80 ", "\xFF a \x80"},
      {" a\xC2", "a\xC2"},  // a sequence cut short at the end
      {"\xC2\xA0" "a\xA0 ", "a\xA0"},  // a lone continuation byte at the end
      {"a\x1F ", "a\x1F"},
  };
  for (const Case& c : cases) {
    const std::string_view text = c.text;
    const std::string_view got = trim_white_space(text);
    EXPECT_EQ(got, c.trimmed) << c.text;
    if (!got.empty()) {
      EXPECT_TRUE(got.data() >= text.data() && got.data() + got.size() <= text.data() + text.size()) << c.text;
    }
  }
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
