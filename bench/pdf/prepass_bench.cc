// The document pre-pass of font code maps on a generated document of 500
// pages, each with its own Identity-H composite font of the GB1 collection and
// its own ToUnicode map, beside `pdftotext` on the same file. Prints the time
// and peak memory of each and their ratios (ours / pdftotext).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fonts/document_code_maps.h"
#include "pdf_kestrel/loading.h"

#include "peer_run.h"

namespace {

constexpr int kFonts = 500;

std::string stream(const std::string& data) {
  return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", data.size(), data);
}

std::string tounicode(int font) {
  std::string entries;
  for (int k = 0; k < 40; ++k) entries += fmt::format("<{:04X}> <{:04X}>\n", 1 + k, 0x4E00 + (font * 40 + k) % 20000);
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "1 begincodespacerange <0000> <FFFF> endcodespacerange\n40 beginbfchar\n" +
         entries + "endbfchar\nendcmap\nend end\n";
}

// Per page: page, content, font, descendant, ToUnicode.
std::string document() {
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  for (int i = 0; i < kFonts; ++i) {
    const int page = 3 + 5 * i;
    kids += fmt::format("{} 0 R ", page);
    std::string show;
    for (int k = 0; k < 40; ++k) show += fmt::format("{:04X}", 1 + k);
    objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                               "/Resources << /Font << /F1 {} 0 R >> >> >>",
                               page + 1, page + 2));
    objs.push_back(stream("BT /F1 12 Tf 72 700 Td <" + show + "> Tj ET"));
    objs.push_back(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Song{} /Encoding /Identity-H "
                               "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                               i, page + 3, page + 4));
    objs.push_back(fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Song{} "
                               "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 5 >> /DW 1000 >>",
                               i));
    objs.push_back(stream(tounicode(i)));
  }
  objs[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, kFonts);
  std::string out = "%PDF-1.4\n";
  std::vector<std::size_t> offsets;
  for (std::size_t i = 0; i < objs.size(); ++i) {
    offsets.push_back(out.size());
    out += fmt::format("{} 0 obj\n{}\nendobj\n", i + 1, objs[i]);
  }
  const std::size_t xref = out.size();
  out += fmt::format("xref\n0 {}\n0000000000 65535 f \n", objs.size() + 1);
  for (std::size_t off : offsets) out += fmt::format("{:010} 00000 n \n", off);
  out += fmt::format("trailer\n<< /Size {} /Root 1 0 R >>\nstartxref\n{}\n%%EOF\n", objs.size() + 1, xref);
  return out;
}

}  // namespace

int main() {
  const std::string pdf = document();
  const auto path = std::filesystem::temp_directory_path() / fmt::format("pdfk_prepass_bench_{}.pdf", getpid());
  std::ofstream(path, std::ios::binary) << pdf;
  std::size_t stored = 0;
  const PeerRun ours = run_forked([&] {
    auto doc = pdf_kestrel::load_pdf_document(pdf_kestrel::as_bytes(pdf));
    if (!doc) _exit(1);
    stored = pdf_kestrel::prebuild_tounicode_maps(*doc).size();
    std::printf("pre-pass: %zu fonts stored\n", stored);
    std::fflush(stdout);
  });
  const PeerRun peer = run_peer({"pdftotext", path.string(), "/dev/null"});
  std::filesystem::remove(path);
  std::printf("pre-pass of %d GB1 fonts: %.3f s, %ld KiB peak; pdftotext %.3f s, %ld KiB peak\n", kFonts,
              ours.seconds, ours.max_rss_kib, peer.seconds, peer.max_rss_kib);
  std::printf("ratio time %.2f, memory %.2f\n", ours.seconds / peer.seconds,
              static_cast<double>(ours.max_rss_kib) / static_cast<double>(peer.max_rss_kib));
  return 0;
}
