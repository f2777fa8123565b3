#include "store/localdb/json.h"

#include <functional>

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

// The reader must give exactly what the JSON library gives: the same values,
// number kinds and key order, and the library's own error on bad text.
TEST(ParseJson, ReadsTextExactlyAsTheLibraryDoes) {
  const char* texts[] = {
      R"({"b":1,"a":[true,false,null],"c":{"z":"x","y":-0}})",
      R"( [ 0 , -12 , 18446744073709551615 , -9223372036854775808 ] )",
      R"([18446744073709551616, -9223372036854775809, 1.5, -2.5e-3, 1E400, 1e-400, 0.1])",
      R"({"k":1,"j":2,"k":3})",
      R"(["a\"\\\/\b\f\n\r\t", "\u00e9\u20ac\ud83d\ude00", "é€😀", "\u0000"])",
      "\xEF\xBB\xBF{\"bom\":1}",
      "\"plain\"",
      // Members and elements of nested containers, gathered while their
      // parents are still open; repeats whose values are containers; a key
      // repeated in its escaped spelling; keys shared across levels.
      R"([{"a":[1,{"b":[],"c":{}},[[2]]],"d":{"e":{"f":[{"g":3}]}}},[],{},[{}]])",
      R"({"k":{"x":1},"m":[1],"k":[2,{"y":3,"y":4}],"m":{"z":[5]}})",
      R"({"a":1,"b":{"a":2,"b":{"b":3}},"c":[{"a":4}]})",
      R"({"a":1,"\u0061":2,"é":3,"\u00e9":4})",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto ours = parse_json(text);
    auto theirs = Json::parse(std::string_view(text), nullptr, false);
    if (theirs.is_discarded()) {
      EXPECT_FALSE(ours);
      continue;
    }
    ASSERT_TRUE(ours);
    EXPECT_EQ(ours->dump(), theirs.dump());
    EXPECT_EQ(*ours, theirs);  // number kinds too, not only their text
  }
}

// Equality lets an integer equal an unsigned one: the kinds are compared
// apart, for "-0" (the library keeps it signed) beside "0", and for a text
// past the size whose reading gets a parser of its own.
TEST(ParseJson, KeepsTheLibrarysNumberKinds) {
  std::string large = "[";
  for (int i = 0; i < 40'000; ++i) large += R"({"n":-0,"m":0,"s":"2024-01-01"},)";
  large += "-0]";
  for (const std::string& text : {std::string(R"([-0,0,-0.0,{"a":-0},[0,-0]])"), std::string(R"({"a":0,"d":"1-0"})"),
                                   std::string("-0"), large}) {
    auto ours = parse_json(text);
    ASSERT_TRUE(ours);
    auto theirs = Json::parse(text);
    std::function<void(const Json&, const Json&)> same_kinds = [&](const Json& a, const Json& b) {
      ASSERT_EQ(a.type(), b.type()) << a.dump();
      if (a.is_structured())
        for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) same_kinds(*i, *j);
    };
    same_kinds(*ours, theirs);
    EXPECT_EQ(ours->dump(), theirs.dump());
  }
}

TEST(ParseJson, MalformedTextGetsTheLibrarysMessage) {
  const char* texts[] = {
      "", "[1,]", "{\"a\" 1}", "[01]", "[1.]", "[-]", "tru", "[1] x", "\"\x01\"", "\"\xC0\xAF\"",
      "\"\xED\xA0\x80\"", "\"\\ud800\"", "\"\\udc00\"", "\"\\x\"", "[nan]", "{\"a\":1,}", "\"open",
      R"([{"a":[1,{"b":}]}])", R"({"a":{"b":[1,2)",
  };
  for (const char* text : texts) {
    SCOPED_TRACE(text);
    auto ours = parse_json(text);
    ASSERT_FALSE(ours);
    try {
      (void)Json::parse(std::string_view(text));
      ADD_FAILURE() << "the library took it";
    } catch (const Json::exception& e) {
      EXPECT_EQ(ours.error(), StoreError::io(e.what()));
    }
  }
}

}  // namespace
}  // namespace zentrova::store
