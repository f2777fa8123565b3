/*
 * Tests the value check through a table of types and inputs, the date conversion at its limits,
 * and attribute rows in a test database. Each table entry holds JSON texts that are parsed,
 * checked and compared with the expected value, search text and sort key, or with the message. The
 * row tests call the insert and update functions directly, without the mutation layer, and read
 * back the stored documents.
 */
#include "store/localdb/attributes.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/values_testing.h"

namespace zentrova::store {
namespace {

// Doubled braces are fmt's escape for literal ones; the only placeholder is the type. Option n has
// no label on purpose, which covers the empty search text.
Json attribute_of(std::string_view type) {
  return Json::parse(fmt::format(R"({{"name":"Field","type":"{}","config":{{"options":[
      {{"id":"a","label":"Alpha"}},{{"id":"b","label":"Beta"}},{{"id":"n"}}]}}}})", type));
}

// What a checked value turns into: the stored value, search and sorting, or
// the message; absent members are written as "-".
struct Case {
  std::string type;
  // JSON text, so a string value needs its own quotes inside the literal.
  std::string value;
  std::string stored;
  // Plain text, not JSON. "-" means no search text at all, while "" means one that is present but
  // empty.
  std::string search;
  // JSON text again, or "-" when the type gives no sort key.
  std::string sorting;
  // When this is filled, refusal is expected and the three expected results above aren't looked
  // at.
  std::string error;
};

TEST(ValidateAttributeValue, EveryTypeAcceptsItsFormAndRefusesOthers) {
  // Some entries guard fine points. The Greek word ends in a capital sigma that must become the
  // final form ς, so lowering depends on position. 86399999.9 lies a tenth of a millisecond before
  // midnight, and rounding instead of cutting would give 1970-01-02. 1e300 saturates and then
  // falls outside the calendar.
  const Case cases[] = {
      {"text", R"("Hello")", R"("Hello")", "Hello", R"("hello")", ""},
      {"text", R"("ΟΔΟΣ")", R"("ΟΔΟΣ")", "ΟΔΟΣ", R"("οδος")", ""},
      {"text", "5", "", "", "", "Attribute \"Field\" expects a string."},
      {"number", "2.5", "2.5", "2.5", "2.5", ""},
      {"currency", "-7", "-7", "-7", "-7", ""},
      {"number", R"("7")", "", "", "", "Attribute \"Field\" expects a number."},
      {"date", "1700000000000", "1700000000000", "2023-11-14", "1700000000000", ""},
      {"date", "-1", "-1", "1969-12-31", "-1", ""},
      {"date", "86399999.9", "86399999.9", "1970-01-01", "86399999.9", ""},
      {"date", R"("2023-11-14")", "", "", "", "Attribute \"Field\" expects an epoch timestamp."},
      {"date", "1e300", "", "", "", "Attribute \"Field\" expects an epoch timestamp."},
      {"checkbox", "false", "false", "false", "0", ""},
      {"checkbox", "true", "true", "true", "1", ""},
      {"checkbox", "1", "", "", "", "Attribute \"Field\" expects a boolean."},
      {"select", R"("b")", R"("b")", "Beta", "-", ""},
      {"select", R"("n")", R"("n")", "", "-", ""},
      {"select", R"("z")", "", "", "", "Value is not a valid option of attribute \"Field\"."},
      {"select", R"(["a"])", "", "", "", "Attribute \"Field\" expects an option id."},
      {"multi_select", R"(["a","b"])", R"(["a","b"])", "Alpha\nBeta", "2", ""},
      {"multi_select", R"(["b","a","b"])", R"(["b","a","b"])", "Beta\nAlpha\nBeta", "3", ""},
      {"multi_select", "[]", "[]", "", "0", ""},
      {"multi_select", R"(["a","z"])", "", "", "", "Value contains an invalid option of attribute \"Field\"."},
      {"multi_select", R"(["a",1])", "", "", "", "Attribute \"Field\" expects an array of option ids."},
      {"multi_select", R"("a")", "", "", "", "Attribute \"Field\" expects an array of option ids."},
      {"user", R"("u1")", R"("u1")", "-", "-", ""},
      {"user", "[]", "", "", "", "Attribute \"Field\" expects a user id."},
      {"multi_user", R"(["u1","u2"])", R"(["u1","u2"])", "", "2", ""},
      {"multi_user", R"([null])", "", "", "", "Attribute \"Field\" expects an array of user ids."},
      {"note", R"("text")", "", "", "", "Attribute \"Field\" is a note; set it with a string or open the note."},
      {"rating", R"(["x",1,"y"])", R"(["x",1,"y"])", "x\ny", "-", ""},
      {"rating", R"({"a":1})", R"({"a":1})", "-", "-", ""},
      {"rating", R"("s")", R"("s")", "s", "-", ""},
  };
  for (const auto& c : cases) {
    // Adds the type and input to any failure, since all entries share the same assertions.
    SCOPED_TRACE(c.type + " " + c.value);
    const Json attribute = attribute_of(c.type);
    auto got = validate_attribute_value(&attribute, Json::parse(c.value));
    if (!c.error.empty()) {
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error(), c.error);
      // A refused entry has no value to compare.
      continue;
    }
    ASSERT_TRUE(got.has_value()) << got.error();
    EXPECT_TRUE(json_equal(got->value, Json::parse(c.stored)));
    // Works because no entry expects a real search text of "-".
    EXPECT_EQ(got->search.value_or("-"), c.search);
    if (c.sorting == "-") EXPECT_FALSE(got->sorting.has_value());
    else {
      ASSERT_TRUE(got->sorting.has_value());
      EXPECT_TRUE(json_equal(*got->sorting, Json::parse(c.sorting))) << got->sorting->dump();
    }
  }
}

