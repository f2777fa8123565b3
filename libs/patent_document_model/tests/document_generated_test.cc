// A full document of several MB, generated from the record tables at test
// time so that every field of every record is filled, reads whole and gives
// its columns.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "patent_document_model/columns_values.h"
#include "patent_document_model/document_root.h"
#include "patent_document_model/testing/generated_document.h"

namespace pdm {
namespace {

std::string generated_document(std::size_t bytes) { return pdm::testing::generated_document(bytes); }

TEST(GeneratedDocument, SeveralMegabytesReadWholeAndGiveEveryColumn) {
  const std::string text = generated_document(4'000'000);
  ASSERT_GT(text.size(), 3'000'000u);
  auto doc = parse_patent_document(text);
  ASSERT_TRUE(doc) << doc.error().display_with_causes();

  EXPECT_FALSE(doc->claims.empty());
  EXPECT_FALSE(doc->citations.empty());
  EXPECT_FALSE(doc->description.empty());
  EXPECT_FALSE(doc->legal_events.empty());
  EXPECT_TRUE(doc->molecules && doc->upp && doc->sources.docdb);
  bool has_table = false;
  for (const auto& block : doc->description) {
    if (block.tag() != Block::paragraph) continue;
    for (const auto& node : std::get<Block::paragraph>(block.value).content) has_table |= node.tag() == Node::table;
  }
  EXPECT_TRUE(has_table);

  for (const auto& [name, column] : collect_column_json(PATENT_COLUMNS, *doc)) {
    const auto value = nlohmann::json::parse(column, nullptr, false);
    ASSERT_FALSE(value.is_discarded()) << name;
    if (name == "claims" || name == "citations" || name == "applicants" || name == "figures") {
      EXPECT_FALSE(value.empty()) << name;
    }
  }

  // The same text cut short anywhere is refused, never read in part.
  for (std::size_t cut : {text.size() / 3, text.size() - 1}) {
    EXPECT_FALSE(parse_patent_document(std::string_view(text).substr(0, cut))) << cut;
  }
}

}  // namespace
}  // namespace pdm
