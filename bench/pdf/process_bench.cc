// Whole-process conversion, one process per file: `pdfk convert FILE` beside
// `pdftotext -layout` and `mutool draw -F txt` on the same files in the same run.
// Runs over the shared real PDFs (or the files named on the command line) and then
// over crafted hostile inputs written to a temporary folder: pages of 10^6 `(a) Tj`
// and of 10^6 short TJ arrays, a document of 10,000 pages, and 500 pages of 1,000 words
// each set one by one, with a running header and a page number. Prints the time and
// peak-memory ratios to pdftotext (targets: time at most 0.8x, memory within 2x).
// Usage: pdf_process_bench [FILE...]

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_kestrel/test_pdf.h"

#include "bench_files.h"
#include "peer_run.h"

namespace {

// Catalog, pages node, font, then a page and its content per entry of `contents`.
std::string document(const std::vector<std::string>& contents) {
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "",
                                "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"};
  std::string kids;
  for (std::size_t i = 0; i < contents.size(); ++i) {
    const std::size_t page = objs.size() + 1;
    kids += std::to_string(page) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R >> >> "
                   "/Contents " + std::to_string(page + 1) + " 0 R >>");
    objs.push_back(pdf_kestrel::testing::stream_object("", contents[i]));
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(contents.size()) + " >>";
  return pdf_kestrel::testing::build_pdf(objs);
}

std::string repeated(const std::string& unit, std::size_t n) {
  std::string out = "BT /F1 12 Tf 72 700 Td ";
  out.reserve(out.size() + unit.size() * n + 3);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out + "ET";
}

// 80 lines of 12 or 13 words a page, each word shown on its own and advanced by its Helvetica
// width, so that runs are built from single words as in typeset text.
std::vector<std::string> word_pages(int pages) {
  static constexpr const char* kWords[] = {"patent",   "claim",     "device",     "method", "wherein", "said",     "first",
                                           "second",   "layer",     "signal",     "the",    "of",      "and",      "a",
                                           "configured", "plurality", "substrate", "controller", "receiving", "data"};
  static constexpr int kLetterWidths[] = {556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,
                                          556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500};
  std::vector<std::string> out;
  std::uint32_t seed = 7;
  for (int p = 0; p < pages; ++p) {
    std::string content = "BT /F1 8 Tf 72 760 Td (Journal of Examples) Tj ET\n";
    for (int words = 0, line = 0; words < 1000; ++line) {
      const int n = std::min(line % 2 ? 13 : 12, 1000 - words);
      content += "BT /F1 7 Tf 50 " + std::to_string(740 - line * 8.5) + " Td";
      for (int w = 0; w < n; ++w) {
        seed = seed * 1103515245u + 12345u;
        const std::string word = kWords[(seed >> 16) % std::size(kWords)];
        int width = 278;
        for (char c : word) width += kLetterWidths[c - 'a'];
        content += " (" + word + ") Tj " + std::to_string(width * 7 / 1000.0) + " 0 Td";
      }
      content += " ET\n";
      words += n;
    }
    out.push_back(content + "BT /F1 8 Tf 300 30 Td (" + std::to_string(p + 1) + ") Tj ET");
  }
  return out;
}

struct Totals {
  double seconds = 0;
  double cpu_seconds = 0;  // less moved than `seconds` by other work on the machine
  long peak_kib = 0;
  std::size_t failed = 0;
  void add(const PeerRun& r) {
    seconds += r.seconds;
    cpu_seconds += r.cpu_seconds;
    peak_kib = std::max(peak_kib, r.max_rss_kib);
    failed += r.ok ? 0 : 1;
  }
};

struct Row {
  Totals ours, poppler, mupdf;
};

Row run_all(const std::vector<std::string>& files) {
  Row row;
  for (const std::string& path : files) {
    row.ours.add(run_peer({PDFK_BIN, "convert", path}));
    row.poppler.add(run_peer({"pdftotext", "-layout", path, "/dev/null"}));
    row.mupdf.add(run_peer({"mutool", "draw", "-F", "txt", "-o", "/dev/null", path}));
  }
  return row;
}

void print(const char* label, std::size_t files, const Row& r) {
  auto ratio = [](double a, double b) { return b > 0 ? a / b : 0.0; };
  std::printf("%s: %zu files\n", label, files);
  std::printf("  pdfk convert:      %8.2f s  peak %8ld KiB  failed %zu\n", r.ours.seconds, r.ours.peak_kib,
              r.ours.failed);
  std::printf("  pdftotext -layout: %8.2f s  peak %8ld KiB  failed %zu\n", r.poppler.seconds, r.poppler.peak_kib,
              r.poppler.failed);
  std::printf("  mutool draw txt:   %8.2f s  peak %8ld KiB  failed %zu\n", r.mupdf.seconds, r.mupdf.peak_kib,
              r.mupdf.failed);
  std::printf("  time ratio to pdftotext: %.2f (target <= 0.8), to mutool: %.2f\n",
              ratio(r.ours.seconds, r.poppler.seconds), ratio(r.ours.seconds, r.mupdf.seconds));
  std::printf("  CPU time: pdfk %.2f s, pdftotext %.2f s, mutool %.2f s; ratio to pdftotext %.2f, to mutool %.2f\n",
              r.ours.cpu_seconds, r.poppler.cpu_seconds, r.mupdf.cpu_seconds,
              ratio(r.ours.cpu_seconds, r.poppler.cpu_seconds), ratio(r.ours.cpu_seconds, r.mupdf.cpu_seconds));
  std::printf("  peak memory ratio to pdftotext: %.2f (target <= 2.0)\n",
              ratio(static_cast<double>(r.ours.peak_kib), static_cast<double>(r.poppler.peak_kib)));
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<std::string> files = bench_pdf_files(argc, argv);
  if (!files.empty()) print("real PDFs", files.size(), run_all(files));

  const std::filesystem::path dir =
      std::filesystem::temp_directory_path() / ("pdf_process_bench_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const char* crafted[] = {"tj-1e6.pdf", "tj-array-1e6.pdf", "pages-1e4.pdf", "words-500-pages.pdf"};
  // Written by a child process: a peer's peak memory counts the address space it was started
  // from, so this process never holds the large inputs itself.
  if (const pid_t writer = fork(); writer == 0) {
    std::vector<std::string> many_pages;
    for (int i = 0; i < 10'000; ++i)
      many_pages.push_back("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");
    std::ofstream(dir / crafted[0], std::ios::binary) << document({repeated("(a) Tj ", 999'000)});
    std::ofstream(dir / crafted[1], std::ios::binary) << document({repeated("[(a) -300 (b)] TJ ", 999'000)});
    std::ofstream(dir / crafted[2], std::ios::binary) << document(many_pages);
    std::ofstream(dir / crafted[3], std::ios::binary) << document(word_pages(500));
    _exit(0);
  } else {
    int status = 0;
    waitpid(writer, &status, 0);
  }
  for (const char* name : crafted) print(name, 1, run_all({(dir / name).string()}));
  std::filesystem::remove_all(dir);
  return 0;
}
