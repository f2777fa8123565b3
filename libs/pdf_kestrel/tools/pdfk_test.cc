/*
 * Runs the pdfk program as a child process and checks its exit status, its standard output and, in
 * places, its standard error. Inputs are small PDFs or JSON assembled in memory, fixture files or
 * shared documents. A test gives its input a path, runs a shell command that redirects the output
 * to a temporary file, reads that back and removes it. convert_file and convert_page carry this
 * path for the convert command, while the golden probe tests compare output byte for byte with
 * stored files. Paths are joined into the commands unquoted, so they must hold no spaces or shell
 * characters.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <tuple>

#include <sys/wait.h>

#include <nlohmann/json.hpp>

#include "pdf_kestrel/test_pdf.h"
#include "missing.h"

namespace pdf_kestrel {
namespace {

// Standard output and standard error go to separate files, so a warning written to the wrong
// stream would show up as text that no longer parses as JSON.
TEST(PdfkConvert, LogLinesStayOffTheJsonOutput) {
  // The page tree lists its root again: the load warns and still converts the page.
  const std::string pdf = testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       testing::stream_object("", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET")});
  const std::string in = testing::temp_path("cycle.pdf"), out = testing::temp_path("out.json"),
                    err = testing::temp_path("err.txt");
  // The stream is a temporary, destroyed at the end of this statement, so the file is flushed and
  // closed before the command below opens it.
  std::ofstream(in, std::ios::binary) << pdf;
  const int status =
      std::system((std::string(PDFK_BIN) + " convert " + in + " >" + out + " 2>" + err).c_str());
  const std::string stdout_text = testing::read_file(out), stderr_text = testing::read_file(err);
  // The contents are already in strings. Removing the files before the first ASSERT matters
  // because a failed ASSERT returns from the test at once.
  for (const auto& p : {in, out, err}) std::filesystem::remove(p);
  ASSERT_EQ(status, 0) << stderr_text;
  // The count of 1 is the one extra entry in Kids, object 2 listed inside itself. Finding it shows
  // that the warning really was logged, so the clean JSON below is no accident of a silent run.
  EXPECT_NE(stderr_text.find("page tree: passed over 1 repeated"), std::string::npos) << stderr_text;
  // With exceptions turned off, bad input gives a discarded value, which the next line reports
  // together with the text that failed to parse.
  const auto json = nlohmann::json::parse(stdout_text, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << stdout_text;
  EXPECT_EQ(json["pages"][0]["markdown"], "Hello\n");
}

// Runs convert on one file and returns the parsed result. The options are appended straight after
// the path, so a non-empty string must start with a space, as in " --pages 15". Standard error is
// dropped; a test that needs the messages runs the command itself.
nlohmann::json convert_file(const std::string& path, const std::string& options = "") {
  const std::string out = testing::temp_path("classes.json");
  const int status = std::system(
      (std::string(PDFK_BIN) + " convert " + path + options + " >" + out + " 2>/dev/null").c_str());
  const std::string text = testing::read_file(out);
  std::filesystem::remove(out);
  // A failed run becomes JSON null and unparsable output a discarded value. Neither is an object,
  // so one is_object() check in the caller covers both.
  if (status != 0) return nullptr;
  return nlohmann::json::parse(text, nullptr, false);
}

TEST(PdfkConvert, PagesOfScannersOcrAndVectorPrintersGetTheirReasons) {
  // Made by fixtures/page_classes/make_fixtures.sh from one page of a LaTeX manual.
  struct Case {
    const char* file;
    // Nested braces build an object from page number to a list of reasons: {{"1", {"scanned"}}}
    // becomes {"1": ["scanned"]}, since a pair that starts with a string is taken as a key and its
    // value.
    nlohmann::json reasons;
  } cases[] = {
      {"latex_text.pdf", nlohmann::json::object()},
      {"scan.pdf", {{"1", {"scanned"}}}},
      {"ocr.pdf", {{"1", {"invisible_text_layer"}}}},
      {"vector.pdf", {{"1", {"vector_text"}}}},
  };
  for (const Case& c : cases) {
    const auto json = convert_file(std::string(PDFK_PAGE_CLASS_FIXTURES) + "/" + c.file);
    ASSERT_TRUE(json.is_object()) << c.file;
    // The whole object is compared, so an extra reason, or a reason on another page, fails as well
    // as a missing one.
    EXPECT_EQ(json["pageReasons"], c.reasons) << c.file;
    // needsOcr has to agree with the reasons: false for latex_text.pdf, whose object is empty, and
    // true for the other three.
    EXPECT_EQ(json["pages"][0]["needsOcr"], !c.reasons.empty()) << c.file;
  }
}

// One thread gives the reference output. Other accepted counts must reproduce it byte for byte,
// and refused ones must leave standard output empty.
TEST(PdfkConvert, ThreadsTakeAWholeCountAndGiveTheSameJson) {
  const std::string pdf = testing::build_pdf(testing::pages_document(6));
  const std::string in = testing::temp_path("threads.pdf"), out = testing::temp_path("threads.json"),
                    err = testing::temp_path("threads_err.txt");
  std::ofstream(in, std::ios::binary) << pdf;
  // Each call reuses the same two output paths; the shell truncates them on redirection, so
  // nothing from an earlier run is left to be read.
  auto run = [&](const std::string& options) {
    const int status = std::system((std::string(PDFK_BIN) + " convert " + in + options + " >" + out + " 2>" + err).c_str());
    // system() returns a wait status, not an exit code. A run ended by a signal is reported as -1,
    // which matches neither the 0 nor the 2 expected below.
    return std::tuple{WIFEXITED(status) ? WEXITSTATUS(status) : -1, testing::read_file(out), testing::read_file(err)};
  };
  const auto [one_status, one, one_err] = run(" --threads 1");
  ASSERT_EQ(one_status, 0) << one_err;
  // The document has six pages, so text from the last one shows that the reference is complete
  // before other runs are compared with it.
  EXPECT_NE(one.find("Page 6"), std::string::npos) << one;
  // 256 is the highest accepted count, far above the number of pages, and the empty string leaves
  // the option out so that the default count is tested too.
  for (const char* threads : {" --threads 3", " --threads 256", ""}) {
    const auto [status, json, errors] = run(threads);
    EXPECT_EQ(status, 0) << threads << ": " << errors;
    EXPECT_EQ(json, one) << threads;
  }
  // 0 and 257 lie just outside the range on either side. The quoted empty string reaches pdfk as
  // an empty argument, 99999999999 does not fit in 32 bits, and in the last case the option has no
  // value, because the redirections after it are taken by the shell.
  for (const char* bad : {" --threads 0", " --threads -2", " --threads four", " --threads 1.5", " --threads 257",
                          " --threads ''", " --threads 99999999999", " --threads"}) {
    const auto [status, json, errors] = run(bad);
    EXPECT_EQ(status, 2) << bad;
    // Usage errors have to be found before output starts, so a caller that pipes standard output
    // gets no partial JSON.
    EXPECT_EQ(json, "") << bad;
    EXPECT_NE(errors.find("--threads takes a whole number of threads from 1 to 256"), std::string::npos)
        << bad << ": " << errors;
  }
  for (const auto& p : {in, out, err}) std::filesystem::remove(p);
}

// What ldd lists for pdfk: the shared libraries the loader maps at every start.
[[maybe_unused]] std::string pdfk_libraries() {
  // Both callers sit behind build switches, so in a build with neither one this function has no
  // user, hence maybe_unused. An empty string means that ldd failed.
  const std::string listing = testing::temp_path("pdfk_libraries.txt");
  if (std::system(("ldd " + std::string(PDFK_BIN) + " >" + listing + " 2>&1").c_str()) != 0) return {};
  const std::string text = testing::read_file(listing);
  std::filesystem::remove(listing);
  return text;
}

#ifdef PDFK_LINKS_C_ARCHIVES
TEST(PdfkLink, TheLibrariesUnderQpdfFreeTypeAndIcuComeFromTheirArchives) {
  // Each shared library the loader maps costs every run its mappings, relocations and write
  // protections; the C++ runtime and the logging libraries are the next test's.
  const std::string text = pdfk_libraries();
  // This check guards the ones below: if ldd failed, the text would be empty and every search for
  // an unwanted library would pass without proving a thing.
  EXPECT_NE(text.find("libc.so"), std::string::npos) << text;
  // The names are matched as substrings, so "libicu" covers each library whose name starts that
  // way. The dot in "libz." is needed to keep libzstd from matching.
  for (const char* library : {"libqpdf", "libfreetype", "libpng", "libbrotli", "libjpeg", "libicu", "libz.", "libdeflate"})
    EXPECT_EQ(text.find(library), std::string::npos) << library << " is loaded:\n" << text;
}
#endif

#ifdef PDFK_LINKS_RUNTIME_ARCHIVES
TEST(PdfkLink, TheCxxRuntimeAndTheLoggingLibrariesAreInTheProgram) {
  // Binding the symbols of these four took a third of a one-page conversion's time; the C
  // library's and the loader's are all that is left to map.
  const std::string text = pdfk_libraries();
  // As above, a listing without the C library means that ldd gave nothing useful, and the absences
  // below would then mean nothing.
  EXPECT_NE(text.find("libc.so"), std::string::npos) << text;
  for (const char* library : {"libstdc++", "libgcc_s", "libspdlog", "libfmt"})
    EXPECT_EQ(text.find(library), std::string::npos) << library << " is loaded:\n" << text;
}
#endif

TEST(PdfkConvert, EncryptedFilesDecryptThroughTheCryptoOpenedOnFirstUse) {
  // pdfk opens its crypto library only when a document asks for it: every cipher and digest
  // qpdf reaches (RC4 with MD5, AES-128 with MD5, AES-256 with SHA-2) still reads the file, and
  // a real user password is still refused.
  const std::string plain = testing::temp_path("crypto_plain.pdf"), locked = testing::temp_path("crypto_locked.pdf");
  std::ofstream(plain, std::ios::binary) << testing::build_pdf(testing::pages_document(2));
  // The unencrypted file sets the expected JSON. Encryption must not change the result, so whole
  // documents are compared rather than a few fields.
  const nlohmann::json expected = convert_file(plain);
  ASSERT_TRUE(expected.is_object());
  struct Case {
    const char* name;
    // With a key length of 128, --use-aes chooses between RC4 (n) and AES (y); the lengths 40 and
    // 256 need no such choice.
    const char* options;  // the key length and what follows it
  } cases[] = {
      {"rc4-40", "40"},
      {"rc4-128", "128 --use-aes=n"},
      {"aes-128", "128 --use-aes=y"},
      {"aes-256", "256"},
  };
  // qpdf takes the user password, the owner password and the key length in that order, and "--"
  // ends the encryption options. The quotes keep an empty user password as an argument of its own.
  // --allow-weak-crypto is there for the RC4 cases, which newer releases of qpdf refuse to write
  // without it. The output path is the same for each case, so every call overwrites the previous
  // file.
  auto encrypt = [&](const Case& c, const std::string& user) {
    return testing::run("qpdf --allow-weak-crypto --encrypt '" + user + "' owner " + c.options + " -- " + plain + " " +
                        locked);
  };
  for (const Case& c : cases) {
    // An empty user password means that the file opens without being asked for one, though its
    // contents are still encrypted.
    ASSERT_TRUE(encrypt(c, "")) << c.name << ": qpdf could not write the fixture";
    EXPECT_EQ(convert_file(locked), expected) << c.name;
    ASSERT_TRUE(encrypt(c, "secret")) << c.name;
    const std::string err = testing::temp_path("crypto_err.txt");
    // The command is run here and not through convert_file, because that helper discards the
    // standard error and turns every failure into null, which would hide both the code and the
    // message tested below.
    const int status = std::system((std::string(PDFK_BIN) + " convert " + locked + " >/dev/null 2>" + err).c_str());
    // Exit code 1 is a document that could not be converted, as opposed to the 2 that bad options
    // give.
    EXPECT_EQ(WIFEXITED(status) ? WEXITSTATUS(status) : -1, 1) << c.name;
    EXPECT_NE(testing::read_file(err).find("PDF is encrypted"), std::string::npos) << c.name;
    std::filesystem::remove(err);
  }
  for (const auto& p : {plain, locked}) std::filesystem::remove(p);
}

// Six rows of three boxes are stroked one by one, so neighbouring cells share edges and the grid
// exists only as rectangles, with no separate ruled lines.
TEST(PdfkConvert, ATableDrawnAsCellBoxesMakesATablePage) {
  std::string content;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 3; ++c) {
      // Columns start at x 72, 162 and 252, and rows go down from y 680 to 580. The last cell, r =
      // 5 and c = 2, is the box from (252, 580) to (342, 600), with its text starting at (256,
      // 586).
      const int x = 72 + 90 * c, y = 680 - 20 * r;
      content += std::to_string(x) + " " + std::to_string(y) + " 90 20 re S\n";
      content += "BT /F1 10 Tf " + std::to_string(x + 4) + " " + std::to_string(y + 6) + " Td (" +
                 (c == 0 ? "Item" + std::to_string(r) : c == 1 ? "Brass" : "Cast") + ") Tj ET\n";
    }
  const std::string pdf = testing::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                              "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                              "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                              testing::stream_object("", content)});
  const std::string in = testing::temp_path("cell_boxes.pdf");
  std::ofstream(in, std::ios::binary) << pdf;
  const auto json = convert_file(in);
  std::filesystem::remove(in);
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["tablePages"], nlohmann::json::array({1})) << json.dump();
}

// Content stream for one piece of text with its baseline starting at (x, y): shown_text(40, 530,
// "Bolt") gives "BT /F1 10 Tf 40 530 Td (Bolt) Tj ET". The text is put into a PDF literal string
// unescaped, so it must have no backslashes or unbalanced parentheses.
std::string shown_text(int x, int y, const std::string& text, int size = 10) {
  return "BT /F1 " + std::to_string(size) + " Tf " + std::to_string(x) + " " + std::to_string(y) + " Td (" + text +
         ") Tj ET\n";
}

// Wraps a content stream in a one-page PDF and converts it. The references count on the order of
// the list: catalog 1, page tree 2, page 3, content 4. The result may be null or discarded, as
// from convert_file, so callers check is_object() before they index it.
nlohmann::json convert_page(const std::string& content, const std::string& media_box, const std::string& name) {
  const std::string pdf = testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [" + media_box + "] /Contents 4 0 R >>",
       testing::stream_object("", content)});
  const std::string in = testing::temp_path(name);
  std::ofstream(in, std::ios::binary) << pdf;
  const auto json = convert_file(in);
  std::filesystem::remove(in);
  return json;
}

TEST(PdfkConvert, TwoPagesOnOneSheetAreReadAsTwoHalves) {
  // Each half: a heading, a table of three text columns on the same rows as the other
  // half's, and notes below. Read as one page the two tables become one of six columns.
  const char* left[6][3] = {{"Bolt", "12", "0.40"},  {"Nut", "30", "0.10"},  {"Washer", "44", "0.05"},
                            {"Screw", "18", "0.25"}, {"Rivet", "60", "0.08"}, {"Pin", "25", "0.12"}};
  const char* right[6][3] = {{"Apple", "3", "1.20"}, {"Pear", "5", "0.90"}, {"Plum", "8", "0.60"},
                             {"Fig", "2", "2.10"},   {"Lime", "9", "0.45"}, {"Kiwi", "4", "0.70"}};
  // The sheet is 792 wide, so its middle is at x 396. The left half starts at x 40 and the right
  // half at x 440, with headings on the same baseline.
  std::string content = shown_text(40, 570, "Parts list of the left sheet", 12) +
                        shown_text(440, 570, "Fruit list of the right sheet", 12);
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 3; ++c) {
      // Left columns start at x 40, 85 and 130, right ones at 440, 485 and 530. Both tables use
      // the same baselines, from 530 down to 440, so height alone cannot tell their rows apart.
      content += shown_text(40 + 45 * c, 530 - 18 * r, left[r][c]);
      content += shown_text(440 + 45 * c, 530 - 18 * r, right[r][c]);
    }
  // Fourteen lines of notes, from y 400 down to 192, run side by side in the two halves and give
  // each one a body of text below its table.
  for (int i = 0; i < 14; ++i) {
    content += shown_text(40, 400 - 16 * i, "The left sheet goes on with line " + std::to_string(i) + " of its notes");
    content += shown_text(440, 400 - 16 * i, "The right sheet goes on with line " + std::to_string(i) + " of its notes");
  }
  const auto json = convert_page(content, "0 0 792 612", "two_up.pdf");
  ASSERT_TRUE(json.is_object());
  // The page is listed once, although it holds two tables.
  EXPECT_EQ(json["tablePages"], nlohmann::json::array({1})) << json.dump();
  const std::string markdown = json["pages"][0]["markdown"];
  // The row must end right after its third cell. In a merged table of six columns the cells of the
  // other half would follow before the newline.
  EXPECT_NE(markdown.find("|Bolt|12|0.40|\n"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("|Apple|3|1.20|\n"), std::string::npos) << markdown;
  // No line holds text of both halves.
  std::size_t start = 0;
  while (start < markdown.size()) {
    // find gives npos when no newline is left; min turns that into the end of the text, so an
    // unterminated last line is checked too and the loop then ends.
    const std::size_t end = std::min(markdown.find('\n', start), markdown.size());
    const std::string line = markdown.substr(start, end - start);
    // Headings and notes carry the word "left" or "right", and the first row of each table is
    // recognised by its item name.
    const bool has_left = line.find("left") != std::string::npos || line.find("Bolt") != std::string::npos;
    const bool has_right = line.find("right") != std::string::npos || line.find("Apple") != std::string::npos;
    EXPECT_FALSE(has_left && has_right) << line;
    start = end + 1;
  }
}

TEST(PdfkConvert, ABarChartOfRectsIsNoTable) {
  // Eight bars in a framed plot area, a category name left of each bar and its value at
  // its end: the names and values line up like a table's cells.
  const char* names[8] = {"North", "South", "East", "West", "Central", "Coast", "Hills", "Plains"};
  const int values[8] = {120, 80, 200, 150, 60, 170, 90, 130};
  // The frame spans x 150 to 410 and y 385 to 625. The bars lie inside it: the top one ends at y
  // 618, the lowest starts at y 390, and the longest, 200 wide, ends at x 350.
  std::string content = "150 385 260 240 re S\n";
  for (int i = 0; i < 8; ++i) {
    const int y = 600 - 30 * i;
    content += "150 " + std::to_string(y) + " " + std::to_string(values[i]) + " 18 re f\n";
    // The value is written 6 units past the end of its bar: for 120 the bar runs from x 150 to 270
    // and the number starts at 276. Names share the left edge x 80.
    content += shown_text(80, y + 5, names[i]) + shown_text(156 + values[i], y + 5, std::to_string(values[i]));
  }
  const auto json = convert_page(content, "0 0 612 792", "bars.pdf");
  ASSERT_TRUE(json.is_object());
  EXPECT_EQ(json["tablePages"], nlohmann::json::array()) << json.dump();
  // No pipe at all in the Markdown shows that the chart was not written out as a table, which the
  // empty tablePages alone would not prove.
  EXPECT_EQ(json["pages"][0]["markdown"].get<std::string>().find('|'), std::string::npos) << json.dump();
}

TEST(PdfkConvert, RealTablesOfBoxedCellsStayTablesAndBarChartsStayOut) {
  // A ledger over its summary table, and figures on boxes that hug their text: both once
  // taken for bar charts, whose regions hid the tables. The survey's bar chart stays out.
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) ZENTROVA_MISSING() << "ZENTROVA_SHARED_DATA is not set";
  const std::filesystem::path dir = std::filesystem::path(root) / "pdfs" / "pdfplumber-tests";
  struct Case {
    const char* file;
    // Page number in the source document. It is passed to --pages and is also the number looked
    // for in tablePages.
    int page;
    bool table;
  } cases[] = {
      {"WARN-Report-for-7-1-2015-to-03-25-2016.pdf", 15, true},
      {"issue-53-example.pdf", 4, true},
      {"chelsea_pdta.pdf", 18, false},
  };
  for (const Case& c : cases) {
    const std::filesystem::path path = dir / c.file;
    if (!std::filesystem::exists(path)) ZENTROVA_MISSING() << "shared PDF not present: " << path;
    const auto json = convert_file(path.string(), " --pages " + std::to_string(c.page));
    ASSERT_TRUE(json.is_object()) << c.file;
    // tablePages keeps the numbers of the source document, so 15 is searched for here, while the
    // single converted page is entry 0 of "pages" below.
    const auto& pages = json["tablePages"];
    EXPECT_EQ(std::find(pages.begin(), pages.end(), c.page) != pages.end(), c.table) << c.file << ": " << pages.dump();
    const std::string markdown = json["pages"][0]["markdown"];
    // The separator row under a header marks a Markdown table. It has to be there exactly when the
    // page counts as a table page.
    EXPECT_EQ(markdown.find("|---|") != std::string::npos, c.table) << c.file << ":\n" << markdown;
  }
}

TEST(PdfkProbe, StagesMatchTheirGoldenOutputs) {
  // Each FIXTURE.json beside STAGE.FIXTURE.out.json; regenerate with
  // pdfk probe STAGE FIXTURE.json > STAGE.FIXTURE.out.json and review the difference.
  const std::string dir = PDFK_PROBE_FIXTURES;
  struct Case {
    const char* stage;
    const char* fixture;
    const char* options = "";
  } cases[] = {{"lines", "lines"},
               {"columns", "two_columns"},
               {"lines", "two_columns"},
               {"layout", "two_columns"},
               {"furniture", "footers"},
               {"md", "grid"},
               {"classify", "classify"},
               {"rules", "ruled"},
               {"tables", "ruled", " --detector anchor"},
               {"md-lines", "md_lines"},
               {"md-lines", "md_headings"},
               {"marks", "marks"}};
  for (const Case& c : cases) {
    const std::string out = testing::temp_path("probe.json");
    // Debug logging is on but standard error is thrown away, so the golden comparison also shows
    // that log lines do not reach standard output.
    const std::string command = std::string(PDFK_BIN) + " probe " + c.stage + " " + dir + "/" + c.fixture +
                                ".json" + c.options + " --log debug >" + out + " 2>/dev/null";
    const int status = std::system(command.c_str());
    const std::string got = testing::read_file(out);
    std::filesystem::remove(out);
    ASSERT_EQ(status, 0) << command;
    // The comparison is of raw text, so key order, indentation and number formatting count too.
    // The ruled fixture at the tables stage, for example, is held against tables.ruled.out.json.
    EXPECT_EQ(got, testing::read_file(dir + "/" + c.stage + "." + c.fixture + ".out.json")) << c.stage << " " << c.fixture;
  }
  // The rectangle probes: clusters, and each table method over a page's rectangles.
  struct RectCase {
    const char* stage;
    const char* options;
    // The stage does not name the golden file here, because four detectors share the tables stage:
    // "grid" is compared with tables_grid.rect_table.out.json.
    const char* golden;
  } rect_cases[] = {{"clusters", "", "clusters"},
                    {"tables", " --detector grid", "tables_grid"},
                    {"tables", " --detector stripe", "tables_stripe"},
                    {"tables", " --detector cellrect", "tables_cellrect"},
                    {"tables", " --detector rects", "tables_rects"},
                    {"hints", "", "hints"}};
  for (const RectCase& c : rect_cases) {
    const std::string out = testing::temp_path("probe_rects.json");
    const std::string command = std::string(PDFK_BIN) + " probe " + c.stage + " " + dir + "/rect_table.json" +
                                c.options + " >" + out + " 2>/dev/null";
    const int status = std::system(command.c_str());
    const std::string got = testing::read_file(out);
    std::filesystem::remove(out);
    ASSERT_EQ(status, 0) << command;
    EXPECT_EQ(got, testing::read_file(dir + "/" + c.golden + ".rect_table.out.json")) << c.golden;
  }
  // "rows" is not a known detector, so the probe must fail and not fall back to another one.
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/rect_table.json --detector rows 2>/dev/null").c_str()), 0);
  // The whole ruled-line detector with both switches, and with them cleared (no columns
  // read from the text on page 3); the dense ruled grid of page 2 among the hints.
  struct RuledCase {
    const char* stage;
    const char* options;
    const char* golden;
  } ruled_cases[] = {{"tables", " --detector lines", "tables_lines"},
                     {"tables", " --detector lines --flags none", "tables_lines_none"},
                     {"hints", "", "hints"}};
  for (const RuledCase& c : ruled_cases) {
    const std::string out = testing::temp_path("probe_lines.json");
    const std::string command = std::string(PDFK_BIN) + " probe " + c.stage + " " + dir + "/ruled_grid.json" +
                                c.options + " >" + out + " 2>/dev/null";
    const int status = std::system(command.c_str());
    const std::string got = testing::read_file(out);
    std::filesystem::remove(out);
    ASSERT_EQ(status, 0) << command;
    EXPECT_EQ(got, testing::read_file(dir + "/" + c.golden + ".ruled_grid.out.json")) << c.golden;
  }
  // --flags takes four fixed words, and "on" is not among them.
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/ruled_grid.json --detector lines --flags on 2>/dev/null").c_str()), 0);
  const std::string svg = testing::temp_path("probe.svg");
  ASSERT_EQ(std::system((std::string(PDFK_BIN) + " probe columns " + dir + "/two_columns.json --svg " + svg +
                         " >/dev/null").c_str()),
            0);
  const std::string drawn = testing::read_file(svg);
  std::filesystem::remove(svg);
  // rfind with position 0 can match only at the very start, so this tests that the file begins
  // with the svg tag.
  EXPECT_EQ(drawn.rfind("<svg", 0), 0u);
  // This is the fill that write_svg uses for a column judged to be prose; other columns get a red
  // one.
  EXPECT_NE(drawn.find("fill='rgba(0,160,0,0.15)'"), std::string::npos) << "prose columns drawn";
  // The whole rectangle detector draws its clusters and each table's grid.
  ASSERT_EQ(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/rect_table.json --detector rects --svg " +
                         svg + " >/dev/null").c_str()),
            0);
  const std::string rects_drawn = testing::read_file(svg);
  std::filesystem::remove(svg);
  EXPECT_EQ(rects_drawn.rfind("<svg", 0), 0u);
  EXPECT_NE(rects_drawn.find("stroke='orange'"), std::string::npos) << "cluster bounds drawn";
  EXPECT_NE(rects_drawn.find("<line"), std::string::npos) << "table grid drawn";
  // The next three fail for different reasons: tables without a detector, a detector name that is
  // not known, and a fixture that cannot be read.
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/lines.json 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/ruled.json --detector boxes 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe lines /nonexistent.json 2>/dev/null").c_str()), 0);
}

TEST(PdfkProbe, PageBoxesOfADocument) {
  // Page 1 inherits the tree's MediaBox and crops it; page 2 has a reversed box of its own.
  const std::string pdf = testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 4 0 R] /Count 2 /MediaBox [0 0 612 792] >>",
       "<< /Type /Page /Parent 2 0 R /CropBox [50 50 562 742] >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [842 595 0 0] >>"});
  const std::string in = testing::temp_path("boxes.pdf"), out = testing::temp_path("boxes.json");
  std::ofstream(in, std::ios::binary) << pdf;
  const int status = std::system((std::string(PDFK_BIN) + " probe pagebox " + in + " >" + out + " 2>/dev/null").c_str());
  const auto json = nlohmann::json::parse(testing::read_file(out), nullptr, false);
  for (const auto& p : {in, out}) std::filesystem::remove(p);
  ASSERT_EQ(status, 0);
  // Page 1 reports its CropBox instead of the inherited MediaBox. Page 2 has its corners put in
  // order, from [842 595 0 0] to [0 0 842 595].
  EXPECT_EQ(json["pages"], nlohmann::json::parse(R"([{"page": 1, "box": [50.0, 50.0, 562.0, 742.0]},
                                                     {"page": 2, "box": [0.0, 0.0, 842.0, 595.0]}])"));
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe pagebox /nonexistent.pdf 2>/dev/null").c_str()), 0);
}

TEST(PdfkDump, ExtractedItemsCarryDecorationAndScriptMarks) {
  // An underlined word, a struck word, and H2O with a lowered 2 at a smaller size.
  const std::string content =
      "BT /F1 10 Tf 72 700 Td (Under) Tj ET 72 697.5 27 1 re f "
      "BT /F1 10 Tf 200 700 Td (Struck) Tj ET 200 703 28 1 re f "
      "BT /F1 10 Tf 300 700 Td (H) Tj ET BT /F1 6 Tf 307.22 697.5 Td (2) Tj ET "
      "BT /F1 10 Tf 310.56 700 Td (O) Tj ET";
  const std::string pdf = testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> "
       "/Contents 4 0 R >>",
       testing::stream_object("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  const std::string in = testing::temp_path("marks.pdf"), out = testing::temp_path("marks.json");
  std::ofstream(in, std::ios::binary) << pdf;
  const int status = std::system((std::string(PDFK_BIN) + " dump " + in + " >" + out + " 2>/dev/null").c_str());
  const std::string text = testing::read_file(out);
  for (const auto& p : {in, out}) std::filesystem::remove(p);
  ASSERT_EQ(status, 0);
  const auto json = nlohmann::json::parse(text, nullptr, false);
  ASSERT_TRUE(json.is_object()) << text;
  // Flattens the items into one string, with [u] and [s] after decorated text and a bar after each
  // item, so a single comparison checks text, marks, order and item boundaries.
  std::string got;
  for (const auto& item : json["items"]) {
    got += item["text"].get<std::string>();
    if (item["underline"].get<bool>()) got += "[u]";
    if (item["strikethrough"].get<bool>()) got += "[s]";
    got += "|";
  }
  // The digit joins its base as a subscript; the O after it stays the next item, touching it.
  EXPECT_EQ(got, "Under[u]|Struck[s]|H\u2082|O|");
  const auto& items = json["items"];
  ASSERT_EQ(items.size(), 4u);
  // The joined item has to cover the digit as well: 300 plus 7.22 and 3.34 comes to 310.56, where
  // the O starts. A width of the H alone would leave a gap of about 3.
  EXPECT_NEAR(items[2]["x"].get<float>() + items[2]["width"].get<float>(), items[3]["x"].get<float>(), 0.01);
}

TEST(PdfkProbe, AlignmentTablesMatchTheirGoldenOutput) {
  // Regenerate with pdfk probe tables align_tables.json --detector align > tables.align_tables.out.json.
  const std::string dir = PDFK_PROBE_FIXTURES, out = testing::temp_path("probe_tables.json");
  // The two sizes equal the defaults in run_probe, which is why the shorter command above
  // regenerates the same output.
  const std::string command = std::string(PDFK_BIN) + " probe tables " + dir +
                              "/align_tables.json --detector align --base-size 10 --content-width 468 >" + out;
  const int status = std::system(command.c_str());
  const std::string got = testing::read_file(out);
  std::filesystem::remove(out);
  ASSERT_EQ(status, 0) << command;
  EXPECT_EQ(got, testing::read_file(dir + "/tables.align_tables.out.json"));
  // "none" is a value of --flags and not a detector, so it has to be refused.
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/align_tables.json --detector none 2>/dev/null").c_str()), 0);
}

TEST(PdfkProbe, LayoutTableDetectorsMatchTheirGoldenOutputs) {
  // A column table (page 1), figures under drawn boxes (page 2) and a tagged table whose
  // header lies outside the structure (page 3). Regenerate with pdfk probe tables
  // layout_tables.json --detector D > tables_D.layout_tables.out.json.
  const std::string dir = PDFK_PROBE_FIXTURES;
  // Each detector reads the same three-page fixture and has a golden file of its own, so a change
  // in one of them shows up without touching the other two.
  for (const char* detector : {"rectcols", "colbased", "struct"}) {
    const std::string out = testing::temp_path("probe_layout_tables.json");
    const std::string command =
        std::string(PDFK_BIN) + " probe tables " + dir + "/layout_tables.json --detector " + detector + " >" + out;
    const int status = std::system(command.c_str());
    const std::string got = testing::read_file(out);
    std::filesystem::remove(out);
    ASSERT_EQ(status, 0) << command;
    EXPECT_EQ(got, testing::read_file(dir + "/tables_" + detector + ".layout_tables.out.json")) << detector;
  }
}

}  // namespace
}  // namespace pdf_kestrel

namespace pdf_kestrel {
namespace {

// Plain English prose shared by the two tests below. The footer test indexes five entries, and the
// shifted-letters test puts the lines into PDF literal strings, so they must stay free of
// parentheses and backslashes.
constexpr const char* kProse[] = {
    "When the inventors filed the application they described a method",
    "for joining two sheets of metal with a thin layer of adhesive that",
    "cures under heat and pressure. The claims cover the adhesive, the",
    "press that applies it and the order of the steps, and the examiner",
    "found no earlier document that teaches all of them together.",
};

TEST(PdfkConvert, APageOfShiftedLettersGoesToRecognition) {
  // A font whose codes map two letters on: "the" reads "vjg".
  auto shifted = [](std::string text) {
    for (char& c : text) {
      // The alphabet wraps round: "t" becomes "v", and "y" gives (24 + 2) % 26 = 0, which is "a".
      // Spaces and full stops stay as they are, so word lengths do not change.
      if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 2) % 26);
      if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 2) % 26);
    }
    return text;
  };
  // The second pass is the control: the same page with readable letters must not be sent to
  // recognition, so layout or font size cannot be what triggers the reason.
  for (bool garbled : {true, false}) {
    // 14 TL sets the line spacing that T* moves by, so the five lines land at y 700, 686, 672, 658
    // and 644.
    std::string content = "BT /F1 11 Tf 14 TL 72 700 Td\n";
    for (const char* line : kProse) content += "(" + (garbled ? shifted(line) : std::string(line)) + ") Tj T*\n";
    content += "ET";
    const std::string pdf = testing::build_pdf({"<< /Type /Catalog /Pages 2 0 R >>",
                                                "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
                                                "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
                                                testing::stream_object("", content)});
    const std::string in = testing::temp_path("shifted.pdf");
    std::ofstream(in, std::ios::binary) << pdf;
    const auto json = convert_file(in);
    std::filesystem::remove(in);
    ASSERT_TRUE(json.is_object()) << garbled;
    EXPECT_EQ(json["pages"][0]["needsOcr"], garbled) << json.dump();
    if (garbled) {
      EXPECT_EQ(json["pages"][0]["reason"], "suspected_garbled_text");
      EXPECT_EQ(json["pageReasons"], (nlohmann::json{{"1", {"suspected_garbled_text"}}}));
    } else {
      EXPECT_EQ(json["pageReasons"], nlohmann::json::object());
    }
  }
}

TEST(PdfkProbe, MarkdownOfTenPagesDropsTheirRunningFooter) {
  nlohmann::json fixture;
  fixture["items"] = nlohmann::json::array();
  for (int page = 1; page <= 10; ++page) {
    // The page number at the end makes each prose line differ from page to page, which leaves the
    // footer as the one text repeated unchanged on all ten.
    for (int k = 0; k < 5; ++k)
      fixture["items"].push_back({{"text", std::string(kProse[k]) + " " + std::to_string(page)},
                                  {"x", 72}, {"y", 700 - 14 * k}, {"width", 400}, {"height", 11},
                                  {"font_size", 11}, {"page", page}});
    fixture["items"].push_back({{"text", "Acme Widgets annual report"}, {"x", 200}, {"y", 40}, {"width", 150},
                                {"height", 8}, {"font_size", 8}, {"page", page}});
  }
  const std::string in = testing::temp_path("footer_pages.json"), out = testing::temp_path("footer_md.json"),
                    err = testing::temp_path("footer_log.txt");
  std::ofstream(in) << fixture.dump();
  const int status = std::system(
      (std::string(PDFK_BIN) + " probe md " + in + " --log debug >" + out + " 2>" + err).c_str());
  const std::string got = testing::read_file(out), log = testing::read_file(err);
  for (const auto& p : {in, out, err}) std::filesystem::remove(p);
  ASSERT_EQ(status, 0) << log;
  const auto json = nlohmann::json::parse(got, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << got;
  const std::string markdown = json["markdown"];
  std::size_t copies = 0;
  // Counts the copies instead of only testing for one, so a failure shows how many pages kept
  // their footer.
  for (std::size_t at = markdown.find("Acme Widgets annual report"); at != std::string::npos;
       at = markdown.find("Acme Widgets annual report", at + 1))
    ++copies;
  // Gone from every page, the first too; the removed heads are listed for review.
  EXPECT_EQ(copies, 0u) << markdown;
  EXPECT_NE(log.find("page 1: running head \"Acme Widgets annual report\""), std::string::npos) << log;
  EXPECT_NE(log.find("page 10: running head \"Acme Widgets annual report\""), std::string::npos) << log;
}

}  // namespace
}  // namespace pdf_kestrel
