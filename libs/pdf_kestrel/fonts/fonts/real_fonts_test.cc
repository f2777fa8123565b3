// Documents written by cairo with real fonts (fonts/tools/make_fixtures.sh),
// read through the document entry, against the text pdftotext reads from them.
#include <filesystem>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

std::string words_of(const std::string& text) {
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) out += (out.empty() ? "" : " ") + word;
  return out;
}

TEST(RealFonts, CairoDocumentsReadAsPdftotextReadsThem) {
  const std::filesystem::path dir = PDFK_FONT_FIXTURES;
  for (const char* name : {"cairo_dejavu_sans", "cairo_dejavu_serif", "cairo_dejavu_greek_cyrillic"}) {
    const std::string pdf = testing::read_file((dir / (std::string(name) + ".pdf")).string());
    const std::string want = testing::read_file((dir / (std::string(name) + ".txt")).string());
    ASSERT_FALSE(pdf.empty()) << name;
    auto out = pdf_document_to_markdown(as_bytes(pdf));
    ASSERT_TRUE(out) << name << ": " << out.error().display();
    std::string got;
    for (const PageMarkdown& page : out->pages) got += page.markdown + "\n";
    EXPECT_EQ(words_of(got), words_of(want)) << name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
