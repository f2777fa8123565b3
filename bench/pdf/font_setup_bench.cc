// The font set-up of one page with 200 fonts (simple-font tables, width tables,
// Type0 flags, Type 3 tables and style words), beside `pdffonts` on the same
// file, each as its own process (load included). Half the fonts are standard Type 1 fonts with /Differences and no
// /Widths (the standard 14 metrics), a quarter TrueType fonts with /Widths,
// a quarter Identity-H composite fonts with /W. Prints both times and the ratio (ours / pdffonts).
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fonts/embedded_programs.h"
#include "fonts/font_style.h"
#include "fonts/font_widths.h"
#include "fonts/simple_font_tables.h"
#include "fonts/type3_tables.h"
#include "pdf_kestrel/loading/load_document.h"

#include "pdf_objects.h"
#include "peer_run.h"

namespace {

// A multiple of 4, so the shares picked by i % 4 in font() come out exact: 100 Type 1, 50 TrueType
// and 50 composite fonts.
constexpr int kFonts = 200;

std::string font(int i) {
  static const char* bases[] = {"Helvetica", "Times-Bold", "Courier", "ABCDEF+Arial,BoldItalic"};
  switch (i % 4) {
    case 0:
    case 1:
      // The name goes by i / 4, not by i, since i % 4 is only 0 or 1 here and would reach just the
      // first two names. Fonts 0 and 1 are Helvetica, 4 and 5 Times-Bold, and 16 starts over.
      return fmt::format("<< /Type /Font /Subtype /Type1 /BaseFont /{} /Encoding << /BaseEncoding /WinAnsiEncoding "
                         "/Differences [39 /quoteright 96 /quoteleft 128 /bullet /fi /fl] >> >>",
                         bases[(i / 4) % 4]);
    case 2: {
      std::string widths;
      // One width for each code from 32 to 126, 95 in all, to match /FirstChar and /LastChar.
      // Values stay within 250 to 749: code 32 gives 250 + 224 = 474, and code 72 wraps to 250 + 4
      // = 254.
      for (int k = 32; k < 127; ++k) widths += fmt::format("{} ", 250 + (k * 7) % 500);
      return fmt::format("<< /Type /Font /Subtype /TrueType /BaseFont /Font{} /FirstChar 32 /LastChar 126 "
                         "/Widths [{}] /Encoding /WinAnsiEncoding /FontDescriptor << /Flags 32 /ItalicAngle -12 "
                         "/FontWeight 700 >> >>",
                         i, widths);
    }
    default:
      // /W uses both of its forms: CIDs 1, 2 and 3 get 500, 600 and 700 from the list, CIDs 10 to
      // 200 all get 550, and the others fall back to /DW.
      return fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Song{} /Encoding /Identity-H "
                         "/DescendantFonts [<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Song{} "
                         "/DW 1000 /W [1 [500 600 700] 10 200 550] /FontDescriptor << /Flags 4 >> >>] >>",
                         i, i);
  }
}

std::string document() {
  // Index n becomes object n + 1, so the order here must match the references. The empty third
  // entry holds the place of page object 3 until its resources are known.
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>", "",
                                fmt::format("<< /Length 5 >>\nstream\nBT ET\nendstream")};
  std::string resources, show;
  for (int i = 0; i < kFonts; ++i) {
    // Four objects come before the fonts, so font i is object 5 + i: /F0 is 5 and /F199 is 204.
    resources += fmt::format("/F{} {} 0 R ", i, 5 + i);
    show += fmt::format("/F{} 10 Tf (Ab) Tj ", i);
    objs.push_back(font(i));
  }
  objs[2] = fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
                        "/Resources << /Font << {} >> >> >>",
                        resources);
  return zentrova::bench::pdf_from_objects(objs);
}

}  // namespace

int main() {
  const std::string pdf = document();
  const auto path = std::filesystem::temp_directory_path() / fmt::format("pdfk_font_setup_bench_{}.pdf", getpid());
  // The unnamed stream closes at the end of this statement, so the file is complete before
  // pdffonts opens it.
  std::ofstream(path, std::ios::binary) << pdf;
  const PeerRun ours = run_forked([&] {
    auto doc = pdf_kestrel::load_pdf_document(pdf_kestrel::as_bytes(pdf));
    if (!doc) _exit(1);
    std::size_t tables = 0;
    {
      const auto fonts = pdf_kestrel::page_fonts(doc->pages().front());
      // One cache serves the simple-font tables, the widths and the style words.
      pdf_kestrel::FontProgramCache cache;
      const pdf_kestrel::DocumentCodeMaps maps;
      tables = pdf_kestrel::prepare_simple_font_tables(*doc, fonts, maps, cache).tables.size();
      const auto widths = pdf_kestrel::build_font_width_tables(*doc, fonts, cache);
      tables += widths.size() + pdf_kestrel::collect_into_hash_map(fonts).size();
      tables += pdf_kestrel::collect_type3_font_boxes(*doc, fonts).size();
      tables += pdf_kestrel::collect_type3_font_matrices(*doc, fonts).size();
      for (const auto& [name, f] : fonts) tables += pdf_kestrel::font_style_from_descriptor(*doc, f, cache).bold;
    }
    std::printf("font set-up: %zu tables\n", tables);
    // run_forked ends the child with _exit, which does not flush stdio, so without this the line
    // could be lost when output goes to a pipe or a file.
    std::fflush(stdout);
  });
  const PeerRun peer = run_peer({"pdffonts", path.string()});
  std::filesystem::remove(path);
  std::printf("load and font set-up of a page of %d fonts: %.3f s; pdffonts %.3f s\n", kFonts, ours.seconds,
              peer.seconds);
  std::printf("ratio time %.2f\n", ours.seconds / peer.seconds);
  return 0;
}
