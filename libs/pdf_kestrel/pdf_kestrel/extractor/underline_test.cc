/*
 * Runs the decoration detector on small hand-placed pages and compares the flags it sets with
 * expected marks. The builders make text items, bars and strokes, and marks passes them through
 * detect_underlines and writes one letter per item. The last two tests go around marks: one feeds
 * the result of decoration_segments to segment_fits_text, the other calls the span and marker
 * predicates directly.
 */
#include "pdf_kestrel/extractor/underline.h"

#include <gtest/gtest.h>

#include <limits>

namespace pdf_kestrel {
namespace {

TextItem word(std::string text, float x, float y, float width, float size = 10) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = width, t.height = size, t.font_size = size;
  return t;
}
// The closing 1, here and in stroke, equals the page number the tests pass to the detector.
DrawnRect bar(float x, float y, float w, float h = 1) { return DrawnRect{x, y, w, h, 1}; }
StrokedSegment stroke(float x0, float y0, float x1, float y1, float width = 1) {
  return StrokedSegment{x0, y0, x1, y1, width, 1};
}

// One letter per item: U underlined, S struck, B both, - neither.
std::string marks(std::vector<TextItem> items, const std::vector<DrawnRect>& rects,
                  const std::vector<StrokedSegment>& strokes) {
  // The items come in by value, so the flags set here stay in this copy and a caller can reuse its
  // own items.
  detect_underlines(items, rects, strokes, 1);
  std::string out;
  for (const TextItem& t : items) out += t.underline ? (t.strikethrough ? 'B' : 'U') : (t.strikethrough ? 'S' : '-');
  return out;
}

// Most cases use a word from x 100 to 120 with its baseline at y 100 and size 10, so a mark at
// 97.5 or 98 lies just below the baseline and one at 103.5 runs through the letters. A strike may
// overrun the word by 5 units, to 125, but not by 20, to 140.
TEST(Underlines, DecorationAgainstOtherRules) {
  TextItem upside_down = word("flipped", 100, 100, 20);
  // The top edge, 100 + 10 = 110, is the baseline at this rotation, so the stroke at 111 is 1 unit
  // to the underline side.
  upside_down.rotation = 180;
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<TextItem> items;
    std::vector<DrawnRect> rects;
    std::vector<StrokedSegment> strokes;
    const char* expected;
  } cases[] = {
      {"thin filled rect below the baseline", {word("word", 100, 100, 20)}, {bar(100, 97.5f, 20)}, {}, "U"},
      {"the same rect through the word", {word("word", 100, 100, 20)}, {bar(100, 103.5f, 20)}, {}, "S"},
      {"a stroke too wide for decoration", {word("word", 100, 100, 20)}, {}, {stroke(100, 98, 120, 98, 3)}, "-"},
      {"a stroked underline", {word("word", 100, 100, 20)}, {}, {stroke(100, 98, 120, 98)}, "U"},
      {"a form line under words with wide gaps",
       {word("Name", 100, 100, 20), word("Date", 150, 100, 20), word("Place", 200, 100, 20)},
       {},
       {stroke(100, 98, 220, 98)},
       "---"},
      {"a fraction bar over its denominator",
       {word("1", 100, 105, 5), word("2", 100, 92, 5)},
       {bar(99, 102.5f, 7)},
       {},
       "--"},
      {"a strike running far past the word", {word("word", 100, 100, 20)}, {bar(100, 103.5f, 40)}, {}, "-"},
      {"a strike running a little past it", {word("word", 100, 100, 20)}, {bar(100, 103.5f, 25)}, {}, "S"},
      // The line passes above the small digit's own strike band; it is struck with its word.
      {"a struck word takes the digit after it",
       {word("word", 100, 100, 20), word("1", 120.5f, 96, 3, 6)},
       {bar(100, 103, 24)},
       {},
       "SS"},
      {"a strike crossed by a vertical rule",
       {word("word", 100, 100, 20)},
       {bar(100, 103.5f, 20)},
       {stroke(110, 90, 110, 120)},
       "-"},
      {"upside-down text underlined above its top", {upside_down}, {}, {stroke(100, 111, 120, 111)}, "U"},
      {"coordinates that are not numbers", {word("word", 100, 100, 20)},
       {bar(nan, 97.5f, 20), bar(100, nan, 20)}, {stroke(100, nan, 120, 98)}, "-"},
  };
  for (const Case& c : cases) EXPECT_EQ(marks(c.items, c.rects, c.strokes), c.expected) << c.name;
}

