#include "pdf_kestrel/extractor/layout/prose.h"

#include <gtest/gtest.h>

#include <string>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::item;

std::vector<const TextItem*> refs(const std::vector<TextItem>& items) {
  std::vector<const TextItem*> out;
  for (const TextItem& t : items) out.push_back(&t);
  return out;
}

// `lines` lines in [72, 72 + width]; the first `full` of them (or those listed by `full_at`)
// span `full_share` of the width, the others a tenth; `per_line` items a line.
std::vector<TextItem> column(float width, std::size_t lines, std::vector<bool> full, std::size_t per_line = 2,
                             float full_share = 0.45f, float pitch = 12) {
  std::vector<TextItem> out;
  for (std::size_t l = 0; l < lines; ++l) {
    const float extent = (l < full.size() && full[l] ? full_share : 0.1f) * width;
    const float w = extent / static_cast<float>(per_line);
    for (std::size_t i = 0; i < per_line; ++i)
      out.push_back(item("w").at(72 + static_cast<float>(i) * w, 700 - static_cast<float>(l) * pitch).width(w));
  }
  return out;
}
std::vector<bool> first_full(std::size_t n, std::size_t lines) {
  std::vector<bool> f(lines, false);
  for (std::size_t i = 0; i < n && i < lines; ++i) f[i * (lines / n)] = true;  // spread: no long run
  return f;
}

TEST(ColumnsHaveProse, PassesAndFails) {
  struct Case {
    const char* name;
    float width;
    std::vector<TextItem> items;
    bool want;
  } cases[] = {
      {"119 wide", 119, column(119, 20, std::vector<bool>(20, true)), false},
      {"120 wide, all full", 120, column(120, 20, std::vector<bool>(20, true)), true},
      {"7 items", 228, column(228, 7, std::vector<bool>(7, true), 1), false},
      {"7 lines", 228, column(228, 7, std::vector<bool>(7, true)), false},
      {"8 lines", 228, column(228, 8, std::vector<bool>(8, true)), true},
      {"8 of 20 full, 2 items a line", 228, column(228, 20, first_full(8, 20)), true},
      {"7 of 20 full", 228, column(228, 20, first_full(7, 20)), false},
      {"a full line must reach 45 %", 228, column(228, 20, first_full(8, 20), 2, 0.44f), false},
      {"label lines of 4 items", 228, column(228, 20, std::vector<bool>(20, true), 4), false},
      {"a run of 6 full lines alone", 228,
       column(228, 20, {true, true, true, true, true, true}), true},
      {"a run of 5 is not enough", 228, column(228, 20, {true, true, true, true, true}), false},
  };
  for (const Case& c : cases) {
    const ColumnBounds bounds[] = {{72, 72 + c.width}};
    EXPECT_EQ(columns_have_prose(bounds, refs(c.items)), c.want) << c.name;
  }
  EXPECT_TRUE(columns_have_prose({}, {}));
}

TEST(ColumnsHaveProse, LinesJoinWithinThreePointsAndTheFirstFailingColumnDecides) {
  // Pairs of items 2.9 apart are one line: 16 items in 8 lines pass; 3.0 apart they make
  // 16 lines of one item, all full, which also pass; so check the count through the log.
  std::vector<TextItem> items;
  for (int l = 0; l < 8; ++l) {
    const float y = 700.0f - 20.0f * static_cast<float>(l);
    items.push_back(item("w").at(72, y).width(110));
    items.push_back(item("w").at(190, y - 2.9f).width(110));
  }
  testing::LogCapture log("pdf_kestrel::extractor::layout");
  const ColumnBounds one[] = {{72, 300}};
  EXPECT_TRUE(columns_have_prose(one, refs(items)));
  EXPECT_NE(log.text().find("lines=8 "), std::string::npos) << log.text();
  const ColumnBounds two[] = {{72, 300}, {300, 400}};  // the second holds nothing
  EXPECT_FALSE(columns_have_prose(two, refs(items)));
}

