// Pages read and converted on several threads: the pool's order and bound, the second readings
// of a document, and a document's result the same whatever the thread count.
#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <filesystem>
#include <numeric>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/page_pool.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

namespace fs = std::filesystem;

TEST(PagePool, ResultsComeBackInOrderWithFewPiecesInFlight) {
  // 200 pieces go one a task; 3000 go several a task.
  for (auto [count, threads] : {std::pair{200u, 1u}, {200u, 2u}, {200u, 4u}, {3000u, 4u}}) {
    std::vector<std::size_t> consumed;
    std::size_t prepared = 0, most_in_flight = 0;
    std::set<std::thread::id> ran_on;
    std::mutex ran_on_lock;
    run_in_page_order(
        count, threads,
        [&](std::size_t k) {
          ++prepared;
          most_in_flight = std::max(most_in_flight, prepared - consumed.size());
          return [&, k](unsigned worker) {
            EXPECT_LT(worker, threads);
            // Later pieces finish first often: the order must come from the pool, not the timing.
            if (k % 3 == 0) std::this_thread::sleep_for(std::chrono::microseconds(200));
            std::lock_guard lock(ran_on_lock);
            ran_on.insert(std::this_thread::get_id());
            return k * k;
          };
        },
        [&](std::size_t k, std::size_t square) {
          EXPECT_EQ(square, k * k);
          consumed.push_back(k);
        });
    ASSERT_EQ(consumed.size(), count) << threads;
    for (std::size_t k = 0; k < consumed.size(); ++k) ASSERT_EQ(consumed[k], k) << threads;
    EXPECT_LE(most_in_flight, kPagesInFlightPerThread * threads * (count == 200 ? 1 : kPagesPerTaskAtMost)) << threads;
    if (threads == 1) EXPECT_EQ(ran_on, std::set{std::this_thread::get_id()});
    else EXPECT_FALSE(ran_on.contains(std::this_thread::get_id()));
  }
}

TEST(PagePool, AFailingPieceReachesTheCallerAndTheOthersStop) {
  std::atomic<int> started = 0;
  std::vector<std::size_t> consumed;
  auto run = [&] {
    run_in_page_order(
        1000, 4,
        [&](std::size_t k) {
          return [&, k](unsigned) {
            ++started;
            if (k == 5) throw std::runtime_error("page 5");
            return k;
          };
        },
        [&](std::size_t k, std::size_t) { consumed.push_back(k); });
  };
  EXPECT_THROW(run(), std::runtime_error);
  // The pieces before the failing one's task, in order, and none after it.
  ASSERT_LE(consumed.size(), 5u);
  for (std::size_t k = 0; k < consumed.size(); ++k) EXPECT_EQ(consumed[k], k);
  // Only the window around the failing piece was started, not the rest of the thousand.
  EXPECT_LE(started.load(), static_cast<int>((kPagesInFlightPerThread * 4 + 2) * kPagesPerTaskAtMost));
}

TEST(DocumentReadings, ASecondReadingHasTheSamePagesAndAChangedDocumentHasNone) {
  const std::string pdf = testing::build_pdf(testing::pages_document(3));
  auto doc = Document::load(testing::bytes_of(pdf));
  ASSERT_TRUE(doc);
  ASSERT_TRUE(doc->reopenable());
  auto again = doc->reopened();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->page_map(), doc->page_map());
  EXPECT_NE(&again->qpdf(), &doc->qpdf());
  EXPECT_EQ(again->bytes().data(), doc->bytes().data());  // the bytes are shared, not copied

  // An object put in after loading lives in that reader only.
  const std::string members = "4 0 << /Marker true >>";
  Object dict = Object::parse("<< /Type /ObjStm /N 1 /First 4 >>");
  ASSERT_EQ(doc->insert_from_object_stream(dict, testing::bytes_of(members), {4}), 1u);
  EXPECT_FALSE(doc->reopenable());
  EXPECT_FALSE(doc->reopened());

  // The reader's own reconstruction depends on the order objects are read in.
  LoadOptions recovering;
  recovering.attempt_recovery = true;
  auto recovered = Document::load(testing::bytes_of(pdf), recovering);
  ASSERT_TRUE(recovered);
  EXPECT_FALSE(recovered->reopened());
}

