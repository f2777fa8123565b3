// Figure, ReportPage and PageRange: lenient sizes, a u32 page, a flag that
// refuses null, and the key sets that tell the two page records apart.

#include "record_test_support.h"

namespace pdm::record_tests {
namespace {

// Reads figures, report pages and page ranges from JSON, with the focus on how numbers are
// treated. Sizes accept different spellings of a number and bring them to one representation,
// whereas a page must be written as an integer that fits a u32. The figure and report-page records
// are alike but have different key sets, and a key of one is refused by the other. Page ranges
// hold their ends as text.
TEST(Figure, IdAndFileAloneInBothForms) {
  for (std::string_view json : {R"({"id":"f1","file":"f1.png"})", R"(["f1","f1.png"])"}) {
    const auto f = read_ok<Figure>(json);
    EXPECT_EQ(f.id, "f1");
    EXPECT_EQ(f.file, "f1.png");
    EXPECT_FALSE(f.num || f.width || f.height || f.kind || f.format || f.orientation || f.page) << json;
    EXPECT_FALSE(f.is_representative) << json;
  }
  // All ten positions are filled: the size pair mixes 640 and 480.0, three nulls stand for kind,
  // format and orientation, and the page is the largest u32, 2^32 - 1.
  const auto f = read_ok<Figure>(R"(["f1","f1.png","1",640,480.0,null,null,null,4294967295,true])");
  EXPECT_EQ(f.page, 4294967295u);
  EXPECT_TRUE(f.is_representative);
}

TEST(Figure, SizesAreLenientNumbers) {
  using K = LenientNumber::Kind;
  struct Row {
    std::string_view width;
    LenientNumber want;
  };
  for (const Row& row : {
           Row{"640", LenientNumber::from_unsigned(640)},
           Row{"640.0", LenientNumber::from_unsigned(640)},
           Row{"6.4e2", LenientNumber::from_unsigned(640)},
           Row{"640.5", LenientNumber{K::floating, 0, 0, 640.5}},
           Row{"-3.0", LenientNumber{K::signed_int, 0, -3, 0.0}},
           Row{"-0.0", LenientNumber::from_unsigned(0)},
           Row{"1e16", LenientNumber{K::floating, 0, 0, 1e16}},
           Row{"9007199254740991.0", LenientNumber::from_unsigned(9007199254740991ull)},
       }) {
    // The number is pasted in as text, so the reader sees the exact spelling of the row, such as
    // 6.4e2.
    const auto f = read_ok<Figure>(R"({"id":"a","file":"b","width":)" + std::string(row.width) + "}");
    ASSERT_TRUE(f.width) << row.width;
    EXPECT_EQ(*f.width, row.want) << row.width;
  }
}

TEST(Figure, Refusals) {
  // The leniency covers the spelling of numbers only, so the string "640" is no size. The page
  // takes no floating spelling at all: 3.0 is refused although its value is whole. A null is
  // accepted for the width, where the outcome is "ok", but not for the representative flag.
  expect_outcomes<Figure>({
      {R"(["f1"])", "invalid length 1, expected struct Figure with 10 elements at ."},
      {R"({"file":"x"})", "missing field `id` at ."},
      {R"({"id":"x"})", "missing field `file` at ."},
      {R"({"id":"a","file":"b","width":"640"})", "invalid type: string \"640\", expected a JSON number at width"},
      {R"({"id":"a","file":"b","height":[1]})", "invalid type: sequence, expected a JSON number at height"},
      {R"({"id":"a","file":"b","width":null})", "ok"},
      {R"({"id":"a","file":"b","page":4294967296})", "invalid value: integer `4294967296`, expected u32 at page"},
      {R"({"id":"a","file":"b","page":-1})", "invalid value: integer `-1`, expected u32 at page"},
      {R"({"id":"a","file":"b","page":3.0})", "invalid type: floating point `3.0`, expected u32 at page"},
      {R"({"id":"a","file":"b","num":1})", "invalid type: integer `1`, expected a string at num"},
      {R"({"id":"a","file":"b","is_representative":null})",
       "invalid type: null, expected a boolean at is_representative"},
  });
}

TEST(ReportPage, HasNoFigureOnlyKeys) {
  // The height 3508.0 must compare equal to the integer 3508, so report pages follow the same size
  // rule as figures. The page is the sixth and last position here.
  const auto p = read_ok<ReportPage>(R"(["p1","p1.tif",2480,3508.0,"portrait",3])");
  EXPECT_EQ(p.width, LenientNumber::from_unsigned(2480));
  EXPECT_EQ(p.height, LenientNumber::from_unsigned(3508));
  EXPECT_EQ(p.page, 3u);
  expect_outcomes<ReportPage>({
      {R"({"id":"p","file":"f","num":"1"})",
       "unknown field `num`, expected one of `id`, `file`, `width`, `height`, `orientation`, `page` at num"},
      {R"(["p1"])", "invalid length 1, expected struct ReportPage with 6 elements at ."},
      {R"({"id":"p","file":"f","page":1.5})", "invalid type: floating point `1.5`, expected u32 at page"},
  });
}

// Four inputs describe the same empty range: nothing given, or nulls in either form. The ends are
// texts, so "12" is read and the integer 1 is refused, and a third array element is trailing.
TEST(PageRange, BothEndsOptionalAndTextual) {
  for (std::string_view json : {"{}", "[]", "[null,null]", R"({"first":null})"}) {
    const auto r = read_ok<PageRange>(json);
    EXPECT_FALSE(r.first || r.last) << json;
  }
  EXPECT_EQ(read_ok<PageRange>(R"(["12"])").first, "12");
  expect_outcomes<PageRange>({
      {R"({"first":1})", "invalid type: integer `1`, expected a string at first"},
      {R"({"from":"1"})", "unknown field `from`, expected `first` or `last` at from"},
      {R"(["1","2","3"])", "trailing characters at ."},
  });
}

}  // namespace
}  // namespace pdm::record_tests
