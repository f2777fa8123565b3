// Right-to-left run recovery speed: `reorder_run_text` in lines per second over
// Arabic and Hebrew lines with brackets and numbers, in visual order as a PDF paints
// them, beside one logical-to-visual pass (`bidi_reorder_chars`) over the same lines,
// the least any candidate check costs. Prints the ratio (ours / floor).
// Then whole documents: right-to-left PDFs (Hebrew and Arabic pages) converted by
// `pdfk convert`, one process per file, beside `pdftotext` on the same files, in
// pages per second and as the ratio of their times (target: within 2x).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/bidi.h"

#include "../pdf/peer_run.h"

using namespace pdf_kestrel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// Logical lines: words of the script, a bracketed Latin or numeric aside, numbers with separators.
std::vector<std::u32string> logical_lines(char32_t first_letter, char32_t letters) {
  std::vector<std::u32string> out;
  for (int s = 0; s < 400; ++s) {
    std::u32string line;
    for (int w = 0; w < 8; ++w) {
      for (int k = 0; k < 3 + (s + w) % 4; ++k) line.push_back(first_letter + static_cast<char32_t>((s * 7 + w * 3 + k) % letters));
      line.push_back(U' ');
      if (w == 2) line += U"(ISO 9001) ";
      if (w == 4) line += std::u32string(U"[") + std::u32string(1, U'0' + static_cast<char32_t>(s % 10)) + U"] ";
      if (w == 5) line += U"12.5-13 ";
    }
    out.push_back(std::move(line));
  }
  return out;
}

void bench(const char* name, char32_t first_letter, char32_t letters) {
  std::vector<std::u32string> visual;
  std::vector<std::vector<BidiEntry>> runs;
  for (const auto& line : logical_lines(first_letter, letters)) {
    visual.push_back(bidi_reorder_chars(line, true));
    std::vector<BidiEntry> run;
    for (std::size_t i = 0; i < visual.back().size(); ++i) run.push_back(BidiEntry{i, visual.back()[i]});
    runs.push_back(std::move(run));
  }
  const int rounds = 5;
  std::size_t sink = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& run : runs) sink += reorder_run_text(run, true).size();
  const double ours = seconds_since(t0) / (rounds * runs.size());
  t0 = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& line : visual) sink += bidi_reorder_chars(line, true).size();
  const double floor = seconds_since(t0) / (rounds * visual.size());
  std::printf("reorder_run_text %-7s %.0f lines/s, one resolution %.0f lines/s, ratio %.1f (%zu)\n", name, 1 / ours,
              1 / floor, ours / floor, sink % 10);
}

void bench_documents(const std::filesystem::path& dir) {
  std::vector<std::string> files;
  std::size_t pages = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    if (e.path().extension() != ".pdf") continue;
    const std::string bytes = pdf_kestrel::testing::read_file(e.path().string());
    auto doc = pdf_document_to_markdown(as_bytes(bytes));
    if (!doc) continue;
    files.push_back(e.path().string());
    pages += doc->pages.size();
  }
  if (files.empty()) {
    std::printf("no right-to-left PDFs in %s\n", dir.c_str());
    return;
  }
  const int rounds = 20;
  double ours = 0, peer = 0;
  std::size_t failed = 0;
  for (int r = 0; r < rounds; ++r) {
    for (const std::string& f : files) {
      const PeerRun a = run_peer({PDFK_BIN, "convert", f});
      const PeerRun b = run_peer({"pdftotext", f, "/dev/null"});
      ours += a.seconds, peer += b.seconds;
      failed += (a.ok ? 0 : 1) + (b.ok ? 0 : 1);
    }
  }
  const double total_pages = static_cast<double>(pages) * rounds;
  std::printf("right-to-left documents: %zu files, %zu pages, %d rounds (failed runs %zu)\n", files.size(), pages,
              rounds, failed);
  std::printf("  pdfk convert %.1f pages/s, pdftotext %.1f pages/s, time ratio %.2f\n", total_pages / ours,
              total_pages / peer, peer > 0 ? ours / peer : 0.0);
}

}  // namespace

int main() {
  bench("Arabic", 0x0628, 26);
  bench("Hebrew", 0x05D0, 27);
  bench_documents(PDFK_RTL_FIXTURES);
  return 0;
}
