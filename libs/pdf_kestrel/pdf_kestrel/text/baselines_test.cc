#include "pdf_kestrel/text/baselines.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/text/placed_items_for_tests.h"
#include "pdf_kestrel/text/text_line.h"

namespace pdf_kestrel {
namespace {

using testing::placed_item;

TEST(ItemTests, BaselineClustersJoinOnlyCloseBaselines) {
  struct Case {
    float y1, y2;
    std::uint32_t page2;
    bool shared;
  };
  const Case cases[] = {
      {100, 103.5f, 1, true},   // 3.5 < min(5, 10, 6)
      {100, 106, 1, false},     // 6 is not below 5
      {99, 103.5f, 1, true},    // across a 5-point bucket boundary
      {104.9f, 100.1f, 1, true},
      {100, 100, 2, false},     // another page
  };
  for (const Case& c : cases) {
    TextItem b = placed_item("b", 50, c.y2);
    b.page = c.page2;
    const std::vector<TextItem> items{placed_item("a", 0, c.y1), b};
    EXPECT_EQ(group_baseline_clusters(items).size(), c.shared ? 1u : 2u) << c.y1 << " " << c.y2;
  }
}

TEST(ItemTests, BaselineClusterEntries) {
  // A near-equal y raises the entry's size instead of adding one.
  std::vector<TextItem> items{placed_item("a", 0, 100), placed_item("b", 10, 100.02f, 10, 12)};
  auto clusters = group_baseline_clusters(items);
  ASSERT_EQ(clusters.size(), 1u);
  ASSERT_EQ(clusters[0].entries.size(), 1u);
  EXPECT_EQ(clusters[0].entries[0].second, 12);

  // Past 200 entries the cluster still takes items but records no more entries.
  items.clear();
  for (int k = 0; k < 250; ++k) items.push_back(placed_item("x", static_cast<float>(k), 100 + 0.0199f * k));
  clusters = group_baseline_clusters(items);
  ASSERT_EQ(clusters.size(), 1u);
  EXPECT_EQ(clusters[0].entries.size(), BaselineCluster::kMaxEntries);
  EXPECT_EQ(clusters[0].items.size(), 250u);

  // The first cluster (in creation order) that fits takes the item; images count size 8.33.
  TextItem image = placed_item("[Image: Im1]", 0, 104, 100, 0);
  image.kind.value = TextItemKind::Image{};
  items = {placed_item("a", 0, 100), placed_item("b", 0, 107), image};
  clusters = group_baseline_clusters(items);
  ASSERT_EQ(clusters.size(), 2u);
  EXPECT_EQ(clusters[0].items, (std::vector<std::size_t>{0, 2}));
}

TEST(ItemTests, OrderLineItemsKeepsMarksAfterTheirLetter) {
  TextItem dot = placed_item("\xC2\xA8", 13, 100, 0);  // zero-width diaeresis, right of the next letter's x
  const std::vector<TextItem> items{placed_item("e", 10, 100, 5), dot, placed_item("f", 12, 100, 5), placed_item("a", 0, 100, 5)};
  std::vector<const TextItem*> refs{&items[0], &items[1], &items[2], &items[3]};
  order_line_items(refs);
  std::string order;
  for (const TextItem* r : refs) order += r->text + "|";
  EXPECT_EQ(order, "a|e|\xC2\xA8|f|");
}

TEST(ItemTests, LinePitchAndRunStats) {
  std::vector<TextLine> lines(3);
  lines[0].y = 700, lines[1].y = 676, lines[2].y = 688;
  EXPECT_EQ(mean_line_pitch(lines), 12);
  EXPECT_EQ(mean_line_pitch(std::span<const TextLine>(lines.data(), 1)), 0);

  LineRunStats stats;
  const TextItem full = placed_item("a long line", 50, 700, 300);
  const TextItem shortish = placed_item("short", 50, 688, 100);
  TextItem raised = placed_item("1", 350, 703, 5);
  raised.script_shift = 3;
  const TextItem* l1[] = {&full, &raised};
  const TextItem* l2[] = {&full};
  const TextItem* l3[] = {&shortish};
  EXPECT_EQ(line_run_stats(stats, l1, 72, 300, 228), 228);  // clipped to the column
  EXPECT_EQ(line_run_stats(stats, l2, 72, 300, 228), 228);
  EXPECT_EQ(stats.longest_run, 2u);
  line_run_stats(stats, l3, 72, 300, 228);  // 78 < 0.45 × 228
  EXPECT_EQ(stats.lines, 3u);
  EXPECT_EQ(stats.baseline_items, 3u);
  EXPECT_EQ(stats.full_lines, 2u);
  EXPECT_EQ(stats.run, 0u);
  // A baseline far from the previous one restarts the run.
  LineRunStats gap;
  TextItem far = full;
  far.y = 500;
  const TextItem* l4[] = {&far};
  line_run_stats(gap, l2, 72, 300, 228);
  line_run_stats(gap, l4, 72, 300, 228);
  EXPECT_EQ(gap.run, 1u);
  EXPECT_EQ(gap.longest_run, 1u);
}


}  // namespace
}  // namespace pdf_kestrel
