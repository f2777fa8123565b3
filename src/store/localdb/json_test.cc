#include "store/localdb/json.h"

#include <gtest/gtest.h>

namespace zentrova::store {
namespace {

Json parse(const char* text) { return Json::parse(text); }

TEST(CanonicalJsonText, SortsKeysAtEveryDepthAndKeepsArrayOrder) {
  auto text = canonical_json_text(parse(R"({"b":1,"a":{"d":[{"z":1,"y":2}],"c":null}})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, R"({"a":{"c":null,"d":[{"y":2,"z":1}]},"b":1})");
}

TEST(CanonicalJsonText, OrdersKeysByBytesAndKeepsNumberKinds) {
  // "Z" (0x5A) < "a" (0x61) < "z" < "é" (0xC3 0xA9) in byte order.
  auto text = canonical_json_text(parse(R"({"é":1,"z":2.0,"a":-3,"Z":"x\"y\n"})"));
  ASSERT_TRUE(text);
  EXPECT_EQ(*text, "{\"Z\":\"x\\\"y\\n\",\"a\":-3,\"z\":2.0,\"é\":1}");
}

TEST(CanonicalJsonText, InvalidUtf8IsTheWritersError) {
  Json bad = Json::object();
  bad["k"] = std::string("\xff");
  auto text = canonical_json_text(bad);
  ASSERT_FALSE(text);
  EXPECT_EQ(text.error().kind, StoreError::Kind::Io);
}

TEST(JsonEqual, KeepsIntegersAndFloatsApart) {
  struct Case {
    const char* a;
    const char* b;
    bool equal;
  };
  const Case cases[] = {
      {"3", "3", true},
      {"3", "3.0", false},
      {"3.0", "3e0", true},
      {"18446744073709551615", "18446744073709551615", true},
      {"-1", "18446744073709551615", false},
      {R"({"a":1,"b":[1,2]})", R"({"b":[1,2],"a":1})", true},
      {R"({"a":1})", R"({"a":1.0})", false},
      {R"({"a":null})", "{}", false},
      {"[1,2]", "[2,1]", false},
      {R"("a")", R"("a")", true},
      {"null", "false", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(json_equal(parse(c.a), parse(c.b)), c.equal) << c.a << " vs " << c.b;
  }
  // The library itself does not make the distinction.
  EXPECT_TRUE(parse("3") == parse("3.0"));
}

TEST(JsonEquivalent, LooseMatchingOfExpectations) {
  struct Case {
    const char* a;  // nullptr: missing
    const char* b;
    bool equivalent;
  };
  const Case cases[] = {
      {R"({"a":1,"b":null})", R"({"a":1.0})", true},
      {"[1,2]", "[1.0,2]", true},
      {"[1,2]", "[2,1]", false},
      {nullptr, "null", true},
      {nullptr, nullptr, true},
      {nullptr, "false", false},
      {nullptr, "0", false},
      {nullptr, R"("")", false},
      {R"({"a":{"b":null}})", R"({"a":{}})", true},
      {R"({"a":1})", R"({"a":1,"b":2})", false},
      {"1", R"("1")", false},
      {"true", "true", true},
  };
  for (const auto& c : cases) {
    std::optional<Json> a, b;
    if (c.a) a = parse(c.a);
    if (c.b) b = parse(c.b);
    EXPECT_EQ(json_equivalent(a, b), c.equivalent)
        << (c.a ? c.a : "missing") << " vs " << (c.b ? c.b : "missing");
    EXPECT_EQ(json_equivalent(b, a), c.equivalent) << "symmetry";
  }
}

std::string nested(int depth, std::string_view open = "[", std::string_view close = "]") {
  std::string s;
  for (int i = 0; i < depth; ++i) s += open;
  for (int i = 0; i < depth; ++i) s += close;
  return s;
}

TEST(JsonDepthLimit, TextAndValuesDeeperThanTheLimitAreRefused) {
  EXPECT_TRUE(parse_json(nested(kMaxJsonDepth)));
  auto deep = parse_json(nested(kMaxJsonDepth + 1));
  ASSERT_FALSE(deep);
  EXPECT_EQ(deep.error(), StoreError::io("recursion limit exceeded"));

  // Brackets inside strings are text, not nesting.
  EXPECT_TRUE(parse_json("[\"" + nested(500) + "\\\"[[[\"]"));

  Json ok = parse(nested(kMaxJsonDepth).c_str());
  EXPECT_TRUE(check_json_depth(ok));
  Json too_deep = Json::array({ok});
  EXPECT_EQ(check_json_depth(too_deep).error(), StoreError::io("recursion limit exceeded"));
  EXPECT_TRUE(check_json_depth(Json(5)));
}

TEST(ParseJson, SyntaxErrorsAreIoErrors) {
  auto r = parse_json("{\"a\":");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, StoreError::Kind::Io);
  EXPECT_FALSE(r.error().message.empty());
}

}  // namespace
}  // namespace zentrova::store