// A file of its own for each test process: the tests run side by side.
fs::path written_file(const std::string& name, const std::string& bytes) {
  const fs::path path = fs::temp_directory_path() / ("pdfk-" + std::to_string(getpid()) + "-" + name + ".pdf");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  EXPECT_NE(f, nullptr);
  if (f) {
    EXPECT_EQ(std::fwrite(bytes.data(), 1, bytes.size(), f), bytes.size());
    std::fclose(f);
  }
  return path;
}

TEST(DocumentReadings, AReadingOverTheFileHasTheSamePagesAndNoCopyOfIt) {
  const std::string pdf = testing::build_pdf(testing::pages_document(3));
  const fs::path path = written_file("over-file", pdf);
  auto doc = Document::load(testing::bytes_of(pdf));
  ASSERT_TRUE(doc);
  auto over = doc->reopened_over(std::fopen(path.c_str(), "rb"));
  ASSERT_TRUE(over);
  EXPECT_EQ(over->page_map(), doc->page_map());
  EXPECT_TRUE(over->bytes().empty());
  // Another thread's reading of it reads the same file, and still holds it once the first is gone.
  ASSERT_TRUE(over->reopenable());
  std::optional<Document> again = over->reopened();
  over.reset();
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->bytes().empty());
  EXPECT_EQ(again->page_map(), doc->page_map());
  for (const auto& [number, id] : doc->page_map()) {
    auto page = again->object(id);
    ASSERT_TRUE(page) << number;
    auto contents = dict_get(*page, "/Contents");
    ASSERT_TRUE(contents) << number;
    auto decoded = decode_stream(*contents, 1 << 20);
    auto expected = decode_stream(*dict_get(*doc->object(id), "/Contents"), 1 << 20);
    ASSERT_TRUE(decoded && expected) << number;
    EXPECT_EQ(decoded->bytes, expected->bytes) << number;
  }
  EXPECT_FALSE(doc->reopened_over(nullptr));
  // A changed document has no reading over the file either.
  Object dict = Object::parse("<< /Type /ObjStm /N 1 /First 4 >>");
  ASSERT_EQ(doc->insert_from_object_stream(dict, testing::bytes_of("4 0 << /Marker true >>"), {4}), 1u);
  EXPECT_FALSE(doc->reopened_over(std::fopen(path.c_str(), "rb")));
  fs::remove(path);
}

std::string describe(const std::expected<DocumentMarkdown, PdfError>& r) {
  if (!r) return "error: " + r.error().display();
  std::string out;
  for (const PageMarkdown& p : r->pages)
    out += "page " + std::to_string(p.page_index) + (p.needs_ocr ? " ocr " : " ") + p.reason.value_or("-") + "\n" +
           p.markdown + "\n";
  auto list = [&](const char* name, const std::vector<std::uint32_t>& pages) {
    out += name;
    for (std::uint32_t n : pages) out += " " + std::to_string(n);
    out += "\n";
  };
  list("tables", r->table_pages);
  list("columns", r->multi_column_pages);
  list("ocr", r->ocr_pages);
  for (const auto& [page, reasons] : r->page_reasons)
    for (const std::string& reason : reasons) out += "reason " + std::to_string(page) + " " + reason + "\n";
  out += r->has_table_or_column_pages ? "tables or columns\n" : "neither\n";
  return out;
}

