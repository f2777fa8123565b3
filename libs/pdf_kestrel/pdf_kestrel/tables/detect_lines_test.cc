/*
 * Pins down the ruled-lines detector stage by stage and then end to end: drawn lines become rules,
 * rules and text items become candidate tables, and candidates are scored, thinned out and
 * ordered. A RuleSegment is written (position, start, end), which is the height and x range of a
 * horizontal rule, or the x and height range of a vertical one. Heights grow upward, so "top
 * first" means falling y. The stage tests build small rules and items by hand, while the
 * text-anchor tests send whole pages through anchor_tables. Two tests also read the detector's
 * log, so the wording of those messages is held fixed too.
 */
#include "pdf_kestrel/tables/detect_lines.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "pdf_kestrel/lib.h"
#include "pdf_kestrel/tables/rule_fixtures.h"
#include "pdf_kestrel/tables/table_checks.h"
#include "pdf_kestrel/test_pdf.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

using testing::rule_fixture_item;
using testing::RuledPage;

// NaN is unequal to itself, so a list that holds one can't be compared with EXPECT_EQ; expected
// lists leave it out, or the test asks std::isnan.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Runs the two stages in the order they depend on each other: drawn lines to rules, then rules and
// items to tables. The raw lines go in a second time because strokes too short to become rules
// still count towards the limit on drawn lines in a box. Both calls must get the same page number.
std::vector<TextAnchorTable> anchor_tables(const RuledPage& page, std::uint32_t number = 1) {
  const PageRules rules = page_rule_segments(page.lines, number);
  return text_anchor_rule_tables(page.items, rules.horizontal, rules.vertical, page.lines, number);
}

// Two limits are bracketed here: along a rule a gap of 5 (195 to 200) closes and one of 7 (193 to
// 200) stays, and across it 1.5 merges and 2.5 does not. A merged rule lies at the mean position,
// (500 + 501.5) / 2 = 500.75. Both pieces are 200 long, so this case can't tell a plain mean from
// one weighted by length.
TEST(RuleSegments, PiecesMergeIntoLogicalRules) {
  struct Case {
    const char* name;
    std::vector<RuleSegment> pieces;
    // Order counts in the comparison: higher positions come first, and pieces at one position run
    // by rising start.
    std::vector<RuleSegment> merged;
  } cases[] = {
      {"collinear 5 apart", {{500, 200, 300}, {500, 100, 195}}, {{500, 100, 300}}},
      {"collinear 7 apart", {{500, 100, 193}, {500, 200, 300}}, {{500, 100, 193}, {500, 200, 300}}},
      {"overlapping 1.5 apart in position", {{500, 100, 300}, {501.5f, 150, 350}}, {{500.75f, 100, 350}}},
      {"overlapping 2.5 apart in position",
       {{500, 100, 300}, {502.5f, 150, 350}},
       {{502.5f, 150, 350}, {500, 100, 300}}},
      {"a piece inside another", {{400, 100, 500}, {400, 200, 250}}, {{400, 100, 500}}},
      {"top first", {{100, 0, 50}, {300, 0, 50}, {200, 0, 50}}, {{300, 0, 50}, {200, 0, 50}, {100, 0, 50}}},
      {"none", {}, {}},
  };
  // Compares floats exactly, which holds because values such as 500.75 and 502.5 have exact binary
  // forms. New cases should keep to such numbers.
  for (const Case& c : cases) EXPECT_EQ(merge_rule_segments(c.pieces), c.merged) << c.name;

  // Pieces without a number in a coordinate drop out.
  EXPECT_EQ(merge_rule_segments(std::vector<RuleSegment>{{kNaN, 0, 50}, {300, 0, 50}, {300, kNaN, 50}, {200, 0, kNaN}}),
            (std::vector<RuleSegment>{{300, 0, 50}}));
}

TEST(RuleSegments, GroupsBySpanWithinEight) {
  // Ends 8 off the first rule of a group join it, 9 off open a new group.
  const std::vector<RuleSegment> rules{{500, 100, 300}, {480, 108, 308}, {460, 109, 309}, {700, 100, 300}};
  // Rule 460 starts 1 away from rule 480 but 9 away from rule 700, the first of the group.
  // Measuring from the first rule keeps a group from drifting sideways one small step at a time.
  EXPECT_EQ(group_rules_by_span(rules),
            (std::vector<RuleGroup>{{{700, 100, 300}, {500, 100, 300}, {480, 108, 308}}, {{460, 109, 309}}}));

  // Within 8 of two groups: the closer one, the earlier on equal distance.
  struct Case {
    RuleSegment rule;
    // The second rule starts 10 off the first and so opens group 1. A start of 107 is 7 from group
    // 0 and 3 from group 1, while 105 is 5 from both and falls to group 0.
    std::size_t group;
  } cases[] = {{{460, 107, 307}, 1}, {{460, 105, 305}, 0}};
  for (const Case& c : cases) {
    const std::vector<RuleSegment> two{{500, 100, 300}, {480, 110, 310}, c.rule};
    const std::vector<RuleGroup> groups = group_rules_by_span(two);
    ASSERT_EQ(groups.size(), 2u);
    // The rule under test is the lowest of the three, so it stands last in whichever group took
    // it.
    EXPECT_EQ(groups[c.group].back(), c.rule) << c.rule.start;
  }
}

