/*
 * These tests drive PDF loading with small documents built in memory and one shared damaged file.
 * Some check the loaded document directly: its page map, its count of repeated page tree nodes and
 * the bytes it keeps. Others run the whole conversion to Markdown and compare the page text, so a
 * load that succeeds but loses content still fails. Where a result could be reached by more than
 * one path, a log capture shows which one ran; it must exist before the call it watches.
 */
#include "pdf_kestrel/loading/load_document.h"

#include <gtest/gtest.h>

#include "missing.h"
#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::build_pdf;
using testing::pages_document;

// Failures come back as text instead of stopping the test, so a failed comparison prints the
// reader's message or the missing page index beside the expected Markdown.
std::string page_text(const std::string& pdf, std::size_t index = 0) {
  auto result = pdf_document_to_markdown(as_bytes(pdf), std::nullopt);
  if (!result) return "error: " + result.error().display();
  if (index >= result->pages.size()) return "no page " + std::to_string(index);
  return result->pages[index].markdown;
}

// Every object offset is off by the junk's length while the cross-reference table and
// startxref still parse: a strict load reads the table and then fails on every object.
std::string with_shifted_objects(const std::string& pdf) {
  // The junk is a comment line of 42 bytes: the percent sign, 40 letters and the line end. It goes
  // in after the first line, so the header stays first.
  const std::string junk = "%" + std::string(40, 'x') + "\n";
  std::string out = pdf;
  out.insert(out.find('\n') + 1, junk);
  // The last startxref is the one to change, and 10 is the length of that word with its line end.
  // The number after it grows by 42, so 500 would become 542 and still point at the moved table.
  // The offsets inside the table are left as they were.
  const std::size_t at = out.rfind("startxref\n") + 10;
  const std::size_t end = out.find('\n', at);
  out.replace(at, end - at, std::to_string(std::stoul(out.substr(at, end - at)) + junk.size()));
  return out;
}

TEST(LoadAcceptance, LoadsWhoseObjectsCannotBeReadFallBackToRecovery) {
  std::vector<std::string> short_length = pages_document(2);
  // Element 3 is object 4, the content of the first page. Its data is 37 bytes long, so a length
  // of 5 cuts the first operators short, while the 900 used below runs far past endstream.
  short_length[3] = "<< /Length 5 >>\nstream\nBT /F1 12 Tf 72 700 Td (Page 1) Tj ET\nendstream";
  std::vector<std::string> no_length = pages_document(2);
  no_length[3] = "<< >>\nstream\nBT /F1 12 Tf 72 700 Td (Page 1) Tj ET\nendstream";
  std::vector<std::string> long_length = pages_document(2);
  long_length[3] = "<< /Length 900 >>\nstream\nBT /F1 12 Tf 72 700 Td (Page 1) Tj ET\nendstream";
  struct Case {
    const char* name;
    std::string pdf;
  };
  // One capture spans all four cases, so the check after the loop proves that at least one of them
  // went through reconstruction, not that each did.
  testing::LogCapture log;
  for (const Case& c : {Case{"objects away from their offsets", with_shifted_objects(build_pdf(pages_document(2)))},
                        Case{"content /Length too short", build_pdf(short_length)},
                        Case{"content /Length too long", build_pdf(long_length)},
                        Case{"content without /Length", build_pdf(no_length)}}) {
    // Each page's one short line stands alone: a heading.
    EXPECT_EQ(page_text(c.pdf, 0), "## Page 1\n") << c.name;
    EXPECT_EQ(page_text(c.pdf, 1), "## Page 2\n") << c.name;
  }
  EXPECT_NE(log.text().find("loaded PDF through the reader's own reconstruction"), std::string::npos) << log.text();
}

