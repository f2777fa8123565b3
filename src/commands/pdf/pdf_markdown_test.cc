#include "commands/pdf/pdf_markdown.h"

#include <gtest/gtest.h>


namespace zentrova::commands::pdf {
namespace {

std::vector<pdf_kestrel::TextItem> sized(std::initializer_list<float> sizes) {
  std::vector<pdf_kestrel::TextItem> items;
  for (float s : sizes) {
    items.emplace_back();
    items.back().font_size = s;
  }
  return items;
}

TEST(PdfMarkdown, SpansConvertAtTheirMedianSize) {
  EXPECT_EQ(median_font_size(sized({10, 12, 11, 30})), 11.5f);
  EXPECT_EQ(median_font_size(sized({10, 12, 11})), 11.0f);
  EXPECT_EQ(median_font_size(sized({9})), 9.0f);
  EXPECT_EQ(median_font_size(sized({12, 9, 9, 12, 9})), 9.0f);
  EXPECT_EQ(median_font_size({}), std::nullopt);

  const auto options = spans_markdown_options(sized({10, 12, 11, 30}));
  EXPECT_EQ(options.base_font_size, 11.5f);
  const std::array<std::uint8_t, 14> switches{options.collapse_dot_leaders, options.detect_headings,
                                               options.detect_lists,        options.detect_code_blocks,
                                               options.strip_page_numbers,  options.linkify_urls,
                                               options.repair_hyphenation,  options.mark_bold,
                                               options.mark_italic,         options.mark_underline,
                                               options.image_placeholders,  options.unread_switch,
                                               options.page_markers,        options.remove_repeated_lines};
  EXPECT_EQ(switches, (std::array<std::uint8_t, 14>{0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}));
  EXPECT_EQ(spans_markdown_options({}).base_font_size, 12.0f);
}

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