// The box comes from the two rules: x from 90 to 400, height from 645 to 705. The items are listed
// out of reading order so that the result has to come from sorting, and the indices checked below
// are places in this list.
TEST(RuleTextLines, LinesAndColumnStartsInTheBox) {
  std::vector<TextItem> items{
      rule_fixture_item("b", 200, 701, 1),  // same line as "a", sorted by x
      rule_fixture_item("a", 100, 700, 1),     rule_fixture_item("next", 100, 690, 1),
      rule_fixture_item("far", 600, 690, 1),    // right of the box by more than 6
      rule_fixture_item("   ", 150, 690, 1),    // blank
      rule_fixture_item("other", 100, 690, 2),  // another page
      rule_fixture_item("low", 100, 640, 1),    // below the box by more than 2
  };
  // The image has text and shares its height with "next", so nothing but its kind can keep it out
  // of the second line.
  items.push_back(rule_fixture_item("img", 120, 690, 1));
  items.back().kind.value = TextItemKind::Image{};
  const std::vector<RuleSegment> rules{{705, 90, 400}, {645, 90, 400}};
  const std::vector<RuleTextLine> lines = text_lines_in_rule_box(items, rules, 1);
  ASSERT_EQ(lines.size(), 2u);
  // The line takes the height of its highest item, 701, and not the mean of 701 and 700.
  EXPECT_EQ(lines[0].y, 701);
  ASSERT_EQ(lines[0].items.size(), 2u);
  // The first member of the pair is the item's index in the input, so "a" (1) comes before "b" (0)
  // once the line is sorted by x.
  EXPECT_EQ(lines[0].items[0].first, 1u);
  EXPECT_EQ(lines[0].items[1].first, 0u);
  ASSERT_EQ(lines[1].items.size(), 1u);
  EXPECT_EQ(lines[1].items[0].first, 2u);
  EXPECT_TRUE(text_lines_in_rule_box({}, rules, 1).empty());

  // Column starts: gaps of 5 join, 7 part.
  auto line_of = [](std::vector<std::pair<float, float>> spans, std::vector<TextItem>& store) {
    store.clear();
    for (auto [x, w] : spans) {
      store.push_back(rule_fixture_item("w", x, 500, 1));
      // The fixture derives a width from the text; the gap cases need exact right edges, so it is
      // replaced.
      store.back().width = w;
    }
    RuleTextLine line{500, {}};
    // Pointers are taken in a second loop, once the store is full, because a push_back can move
    // the items and leave earlier pointers dangling.
    for (std::size_t i = 0; i < store.size(); ++i) line.items.emplace_back(i, &store[i]);
    return line;
  };
  // One store for each line: the lines point into them, and line_of clears the store it is given,
  // so sharing one would break the lines built before.
  std::vector<TextItem> a, b, c;
  // The spans are 100..120, 125..145 and 152..172. The gap of 5 joins the first two and the gap of
  // 7 starts a column at 152.
  const RuleTextLine three = line_of({{100, 20}, {125, 20}, {152, 20}}, a);
  EXPECT_EQ(line_column_starts(three), (std::vector<float>{100, 152}));
  const RuleTextLine also_two = line_of({{100, 10}, {300, 10}}, b);
  // The second item starts at 300, inside the first one's 100..500, and its NaN width must neither
  // open a column nor spoil the merged span.
  const RuleTextLine one = line_of({{100, 400}, {300, kNaN}}, c);
  EXPECT_EQ(line_column_starts(one), (std::vector<float>{100}));
  // The most starts win; of equal counts the later line.
  const std::vector<RuleTextLine> set{one, three, also_two};
  // Two lines have two starts each. The later one wins, which gives 100 and 300 instead of 100 and
  // 152.
  EXPECT_EQ(columns_from_text_lines(set), (std::vector<float>{100, 300}));
  EXPECT_EQ(columns_from_text_lines({}), std::nullopt);
  // The same spans as in the first line, out of order, so the merge can't rely on its caller
  // having sorted them.
  const std::pair<float, float> spans[] = {{152, 172}, {100, 120}, {125, 145}};
  EXPECT_EQ(merged_span_starts(spans), (std::vector<float>{100, 152}));
}

// Distance runs from the item's left edge at 100, so 90 and 110 tie at 10 and the first is taken.
// Measured from the item's middle, 110 would be closer. A NaN boundary loses to any number, even
// when it is listed first.
TEST(RuleTextLines, NearestBoundaryTakesTheFirstOnTies) {
  const TextItem item = rule_fixture_item("x", 100, 500, 1);
  struct Case {
    std::vector<float> values;
    std::optional<std::size_t> index;
  } cases[] = {{{}, std::nullopt}, {{90, 110, 100}, 2}, {{90, 110}, 0}, {{kNaN, 130}, 1}};
  for (const Case& c : cases) EXPECT_EQ(nearest_boundary_index(item, c.values), c.index) << c.values.size();
}

TEST(RuleSegments, EvenSpacingNeedsFiveRules) {
  auto rules_at = [](std::vector<float> ys) {
    std::vector<RuleSegment> out;
    for (float y : ys) out.push_back({y, 0, 100});
    return out;
  };
  struct Case {
    const char* name;
    std::vector<float> ys;
    bool even;
  } cases[] = {
      {"four even rules", {700, 680, 660, 640}, false},
      {"five, gaps within 2 per cent", {700, 680, 660.2f, 640, 620.2f}, true},
      {"five, one gap 10 per cent off", {700, 680, 658, 640, 620}, false},
      {"five at one place", {700, 700, 700, 700, 700}, false},
      {"five with a NaN", {700, 680, kNaN, 640, 620}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(rules_evenly_spaced(rules_at(c.ys)), c.even) << c.name;
}

// Builds a table with no column boundaries. The covered indices stand for no real items: scoring
// uses how many there are, and selection whether two tables share one. Row boundaries come last so
// that cases that don't need them can leave them out.
DetectedTable table_of(CellGrid cells, std::vector<std::size_t> covered, std::vector<float> rows = {}) {
  return DetectedTable({}, std::move(rows), std::move(cells), std::move(covered));
}

// The expected numbers fit 25 for a filled cell, 80 for a filled row and column together, 100 for
// a covered item, and 4 off for an empty cell. One filled cell of nine gives 25 + 80 - 32 = 73,
// and the full 2 x 2 table gives 100 + 160 + 400 = 660.
TEST(TableSelection, ScoresFloorAtZero) {
  struct Case {
    const char* name;
    DetectedTable table;
    // Unsigned, so the deduction for empty cells has to stop at 0. Nine empty cells with nothing
    // to set against them would otherwise wrap round to a huge score and win the selection.
    std::uint64_t score;
  } cases[] = {
      {"nothing", table_of({}, {}), 0},
      {"no rows, 7 covered", table_of({}, {0, 1, 2, 3, 4, 5, 6}), 700},
      {"3 x 3, one filled cell", table_of({{"a", "", ""}, {"", "", ""}, {"", "", ""}}, {}), 73},
      {"3 x 3, all empty", table_of({{"", "", ""}, {"", "", ""}, {"", "", ""}}, {}), 0},
      {"2 x 2 full, 4 covered", table_of({{"a", "b"}, {"c", "d"}}, {0, 1, 2, 3}), 100 + 40 + 120 + 400},
      {"later row longer than the first", table_of({{"a"}, {"b", "c", "d"}}, {}), 0},
  };
  for (const Case& c : cases) EXPECT_EQ(detected_table_score(c.table), c.score) << c.name;
}

TEST(TableSelection, KeepsTheBestDisjointTablesTopFirst) {
  // Both score 300 and share item 2: the one covering three items survives.
  CellGrid sparse(22, std::vector<std::string>(2));
  // Four filled cells of 44 bring 100 + 160, and the 40 empty ones take 160 off again. With two
  // covered items at 100 each the table ends at 300, the same as three covered items without a
  // grid.
  sparse[0] = {"a", "b"};
  sparse[1] = {"c", "d"};
  const DetectedTable two_items = table_of(sparse, {2, 3}, {700});
  const DetectedTable three_items = table_of({}, {2, 3, 4}, {650});
  // Guards the premise: if the scoring changes and the tie is gone, the loop below would no longer
  // test the tie-break, so the test stops here.
  ASSERT_EQ(detected_table_score(two_items), detected_table_score(three_items));
  // Tried in both orders, so that the survivor can't be decided by its place in the input.
  for (const auto& order : {std::vector{two_items, three_items}, std::vector{three_items, two_items}}) {
    const std::vector<DetectedTable> kept = select_disjoint_tables(order);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].item_indices, (std::vector<std::size_t>{2, 3, 4}));
  }

  // A higher score wins over more items; survivors come out by first row boundary, a
  // table without row boundaries counting as 0.
  const DetectedTable best = table_of({{"a", "b"}, {"c", "d"}}, {4}, {300});  // 100 + 40 + 120 + 100
  // The best table scores 360 and shares item 4 with three_items, which scores 300 and is dropped
  // although it covers more items. The other three share nothing and stay, so four tables are
  // left.
  const std::vector<DetectedTable> kept = select_disjoint_tables(
      {three_items, best, table_of({}, {8}, {}), table_of({}, {9}, {-10}), table_of({}, {10}, {600})});
  std::vector<float> tops;
  // NaN marks the table without row boundaries, so that the order check below can tell it from a
  // table whose first boundary really is 0.
  for (const DetectedTable& t : kept) tops.push_back(t.row_ys.empty() ? kNaN : t.row_ys[0]);
  ASSERT_EQ(tops.size(), 4u);
  EXPECT_EQ(tops[0], 600);
  EXPECT_EQ(tops[1], 300);
  EXPECT_TRUE(std::isnan(tops[2]));
  // A first boundary of -10 lies below the 0 that stands in for a missing one, so this table comes
  // last.
  EXPECT_EQ(tops[3], -10);
  EXPECT_TRUE(select_disjoint_tables({}).empty());
}

