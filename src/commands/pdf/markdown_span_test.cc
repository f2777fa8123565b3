/*
 * Checks the span reader on parsed trees and on JSON text, comparing accepted spans whole and
 * refused ones by their exact error. Object and array forms share the same expected spans, which
 * holds both forms to one meaning. The refusals go through the text entry, which ends in the tree
 * entry, so one table covers the errors of both.
 */
#include "commands/pdf/markdown_span.h"

#include <gtest/gtest.h>

namespace zentrova::commands::pdf {
namespace {

TEST(MarkdownSpan, ReadsObjectsAndArrays) {
  // Members are given by position: 110 is the baseline and 10 the font height, as the first case
  // spells out by key.
  const MarkdownSpanIn full{"Claim 1", 72, 100, 200, 12, 110, 10};
  const MarkdownSpanIn bare{"Claim 1", 72, 100, 200, 12, std::nullopt, std::nullopt};
  const std::pair<Json, MarkdownSpanIn> cases[] = {
      {Json::parse(R"({"text":"Claim 1","x":72,"y":100,"width":200,"height":12,"baseline":110,"fontHeight":10})"),
       full},
      // Other keys are ignored; null and absence both mean none.
      {Json::parse(R"({"fontHeight":null,"height":12,"width":200.0,"y":100,"x":72,"text":"Claim 1","page":3})"),
       bare},
      {Json::parse(R"(["Claim 1",72,100,200,12,110,10])"), full},
      {Json::parse(R"(["Claim 1",72,100,200,12])"), bare},
      {Json::parse(R"(["Claim 1",72,100,200,12,null,null])"), bare},
  };
  for (const auto& [json, span] : cases) {
    auto read = read_markdown_span(json);
    ASSERT_TRUE(read) << json.dump() << ": " << read.error();
    EXPECT_EQ(*read, span) << json.dump();
  }
}

TEST(MarkdownSpan, RefusesMalformedSpansWithTheReadersTexts) {
  // The length cases sit just outside the limits, at 4 and 8 values.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {R"({"text":"a","x":1,"y":2,"width":3})", "missing field `height`"},
      {R"({"x":1,"y":2,"width":3,"height":4})", "missing field `text`"},
      {R"({"text":"a","x":"1","y":2,"width":3,"height":4})", "invalid type: string \"1\", expected f64"},
      {R"({"text":"a","x":null,"y":2,"width":3,"height":4})", "invalid type: null, expected f64"},
      {R"({"text":7,"x":1,"y":2,"width":3,"height":4})", "invalid type: integer `7`, expected a string"},
      {R"({"text":"a","x":1,"y":2,"width":3,"height":4,"baseline":"b"})",
       "invalid type: string \"b\", expected f64"},
      {R"(["a",1,2,3])", "invalid length 4, expected a span of 5 to 7 values"},
      {R"(["a",1,2,3,4,5,6,7])", "invalid length 8, expected a span of 5 to 7 values"},
      {R"(["a",1,2,3,true])", "invalid type: boolean `true`, expected f64"},
      {R"("a")", "invalid type: string \"a\", expected a span (an object or an array)"},
      // Over text a repeated field is seen before the tree keeps one value.
      {R"({"text":"a","x":1,"x":2,"y":2,"width":3,"height":4})", "duplicate field `x`"},
      {R"({"text":"a","x":1,"y":2,"width":3,"height":4,"baseline":null,"baseline":1})", "duplicate field `baseline`"},
  };
  for (auto [text, error] : cases) {
    auto read = read_markdown_span_text(text);
    // Stops here when a span was accepted, since error() may not be read from a result that holds
    // a value.
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error(), error) << text;
  }
  // Keys the span ignores may repeat, at its level or inside what is ignored.
  auto ignored = read_markdown_span_text(
      R"({"text":"a","x":1,"y":2,"width":3,"height":4,"tag":1,"tag":2,"meta":{"x":1,"x":2}})");
  ASSERT_TRUE(ignored) << ignored.error();
  // The x values inside meta, 1 and then 2, neither count as repeats nor replace the span's own x.
  EXPECT_EQ(ignored->x, 1);
  // Text that breaks off inside the object must fail too; only the failure is checked, not the
  // parser's wording.
  EXPECT_FALSE(read_markdown_span_text(R"({"text":"a",)"));
}

}  // namespace
}  // namespace zentrova::commands::pdf
