/*
 * Checks the graphics state by running short content strings through the parser and apply(), then
 * comparing the resulting geometry or state with values worked out by hand. Most tests go through
 * run(), while the rectangle choice and the stroke width are also called directly with made-up
 * input. Tables of cases print their content string on failure, so a broken row can be found
 * without a debugger.
 */
#include "pdf_kestrel/extractor/graphics_state.h"

#include "pdf_kestrel/matrix.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {

// Starts from the identity CTM, so coordinates in the strings are page coordinates until a cm. A
// parse failure is reported and then treated as empty content. The result of apply() is ignored,
// so operators it does not handle, such as c or cs, are skipped.
GraphicsState run(const std::string& content, std::uint32_t page = 1) {
  GraphicsState g(page);
  auto ops = parse_content_operations(as_bytes(content));
  EXPECT_TRUE(ops) << content;
  for (const Operation& op : ops.value_or(std::vector<Operation>{})) g.apply(op);
  return g;
}

void expect_rect(const DrawnRect& r, float x, float y, float w, float h) {
  EXPECT_FLOAT_EQ(r.x, x);
  EXPECT_FLOAT_EQ(r.y, y);
  EXPECT_FLOAT_EQ(r.width, w);
  EXPECT_FLOAT_EQ(r.height, h);
}

TEST(GraphicsPaths, FillStrokeAndCloseRules) {
  struct Case {
    std::string content;
    std::size_t filled_rects;  // in the underline list after painting
    std::size_t lines;
  };
  // f completes three drawn sides by itself, S strokes just those three and s adds the fourth. The
  // 0.4 and 49.6 corners lie within 0.5 of the extremes 0 and 50, while 0.6 does not, which pins
  // the tolerance from both sides.
  const Case cases[] = {
      {"0 0 m 100 0 l 100 50 l 0 50 l f", 1, 0},
      {"0 0 m 100 0 l 100 50 l 0 50 l h f", 1, 0},
      {"0 0 m 100 0 l 100 50 l 0 50 l S", 0, 3},
      {"0 0 m 100 0 l 100 50 l 0 50 l h S", 0, 0},  // closed subpaths are not stroked
      {"0 0 m 100 0 l 100 50 l 0 50 l s", 0, 4},
      {"0 0 m 100 0.4 l 100 50 l 0 49.6 l f", 1, 0},
      {"0 0 m 100 0.6 l 100 50 l 0 50 l f", 0, 0},
      {"0 0 m 100 0 l 100 0.8 l 0 0.8 l f", 0, 1},  // extent not above 1: no rectangle, a rule
      {"5 5 l 10 10 l S", 0, 0},                     // l before m adds nothing
      {"0 0 m 1 2 3 4 5 6 c 10 0 l S", 0, 1},        // curves are ignored
  };
  for (const Case& c : cases) {
    const PageGeometry g = run(c.content).finish();
    EXPECT_EQ(g.underline_rects.size(), c.filled_rects) << c.content;
    EXPECT_EQ(g.lines.size(), c.lines) << c.content;
  }
  // The skipped curve does not move the current point, so the line starts at x 0 and not at the
  // curve's end, x 5.
  const PageGeometry curve = run("0 0 m 1 2 3 4 5 6 c 10 0 l S").finish();
  ASSERT_EQ(curve.lines.size(), 1u);
  EXPECT_FLOAT_EQ(curve.lines[0].x1, 0);
}

