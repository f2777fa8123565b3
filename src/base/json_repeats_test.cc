/*
 * Checks the parser that refuses repeated keys by running small JSON texts through it, with the
 * default watch on every key and with a watch that picks keys by depth. Accepted text is compared
 * with the library's own parse, refused text with the exact message.
 */
#include "base/json_repeats.h"

#include <gtest/gtest.h>

namespace zentrova::base {
namespace {

using Json = nlohmann::ordered_json;

TEST(JsonRepeats, EveryKeyWatched) {
  struct Case {
    std::string_view text;
    std::string_view failure;  // empty: parses
  };
  const Case cases[] = {
      {R"({"a":1,"b":2})", ""},
      {R"({"a":1,"a":2})", "duplicate field `a`"},
      {R"({"x":{"a":1,"a":2}})", "duplicate field `a`"},
      {R"([{"a":1},{"a":2}])", ""},                  // the same key in sibling objects
      {R"({"a":{"b":1},"c":{"b":2}})", ""},          // and in nested ones
      {R"({"a":[{"k":1,"k":1}]})", "duplicate field `k`"},
  };
  for (const auto& c : cases) {
    auto v = parse_json_refusing_repeats<Json>(c.text);
    if (c.failure.empty()) {
      ASSERT_TRUE(v) << c.text << ": " << v.error().message;
      // Equal dumps show that the builder's own container tracking leaves the tree as the library
      // would build it, member order included.
      EXPECT_EQ(v->dump(), Json::parse(c.text).dump()) << c.text;
    } else {
      ASSERT_FALSE(v) << c.text;
      EXPECT_TRUE(v.error().repeated) << c.text;
      EXPECT_EQ(v.error().message, c.failure) << c.text;
    }
  }
}

TEST(JsonRepeats, WatchSeesDepthAndKey) {
  // Only members named "name" of objects directly inside the top-level value.
  auto watched = [](std::size_t depth, std::string_view key) { return depth == 1 && key == "name"; };
  // Both names sit in the top-level object, at depth 0, so the watch passes them over.
  EXPECT_TRUE((parse_json_refusing_repeats<Json>(R"({"name":1,"name":2})", watched)));
  EXPECT_TRUE((parse_json_refusing_repeats<Json>(R"([{"x":1,"x":2,"name":"a"}])", watched)));
  // The array, the outer object and the inner one are open here, which puts the repeat at depth 2.
  EXPECT_TRUE((parse_json_refusing_repeats<Json>(R"([{"in":{"name":1,"name":2}}])", watched)));
  // The first object's keys are forgotten when it closes, so only the second name inside the
  // second object is a repeat.
  auto v = parse_json_refusing_repeats<Json>(R"([{"name":"a"},{"name":"b","name":"c"}])", watched);
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().message, "duplicate field `name`");
}

TEST(JsonRepeats, SyntaxErrorsKeepTheReadersText) {
  for (std::string_view text : {"", "{", R"({"a":})", "[1,]", "\xff"}) {
    auto v = parse_json_refusing_repeats<Json>(text);
    ASSERT_FALSE(v) << text;
    EXPECT_FALSE(v.error().repeated);
    std::string expected;
    try {
      (void)Json::parse(text);
    } catch (const nlohmann::json::exception& e) {
      expected = e.what();
    }
    EXPECT_EQ(v.error().message, expected) << text;
  }
}

}  // namespace
}  // namespace zentrova::base
