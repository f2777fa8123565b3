// Underline and script detection on a drawing page of 20,000 short horizontal strokes
// under 2,000 words, and on an ordinary text page with a few underlines, struck words and
// footnote markers. Each page is written as a PDF and converted by whole processes:
// `pdfk convert` beside `pdftotext -layout` and `mutool draw -F txt`; the two stages are
// also timed in this process over the same geometry. Two hostile drawings follow, whose
// collinear and stacked rules the indexes must keep from going quadratic. Targets: the stages under a quarter
// of pdftotext's time on each file, and pdfk convert no slower than pdftotext.
// Usage: pdf_marks_bench

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/scripts.h"
#include "pdf_kestrel/extractor/underline.h"

#include "pdf_objects.h"
#include "peer_run.h"

namespace {

using pdf_kestrel::DrawnRect;
using pdf_kestrel::StrokedSegment;
using pdf_kestrel::TextItem;

struct Page {
  std::string content;
  std::vector<TextItem> items;
  std::vector<DrawnRect> rects;
  std::vector<StrokedSegment> strokes;
};

void add_word(Page& page, const std::string& text, float x, float y, float size) {
  page.content += fmt::format("BT /F1 {} Tf {} {} Td ({}) Tj ET\n", size, x, y, text);
  TextItem t;
  t.text = text;
  t.x = x, t.y = y, t.font_size = size, t.height = size;
  t.width = 0.5f * size * static_cast<float>(text.size());
  page.items.push_back(std::move(t));
}

void add_stroke(Page& page, float x0, float y, float x1) {
  page.content += fmt::format("{} {} m {} {} l S\n", x0, y, x1, y);
  page.strokes.push_back({x0, y, x1, y, 0.5f, 1});
}

void add_bar(Page& page, float x, float y, float w, float h) {
  page.content += fmt::format("{} {} {} {} re f\n", x, y, w, h);
  page.rects.push_back({x, y, w, h, 1});
}

Page drawing_page() {
  Page page;
  page.content = "0.5 w\n";
  std::uint32_t seed = 12345;
  auto next = [&seed](float range) {
    seed = seed * 1664525u + 1013904223u;
    return static_cast<float>(seed >> 8) / static_cast<float>(1u << 24) * range;
  };
  for (int row = 0; row < 40; ++row)
    for (int col = 0; col < 50; ++col) add_word(page, "ab" + std::to_string(col % 10), 20 + col * 11.5f, 40 + row * 18.0f, 6);
  for (int i = 0; i < 20'000; ++i) {
    const float x = 10 + next(590), y = 30 + next(740);
    add_stroke(page, x, y, x + 2 + next(6));
  }
  return page;
}

Page text_page() {
  Page page;
  page.content = "0.6 w\n";
  for (int line = 0; line < 50; ++line) {
    const float y = 760 - line * 15.0f;
    float x = 72;
    for (int w = 0; w < 12; ++w) {
      // Word lengths vary from line to line, so that decorations do not stack into columns.
      const std::string word = std::string(static_cast<std::size_t>(2 + (line * 7 + w * 3) % 6), 'w') + "d";
      add_word(page, word, x, y, 10);
      const float width = 5.0f * static_cast<float>(word.size());
      if (w == (line * 5) % 12) add_bar(page, x, y - 2, width, 0.6f);
      if (line % 6 == 0 && w == (line * 5 + 7) % 12) add_stroke(page, x, y + 3.5f, x + width);
      if (w == 9) add_word(page, "1", x + width, y + 4, 6);
      x += width + 3;
    }
  }
  return page;
}

// Hostile drawings: 20,000 overlapping dashes along one baseline under a row of words, and
// 20,000 rules of one span stacked a hair apart under a word.
Page dashes_page() {
  Page page;
  page.content = "0.5 w\n";
  for (int i = 0; i < 45; ++i) add_word(page, "w" + std::to_string(i), 10 + i * 12.0f, 100, 10);
  for (int i = 0; i < 20'000; ++i) add_stroke(page, 10 + i * 0.03f, 98, 18 + i * 0.03f);
  return page;
}

Page stacked_page() {
  Page page;
  page.content = "0.5 w\n";
  add_word(page, "word", 10, 100, 10);
  for (int i = 0; i < 20'000; ++i) add_stroke(page, 10, 98 - i * 0.0001f, 30);
  return page;
}

std::string pdf_of(const Page& page) {
  return zentrova::bench::pdf_from_objects(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
       "/Contents 4 0 R >>",
       fmt::format("<< /Length {} >>\nstream\n{}\nendstream", page.content.size(), page.content),
       "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
}

double stages_seconds(const Page& page, std::size_t& marked) {
  double best = 1e9;
  for (int run = 0; run < 5; ++run) {
    std::vector<TextItem> items = page.items;
    const auto start = std::chrono::steady_clock::now();
    pdf_kestrel::detect_underlines(items, page.rects, page.strokes, 1);
    items = pdf_kestrel::detect_scripts(std::move(items));
    best = std::min(best, std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    marked = static_cast<std::size_t>(std::count_if(items.begin(), items.end(), [](const TextItem& t) {
      return t.underline || t.strikethrough || t.script_shift != 0;
    }));
  }
  return best;
}

}  // namespace

int main() {
  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pdf_marks_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const struct {
    const char* name;
    Page page;
  } files[] = {{"drawing.pdf", drawing_page()},
               {"text.pdf", text_page()},
               {"dashes.pdf", dashes_page()},
               {"stacked.pdf", stacked_page()}};
  for (const auto& f : files) {
    const std::string path = (dir / f.name).string();
    std::ofstream(path, std::ios::binary) << pdf_of(f.page);
    std::size_t marked = 0;
    const double stages = stages_seconds(f.page, marked);
    const PeerRun ours = best_peer_run(3, {PDFK_BIN, "convert", path});
    const PeerRun poppler = best_peer_run(3, {"pdftotext", "-layout", path, "/dev/null"});
    const PeerRun mupdf = best_peer_run(3, {"mutool", "draw", "-F", "txt", "-o", "/dev/null", path});
    auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
    std::printf("%s: %zu items, %zu strokes, %zu rects; %zu items marked\n", f.name, f.page.items.size(),
                f.page.strokes.size(), f.page.rects.size(), marked);
    std::printf("  stages in process: %8.4f s  ratio to pdftotext %.3f (target < 0.25)\n", stages,
                ratio(stages, poppler.seconds));
    std::printf("  pdfk convert:      %8.4f s  ok %d\n", ours.seconds, ours.ok);
    std::printf("  pdftotext -layout: %8.4f s  ok %d\n", poppler.seconds, poppler.ok);
    std::printf("  mutool draw txt:   %8.4f s  ok %d\n", mupdf.seconds, mupdf.ok);
    std::printf("  convert ratio to pdftotext: %.2f (target <= 1.0), to mutool: %.2f\n",
                ratio(ours.seconds, poppler.seconds), ratio(ours.seconds, mupdf.seconds));
  }
  std::filesystem::remove_all(dir);
  return 0;
}