TEST(TableSelection, CombineKeepsTheFirstListWhole) {
  // These two share item 1 and still both come through: the first list is taken as already
  // settled.
  const std::vector<DetectedTable> first{table_of({}, {1, 2}, {100}), table_of({}, {1}, {90})};
  // The second list's tables are tested against the first list only, not each other.
  const std::vector<DetectedTable> second{table_of({}, {2, 9}, {300}), table_of({}, {5}, {200}),
                                          table_of({}, {5, 6}, {50})};
  std::vector<float> tops;
  for (const DetectedTable& t : combine_table_lists(first, second)) tops.push_back(t.row_ys[0]);
  // The table at 300 is gone because it shares item 2 with the first list. Those at 200 and 50
  // share item 5 with each other and both stay, and the joined result is sorted top first again.
  EXPECT_EQ(tops, (std::vector<float>{200, 100, 90, 50}));
  EXPECT_TRUE(tables_share_item(first[0], second[0]));
}

// The slack is 6 across and 2 in height, limits included: a start of 94 passes against a left side
// of 100 and 93 fails, and a height of 602 passes against a top of 600 and 603 fails.
TEST(RuleBoxes, PredicatesUseTheirSlack) {
  const RuleBox box{100, 300, 500, 600};  // left, right, bottom, top
  struct RuleCase {
    RuleSegment rule;
    // The two tests read the same three numbers differently: inside takes the position as a
    // height, overlaps takes it as an x. A rule that passes one is thus expected to fail the other
    // here.
    bool inside, overlaps;
  } rules[] = {
      {{598, 94, 306}, true, false},    // horizontal within the slack
      {{603, 100, 300}, false, false},  // 3 above the top
      {{550, 93, 300}, false, false},   // starts 7 left
      {{94, 480, 620}, false, true},    // vertical 6 left of the box, crossing it
      {{200, 602, 700}, false, true},   // vertical starting 2 above the top
      {{200, 603, 700}, false, false}, {{kNaN, 100, 300}, false, false},
  };
  for (const RuleCase& c : rules) {
    EXPECT_EQ(rule_inside_box(c.rule, box), c.inside) << c.rule.position << " " << c.rule.start;
    EXPECT_EQ(rule_overlaps_box(c.rule, box), c.overlaps) << c.rule.position << " " << c.rule.start;
  }

  struct ItemCase {
    const char* name;
    TextItem item;
    // The three tests differ in what they ask of an item. Overlap needs visible text and looks at
    // the item's whole width, the centre test looks at its middle and accepts blanks, and the band
    // test also refuses an item lying on the bottom rule. An item 20 wide at x = 74 ends at 94 and
    // overlaps, but its middle at 84 is outside.
    bool overlaps, centred, in_band;
  } items[] = {
      {"inside", rule_fixture_item("abcd", 150, 550, 1), true, true, true},
      {"on the bottom rule", rule_fixture_item("abcd", 150, 500, 1), true, true, false},
      {"2 below the bottom", rule_fixture_item("abcd", 150, 498, 1), true, true, false},
      {"ends 6 left of the box", rule_fixture_item("abcd", 74, 550, 1), true, false, false},
      {"centre 6 right of the box", rule_fixture_item("abcd", 296, 550, 1), true, true, true},
      {"other page", rule_fixture_item("abcd", 150, 550, 2), false, false, false},
      {"blank", rule_fixture_item("  ", 150, 550, 1), false, true, false},
  };
  for (const ItemCase& c : items) {
    EXPECT_EQ(text_item_overlaps_box(c.item, 1, box), c.overlaps) << c.name;
    EXPECT_EQ(item_center_in_box(c.item, 1, box), c.centred) << c.name;
    EXPECT_EQ(text_item_inside_band(c.item, 1, 500, 600, 100, 300), c.in_band) << c.name;
  }
  TextItem image = rule_fixture_item("abcd", 150, 550, 1);
  image.kind.value = TextItemKind::Image{};
  EXPECT_FALSE(text_item_overlaps_box(image, 1, box));
  // The centre test takes images as well, so a caller that wants text has to check the kind
  // itself.
  EXPECT_TRUE(item_center_in_box(image, 1, box));

  // The third rule has a fitting x but ends at height 100, far below the box, so matching on x
  // alone would wrongly report it.
  const std::vector<RuleSegment> vertical{{50, 500, 600}, {94, 480, 620}, {300, 0, 100}, {306, 590, 700}};
  std::vector<float> found;
  // The search is stepped through: next() hands out the matching rules in list order and then
  // null, which ends the loop.
  auto step = find_rule_overlapping_box(vertical, box);
  while (const RuleSegment* r = step.next()) found.push_back(r->position);
  EXPECT_EQ(found, (std::vector<float>{94, 306}));
}

