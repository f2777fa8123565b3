/*
 * Runs the path from PDF bytes to per-page markdown on small PDFs built in memory, then on real
 * files from a shared directory. Tests that go through convert see the finished result; others
 * stop after extract_document_pages to look at the items, or pass their own page converter to
 * pdf_document_to_markdown_with to see what each page is handed. Two page numberings meet here:
 * wanted pages and page_index count from 0, while item pages, ocr_pages, page_reasons and
 * multi_column_pages count from 1. The encryption tests also need the qpdf program.
 */
#include "pdf_kestrel/lib.h"

#include <gtest/gtest.h>

#include <array>
#include <cctype>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "missing.h"
#include "pdf_kestrel/entry_steps.h"
#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::build_pdf;
using testing::bytes_of;
using testing::pages_document;
using testing::PlacedRun;
using testing::runs_document;

// Leaving out the page list and passing an empty one differ: nullopt converts the whole document,
// an empty vector converts no page and still succeeds.
std::expected<DocumentMarkdown, PdfError> convert(const std::string& s,
                                                  std::optional<std::vector<std::uint32_t>> wanted = std::nullopt) {
  return pdf_document_to_markdown(as_bytes(s), wanted);
}

// Both inputs fail with a reason of their own. The HTML case compares the displayed text, which
// pins the "Not a PDF: " prefix; the empty case compares the whole error value.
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
  // The cross-reference table stores byte positions, so 200 bytes put in front move each object
  // 200 bytes past its recorded place. Dropping them before parsing makes the positions right
  // again.
  auto result = convert(std::string(200, 'j') + pdf);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->pages.size(), 2u);
  EXPECT_NE(log.text().find("debug dropping 200 leading bytes before the %PDF- header"), std::string::npos)
      << log.text();
}

TEST(DocumentEntry, OpensAFileWhoseHeaderLineIsLostBeforeItsBinaryComment) {
  // build_pdf writes "%PDF-1.4\n"; the file keeps the binary comment that followed it.
  const std::string pdf = build_pdf(pages_document(2));
  // The nine bytes of "%PDF-1.4\n" give way to six, so what follows sits three bytes before its
  // recorded position. Checking the text of page 2, and not just the page count, shows that the
  // page contents are still found.
  auto result = convert("%\xE2\xE3\xCF\xD3\n" + pdf.substr(pdf.find('\n') + 1));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 2u);
  EXPECT_NE(result->pages[1].markdown.find("Page 2"), std::string::npos) << result->pages[1].markdown;
}

TEST(DocumentEntry, WantedPagesKeepTheirOrderAndDuplicates) {
  const std::string pdf = build_pdf(pages_document(3));
  // Index 5 lies beyond the three pages, yet it yields an entry in each place it was asked for
  // instead of failing the call. Callers can therefore match results to their request by position.
  auto result = convert(pdf, std::vector<std::uint32_t>{5, 0, 5});
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 3u);
  // A page beyond the document cannot be read, and says so.
  EXPECT_EQ(result->pages[0], (PageMarkdown{"", "unreadable_page", 5, true}));
  // A page's one short line stands alone, so it reads as a heading.
  EXPECT_EQ(result->pages[1], (PageMarkdown{"## Page 1\n", std::nullopt, 0, false}));
  EXPECT_EQ(result->pages[2], (PageMarkdown{"", "unreadable_page", 5, true}));
  // Index 5 becomes page number 6 here. The list follows the request, so the duplicate appears
  // twice, whereas page_reasons below is keyed by page and holds 6 once.
  EXPECT_EQ(result->ocr_pages, (std::vector<std::uint32_t>{6, 6}));
  using Reasons = std::vector<std::pair<std::uint32_t, std::vector<std::string>>>;
  EXPECT_EQ(result->page_reasons, (Reasons{{6, {"unreadable_page"}}}));
  auto none = convert(pdf, std::vector<std::uint32_t>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->pages.empty());
  auto all = convert(pdf);
  ASSERT_TRUE(all);
  ASSERT_EQ(all->pages.size(), 3u);
  EXPECT_EQ(all->pages[2].page_index, 2u);
}

