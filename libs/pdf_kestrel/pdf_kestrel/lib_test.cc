#include "pdf_kestrel/lib.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "pdf_kestrel/loading.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::build_pdf;
using testing::bytes_of;
using testing::pages_document;

std::expected<DocumentMarkdown, PdfError> convert(const std::string& s,
                                                  std::optional<std::vector<std::uint32_t>> wanted = std::nullopt) {
  return pdf_document_to_markdown(as_bytes(s), wanted);
}

TEST(DocumentEntry, RefusesWhatIsNotAPdf) {
  auto html = convert("<!doctype html><html><body>hello</body></html>");
  ASSERT_FALSE(html);
  EXPECT_EQ(html.error().display(), "Not a PDF: file appears to be HTML");
  auto empty = convert("");
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), PdfError::not_a_pdf("file is empty"));
}

TEST(DocumentEntry, DropsJunkBeforeTheHeader) {
  testing::LogCapture log;
  const std::string pdf = build_pdf(pages_document(2));
  auto result = convert(std::string(200, 'j') + pdf);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->pages.size(), 2u);
  EXPECT_NE(log.text().find("debug dropping 200 leading bytes before the %PDF- header"), std::string::npos)
      << log.text();
}

TEST(DocumentEntry, WantedPagesKeepTheirOrderAndDuplicates) {
  const std::string pdf = build_pdf(pages_document(3));
  auto result = convert(pdf, std::vector<std::uint32_t>{5, 0, 5});
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 3u);
  EXPECT_EQ(result->pages[0], (PageMarkdown{"", std::nullopt, 5, true}));
  // A page's one short line stands alone, so it reads as a heading.
  EXPECT_EQ(result->pages[1], (PageMarkdown{"## Page 1\n", std::nullopt, 0, false}));
  EXPECT_EQ(result->pages[2], (PageMarkdown{"", std::nullopt, 5, true}));
  EXPECT_EQ(result->ocr_pages, (std::vector<std::uint32_t>{6, 6}));
  EXPECT_TRUE(result->page_reasons.empty());
  auto none = convert(pdf, std::vector<std::uint32_t>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->pages.empty());
  auto all = convert(pdf);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->pages.size(), 3u);
  EXPECT_EQ(all->pages[2].page_index, 2u);
}

TEST(DocumentEntry, BlankPageNeedsOcrWithoutAReason) {
  std::vector<std::string> objs = pages_document(2);
  objs[5] = testing::stream_object("", "q Q");  // page 2 draws nothing
  auto result = convert(build_pdf(objs));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 2u);
  EXPECT_FALSE(result->pages[0].needs_ocr);
  EXPECT_EQ(result->pages[1], (PageMarkdown{"", std::nullopt, 1, true}));
  EXPECT_EQ(result->ocr_pages, (std::vector<std::uint32_t>{2}));
}

TEST(DocumentEntry, DocumentWithoutPagesIsAParseError) {
  auto result = convert(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"}));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display(), "PDF parsing error: document has no readable pages");
}

TEST(DocumentEntry, LoadsThroughTheRepairCandidates) {
  const std::string good = build_pdf(pages_document(1));
  struct Case {
    const char* name;
    std::string bytes;
  };
  std::string truncated_eof = good.substr(0, good.size() - 2) + "\n";  // "%%EO\n"
  std::string no_startxref = good.substr(0, good.find("startxref"));
  std::string wrong_startxref = good;
  wrong_startxref.replace(wrong_startxref.find("startxref\n") + 10, 3, "999");
  testing::LogCapture log;
  for (const Case& c : {Case{"19-byte xref entries", build_pdf(pages_document(1), "\n")},
                        Case{"%%EO at the end", truncated_eof}, Case{"no startxref", no_startxref},
                        Case{"wrong startxref", wrong_startxref}}) {
    auto result = convert(c.bytes);
    ASSERT_TRUE(result) << c.name << ": " << result.error().display();
    EXPECT_EQ(result->pages.size(), 1u) << c.name;
  }
  EXPECT_NE(log.text().find("loaded PDF after repairing malformed container bytes"), std::string::npos);
}

TEST(DocumentEntry, BrokenBeyondRepairGivesTheFirstError) {
  auto result = convert("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind, PdfErrorKind::NotAPdf);
}

class EncryptedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = testing::temp_path("plain.pdf");
    std::ofstream(plain_, std::ios::binary) << build_pdf(pages_document(1));
  }
  void TearDown() override {
    std::filesystem::remove(plain_);
    for (const auto& p : made_) std::filesystem::remove(p);
  }
  std::string encrypt(const std::string& user, const std::string& name) {
    const std::string out = testing::temp_path(name);
    made_.push_back(out);
    if (!testing::run("qpdf --encrypt '" + user + "' owner 256 -- " + plain_ + " " + out)) return {};
    return testing::read_file(out);
  }
  std::string plain_;
  std::vector<std::string> made_;
};