TEST(ColumnsHaveProse, DebugLine) {
  const auto items = column(228, 20, {true, true, true, false, false, true, false, false, true, false, false, true,
                                      false, false, true, false, false, true});
  testing::LogCapture log("pdf_kestrel::extractor::layout");
  const ColumnBounds bounds[] = {{72, 300}};
  EXPECT_TRUE(columns_have_prose(bounds, refs(items)));
  EXPECT_NE(log.text().find("debug columns_have_prose: col [72..300] lines=20 full=8 ratio=0.40 run=3 avg_items=2.0"),
            std::string::npos)
      << log.text();
}

// A histogram of `n` bins at `base` with a dip to `dip` at the listed bins.
std::vector<std::uint32_t> flat(std::size_t n, std::uint32_t base) { return std::vector<std::uint32_t>(n, base); }
void dip(std::vector<std::uint32_t>& h, std::size_t at, std::uint32_t value) {
  for (std::size_t i = at >= 2 ? at - 2 : 0; i < std::min(at + 3, h.size()); ++i) h[i] = value;
}

TEST(FindRelativeValley, Candidates) {
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  auto run = [](const std::vector<std::uint32_t>& h) {
    const float b = 2, w = static_cast<float>(h.size()) * b;
    return find_relative_valley(h, h.size(), b, w, 0.05f * w);
  };
  {
    auto h = flat(50, 100);
    dip(h, 25, 10);
    EXPECT_EQ(run(h), Range{}) << "50 bins";
  }
  {
    auto h = flat(51, 100);
    dip(h, 25, 10);
    EXPECT_EQ(run(h), (Range{{23, 28}})) << "51 bins";
    dip(h, 25, 55);
    EXPECT_EQ(run(h), (Range{{23, 28}})) << "55 %";
    dip(h, 25, 60);
    EXPECT_EQ(run(h), Range{}) << "60 %";
  }
  {
    auto h = flat(101, 100);
    for (std::size_t i = 0; i < 50; ++i) h[i] = 19;
    dip(h, 50, 5);
    EXPECT_EQ(run(h), Range{}) << "peak of 19";
    for (std::size_t i = 0; i < 50; ++i) h[i] = 39;
    EXPECT_EQ(run(h), Range{}) << "balance 0.39";
    for (std::size_t i = 0; i < 50; ++i) h[i] = 40;
    EXPECT_EQ(run(h), (Range{{48, 53}})) << "balance 0.40";
  }
}

TEST(FindRelativeValley, GroupsOfNearbyDips) {
  using Range = std::optional<std::pair<std::size_t, std::size_t>>;
  auto run = [](const std::vector<std::uint32_t>& h) {
    const float b = 2, w = static_cast<float>(h.size()) * b;
    return find_relative_valley(h, h.size(), b, w, 0.05f * w);
  };
  // A floor of 30 with a shallow dip (20) and a deeper one (0), each three bins wide,
  // `apart` bins apart: the deepest candidate gives the range whether the candidates
  // form one group (5 apart) or two (6 apart).
  struct Case {
    std::size_t apart;
    Range want;
  } cases[] = {{5, Range{{61, 66}}}, {6, Range{{62, 67}}}};
  for (const Case& c : cases) {
    auto h = flat(121, 100);
    for (std::size_t i = 40; i < 81; ++i) h[i] = 30;
    for (std::size_t i = 58; i < 61; ++i) h[i] = 20;
    for (std::size_t i = 58 + c.apart; i < 61 + c.apart; ++i) h[i] = 0;
    EXPECT_EQ(run(h), c.want) << c.apart;
  }
}

TEST(FindRelativeValley, EdgeMarginAndSmallHistograms) {
  auto h = flat(60, 100);
  dip(h, 27, 10);
  // Bin 27 at 2 points a bin is x 54: outside a margin of 54, inside one of 53.9.
  EXPECT_FALSE(find_relative_valley(h, 60, 2, 120, 54));
  EXPECT_TRUE(find_relative_valley(h, 60, 2, 120, 53.9f));
  EXPECT_FALSE(find_relative_valley(flat(9, 0), 9, 2, 18, 1));
}

}  // namespace
}  // namespace pdf_kestrel