// Many pages sharing two fonts and a form, so that every thread sets fonts up and reads forms
// of its own reading while the pages before and after it are still in flight. Without
// `form_on_every_page` only the first page draws the form, whose text is then no running foot.
// `padding` bytes of a stream no page draws make the file as large as asked.
std::string many_pages_document(int pages, int lines = 20, const std::string& form_box = "[0 0 612 60]",
                                bool form_on_every_page = true, std::size_t padding = 0) {
  std::vector<std::string> objects{"<< /Type /Catalog /Pages 2 0 R >>", ""};
  std::string kids;
  const int fonts = 3, form = 5, first_page = 6;
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>");
  objects.push_back("<< /Type /Font /Subtype /Type1 /BaseFont /Times-Bold >>");
  objects.push_back(testing::stream_object(
      "/Type /XObject /Subtype /Form /BBox " + form_box + " /Resources << /Font << /F1 3 0 R >> >>",
      "BT /F1 9 Tf 72 40 Td (Confidential draft) Tj ET"));
  for (int i = 0; i < pages; ++i) {
    const int page = first_page + 2 * i;
    kids += std::to_string(page) + " 0 R ";
    std::string content = "BT /F2 18 Tf 72 720 Td (Section " + std::to_string(i + 1) + ") Tj ET\n";
    for (int line = 0; line < lines; ++line)
      content += "BT /F1 11 Tf 72 " + std::to_string(680 - 14 * line) + " Td (Line " + std::to_string(line) +
                 " of page " + std::to_string(i + 1) + " reads on to the end of the column here.) Tj ET\n";
    if (i % 4 == 1)
      for (int row = 0; row < 4; ++row)
        content += "72 " + std::to_string(300 - 20 * row) + " 400 20 re S BT /F1 10 Tf 80 " +
                   std::to_string(306 - 20 * row) + " Td (Cell " + std::to_string(row) + ") Tj 200 0 Td (" +
                   std::to_string(row * 17) + ") Tj ET\n";
    if (form_on_every_page || i == 0) content += "/Fm1 Do\n";
    objects.push_back("<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 " +
                      std::to_string(fonts) + " 0 R /F2 4 0 R >> /XObject << /Fm1 " + std::to_string(form) +
                      " 0 R >> >> /Contents " + std::to_string(page + 1) + " 0 R >>");
    objects.push_back(testing::stream_object("", content));
  }
  objects[1] = "<< /Type /Pages /Kids [" + kids + "] /Count " + std::to_string(pages) + " >>";
  if (padding > 0) objects.push_back(testing::stream_object("", std::string(padding, 'x')));
  return testing::build_pdf(objects);
}

// Twelve pages, the third written inline in the page tree: only the first reading's walk gives
// it an object id, so the pages are read on one thread, and the page keeps its text.
std::string inline_page_document() {
  std::vector<std::string> objects = testing::pages_document(12);
  std::string& tree = objects[1];
  const std::string third = "5 0 R";
  tree.replace(tree.find(third), third.size(),
               "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 6 0 R >>");
  return testing::build_pdf(objects);
}

// A form box whose numeral overflows every parser's integers.
const std::string kOverlongBox = "[0 0 612 99999999999999999999]";