TEST(GraphicsPaths, RectanglesUnderTheCtm) {
  const PageGeometry painted = run("2 0 0 3 5 7 cm 10 10 50 20 re f").finish();
  ASSERT_EQ(painted.page_rects.size(), 1u);
  // Each origin is scaled and then shifted: 10 * 2 + 5 = 25 and 10 * 3 + 7 = 37. The size is only
  // scaled, to 100 by 60.
  expect_rect(painted.page_rects[0], 25, 37, 100, 60);
  ASSERT_EQ(painted.underline_rects.size(), 1u);
  // Without painting, the re rectangle still counts for the page but not for underlines.
  const PageGeometry unpainted = run("2 0 0 3 5 7 cm 10 10 50 20 re n").finish();
  EXPECT_EQ(unpainted.page_rects.size(), 1u);
  EXPECT_TRUE(unpainted.underline_rects.empty());
  // Mirrored axes keep their signed size.
  expect_rect(run("-1 0 0 1 100 0 cm 10 10 50 20 re n").finish().page_rects[0], 90, 10, -50, 20);
  // A quarter turn transforms the corners instead of collapsing the box.
  expect_rect(run("0 1 -1 0 100 0 cm 10 10 50 20 re n").finish().page_rects[0], 70, 10, 20, 50);
  // The same quarter turn through a filled path: the corners land on x 80 and 100 and on y 0 and
  // 50, so width and height swap.
  const PageGeometry turned_fill = run("0 1 -1 0 100 0 cm 0 0 m 50 0 l 50 20 l 0 20 l f").finish();
  ASSERT_EQ(turned_fill.underline_rects.size(), 1u);
  expect_rect(turned_fill.underline_rects[0], 80, 0, 20, 50);
}

// Rules drawn as fills: a thin rectangle filled in a colour, by re or by a path, is a drawn
// line along its middle; a thick one, a white one, a clipped or unpainted one is none.
TEST(GraphicsPaths, ThinFilledRectanglesAreRules) {
  struct Case {
    const char* content;
    std::size_t lines;
  };
  // The path row has a height of only .48, so it depends on the second try in fill() with a zero
  // minimum extent. The pattern row has no numeric colour operand and therefore counts as not
  // white.
  const Case cases[] = {
      {"92.7 690.6 256.26 .48 re f", 1},
      {"207 409 0.96 45.96 re f", 1},
      {"/Pattern cs /P1 scn 21 718 135 0.72 re f", 1},  // a dashed rule filled with a pattern
      {"q 1 0 0 1 348.96 691.08 cm 0 0 m 85.86 0 l 85.86 -.48 l 0 -.48 l f Q", 1},
      {"10 10 100 0.5 re 10 30 100 0.5 re f", 2},
      {"10 10 100 20 re f", 0},
      {"10 10 8 1 re f", 0},    // too short for a rule
      {"1 g 10 10 100 1 re f", 0},  // white on white
      {"10 10 100 1 re W n", 0},
      {"10 10 100 1 re n", 0},
  };
  for (const Case& c : cases) {
    const PageGeometry g = run(c.content).finish();
    EXPECT_EQ(g.lines.size(), c.lines) << c.content;
  }
  const PageGeometry g = run("92.7 690.6 256.26 .48 re f 207 409 0.96 45.96 re f").finish();
  ASSERT_EQ(g.lines.size(), 2u);
  // The lines come back sorted by page and then x1, so 92.7 precedes 207.48 whatever the drawing
  // order.
  EXPECT_FLOAT_EQ(g.lines[0].x1, 92.7f);
  EXPECT_FLOAT_EQ(g.lines[0].x2, 92.7f + 256.26f);
  EXPECT_FLOAT_EQ(g.lines[0].y1, 690.6f + 0.24f);
  // An upright rule is centred across its width: 207 + 0.96 / 2 = 207.48.
  EXPECT_FLOAT_EQ(g.lines[1].x1, 207.48f);
  EXPECT_FLOAT_EQ(g.lines[1].y2, 409 + 45.96f);
}