TEST(DocumentEntry, BlankPageNeedsOcrAndSaysItHasNoText) {
  std::vector<std::string> objs = pages_document(2);
  // Object numbers start at one, so objs[5] is object 6, the content stream of page 2. "q Q" only
  // saves and restores the graphics state: the stream is valid and not empty, but leaves no text
  // to extract.
  objs[5] = testing::stream_object("", "q Q");  // page 2 draws nothing
  auto result = convert(build_pdf(objs));
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(result->pages.size(), 2u);
  EXPECT_FALSE(result->pages[0].needs_ocr);
  EXPECT_EQ(result->pages[1], (PageMarkdown{"", "no_text", 1, true}));
  EXPECT_EQ(result->ocr_pages, (std::vector<std::uint32_t>{2}));
}

// The file is well formed and its page tree is merely empty. That is still an error, so a
// successful conversion of a whole document is not expected to come back with zero pages.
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
  // Cutting two bytes removes the final "F" and the newline, and a new newline is then added,
  // which leaves a marker one letter short.
  std::string truncated_eof = good.substr(0, good.size() - 2) + "\n";  // "%%EO\n"
  std::string no_startxref = good.substr(0, good.find("startxref"));
  std::string wrong_startxref = good;
  // "startxref\n" is ten characters long, so adding 10 lands on the first digit of the offset.
  // Three digits are overwritten with 999, which sends the reader to the wrong place for the
  // table.
  wrong_startxref.replace(wrong_startxref.find("startxref\n") + 10, 3, "999");
  testing::LogCapture log;
  // With a bare "\n" as line ending an xref entry takes 19 bytes instead of the standard 20, so a
  // reader that steps through the table in strides of 20 drifts one byte further with each entry.
  for (const Case& c : {Case{"19-byte xref entries", build_pdf(pages_document(1), "\n")},
                        Case{"%%EO at the end", truncated_eof}, Case{"no startxref", no_startxref},
                        Case{"wrong startxref", wrong_startxref}}) {
    auto result = convert(c.bytes);
    ASSERT_TRUE(result) << c.name << ": " << result.error().display();
    EXPECT_EQ(result->pages.size(), 1u) << c.name;
  }
  // The log is searched once, after the loop, so this proves that at least one of the four cases
  // went through a repair, not that each of them did.
  EXPECT_NE(log.text().find("loaded PDF after repairing malformed container bytes"), std::string::npos);
}

// The header is present, so the input counts as a PDF that is damaged. The error has to come from
// reading it and must not turn into the "not a PDF" refusal used for foreign files.
TEST(DocumentEntry, BrokenBeyondRepairGivesTheFirstError) {
  auto result = convert("%PDF-1.4\n1 0 obj << >> endobj\ntrailer << >>\n");
  ASSERT_FALSE(result);
  EXPECT_NE(result.error().kind, PdfErrorKind::NotAPdf);
}

// Each test gets a fresh one-page plain PDF, from which encrypt makes protected copies by running
// qpdf. The fixture owns these files on disk: made_ collects the copies and TearDown removes them
// together with the plain one.
class EncryptedFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    plain_ = testing::temp_path("plain.pdf");
    // The stream is a temporary, so it is flushed and closed at the end of this statement. A named
    // stream still open at this point could leave qpdf reading an incomplete file.
    std::ofstream(plain_, std::ios::binary) << build_pdf(pages_document(1));
  }
  void TearDown() override {
    std::filesystem::remove(plain_);
    for (const auto& p : made_) std::filesystem::remove(p);
  }
  // Returns the encrypted bytes, or an empty string when qpdf fails, so callers must check for
  // empty before converting. Otherwise a missing tool would look like a conversion error.
  std::string encrypt(const std::string& user, const std::string& name) {
    const std::string out = testing::temp_path(name);
    // Recorded before qpdf runs, so a file left behind by a failed run is removed too. Removing a
    // path that does not exist is no error.
    made_.push_back(out);
    // The quotes keep an empty user password as an argument of its own. Without them it would
    // vanish and "owner" would move into its place.
    if (!testing::run("qpdf --encrypt '" + user + "' owner 256 -- " + plain_ + " " + out)) return {};
    return testing::read_file(out);
  }
  std::string plain_;
  std::vector<std::string> made_;
};