TEST(ValidateAttributeValue, MissingOrOddAttributeDocumentsAreUntyped) {
  const Json value = Json::parse(R"(["a",2,"b"])");
  // The first two are objects without a string type, the last two aren't objects at all; all four
  // must take the untyped path.
  for (const char* text : {R"({"name":"x"})", R"({"type":5})", R"([1])", R"("text")"}) {
    const Json attribute = Json::parse(text);
    auto got = validate_attribute_value(&attribute, value);
    ASSERT_TRUE(got.has_value()) << text;
    // The number 2 is skipped and leaves no empty line between a and b.
    EXPECT_EQ(got->search, "a\nb") << text;
  }
  auto none = validate_attribute_value(nullptr, Json(3));
  // A null attribute pointer is valid input, and a bare number then has neither search text nor
  // sort key.
  ASSERT_TRUE(none.has_value());
  EXPECT_FALSE(none->search.has_value());
  EXPECT_FALSE(none->sorting.has_value());
}

TEST(ValidateAttributeValue, MessagesUseEmptyNameWhenAttributeHasNone) {
  // The type is still applied although the name is unusable; 3 isn't turned into text.
  const Json attribute = Json::parse(R"({"type":"number","name":3})");
  EXPECT_EQ(validate_attribute_value(&attribute, Json("x")).error(), "Attribute \"\" expects a number.");
}

TEST(UtcDateOfMillis, CoversTheCalendarAndRefusesBeyondIt) {
  EXPECT_EQ(utc_date_of_millis(0), "1970-01-01");
  // A leap day in a century year, which exists because 2000 is divisible by 400.
  EXPECT_EQ(utc_date_of_millis(951782400000), "2000-02-29");
  EXPECT_EQ(utc_date_of_millis(-62135596800000), "0001-01-01");
  // One millisecond earlier crosses into year 0, which is written with four digits and no sign.
  EXPECT_EQ(utc_date_of_millis(-62135596800001), "0000-12-31");
  // Both 64-bit extremes are hundreds of millions of years away, so they must yield no date
  // instead of a wrapped one.
  EXPECT_EQ(utc_date_of_millis(std::numeric_limits<std::int64_t>::max()), std::nullopt);
  EXPECT_EQ(utc_date_of_millis(std::numeric_limits<std::int64_t>::min()), std::nullopt);
}

class AttributeRows : public testing::ValuesDbTest {};

TEST_F(AttributeRows, InsertTrimsTheNameAndLeavesOutAbsentMembers) {
  // The name ends in a space and a no-break space; both go, while the space inside stays.
  auto id = attributes_insert(conn(), "db", "org", 50, Json::parse(R"({"name":"  Due date \u00a0","type":"any text"})"));
  ASSERT_TRUE(id);
  Json doc = this->doc("attributes", *id);
  // Comparing the whole document also shows that object and config are absent, not stored as null.
  EXPECT_EQ(doc, testing::canon(fmt::format(
                     R"({{"_id":"{}","_creationTime":50,"database":"db","org":"org","name":"Due date","type":"any text","updated_at":50}})",
                     id->get<std::string>())));
  EXPECT_EQ(rows("SELECT object FROM attributes"), std::vector<std::string>{"NULL"});

  auto with_object = attributes_insert(conn(), "db", "", 60,
                                       Json::parse(R"({"name":"S","type":"select","object":"patent","config":{"options":[]}})"));
  ASSERT_TRUE(with_object);
  EXPECT_EQ(this->doc("attributes", *with_object)["config"], Json::parse(R"({"options":[]})"));
  EXPECT_EQ(count("SELECT COUNT(*) FROM attributes WHERE object = 'patent'"), 1);

  // Each call lacks one required argument, and the error names it.
  EXPECT_EQ(attributes_insert(conn(), "db", "", 1, Json::parse(R"({"type":"text"})")).error(),
            StoreError::io("missing string arg: name"));
  EXPECT_EQ(attributes_insert(conn(), "db", "", 1, Json::parse(R"({"name":"x"})")).error(),
            StoreError::io("missing string arg: type"));
}

TEST_F(AttributeRows, UpdateStoresNameAsSentAndReplacesConfigWhole) {
  // The extra member "keep" in the config shows whether an update merges or replaces.
  put("attributes", R"({"_id":"a","name":"Old","type":"select","config":{"options":[{"id":"x"}],"keep":1},"updated_at":1})");
  ASSERT_TRUE(attributes_update(conn(), Json::parse(R"({"attribute":"a","name":"  New  ","config":{"options":[]}})")));
  Json doc = this->doc("attributes", "a");
  EXPECT_EQ(doc["name"], "  New  ");
  EXPECT_EQ(doc["config"], Json::parse(R"({"options":[]})"));
  // The update sets its own time from the clock, far above the stored 1.
  EXPECT_GT(doc["updated_at"].get<std::int64_t>(), 1);

  // The two odd arguments behave differently: a number as name is ignored, while a null config is
  // stored.
  ASSERT_TRUE(attributes_update(conn(), Json::parse(R"({"attribute":"a","name":5,"config":null})")));
  doc = this->doc("attributes", "a");
  EXPECT_EQ(doc["name"], "  New  ");
  EXPECT_TRUE(doc.contains("config") && doc["config"].is_null());

  // Even with nothing to change the document must exist, so an unknown id is an error.
  EXPECT_EQ(attributes_update(conn(), Json::parse(R"({"attribute":"zz"})")).error(),
            StoreError::io("doc not found: attributes/zz"));
  EXPECT_EQ(attributes_update(conn(), Json::parse(R"({"name":"x"})")).error(),
            StoreError::io("missing string arg: attribute"));
}

}  // namespace
}  // namespace zentrova::store
