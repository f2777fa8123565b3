// The column split and gutter decisions on their worst cases: a page of 200,000 items on
// 2,000 x positions 30 apart (every gap between them a split candidate), the same count of
// prose items each 30 right of the last (every one a gutter candidate), and a page of 60
// small boxes a side for the box-derived split. The first and last pages are also written
// as PDFs and run through `pdfk convert`, `pdftotext -layout` and `mutool draw -F txt`,
// whole processes, in the same run; the prose page, six million points wide, only in
// process (pdftotext -layout takes minutes over such a page).
// Targets: the decisions under a quarter of pdftotext -layout's time on each file, and
// pdfk convert no slower than it.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "../pdf/pdf_objects.h"
#include "../pdf/peer_run.h"
#include "pdf_kestrel/markdown/column_split.h"

namespace {

using namespace pdf_kestrel;

struct Page {
  std::vector<TextItem> items;
  std::vector<DrawnRect> rects;
  float width = 612;
};

constexpr const char* kProse = "the joint holds two parts";

TextItem text_item(const char* text, float x, float y, float width, float size) {
  TextItem t;
  t.text = text;
  t.x = x;
  t.y = y;
  t.width = width;
  t.font_size = t.height = size;
  return t;
}

// 100 rows of 2,000 short words, x = 36 + 30 k.
Page word_grid() {
  Page page;
  for (int k = 0; k < 200000; ++k)
    page.items.push_back(text_item("ab", 36 + 30.0f * static_cast<float>(k % 2000),
                                   760 - 7.0f * static_cast<float>(k / 2000), 6, 6));
  page.width = 36 + 30.0f * 2000 + 160;
  return page;
}

// Prose items at x = 36 + 30 k on 50 rows, each about 120 wide.
Page spaced_prose() {
  Page page;
  for (int k = 0; k < 200000; ++k)
    page.items.push_back(text_item(kProse, 36 + 30.0f * static_cast<float>(k), 760 - 14.0f * static_cast<float>(k % 50),
                                   120, 10));
  return page;
}

// Four blocks of 30 touching 8 x 8 boxes, two each side of the page centre, and a few
// lines of text above them.
Page small_boxes() {
  Page page;
  for (float x0 : {72.0f, 150.0f, 400.0f, 478.0f})
    for (int r = 0; r < 5; ++r)
      for (int c = 0; c < 6; ++c)
        page.rects.push_back({x0 + 10.0f * static_cast<float>(c), 500 + 10.0f * static_cast<float>(r), 8, 8, 1});
  for (int k = 0; k < 10; ++k)
    page.items.push_back(text_item(kProse, k % 2 ? 400 : 72, 700 - 14.0f * static_cast<float>(k / 2), 120, 10));
  return page;
}

std::string pdf_of(const Page& page) {
  std::string content = "BT\n";
  for (const TextItem& t : page.items)
    content += fmt::format("/F1 {} Tf 1 0 0 1 {} {} Tm ({}) Tj\n", t.font_size, t.x, t.y, t.text);
  content += "ET\n";
  for (const DrawnRect& r : page.rects) content += fmt::format("{} {} {} {} re f\n", r.x, r.y, r.width, r.height);
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [4 0 R] /Count 1 >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 {} 792] /Resources << /Font << /F1 3 0 R >> >> "
                  "/Contents 5 0 R >>",
                  page.width),
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content)};
  return zentrova::bench::pdf_from_objects(objects);
}

double decision_seconds(const Page& page, std::size_t& ranges, bool& gutter) {
  return best_seconds([&] {
    ranges = split_page_columns(page.items, page.rects, 1).ranges.size();
    gutter = find_two_column_gutter(page.items).has_value();
  });
}

// `runs`: runs of each whole process, the fastest counting.
void run_case(const char* name, const Page& page, int runs) {
  std::size_t ranges = 0;
  bool gutter = false;
  const double decisions = decision_seconds(page, ranges, gutter);
  const std::filesystem::path path = std::filesystem::temp_directory_path() /
                                     fmt::format("pdf_column_split_bench_{}.pdf", static_cast<long>(getpid()));
  const std::string pdf = pdf_of(page);
  std::ofstream(path, std::ios::binary) << pdf;
  const PeerRun ours = best_peer_run(runs, {PDFK_BIN, "convert", path.string()});
  const PeerRun layout = best_peer_run(runs, {"pdftotext", "-layout", path.string(), "/dev/null"});
  const PeerRun mutool = best_peer_run(runs, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path.string()});
  std::filesystem::remove(path);
  const double peer = layout.seconds > 0 ? layout.seconds : 1e-9;
  std::printf("%s: %zu items, %zu rects, %zu KiB PDF\n", name, page.items.size(), page.rects.size(), pdf.size() / 1024);
  std::printf("  split and gutter %.4f s (%zu ranges, gutter %s): %.2f %% of pdftotext -layout (target < 25 %%)\n",
              decisions, ranges, gutter ? "found" : "none", 100 * decisions / peer);
  print_beside_peers(ours, layout, mutool);
}

}  // namespace

int main() {
  // pdftotext -layout needs minutes for this page: one run each.
  run_case("200,000 words on 2,000 positions 30 apart", word_grid(), 1);
  std::size_t ranges = 0;
  bool gutter = false;
  const double prose = decision_seconds(spaced_prose(), ranges, gutter);
  std::printf("200,000 prose items 30 apart (in process only): split and gutter %.4f s (%zu ranges, gutter %s)\n", prose,
              ranges, gutter ? "found" : "none");
  run_case("60 small boxes a side", small_boxes(), 3);
  return 0;
}