TEST_F(EncryptedFiles, EmptyUserPasswordLoadsARealOneDoesNot) {
  const std::string open = encrypt("", "open.pdf");
  ASSERT_FALSE(open.empty()) << "qpdf could not write the fixture";
  auto loaded = convert(open);
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->pages.size(), 1u);
  const std::string locked = encrypt("secret", "locked.pdf");
  ASSERT_FALSE(locked.empty());
  auto refused = convert(locked);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(), "PDF is encrypted");
}

TEST(DocumentEntry, PagesOfTwoProseColumnsAreMultiColumn) {
  // Page 1: two columns of 20 lines of two runs; page 2: one run a line.
  auto page = [](bool two) {
    std::string content = "BT /F1 10 Tf\n";
    for (int column = 0; column < (two ? 2 : 1); ++column)
      for (int line = 0; line < 20; ++line)
        for (int word = 0; word < (two ? 2 : 1); ++word)
          content += "1 0 0 1 " + std::to_string(72 + 252 * column + 110 * word) + " " +
                     std::to_string(700 - 12 * line) + (two ? " Tm (running prose words) Tj\n"
                                                            : " Tm (running prose words across the page width) Tj\n");
    return content + "ET";
  };
  const std::string font = "/Resources << /Font << /F1 7 0 R >> >>";
  const std::string pdf = build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + font + " /Contents 4 0 R >>",
       testing::stream_object("", page(true)),
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + font + " /Contents 6 0 R >>",
       testing::stream_object("", page(false)), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  auto result = convert(pdf);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->multi_column_pages, (std::vector<std::uint32_t>{1}));
}

TEST(DocumentEntry, PageNumbersAtTheFootLeaveTheMarkdown) {
  // Three pages of one sentence, each numbered at the foot; page 3 also cites "Table 12" there.
  const std::string font = "/Resources << /Font << /F1 9 0 R >> >>";
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>",
                                   "<< /Type /Pages /Kids [3 0 R 5 0 R 7 0 R] /Count 3 >>"};
  for (int page = 1; page <= 3; ++page) {
    std::string content = "BT /F1 10 Tf 1 0 0 1 72 700 Tm (Body text) Tj 1 0 0 1 300 30 Tm (" +
                          std::to_string(page) + ") Tj";
    if (page == 3) content += " 1 0 0 1 72 60 Tm (see) Tj 1 0 0 1 92 60 Tm (Table) Tj 1 0 0 1 122 60 Tm (12) Tj";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] " + font + " /Contents " +
                      std::to_string(2 * page + 2) + " 0 R >>");
    objects.push_back(testing::stream_object("", content + " ET"));
  }
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  auto result = convert(build_pdf(objects));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 3u);
  // The sentence stands alone on its page once the number has gone: a heading.
  EXPECT_EQ(result->pages[0].markdown, "## Body text\n");
  EXPECT_EQ(result->pages[1].markdown, "## Body text\n");
  EXPECT_NE(result->pages[2].markdown.find("12"), std::string::npos) << result->pages[2].markdown;
  EXPECT_EQ(result->pages[2].markdown.find("3"), std::string::npos) << result->pages[2].markdown;
}

