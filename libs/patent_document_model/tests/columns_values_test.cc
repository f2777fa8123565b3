// Column values of a patent document: fixture documents against golden
// NDJSON (one {"column": text} line per catalogue column), and the rules
// behind the values that the fixtures cannot show one by one.

#include "patent_document_model/columns_values.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

namespace pdm {
namespace {

using Json = nlohmann::ordered_json;

// Documents are parsed from JSON and their column values compared as text, either against golden
// files or against short literals. Fixture files are read as raw bytes, and the collected columns
// are joined into one NDJSON text, so a missing, extra or misplaced column fails as well as a
// wrong value. The smaller tests cover single rules: joined lists, merged classification symbols,
// state tables and key filters.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

PatentDocument parse(std::string_view text) {
  auto doc = parse_patent_document(text);
  if (!doc) {
    // The failure is recorded without ending the test, and the caller goes on with an empty
    // document.
    ADD_FAILURE() << doc.error().display();
    return PatentDocument{};
  }
  return std::move(*doc);
}

TEST(CollectColumnJson, FixtureDocumentsMatchTheirGoldenLines) {
  for (std::string name : {"ep_document", "us_minimal"}) {
    const std::string base = std::string(PDM_TESTDATA) + "/columns/" + name;
    const auto doc = parse(read_file(base + ".json"));
    std::string lines;
    for (const auto& [column, text] : collect_column_json(PATENT_COLUMNS, doc)) {
      lines += "{\"" + std::string(column) + "\":" + text + "}\n";
    }
    EXPECT_EQ(lines, read_file(base + ".columns.ndjson")) << name;
  }
}

TEST(CollectColumnJson, GivenOrderRepeatsAndUnknownNames) {
  const auto doc = parse(R"({"publication_number":"x","country":"EP","doc_number":"1","kind":"A","title":"T","sources":{}})");
  // Results follow the given specs, so a repeated name is answered twice. Names match by exact
  // case. An unknown name behaves like a JSON null and not like an absent value: "Title" as
  // structured gives "null", where an absent member would give "[]".
  const ColumnSpec specs[] = {{"title", ColumnKind::text}, {"title", ColumnKind::text}, {"Title", ColumnKind::structured},
                              {"nope", ColumnKind::list}};
  const auto texts = collect_column_json(specs, doc);
  ASSERT_EQ(texts.size(), 4u);
  EXPECT_EQ(texts[0], (std::pair<std::string_view, std::string>{"title", R"("T")"}));
  EXPECT_EQ(texts[1], texts[0]);
  EXPECT_EQ(texts[2].second, "null");
  EXPECT_EQ(texts[3].second, "[]");
  EXPECT_TRUE(collect_column_json({}, doc).empty());
}

TEST(CollectColumnJson, FigureSizesInTheShortestFloatForm) {
  const auto doc = parse(R"({"publication_number":"x","country":"EP","doc_number":"1","kind":"A","sources":{},)"
                         R"("figures":[{"id":"f","file":"f.png","width":1e16,"height":1E-7},{"id":"g","file":"g.png","width":300.0}]})");
  const ColumnSpec specs[] = {{"figures", ColumnKind::structured}};
  EXPECT_EQ(collect_column_json(specs, doc)[0].second,
            R"([{"file":"f.png","height":1e-7,"id":"f","width":1e16},{"file":"g.png","id":"g","width":300}])");
}

TEST(JoinedListValue, JoinsAndSplitsAgain) {
  using V = std::vector<std::string_view>;
  struct Row {
    V texts;
    std::string_view json;
  };
  // Texts are joined with " | " and split at it again, so one that contains the separator comes
  // back as two. The last row joins to "a |b |  | ", which splits into "a |b" and two empty texts.
  // A joined text that is empty gives no elements at all.
  for (const Row& row : {
           Row{{"A", "", "B"}, R"(["A","","B"])"},
           Row{{""}, "[]"},
           Row{{}, "[]"},
           Row{{"X | Y"}, R"(["X","Y"])"},
           Row{{"", ""}, R"(["",""])"},
           Row{{"a |b", " | "}, R"(["a |b","",""])"},
       }) {
    EXPECT_EQ(joined_list_value(row.texts).dump(), row.json);
  }
}

TEST(CpcColumn, CsetSymbolsJoinOnceByTheirBlankFreeForm) {
  // Entries of cpc stay as they are, repeats included. A cset symbol is added only if its
  // blank-free form is new: "a 61k" becomes "a61k", which " a61k" already covers, while "A61K"
  // differs in case and is added.
  const auto doc = parse(R"({"publication_number":"x","country":"EP","doc_number":"1","kind":"A","sources":{},)"
                         R"("cpc":["X","X"," a61k"],"csets":[{"symbols":["\u000bX","A61K","a 61k","\u00a0"]}]})");
  // U+000B and U+00A0 are not stripped, letter case matters.
  EXPECT_EQ(patent_column_value(doc, "cpc").dump(), "[\"X\",\"X\",\" a61k\",\"\\u000bX\",\"A61K\",\"\u00a0\"]");
  EXPECT_EQ(strip_ascii_whitespace(" \tA\n6\f1\rK \v"), "A61K\v");
}

TEST(EpStateColumns, OnlyForEpAndInTableOrder) {
  constexpr std::string_view states =
      R"("designated_states":[{"country":"DE","status":"Designated"},{"country":"AT","status":"In-force"}],"sources":{}})";
  for (std::string_view country : {"ep", "US", "EP "}) {
    const auto doc = parse(R"({"publication_number":"x","country":")" + std::string(country) +
                           R"(","doc_number":"1","kind":"A",)" + std::string(states));
    EXPECT_EQ(patent_column_value(doc, "designated_states").dump(), "[]") << country;
  }
  const auto ep = parse(R"({"publication_number":"x","country":"EP","doc_number":"1","kind":"A",)" + std::string(states));
  // AT comes first although the document lists DE first.
  EXPECT_EQ(patent_column_value(ep, "designated_states").dump(),
            R"([{"country":"AT","status":"In-force"},{"country":"DE","status":"Designated"}])");
  EXPECT_EQ(patent_column_value(ep, "validation_states").dump(), "[]");
  // The designated table holds every extension code but BA.
  for (auto code : EP_EXTENSION_STATES) {
    EXPECT_EQ(std::count(EP_DESIGNATED_STATES.begin(), EP_DESIGNATED_STATES.end(), code), code == "BA" ? 0 : 1);
  }
}

TEST(KeepObjectKeys, FiltersObjectsOnlyKeepingTheirOrder) {
  const Json array = Json::parse(R"([{"z":1,"a":2,"m":3},"text",[{"z":1}],{}])");
  // The order of the wanted keys has no effect: z stays before a. The object inside the nested
  // array keeps m's neighbours untouched, as only direct elements are filtered.
  const std::string_view keys[] = {"a", "z"};
  EXPECT_EQ(keep_object_keys(array, keys).dump(), R"([{"z":1,"a":2},"text",[{"z":1}],{}])");
}

}  // namespace
}  // namespace pdm
