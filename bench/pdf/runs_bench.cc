// Run building on a hostile page: 300,000 one-glyph runs, each on its own baseline
// (about what the 1,000,000-operator budget allows), through loading and extraction,
// beside `pdftotext -bbox` on the same file. Prints seconds of each and the ratio.

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

#include <fmt/format.h>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/stages.h"

#include "pdf_objects.h"
#include "peer_run.h"

namespace {

constexpr int kRuns = 300'000;
constexpr int kPitch = 6;  // points between baselines: no two runs share a line

std::string hostile_pdf() {
  std::string content = "BT /F1 10 Tf\n";
  for (int k = 0; k < kRuns; ++k) content += fmt::format("1 0 0 1 72 {} Tm (a) Tj\n", 50 + k * kPitch);
  content += "ET\n";
  const std::vector<std::string> objects{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 {}] /Resources << /Font << /F1 5 0 R >> >> "
                  "/Contents 4 0 R >>",
                  100 + kRuns * kPitch),
      fmt::format("<< /Length {} >>\nstream\n{}endstream", content.size(), content),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
  };
  return zentrova::bench::pdf_from_objects(objects);
}

}  // namespace

int main() {
  const std::string pdf = hostile_pdf();
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() / fmt::format("pdf_runs_bench_{}.pdf", static_cast<long>(getpid()));
  std::ofstream(path, std::ios::binary) << pdf;

  const auto start = std::chrono::steady_clock::now();
  const std::vector<std::uint8_t> bytes(pdf.begin(), pdf.end());
  std::size_t items = 0;
  if (auto doc = pdf_kestrel::load_pdf_document(bytes)) {
    if (auto extraction = pdf_kestrel::extract_pages(*doc, {})) items = extraction->items.size();
  }
  const double ours = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Ours first: the peer can take minutes on this page.
  std::printf("%d one-glyph runs on distinct baselines, %zu items kept\n", kRuns, items);
  std::printf("pdf_kestrel:     %8.3f s\n", ours);
  std::fflush(stdout);
  const PeerRun peer = run_peer({"pdftotext", "-bbox", path.string(), "/dev/null"});
  std::filesystem::remove(path);
  std::printf("pdftotext -bbox: %8.3f s%s\n", peer.seconds, peer.ok ? "" : " (failed)");
  std::printf("ratio to pdftotext: %.2f (target >= 1.0 in speed)\n", ours > 0 ? peer.seconds / ours : 0.0);
  return 0;
}
