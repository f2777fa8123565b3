// The whole entry over documents that cairo wrote with real embedded fonts
// (fixtures/documents/make_documents.c), compared with their exact markdown.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

DocumentMarkdown convert_fixture(const std::string& name) {
  const std::string bytes = testing::read_file(std::string(PDFK_DOCUMENT_FIXTURES) + "/" + name);
  EXPECT_FALSE(bytes.empty()) << name;
  auto result = pdf_document_to_markdown(as_bytes(bytes));
  EXPECT_TRUE(result) << name << ": " << (result ? "" : result.error().display());
  return result ? std::move(*result) : DocumentMarkdown{};
}

std::string joined(const std::vector<std::string>& lines, int times) {
  std::string out;
  for (int t = 0; t < times; ++t)
    for (const std::string& line : lines) out += (out.empty() ? "" : " ") + line;
  return out;
}

const std::string kProse = joined({"The examiner compares every claim of the application with the",
                                   "nearest references and notes where each feature is disclosed.",
                                   "A feature that no reference shows is marked as new, and the",
                                   "report lists the documents in the order of their relevance."},
                                  1);

TEST(GeneratedDocuments, ReportPagesComeOutAsTheirMarkdown) {
  const DocumentMarkdown report = convert_fixture("report.pdf");
  ASSERT_EQ(report.pages.size(), 5u);
  // A title at twice the body size, two paragraphs, a list, a ruled table; the footer's
  // page number is gone and the page ends in exactly one line feed.
  EXPECT_EQ(report.pages[0].markdown,
            "# Search Report\n\n"
            "The search covered the claims of the application as filed. Every independent claim was read "
            "against the nearest art.\n\n"
            "Three documents were found to be relevant to the claims. They are listed below with the "
            "features they disclose.\n\n"
            "- The first document shows the housing.\n"
            "- The second shows the sensor.\n"
            "- The third shows the control unit.\n\n"
            "|Claim|Document|\n|---|---|\n|1|D1|\n|2|D2|\n");
  const std::string prose_page = kProse + "\n\n" + kProse + "\n\n" + kProse + "\n";
  for (std::size_t i : {1u, 3u, 4u}) EXPECT_EQ(report.pages[i].markdown, prose_page) << i;
  // Two columns: the left one is read to its end before the right one.
  const std::string column =
      joined({"Searches of the older art", "begin with the classes that", "the examiner assigned to the",
              "application and continue", "with the citations found in", "the nearest documents, both",
              "backward and forward, until", "no new reference turns up.", "Each document is read in",
              "full before it is cited, and", "its relevant passages are", "noted beside the claims."},
             3);
  EXPECT_EQ(report.pages[2].markdown, column + "\n\n" + column + "\n");
  for (const PageMarkdown& page : report.pages) {
    EXPECT_FALSE(page.needs_ocr) << page.page_index;
    EXPECT_EQ(page.reason, std::nullopt) << page.page_index;
  }
  EXPECT_EQ(report.table_pages, (std::vector<std::uint32_t>{1}));
  EXPECT_EQ(report.multi_column_pages, (std::vector<std::uint32_t>{3}));
  EXPECT_TRUE(report.has_table_or_column_pages);
  EXPECT_TRUE(report.ocr_pages.empty());
  EXPECT_TRUE(report.page_reasons.empty());
}

TEST(GeneratedDocuments, ScannedAndShiftedPagesNeedOcr) {
  const DocumentMarkdown mixed = convert_fixture("mixed.pdf");
  ASSERT_EQ(mixed.pages.size(), 3u);
  EXPECT_EQ(mixed.pages[0], (PageMarkdown{kProse + "\n\n" + kProse + "\n\n" + kProse + "\n", std::nullopt, 0, false}));
  EXPECT_EQ(mixed.pages[1], (PageMarkdown{"", "scanned", 1, true}));
  // The shifted page asks for recognition and keeps its text (letters three places on) meanwhile.
  EXPECT_EQ(mixed.pages[2].reason, std::optional<std::string>("suspected_garbled_text"));
  EXPECT_TRUE(mixed.pages[2].needs_ocr);
  EXPECT_EQ(mixed.pages[2].markdown.rfind("Wkh hadplqhu frpsduhv hyhub fodlp", 0), 0u) << mixed.pages[2].markdown;
  EXPECT_EQ(mixed.ocr_pages, (std::vector<std::uint32_t>{2, 3}));
  using Reasons = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
  EXPECT_EQ(mixed.page_reasons, (Reasons{{2, {"scanned"}}, {3, {"suspected_garbled_text"}}}));
  EXPECT_FALSE(mixed.has_table_or_column_pages);
}

TEST(GeneratedDocuments, DamagedReportsRepairToTheSameMarkdown) {
  const DocumentMarkdown report = convert_fixture("report.pdf");
  // The reader takes an end cut inside "%%EOF" as it stands; a "startxref" that points
  // nowhere needs the repair path.
  for (const auto& [name, repaired] : {std::pair{"report_bad_startxref.pdf", true}, {"report_cut_eof.pdf", false}}) {
    testing::LogCapture log;
    const DocumentMarkdown damaged = convert_fixture(name);
    EXPECT_EQ(log.text().find("loaded PDF after repairing malformed container bytes") != std::string::npos, repaired)
        << name;
    EXPECT_EQ(damaged.pages, report.pages) << name;
    EXPECT_EQ(damaged.table_pages, report.table_pages) << name;
    EXPECT_EQ(damaged.multi_column_pages, report.multi_column_pages) << name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