TEST(ReaderErrors, MapOntoPdfErrors) {
  struct Case {
    ReaderError in;
    PdfError out;
  };
  const Case cases[] = {
      {{ReaderErrorKind::Password, "invalid password"}, PdfError::encrypted()},
      {{ReaderErrorKind::UnsupportedEncryption, "unsupported encryption filter"}, PdfError::encrypted()},
      {{ReaderErrorKind::Structure, "xref not found"}, PdfError::invalid_structure()},
      {{ReaderErrorKind::Io, "No such file"}, PdfError::io("No such file")},
      {{ReaderErrorKind::BadHeader, "can't find PDF header"}, PdfError::not_a_pdf("invalid PDF file header")},
      {{ReaderErrorKind::NotImplemented, "LZW early change"}, PdfError::parse("LZW early change")},
      {{ReaderErrorKind::Parse, "unexpected token"}, PdfError::parse("unexpected token")},
  };
  for (const Case& c : cases) EXPECT_EQ(pdf_error_from_reader_error(c.in), c.out) << c.in.message;
  EXPECT_TRUE(is_encryption_error({ReaderErrorKind::Password, ""}));
  EXPECT_FALSE(is_encryption_error({ReaderErrorKind::Structure, ""}));
  EXPECT_EQ(PdfError::io("disk").display(), "IO error: disk");
}

TEST(PagePreparation, PartialLoadWarningThreshold) {
  EXPECT_TRUE(partial_load_warning_due(3000, 1000));
  EXPECT_FALSE(partial_load_warning_due(100000, 99000));
  EXPECT_FALSE(partial_load_warning_due(200000, 198000));
  EXPECT_FALSE(partial_load_warning_due(10, 20));
}

TEST(PageReasons, AreKeptOncePerPageInOrder) {
  ReasonMap reasons;
  add_page_reason(reasons, 2, "invisible_text_layer");
  add_page_reason(reasons, 2, "scanned");
  add_page_reason(reasons, 2, "invisible_text_layer");
  EXPECT_EQ(reasons[2], (std::vector<std::string>{"invisible_text_layer", "scanned"}));
}

TEST(RealDocuments, SharedPdfsConvertOrFailCleanly) {
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) GTEST_SKIP() << "ZENTROVA_SHARED_DATA is not set";
  const std::filesystem::path dir = std::filesystem::path(root) / "pdfs";
  if (!std::filesystem::exists(dir)) GTEST_SKIP();
  std::size_t converted = 0, files = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(dir)) {
    if (entry.path().extension() != ".pdf") continue;
    ++files;
    const std::string bytes = testing::read_file(entry.path().string());
    auto result = convert(bytes);
    if (result) {
      ++converted;
      EXPECT_FALSE(result->pages.empty()) << entry.path();
    }
  }
  EXPECT_GT(files, 0u);
  EXPECT_GE(converted * 10, files * 8) << converted << " of " << files;
}

TEST(RealDocuments, KnownPhrasesComeOutOfTheirPages) {
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) GTEST_SKIP() << "ZENTROVA_SHARED_DATA is not set";
  struct Case {
    const char* file;
    std::uint32_t page_index;
    const char* phrase;
  };
  const Case cases[] = {
      {"federal-register-2020-17221.pdf", 0, "This section of the FEDERAL REGISTER"},
      {"pdffill-demo.pdf", 0, "Goto Page 2: Line Tool"},
      {"issue-982-example.pdf", 0, "Creativity in Machine Learning"},
  };
  for (const Case& c : cases) {
    const auto path = std::filesystem::path(root) / "pdfs" / "pdfplumber-tests" / c.file;
    if (!std::filesystem::exists(path)) continue;
    auto result = convert(testing::read_file(path.string()), std::vector<std::uint32_t>{c.page_index});
    ASSERT_TRUE(result) << c.file << ": " << result.error().display();
    ASSERT_EQ(result->pages.size(), 1u);
    EXPECT_NE(result->pages[0].markdown.find(c.phrase), std::string::npos) << c.file;
  }
}

}  // namespace
}  // namespace pdf_kestrel
