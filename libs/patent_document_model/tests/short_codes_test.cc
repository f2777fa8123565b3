// Document kind words and packed short codes: the packed values fix the
// sort order of the legal-event column, so they are checked as numbers.

#include "patent_document_model/short_codes.h"

#include <gtest/gtest.h>

namespace pdm {
namespace {

// The near misses pin an exact match: another case, a plural, the empty string and a leading space
// each yield no kind, so nothing is trimmed or folded first.
TEST(DocumentKind, OnlyTheExactWords) {
  EXPECT_EQ(parse_document_kind("patent"), DocumentKind::patent);
  EXPECT_EQ(parse_document_kind("paper"), DocumentKind::paper);
  EXPECT_EQ(parse_document_kind("standard"), DocumentKind::standard);
  for (std::string_view word : {"Patent", "PAPER", "standards", "", " patent"}) {
    EXPECT_FALSE(parse_document_kind(word)) << word;
  }
}

// A body is read as base-37 digits, 0-9 counting 1 to 10 and A-Z counting 11 to 36, and the prefix
// letter (A is 1, Z is 26) sits above the low 27 bits. For C:17P the body is 2*37*37 + 8*37 + 26 =
// 3060 = 0xBF4, and 3 << 27 adds 0x18000000. No character has digit 0, so "0" and "00" differ: 1
// and 38.
TEST(ShortCode, PacksToItsValueAndFormatsBack) {
  struct Row {
    std::optional<std::string_view> prefix;
    std::string_view body;
    ShortCode code;
    std::string_view text;
  };
  for (const Row& row : {
           Row{std::nullopt, "0", 1, "0"},
           Row{std::nullopt, "9", 10, "9"},
           Row{std::nullopt, "A", 11, "A"},
           Row{std::nullopt, "Z", 36, "Z"},
           Row{std::nullopt, "00", 38, "00"},
           Row{std::nullopt, "10", 75, "10"},
           Row{std::nullopt, "ZZZZZ", 69'343'956, "ZZZZZ"},
           Row{std::nullopt, "17P", 0xBF4, "17P"},
           Row{"A", "0", 0x08000001, "A:0"},
           Row{"C", "17P", 0x18000BF4, "C:17P"},
           Row{"Z", "ZZZZZ", 0xD4221AD4, "Z:ZZZZZ"},
       }) {
    const auto code = pack_short_code(row.prefix, row.body);
    ASSERT_TRUE(code) << row.body;
    EXPECT_EQ(*code, row.code) << row.body;
    EXPECT_EQ(format_short_code(*code), std::string(row.text));
    const auto unpacked = unpack_short_code(*code);
    ASSERT_TRUE(unpacked);
    EXPECT_EQ(unpacked->body, row.body);
    EXPECT_EQ(unpacked->letter.has_value(), row.prefix.has_value());
  }
}

// A prefix that is present but empty is refused, unlike an absent one. @ and [ are the ASCII
// neighbours of A and Z, so they probe both ends of the letter range.
TEST(ShortCode, InputsThatDoNotFitGiveNone) {
  struct Row {
    std::optional<std::string_view> prefix;
    std::string_view body;
  };
  for (const Row& row : {
           Row{"a", "1"}, Row{"AB", "1"}, Row{"", "1"}, Row{"@", "1"}, Row{"[", "1"},
           Row{std::nullopt, ""}, Row{std::nullopt, "123456"}, Row{std::nullopt, "1a"},
           Row{std::nullopt, "A-1"}, Row{std::nullopt, "A 1"}, Row{std::nullopt, "\xc3\x89"},
       }) {
    EXPECT_FALSE(pack_short_code(row.prefix, row.body))
        << (row.prefix ? *row.prefix : "-") << "/" << row.body;
  }
}

TEST(ShortCode, UnpackRefusesWhatPackingCannotMake) {
  // 0 and 0x08000000 have an empty body, 37 is the digits 1 and 0 and so holds the digit no
  // character has, and the last two carry letter numbers 27 and 31, past Z.
  for (ShortCode code : {0u, 0x08000000u, 37u, 0xD8000000u, 0xFFFFFFFFu}) {
    EXPECT_FALSE(unpack_short_code(code)) << code;
    EXPECT_FALSE(format_short_code(code)) << code;
  }
  // Any other 27-bit body unpacks, to six characters past the packed range.
  EXPECT_EQ(unpack_short_code(0xD7FFFFFF), (UnpackedShortCode{'Z', "0XLQP4"}));
  EXPECT_EQ(unpack_short_code(71'270'178), (UnpackedShortCode{std::nullopt, "000000"}));
}

// ZZ is 1368 and 000 is 1407, so shorter bodies sort first. ZZZZZ is 69343956, below 2^27 =
// 134217728, so a letter outweighs any packed body.
TEST(ShortCode, NumericOrderIsLetterThenLengthThenCharacters) {
  const std::optional<std::string_view> none;
  // Each code must sort strictly before the next one.
  const std::pair<std::optional<std::string_view>, std::string_view> ordered[] = {
      {none, "0"}, {none, "9"}, {none, "A"}, {none, "Z"}, {none, "00"}, {none, "ZZ"},
      {none, "000"}, {none, "ZZZZZ"}, {"A", "0"}, {"A", "ZZZZZ"}, {"B", "0"}, {"Z", "ZZZZZ"},
  };
  for (std::size_t i = 1; i < std::size(ordered); ++i) {
    EXPECT_LT(*pack_short_code(ordered[i - 1].first, ordered[i - 1].second),
              *pack_short_code(ordered[i].first, ordered[i].second))
        << ordered[i].second;
  }
}

}  // namespace
}  // namespace pdm
