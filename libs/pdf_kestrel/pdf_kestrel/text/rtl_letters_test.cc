/*
 * Checks letter counting on short strings first, then the direction of whole lines built from
 * placed items. The line tests run both ways through the direction check: by letter count alone,
 * and with the fallback that looks at the letters on the line's two ends. The name splitter from
 * the character-run code is tested here too.
 */
#include "pdf_kestrel/text/rtl_letters.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/char_runs.h"
#include "pdf_kestrel/text/placed_items_for_tests.h"

namespace pdf_kestrel {
namespace {

using testing::placed_item;

TEST(TextUtils, RightToLeftLettersAndCamelCase) {
  EXPECT_TRUE(contains_rtl("abc\xD7\x90"));
  EXPECT_FALSE(contains_rtl("\xD6\x91"));  // a Hebrew accent is a combining mark
  // Only the alef counts, since x is a letter but not right to left; the next text reaches two
  // across the blank and the x.
  EXPECT_FALSE(has_two_rtl_letters("\xD7\x90 x"));
  EXPECT_TRUE(has_two_rtl_letters("\xD7\x90 x \xD7\x91"));
  using V = std::vector<std::string_view>;
  EXPECT_EQ(split_camel_case("TimesNewRomanPSMT"), (V{"Times", "New", "Roman", "PSMT"}));
  // A run of capitals is not cut before the lower case that follows it, nor does a digit start a
  // piece.
  EXPECT_EQ(split_camel_case("ABCDef"), (V{"ABCDef"}));
  EXPECT_EQ(split_camel_case("Arial2Bold"), (V{"Arial2Bold"}));
  EXPECT_EQ(split_camel_case(""), V{});
}

TEST(ItemTests, LineDirection) {
  const TextItem hebrew = placed_item("\xD7\xA9\xD7\x9C\xD7\x95\xD7\x9D", 0, 100), latin = placed_item("ab", 50, 100),
                 longer = placed_item("abcdef", 50, 100), cjk = placed_item("\xE4\xB8\xAD\xE6\x96\x87\xE5\xAD\x97\xE5\xAD\x97\xE5\xAD\x97", 80, 100);
  // Four Hebrew letters against two Latin ones; the five ideographs must stay uncounted, or 4
  // against 7 would fail.
  const TextItem* dominated[] = {&hebrew, &latin, &cjk};
  const TextItem* not_dominated[] = {&hebrew, &longer};
  const TextItem* latin_only[] = {&latin};
  EXPECT_TRUE(line_is_rtl_dominated(dominated));
  EXPECT_FALSE(line_is_rtl_dominated(not_dominated));
  EXPECT_FALSE(line_is_rtl_dominated(latin_only));
  // The flag changes neither result: the first line already wins by count, and the second holds no
  // right-to-left character.
  for (const bool mixed : {false, true}) {
    EXPECT_TRUE(line_is_rtl_dominated(dominated, mixed));
    EXPECT_FALSE(line_is_rtl_dominated(latin_only, mixed));
  }

  // Checking mixed lines: a line that fails the count but holds a right-to-left character
  // goes by the letters at its two ends.
  const TextItem left_hebrew = placed_item("\xD7\xA9 ab", 0, 100, 20), mid_latin = placed_item("abcd", 30, 100, 20),
                 right_latin = placed_item("ef", 60, 100, 20), right_hebrew = placed_item("ef \xD7\xA9", 60, 100, 20),
                 sign = placed_item("\xD6\xBE", 60, 100, 20), digits = placed_item("12", 0, 100, 20),
                 inner = placed_item("a\xD7\xA9" "b", 45, 100, 10);
  struct Case {
    const char* name;
    std::vector<const TextItem*> line;
    bool rtl;
  } cases[] = {
      {"starts with a Hebrew letter on the left", {&right_latin, &mid_latin, &left_hebrew}, true},
      {"ends with a Hebrew letter on the right", {&mid_latin, &right_hebrew, &digits}, true},
      {"Hebrew only inside", {&digits, &mid_latin, &inner, &right_latin}, false},
      {"a Hebrew sign and no letters", {&sign, &digits}, true},
      {"no right-to-left character", {&mid_latin, &right_latin}, false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(line_is_rtl_dominated(c.line, true), c.rtl) << c.name;
    // Every line here loses by count, the first with 1 Hebrew letter against 8 Latin, so a true
    // result above comes from the fallback.
    EXPECT_FALSE(line_is_rtl_dominated(c.line, false)) << c.name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
