// Documents written by cairo and LibreOffice with real fonts, CJK ones among
// them (fonts/tools/make_fixtures.sh),
// read through the document entry, against the text pdftotext reads from them;
// and LaTeX documents with embedded Type 1 fonts against poppler's tools.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <set>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "fonts/document_code_maps.h"
#include "fonts/page_text_decoder.h"
#include "missing.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

// The words of a text with the markdown's heading marks and table pipes left
// out, so the comparison sees only what the fonts decoded.
std::string words_of(std::string text) {
  std::replace(text.begin(), text.end(), '|', ' ');
  std::istringstream in(text);
  std::string word, out;
  while (in >> word) {
    if (word.find_first_not_of("#-") == std::string::npos) continue;
    out += (out.empty() ? "" : " ") + word;
  }
  return out;
}

TEST(RealFonts, CairoDocumentsReadAsPdftotextReadsThem) {
  const std::filesystem::path dir = PDFK_FONT_FIXTURES;
  for (const char* name : {"cairo_dejavu_sans", "cairo_dejavu_serif", "cairo_dejavu_greek_cyrillic", "cairo_noto_sans",
                           "cairo_noto_cjk_sc", "cairo_noto_cjk_jp", "libreoffice_report"}) {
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

// The standard output of a poppler tool run on `path`; nothing when the tool is missing or fails.
std::optional<std::string> poppler_output(const std::string& command) {
  std::unique_ptr<FILE, int (*)(FILE*)> pipe(popen((command + " 2>/dev/null").c_str(), "r"), pclose);
  if (!pipe) return std::nullopt;
  std::string out;
  char buffer[4096];
  for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe.get())) > 0;) out.append(buffer, n);
  if (pclose(pipe.release()) != 0) return std::nullopt;
  return out;
}

// Words of three or more ASCII letters, counted.
std::map<std::string, int> letter_words(const std::string& text) {
  std::map<std::string, int> out;
  static const std::regex word("[A-Za-z]{3,}");
  std::istringstream in(text);
  for (std::string w; in >> w;)
    if (std::regex_match(w, word)) ++out[w];
  return out;
}

// LaTeX documents: Type 1 programs with /Differences (Custom) or only their built-in
// encoding (Builtin). The items' fonts are fonts pdffonts lists (all of them where no
// run of one font merges into an item of another), and the words pdftotext reads are
// ours too, but for a few small-caps headings poppler splits.
TEST(RealFonts, LatexType1DocumentsReadAsPopplerReadsThem) {
  const struct {
    const char* file;
    int words_poppler_alone;
    bool every_font_shown;
  } cases[] = {{"issue-33-lorem-ipsum.pdf", 0, true}, {"issue-982-example.pdf", 30, false}};
  for (const auto& c : cases) {
    const auto path = testing::shared_pdf(std::string("pdfplumber-tests/") + c.file);
    if (!path) ZENTROVA_MISSING() << "shared PDFs are absent";
    const auto fonts_listing = poppler_output("pdffonts '" + *path + "'");
    const auto poppler_text = poppler_output("pdftotext '" + *path + "' -");
    if (!fonts_listing || !poppler_text) ZENTROVA_MISSING() << "poppler-utils are absent";

    std::set<std::string> listed;
    std::istringstream lines(*fonts_listing);
    for (std::string line; std::getline(lines, line);) {
      std::istringstream fields(line);
      std::string name, type1, type2, encoding, embedded;
      if (fields >> name >> type1 >> type2 >> encoding >> embedded && type1 == "Type" && type2 == "1") {
        if (embedded == "yes") EXPECT_TRUE(encoding == "Custom" || encoding == "Builtin") << line;
        listed.insert(name);
      }
    }
    ASSERT_FALSE(listed.empty()) << *fonts_listing;

    const std::string pdf = testing::read_file(*path);
    auto doc = load_pdf_document(as_bytes(pdf));
    ASSERT_TRUE(doc) << c.file;
    ExtractOptions options;
    options.text_decoders =
        font_library_text_decoders(*doc, std::make_shared<const DocumentCodeMaps>(prebuild_tounicode_maps(*doc)));
    auto pages = extract_pages(*doc, options);
    ASSERT_TRUE(pages) << c.file;
    std::set<std::string> shown;
    std::string text;
    for (const TextItem& item : pages->items) {
      if (!item.kind.is_text()) continue;
      shown.insert(item.font);
      text += item.text + "\n";
    }
    if (c.every_font_shown) EXPECT_EQ(shown, listed) << c.file;
    EXPECT_TRUE(std::ranges::includes(listed, shown)) << c.file;
    EXPECT_GE(shown.size() + 1, listed.size()) << c.file;

    const auto ours = letter_words(text);
    int poppler_alone = 0, poppler_total = 0;
    for (const auto& [word, count] : letter_words(*poppler_text)) {
      poppler_total += count;
      auto it = ours.find(word);
      poppler_alone += std::max(0, count - (it == ours.end() ? 0 : it->second));
    }
    EXPECT_GT(poppler_total, 400) << c.file;
    EXPECT_LE(poppler_alone, c.words_poppler_alone) << c.file;
  }
}

}  // namespace
}  // namespace pdf_kestrel
