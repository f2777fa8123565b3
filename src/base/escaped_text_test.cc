/*
 * Runs one table of texts through both escapers, comparing each with its expected spelling and
 * reading the JSON form back through a separate parser.
 */
#include "base/escaped_text.h"

#include <string>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

namespace zentrova::base {
namespace {

TEST(EscapedText, JsonStringsReadBackAsTheTextAndLogQuotesShowEveryControlByte) {
  using namespace std::string_literals;
  struct Case {
    // A std::string rather than a C string, so a row can hold a zero byte.
    std::string text;
    std::string json;
    std::string quoted;
  } cases[] = {
      {"plain é", R"("plain é")", R"("plain é")"},
      {"", R"("")", R"("")"},
      {"say \"hi\"\t\\", R"("say \"hi\"\t\\")", R"("say \"hi\"\t\\")"},
      {"a\nb\rc", R"("a\nb\rc")", R"("a\nb\rc")"},
      {"\x01\x1f"s, R"("\u0001\u001f")", R"("\u{1}\u{1f}")"},
      {"nul\0end"s, R"("nul\u0000end")", R"("nul\0end")"},
      // DEL needs no escape in JSON; in a log line it would be invisible.
      {"del\x7f", "\"del\x7f\"", R"("del\u{7f}")"},
  };
  for (const auto& c : cases) {
    // The starting text shows that the function appends; its seven characters are cut off again
    // before parsing.
    std::string json = "prefix:";
    append_json_string(json, c.text);
    EXPECT_EQ(json, "prefix:" + c.json) << c.text;
    EXPECT_EQ(nlohmann::json::parse(json.substr(7)).get<std::string>(), c.text);
    EXPECT_EQ(debug_quoted(c.text), c.quoted) << c.text;
  }
}

}  // namespace
}  // namespace zentrova::base
