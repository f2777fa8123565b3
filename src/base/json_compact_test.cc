#include "base/json_compact.h"

#include <gtest/gtest.h>

#include <limits>
#include <string>

#include <nlohmann/json.hpp>

namespace zentrova::base {
namespace {

using Json = nlohmann::ordered_json;

// What the long way gives: the text read into an ordered tree and written
// out compactly.
std::string rewritten(const std::string& text) {
  return Json::parse(text).dump(-1, ' ', false, Json::error_handler_t::replace);
}

TEST(CompactJson, AcceptsExactlyTheTextsTheWriterGivesBack) {
  const std::string kept[] = {
      R"({"_id":"p1","order":1024,"settings":{"columns":[{"id":"a1"},{"id":"a2"}]}})",
      R"({"b":1,"a":2})",  // members in their own order, not sorted
      R"([])", R"({})", R"([[],{},[{}]])", R"("")", "true", "false", "null",
      R"(["é","日本","😀",""])",  // UTF-8 stands as it is
      R"(["q\"b\\s\b\f\n\r\t","\u0000\u001f\u000b"])",
      R"([0,-1,18446744073709551615,-9223372036854775808,1.5,-0.0,0.1,100.0,1e+300,5e-324,1.7976931348623157e+308])",
      R"({"a":{"a":{"a":1}},"b":[{"a":1,"b":2}]})",  // the same key in different objects
  };
  for (const auto& text : kept) {
    EXPECT_TRUE(is_compact_json(text, 127)) << text;
    EXPECT_EQ(rewritten(text), text) << "the check must never accept text the writer changes";
  }

  // Valid JSON that the writer spells otherwise, then text that is no JSON.
  const std::string long_way[] = {
      R"({"a": 1})", " {}", "{} ", "[1,\n2]",
      R"(["\u00e9"])", R"(["\/"])", R"(["\u000a"])", R"(["\u001F"])", R"(["\ud83d\ude00"])", R"(["\u0041"])",
      R"({"a":1,"a":2})", R"({"b":{},"a":0,"b":1})",
      "[-0]", "[1E5]", "[1e5]", "[1.50]", "[0.10]",
      "[18446744073709551616]", "[-9223372036854775809]",
  };
  for (const auto& text : long_way) {
    EXPECT_FALSE(is_compact_json(text, 127)) << text;
    EXPECT_NE(rewritten(text), text) << text;
  }
  const std::string broken[] = {
      "", "{", R"({"a":})", R"({"a" :1})", "[1,]", "[01]", "[1.]", "[.5]", "[+1]", "tru", "nul", "[true false]",
      "\"\x01\"", "\"\xff\"", "\"\xc0\x80\"", "\"\xed\xa0\x80\"", "\"a", R"(["\x"])", R"(["\u00"])", "[]]", "1 2",
      "[1e400]",
  };
  for (const auto& text : broken) EXPECT_FALSE(is_compact_json(text, 127)) << text;
}

TEST(CompactJson, DepthBoundCountsTheRootAsTheFirstLevel) {
  auto nested = [](int levels) { return std::string(levels, '[') + std::string(levels, ']'); };
  EXPECT_TRUE(is_compact_json(nested(127), 127));
  EXPECT_FALSE(is_compact_json(nested(128), 127));
  EXPECT_TRUE(is_compact_json(R"({"a":{"b":1}})", 2));
  EXPECT_FALSE(is_compact_json(R"({"a":{"b":[]}})", 2));
}

// Doubles as the writer spells them, across the range, are recognised.
TEST(CompactJson, WritersDoublesAreRecognised) {
  const double values[] = {0.1, 0.3, 1.0 / 3, 2.5e-8, 123456789.125, 1e21, 1e22, 9007199254740993.0, -1e-7,
                           std::numeric_limits<double>::min(), std::numeric_limits<double>::denorm_min(),
                           std::numeric_limits<double>::max()};
  for (double v : values) {
    std::string text = Json(v).dump();
    EXPECT_TRUE(is_compact_json(text, 127)) << text;
  }
}

}  // namespace
}  // namespace zentrova::base
