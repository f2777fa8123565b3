// Every real PDF of the shared table-extraction set through the document entry:
// each one either converts into its number of pages or fails with its error's
// text, and none crashes or runs without end (ctest's time limit is the bound).
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <variant>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"
#include "missing.h"

namespace pdf_kestrel {
namespace {

namespace fs = std::filesystem;

// A page count, or the display text of the error.
using Outcome = std::variant<std::size_t, std::string>;

const std::map<std::string, Outcome>& expected_outcomes() {
  static const std::map<std::string, Outcome> outcomes{
      {"150109DSP-Milw-505-90D.pdf", 2u},
      {"2023-06-20-PV.pdf", 2u},
      {"WARN-Report-for-7-1-2015-to-03-25-2016.pdf", 16u},
      {"annotations.pdf", 1u},
      {"chelsea_pdta.pdf", 65u},
      {"cupertino_usd_4-6-16.pdf", 1u},
      {"empty.pdf", std::string("Not a PDF: file is empty")},
      {"extra-attrs-example.pdf", 1u},
      {"federal-register-2020-17221.pdf", 15u},
      {"figure_structure.pdf", 1u},
      {"hello_structure.pdf", 2u},
      {"image_structure.pdf", 1u},
      {"issue-1054-example.pdf", 1u},
      {"issue-13-151201DSP-Fond-581-90D.pdf", 2u},
      {"issue-140-example.pdf", 1u},
      {"issue-192-example.pdf", 1u},
      {"issue-203-decimalize.pdf", 3u},
      {"issue-297-example.pdf", 1u},  // its cross-reference table has to be rebuilt; the page has no content
      {"issue-316-example.pdf", 17u},
      {"issue-33-lorem-ipsum.pdf", 2u},
      {"issue-336-example.pdf", 1u},
      {"issue-461-example.pdf", 1u},
      {"issue-463-example.pdf", 3u},
      {"issue-466-example.pdf", 1u},
      {"issue-53-example.pdf", 5u},
      {"issue-598-example.pdf", 1u},
      {"issue-67-example.pdf", 22u},
      {"issue-71-duplicate-chars-2.pdf", 20u},
      {"issue-71-duplicate-chars.pdf", 2u},
      {"issue-842-example.pdf", 1u},
      {"issue-848.pdf", 8u},  // so has this one's
      {"issue-90-example.pdf", 1u},
      {"issue-912.pdf", 2u},
      {"issue-982-example.pdf", 8u},
      {"issue-987-test.pdf", 1u},
      {"la-precinct-bulletin-2014-p1.pdf", 1u},
      {"line-char-render-example.pdf", 1u},
      {"malformed-from-issue-932.pdf", 1u},
      {"mcid_example.pdf", 1u},
      {"nics-background-checks-2015-11-rotated.pdf", 1u},
      {"nics-background-checks-2015-11.pdf", 1u},
      {"password-example.pdf", std::string("PDF is encrypted")},
      {"pdf_structure.pdf", 1u},
      {"pdffill-demo.pdf", 7u},
      {"pr-136-example.pdf", 6u},
      {"pr-138-example.pdf", 2u},
      {"pr-88-example.pdf", 1u},
      {"scotus-transcript-p1.pdf", 1u},
      {"senate-expenditures.pdf", 1u},
      {"table-curves-example.pdf", 1u},
      {"test-punkt.pdf", 4u},
      {"word365_structure.pdf", 1u},
  };
  return outcomes;
}

std::string describe(const Outcome& o) {
  if (const auto* pages = std::get_if<std::size_t>(&o)) return std::to_string(*pages) + " pages";
  return "error \"" + std::get<std::string>(o) + "\"";
}

TEST(SharedDocuments, EveryFileConvertsOrFailsWithItsError) {
  const auto any = testing::shared_pdf("pdfplumber-tests/empty.pdf");
  if (!any) ZENTROVA_MISSING() << "shared PDFs are absent";
  const fs::path folder = fs::path(*any).parent_path();

  // A file added to the set without an expectation shows here, not silently.
  std::set<std::string> present;
  for (const auto& entry : fs::directory_iterator(folder))
    if (entry.path().extension() == ".pdf") present.insert(entry.path().filename().string());
  std::set<std::string> listed;
  for (const auto& [file, outcome] : expected_outcomes()) listed.insert(file);
  EXPECT_EQ(present, listed);

  for (const auto& [file, expected] : expected_outcomes()) {
    if (!present.contains(file)) continue;
    auto result = pdf_document_to_markdown(testing::bytes_of(testing::read_file((folder / file).string())));
    const Outcome got = result ? Outcome(result->pages.size()) : Outcome(result.error().display());
    EXPECT_EQ(describe(got), describe(expected)) << file;
    if (!result) continue;
    // Pages come back in the document's order, and the recovered document
    // gives its text rather than empty pages.
    for (std::size_t i = 0; i < result->pages.size(); ++i) EXPECT_EQ(result->pages[i].page_index, i) << file;
    const bool some_text = std::ranges::any_of(result->pages, [](const PageMarkdown& p) { return !p.markdown.empty(); });
    if (file == "issue-848.pdf") EXPECT_TRUE(some_text) << file;
  }
}

}  // namespace
}  // namespace pdf_kestrel
