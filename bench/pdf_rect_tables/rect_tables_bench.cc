// The chart test on 2,000 bars of slightly differing widths with word labels (10,000 items
// on the page); the whole detector on the hatched drawing and on a table of 2,000 cells.
// group_rects on a hatched drawing of 20,000 small touching squares and on the 2,500 cells
// of one table, beside a plain all-pairs union of the same rectangles (expect at least 10×
// on the 20,000); the grid method, whose fill test dominates, on 80 × 25 drawn cells. Then
// the drawing and the grid as PDFs through `pdftotext -layout` and `mutool draw -F txt`,
// whole processes, against the steps above (target: each under a quarter of pdftotext's
// time on the same file), and `pdfk convert` on it (target: no slower than pdftotext).
// Last, over the shared test PDFs: the detector on every extracted page, its time per page
// as a share of pdftotext -layout's whole-file time per page.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "../pdf/pdf_objects.h"
#include "../pdf/bench_files.h"
#include "../pdf/peer_run.h"
#include "../pdf/detector_share.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/lists/rect_table_blocks.h"
#include "pdf_kestrel/tables/detect_rects/chart.h"
#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/tables/detect_rects/detect.h"
#include "pdf_kestrel/tables/detect_rects/generators.h"
#include "pdf_kestrel/tables/detect_rects/methods.h"

namespace {

using pdf_kestrel::RectBox;
using pdf_kestrel::testing::RectScene;

std::vector<RectBox> hatched() { return pdf_kestrel::testing::hatched_drawing(20000); }
std::vector<RectBox> table_cells() { return pdf_kestrel::testing::gridded_cell_table(50, 50, 10, 12, 20, 700).rects; }
RectScene fill_grid() { return pdf_kestrel::testing::gridded_cell_table(80, 25, 22, 9, 20, 760); }

// What the grid index saves: every pair tested once.
std::size_t all_pairs_components(const std::vector<RectBox>& rects) {
  pdf_kestrel::lists::UnionFind sets(rects.size());
  for (std::size_t a = 0; a < rects.size(); ++a)
    for (std::size_t b = a + 1; b < rects.size(); ++b)
      if (pdf_kestrel::rects_touch(rects[a], rects[b], 3)) sets.union_sets(a, b);
  std::size_t roots = 0;
  for (std::size_t i = 0; i < rects.size(); ++i) roots += sets.find(i) == i;
  return roots;
}

void BM_GroupRects(benchmark::State& state, std::vector<RectBox> (*make)()) {
  const auto rects = make();
  for (auto _ : state) benchmark::DoNotOptimize(pdf_kestrel::group_rects(rects, 6, 3));
}
void BM_AllPairs(benchmark::State& state, std::vector<RectBox> (*make)()) {
  const auto rects = make();
  for (auto _ : state) benchmark::DoNotOptimize(all_pairs_components(rects));
}
bool grid_method(const RectScene& s) {
  const std::unique_ptr<bool[]> background(new bool[s.rects.size()]());
  return pdf_kestrel::grid_table_from_rects(s.items, s.rects, 1, {background.get(), s.rects.size()}, false).table.has_value();
}
void BM_GridFill(benchmark::State& state) {
  const RectScene s = fill_grid();
  for (auto _ : state) benchmark::DoNotOptimize(grid_method(s));
}
RectScene chart_bars() {
  RectScene s;
  for (std::size_t k = 0; k < 2000; ++k) {
    const float x = 35 * static_cast<float>(k % 400), y = 100 + 200 * static_cast<float>(k / 400);
    s.rects.push_back({x, y, 20 + 0.1f * static_cast<float>(k % 5), 40 + static_cast<float>(k % 120)});
    for (int w = 0; w < 5; ++w) s.items.push_back(pdf_kestrel::testing::scene_word("word", x + 2, y + 5 + 6 * w, 16));
  }
  return s;
}
std::vector<pdf_kestrel::DrawnRect> drawn_of(const std::vector<RectBox>& rects) {
  std::vector<pdf_kestrel::DrawnRect> out;
  for (const RectBox& r : rects) out.push_back({r.x, r.y, r.width, r.height, 1});
  return out;
}
void BM_ChartTest(benchmark::State& state) {
  const RectScene s = chart_bars();
  for (auto _ : state) benchmark::DoNotOptimize(pdf_kestrel::is_chart_like_cluster(s.items, s.rects, 1));
}
void BM_Detector(benchmark::State& state, RectScene (*make)()) {
  const RectScene s = make();
  const auto drawn = drawn_of(s.rects);
  for (auto _ : state) benchmark::DoNotOptimize(pdf_kestrel::detect_rect_tables(s.items, drawn, 1));
}
RectScene hatched_scene() { return RectScene{{}, hatched()}; }
BENCHMARK(BM_ChartTest)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detector, hatched_20000, hatched_scene)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detector, grid_2000, fill_grid)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_GroupRects, hatched_20000, hatched)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AllPairs, hatched_20000, hatched)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK_CAPTURE(BM_GroupRects, table_2500, table_cells)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_AllPairs, table_2500, table_cells)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_GridFill)->Unit(benchmark::kMillisecond);

std::string pdf_of(const std::vector<RectBox>& rects, const std::vector<pdf_kestrel::TextItem>& items) {
  std::string content = "0.5 w\n";
  for (const RectBox& r : rects) content += fmt::format("{} {} {} {} re S\n", r.x, r.y, r.width, r.height);
  content += "BT /F1 6 Tf\n";
  for (const auto& t : items) content += fmt::format("1 0 0 1 {} {} Tm ({}) Tj\n", t.x, t.y, t.text);
  content += "ET\n";
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 700 800] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return zentrova::bench::pdf_from_objects(objects);
}

void compare_processes(const char* name, const RectScene& scene, const std::function<void()>& step) {
  ::compare_processes("pdf_rect_tables_bench", name, pdf_of(scene.rects, scene.items), step);
}

// Each page's items and rects apart, the detector timed on them alone.
double detector_seconds(const pdf_kestrel::PageExtraction& pages, std::size_t& page_count) {
  return per_page_seconds(pages.items, pages.rects, page_count, [](const auto& i, const auto& d, std::uint32_t page) {
    benchmark::DoNotOptimize(pdf_kestrel::detect_rect_tables(i, d, page));
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const RectScene drawing{{}, hatched()};
  compare_processes("hatched drawing", drawing, [&] { benchmark::DoNotOptimize(pdf_kestrel::group_rects(drawing.rects, 6, 3)); });
  const RectScene grid = fill_grid();
  compare_processes("grid of 80 x 25 cells", grid, [&] {
    benchmark::DoNotOptimize(pdf_kestrel::group_rects(grid.rects, 6, 3));
    benchmark::DoNotOptimize(grid_method(grid));
  });
  const auto drawing_rects = drawn_of(drawing.rects), grid_rects = drawn_of(grid.rects);
  compare_processes("detector on the hatched drawing", drawing,
                    [&] { benchmark::DoNotOptimize(pdf_kestrel::detect_rect_tables(drawing.items, drawing_rects, 1)); });
  compare_processes("detector on 80 x 25 cells", grid,
                    [&] { benchmark::DoNotOptimize(pdf_kestrel::detect_rect_tables(grid.items, grid_rects, 1)); });
  shared_documents_share(detector_seconds);
  return 0;
}