TEST(RuleBoxes, LineCountStopsAtItsLimit) {
  const RuleBox box{100, 300, 500, 600};
  std::vector<DrawnLine> lines{{94, 550, 90, 560, 1},    // 6 left of the box
                               {200, 602, 200, 650, 1},  // 2 over the top
                               {200, 603, 200, 650, 1},  // 3 over
                               {200, 550, 210, 550, 2},  // another page
                               {kNaN, 550, 210, 550, 1}};
  // The third line counted is the one with a NaN end: its other end at (210, 550) lies in the box,
  // and a missing coordinate doesn't take a line out of the count.
  EXPECT_EQ(count_lines_in_box(lines, 1, box, 200), 3u);
  lines.assign(5000, DrawnLine{150, 550, 160, 560, 1});
  // The count stops at the limit passed in, so a result of 200 means "200 or more" and a page of
  // dense drawing isn't counted to its end.
  EXPECT_EQ(count_lines_in_box(lines, 1, box, 200), 200u);
}

TEST(AnchorChecks, LongTextsAndBodiesUnderTheFirstAnchor) {
  std::string long_chars;
  for (int i = 0; i < 121; ++i) long_chars += "\xc3\xa9";  // 242 bytes, 121 characters
  // Length is counted in characters: 121 of them pass although they fill 242 bytes, which a byte
  // count would take as too long.
  EXPECT_FALSE(any_text_longer_than_240(std::vector<std::string>{long_chars, "short"}));
  EXPECT_TRUE(any_text_longer_than_240(std::vector<std::string>{"short", std::string(241, 'a')}));
  EXPECT_FALSE(any_text_longer_than_240({}));

  // Offsets from the first anchor at 100 are 0, 0, 7 and 4, and the first two texts have four and
  // five words. The lines below hold pointers into this store, so it must not grow once they are
  // built.
  std::vector<TextItem> store{rule_fixture_item("one two three four", 100, 500, 1),
                              rule_fixture_item("one two three four five", 100, 490, 1),
                              rule_fixture_item("off", 107, 480, 1), rule_fixture_item("b", 104, 470, 1)};
  auto line = [&](std::vector<std::size_t> which) {
    // The height comes from the first listed item, so the list can't be empty. The case of an
    // empty line builds its RuleTextLine directly for that reason.
    RuleTextLine l{store[which[0]].y, {}};
    for (std::size_t i : which) l.items.emplace_back(i, &store[i]);
    return l;
  };
  const std::vector<float> anchors{100, 200, 300};
  struct Case {
    const char* name;
    std::vector<RuleTextLine> lines;
    // With no body lines there is nothing to object to and the check holds, whereas a line without
    // items fails it. Three items against three anchors fail too, even though the items' own
    // positions and word counts are fine.
    bool holds;
  } cases[] = {
      {"no lines", {}, true},
      {"four words, within 6", {line({0}), line({3})}, true},
      {"five words", {line({1})}, false},
      {"7 from the anchor", {line({2})}, false},
      {"as many items as anchors", {line({0, 3, 0})}, false},
      {"an empty line", {RuleTextLine{}}, false},
  };
  for (const Case& c : cases) EXPECT_EQ(body_lines_at_first_anchor(c.lines, anchors), c.holds) << c.name;
}

TEST(AnchorChecks, LeftOfTheFirstEdgeAndPointsNearASpan) {
  const std::vector<float> edges{100, 200};
  struct Case {
    float x;
    bool left;
  } cases[] = {{93.9f, true}, {94, false}, {150, false}, {kNaN, false}};  // 6 left of the edge is not beyond it
  for (const Case& c : cases)
    EXPECT_EQ(item_left_of_first_edge(rule_fixture_item("a", c.x, 500, 1), edges), c.left) << c.x;
  // Without edges there is nothing to be left of, so the answer is false however far left the item
  // lies.
  EXPECT_FALSE(item_left_of_first_edge(rule_fixture_item("a", -1000, 500, 1), {}));

  // (position, start, end) entries near the point (start 100, end 300): both within 6, ends included.
  const std::vector<RuleSegment> rules{{1, 94, 306}, {2, 93.5f, 300}, {3, 100, 306.5f}, {4, 106, 294}, {5, kNaN, 300}};
  std::vector<float> near;
  // The position plays no part in the match and serves as a label here. Entries 2 and 3 miss by
  // 0.5 at one end, and a NaN start matches nothing.
  for (const RuleSegment& r : find_point_near(100, 300).drain(rules)) near.push_back(r.position);
  EXPECT_EQ(near, (std::vector<float>{1, 4}));
}

// A caption is the word "table" in either case, after optional blanks, then a whole number that
// may carry a letter in front, as in "a7". The number has to fit 32 unsigned bits, so 4294967295
// cuts and the next one up does not.
TEST(CaptionSplits, CaptionsCutAnyBand) {
  // Rules 700, 690, 680: the caption lies in the narrow first band.
  const std::vector<RuleSegment> run{{700, 72, 400}, {690, 72, 400}, {680, 72, 400}};
  struct Case {
    const char* text;
    bool cuts;
  } cases[] = {
      {"Table 4: Results", true}, {"TABLE 12", true},          {"  table a7 (cont.)", true},
      {"Table 4294967295", true}, {"Table 4294967296", false}, {"Table 3.1", false},
      {"Table IV", false},        {"Tables 3", false},         {"Table", false},
      {"Table x", false},         {"Tablé 3", false},
  };
  for (const Case& c : cases) {
    const std::vector<TextItem> items{rule_fixture_item(c.text, 100, 695, 1)};
    const std::vector<RuleGroup> runs = split_rules_at_captions(run, items, 1);
    EXPECT_EQ(runs.size(), c.cuts ? 2u : 1u) << c.text;
    if (c.cuts) {
      // The caption at 695 lies between the rules at 700 and 690: the rule above closes one run
      // and the rule below opens the next.
      EXPECT_EQ(runs[0], (RuleGroup{run[0]}));
      EXPECT_EQ(runs[1], (RuleGroup{run[1], run[2]}));
    }
  }
  // On a rule, or on another page, a caption cuts nothing.
  for (const TextItem& item : {rule_fixture_item("Table 4", 100, 690, 1), rule_fixture_item("Table 4", 100, 695, 2)})
    EXPECT_EQ(split_rules_at_captions(run, std::vector<TextItem>{item}, 1).size(), 1u);
  // No rules give no runs, not one empty run, so callers can take the first rule of a run.
  EXPECT_TRUE(split_rules_at_captions({}, {}, 1).empty());
}

