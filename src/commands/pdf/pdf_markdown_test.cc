#include "commands/pdf/pdf_markdown.h"

#include <gtest/gtest.h>


namespace zentrova::commands::pdf {
namespace {

TEST(PdfMarkdown, SpansBecomeOnePageOfMarkdown) {
  const std::vector<MarkdownSpanIn> spans{
      {"Prior", 72, 88, 30, 12, 100, std::nullopt},
      {"art", 106, 88, 20, 12, 100, std::nullopt},
      {"Claims", 72, 118, 40, 12, 130, std::nullopt},
  };
  auto markdown = markdown_from_spans_job(spans, 792);
  ASSERT_TRUE(markdown) << markdown.error().display();
  EXPECT_NE(markdown->find("Prior art"), std::string::npos) << *markdown;
  EXPECT_NE(markdown->find("Claims"), std::string::npos) << *markdown;
  EXPECT_EQ(markdown_from_spans_job({}, 792), std::string());
}

}  // namespace
}  // namespace zentrova::commands::pdf
