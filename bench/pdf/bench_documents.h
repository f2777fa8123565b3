#pragma once
// The generated documents the whole-process benchmark converts beside its peers, each the
// shape of one known cost: pages of 10^6 shows, very many small pages, pages that share
// fonts with width tables, encodings and a ToUnicode map, typeset word pages and one string
// of 60 MB. `write_bench_documents` writes them to a folder; make_bench_documents.cc is the
// command that does it, so that the benchmark process never holds the large inputs itself.
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "pdf_kestrel/test_pdf.h"

namespace bench_documents {

// Catalog, pages node, font, then a page and its content per entry of `contents`.
inline std::string one_font_document(const std::vector<std::string>& contents) {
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

inline std::string repeated(const std::string& unit, std::size_t n) {
  std::string out = "BT /F1 12 Tf 72 700 Td ";
  out.reserve(out.size() + unit.size() * n + 3);
  for (std::size_t i = 0; i < n; ++i) out += unit;
  return out + "ET";
}

inline constexpr const char* kWords[] = {"patent",     "claim",     "device",    "method",     "wherein",
                                         "said",       "first",     "second",    "layer",      "signal",
                                         "the",        "of",        "and",       "a",          "configured",
                                         "plurality",  "substrate", "controller", "receiving", "data"};
inline constexpr int kLetterWidths[] = {556, 556, 500, 556, 556, 278, 556, 556, 222, 222, 500, 222, 833,
                                        556, 556, 556, 556, 333, 500, 278, 556, 500, 722, 500, 500, 500};

// 80 lines of 12 or 13 words a page, each word shown on its own and advanced by its Helvetica
// width, so that runs are built from single words as in typeset text; a running header and a
// page number.
inline std::vector<std::string> word_pages(int pages) {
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

// `pages` pages, each with its own resource dictionary naming the same four font objects: a
// standard font with a width table, one with /Differences, a TrueType font with widths and a
// ToUnicode map, and a fixed-pitch one. Every page shows a few lines in each, so what a page
// pays for its fonts shows against little text.
inline std::string shared_fonts_document(int pages) {
  const std::size_t first_page = 8;  // objects 1-7: catalog, pages, four fonts, the ToUnicode map
  std::string widths = "[";
  for (int c = 32; c <= 126; ++c) widths += std::to_string(c >= 'a' && c <= 'z' ? kLetterWidths[c - 'a'] : 556) + " ";
  widths += "]";
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap /CMapName /Bench def "
      "1 begincodespacerange <00> <FF> endcodespacerange 1 beginbfrange <20> <7E> <0020> endbfrange "
      "endcmap CMapName currentdict /CMap defineresource pop end end";
  std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>", "",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /FirstChar 32 /LastChar 126 /Widths " + widths + " >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Times-Roman /Encoding << /Type /Encoding /BaseEncoding "
      "/WinAnsiEncoding /Differences [39 /quoteright 96 /quoteleft 128 /Euro] >> >>",
      "<< /Type /Font /Subtype /TrueType /BaseFont /Arial /FirstChar 32 /LastChar 126 /Widths " + widths +
          " /Encoding /WinAnsiEncoding /ToUnicode 7 0 R >>",
      "<< /Type /Font /Subtype /Type1 /BaseFont /Courier-Bold >>",
      pdf_kestrel::testing::stream_object("", cmap)};
  std::string kids;
  for (int p = 0; p < pages; ++p) {
    const std::size_t page = first_page + 2 * static_cast<std::size_t>(p);
    kids += std::to_string(page) + " 0 R ";
    objs.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 3 0 R /F2 4 0 R "
                   "/F3 5 0 R /F4 6 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    std::string content = "BT /F1 14 Tf 72 740 Td (Section " + std::to_string(p + 1) + ") Tj ET\n";
    for (int line = 0; line < 8; ++line) {
      const int font = 1 + line % 4;
      content += "BT /F" + std::to_string(font) + " 10 Tf 72 " + std::to_string(700 - 14 * line) + " Td (" +
                 kWords[(p + line) % std::size(kWords)] + " " + kWords[(p * 7 + line) % std::size(kWords)] +
                 " it's `quoted' " + std::to_string(line) + ") Tj ET\n";
    }
    objs.push_back(pdf_kestrel::testing::stream_object("", content + "BT /F1 8 Tf 300 30 Td (" +
                                                               std::to_string(p + 1) + ") Tj ET"));
  }
  objs[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  return pdf_kestrel::testing::build_pdf(objs);
}

// One page whose whole text is one string of about `bytes` bytes of words and spaces.
inline std::string long_string_document(std::size_t bytes) {
  std::string text;
  text.reserve(bytes + 16);
  std::uint32_t seed = 11;
  while (text.size() < bytes) {
    seed = seed * 1103515245u + 12345u;
    text += kWords[(seed >> 16) % std::size(kWords)];
    text += ' ';
  }
  return one_font_document({"BT /F1 10 Tf 72 700 Td (" + text + ") Tj ET"});
}

struct Generated {
  const char* name;
  std::string (*make)();
  // mutool draws each of very many pages for minutes: it is left out of those.
  bool with_mutool = true;
};

// Name order is run order: the quick ones first.
inline const std::vector<Generated>& generated_documents() {
  static const std::vector<Generated> all{
      {"tj-1e6.pdf", [] { return one_font_document({repeated("(a) Tj ", 999'000)}); }},
      {"tj-array-1e6.pdf", [] { return one_font_document({repeated("[(a) -300 (b)] TJ ", 999'000)}); }},
      {"pages-1e4.pdf",
       [] {
         std::vector<std::string> pages;
         for (int i = 0; i < 10'000; ++i) pages.push_back("BT /F1 12 Tf 72 700 Td (Page " + std::to_string(i + 1) + ") Tj ET");
         return one_font_document(pages);
       },
       false},
      {"words-200-pages.pdf", [] { return one_font_document(word_pages(200)); }},
      {"words-500-pages.pdf", [] { return one_font_document(word_pages(500)); }},
      {"fonts-10000-pages.pdf", [] { return shared_fonts_document(10'000); }, false},
      {"fonts-40000-pages.pdf", [] { return shared_fonts_document(40'000); }, false},
      {"string-60mb.pdf", [] { return long_string_document(std::size_t{60} << 20); }},
  };
  return all;
}

// Writes every generated document whose name contains `only` (all when empty) to `dir`;
// answers the paths written, in run order.
inline std::vector<std::string> write_bench_documents(const std::filesystem::path& dir, const std::string& only = {}) {
  std::filesystem::create_directories(dir);
  std::vector<std::string> written;
  for (const Generated& g : generated_documents()) {
    if (!only.empty() && std::string(g.name).find(only) == std::string::npos) continue;
    const std::filesystem::path path = dir / g.name;
    std::ofstream(path, std::ios::binary) << g.make();
    written.push_back(path.string());
  }
  return written;
}

}  // namespace bench_documents