// An empty band cuts when it is tall, as 660 down to 560 is, and has other bands on both sides.
// Next to the first or last rule it would split off a run of a single rule, which bounds no table,
// so there it needs a caption to cut.
TEST(CaptionSplits, TallEmptyBandsCutOnlyInside) {
  auto rules_at = [](std::vector<float> ys) {
    std::vector<RuleSegment> out;
    for (float y : ys) out.push_back({y, 72, 400});
    return out;
  };
  // The lengths are enough to show where the cuts fall, since the runs keep the rules in order:
  // {3, 3} for six rules means one cut after the third.
  auto sizes = [](const std::vector<RuleGroup>& runs) {
    std::vector<std::size_t> out;
    for (const RuleGroup& r : runs) out.push_back(r.size());
    return out;
  };
  const std::vector<TextItem> none;
  struct Case {
    const char* name;
    std::vector<float> ys;
    std::vector<TextItem> items;
    // The numbers of rules in the expected runs. They add up to the number of rules given, as a
    // cut divides the rules and drops none.
    std::vector<std::size_t> runs;
  } cases[] = {
      {"two tables, an empty band of 100", {700, 690, 660, 560, 550, 520}, none, {3, 3}},
      {"tall first band", {700, 600, 590, 580}, none, {4}},
      {"tall last band", {700, 690, 680, 580}, none, {4}},
      {"tall first band with a caption", {700, 600, 590, 580}, {rule_fixture_item("Table 2", 80, 650, 1)}, {1, 3}},
      {"a band filled with rows",
       {700, 690, 660, 560, 550, 520},
       {rule_fixture_item("a", 80, 640, 1), rule_fixture_item("b", 80, 620, 1), rule_fixture_item("c", 80, 600, 1),
        rule_fixture_item("d", 80, 580, 1)},
       {6}},
      {"rows off to the side leave it empty",
       {700, 690, 660, 560, 550, 520},
       {rule_fixture_item("a", 420, 640, 1), rule_fixture_item("b", 420, 600, 1)},
       {3, 3}},
      {"band of 35", {700, 690, 660, 625, 615, 605}, none, {6}},
  };
  // No column rules are passed, so text and band height alone decide in these cases.
  for (const Case& c : cases) EXPECT_EQ(sizes(split_rules_at_captions(rules_at(c.ys), c.items, 1)), c.runs) << c.name;
}

TEST(CaptionSplits, ColumnRulesBreakingOffCutStackedTables) {
  // Rules every 20 from 700 to 620 and from 580 to 500 across 72..400, the band between
  // them 40 tall; column rules at 72, 200 and 400 as (from, to) heights.
  std::vector<RuleSegment> run;
  for (float y : {700.0f, 680.0f, 660.0f, 640.0f, 620.0f, 580.0f, 560.0f, 540.0f, 520.0f, 500.0f}) run.push_back({y, 72, 400});
  // Repeats a height span at the left end, inside and at the right end of the row rules, the way
  // column rules of a boxed table stand.
  auto columns = [](std::vector<std::pair<float, float>> spans) {
    std::vector<RuleSegment> out;
    for (auto [low, high] : spans)
      for (float x : {72.0f, 200.0f, 400.0f}) out.push_back({x, low, high});
    return out;
  };
  auto sizes = [](const std::vector<RuleGroup>& runs) {
    std::vector<std::size_t> out;
    for (const RuleGroup& r : runs) out.push_back(r.size());
    return out;
  };
  // The heading lies in the band from 620 to 580 but doesn't begin with "Table", so it can't cut
  // as a caption. The column rules have to bring about the cut.
  const std::vector<TextItem> caption{rule_fixture_item("2. Changes in the second quarter", 72, 590, 1)};
  struct Case {
    const char* name;
    // A cut needs column rules that stop on both sides of the band and none that crosses it. A
    // short piece from 580 to 620 is enough to tie the halves together, and rules at 450 and 500
    // don't count because they stand outside the row rules' 72..400.
    std::vector<RuleSegment> vertical;
    std::vector<std::size_t> runs;
  } cases[] = {
      {"both tables boxed, the rules stop at the band", columns({{620, 700}, {500, 580}}), {5, 5}},
      {"column rules through the band", columns({{500, 700}}), {10}},
      {"drawn a row at a time, one through the band", columns({{620, 700}, {580, 620}, {500, 580}}), {10}},
      {"only the rows above boxed", columns({{620, 700}}), {10}},
      {"rules of another span", {{450, 620, 700}, {500, 620, 700}, {450, 500, 580}, {500, 500, 580}}, {10}},
      {"no column rules", {}, {10}},
  };
  for (const Case& c : cases) EXPECT_EQ(sizes(split_rules_at_captions(run, caption, 1, c.vertical)), c.runs) << c.name;

  // A band no taller than the rows, where column rules stop for a row of its own (a group
  // heading across the table), cuts nothing.
  std::vector<RuleSegment> even;
  // Steps of 20 are exact in a float, so the loop does reach 500 and gives eleven rules.
  for (float y = 700; y >= 500; y -= 20) even.push_back({y, 72, 400});
  EXPECT_EQ(sizes(split_rules_at_captions(even, {}, 1, columns({{620, 700}, {500, 600}}))), (std::vector<std::size_t>{11}));

  // A table ruled by its column rules alone, its rows filling the band between two tables'
  // row rules, cuts the band; the same rows without those rules are one tall row.
  const std::vector<RuleSegment> apart{{700, 72, 400}, {680, 72, 400}, {660, 72, 400}, {560, 72, 400},
                                       {540, 72, 400}, {520, 72, 400}};
  std::vector<TextItem> rows;
  // Five text rows inside the band from 660 to 560. They fill it, so it can't cut as an empty
  // band.
  for (float y : {645.0f, 625.0f, 605.0f, 585.0f, 570.0f}) rows.push_back(rule_fixture_item("T1-00", 80, y, 1));
  // The column rules run from 565 to 650, clear of the row rules at 560 and 660, so they belong to
  // neither neighbour and show a table of their own between them.
  EXPECT_EQ(sizes(split_rules_at_captions(apart, rows, 1, columns({{565, 650}}))), (std::vector<std::size_t>{3, 3}));
  EXPECT_EQ(sizes(split_rules_at_captions(apart, rows, 1, {})), (std::vector<std::size_t>{6}));

  // A rule under a heading between two boxed tables, met by no column rule, stands apart
  // from both; met by the column rules below, it is the top rule of the lower table.
  std::vector<RuleSegment> headed;
  for (float y : {700.0f, 680.0f, 660.0f, 640.0f, 620.0f, 590.0f, 580.0f, 560.0f, 540.0f, 520.0f, 500.0f})
    headed.push_back({y, 72, 400});
  // The rule at 590 is 10 above where the lower column rules end and 30 below the upper ones, so
  // it becomes a run of its own. In the next check the lower ones reach up to 590 and take it in,
  // giving six.
  EXPECT_EQ(sizes(split_rules_at_captions(headed, {}, 1, columns({{620, 700}, {500, 580}}))),
            (std::vector<std::size_t>{5, 1, 5}));
  EXPECT_EQ(sizes(split_rules_at_captions(headed, {}, 1, columns({{620, 700}, {500, 590}}))),
            (std::vector<std::size_t>{5, 6}));
}

