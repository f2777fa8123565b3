/*
 * Checks how stored patent documents become export rows, where each cell is the JSON text of one
 * requested column. The fixture writes documents into a temporary folder, export_patent_row looks
 * one up by publication number, and the row is compared with the texts collected from the same
 * document parsed directly. Captured warnings show which read failures are logged. A publication
 * without a readable document still gets a row, with its number filled in and null elsewhere.
 */
#include "store/exporter/exporter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

#include "patent_document_model/columns_values.h"
#include "store/localdb/columns.h"
#include "store/testing/temp_dir.h"
#include "store/testing/unreadable_warnings.h"

namespace zentrova::store {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kDocument =
    R"({"publication_number":"EP1-B1","country":"EP","doc_number":"1","kind":"B1","title":"Spring","sources":{}})";

class ExporterTest : public ::testing::Test {
 protected:
  // The temporary stream closes at the end of the statement, so the file is complete before the
  // exporter reads it; binary mode keeps the bytes as given.
  void put(const std::string& name, std::string_view text) { std::ofstream(tmp_ / name, std::ios::binary) << text; }
  std::vector<std::string> warnings() { return warnings_.lines(); }
  testing::TempDir tmp_;
  testing::UnreadableWarnings warnings_;
  std::span<const std::string_view> columns_{kIndexColumnNames};
};

TEST_F(ExporterTest, RowsFromStoredDocuments) {
  put("EP1.json", kDocument);
  const ExportRow row = export_patent_row(tmp_.path(), columns_, "EP1");
  ASSERT_EQ(row.size(), 22u);
  // The document's own number, not the file's.
  EXPECT_EQ(row[0], R"("EP1-B1")");
  const auto doc = pdm::parse_patent_document(kDocument).value();
  const auto texts = pdm::collect_column_json(pdm::PATENT_COLUMNS, doc);
  // Starts at 1 because cell 0, the publication number, was checked above.
  for (std::size_t i = 1; i < columns_.size(); ++i) {
    auto it = std::ranges::find(texts, columns_[i], &ColumnTexts::value_type::first);
    ASSERT_NE(it, texts.end()) << columns_[i];
    EXPECT_EQ(row[i], it->second) << columns_[i];
  }
  EXPECT_EQ(row[std::ranges::find(columns_, "title") - columns_.begin()], R"("Spring")");

  // Columns are given in the caller's order; one outside the catalogue is null.
  const std::vector<std::string_view> some = {"title", "nonesuch", "publication_number"};
  EXPECT_EQ(row_from_document(some, doc, texts), (ExportRow{R"("Spring")", "null", R"("EP1-B1")"}));
  EXPECT_TRUE(warnings().empty());
}

TEST_F(ExporterTest, PublicationsWithoutAReadableDocumentKeepTheirRow) {
  // Cut-off JSON: the file can be opened but not parsed.
  put("EP3.json", R"({"publication_number":)");
  // A directory under the document's name makes the read fail for a reason other than a missing
  // file, so it must be logged.
  fs::create_directories(tmp_ / "EP4.json");
  const std::vector<std::string_view> cols = {"publication_number", "title", "claims"};
  const ExportRow expected_missing = {R"("EP2")", "null", "null"};
  EXPECT_EQ(export_patent_row(tmp_.path(), cols, "EP2"), expected_missing);
  EXPECT_TRUE(warnings().empty()) << "a missing file is not logged";

  EXPECT_EQ(export_patent_row(tmp_.path(), cols, "EP3"), (ExportRow{R"("EP3")", "null", "null"}));
  EXPECT_EQ(export_patent_row(tmp_.path(), cols, "EP4"), (ExportRow{R"("EP4")", "null", "null"}));
  // Not a file name: nothing outside the folder is read.
  put("..json", kDocument);
  // "." plus ".json" names the valid file just written, so nulls here mean the name was refused,
  // not that the file was absent.
  EXPECT_EQ(export_patent_row(tmp_.path(), cols, "."), (ExportRow{R"(".")", "null", "null"}));
  // Any bytes still make a JSON text.
  EXPECT_EQ(row_without_document(cols, "a\"\n\xff")[0], "\"a\\\"\\n\xEF\xBF\xBD\"");

  auto lines = warnings();
  // Only EP3 and EP4 are logged; the refused name adds no line.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[0].find("zentrova_desktop_lib::store::exporter"), std::string::npos);
  EXPECT_NE(lines[0].find("[local] patent unreadable publication=EP3 error="), std::string::npos);
  EXPECT_NE(lines[1].find("[local] patent unreadable publication=EP4 error=Is a directory"), std::string::npos);
}

TEST(ColumnOfRows, TakesOneTextOfEveryRowInRowOrder) {
  const std::vector<ExportRow> rows = {{"a1", "b1"}, {"a2", "b2"}, {"a3", "b3"}};
  EXPECT_EQ(column_of_rows(rows, 1), (std::vector<std::string_view>{"b1", "b2", "b3"}));
  EXPECT_TRUE(column_of_rows({}, 0).empty());
}

}  // namespace
}  // namespace zentrova::store