TEST(GraphicsPaths, PageRectangleChoice) {
  auto rects = [](int n, float x0) {
    std::vector<DrawnRect> out;
    for (int i = 0; i < n; ++i) out.push_back({x0 + 10.0f * i, 0, 5, 5, 1});
    return out;
  };
  // Five fills are fewer than three times two clips, but fewer than four clips is enough for the
  // fills to win; with four clips, the next check goes the other way.
  EXPECT_EQ(choose_page_rects({}, rects(5, 0), rects(2, 500)).size(), 5u);
  EXPECT_EQ(choose_page_rects({}, rects(5, 0), rects(4, 500))[0].x, 500.0f);
  EXPECT_EQ(choose_page_rects(rects(1, 7), rects(5, 0), {}).size(), 1u);
  // Near-duplicate clip rectangles collapse before counting.
  auto dupes = rects(2, 500);
  // Its keys equal those of the rectangle at 500, so it sorts next to it although added last, and
  // is dropped for differing by less than half a point.
  dupes.push_back({500.2f, 0.1f, 5, 5, 1});
  EXPECT_EQ(choose_page_rects({}, {}, dupes).size(), 2u);
  EXPECT_TRUE(choose_page_rects({}, {}, {}).empty());
  // W reads the three open sides before n discards them and closes them to the m point, giving 50
  // by 30.
  const PageGeometry clip = run("10 10 m 60 10 l 60 40 l 10 40 l W n").finish();
  ASSERT_EQ(clip.page_rects.size(), 1u);
  expect_rect(clip.page_rects[0], 10, 10, 50, 30);
}

TEST(GraphicsState, WhiteFillByColourOperator) {
  struct Case {
    std::string content;
    bool white;
  };
  // The threshold is strict, so 0.95 is not white. A name given to g leaves the earlier white in
  // place, whereas a single number given to scn clears it.
  const Case cases[] = {{"0.96 g", true},     {"0.95 g", false},       {"0 0 0 0 k", true}, {"1 1 1 rg", true},
                        {"1 1 1 rg 1 scn", false}, {"0.96 g /X g", true}, {"1 1 1 sc", true},  {"0.5 g", false}};
  for (const Case& c : cases) EXPECT_EQ(run(c.content).fill_is_white(), c.white) << c.content;
}

TEST(GraphicsState, SaveRestore) {
  GraphicsState g = run("q 2 0 0 2 0 0 cm 3 w 0.99 g Q");
  EXPECT_EQ(g.ctm(), kIdentityMatrix);
  EXPECT_FLOAT_EQ(g.line_width(), 1);
  EXPECT_FALSE(g.fill_is_white());
  // A Q with nothing saved is ignored, and the width set afterwards still applies.
  EXPECT_EQ(run("Q Q 2 w").line_width(), 2);
  // Deep nesting is capped but stays balanced.
  std::string deep;
  // Of these saves, 50 are only counted. The first 50 restores use up that count, and the stored
  // ones then bring the width back from 5 to 2.
  for (std::size_t i = 0; i < kMaxSavedStates + 50; ++i) deep += "q ";
  deep += "5 w ";
  for (std::size_t i = 0; i < kMaxSavedStates + 50; ++i) deep += "Q ";
  GraphicsState d = run("2 w " + deep);
  EXPECT_FLOAT_EQ(d.line_width(), 2);
  EXPECT_EQ(d.saved_depth(), 0u);
}

TEST(GraphicsState, StrokeWidthUsesTheNormal) {
  const Matrix scale3{3, 0, 0, 3, 0, 0};
  // A zero-length segment has no normal, so the scale of 3 is not applied; the horizontal one
  // below gives 2 * 3 = 6.
  EXPECT_FLOAT_EQ(stroked_segment_width(scale3, 2, 0, 0, 0, 0), 2);
  EXPECT_FLOAT_EQ(stroked_segment_width(scale3, 2, 0, 0, 10, 0), 6);
  const Matrix squash{1, 0, 0, 0.5f, 0, 0};
  EXPECT_FLOAT_EQ(stroked_segment_width(squash, 2, 0, 0, 10, 0), 1);  // horizontal line, vertical normal
  const PageGeometry g = run("4 w 0 0 m 10 0 l S").finish();
  ASSERT_EQ(g.stroked_segments.size(), 1u);
  EXPECT_FLOAT_EQ(g.stroked_segments[0].width, 4);
}

}  // namespace
}  // namespace pdf_kestrel