TEST(PageThreads, EveryDocumentConvertsTheSameOnOneThreadAndOnSeveral) {
  struct Case {
    std::string name;
    std::string bytes;
    std::optional<std::vector<std::uint32_t>> wanted;
  };
  std::vector<Case> cases{
      {"forty generated pages", many_pages_document(40), std::nullopt},
      // A page asked for twice: the earlier turn copies what the last one takes over.
      {"pages asked out of order, twice and past the end", many_pages_document(12),
       std::vector<std::uint32_t>{7, 2, 7, 0, 30, 11, 2, 5, 5, 9, 1, 7}},
      {"a page written inline", inline_page_document(), std::nullopt},
      // The file's scan for such numerals runs beside the load on several threads.
      {"a form box numeral no parser holds", many_pages_document(12, 20, kOverlongBox, false), std::nullopt},
  };
  const fs::path root = fs::path(PDFK_FIXTURES);
  for (const char* folder : {"documents", "layout", "patent", "page_classes", "rtl"})
    for (const auto& entry : fs::directory_iterator(root / folder))
      if (entry.path().extension() == ".pdf")
        cases.push_back({std::string(folder) + "/" + entry.path().filename().string(),
                         testing::read_file(entry.path().string()), std::nullopt});
  if (auto any = testing::shared_pdf("pdfplumber-tests/empty.pdf"))
    for (const auto& entry : fs::directory_iterator(fs::path(*any).parent_path()))
      if (entry.path().extension() == ".pdf")
        cases.push_back({"shared/" + entry.path().filename().string(), testing::read_file(entry.path().string()),
                         std::nullopt});
  ASSERT_GT(cases.size(), 20u);
  {
    auto inline_page = pdf_document_to_markdown(testing::bytes_of(inline_page_document()), std::nullopt, {.threads = 4});
    ASSERT_TRUE(inline_page);
    ASSERT_EQ(inline_page->pages.size(), 12u);
    EXPECT_NE(inline_page->pages[2].markdown.find("Page 3"), std::string::npos) << inline_page->pages[2].markdown;
    // The form's box is read back saturated: its text is on the page.
    auto saturated = pdf_document_to_markdown(testing::bytes_of(many_pages_document(12, 20, kOverlongBox, false)),
                                              std::nullopt, {.threads = 4});
    ASSERT_TRUE(saturated);
    ASSERT_FALSE(saturated->pages.empty());
    const std::string& first = saturated->pages[0].markdown;
    EXPECT_NE(first.find("Confidential draft"), std::string::npos) << first;
  }
  // A file large enough that the file entry reads it from the file, past the reader's block of
  // the file many times over, so that objects and streams lie across blocks.
  cases.push_back({"thirty long generated pages", many_pages_document(30, 150, "[0 0 612 60]", true, 5u << 20),
                   std::nullopt});
  // Bytes the entry repairs or fixes are read from memory, the others from the file.
  cases.push_back({"junk before the header", "garbage\n" + many_pages_document(6), std::nullopt});
  for (const Case& c : cases) {
    const std::string one = describe(pdf_document_to_markdown(testing::bytes_of(c.bytes), c.wanted, {.threads = 1}));
    const fs::path path = written_file("file-entry", c.bytes);
    // A run that ends its process after the result leaves the document for the end to free.
    for (unsigned threads : {1u, 2u})
      for (bool ends : {false, true})
        EXPECT_EQ(describe(pdf_file_to_markdown(path.string(), c.wanted,
                                                {.threads = threads, .process_ends_after = ends})),
                  one)
            << c.name << " from its file on " << threads << " threads" << (ends ? ", its process ending after" : "");
    fs::remove(path);
    for (unsigned threads : {2u, 4u}) {
      const std::string many =
          describe(pdf_document_to_markdown(testing::bytes_of(c.bytes), c.wanted, {.threads = threads}));
      EXPECT_EQ(many, one) << c.name << " on " << threads << " threads";
    }
    // Every page asked for by number: the table and column tests then run apart from the pages'
    // conversion, not with it, and find the same pages.
    if (auto whole = pdf_document_to_markdown(testing::bytes_of(c.bytes), std::nullopt, {.threads = 1});
        whole && !c.wanted) {
      std::vector<std::uint32_t> every(whole->pages.size());
      std::iota(every.begin(), every.end(), 0u);
      for (unsigned threads : {1u, 4u})
        EXPECT_EQ(describe(pdf_document_to_markdown(testing::bytes_of(c.bytes), every, {.threads = threads})), one)
            << c.name << " asked page by page on " << threads << " threads";
    }
  }
}

TEST(PageThreads, AFileThatCannotBeOpenedIsAnIoError) {
  auto missing = pdf_file_to_markdown((fs::temp_directory_path() / "pdfk-no-such-file.pdf").string(), std::nullopt, {});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, PdfErrorKind::Io);
}

}  // namespace
}  // namespace pdf_kestrel