TEST(TextAnchorTables, RuleOnlyTableGivesAnchoredColumns) {
  // Has to exist before the tables are built, since the messages checked at the end are written
  // during that call.
  testing::LogCapture log(kDetectLinesLog);
  const RuledPage page = testing::ruled_only_table({});
  const std::vector<TextAnchorTable> tables = anchor_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  const TextAnchorTable& t = tables[0];
  EXPECT_EQ(testing::table_shape_fault(t.table, page.items.size()), "");
  EXPECT_EQ(t.table.cells[0], (std::vector<std::string>{"Name", "Mass", "Size", "Cost"}));
  EXPECT_EQ(t.table.cells[4], (std::vector<std::string>{"D4", "18", "0.5", "43"}));
  // The inner boundaries are midpoints between column starts 90 apart, such as (72 + 162) / 2 =
  // 117. The outer two are the ends of the rules, 68 and 432, so the columns span the full ruled
  // width.
  EXPECT_EQ(t.table.column_xs, (std::vector<float>{68, 117, 207, 297, 432}));
  // One height for each text row, taken from the text. The three rules at 712, 695 and 638 bound
  // the table but don't divide its body.
  EXPECT_EQ(t.table.row_ys, (std::vector<float>{700, 686, 672, 658, 644}));
  EXPECT_EQ(t.table.item_indices.size(), page.items.size());
  EXPECT_EQ(t.x0, 68);
  EXPECT_EQ(t.x1, 432);
  // The table's box reaches from the lowest to the highest rule, so it is taller than the range of
  // the row heights.
  EXPECT_EQ(t.y0, 638);
  EXPECT_EQ(t.y1, 712);
  const std::string text = log.text();
  EXPECT_NE(text.find("debug detect_lines p1: accepted text-anchor rule table 5x4 from 3 rules"), std::string::npos)
      << text;
  EXPECT_NE(text.find("trace detect_lines p1: logical horizontal rules: [(712.0, 68.0, 432.0), (695.0, 68.0, 432.0), "
                      "(638.0, 68.0, 432.0)]"),
            std::string::npos)
      << text;
}

TEST(TextAnchorTables, FiguresSetFlushRightStayUnderTheirHeaders) {
  // The header starts each column; the figures end 8 short of the next column's start,
  // nearer the anchor to their right than their own.
  RuledPage page = testing::ruled_only_table({});
  for (TextItem& t : page.items) {
    // Recovers the column number from the item's x. Header items and the first column stay put. In
    // column 1 a figure 10 wide moves to 234 and ends at 244: that is 18 from the anchor at 252
    // and 72 from its own at 162, so picking the nearest anchor would put it in the wrong column.
    const float column = std::round((t.x - 72) / 90);
    if (t.y < 700 && column >= 1) t.x = 72 + 90 * (column + 1) - 8 - t.width;
  }
  const std::vector<TextAnchorTable> tables = anchor_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].table.cells[0], (std::vector<std::string>{"Name", "Mass", "Size", "Cost"}));
  EXPECT_EQ(tables[0].table.cells[1], (std::vector<std::string>{"A1", "12", "3.5", "40"}));
  EXPECT_EQ(tables[0].table.cells[4], (std::vector<std::string>{"D4", "18", "0.5", "43"}));
}

TEST(TextAnchorTables, ValuesThatAreNoNumbersDropOut) {
  RuledPage page = testing::ruled_only_table({});
  // Taken before the strays are added, so it marks where the real items end.
  const std::size_t items = page.items.size();
  page.lines.push_back({kNaN, 650, 300, 650, 1});
  page.lines.push_back({68, kNaN, 432, kNaN, 1});
  page.items.push_back(rule_fixture_item("stray", kNaN, 660, 1));
  page.items.push_back(rule_fixture_item("stray", 100, kNaN, 1));
  std::vector<RuleSegment> horizontal = page_rule_segments(page.lines, 1).horizontal;
  // These go straight into the rule list because the line stage already drops drawn lines with NaN
  // ends. The table stage has to cope with such rules by itself.
  horizontal.push_back({kNaN, 68, 432});
  horizontal.push_back({660, kNaN, 432});
  horizontal.push_back({660, 68, kNaN});
  const std::vector<TextAnchorTable> tables = text_anchor_rule_tables(page.items, horizontal, {}, page.lines, 1);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].table.cells.size(), 5u);
  // The strays sit at the indices items and items + 1, so a list that ends at items - 1 hasn't
  // picked them up at its end.
  EXPECT_EQ(tables[0].table.item_indices.back(), items - 1);
}

// The cases start from pages that would pass, most of them with one property changed, so that a
// refusal points to that property.
TEST(TextAnchorTables, ShapesThatAreNoTable) {
  struct Case {
    const char* name;
    RuledPage page;
  };
  testing::RuledOnlyTable four_rules;
  four_rules.rules_after_rows = {1};
  testing::RuledOnlyTable numeric_header;
  numeric_header.header = {"2019", "2020", "2021", "2022"};
  testing::RuledOnlyTable one_body_row;
  // Leaves no body rows at all, so the header line stands alone between the rules.
  one_body_row.body.resize(0);
  RuledPage framed = testing::ruled_only_table({});
  // The three verticals run the full height from 638 to 712 at both ends and inside, which makes
  // the page a boxed grid and no longer a table held by horizontal rules alone.
  for (float x : {68.0f, 250.0f, 432.0f}) framed.lines.push_back({x, 638, x, 712, 1});
  RuledPage chart = testing::ruled_only_table({});
  // Together with the page's three rules these make 200 drawn lines, the count at which a box is
  // taken for a chart. At 5 tall they are below kShortSideRule and don't become rules, so the
  // count alone must cause the refusal.
  for (int i = 0; i < 197; ++i) chart.lines.push_back({100.0f + i, 650, 100.0f + i, 655, 1});
  RuledPage other_page = testing::ruled_only_table({});
  for (TextItem& item : other_page.items) item.page = 2;
  const Case cases[] = {
      {"four rules and four anchors", testing::ruled_only_table(four_rules)},
      {"a header of numbers", testing::ruled_only_table(numeric_header)},
      {"only a header line", testing::ruled_only_table(one_body_row)},
      {"three full-height vertical rules", framed},
      {"200 drawn lines in the box", chart},
      {"text of another page", other_page},
      {"evenly ruled paper", testing::evenly_ruled_paper()},
  };
  for (const Case& c : cases) EXPECT_TRUE(anchor_tables(c.page).empty()) << c.name;

  // One line fewer than the chart limit still gives the table, and moving one rule of the
  // ruled paper off its pitch makes it a two-column table.
  chart.lines.pop_back();
  EXPECT_EQ(anchor_tables(chart).size(), 1u);
  RuledPage uneven = testing::evenly_ruled_paper();
  // Both ends move, as changing one alone would tilt the line. The uneven gap shows that the even
  // pitch was what had the page refused.
  uneven.lines[2].y1 = uneven.lines[2].y2 = 662;
  const std::vector<TextAnchorTable> paper = anchor_tables(uneven);
  ASSERT_EQ(paper.size(), 1u);
  EXPECT_EQ(paper[0].table.cells[0].size(), 2u);
}

