// The column catalogues and the stored text of a column value.

#include "patent_document_model/columns.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

namespace pdm {
namespace {

using Json = nlohmann::ordered_json;

// A catalogue lists columns as name and kind, and the kind alone decides how a value is written
// and what stands in for one that does not fit. The first test checks the catalogues themselves,
// since the same name must mean the same kind whichever catalogue it is read from. The others
// check the stored text: fallbacks, float form, key sorting, string escapes and appending to a
// text already begun. Expected texts are compared byte for byte, so any change in formatting
// counts as a change of the stored value.
TEST(ColumnCatalogue, KindsPickTheirCatalogueAndSharedNamesAgree) {
  EXPECT_EQ(column_catalogue(DocumentKind::patent).size(), 21u);
  EXPECT_EQ(column_catalogue("paper").size(), 22u);
  EXPECT_EQ(column_catalogue("standard").data(), STANDARD_COLUMNS.data());
  EXPECT_TRUE(column_catalogue("Paper").empty());
  EXPECT_TRUE(std::is_sorted(PATENT_COLUMNS.begin(), PATENT_COLUMNS.end(),
                             [](auto& a, auto& b) { return a.name < b.name; }));

  // A name is unique within a catalogue and has one kind across catalogues.
  std::map<std::string_view, ColumnKind> kinds;
  for (auto kind : {DocumentKind::patent, DocumentKind::paper, DocumentKind::standard}) {
    std::set<std::string_view> seen;
    for (const auto& spec : column_catalogue(kind)) {
      EXPECT_TRUE(seen.insert(spec.name).second) << spec.name;
      // When the name is already known, emplace leaves the first kind in place, so the next check
      // compares this catalogue with the earlier one.
      auto [it, fresh] = kinds.emplace(spec.name, spec.kind);
      EXPECT_EQ(it->second, spec.kind) << spec.name;
    }
  }
  const auto names = collect_str_slices(PAPER_COLUMNS);
  ASSERT_EQ(names.size(), 22u);
  EXPECT_EQ(names.front(), "title");
  EXPECT_EQ(names.back(), "referenced_works_count");
  EXPECT_EQ(names[3].data(), PAPER_COLUMNS[3].name.data());  // borrowed, not copied
  // Checked while compiling, so a reordered or shortened standard catalogue stops the build and
  // not just this test.
  static_assert(column_names(STANDARD_COLUMNS)[22] == "patents");
}

TEST(ColumnJsonText, EachKindAgainstEveryValueShape) {
  // The values are named locals because the rows below hold pointers to them.
  const Json str = "2020-01-31", arr = Json::array({"b", "a"}), obj = {{"k", 1}};
  const Json null = nullptr, t = true, f = false, n = 3, x = 2.5, s3 = "3";
  struct Row {
    ColumnKind kind;
    const Json* value;
    std::string_view text;
  };
  using K = ColumnKind;
  // A null pointer means the member is absent, while &null is a JSON null that is present. Only
  // structured tells them apart: "[]" for absent, "null" for null. The other kinds give one
  // fallback for both and convert nothing, so the string "3" in a number column becomes null.
  for (const Row& row : {
           Row{K::date, nullptr, R"("")"}, Row{K::date, &n, R"("")"}, Row{K::date, &str, R"("2020-01-31")"},
           Row{K::text, &arr, R"("")"}, Row{K::text, &obj, R"("")"}, Row{K::text, &null, R"("")"},
           Row{K::text, &t, R"("")"},
           Row{K::list, nullptr, "[]"}, Row{K::list, &str, "[]"}, Row{K::list, &obj, "[]"},
           Row{K::list, &null, "[]"}, Row{K::list, &arr, R"(["b","a"])"},
           Row{K::structured, nullptr, "[]"}, Row{K::structured, &null, "null"},
           Row{K::structured, &str, R"("2020-01-31")"}, Row{K::structured, &f, "false"},
           Row{K::structured, &x, "2.5"}, Row{K::structured, &obj, R"({"k":1})"},
           Row{K::number, nullptr, "null"}, Row{K::number, &s3, "null"}, Row{K::number, &n, "3"},
           Row{K::number, &x, "2.5"}, Row{K::number, &t, "null"},
           Row{K::bool_, nullptr, "null"}, Row{K::bool_, &n, "null"}, Row{K::bool_, &f, "false"},
           Row{K::bool_, &str, "null"},
       }) {
    EXPECT_EQ(column_json_text(row.kind, row.value), row.text)
        << static_cast<int>(row.kind) << " " << (row.value ? row.value->dump() : "absent");
  }
  EXPECT_EQ(column_json_text(K::number, Json(1.0)), "1.0");
  EXPECT_EQ(column_json_text(K::number, Json(-7)), "-7");
}

TEST(ColumnJsonText, FloatsInTheShortestFormThatReadsBack) {
  using K = ColumnKind;
  // The switch to exponents lies between 1e15, written out with ".0", and 1e16. Negative zero
  // keeps its sign, and NaN becomes null.
  const std::pair<double, std::string_view> rows[] = {
      {1e16, "1e16"},   {1e-7, "1e-7"}, {1.0, "1.0"},     {-0.0, "-0.0"},   {0.1, "0.1"},
      {123.456, "123.456"}, {1e15, "1000000000000000.0"}, {1.5e300, "1.5e300"},
      {0.0001, "0.0001"}, {std::nan(""), "null"},
  };
  for (const auto& [number, text] : rows) {
    EXPECT_EQ(column_json_text(K::number, Json(number)), text) << number;
    // The same number inside an object inside an array must get the same form as at the top level.
    EXPECT_EQ(column_json_text(K::structured, Json::array({Json{{"h", number}}})), "[{\"h\":" + std::string(text) + "}]");
  }
}

TEST(ColumnJsonText, SortsObjectsAtEveryDepthButNotArraysNorTheValue) {
  // Keys sort by their bytes: "Z" (0x5A), then "z" (0x7A), then "é" (first byte 0xC3). The array
  // [3,1] keeps its order.
  const Json value = Json::parse(R"([{"b":1,"a":{"d":0,"c":[{"f":1,"e":2}]}},[3,1],{"é":0,"z":0,"Z":0}])");
  const std::string before = value.dump();
  EXPECT_EQ(column_json_text(ColumnKind::structured, value),
            R"([{"a":{"c":[{"e":2,"f":1}],"d":0},"b":1},[3,1],{"Z":0,"z":0,"é":0}])");
  EXPECT_EQ(column_json_text(ColumnKind::list, value).substr(0, 8), R"([{"a":{")");
  // The caller's value must keep its own key order, so sorting may not happen in place.
  EXPECT_EQ(value.dump(), before);
}

TEST(ColumnJsonText, StringsAreEscapedMinimally) {
  const Json value = std::string("q\" b\\ \b\t\n\f\r \x01\x1f / \xc3\xa9");
  EXPECT_EQ(column_json_text(ColumnKind::text, value),
            "\"q\\\" b\\\\ \\b\\t\\n\\f\\r \\u0001\\u001f / \xc3\xa9\"");
}

TEST(ColumnJsonText, PlainAndEscapedTextsAsTheLibraryWritesThem) {
  // Each one byte away from the plain printable range, as a value and as a key.
  for (std::string text : {std::string("plain text ~ !"), std::string("q\""), std::string("b\\"),
                           std::string("\x1f"), std::string("\x7f"), std::string("\x20\x7e"),
                           std::string("\xc3\xa9"), std::string()}) {
    EXPECT_EQ(column_json_text(ColumnKind::text, Json(text)), Json(text).dump()) << text;
    EXPECT_EQ(column_json_text(ColumnKind::structured, Json{{text, 1}}), "{" + Json(text).dump() + ":1}") << text;
  }
  // The extremes of the signed and unsigned 64-bit ranges must keep every digit, which a detour
  // through double would lose.
  const Json scalars = Json::array({0, -1, INT64_MIN, INT64_MAX, UINT64_MAX, true, false, nullptr});
  EXPECT_EQ(column_json_text(ColumnKind::structured, scalars), scalars.dump());
}

TEST(ColumnJsonText, AppendingKeepsWhatIsThereAndRefusesOnlyItsOwnValue) {
  std::string out = "before|";
  append_column_json_text(ColumnKind::list, nullptr, out);
  out += '|';
  // Not UTF-8: the whole value is null, the text before it stays.
  const Json bad = Json::array({"ok", std::string("\xff")});
  // The valid "ok" comes before the bad bytes, so this also shows that no half-written list is
  // left behind.
  append_column_json_text(ColumnKind::list, &bad, out);
  out += '|';
  const Json good = Json::array({"a"});
  append_column_json_text(ColumnKind::list, &good, out);
  EXPECT_EQ(out, R"(before|[]|null|["a"])");
}

TEST(ColumnJsonText, PaperMembersByColumnName) {
  const Json paper = Json::parse(R"({"title":"T","is_oa":"true","cited_by_count":4})");
  auto column = [&](std::string_view name) {
    for (const auto& spec : PAPER_COLUMNS) {
      if (spec.name != name) continue;
      // A missing member is passed on as a null pointer, so venue gets the empty text and authors
      // the empty list.
      auto it = paper.find(std::string(name));
      return column_json_text(spec.kind, it == paper.end() ? nullptr : &*it);
    }
    return std::string("no such column");
  };
  EXPECT_EQ(column("venue"), R"("")");
  // The member is the string "true", not a boolean, hence null.
  EXPECT_EQ(column("is_oa"), "null");
  EXPECT_EQ(column("cited_by_count"), "4");
  EXPECT_EQ(column("authors"), "[]");
}

}  // namespace
}  // namespace pdm
