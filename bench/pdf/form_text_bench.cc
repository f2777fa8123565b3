// Page text through the interpreter for two synthetic pages, beside `pdftotext -bbox` on the same
// files: a page that draws one form 10,000 times, and a page of one-glyph TJ arrays (the letter-gap
// path). Prints pages per second of each and the ratio. Usage: pdf_form_text_bench [ROUNDS]
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/page_interpreter.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/test_pdf.h"

#include "peer_run.h"

namespace {

using Clock = std::chrono::steady_clock;

// The references are fixed numbers, so the order of the list matters: page 3, form 4, content 5,
// font 6. The page and the form name the same font object.
std::string one_page(const std::string& content, const std::string& form_content) {
  const std::string font = "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>";
  std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> /XObject << /Fm1 "
      "4 0 R >> >> /Contents 5 0 R >>",
      pdf_kestrel::testing::stream_object(
          "/Type /XObject /Subtype /Form /BBox [0 0 612 792] /Resources << /Font << /F1 6 0 R >> >>", form_content),
      pdf_kestrel::testing::stream_object("", content), font};
  return pdf_kestrel::testing::build_pdf(objs);
}

struct Sample {
  std::string name, pdf, path;
};

}  // namespace

int main(int argc, char** argv) {
  // Text that is not a number reads as 0 and becomes 1, so the divisions by rounds below hold.
  const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 20;
  std::string forms, arrays = "BT /F1 9 Tf 36 760 Td ";
  // A grid of 50 columns and 70 rows, 11 points apart: i = 75 lands at x 275, y 11, and i = 3500
  // is back at the origin. Each q and Q pair keeps one cm from adding to the next.
  for (int i = 0; i < 10'000; ++i)
    forms += "q 1 0 0 1 " + std::to_string(i % 50 * 11) + " " + std::to_string(i / 50 % 70 * 11) + " cm /Fm1 Do Q\n";
  for (int line = 0; line < 70; ++line) {
    arrays += "[";
    // Negative TJ numbers move right by thousandths of the font size: at 9 points, -90 opens 0.81
    // points between letters and -400, after every sixth letter, 3.6 points.
    for (int i = 0; i < 80; ++i) arrays += "(" + std::string(1, static_cast<char>('a' + (i * 7 + line) % 26)) + ") " +
                                           (i % 6 == 5 ? "-400 " : "-90 ");
    // Td counts from the start of the current line, not from the end of its text, so 70 lines run
    // from y 760 down to 70.
    arrays += "(z)] TJ 0 -10 Td\n";
  }
  arrays += "ET";
  std::vector<Sample> samples{{"form drawn 10,000 times", one_page(forms, "BT /F1 8 Tf (ab) Tj ET"), ""},
                              {"one-glyph TJ arrays", one_page(arrays, ""), ""}};
  for (Sample& s : samples) {
    // The index comes from the address of s, so s must stay a reference into the vector.
    s.path = "/tmp/pdf_form_text_bench_" + std::to_string(::getpid()) + "_" + std::to_string(&s - samples.data()) +
             ".pdf";
    std::ofstream(s.path, std::ios::binary) << s.pdf;
  }
  for (const Sample& s : samples) {
    auto doc = pdf_kestrel::load_pdf_document(pdf_kestrel::as_bytes(s.pdf));
    if (!doc) {
      std::printf("%s: does not load\n", s.name.c_str());
      continue;
    }
    const auto page = doc->page_map().at(1);
    std::size_t items = 0;
    // Loading is done before the clock starts, so our time is interpretation alone, while each
    // pdftotext round also counts a process start and the parsing of the file.
    const auto start = Clock::now();
    for (int r = 0; r < rounds; ++r) {
      pdf_kestrel::FormBudget budget;
      auto result = pdf_kestrel::interpret_page_content(*doc, page, 1, {}, budget);
      items += result ? result->items.size() : 0;
    }
    const double ours = std::chrono::duration<double>(Clock::now() - start).count();
    double peer = 0;
    for (int r = 0; r < rounds; ++r) {
      const PeerRun run = run_peer({"pdftotext", "-bbox", s.path, "/dev/null"});
      // Both are zero only in the empty result run_peer returns when the program could not be
      // started; one that starts and then fails still has a time.
      if (run.seconds == 0 && run.max_rss_kib == 0) {
        std::printf("pdftotext (poppler-utils) is not installed\n");
        return 0;
      }
      peer += run.seconds;
    }
    // A round is one page: 20 rounds in 0.5 s are 40 pages/s, and against 2 s for the peer the
    // ratio is 0.25.
    std::printf("%s: %zu items per page; interpreter %.0f pages/s, pdftotext -bbox %.0f pages/s, ratio (our time / "
                "peer time) %.2f (target: at most 1)\n",
                s.name.c_str(), items / rounds, rounds / ours, rounds / peer, ours / peer);
  }
  for (const Sample& s : samples) std::remove(s.path.c_str());
  return 0;
}