// A file with an empty user password can be opened by anyone without typing one, so it has to
// convert like a plain file. With a real user password the entry has nothing to try and reports
// encryption.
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
    // In the two-column page the runs start at x = 72 and 182 in the left column and 324 and 434
    // in the right one. The 20 lines go down from y = 700 to 472 in steps of 12. The other page
    // sets one wide run per line at x = 72, so it has no gap between columns to find.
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
  // Page p takes two objects: the page itself is 2p + 1 and its content 2p + 2. Three pages thus
  // fill objects 3 to 8, and the font pushed after the loop becomes object 9, the number that the
  // resources already name. Adding a page means changing /Kids, /Count and that font number.
  for (int page = 1; page <= 3; ++page) {
    std::string content = "BT /F1 10 Tf 1 0 0 1 72 700 Tm (Body text) Tj 1 0 0 1 300 30 Tm (" +
                          std::to_string(page) + ") Tj";
    // "12" is a run of its own near the foot, much like a page number, but it belongs to the words
    // before it on the same line. It must survive while the lone "3" at y = 30 goes.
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
  // A search for the bare digit is enough, because nothing else on page 3 contains a 3.
  EXPECT_EQ(result->pages[2].markdown.find("3"), std::string::npos) << result->pages[2].markdown;
}

// Both encryption kinds collapse into one error, and Structure and BadHeader replace the reader's
// message with fixed wording. Io, NotImplemented and Parse carry the message through, the last two
// as the same parse error.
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

// The first and third calls have the same difference of 2000, yet only the first warns: 1000 of
// 3000 is a third, 198000 of 200000 is 99 percent. The difference alone therefore does not decide.
// A second number larger than the first gives no warning.
TEST(PagePreparation, PartialLoadWarningThreshold) {
  EXPECT_TRUE(partial_load_warning_due(3000, 1000));
  EXPECT_FALSE(partial_load_warning_due(100000, 99000));
  EXPECT_FALSE(partial_load_warning_due(200000, 198000));
  EXPECT_FALSE(partial_load_warning_due(10, 20));
}

// What the watching converter saw for one page, kept so it can be checked after the conversion has
// returned. The flags are copied into a vector during the call; later the test only asks whether
// the context's own furniture_flags is set.
struct SeenPage {
  std::vector<std::string> texts;
  std::vector<std::uint8_t> flags;
  MarkdownOptions options;
  std::size_t rects = 0, lines = 0;
  ConvertContext context;
};