TEST(TextAnchorTables, KeyListBoxedByThreeRules) {
  const RuledPage page = testing::boxed_key_list();
  const std::vector<TextAnchorTable> tables = anchor_tables(page);
  ASSERT_EQ(tables.size(), 1u);
  const DetectedTable& t = tables[0].table;
  // The list becomes a single row: the heading in one cell and the keys, joined by blanks, in the
  // other.
  EXPECT_EQ(t.cells, (CellGrid{{"Settings keys", "user_id created_at host:port retry_limit log_level"}}));
  // The rules span 72 to 300, a width of 228, and the boundary is set at 35 per cent of it, near
  // 151.8. It is written as a float expression because the comparison is exact.
  EXPECT_EQ(t.column_xs, (std::vector<float>{72, 72 + 0.35f * 228, 300}));
  EXPECT_EQ(t.row_ys, (std::vector<float>{700}));
  // The heading and the five keys are covered, although they were set on six lines and end up in
  // one row.
  EXPECT_EQ(t.item_indices, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5}));

  // Plain words are no keys; three keys make too few lines.
  const RuledPage words = testing::boxed_key_list("Fruit", {"apple", "pear", "plum", "fig", "lime"});
  const RuledPage short_list = testing::boxed_key_list("Keys", {"a_b", "c_d", "e_f"});
  EXPECT_TRUE(anchor_tables(words).empty());
  EXPECT_TRUE(anchor_tables(short_list).empty());
}

// Words of `text` as items from x = 72, 5 units a character, one blank between words.
void add_word_items(std::vector<TextItem>& items, const std::string& text, float y) {
  float x = 72;
  for (std::string_view w : split_white_space(text)) {
    items.push_back(rule_fixture_item(std::string(w), x, y, 1));
    // Moves on by the word and one blank, so "the" at 72 puts the next word at 92. The gap of 5
    // between words is small enough for line_column_starts to join them.
    x += 5.0f * static_cast<float>(w.size() + 1);
  }
}

// Three kinds of prose that sit between three rules like a table. The first two are refused by the
// width of their rows and the last by the length of its cells, and the log shows which check
// refused which page.
TEST(TextAnchorTables, ParagraphsBetweenRulesAreRefused) {
  testing::LogCapture log(kDetectLinesLog);
  RuledPage prose;
  // Both sentences have ten words, so twelve lines make the 120 items named in the log message
  // below.
  const char* words = "the panel reviewed each claim of the patent and found";
  for (int line = 0; line < 12; ++line)
    add_word_items(prose.items, line % 2 ? "it was not new at all when filed in May" : words,
                   700 - 14.0f * static_cast<float>(line));
  // The rules at 712 and 695 enclose the first line at 700, and the last line, at 700 - 14 * 11 =
  // 546, stays above the rule at 540. The page thus has the outline of a headed table.
  for (float y : {712.0f, 695.0f, 540.0f}) prose.lines.push_back({68, y, 420, y, 1});
  EXPECT_TRUE(anchor_tables(prose).empty());

  // Narrow runs of prose under one header label: most body cells read as sentences.
  RuledPage remarks;
  const char* labels[] = {"Claim", "Status", "Remarks"};
  for (int c = 0; c < 3; ++c) remarks.items.push_back(rule_fixture_item(labels[c], 72 + 130.0f * c, 700, 1));
  for (int r = 1; r <= 9; ++r) {
    remarks.items.push_back(rule_fixture_item("the examiner found it obvious", 202, 700 - 14.0f * r, 1));
    // At 5 units a character the sentence would run from 202 to 347, past the third label at 332.
    // At 80 wide it stays in the middle column, so the page fails for its prose and not for text
    // crossing columns.
    remarks.items.back().width = 80;
  }
  for (float y : {712.0f, 695.0f, 568.0f}) remarks.lines.push_back({68, y, 432, y, 1});
  EXPECT_TRUE(anchor_tables(remarks).empty());

  // Long cells: three of the ten filled cells run past 100 characters.
  RuledPage notes;
  const std::string remark(
      "This column holds a remark that runs on well past one hundred characters so the cell reads as prose text.");
  // The case rests on this length; a shortened remark would pass the check and the refusal would
  // have no cause.
  ASSERT_GT(remark.size(), 100u);
  const char* header[] = {"Term", "Kind", "Unit", "Notes"};
  for (int c = 0; c < 4; ++c) notes.items.push_back(rule_fixture_item(header[c], 72 + 90.0f * c, 700, 1));
  for (int r = 1; r <= 3; ++r) {
    notes.items.push_back(rule_fixture_item("A" + std::to_string(r), 72, 700 - 14.0f * r, 1));
    notes.items.push_back(rule_fixture_item(remark, 342, 700 - 14.0f * r, 1));
    // Keeps the long text within 342..402, inside the rules that end at 432, so its length in
    // characters is what counts against it.
    notes.items.back().width = 60;
  }
  for (float y : {712.0f, 695.0f, 652.0f}) notes.lines.push_back({68, y, 432, y, 1});
  EXPECT_TRUE(anchor_tables(notes).empty());

  const std::string text = log.text();
  EXPECT_NE(
      text.find("trace detect_lines p1: rejected unbounded text-anchor candidate (12 rows, 48 wide of 120 items)"),
      std::string::npos)
      << text;
  EXPECT_NE(text.find("trace detect_lines p1: rejected unbounded text-anchor candidate (10 rows, 0 wide of 12 items)"),
            std::string::npos)
      << text;
  // Four header cells and two cells in each of three rows make ten filled cells, three of them
  // long.
  EXPECT_NE(text.find("trace detect_lines p1: rejected prose-like text-anchor candidate (3 long of 10 cells)"),
            std::string::npos)
      << text;
}

