// Right-to-left run recovery speed: `reorder_run_text` in lines per second over
// Arabic and Hebrew lines with brackets and numbers, in visual order as a PDF paints
// them, beside one logical-to-visual pass (`bidi_reorder_chars`) over the same lines,
// the least any candidate check costs. Prints the ratio (ours / floor).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "pdf_kestrel/bidi.h"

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

}  // namespace

int main() {
  bench("Arabic", 0x0628, 26);
  bench("Hebrew", 0x05D0, 27);
  return 0;
}
