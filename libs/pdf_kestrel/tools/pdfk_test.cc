#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <nlohmann/json.hpp>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(PdfkConvert, LogLinesStayOffTheJsonOutput) {
  // The page tree lists its root again: the load warns and still converts the page.
  const std::string pdf = testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R 2 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Contents 4 0 R >>",
       testing::stream_object("", "BT /F1 12 Tf 72 700 Td (Hello) Tj ET")});
  const std::string in = testing::temp_path("cycle.pdf"), out = testing::temp_path("out.json"),
                    err = testing::temp_path("err.txt");
  std::ofstream(in, std::ios::binary) << pdf;
  const int status =
      std::system((std::string(PDFK_BIN) + " convert " + in + " >" + out + " 2>" + err).c_str());
  const std::string stdout_text = testing::read_file(out), stderr_text = testing::read_file(err);
  for (const auto& p : {in, out, err}) std::filesystem::remove(p);
  ASSERT_EQ(status, 0) << stderr_text;
  EXPECT_NE(stderr_text.find("page tree: passed over 1 repeated"), std::string::npos) << stderr_text;
  const auto json = nlohmann::json::parse(stdout_text, nullptr, false);
  ASSERT_FALSE(json.is_discarded()) << stdout_text;
  EXPECT_EQ(json["pages"][0]["markdown"], "Hello");
}

nlohmann::json convert_file(const std::string& path) {
  const std::string out = testing::temp_path("classes.json");
  const int status = std::system((std::string(PDFK_BIN) + " convert " + path + " >" + out + " 2>/dev/null").c_str());
  const std::string text = testing::read_file(out);
  std::filesystem::remove(out);
  if (status != 0) return nullptr;
  return nlohmann::json::parse(text, nullptr, false);
}

TEST(PdfkConvert, PagesOfScannersOcrAndVectorPrintersGetTheirReasons) {
  // Made by fixtures/page_classes/make_fixtures.sh from one page of a LaTeX manual.
  struct Case {
    const char* file;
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
    EXPECT_EQ(json["pageReasons"], c.reasons) << c.file;
    EXPECT_EQ(json["pages"][0]["needsOcr"], !c.reasons.empty()) << c.file;
  }
}

TEST(PdfkProbe, StagesMatchTheirGoldenOutputs) {
  // Each FIXTURE.json beside STAGE.FIXTURE.out.json; regenerate with
  // pdfk probe STAGE FIXTURE.json > STAGE.FIXTURE.out.json and review the difference.
  const std::string dir = PDFK_PROBE_FIXTURES;
  struct Case {
    const char* stage;
    const char* fixture;
  } cases[] = {{"lines", "lines"},      {"columns", "two_columns"}, {"lines", "two_columns"},
               {"md", "grid"},          {"classify", "classify"}};
  for (const Case& c : cases) {
    const std::string out = testing::temp_path("probe.json");
    const std::string command = std::string(PDFK_BIN) + " probe " + c.stage + " " + dir + "/" + c.fixture +
                                ".json --log debug >" + out + " 2>/dev/null";
    const int status = std::system(command.c_str());
    const std::string got = testing::read_file(out);
    std::filesystem::remove(out);
    ASSERT_EQ(status, 0) << command;
    EXPECT_EQ(got, testing::read_file(dir + "/" + c.stage + "." + c.fixture + ".out.json")) << c.stage << " " << c.fixture;
  }
  const std::string svg = testing::temp_path("probe.svg");
  ASSERT_EQ(std::system((std::string(PDFK_BIN) + " probe columns " + dir + "/two_columns.json --svg " + svg +
                         " >/dev/null").c_str()),
            0);
  const std::string drawn = testing::read_file(svg);
  std::filesystem::remove(svg);
  EXPECT_EQ(drawn.rfind("<svg", 0), 0u);
  EXPECT_NE(drawn.find("fill='rgba(0,160,0,0.15)'"), std::string::npos) << "prose columns drawn";
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/lines.json 2>/dev/null").c_str()), 0);
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe lines /nonexistent.json 2>/dev/null").c_str()), 0);
}

TEST(PdfkProbe, AlignmentTablesMatchTheirGoldenOutput) {
  // Regenerate with pdfk probe tables align_tables.json --detector align > tables.align_tables.out.json.
  const std::string dir = PDFK_PROBE_FIXTURES, out = testing::temp_path("probe_tables.json");
  const std::string command = std::string(PDFK_BIN) + " probe tables " + dir +
                              "/align_tables.json --detector align --base-size 10 --content-width 468 >" + out;
  const int status = std::system(command.c_str());
  const std::string got = testing::read_file(out);
  std::filesystem::remove(out);
  ASSERT_EQ(status, 0) << command;
  EXPECT_EQ(got, testing::read_file(dir + "/tables.align_tables.out.json"));
  EXPECT_NE(std::system((std::string(PDFK_BIN) + " probe tables " + dir + "/align_tables.json --detector none 2>/dev/null").c_str()), 0);
}

}  // namespace
}  // namespace pdf_kestrel
