/*
 * Checks the paint state, clip tracking and palette code by feeding short content streams through
 * the real operation parser and comparing the state left at the end. Two helpers, one for paint
 * and one for clips, start from a fresh state and replay the operations in order, so each case
 * string is a complete history. The resource test builds a small PDF in memory, because named
 * colour spaces and graphics states need a document to resolve against. The run tests build text
 * items by hand and compare them with a fixed clip of 0 to 100 on both axes.
 */
#include "pdf_kestrel/extractor/text_paint.h"

#include <cmath>

#include <gtest/gtest.h>

#include "pdf_kestrel/loading/load_document.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

// Replays the operations with no resources, so a name such as /Cs1 cannot resolve here. A parse
// failure is recorded by EXPECT_TRUE and then replays an empty list, so the caller still gets a
// default state to compare.
TextPaintState paint_after(const std::string& content) {
  TextPaintState p;
  auto ops = parse_content_operations(as_bytes(content));
  EXPECT_TRUE(ops);
  for (const Operation& op : ops.value_or(std::vector<Operation>{})) update_text_paint(p, op);
  return p;
}

// An empty optional means the colour is known to be unconvertible, which differs from black: the
// default state unpacks to 0 0 0. Fractions round to the nearest integer, so 0.5 gives 127.5 and
// then 128.
TEST(TextPaint, ColoursBecomeRgb) {
  struct Case {
    std::string content;
    std::optional<RgbColor> fill;
  };
  const Case cases[] = {
      {"", RgbColor{0, 0, 0}},
      {"0.5 g", RgbColor{128, 128, 128}},
      {"1 0 0 rg", RgbColor{255, 0, 0}},
      {"0 0 0 1 k", RgbColor{0, 0, 0}},
      {"0 1 0 0 k", RgbColor{255, 0, 255}},
      {"2 g", RgbColor{255, 255, 255}},  // clamped
      {"/Cs1 cs", std::nullopt},         // named spaces need the resources
      {"/DeviceRGB cs 0 0 1 sc", RgbColor{0, 0, 255}},
      {"/DeviceRGB cs 0 1 sc", std::nullopt},  // wrong count
      {"/X g", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(unpack_color(paint_after(c.content).fill_rgb), c.fill) << c.content;
  // The stroke colour is kept apart from the fill: 0.2 times 255 is 51 in each channel.
  EXPECT_EQ(unpack_color(paint_after("0.2 G").stroke_rgb), (RgbColor{51, 51, 51}));
  // BT puts the render mode back to 0, so a Tr given before the text object does not reach into
  // it.
  EXPECT_EQ(paint_after("7 Tr BT").render_mode, 0);
}

// Keeps the two render mode fields apart. For "1 Tr 2.5 Tr" the integer mode becomes 2 while the
// byte stays at 1, and for "1 Tr 9 Tr" the integer takes the 9 that the byte refuses.
TEST(TextPaint, RenderModeByteLineWidthAndDash) {
  struct Case {
    const char* content;
    std::int32_t mode;
    std::uint8_t mode_byte;
    std::optional<float> width;  // none: NaN
    bool solid;
  };
  const Case cases[] = {
      {"", 0, 0, 1.0f, true},
      {"2 Tr 0.4 w [] 0 d", 2, 2, 0.4f, true},
      {"1 Tr 2.5 Tr", 2, 1, 1.0f, true},  // the byte takes whole modes only
      {"1 Tr 9 Tr", 9, 1, 1.0f, true},
      {"2 Tr BT", 0, 0, 1.0f, true},
      {"0.4 w /W w", 0, 0, std::nullopt, true},  // a width that is no number is none
      {"0.4 w w", 0, 0, std::nullopt, true},
      {"[3 2] 0 d", 0, 0, 1.0f, false},
      {"[] 0 d /D d", 0, 0, 1.0f, false},  // only an empty array is solid
      {"[] 0 d d", 0, 0, 1.0f, false},
  };
  for (const Case& c : cases) {
    const TextPaintState p = paint_after(c.content);
    EXPECT_EQ(p.render_mode, c.mode) << c.content;
    EXPECT_EQ(p.render_mode_byte, c.mode_byte) << c.content;
    if (c.width) {
      EXPECT_EQ(p.line_width, *c.width) << c.content;
    } else {
      // NaN compares unequal to itself, so EXPECT_EQ would fail here even when the width is right.
      EXPECT_TRUE(std::isnan(p.line_width)) << c.content;
    }
    EXPECT_EQ(p.dash_solid, c.solid) << c.content;
  }
}

TEST(TextPaint, NamedSpacesAndGraphicsStatesFromResources) {
  // The numbers in the references below depend on this order: the page objects take 1 to 4, so the
  // three pushes become 5, 6 and 7. An object inserted before them shifts every reference.
  std::vector<std::string> objs = testing::pages_document(1);  // 1-4
  objs.push_back(testing::stream_object("/N 4", "icc"));       // 5
  objs.push_back(testing::stream_object("/N 2", "icc"));       // 6
  // /P3 has nine lookup bytes, enough for its three RGB entries 0 to 2, while /P7 and /Big declare
  // a highest index that their bytes do not reach.
  objs.push_back("<< /ColorSpace << /CS0 [/ICCBased 5 0 R] /CS1 [/ICCBased 6 0 R] "
                 "/P3 [/Indexed /DeviceRGB 2 <FF000000FF000000FF>] /P7 [/Indexed /RGB 9 <FF00000000FF00>] "
                 "/Big [/Indexed /DeviceRGB 300 <FF0000>] >> "
                 "/ExtGState << /Plain << /Type /ExtGState /SM 0.02 >> /Alpha << /CA 0.5 >> >> >>");  // 7
  const std::string pdf = testing::build_pdf(objs);
  auto doc = load_pdf_document(as_bytes(pdf));
  ASSERT_TRUE(doc);
  PaintResources res;
  read_paint_resources(*doc, *doc->object(7), res);
  // Starts from a new paint state on each call but shares the resources, so the checks below do
  // not affect one another.
  auto run = [&](const std::string& content) {
    TextPaintState p;
    const auto ops = parse_content_operations(as_bytes(content));
    for (const Operation& op : ops.value()) update_text_paint(p, op, &res);
    return p;
  };
  // Selecting a space also resets the colour. Four zero components mean no ink, hence white, where
  // a gray or RGB space would start at black.
  EXPECT_EQ(unpack_color(run("/CS0 cs").fill_rgb), (RgbColor{255, 255, 255}));
  EXPECT_EQ(unpack_color(run("/CS0 cs 0 0 0 1 sc").fill_rgb), (RgbColor{0, 0, 0}));
  // A two-component ICC stream matches none of the gray, RGB or CMYK conversions, so the colour is
  // unknown.
  EXPECT_EQ(unpack_color(run("/CS1 cs").fill_rgb), std::nullopt);
  EXPECT_EQ(unpack_color(run("/P3 cs").fill_rgb), (RgbColor{255, 0, 0}));
  EXPECT_EQ(unpack_color(run("/P3 cs 2 sc").fill_rgb), (RgbColor{0, 0, 255}));
  // Indexes outside the palette are clamped to its ends: 7 takes the last entry, 2, and -1 in the
  // next check takes entry 0.
  EXPECT_EQ(unpack_color(run("/P3 cs 7 sc").fill_rgb), (RgbColor{0, 0, 255}));
  EXPECT_EQ(unpack_color(run("/P3 cs -1 sc").fill_rgb), (RgbColor{255, 0, 0}));
  EXPECT_EQ(unpack_color(run("/P7 cs 5 sc").fill_rgb), (RgbColor{0, 0, 255}));  // 7 bytes: two entries, clamped to the second
  EXPECT_EQ(unpack_color(run("/Big cs").fill_rgb), std::nullopt);
  EXPECT_TRUE(run("/Plain gs").ext_gstate_plain);
  EXPECT_FALSE(run("/Alpha gs").ext_gstate_plain);
  EXPECT_FALSE(run("/Missing gs").ext_gstate_plain);
  // The flag is sticky: after one state that is not plain, a later plain one does not restore it.
  EXPECT_FALSE(run("/Plain gs /Alpha gs /Plain gs").ext_gstate_plain);
}

TEST(TextPaint, SyntheticBold) {
  struct Case {
    std::string content;
    std::string font;
    std::string text;
    bool bold;
  };
  const Case cases[] = {
      {"0 g 0 G 2 Tr 0.4 w", "Helvetica", "Bold", true},
      {"0 g 0 G 2 Tr 0.05 w", "Helvetica", "Bold", false},
      {"0 g 0 G 2 Tr 0.4 w", "Wingdings-Regular", "Bold", false},
      {"0 g 0.3 G 2 Tr 0.4 w", "Helvetica", "Bold", false},
      {"0 g 0 G 2 Tr 0.4 w [2] 0 d", "Helvetica", "Bold", false},
      {"0 g 0 G 2 Tr 0.4 w", "Helvetica", " - ", false},
      {"0 g 0 G 0 Tr 0.4 w", "Helvetica", "Bold", false},
      {"0 g 0 G 6 Tr 0.4 w", "Helvetica", "42", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_stroke_emboldened(paint_after(c.content), c.text, c.font, kIdentityMatrix, 10), c.bold) << c.content;
  }
}

// Applies one matrix to all operations; a cm inside the content would not change it. A parse
// failure gives an empty list and so no box.
ClipBox clip_after(const std::string& content, Matrix ctm = kIdentityMatrix) {
  ClipTracker t;
  auto ops = parse_content_operations(as_bytes(content));
  for (const Operation& op : ops.value_or(std::vector<Operation>{})) t.track(op, ctm);
  return t.box();
}

TEST(ClipTracking, RectangularClipsAndWhatBreaksThem) {
  // The operands of re are x, y, width and height, so the top edge is 20 + 50 = 70.
  const ClipBox one = clip_after("10 20 100 50 re W n");
  ASSERT_TRUE(one.present);
  EXPECT_FLOAT_EQ(one.x0, 10);
  EXPECT_FLOAT_EQ(one.y1, 70);
  // A second clip narrows the first: 0 to 100 meets 50 to 150 in 50 to 100.
  const ClipBox both = clip_after("0 0 100 100 re W n 50 50 100 100 re W n");
  ASSERT_TRUE(both.present);
  EXPECT_FLOAT_EQ(both.x0, 50);
  EXPECT_FLOAT_EQ(both.x1, 100);
  // No box means runs are kept, so a clip that cannot be given as a rectangle hides no text.
  EXPECT_FALSE(clip_after("0 0 10 10 re W n 50 50 10 10 re W n").present);  // empty intersection
  EXPECT_FALSE(clip_after("0 0 m 10 0 l 10 10 l W n").present);
  EXPECT_FALSE(clip_after("q 0 0 10 10 re W n Q").present);
  EXPECT_FALSE(clip_after("Q").present);
  EXPECT_FALSE(clip_after("0 0 10 10 re n").present);
  EXPECT_FALSE(clip_after("0 0 10 10 re W n", Matrix{0, 1, -1, 0, 0, 0}).present);
  // Mode 7 adds the glyph shapes to the clip at ET, after which the known rectangle no longer
  // describes it.
  EXPECT_FALSE(clip_after("0 0 10 10 re W n BT 7 Tr ET").present);
}

TEST(ClipTracking, RunsOutsideTheirClipAreDropped) {
  TextItem inside, outside, image;
  inside.x = 10, inside.y = 10, inside.width = 20, inside.height = 10;
  outside = inside;
  outside.x = 200;
  image = outside;
  image.kind.value = TextItemKind::Image{};
  const ClipBox clip{true, 0, 0, 100, 100};
  EXPECT_FALSE(is_outside_clip(inside, clip));
  EXPECT_TRUE(is_outside_clip(outside, clip));
  // The image lies at the same place as the dropped text but is kept, since the test applies to
  // text.
  EXPECT_FALSE(is_outside_clip(image, clip));
  TextItem near = inside;
  // The run starts 1 past the right edge at 100, and its height of 10 allows a margin of 2.5.
  near.x = 101;  // within the margin of a quarter of the height
  EXPECT_FALSE(is_outside_clip(near, clip));
  std::vector<TextItem> items{inside, outside, image};
  std::vector<ClipBox> clips{clip, clip, clip};
  std::vector<bool> marks{false, true, false};
  // The three vectors must shrink together. Losing the middle entry leaves the image second in the
  // items and both remaining marks false.
  EXPECT_EQ(drop_clipped_runs(items, clips, marks), 1u);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[1].kind.is_image());
  EXPECT_EQ(marks, (std::vector<bool>{false, false}));
}

// Logging must not alter the result: both levels give the same flags, and only the trace level
// gives text.
TEST(ClipTracking, RunsLeftOutAreTracedAndNothingBelowTrace) {
  TextItem inside, outside;
  inside.text = "kept", inside.x = 10, inside.y = 10, inside.width = 20, inside.height = 10;
  outside = inside;
  outside.text = "gone", outside.x = 200;
  const ClipBox clip{true, 0, 0, 100, 100};
  const std::vector<TextItem> items{inside, outside, outside};
  const std::vector<ClipBox> clips{clip, clip};  // the last run has no clip record
  for (auto level : {spdlog::level::trace, spdlog::level::debug}) {
    testing::LogCapture capture("pdf_kestrel::extractor::clip_boundaries");
    spdlog::get("pdf_kestrel::extractor::clip_boundaries")->set_level(level);
    EXPECT_EQ(filter_clipped_runs(items, clips), (std::vector<bool>{true, false, true}));
    EXPECT_EQ(capture.text(), level == spdlog::level::trace
                                  ? "trace run painted outside its clip left out: 4 chars at (200, 10) 20x10\n"
                                  : "");
  }
  EXPECT_EQ(filter_clipped_runs(items, {}), (std::vector<bool>(3, true)));
}

// The seven-byte table holds two whole RGB entries and one spare byte. Reading the first entry
// moves the cursor from 0 to 3, where the next begins.
TEST(IndexedColours, PaletteEntriesFromLookupBytes) {
  const std::vector<std::uint8_t> rgb{255, 0, 128, 10, 20, 30, 7};
  std::size_t cursor = 0;
  EXPECT_EQ(next_colour_from_bytes(rgb, cursor, 3), (RgbColor{255, 0, 128}));
  EXPECT_EQ(cursor, 3u);
  struct Case {
    std::vector<std::uint8_t> table;
    std::size_t components;
    std::optional<std::vector<RgbColor>> palette;
  } cases[] = {
      {{255, 0, 128, 10, 20, 30}, 3, std::vector<RgbColor>{{255, 0, 128}, {10, 20, 30}}},
      {{0, 255}, 1, std::vector<RgbColor>{{0, 0, 0}, {255, 255, 255}}},
      {{0, 0, 0, 255}, 4, std::vector<RgbColor>{{0, 0, 0}}},
      {{1, 2, 3, 4, 5}, 5, std::nullopt},  // more than four components per entry
      {{}, 3, std::vector<RgbColor>{}},
  };
  for (const Case& c : cases) EXPECT_EQ(collect_palette_colours(c.table, c.components), c.palette);
  const ColorSpace shared = shared_palette_variant(true, {{1, 2, 3}});
  EXPECT_EQ(shared.kind, ColorSpaceKind::Indexed);
  ASSERT_TRUE(shared.palette);
  EXPECT_EQ(shared.palette->front(), (RgbColor{1, 2, 3}));
  // The flag decides, even though a palette is passed.
  EXPECT_EQ(shared_palette_variant(false, {{1, 2, 3}}).kind, ColorSpaceKind::Unsupported);
}

}  // namespace
}  // namespace pdf_kestrel
