/*
 * Checks the run geometry functions on small literal boxes, with expected values worked out by
 * hand. Table-driven cases name the input that fails, and the helpers word() and run() put both
 * item and run on baseline 100 of page 1, so that a case differs from an accepted one in a single
 * property. The white-space tests follow the two steps of joining: a blank run first yields a
 * continuation, then the next word run decides whether a space is appended. The last tests cover
 * quarter turns and the extent built up over several runs.
 */
#include "fonts/run_geometry.h"

#include "pdf_kestrel/matrix.h"

#include <gtest/gtest.h>

#include <cmath>

namespace pdf_kestrel {
namespace {

TEST(RunGeometry, VectorAngle) {
  const struct {
    float x, y, degrees;
  } cases[] = {{0, 0, 0}, {0, 1, 90}, {1, 1, 45}, {-1, -0.0001f, 180}, {1, -0.0001f, 0}, {0, -1, 270}};
  for (const auto& c : cases) EXPECT_FLOAT_EQ(vector_angle_degrees(c.x, c.y), c.degrees) << c.x << "," << c.y;
}

TEST(RunGeometry, RunBoundingBox) {
  const struct {
    const char* name;
    // The value after the matrix picks the advance: with 1 the box takes the first advance (50,
    // not 99), with 2 the second (20, not 50).
    RunBoxInput in;
    RunBox box;
  } cases[] = {
      {"upright", {{1, 0, 0, 1, 5, 7}, 1, false, 50, 99, 10, 1}, {5, 7, 50, 10, 0, 1}},
      {"quarter turn", {{0, 1, -1, 0, 100, 200}, 1, false, 50, 0, 10, 1}, {90, 200, 10, 50, 90, 1}},
      {"mirrored scaling", {{1, 0, 0, 1, 100, 200}, 1, false, 30, 0, 10, -1}, {70, 200, 30, 10, 0, 1}},
      {"estimated advance", {{1, 0, 0, 1, 0, 0}, 2, false, 50, 20, 10, 1}, {0, 0, 20, 10, 0, 2}},
      {"zero first row", {{0, 0, 0, 1, 3, 4}, 1, false, 50, 0, 10, 1}, {3, 4, 0, 10, 0, 1}},
      {"zero first row, flipped", {{0, 0, 0, 1, 3, 4}, 1, true, 50, 0, 10, 1}, {3, -6, 0, 10, 0, 1}},
      {"negative size", {{1, 0, 0, 1, 0, 0}, 1, false, 50, 0, -10, 1}, {0, -10, 50, 10, 180, 1}},
  };
  for (const auto& c : cases) {
    const RunBox b = run_bounding_box(c.in);
    EXPECT_FLOAT_EQ(b.x, c.box.x) << c.name;
    EXPECT_FLOAT_EQ(b.y, c.box.y) << c.name;
    EXPECT_FLOAT_EQ(b.width, c.box.width) << c.name;
    EXPECT_FLOAT_EQ(b.height, c.box.height) << c.name;
    EXPECT_FLOAT_EQ(b.rotation, c.box.rotation) << c.name;
    EXPECT_EQ(b.widths_measured, c.box.widths_measured) << c.name;
  }
}

TextItem word(std::string text, float x = 0, float width = 40, float size = 10) {
  TextItem t;
  t.text = std::move(text);
  t.x = x;
  t.y = 100;
  t.width = width;
  t.font_size = size;
  t.page = 1;
  return t;
}

// Every run is 10 high, unrotated and has measured widths, so only place and width vary.
RunBox run(float x, float width, float y = 100) { return RunBox{x, y, width, 10, 0, 1}; }

TEST(RunGeometry, WhiteSpaceContinuation) {
  std::vector<TextItem> items = {word("word")};
  // The word ends at 0 + 40 and the blank starts at 41, a gap of 1 at font size 10; the
  // continuation then ends at 41 + 1 = 42.
  const auto cont = continues_previous_item(std::nullopt, items, run(41, 1), 1);
  ASSERT_TRUE(cont);
  EXPECT_EQ(cont->item_index, 0u);
  EXPECT_FLOAT_EQ(cont->end_x, 42);
  // A second adjacent white-space run extends it.
  const auto longer = continues_previous_item(cont, items, run(42.5f, 1), 1);
  ASSERT_TRUE(longer);
  EXPECT_FLOAT_EQ(longer->end_x, 43.5f);
  const struct {
    const char* name;
    std::vector<TextItem> items;
    RunBox run;
    std::uint32_t page;
  } refused[] = {
      {"no items", {}, run(41, 1), 1},
      {"another page", {word("word")}, run(41, 1), 2},
      {"ends in a space", {word("word ")}, run(41, 1), 1},
      {"ends in Hebrew", {word("\xD7\x90")}, run(41, 1), 1},
      {"zero width", {word("word")}, run(41, 0), 1},
      {"too wide", {word("word")}, run(41, 2), 1},
      {"too far", {word("word")}, run(46, 1), 1},
      {"off the baseline", {word("word")}, run(41, 1, 103), 1},
  };
  for (const auto& c : refused) EXPECT_FALSE(continues_previous_item(std::nullopt, c.items, c.run, c.page)) << c.name;
  // A link item takes no continuation even when its text and position would be accepted.
  TextItem link = word("word");
  link.kind.value = TextItemKind::Link{};
  EXPECT_FALSE(continues_previous_item(std::nullopt, {link}, run(41, 1), 1));
}

TEST(RunGeometry, AppendSpaceForGap) {
  // The continuation belongs to item 0 and ends at x 42 on baseline 100 at size 10; a run at 45.1
  // therefore starts 3.1, or 0.31 of the size, after it.
  const SpaceContinuation cont{0, 42, 100, 10};
  const struct {
    const char* name;
    std::string last;
    RunBox run;
    std::string text;
    float size;
    std::string result;
  } cases[] = {
      {"joined", "word", run(43, 20), "next", 10, "word "},
      {"size ratio 0.84", "word", run(43, 20), "next", 8.4f, "word"},
      {"starts 0.31 after", "word", run(45.1f, 20), "next", 10, "word"},
      {"starts with a space", "word", run(43, 20), " next", 10, "word"},
      {"starts with Arabic", "word", run(43, 20), "\xD8\xA8", 10, "word"},
      {"last ends in a no-break space", "word\xC2\xA0", run(43, 20), "next", 10, "word\xC2\xA0"},
  };
  for (const auto& c : cases) {
    std::vector<TextItem> items = {word(c.last)};
    append_space_for_gap(cont, items, c.run, c.text, c.size);
    EXPECT_EQ(items[0].text, c.result) << c.name;
  }
}

// Counter-clockwise gives (y, -(x + width)) and clockwise (-(y + height), x), both with width and
// height swapped: -(10 + 30) = -40 and -(20 + 40) = -60. Upright only turns a negative width
// round, so 10 with -30 becomes -20 with 30.
TEST(RunGeometry, QuarterTurns) {
  const struct {
    TextOrientation orientation;
    float in[4], out[4];
  } cases[] = {
      {TextOrientation::Ccw, {10, 20, 30, 40}, {20, -40, 40, 30}},
      {TextOrientation::Cw, {10, 20, 30, 40}, {-60, 10, 40, 30}},
      {TextOrientation::Upright, {10, 20, -30, 40}, {-20, 20, 30, 40}},
  };
  for (const auto& c : cases) {
    float x = c.in[0], y = c.in[1], w = c.in[2], h = c.in[3];
    rotate_box_quarter_turns(c.orientation, x, y, w, h);
    EXPECT_FLOAT_EQ(x, c.out[0]);
    EXPECT_FLOAT_EQ(y, c.out[1]);
    EXPECT_FLOAT_EQ(w, c.out[2]);
    EXPECT_FLOAT_EQ(h, c.out[3]);
  }
}

// A horizontal scale of 0 leaves a filled run out of the extent, but not a stroked one. The sign
// of the font size gives the direction: size 0 widens the box without taking part, so only the run
// of size -10 conflicts with the first.
TEST(RunGeometry, RunExtent) {
  RunExtent fill_only;
  extend_run_extent(fill_only, run(0, 10), 0, 0, 10);
  EXPECT_FALSE(fill_only.has_box);
  extend_run_extent(fill_only, run(0, 10), 1, 0, 10);  // stroked: kept
  EXPECT_TRUE(fill_only.has_box);

  RunExtent e;
  extend_run_extent(e, run(0, 10), 0, 1, 10);
  extend_run_extent(e, run(20, 5, 90), 0, 1, 0);  // size 0: box only
  EXPECT_FALSE(e.mixed_direction);
  EXPECT_FLOAT_EQ(e.min_y, 90);
  EXPECT_FLOAT_EQ(e.max_x, 25);
  extend_run_extent(e, run(30, 5), 0, 1, -10);
  EXPECT_TRUE(e.mixed_direction);
}

}  // namespace
}  // namespace pdf_kestrel
