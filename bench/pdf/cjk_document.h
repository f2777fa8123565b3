#pragma once
// Generated CJK documents for the benchmarks: pages set in Identity-H composite
// fonts of the GB1 collection, each font with its own ToUnicode map of 40 codes
// (1 to 40) to Han characters and no embedded program, as subset fonts come.
#include <string>
#include <vector>

#include <fmt/format.h>
#include "pdf_objects.h"

struct CjkDocumentShape {
  int pages = 1;
  int fonts = 1;  // page i is set in font i % fonts
  int lines = 1;  // lines of 40 characters per page
};

inline std::string cjk_pdf_stream(const std::string& data) {
  return fmt::format("<< /Length {} >>\nstream\n{}\nendstream", data.size(), data);
}

inline std::string cjk_tounicode(int font) {
  std::string entries;
  for (int k = 0; k < 40; ++k) entries += fmt::format("<{:04X}> <{:04X}>\n", 1 + k, 0x4E00 + (font * 40 + k) % 20000);
  return "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
         "1 begincodespacerange <0000> <FFFF> endcodespacerange\n40 beginbfchar\n" +
         entries + "endbfchar\nendcmap\nend end\n";
}

// Objects: catalog, page tree, three per font (font, descendant, ToUnicode), two per page (page, content).
inline std::string cjk_document(const CjkDocumentShape& shape) {
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  const int first_font = 3;
  for (int f = 0; f < shape.fonts; ++f) {
    const int font = first_font + 3 * f;
    objs.push_back(fmt::format("<< /Type /Font /Subtype /Type0 /BaseFont /ABCDEF+Song{} /Encoding /Identity-H "
                               "/DescendantFonts [{} 0 R] /ToUnicode {} 0 R >>",
                               f, font + 1, font + 2));
    objs.push_back(fmt::format("<< /Type /Font /Subtype /CIDFontType2 /BaseFont /ABCDEF+Song{} "
                               "/CIDSystemInfo << /Registry (Adobe) /Ordering (GB1) /Supplement 5 >> /DW 1000 >>",
                               f));
    objs.push_back(cjk_pdf_stream(cjk_tounicode(f)));
  }
  std::string kids;
  for (int i = 0; i < shape.pages; ++i) {
    const int page = first_font + 3 * shape.fonts + 2 * i;
    kids += fmt::format("{} 0 R ", page);
    objs.push_back(fmt::format("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents {} 0 R "
                               "/Resources << /Font << /F1 {} 0 R >> >> >>",
                               page + 1, first_font + 3 * (i % shape.fonts)));
    std::string content = "BT /F1 12 Tf 72 700 Td";
    for (int line = 0; line < shape.lines; ++line) {
      std::string show;
      // Each line starts at another code, so lines differ.
      for (int k = 0; k < 40; ++k) show += fmt::format("{:04X}", 1 + (line + k) % 40);
      content += fmt::format("{} <{}> Tj", line == 0 ? "" : " 0 -14 Td", show);
    }
    objs.push_back(cjk_pdf_stream(content + " ET"));
  }
  objs[1] = fmt::format("<< /Type /Pages /Kids [{}] /Count {} >>", kids, shape.pages);
  return zentrova::bench::pdf_from_objects(objs);
}