TEST(LoadAcceptance, WholeLoadsAreTakenAsTheyAre) {
  const std::string pdf = build_pdf(pages_document(3));
  auto loaded = load_with_repairs(testing::bytes_of(pdf));
  ASSERT_TRUE(loaded) << loaded.error().display();
  EXPECT_EQ(loaded->document.page_map().size(), 3u);
  EXPECT_EQ(loaded->document.unreadable_pages(), 0u);
  // Equal bytes show that the load came from the input as given and not from a changed copy.
  EXPECT_EQ(Bytes(loaded->bytes().begin(), loaded->bytes().end()), testing::bytes_of(pdf));
  // Nothing to repair and no pages: the strict load stands and the entry reports it.
  auto empty = load_with_repairs(
      testing::bytes_of(build_pdf({"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"})));
  // A document with no pages still loads without an error here, so callers must look at the page
  // map themselves.
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->document.page_map().empty());
}

TEST(PageTree, CyclesLoseOnlyTheRepeatedNodes) {
  auto page = [](int contents) {
    return "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents " + std::to_string(contents) + " 0 R >>";
  };
  auto content = [](const std::string& text) {
    return testing::stream_object("", "BT /F1 12 Tf 72 700 Td (" + text + ") Tj ET");
  };
  struct Case {
    const char* name;
    std::vector<std::string> objects;
    std::vector<std::string> texts;
    std::size_t repeated;
  };
  // In the first case object 2 lists itself, which is one repeat. In the second, object 3 lists
  // both its parent 2 and itself, which makes two, while pages 4 and 5 are still found, in that
  // order.
  const Case cases[] = {
      {"root lists itself",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>", page(4), content("One")},
       {"One"},
       1},
      {"inner node points back to the root",
       {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 5 0 R] /Count 2 >>",
        "<< /Type /Pages /Parent 2 0 R /Kids [4 0 R 2 0 R 3 0 R] /Count 1 >>", page(6), page(7), content("One"),
        content("Two")},
       {"One", "Two"},
       2},
  };
  for (const Case& c : cases) {
    auto doc = load_pdf_document(testing::bytes_of(build_pdf(c.objects)));
    ASSERT_TRUE(doc) << c.name;
    EXPECT_EQ(doc->page_tree().repeated_nodes, c.repeated) << c.name;
    EXPECT_EQ(doc->page_map().size(), c.texts.size()) << c.name;
    // This capture starts after the direct load above, so the message it finds must come from the
    // conversion.
    testing::LogCapture log;
    auto result = pdf_document_to_markdown(as_bytes(build_pdf(c.objects)), std::nullopt);
    ASSERT_TRUE(result) << c.name << ": " << result.error().display();
    ASSERT_EQ(result->pages.size(), c.texts.size()) << c.name;
    for (std::size_t i = 0; i < c.texts.size(); ++i) EXPECT_EQ(result->pages[i].markdown, c.texts[i] + "\n") << c.name;
    EXPECT_NE(log.text().find("page tree: passed over " + std::to_string(c.repeated) + " repeated"),
              std::string::npos)
        << log.text();
  }
}

TEST(PageTree, PagesWrittenInlineAreNamedAndRead) {
  // The page dictionary sits inside /Kids and has no object number of its own, so a walk that
  // follows only references would miss it.
  const std::string pdf = build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>",
       "<< /Type /Pages /Kids [<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 3 0 R >>] /Count 1 >>",
       testing::stream_object("", "BT /F1 12 Tf 72 700 Td (Inline) Tj ET")});
  EXPECT_EQ(page_text(pdf), "Inline\n");
}

TEST(RealDocuments, DamagedSharedPdfsReadThroughRecovery) {
  const auto path = testing::shared_pdf("pdfplumber-tests/issue-848.pdf");
  if (!path) ZENTROVA_MISSING() << "shared PDFs are absent";
  auto result = pdf_document_to_markdown(as_bytes(testing::read_file(*path)), std::nullopt);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->pages.size(), 8u);
  EXPECT_NE(result->pages[0].markdown.find("The movie opens with a news report"), std::string::npos);
}

}  // namespace
}  // namespace pdf_kestrel
