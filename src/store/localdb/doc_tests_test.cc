/*
 * Checks the document helpers with small literal documents, mostly by pairing an input that passes
 * with a near miss, such as 1 against 1.0. The label test also needs an in-memory database,
 * because note_label looks up attributes and products by id.
 */
#include "store/localdb/doc_tests.h"

#include <gtest/gtest.h>

#include "store/localdb/database.h"

namespace zentrova::store {
namespace {

Json J(const char* s) { return Json::parse(s); }

TEST(DocKeyChanged, IgnoresTheTwoBookkeepingMembers) {
  struct Case {
    const char* before;
    const char* after;
    const char* key;
    bool changed;
  };
  // The second case changes only the time yet asks about "a", which shows that the answer concerns
  // the named member and not the whole document. Order counts inside arrays but not among the
  // members of an object.
  const Case cases[] = {
      {R"({"a":1,"updated_at":1})", R"({"a":1,"updated_at":2})", "updated_at", false},
      {R"({"a":1,"updated_at":1})", R"({"a":1,"updated_at":2})", "a", false},
      {R"({"a":1})", R"({"a":1,"deletedAt":5})", "deletedAt", false},
      {R"({"a":1})", R"({"a":1.0})", "a", true},
      {R"({"a":null})", R"({})", "a", true},
      {R"({})", R"({})", "a", false},
      {R"({"a":{"x":1,"y":2}})", R"({"a":{"y":2,"x":1}})", "a", false},
      {R"({"a":[1,2]})", R"({"a":[2,1]})", "a", true},
      {R"(null)", R"({"a":1})", "a", true},
  };
  for (const auto& c : cases)
    EXPECT_EQ(doc_key_changed(J(c.before), J(c.after), c.key), c.changed)
        << c.before << " -> " << c.after << " at " << c.key;
}

TEST(FieldTests, MembershipAndFragments) {
  const std::vector<std::string> ids = {"a1", "a2"};
  EXPECT_TRUE(attribute_in_list(J(R"({"attribute":"a2"})"), ids));
  EXPECT_FALSE(attribute_in_list(J(R"({"attribute":"a3"})"), ids));
  EXPECT_FALSE(attribute_in_list(J(R"({"attribute":1})"), ids));
  EXPECT_FALSE(attribute_in_list(J(R"({"attribute":"a1"})"), {}));

  EXPECT_TRUE(differs_from_excluded(std::nullopt, "x"));
  EXPECT_TRUE(differs_from_excluded(std::string("y"), "x"));
  EXPECT_FALSE(differs_from_excluded(std::string("x"), "x"));

  EXPECT_TRUE(same_page_and_field(J(R"({"page":"p"})"), J(R"({"page":"p","field":null})")));
  EXPECT_TRUE(same_page_and_field(J(R"({"page":"p","field":{"a":1,"b":2}})"),
                                  J(R"({"field":{"b":2,"a":1},"page":"p"})")));
  EXPECT_FALSE(same_page_and_field(J(R"({"page":"p","field":1})"), J(R"({"page":"p","field":1.0})")));
  // Neither side has a "page" or "field" to offer, so both compare as null and are equal.
  EXPECT_TRUE(same_page_and_field(J("5"), J("{}")));

  EXPECT_TRUE(page_equals(J(R"({"page":"p"})"), "p"));
  // A number is not turned into text, so 1 does not match "1"; likewise a missing page does not
  // match an empty string.
  EXPECT_FALSE(page_equals(J(R"({"page":1})"), "1"));
  EXPECT_FALSE(page_equals(J("{}"), ""));

  // Only top-level strings are taken, so the "c" in the inner array is left out.
  Json items = J(R"(["a",1,null,"b",["c"]])");
  EXPECT_EQ(string_items(&items), (std::vector<std::string>{"a", "b"}));
  Json obj = J(R"({"a":"x"})");
  EXPECT_TRUE(string_items(&obj).empty());
  EXPECT_TRUE(string_items(nullptr).empty());
}

TEST(NoteLabel, NamesTheAttributeAndTheProduct) {
  auto db = open_local_database(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->conn.exec(R"(
    INSERT INTO attributes (id, doc) VALUES ('a1', '{"name":"Risk"}'), ('a2', '{"name":""}'), ('a3', '{"name":7}');
    INSERT INTO products (id, doc) VALUES ('p1', '{"name":"Pump"}'), ('p2', '{}');)"));
  // The empty name of 'a2' is still a string and leaves nothing before the dot. 'p2' exists
  // without a name and gets a placeholder, whereas 'EP123' has no product row and appears as
  // itself. A document that is no object yields empty ids, which match no row, so "Note" and an
  // empty record remain.
  const std::pair<const char*, const char*> cases[] = {
      {R"({"attribute":"a1","record":"p1"})", "Risk · Pump"},
      {R"({"attribute":"gone","record":"p1"})", "Note · Pump"},
      {R"({"attribute":"a1","record":"EP123"})", "Risk · EP123"},
      {R"({"attribute":"a2","record":"p2"})", " · Untitled product"},
      {R"({"attribute":"a3","record":"p2"})", "Note · Untitled product"},
      {R"("not an object")", "Note · "},
  };
  for (auto [doc, label] : cases) EXPECT_EQ(note_label(db->conn, J(doc)).value(), label) << doc;
}

}  // namespace
}  // namespace zentrova::store
