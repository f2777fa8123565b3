/*
 * Follows measured spans through the steps of the spans entry: conversion to items, the choice of
 * options from the median font size, and the final Markdown. The first test checks single items
 * field by field, the second the options, and the last the whole path from spans to text. Spans
 * measure y downward from the top of the page while items measure it upward, so most expected
 * positions are page height minus baseline.
 */
#include "pdf_kestrel/spans_entry.h"

#include <array>

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

// Only the font size is set, since the median reads nothing else.
std::vector<TextItem> sized(std::initializer_list<float> sizes) {
  std::vector<TextItem> items;
  for (float s : sizes) {
    items.emplace_back();
    items.back().font_size = s;
  }
  return items;
}

TEST(SpansEntry, ItemsMeasureTheBaselineUpFromThePageBottom) {
  struct Case {
    MeasuredSpan span;
    double page_height;
    float y, height;
  };
  // A given baseline wins over the box: 792 - 700 = 92, not 792 - 692 = 100. Without one the box
  // bottom is used, 792 - 112 = 680. A font height of 10 changes the item's height but not that
  // bottom. A baseline below the page gives a negative y, which is kept.
  const Case cases[] = {
      {{"a", 72, 680, 40, 12, 700, std::nullopt}, 792, 92, 12},
      {{"a", 72, 100, 40, 12, std::nullopt, std::nullopt}, 792, 680, 12},
      {{"a", 72, 100, 40, 12, std::nullopt, 10}, 792, 680, 10},
      {{"a", 72, 0, 40, 12, 900, std::nullopt}, 792, -108, 12},
      // Subtracted in f64, then narrowed: in f32 the page height would
      // already have lost its last unit.
      {{"a", 0, 0, 1, 1, 1, std::nullopt}, 16777217, 16777216, 1},
  };
  for (const Case& c : cases) {
    const TextItem item = text_item_from_span(c.span, c.page_height);
    EXPECT_EQ(item.text, "a");
    EXPECT_EQ(item.x, static_cast<float>(c.span.x));
    EXPECT_EQ(item.width, static_cast<float>(c.span.width));
    EXPECT_EQ(item.y, c.y) << c.span.y << " " << c.page_height;
    EXPECT_EQ(item.height, c.height);
    EXPECT_EQ(item.font_size, c.height);
    EXPECT_EQ(item.page, 1u);
    EXPECT_EQ(item.rotation, 0);
    EXPECT_EQ(item.script_shift, 0);
    // What an item made outside the interpreter carries: its width as
    // measured, no bold source, and nothing the interpreter would have found.
    EXPECT_TRUE(item.kind.is_text());
    EXPECT_TRUE(item.measured_width);
    EXPECT_EQ(item.bold_source, kBoldSourceNone);
    EXPECT_FALSE(item.render_mode || item.monospace || item.font_weight || item.mcid);
    EXPECT_FALSE(item.bold || item.italic || item.underline || item.strikethrough || item.decoder_flag);
    EXPECT_TRUE(item.font.empty());
  }
}

TEST(SpansEntry, SpansConvertAtTheirMedianSize) {
  // Sorted, the sizes are 10, 11, 12, 30, and the middle pair averages 11.5. The outlier 30 does
  // not pull the result up as it would a mean.
  EXPECT_EQ(median_font_size(sized({10, 12, 11, 30})), 11.5f);
  EXPECT_EQ(median_font_size(sized({10, 12, 11})), 11.0f);
  EXPECT_EQ(median_font_size(sized({9})), 9.0f);
  EXPECT_EQ(median_font_size(sized({12, 9, 9, 12, 9})), 9.0f);
  EXPECT_EQ(median_font_size({}), std::nullopt);

  const auto options = spans_markdown_options(sized({10, 12, 11, 30}));
  EXPECT_EQ(options.base_font_size, 11.5f);
  // The order in this array is what gives the expected row its meaning: the zeros at positions 0,
  // 3, 10 and 12 are dot leaders, code blocks, image placeholders and page markers.
  const std::array<std::uint8_t, 14> switches{options.collapse_dot_leaders, options.detect_headings,
                                               options.detect_lists,        options.detect_code_blocks,
                                               options.strip_page_numbers,  options.linkify_urls,
                                               options.repair_hyphenation,  options.mark_bold,
                                               options.mark_italic,         options.mark_underline,
                                               options.image_placeholders,  options.unread_switch,
                                               options.page_markers,        options.remove_repeated_lines};
  EXPECT_EQ(switches, (std::array<std::uint8_t, 14>{0, 1, 1, 0, 1, 1, 1, 1, 1, 1, 0, 1, 0, 1}));
  // Without items there is no median, so the fallback body size is used.
  EXPECT_EQ(spans_markdown_options({}).base_font_size, 12.0f);
}

TEST(SpansEntry, SpansBecomeOnePageOfMarkdown) {
  // The first two share a baseline, and the gap from 102 to 106 must come out as a space. The
  // third lies 30 lower on the page.
  const std::vector<MeasuredSpan> spans{
      {"Prior", 72, 88, 30, 12, 100, std::nullopt},
      {"art", 106, 88, 20, 12, 100, std::nullopt},
      {"Claims", 72, 118, 40, 12, 130, std::nullopt},
  };
  const std::string markdown = markdown_from_spans(spans, 792);
  EXPECT_NE(markdown.find("Prior art"), std::string::npos) << markdown;
  EXPECT_NE(markdown.find("Claims"), std::string::npos) << markdown;
  EXPECT_EQ(markdown_from_spans({}, 792), std::string());
}

}  // namespace
}  // namespace pdf_kestrel
