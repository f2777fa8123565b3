// The whole entry over the generated two-column and furniture documents
// (tools/pdf-fixtures/make_patent_set.py and make_layout_set.py): what must never happen to
// their reading order, heads and broken words.

#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

std::vector<std::string> pages_of(const std::string& path) {
  const std::string bytes = testing::read_file(path);
  EXPECT_FALSE(bytes.empty()) << path;
  auto result = pdf_document_to_markdown(as_bytes(bytes));
  EXPECT_TRUE(result) << path << ": " << (result ? "" : result.error().display());
  std::vector<std::string> out;
  if (result)
    for (const PageMarkdown& page : result->pages) out.push_back(page.markdown);
  return out;
}

std::vector<std::string> layout_fixture(const std::string& name) {
  return pages_of(std::string(PDFK_LAYOUT_FIXTURES) + "/" + name);
}
std::vector<std::string> patent_fixture(const std::string& name) {
  return pages_of(std::string(PDFK_PATENT_FIXTURES) + "/" + name);
}

TEST(LayoutDocuments, RunningHeadsLeaveShortDocumentsOnEveryPage) {
  struct Case {
    const char* file;
    std::size_t pages;
    std::vector<std::string> heads;
  };
  const Case cases[] = {
      {"short_patent.pdf", 2, {"US 11,402,318 B2", "Aug. 2, 2022"}},
      {"register_notice.pdf", 2, {"Official Register", "Proposed Rules", "VerDate", "Sfmt"}},
      {"stamped_report.pdf", 3, {"Quarterly Review", "CONTROLLED COPY", "Page 1 of 3", "Page 3 of 3"}},
  };
  for (const Case& c : cases) {
    const std::vector<std::string> pages = layout_fixture(c.file);
    ASSERT_EQ(pages.size(), c.pages) << c.file;
    for (std::size_t p = 0; p < pages.size(); ++p) {
      EXPECT_FALSE(pages[p].empty()) << c.file << " page " << p + 1;
      for (const std::string& head : c.heads)
        EXPECT_EQ(pages[p].find(head), std::string::npos) << c.file << " page " << p + 1 << ": " << head;
    }
  }
}

TEST(LayoutDocuments, ClaimsOfTwoColumnsComeOneByOne) {
  // The last page of the claims: its second column stops high, its gutter numbers run on.
  const std::vector<std::string> pages = patent_fixture("patent_claims.pdf");
  ASSERT_EQ(pages.size(), 1u);
  const std::string& page = pages[0];
  std::size_t at = 0;
  for (int n = 1; n <= 12; ++n) {
    const std::string start = "\n" + std::to_string(n) + ". ";
    const std::size_t found = page.find(start, at);
    ASSERT_NE(found, std::string::npos) << "claim " << n << " in order\n" << page;
    if (n > 1) {
      // A claim is one line of markdown: its words are not split by another claim or a
      // gutter number.
      const std::string previous = page.substr(at, found - at);
      EXPECT_EQ(previous.find('\n', 1), std::string::npos) << "claim " << n - 1 << ": " << previous;
      EXPECT_FALSE(std::regex_search(previous, std::regex(" (5|10|15|20|25|30|35|40|45|50) ")))
          << "claim " << n - 1 << ": " << previous;
    }
    at = found + 1;
  }
}

TEST(LayoutDocuments, ATableInsideAColumnKeepsTheColumnTogether) {
  // The register's cost table sits in its left column: the column's text goes on below the
  // table before the right column starts.
  const std::vector<std::string> pages = layout_fixture("register_notice.pdf");
  ASSERT_EQ(pages.size(), 2u);
  const std::string& page = pages[0];
  const std::size_t above = page.find("for application lower.");
  const std::size_t title = page.find("TABLE 1");
  const std::size_t table = page.find("|Action|");
  const std::size_t below = page.find("It further portion electrode");
  ASSERT_NE(below, std::string::npos) << page;
  EXPECT_LT(above, title) << page;
  EXPECT_LT(title, table) << page;
  EXPECT_LT(table, below) << page;
  // Only the table and blank lines lie between the end of the table and the text below it.
  const std::size_t table_end = page.find("\n\n", table);
  EXPECT_EQ(page.find_first_not_of('\n', table_end), below) << page;
}

TEST(LayoutDocuments, WordsBrokenAtLineEndsAreWhole) {
  const std::regex broken("[a-z]{2,}- [a-z]{2,}");
  for (const std::vector<std::string>& pages : {patent_fixture("patent_description.pdf"),
                                                 patent_fixture("patent_claims.pdf"), layout_fixture("short_patent.pdf")})
    for (const std::string& page : pages) {
      std::smatch m;
      EXPECT_FALSE(std::regex_search(page, m, broken)) << m.str();
    }
}

TEST(LayoutDocuments, FootnoteMarkersStayApartFromTheNextWord) {
  const std::vector<std::string> pages = layout_fixture("stamped_report.pdf");
  ASSERT_EQ(pages.size(), 3u);
  const std::string markers[] = {"\u00B9", "\u00B2", "\u00B3"};
  for (std::size_t p = 0; p < pages.size(); ++p) {
    // Every paragraph of page p carries marker p + 1 after one word, a blank after it.
    std::size_t count = 0;
    for (std::size_t at = pages[p].find(markers[p]); at != std::string::npos; at = pages[p].find(markers[p], at + 1)) {
      ++count;
      EXPECT_EQ(pages[p][at + markers[p].size()], ' ') << pages[p].substr(at > 20 ? at - 20 : 0, 40);
    }
    EXPECT_EQ(count, 4u) << pages[p];
  }
}

}  // namespace
}  // namespace pdf_kestrel