// Also checks that separate tables on a page don't run into each other: two share the same rule
// span, and the third is a key list with another span.
TEST(TextAnchorTables, TablesComeTopFirstAndHoldTheirShape) {
  // Two rule-only tables one above the other, the lower one listed first.
  testing::RuledOnlyTable lower_spec;
  lower_spec.top = 400;
  const RuledPage upper = testing::ruled_only_table({}), lower = testing::ruled_only_table(lower_spec);
  // The page starts with the lower table's items, so neither the item order nor the line order
  // matches the order expected of the tables.
  RuledPage page = lower;
  page.items.insert(page.items.end(), upper.items.begin(), upper.items.end());
  page.lines.insert(page.lines.end(), upper.lines.begin(), upper.lines.end());
  const RuledPage keys = testing::boxed_key_list();
  for (TextItem item : keys.items) {
    item.y -= 550;
    page.items.push_back(item);
  }
  for (DrawnLine l : keys.lines) {
    // Both ends move down by the same amount as the items, so the rules stay level and keep their
    // place around the keys: 700 becomes 150.
    l.y1 -= 550;
    l.y2 -= 550;
    page.lines.push_back(l);
  }
  const std::vector<TextAnchorTable> tables = anchor_tables(page);
  ASSERT_EQ(tables.size(), 3u);
  EXPECT_EQ(tables[0].table.row_ys[0], 700);
  EXPECT_EQ(tables[1].table.row_ys[0], 400);
  EXPECT_EQ(tables[2].table.row_ys[0], 150);
  for (const TextAnchorTable& t : tables) EXPECT_EQ(testing::table_shape_fault(t.table, page.items.size()), "");
  // Indices refer to the page's whole item list. The upper table's items were appended behind the
  // lower one's, so its first index is the number of those.
  EXPECT_EQ(tables[0].table.item_indices.front(), lower.items.size());
}

// Sends a table through the real extraction, so line coordinates, text positions and widths come
// from the PDF reader and not from the fixtures.
TEST(TextAnchorTables, FoundInADrawnPdf) {
  // A header rule, a rule under the header and a bottom rule, stroked by the page itself.
  std::string content = "0.5 w 68 712 m 432 712 l S 68 695 m 432 695 l S 68 638 m 432 638 l S\n";
  const char* cells[5][4] = {{"Name", "Mass", "Size", "Cost"},
                             {"A1", "12", "3.5", "40"},
                             {"B2", "14", "2.5", "41"},
                             {"C3", "16", "1.5", "42"},
                             {"D4", "18", "0.5", "43"}};
  // Rows fall by 14 from 700 and columns step by 90 from 72, which puts the header between the
  // rules at 712 and 695 and the last row, at 644, above the one at 638.
  for (int r = 0; r < 5; ++r)
    for (int c = 0; c < 4; ++c)
      content += "BT /F1 10 Tf " + std::to_string(72 + 90 * c) + " " + std::to_string(700 - 14 * r) + " Td (" +
                 cells[r][c] + ") Tj ET\n";
  // The order of the objects matters: references such as 4 0 R for the page's content name them by
  // their place in this list, counted from 1.
  const std::string pdf = testing::build_pdf(
      {"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
       "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 612 792] /Resources << /Font << /F1 5 0 R >> >> /Contents 4 0 R >>",
       testing::stream_object("", content), "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica >>"});
  auto extraction = extract_document_pages(testing::bytes_of(pdf));
  ASSERT_TRUE(extraction) << extraction.error().display();
  const PageRules rules = page_rule_segments(extraction->lines, 1);
  // Checked before the tables, so that a failure in reading the strokes shows up as such and not
  // as a missing table.
  EXPECT_EQ(rules.horizontal.size(), 3u);
  const std::vector<TextAnchorTable> tables =
      text_anchor_rule_tables(extraction->items, rules.horizontal, rules.vertical, extraction->lines, 1);
  ASSERT_EQ(tables.size(), 1u);
  EXPECT_EQ(tables[0].table.cells.size(), 5u);
  EXPECT_EQ(tables[0].table.cells[0], (std::vector<std::string>{"Name", "Mass", "Size", "Cost"}));
  EXPECT_EQ(tables[0].table.cells[2], (std::vector<std::string>{"B2", "14", "2.5", "41"}));
}

// At 15 long the side is below kMinRule and counts because it joins two rules. The last case has
// both ends on rules, at 515 and 520, but its 5 units are less than kShortSideRule.
TEST(PageRules, ShortVerticalsCountAsTheSidesOfBoxedCells) {
  // Two rules 15 apart across 100..300; a vertical line 15 long rules only where both its
  // ends meet one of them.
  struct Case {
    const char* name;
    DrawnLine side;
    bool kept;
  } cases[] = {
      {"a cell side between the rules", {200, 500, 200, 515, 1}, true},
      {"at the end of the rules", {300, 500, 300, 515, 1}, true},
      {"one end short of the upper rule", {200, 500, 200, 511, 1}, false},
      {"beside the rules", {320, 500, 320, 515, 1}, false},
      {"a stroke 5 long between rules 5 apart", {200, 515, 200, 520, 1}, false},
  };
  for (const Case& c : cases) {
    // The third rule, at 520, is there for the stroke that runs from 515 to 520; without it that
    // case would fail for a loose end and not for its length.
    const std::vector<DrawnLine> lines{{100, 500, 300, 500, 1}, {100, 515, 300, 515, 1}, {100, 520, 300, 520, 1}, c.side};
    const PageRules rules = page_rule_segments(lines, 1);
    EXPECT_EQ(rules.vertical.size(), c.kept ? 1u : 0u) << c.name;
  }
}

TEST(PageRules, DrawnLinesBecomeRules) {
  const std::vector<DrawnLine> lines{
      {300, 500, 100, 500, 1},                                                      // horizontal, drawn leftward
      {100, 500, 100 + 100 * std::cos(0.0262f), 500 + 100 * std::sin(0.0262f), 1},  // 1.5 degrees
      {100, 500, 100 + 100 * std::cos(0.0436f), 500 + 100 * std::sin(0.0436f), 1},  // 2.5 degrees
      {50, 700, 50, 600, 1},                                                        // vertical
      {100, 500, 119, 500, 1},                                                      // shorter than 20
      {100, 500, 300, 500, 2},                                                      // another page
      {kNaN, 500, 300, 500, 1},
  };
  const PageRules rules = page_rule_segments(lines, 1);
  // The two are the level line and the one tilted by 1.5 degrees. They stay separate although they
  // overlap, as joining pieces is left to merge_rule_segments.
  ASSERT_EQ(rules.horizontal.size(), 2u);
  // The line was drawn from 300 to 100; the start and end of a rule are put in rising order
  // whichever way it was drawn, and the same goes for the vertical one below.
  EXPECT_EQ(rules.horizontal[0], (RuleSegment{500, 100, 300}));
  EXPECT_EQ(rules.vertical, (std::vector<RuleSegment>{{50, 600, 700}}));
}

}  // namespace
}  // namespace pdf_kestrel
