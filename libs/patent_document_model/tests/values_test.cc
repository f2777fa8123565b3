// Dates and language codes: what each accepts, how it is stored, and the
// message of a refusal.
#include <gtest/gtest.h>

#include "patent_document_model/values.h"

namespace {

// The input must be ten bytes long, but its fields are read loosely: a leading space, a one-digit
// month or a plus sign can pass, and text() gives the padded form. A null second entry means
// refusal; that input has ten bytes too and still fails.
TEST(IsoDateTest, AcceptsRealDatesOfTenBytesAndRewritesThem) {
  const std::pair<const char*, const char*> accepted[] = {
      {"2024-02-29", "2024-02-29"}, {"0000-01-01", "0000-01-01"}, {" 2024-1-05", "2024-01-05"},
      {"+202-01-05", "0202-01-05"}, {"2024-12-31", "2024-12-31"}, {"\t2024-1-5 ", nullptr},
  };
  for (auto [in, out] : accepted) {
    auto d = pdm::IsoDate::try_from_text(in);
    if (out == nullptr) {
      EXPECT_FALSE(d) << in;
      continue;
    }
    ASSERT_TRUE(d) << in;
    EXPECT_EQ(d->text(), out);
  }
  for (const char* in : {"2023-02-29", "2024-13-01", "2024-00-10", "2024-04-31", "2024-01-05 ", "2024-01-5",
                         "2024-1-5", "", "2024/01/05", "20240105xx", "1900-02-29"}) {
    auto d = pdm::IsoDate::try_from_text(in);
    ASSERT_FALSE(d) << in;
    EXPECT_EQ(d.error().message, std::string("Invalid ISO date ") + in);
  }
  // Years outside 0 to 9999 carry a sign: -44 is padded to four digits and 12345 gets a plus.
  EXPECT_EQ(pdm::format_iso_date(-44, 3, 15), "-0044-03-15");
  EXPECT_EQ(pdm::format_iso_date(12345, 1, 2), "+12345-01-02");
}

TEST(PartialIsoDateTest, AcceptsYearMonthOrFullDateAndKeepsTheInput) {
  // Here text() returns the input itself, so " 2024-1-05" stays as it is, where IsoDate rewrites
  // it to 2024-01-05.
  for (const char* in : {"2024", "2024-07", "2024-07-15", "0000-07", "0000-07-15", " 2024-1-05"}) {
    auto d = pdm::PartialIsoDate::try_from_text(in);
    ASSERT_TRUE(d) << in;
    EXPECT_EQ(d->text(), in);
  }
  // 0000 is refused alone though 0000-07 passes, and +024-07 fails although IsoDate takes
  // +202-01-05.
  for (const char* in : {"0000", "2024-13", "2024-00", "2024/07", "24-07", "2024-7", "202407", "2024-02-30", "",
                         "+024-07", "2024-07-1"}) {
    auto d = pdm::PartialIsoDate::try_from_text(in);
    ASSERT_FALSE(d) << in;
    EXPECT_EQ(d.error().message, std::string("Invalid partial ISO date ") + in);
  }
}

TEST(LanguageCodeTest, TwoOrThreeLowercaseLetters) {
  for (const char* in : {"en", "deu"}) EXPECT_TRUE(pdm::LanguageCode::try_from_text(in)) << in;
  // In UTF-8 é is two bytes, so a length check alone would let it through.
  for (const char* in : {"EN", "e", "engl", "e1", "", "é"}) {
    auto l = pdm::LanguageCode::try_from_text(in);
    ASSERT_FALSE(l) << in;
    EXPECT_EQ(l.error().message, std::string("Invalid language code ") + in);
  }
}

}  // namespace
