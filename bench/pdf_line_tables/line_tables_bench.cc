// The ruled-line detector on a patent drawing of 5,000 short strokes with 2,000 reference
// numerals and on a ruled table of 80 rows; the dense-grid hints on a grid of 300 column
// rules. Then each page as a PDF through `pdftotext -layout` and `mutool draw -F txt`,
// whole processes, against the step (target: under a quarter of pdftotext's time on the
// same file), and `pdfk convert` on it, which runs the detector per page and band
// (target: no slower than pdftotext). Last, over the shared test PDFs: the detector on
// every extracted page, its time per page as a share of pdftotext -layout's per page.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "../pdf/bench_files.h"
#include "../pdf/pdf_objects.h"
#include "../pdf/peer_run.h"
#include "../pdf/detector_share.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/tables/detect_lines.h"
#include "pdf_kestrel/tables/rule_fixtures.h"

namespace {

struct LinePage {
  std::vector<pdf_kestrel::TextItem> items;
  std::vector<pdf_kestrel::DrawnLine> lines;
};

pdf_kestrel::TextItem numeral(const std::string& text, float x, float y) {
  return pdf_kestrel::testing::rule_fixture_item(text, x, y, 1);
}

// Short strokes in every direction, most of them level or plumb, and reference numerals.
LinePage patent_drawing() {
  LinePage p;
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> x(40, 570), y(40, 750), length(20, 60), slope(-1, 1);
  for (int i = 0; i < 5000; ++i) {
    const float x0 = x(rng), y0 = y(rng), l = length(rng);
    switch (i % 3) {
      case 0: p.lines.push_back({x0, y0, x0 + l, y0, 1}); break;
      case 1: p.lines.push_back({x0, y0, x0, y0 + l, 1}); break;
      default: p.lines.push_back({x0, y0, x0 + l, y0 + l * slope(rng), 1}); break;
    }
  }
  for (int i = 0; i < 2000; ++i) p.items.push_back(numeral(std::to_string(10 + i % 190), x(rng), y(rng)));
  return p;
}

// 80 rows of five columns, every row ruled, column rules full height.
LinePage ruled_table() {
  LinePage p;
  const float top = 760, pitch = 9;
  for (int r = 0; r <= 80; ++r) p.lines.push_back({50, top - pitch * r, 550, top - pitch * r, 1});
  for (int c = 0; c <= 5; ++c) p.lines.push_back({50 + 100.0f * c, top - pitch * 80, 50 + 100.0f * c, top, 1});
  for (int r = 0; r < 80; ++r)
    for (int c = 0; c < 5; ++c) p.items.push_back(numeral(std::to_string(r * 5 + c), 55 + 100.0f * c, top - pitch * r - 7));
  return p;
}

// 300 column rules 1.8 apart crossed by five rules.
LinePage dense_grid() {
  LinePage p;
  for (int i = 0; i < 300; ++i) p.lines.push_back({40 + 1.8f * i, 200, 40 + 1.8f * i, 500, 1});
  for (int r = 0; r < 5; ++r) p.lines.push_back({40, 200 + 75.0f * r, 40 + 1.8f * 299, 200 + 75.0f * r, 1});
  return p;
}

void BM_Detector(benchmark::State& state, LinePage (*make)()) {
  const LinePage p = make();
  for (auto _ : state) benchmark::DoNotOptimize(pdf_kestrel::detect_line_tables(p.items, p.lines, 1, true, true));
}
void BM_Hints(benchmark::State& state) {
  const LinePage p = dense_grid();
  for (auto _ : state) benchmark::DoNotOptimize(pdf_kestrel::line_table_hints(p.lines, {}, 1));
}
BENCHMARK_CAPTURE(BM_Detector, patent_drawing, patent_drawing)->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Detector, ruled_table_80_rows, ruled_table)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Hints)->Unit(benchmark::kMillisecond);

std::string pdf_of(const LinePage& page) {
  std::string content = "0.5 w\n";
  for (const auto& l : page.lines) content += fmt::format("{} {} m {} {} l S\n", l.x1, l.y1, l.x2, l.y2);
  content += "BT /F1 8 Tf\n";
  for (const auto& t : page.items) content += fmt::format("1 0 0 1 {} {} Tm ({}) Tj\n", t.x, t.y, t.text);
  content += "ET\n";
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  return zentrova::bench::pdf_from_objects(objects);
}

void compare_processes(const char* name, const LinePage& page, const std::function<void()>& step) {
  ::compare_processes("pdf_line_tables_bench", name, pdf_of(page), step);
}

// Each page's items and lines apart, the detector timed on them alone.
double detector_seconds(const pdf_kestrel::PageExtraction& pages, std::size_t& page_count) {
  return per_page_seconds(pages.items, pages.lines, page_count, [](const auto& i, const auto& d, std::uint32_t page) {
    benchmark::DoNotOptimize(pdf_kestrel::detect_line_tables(i, d, page, true, true));
  });
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  const LinePage drawing = patent_drawing(), table = ruled_table(), grid = dense_grid();
  compare_processes("patent drawing", drawing, [&] {
    benchmark::DoNotOptimize(pdf_kestrel::detect_line_tables(drawing.items, drawing.lines, 1, true, true));
  });
  compare_processes("ruled table of 80 rows", table, [&] {
    benchmark::DoNotOptimize(pdf_kestrel::detect_line_tables(table.items, table.lines, 1, true, true));
  });
  compare_processes("dense grid hints", grid,
                    [&] { benchmark::DoNotOptimize(pdf_kestrel::line_table_hints(grid.lines, {}, 1)); });
  shared_documents_share(detector_seconds);
  return 0;
}