TEST(Underlines, TableBordersUnderCellTextAreNoUnderlines) {
  // Three stacked cells, each bordered by a thin rectangle, text resting on each border.
  std::vector<DrawnRect> rects{{100, 100, 80, 20, 1}, {100, 120, 80, 20, 1}, {100, 140, 80, 20, 1}};
  // Each text sits 3 units above a border, near enough for an underline, so only the neighbouring
  // cells and rules can turn the line down.
  for (float y : {100.0f, 120.0f, 140.0f, 160.0f}) rects.push_back(bar(100, y, 80));
  std::vector<TextItem> items{word("first cell", 105, 103, 70), word("second cell", 105, 123, 70),
                              word("third cell", 105, 143, 70)};
  EXPECT_EQ(marks(items, rects, {}), "---");
  // With the page holding only the one border, it is taken as an underline.
  EXPECT_EQ(marks({items[1]}, {bar(100, 120, 80)}, {}), "U");
}

TEST(Underlines, OnlyMeasuredTextCanBeMarkedAndNoFlagIsCleared) {
  TextItem image = word("img", 100, 100, 20);
  image.kind.value = TextItemKind::Image{};
  TextItem unmeasured = word("guess", 100, 100, 20);
  unmeasured.measured_width = false;
  TextItem already = word("kept", 300, 100, 20);
  already.underline = already.strikethrough = true;
  // The bar runs from 90 to 130 just below the first four items, so position cannot be what keeps
  // them unmarked. The fifth, at x 300, is out of its reach and shows that flags set beforehand
  // survive.
  const std::vector<TextItem> items{image, word("", 100, 100, 20), word("zero", 100, 100, 0), unmeasured, already};
  EXPECT_EQ(marks(items, {bar(90, 97.5f, 40)}, {}), "----B");
}

TEST(Underlines, SegmentFitRejectsDashedRowsAndRulesBesideCells) {
  const std::vector<TextItem> items{word("word", 100, 100, 20)};
  struct Case {
    const char* name;
    std::vector<DrawnRect> rects;
    std::vector<StrokedSegment> strokes;
    bool fits;
  } cases[] = {
      {"an underline alone", {bar(100, 97.5f, 20)}, {}, true},
      {"one dash of a broken row", {bar(100, 97.5f, 20), bar(140, 97.5f, 20), bar(180, 97.5f, 20)}, {}, false},
      {"a rule ending at a vertical rule", {bar(100, 97.5f, 20)}, {stroke(120, 80, 120, 120)}, true},
      {"the same rule in a stack of three",
       {bar(100, 97.5f, 20), bar(100, 80, 20), bar(100, 60, 20)},
       {stroke(120, 50, 120, 120)},
       false},
  };
  for (const Case& c : cases) {
    // Strokes come before rectangles in the result. Index 0 is still the first bar, because the
    // strokes used here are vertical and a segment needs x0 < x1.
    const auto segments = underline::decoration_segments(c.rects, c.strokes, 1);
    EXPECT_EQ(segment_fits_text(0, segments, items, c.rects, c.strokes, 1), c.fits) << c.name;
  }
}

TEST(Underlines, SpansAndMarkerPredicates) {
  // The overlap is 9 units, from 1 to 10, of spans 10 and 11 long.
  EXPECT_TRUE(underline::spans_mostly_overlap(0, 10, 1, 12));
  EXPECT_FALSE(underline::spans_mostly_overlap(0, 10, 0, 16));  // more than 1.5 times longer
  EXPECT_FALSE(underline::spans_mostly_overlap(0, 10, 5, 15));  // half overlapping
  EXPECT_FALSE(underline::spans_mostly_overlap(0, 1, 0, 1));    // too short
  const TextItem w = word("word", 100, 100, 20);
  const TextItem* row[] = {&w};
  const DecorationSegment seg{100, 124, 104};
  // The word ends at 120, so the gap is 0.5, under the limit of 2, and the marker ends at 123.5,
  // inside the strike that ends at 124.
  EXPECT_TRUE(underline::marker_follows_struck_word(word("12", 120.5f, 104, 3, 6), row, seg));
  EXPECT_FALSE(underline::marker_follows_struck_word(word("12a", 120.5f, 104, 3, 6), row, seg));
  EXPECT_FALSE(underline::marker_follows_struck_word(word("1", 123, 104, 3, 6), row, seg));  // gap 3 ≥ 0.2 × 10
  EXPECT_FALSE(underline::marker_follows_struck_word(word("1", 120.5f, 104, 3, 8), row, seg));  // not small
  const TextItem digits = word("2024", 100, 100, 20);
  const TextItem* number_row[] = {&digits};
  // The positions are those of the accepted marker; a preceding word made of digits is what
  // refuses it.
  EXPECT_FALSE(underline::marker_follows_struck_word(word("1", 120.5f, 104, 3, 6), number_row, seg));
}

}  // namespace
}  // namespace pdf_kestrel
