/*
 * Pins the JSON form of the cache's metadata records and of the page's manifest entries. Records
 * are written with record_text, compared character by character and read back, so writer and
 * parser must agree with each other as well as with the fixed text. Hand-written objects and
 * arrays then go through the same parsers. Refusals are compared by their full message, except for
 * syntax errors, whose wording belongs to the JSON library. Manifest entries start from parsed
 * values instead of text, because that is what their readers take.
 */
#include "columnar/records.h"

#include <gtest/gtest.h>

namespace zentrova::columnar {
namespace {

TEST(ColumnarRecords, AreWrittenCompactInTheirKeyOrder) {
  // An empty optional is written as null and keeps its key.
  EXPECT_EQ(record_text(DbState{7, std::nullopt}), R"({"currentVersion":7,"previousVersion":null})");
  // The values go by declaration order: version 12, complete, synced at 1000, not revalidated.
  // Swapping two fields of the same type in the struct would still compile but change what this
  // builds.
  GenerationMeta meta{12, true, 1000, std::nullopt, {}};
  meta.attributes["title"] = AttributeMeta{"k/title", "W/\"abc\"", 5, 42, false};
  EXPECT_EQ(record_text(meta),
            R"({"exportVersion":12,"complete":true,"lastSyncedAt":1000,"lastRevalidatedAt":null,)"
            R"("attributes":{"title":{"key":"k/title","etag":"W/\"abc\"","fetchedAt":5,"size":42,"empty":false}}})");
  // The same attribute twice is kept, because entries are a list and not a map by name.
  ManifestSnapshot snap{3, 9, {{"index", "k/i"}, {"index", "k/i2"}}};
  EXPECT_EQ(record_text(snap),
            R"({"exportVersion":3,"savedAt":9,"entries":[{"attribute":"index","key":"k/i"},{"attribute":"index","key":"k/i2"}]})");
  EXPECT_EQ(parse_generation_meta(record_text(meta)).value(), meta);
  EXPECT_EQ(parse_manifest_snapshot(record_text(snap)).value(), snap);
}

TEST(ColumnarRecords, ReadObjectsAndArraysByTheSameRules) {
  // In the array form position decides: 5 is the current version, 4 the previous one.
  EXPECT_EQ(parse_db_state("[5,4]").value(), (DbState{5, 4}));
  // The unknown key holds a nested value, which must be skipped whole for the key after it to be
  // read.
  EXPECT_EQ(parse_db_state(R"({"previousVersion":null,"extra":[1,{"a":2}],"currentVersion":-3})").value(),
            (DbState{-3, std::nullopt}));
  // A field that may be none can be missing from an object; the array form has to spell it as
  // null.
  EXPECT_EQ(parse_db_state("{}").value(), DbState{});
  EXPECT_EQ(parse_db_state("[null,null]").value(), DbState{});

  auto meta = parse_generation_meta(
      R"({"exportVersion":1,"complete":false,"attributes":{"t":{"key":"k","fetchedAt":1,"size":0,"empty":true}}})");
  ASSERT_TRUE(meta) << meta.error();
  EXPECT_EQ(meta->attributes.at("t").etag, std::nullopt);
  EXPECT_EQ(meta->last_synced_at, std::nullopt);
  // The nested attribute is in array form too: key, etag, fetchedAt, size, empty, so its size is
  // 2.
  EXPECT_EQ(parse_generation_meta(R"([1,true,null,null,{"t":["k",null,1,2,false]}])").value().attributes.at("t").size,
            2u);
}

TEST(ColumnarRecords, RefuseMalformedTextWithTheReadersMessage) {
  struct Case {
    const char* text;
    const char* error;
  } cases[] = {
      {"[5]", "invalid length 1, expected struct DbState with 2 elements"},
      {"[]", "invalid length 0, expected struct DbState with 2 elements"},
      {"[5,4,3]", "invalid length 3, expected fewer elements in array"},
      {R"({"currentVersion":1,"currentVersion":2})", "duplicate field `currentVersion`"},
      {R"("five")", "invalid type: string \"five\", expected struct DbState"},
      {R"({"currentVersion":1.5})", "invalid type: floating point `1.5`, expected i64"},
      {R"({"currentVersion":"1"})", "invalid type: string \"1\", expected i64"},
      {R"({"currentVersion":9223372036854775808})", "invalid value: integer `9223372036854775808`, expected i64"},
  };
  for (const auto& c : cases) {
    auto r = parse_db_state(c.text);
    // Stops the test here if the text was accepted, since error() may not be called on a result
    // that holds a value.
    ASSERT_FALSE(r) << c.text;
    EXPECT_EQ(r.error(), c.error) << c.text;
  }
  struct MetaCase {
    const char* attribute;
    const char* error;
  } meta_cases[] = {
      {R"({"key":"k","fetchedAt":1,"empty":false})", "missing field `size`"},
      {R"({"key":"k","fetchedAt":1,"size":-1,"empty":false})", "invalid value: integer `-1`, expected u64"},
      {R"({"key":"k","key":"k","fetchedAt":1,"size":1,"empty":false})", "duplicate field `key`"},
      {R"({"key":"k","fetchedAt":1,"size":1,"empty":null})", "invalid type: null, expected a boolean"},
  };
  // Wrapping the attribute in a whole generation shows that an error from a nested record comes
  // out unchanged, with no path in front.
  for (const auto& c : meta_cases) {
    auto r = parse_generation_meta(std::string(R"({"exportVersion":1,"complete":true,"attributes":{"a":)") +
                                   c.attribute + "}}");
    ASSERT_FALSE(r) << c.attribute;
    EXPECT_EQ(r.error(), c.error) << c.attribute;
  }
  EXPECT_EQ(parse_generation_meta(R"({"exportVersion":1,"complete":true})").error(), "missing field `attributes`");
  EXPECT_EQ(parse_manifest_snapshot(R"({"exportVersion":1,"savedAt":2,"entries":[{"attribute":"a"}]})").error(),
            "missing field `key`");
  // Not JSON at all, or cut short: the JSON library's own text.
  for (const char* text : {"", "{\"currentVersion\":", "nul", "{} x"})
    EXPECT_NE(parse_db_state(text).error().find("parse error"), std::string::npos) << text;
}

TEST(ManifestEntries, ReadEitherFormWithAnOptionalUrl) {
  using J = nlohmann::ordered_json;
  EXPECT_EQ(read_manifest_entry(J::parse(R"({"key":"k","attribute":"a","x":1})")).value(),
            (ManifestEntry{"a", "k", std::nullopt}));
  EXPECT_EQ(read_manifest_entry(J::parse(R"(["a","k","https://s/x"])")).value(),
            (ManifestEntry{"a", "k", "https://s/x"}));
  EXPECT_EQ(read_manifest_entry(J::parse(R"(["a","k",null])")).value(), (ManifestEntry{"a", "k", std::nullopt}));
  // The array form needs its third value even when there is no address, while an object may leave
  // url out.
  EXPECT_EQ(read_manifest_entry(J::parse(R"(["a","k"])")).error(),
            "invalid length 2, expected struct ManifestEntry with 3 elements");
  EXPECT_EQ(read_manifest_entry(J::parse("7")).error(), "invalid type: integer `7`, expected struct ManifestEntry");
  EXPECT_EQ(read_manifest_entries(J::parse(R"([{"attribute":"a"}])")).error(), "missing field `key`");
}

}  // namespace
}  // namespace zentrova::columnar