TEST(DocumentEntry, EachPageIsHandedItsOwnInputsAndTheDocumentsContext) {
  // Three pages: a 14 pt and a 10 pt run, and a 9 pt page number at the foot; page 2 also
  // draws a box and a rule. Counting the page numbers, 9 pt would be the body size.
  std::vector<std::vector<PlacedRun>> pages;
  // Each size occurs once on each page, three runs apiece. With the 9 pt numbers left out, 14 and
  // 10 pt tie at three, and the expected body size is 10.
  for (int n = 1; n <= 3; ++n)
    pages.push_back({{72, 700, 14, "Larger words " + std::to_string(n)},
                     {72, 660, 10, "smaller words"},
                     {300, 30, 9, std::to_string(n)}});
  const std::string pdf = runs_document(pages, "72 400 200 100 re f 72 380 m 272 380 l S");
  const Bytes bytes = bytes_of(pdf);
  auto extraction = extract_document_pages(bytes);
  ASSERT_TRUE(extraction) << extraction.error().display();
  // The same grouping is done here from the extraction alone, to give the figure regions that the
  // pages' context is later compared with.
  const FigureRegions figures = group_text_items_by_page(extraction->items, extraction->rects, extraction->lines);

  std::map<std::uint32_t, SeenPage> seen;
  std::map<std::uint32_t, float> layout_set;
  std::set<std::uint32_t> page_furniture;
  FigureRegions chart_regions;
  // Takes the place of the page converter. Inputs that belong to one page are stored under the
  // page number of its first item; the document-wide ones go into single variables, where each
  // call overwrites the last.
  auto watch = [&](std::vector<TextItem> items, const MarkdownOptions& options, std::span<const DrawnRect> rects,
                   std::span<const DrawnLine> lines, const ConvertContext& context) {
    // This has to be EXPECT: a failing ASSERT returns without a value, which a lambda returning a
    // string cannot do. As the test then carries on, the next line guards against calling front()
    // on an empty vector.
    EXPECT_FALSE(items.empty());
    SeenPage& page = seen[items.empty() ? 0 : items.front().page];
    for (const TextItem& item : items) page.texts.push_back(item.text);
    if (context.furniture_flags) page.flags.assign(context.furniture_flags->begin(), context.furniture_flags->end());
    page.options = options;
    page.rects = rects.size();
    page.lines = lines.size();
    page.context = context;
    EXPECT_TRUE(context.struct_tables.empty());
    EXPECT_EQ(context.struct_marks, nullptr);
    if (context.layout_set) layout_set = *context.layout_set;
    if (context.page_furniture) page_furniture = *context.page_furniture;
    if (context.chart_regions) chart_regions = *context.chart_regions;
    return std::string("Converted text of the page.\n");
  };
  // A new Bytes is made for the call, so the original remains for the second conversion below.
  auto result = pdf_document_to_markdown_with(Bytes(bytes), std::nullopt, watch);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(seen.size(), 3u);
  for (std::uint32_t n = 1; n <= 3; ++n) {
    const SeenPage& page = seen[n];
    // In extraction order, the page number flagged as furniture but still handed over.
    EXPECT_EQ(page.texts, (std::vector<std::string>{"Larger words " + std::to_string(n), "smaller words",
                                                    std::to_string(n)}))
        << n;
    EXPECT_EQ(page.flags, (std::vector<std::uint8_t>{0, 0, 1})) << n;
    EXPECT_EQ(page.rects, n == 2 ? 1u : 0u) << n;
    EXPECT_EQ(page.lines, n == 2 ? 1u : 0u) << n;
    EXPECT_EQ(page.context.page_count, 3u);
    ASSERT_TRUE(page.context.furniture_flags);
    // 10 and 14 pt tie once the page numbers are left out: the smaller size is the body.
    EXPECT_EQ(page.options.base_font_size, 10.0f);
    const MarkdownOptions& o = page.options;
    // The switches are compared by position, so this order and the expected row must change
    // together. The four zeros are collapse_dot_leaders, image_placeholders, page_markers and
    // remove_repeated_lines.
    const std::array<std::uint8_t, 14> switches{o.collapse_dot_leaders, o.detect_headings,   o.detect_lists,
                                                o.detect_code_blocks,   o.strip_page_numbers, o.linkify_urls,
                                                o.repair_hyphenation,   o.mark_bold,          o.mark_italic,
                                                o.mark_underline,       o.image_placeholders, o.unread_switch,
                                                o.page_markers,         o.remove_repeated_lines};
    EXPECT_EQ(switches, (std::array<std::uint8_t, 14>{0, 1, 1, 1, 1, 1, 1, 1, 1, 1, 0, 1, 0, 0}));
  }
  EXPECT_EQ(layout_set, extraction->spaced_text_pages);
  EXPECT_EQ(page_furniture, (std::set<std::uint32_t>{1, 2, 3}));
  EXPECT_EQ(chart_regions.size(), figures.size());
  for (const auto& [page, regions] : figures) {
    ASSERT_TRUE(chart_regions.contains(page)) << page;
    EXPECT_EQ(chart_regions.at(page).size(), regions.size()) << page;
  }
  EXPECT_EQ(result->pages[0].markdown, "Converted text of the page.\n");

  // A wanted page is converted alone, with the whole document's context.
  seen.clear();
  result = pdf_document_to_markdown_with(Bytes(bytes), std::vector<std::uint32_t>{1}, watch);
  ASSERT_TRUE(result) << result.error().display();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen.begin()->first, 2u);
  EXPECT_EQ(seen.begin()->second.context.page_count, 3u);
  EXPECT_EQ(page_furniture, (std::set<std::uint32_t>{1, 2, 3}));
}

