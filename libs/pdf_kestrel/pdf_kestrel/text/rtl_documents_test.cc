// Hebrew and Arabic pages that pango lays out over cairo (tools/make_rtl_fixtures.sh),
// extracted and put into reading order, against the lines they were made from.
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/document_code_maps.h"
#include "fonts/page_text_decoder.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {
namespace {

std::vector<TextItem> extracted_items(const std::string& pdf) {
  auto doc = load_pdf_document(as_bytes(pdf));
  if (!doc) return {};
  ExtractOptions options;
  options.text_decoders =
      font_library_text_decoders(*doc, std::make_shared<const DocumentCodeMaps>(prebuild_tounicode_maps(*doc)));
  auto out = extract_pages(*doc, options);
  return out ? out->items : std::vector<TextItem>{};
}

// The page's lines in reading order, each without its blanks: the words must come out
// in logical order, and within each word its letters.
std::vector<std::string> read_lines(std::vector<TextItem>& items) {
  std::vector<const TextItem*> refs;
  for (const TextItem& i : items) refs.push_back(&i);
  reorder_items_for_reading(refs);
  std::vector<std::string> lines;
  float line_y = NAN;
  for (const TextItem* i : refs) {
    if (!(std::fabs(i->y - line_y) <= 2.0f)) lines.emplace_back(), line_y = i->y;
    lines.back() += decompose_presentation_forms(i->text);
  }
  for (std::string& l : lines) std::erase(l, ' ');
  return lines;
}

std::vector<std::string> source_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    std::erase(line, ' ');
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

TEST(RightToLeftDocuments, PangoPagesReadInLogicalOrder) {
  const std::filesystem::path dir = PDFK_RTL_FIXTURES;
  for (const char* name : {"pango_hebrew", "pango_arabic"}) {
    const std::string pdf = testing::read_file((dir / (std::string(name) + ".pdf")).string());
    const std::string source = testing::read_file((dir / (std::string(name) + ".txt")).string());
    ASSERT_FALSE(pdf.empty()) << name;
    std::vector<TextItem> items = extracted_items(pdf);
    ASSERT_FALSE(items.empty()) << name;
    EXPECT_EQ(read_lines(items), source_lines(source)) << name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
