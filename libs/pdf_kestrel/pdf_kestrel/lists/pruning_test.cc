#include "pdf_kestrel/lists/pruning.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace pdf_kestrel::lists {
namespace {

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

TEST(Pruning, DedupComparesWithTheLastKept) {
  struct Case {
    const char* what;
    void (*rule)(std::vector<float>&);
    std::vector<float> in, out;
  };
  const Case cases[] = {
      {"within 2 against the kept 1.0, not the removed 2.5", dedup_within_2, {1.0f, 2.5f, 3.5f, 6.0f},
       {1.0f, 3.5f, 6.0f}},
      {"exactly 50 apart is not closer than 50", dedup_closer_than_50, {100, 150, 199}, {100, 150}},
      {"exactly 3 apart is within 3", dedup_within_3, {100, 103, 106.5f}, {100, 106.5f}},
      {"within 2.5", dedup_within_2_5, {0, 2.5f, 5.5f}, {0, 5.5f}},
      {"NaN is never a duplicate", dedup_equal, {1, 1, kNaN, kNaN, 2, 2}, {1, kNaN, kNaN, 2}},
      {"one element stays", dedup_within_3, {7}, {7}},
  };
  for (const Case& c : cases) {
    std::vector<float> v = c.in;
    c.rule(v);
    ASSERT_EQ(v.size(), c.out.size()) << c.what;
    for (std::size_t i = 0; i < v.size(); ++i)
      EXPECT_TRUE(v[i] == c.out[i] || (std::isnan(v[i]) && std::isnan(c.out[i]))) << c.what;
  }
  std::vector<float> strict{10, 12.9f, 13};
  dedup_closer_than(strict, 3);
  EXPECT_EQ(strict, (std::vector<float>{10, 13}));
}

TEST(Pruning, DedupOfSpansBoxesAndBands) {
  std::vector<std::pair<float, float>> spans{{0, 10}, {3, 13}, {3, 13.5f}, {0, 14}};
  dedup_spans_within_3(spans);
  EXPECT_EQ(spans, (std::vector<std::pair<float, float>>{{0, 10}, {3, 13.5f}}));
  std::vector<Box> boxes{{0, 0, 10, 10}, {6, 6, 16, 16}, {0, 0, 10, 16.5f}};
  dedup_boxes_within_6(boxes);
  EXPECT_EQ(boxes.size(), 2u);
  std::vector<Rect> rows{{0, 100, 5, 10}, {50, 103, 5, 16}, {0, 103, 5, 17}};
  dedup_rects_same_band(rows);
  EXPECT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].height, 17);
}

TEST(Pruning, AbuttingRowsOfThree) {
  std::vector<RowGroup> groups{
      {{0, 10}, {{20, 30}, {0, 10}, {10.5f, 19.5f}}},  // touch once sorted
      {{0, 10}, {{0, 10}, {11, 20}}},                   // only two spans
      {{0, 10}, {{0, 10}, {13.5f, 20}, {20, 30}}},      // a gap of 3.5
      {{0, 10}, {{0, 10}, {kNaN, 20}, {20, 30}}},
  };
  retain_abutting_rows_of_3(groups);
  ASSERT_EQ(groups.size(), 1u);
  EXPECT_EQ(groups[0].x_spans, (std::vector<std::pair<float, float>>{{0, 10}, {10.5f, 19.5f}, {20, 30}}));
}

TEST(Pruning, RectanglesInsideLarger) {
  const Rect inner{100, 100, 50, 20};
  struct Case {
    const char* what;
    Rect container;
    bool removed;
  };
  const Case cases[] = {
      {"a page-sized container at the origin removes nothing", {0, 0, 612, 792}, false},
      {"a table frame removes it", {90, 90, 300, 70}, true},
      {"a frame four times as tall does not", {90, 90, 300, 80}, false},
      {"a smaller rectangle within the 2-point slack is the one removed", {102, 102, 46, 16}, true},
      {"an identical rectangle does not", inner, false},
  };
  for (const Case& c : cases) {
    std::vector<Rect> rects{inner, c.container};
    drop_rects_inside_larger(rects, rects);
    EXPECT_EQ(rects.size(), c.removed ? 1u : 2u) << c.what;
  }
  std::vector<Rect> wide{{0, 0, 10, 1}, {0, 0, 100, 1}, {0, 0, 100.5f, 1}, {0, 0, kNaN, 1}};
  retain_rects_up_to_10x_width(wide, 10);
  EXPECT_EQ(wide.size(), 2u);
  std::vector<std::pair<float, float>> spans{{0, 25}, {0, 25.5f}, {kNaN, 1}};
  retain_spans_up_to_2_5x(spans, 10);
  EXPECT_EQ(spans, (std::vector<std::pair<float, float>>{{0, 25}}));
}

struct Table {
  std::vector<int> items;
};
bool share(const Table& a, const Table& b) {
  for (int i : a.items)
    for (int j : b.items)
      if (i == j) return true;
  return false;
}

struct Record {
  int tag;
  std::uint32_t count;
};

TEST(Pruning, TablesRecordsAndCodes) {
  const std::vector<Table> reference{{{1, 2}}, {{3}}};
  std::vector<Table> one{{{2}}}, two{{{1, 3}}}, none{{{9}}};
  auto at_most_one = one, at_most_two = two;
  retain_tables_sharing_at_most_one(at_most_one, reference, share);
  retain_tables_sharing_at_most_one(at_most_two, reference, share);
  EXPECT_EQ(at_most_one.size(), 1u);
  EXPECT_TRUE(at_most_two.empty());
  retain_tables_sharing_no_item(one, reference, share);
  retain_tables_sharing_no_item(none, reference, share);
  EXPECT_TRUE(one.empty());
  EXPECT_EQ(none.size(), 1u);

  std::vector<Record> records{{1, 5}, {2, 7}, {1, 0xFFFFFFFF}};
  std::uint32_t removed = 10;
  auto admits = [](int tag, const Record& r) { return r.tag == tag; };
  remove_admitted_records(records, 3, admits, removed);
  EXPECT_EQ(removed, 10u);
  remove_admitted_records(records, 1, admits, removed);
  EXPECT_EQ(removed, 14u);  // 10 + 5 + 0xFFFFFFFF wraps
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].tag, 2);

  std::vector<std::pair<std::uint8_t, std::string>> names{{65, "A"}, {66, "B"}, {65, "Aacute"}};
  remove_code_name_entries(names, 65);
  EXPECT_EQ(names, (std::vector<std::pair<std::uint8_t, std::string>>{{66, "B"}}));
  std::vector<std::uint8_t> codes{1, 2, 1, 3};
  remove_code_byte(codes, 1);
  EXPECT_EQ(codes, (std::vector<std::uint8_t>{2, 3}));
}

}  // namespace
}  // namespace pdf_kestrel::lists