// The page converter is replaced by fixed texts, and the raw runs are plain prose on all four
// pages. In the first half a page's verdict can therefore come only from its converted text: pages
// 2, 3 and 4 are marked for recognition and page 1 is not.
TEST(DocumentEntry, TextQualityOfTheConvertedPagesDecidesOcr) {
  const std::string words = "Claims of the application read as ordinary prose on this page";
  std::vector<std::vector<PlacedRun>> pages;
  for (int n = 1; n <= 4; ++n) pages.push_back({{72, 700, 10, words}});
  // What each page converts to: prose, a replacement character (a garbled pattern), C1
  // controls (garbled text) and a page mostly of symbols.
  const std::map<std::uint32_t, std::string> converted{
      {1, words + "\n"},
      {2, "ok \uFFFD\n"},
      {3, "ab\u0080\u0081\u0082cd\n"},
      {4, std::string(60, '@') + "\n"},
  };
  std::vector<std::uint32_t> calls;
  auto convert_page = [&](std::vector<TextItem> items, const MarkdownOptions&, std::span<const DrawnRect>,
                          std::span<const DrawnLine>, const ConvertContext&) {
    calls.push_back(items.front().page);
    return converted.at(items.front().page);
  };
  auto result = pdf_document_to_markdown_with(bytes_of(runs_document(pages)), std::nullopt, convert_page);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(calls, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  ASSERT_EQ(result->pages.size(), 4u);
  EXPECT_EQ(result->pages[0], (PageMarkdown{words + "\n", std::nullopt, 0, false}));
  // Pages that ask for recognition keep their text until it has run.
  EXPECT_EQ(result->pages[1], (PageMarkdown{converted.at(2), "suspected_garbled_text", 1, true}));
  EXPECT_EQ(result->pages[2], (PageMarkdown{converted.at(3), "suspected_garbled_text", 2, true}));
  EXPECT_EQ(result->pages[3], (PageMarkdown{converted.at(4), "suspected_garbled_text", 3, true}));
  EXPECT_EQ(result->ocr_pages, (std::vector<std::uint32_t>{2, 3, 4}));

  // Raw text already garbled: the page is converted all the same, and asks for recognition.
  std::string shifted;
  // Shifts each letter by three and wraps at z, so "the claimed" becomes "wkh fodlphg". Spaces
  // stay, which keeps the word lengths of English while the words mean nothing. The formula counts
  // from 'a', so the sentence must stay in lower case.
  for (char c : std::string("the claimed invention relates to a method of searching prior art documents "
                            "in which every reference is read in full and ranked by its relevance to the "
                            "claims so that an examiner sees the nearest art first and can compare it with the claims of the "
                            "application before any other reference is opened or written down in the report"))
    shifted += std::isalpha(static_cast<unsigned char>(c)) ? static_cast<char>('a' + (c - 'a' + 3) % 26) : c;
  std::vector<PlacedRun> caesar;
  // Cuts the text into lines of 60 characters, 14 points apart from y = 700 down. Both counters
  // are unsigned, so a text of more than about fifty such lines would wrap y round to a huge
  // value.
  for (std::size_t k = 0, y = 700; k < shifted.size(); k += 60, y -= 14)
    caesar.push_back({72, static_cast<float>(y), 10, shifted.substr(k, 60)});
  pages[1] = caesar;
  calls.clear();
  result = pdf_document_to_markdown_with(bytes_of(runs_document(pages)), std::nullopt, convert_page);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(calls, (std::vector<std::uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(result->pages[1], (PageMarkdown{converted.at(2), "suspected_garbled_text", 1, true}));
}

// The third call repeats a reason the page already has: the list stays at two entries and the
// reason keeps its first position.
TEST(PageReasons, AreKeptOncePerPageInOrder) {
  ReasonMap reasons;
  add_page_reason(reasons, 2, "invisible_text_layer");
  add_page_reason(reasons, 2, "scanned");
  add_page_reason(reasons, 2, "invisible_text_layer");
  EXPECT_EQ(reasons[2], (std::vector<std::string>{"invisible_text_layer", "scanned"}));
}

TEST(RealDocuments, SharedPdfsConvertOrFailCleanly) {
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) ZENTROVA_MISSING() << "ZENTROVA_SHARED_DATA is not set";
  const std::filesystem::path dir = std::filesystem::path(root) / "pdfs";
  if (!std::filesystem::exists(dir)) ZENTROVA_MISSING() << "the shared PDFs (" << dir << ")";
  std::size_t converted = 0, files = 0;
  // A file that fails to convert is only counted, since real collections contain damaged or locked
  // PDFs. What must not happen is a success without pages. The extension check is case-sensitive,
  // so a name ending in ".PDF" is passed over.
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
  // Needed because the ratio below also holds for an empty directory, where it reads 0 >= 0.
  EXPECT_GT(files, 0u);
  // At least eight in ten must convert, written as products to avoid rounding: of 25 files, 20
  // pass (200 >= 200) and 19 do not.
  EXPECT_GE(converted * 10, files * 8) << converted << " of " << files;
}

TEST(RealDocuments, KnownPhrasesComeOutOfTheirPages) {
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) ZENTROVA_MISSING() << "ZENTROVA_SHARED_DATA is not set";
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
  std::string absent;
  for (const Case& c : cases) {
    const auto path = std::filesystem::path(root) / "pdfs" / "pdfplumber-tests" / c.file;
    // Absent files are gathered and reported after the loop, so the ones that are there still get
    // checked.
    if (!std::filesystem::exists(path)) {
      absent += " " + path.string();
      continue;
    }
    auto result = convert(testing::read_file(path.string()), std::vector<std::uint32_t>{c.page_index});
    ASSERT_TRUE(result) << c.file << ": " << result.error().display();
    ASSERT_EQ(result->pages.size(), 1u);
    // One page was asked for, so it is pages[0] whatever its index in the document.
    EXPECT_NE(result->pages[0].markdown.find(c.phrase), std::string::npos) << c.file;
  }
  if (!absent.empty()) ZENTROVA_MISSING() << "shared PDFs not present:" << absent;
}


TEST(DocumentEntry, LinksOutsideAClippedPageBoxGoWithTheTextThere) {
  // Twelve words set beyond the 300-point page and one on it; a link beside each.
  std::string content = "BT /F1 10 Tf 20 150 Td (inside) Tj ET\n";
  // The outside words stand at x = 400 and y = 20 to 240, in steps of 20. The second link's box,
  // from y = 100 to 120, thus lies at the word with i = 4.
  for (int i = 0; i < 12; ++i) content += fmt::format("BT /F1 10 Tf 400 {} Td (outside{}) Tj ET\n", 20 + 20 * i, i);
  auto document = [&](bool with_outside_text) {
    return testing::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 300 300] /Contents 4 0 R /Annots [6 0 R 7 0 R] "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        testing::stream_object("", with_outside_text ? content : "BT /F1 10 Tf 20 150 Td (inside) Tj ET"),
        "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>",
        "<< /Type /Annot /Subtype /Link /Rect [20 140 80 160] /A << /S /URI /URI (https://in.example) >> >>",
        "<< /Type /Annot /Subtype /Link /Rect [400 100 460 120] /A << /S /URI /URI (https://out.example) >> >>",
    });
  };
  // Both rounds use the same page box and the same two links; only the text beyond the box
  // differs. Any change in the links therefore comes from that text.
  for (const bool clipped : {true, false}) {
    auto extraction = extract_document_pages(bytes_of(document(clipped)));
    ASSERT_TRUE(extraction) << extraction.error().display();
    std::vector<std::string> links;
    for (const TextItem& t : extraction->items)
      if (t.kind.is_link()) links.push_back(t.text);
    // Without text to clip, the page box clips nothing and the link beyond it stays.
    const std::vector<std::string> want =
        clipped ? std::vector<std::string>{"https://in.example"}
                : std::vector<std::string>{"https://in.example", "https://out.example"};
    EXPECT_EQ(links, want);
  }
}

