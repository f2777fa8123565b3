// Hebrew and Arabic pages that pango lays out over cairo (tools/make_rtl_fixtures.sh),
// extracted and put into reading order, against the lines they were made from.
#include <cmath>
#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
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

// The page's lines in reading order, as the text reads: the words in logical order, within
// each word its letters, and the blanks between the words where they were.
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
  return lines;
}

std::vector<std::string> source_lines(const std::string& text) {
  std::vector<std::string> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);)
    if (!line.empty()) out.push_back(line);
  return out;
}

// Whether `got` is `line` but for blanks of `line` it may lack: nothing else may differ,
// no blank may come where `line` has none.
bool reads_as_but_for_blanks(std::string_view got, std::string_view line) {
  std::size_t g = 0;
  for (char c : line) {
    if (g < got.size() && got[g] == c) ++g;
    else if (c != ' ') return false;
  }
  return g == got.size();
}

struct RtlPage {
  std::vector<std::string> read, source;
};

RtlPage read_page(const char* name) {
  const std::filesystem::path dir = PDFK_RTL_FIXTURES;
  const std::string pdf = testing::read_file((dir / (std::string(name) + ".pdf")).string());
  const std::string source = testing::read_file((dir / (std::string(name) + ".txt")).string());
  std::vector<TextItem> items = extracted_items(pdf);
  return {read_lines(items), source_lines(source)};
}

constexpr const char* kPages[] = {"pango_hebrew", "pango_arabic"};

TEST(RightToLeftDocuments, PangoPagesReadInLogicalOrder) {
  for (const char* name : kPages) {
    const RtlPage page = read_page(name);
    ASSERT_EQ(page.read.size(), page.source.size()) << name;
    ASSERT_FALSE(page.source.empty()) << name;
    for (std::size_t k = 0; k < page.source.size(); ++k)
      EXPECT_TRUE(reads_as_but_for_blanks(page.read[k], page.source[k]))
          << name << " line " << k << ": read \"" << page.read[k] << "\" for \"" << page.source[k] << "\"";
  }
}

// Known fault: the blanks between right-to-left words are not put in yet (the words run
// together); enable once the converter keeps them.
TEST(RightToLeftDocuments, PangoPagesKeepTheBlanksBetweenTheirWords) {
  for (const char* name : kPages) {
    const RtlPage page = read_page(name);
    EXPECT_EQ(page.read, page.source) << name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