TEST(DocumentEntry, RunsCarryTheDecodersSymbolRemapFlag) {
  // Code 0x41 maps to U+F041, which the decoder moves down to "A"; 0x42 maps to "B" itself.
  const std::string cmap =
      "/CIDInit /ProcSet findresource begin 12 dict begin begincmap\n"
      "1 begincodespacerange <00> <FF> endcodespacerange\n"
      "2 beginbfchar\n<41> <F041>\n<42> <0042>\nendbfchar\nendcmap\n";
  // The moves of 40 points put the three strings on separate lines, so they come out as separate
  // runs. In the last, -100 at 12 pt opens a gap of just 1.2 points, so "B" and "A" join into one
  // run. One remapped character is enough to flag the whole run, even when it is not the first.
  const std::string pdf = testing::build_pdf({
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
      "/Resources << /Font << /F1 5 0 R >> >> >>",
      testing::stream_object("", "BT /F1 12 Tf 72 700 Td (A) Tj 0 -40 Td (B) Tj 0 -40 Td [(B) -100 (A)] TJ ET"),
      "<< /Type /Font /Subtype /Type1 /BaseFont /Marks /ToUnicode 6 0 R >>",
      testing::stream_object("", cmap),
  });
  auto extraction = extract_document_pages(bytes_of(pdf));
  ASSERT_TRUE(extraction) << extraction.error().display();
  std::vector<std::pair<std::string, bool>> runs;
  for (const TextItem& t : extraction->items) runs.emplace_back(t.text, t.decoder_flag);
  EXPECT_EQ(runs, (std::vector<std::pair<std::string, bool>>{{"A", true}, {"B", false}, {"BA", true}}));
}


TEST(DocumentEntry, StrokedTextIsBoldWhereTheFontSaysNothingElse) {
  // Filled and stroked in one colour with a visible line: synthetic bold, unless the font's own
  // name already says bold, which then stays the source.
  struct Case {
    const char* base_font;
    const char* paint;
    bool bold;
    std::uint8_t source;
  };
  // Mode 2 fills and then strokes the glyphs, mode 0 only fills, so in the last row the line width
  // does not matter. In the third row the earlier 0.4 does not stay in force: the unusable width
  // after it ends the bold reading.
  const Case cases[] = {
      {"Helvetica", "0 g 0 G 2 Tr 0.4 w", true, kBoldSourceStroke},
      {"Helvetica-Bold", "0 g 0 G 2 Tr 0.4 w", true, kBoldSourceFontName},
      {"Helvetica", "0 g 0 G 2 Tr 0.4 w /W w", false, kBoldSourceNone},  // a width that is no number
      {"Helvetica", "0 g 0 G 0 Tr 0.4 w", false, kBoldSourceNone},
  };
  for (const Case& c : cases) {
    const std::string pdf = testing::build_pdf({
        "<< /Type /Catalog /Pages 2 0 R >>",
        "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
        "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R "
        "/Resources << /Font << /F1 5 0 R >> >> >>",
        testing::stream_object("", std::string("BT ") + c.paint + " /F1 12 Tf 72 700 Td (Strong) Tj ET"),
        std::string("<< /Type /Font /Subtype /Type1 /BaseFont /") + c.base_font + " >>",
    });
    auto extraction = extract_document_pages(bytes_of(pdf));
    ASSERT_TRUE(extraction) << extraction.error().display();
    // Stops the test unless there is exactly one item, since the checks below read items[0].
    ASSERT_EQ(extraction->items.size(), 1u) << c.base_font << " " << c.paint;
    EXPECT_EQ(extraction->items[0].bold, c.bold) << c.base_font << " " << c.paint;
    EXPECT_EQ(extraction->items[0].bold_source, c.source) << c.base_font << " " << c.paint;
  }
}

}  // namespace
}  // namespace pdf_kestrel
