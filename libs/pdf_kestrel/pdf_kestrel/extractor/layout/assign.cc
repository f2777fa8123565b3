/*
 * Turns the text items of a page into lines in reading order when the page has two or more
 * columns. assign_column_items asks spanning_rows which items run across the columns, puts the
 * others in a bucket by overlap, and has each bucket and the spanning set grouped into lines. The
 * shape of those lines decides the order: newspaper_order reads column after column, using
 * main_block to part a column's body from its headings and footnotes, and tabular_order merges
 * lines at nearly the same height into rows. Items and lines are moved from step to step, so
 * whatever must read them has to run before the step that takes them.
 */
#include "pdf_kestrel/extractor/layout/assign.h"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "pdf_kestrel/extractor/layout/lines.h"
#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/text/baselines.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

constexpr float kRowTolerance = 5.0f;
// A smaller space between two items counts as a word space, even where it falls on a column
// boundary.
constexpr float kGutterGap = 5.0f;
// Compared with a strict less-than: lines at 700 and 697.5 merge into one row, lines at 700 and
// 697 do not.
constexpr float kMergeTolerance = 3.0f;

float right_edge(const TextItem& item) { return item.x + item.effective_width(); }
float width_of(const ColumnBounds& c) { return c.right - c.left; }

// Rows of items (by y, within 5 of the row's first item) wider than 1.3 columns with no
// gap at a column boundary: headings and rules of text across the columns.
std::vector<bool> spanning_rows(const std::vector<TextItem>& items, std::span<const ColumnBounds> columns) {
  std::vector<bool> flagged(items.size(), false);
  // With one or two items no row is tested, so such a page is settled by overlap alone.
  if (items.size() < 3) return flagged;
  float widest = 0;
  for (const ColumnBounds& c : columns) widest = std::fmax(widest, width_of(c));
  std::vector<std::pair<std::size_t, float>> order;
  order.reserve(items.size());
  for (std::size_t i = 0; i < items.size(); ++i) order.emplace_back(i, items[i].y);
  // Comparing keys rather than floats gives an item whose y is not a number a fixed place too,
  // which the sort needs for a consistent order. Items of equal y keep their input order.
  std::stable_sort(order.begin(), order.end(),
                   [](const auto& a, const auto& b) { return total_order_key(a.second) > total_order_key(b.second); });
  std::vector<float> boundaries;
  // Only inner boundaries matter, so the last column's right edge is left out. Writing k + 1 <
  // size also avoids unsigned wrap-around when there are no columns.
  for (std::size_t k = 0; k + 1 < columns.size(); ++k) boundaries.push_back(columns[k].right);
  auto test_row = [&](std::vector<std::size_t>& row) {
    if (row.size() < 2) return;
    partial_stable_sort_by(row, [&](std::size_t i) { return items[i].x; }, Direction::Ascending);
    const TextItem& first = items[row.front()];
    // An item across a gutter takes its row out of the columns: the rest of the row (a
    // running head's date beside its centred number) is part of the same line, not the
    // first line of a column.
    const bool crosses = std::any_of(row.begin(), row.end(), [&](std::size_t i) {
      return std::any_of(boundaries.begin(), boundaries.end(),
                         [&](float b) { return items[i].x < b - 15.0f && right_edge(items[i]) > b + 15.0f; });
    });
    // One item reaching more than 15 past a boundary on both sides is enough, whatever the row's
    // width. With a boundary at 300, an item from 260 to 340 crosses, as 260 < 285 and 340 > 315.
    if (crosses) {
      for (std::size_t i : row) flagged[i] = true;
      return;
    }
    // Written as a negated greater-than so that a row whose extent is not a number is left
    // unflagged. For columns 228 wide the row must reach beyond 296.4.
    if (!(right_edge(items[row.back()]) - first.x > 1.3f * widest)) return;
    for (std::size_t k = 1; k < row.size(); ++k) {
      const TextItem& prev = items[row[k - 1]];
      const TextItem& next = items[row[k]];
      // Only gaps of 5 or more can part columns; a gap that is not a number is passed over as
      // well.
      if (!(next.x - right_edge(prev) >= kGutterGap)) continue;
      for (float b : boundaries)
        if (right_edge(prev) - 15.0f < b && b < next.x + 15.0f) return;  // columns meet at this gap
    }
    for (std::size_t i : row) flagged[i] = true;
  };
  std::vector<std::size_t> row;
  float row_y = 0;
  // Each row is measured from its first, highest item and not from the latest one, so rows can't
  // drift downwards. For y of 700, 696 and 692 the second joins the first, but the third is 8 away
  // from 700 and starts a new row.
  for (const auto& [i, y] : order) {
    if (!row.empty() && std::fabs(y - row_y) < kRowTolerance) {
      row.push_back(i);
      continue;
    }
    // On the first pass the row is still empty, and test_row returns at once for fewer than two
    // items.
    test_row(row);
    row.assign(1, i);
    row_y = y;
  }
  // The loop tests a row only when the next one begins, so the last row has to be tested here.
  test_row(row);
  return flagged;
}

float overlap(const TextItem& item, const ColumnBounds& c) {
  // fmin and fmax keep the item's own edge where a column bound is not a number.
  return std::fmax(0.0f, std::fmin(right_edge(item), c.right) - std::fmax(item.x, c.left));
}

bool by_y_descending(const TextLine& a, const TextLine& b) { return total_order_key(a.y) > total_order_key(b.y); }

// An empty line gets 0 so that the sort in tabular_order still has a value to compare.
float first_x(const TextLine& line) { return line.items.empty() ? 0.0f : line.items.front().x; }

std::vector<TextLine> tabular_order(std::vector<TextLine> spanning, std::vector<std::vector<TextLine>>& columns,
                                    bool right_to_left) {
  std::vector<TextLine> all = std::move(spanning);
  for (auto& lines : columns)
    for (TextLine& l : lines) all.push_back(std::move(l));
  // The sort uses exact heights and then x. Treating heights within a tolerance as equal would not
  // be transitive, so the tolerance is applied afterwards, to neighbours in the sorted list.
  std::stable_sort(all.begin(), all.end(), [](const TextLine& a, const TextLine& b) {
    const std::int32_t ya = total_order_key(a.y), yb = total_order_key(b.y);
    if (ya != yb) return ya > yb;
    return total_less(first_x(a), first_x(b));
  });
  std::vector<TextLine> out;
  for (TextLine& line : all) {
    // The merged row keeps the y of its first line, so later lines are measured from there and a
    // chain of small steps can't pull in the next row.
    if (!out.empty() && out.back().page == line.page && std::fabs(line.y - out.back().y) < kMergeTolerance) {
      TextLine& last = out.back();
      for (TextItem& t : line.items) last.items.push_back(std::move(t));
      reorder_rtl_line(last.items, right_to_left);
      continue;
    }
    out.push_back(std::move(line));
  }
  return out;
}

// The longest run of lines between big gaps (the later one on ties) is the column's body;
// the rest are headings above it or a footnote block below.
std::pair<std::vector<TextLine>, std::vector<TextLine>> main_block(std::vector<TextLine> lines, bool by_region) {
  // With fewer than three lines there are not two gaps to compare, so the whole column is body and
  // the rest is empty.
  if (by_region || lines.size() < 3) return {std::move(lines), {}};
  std::vector<float> gaps;
  for (std::size_t i = 0; i + 1 < lines.size(); ++i) gaps.push_back(lines[i].y - lines[i + 1].y);
  std::vector<float> sorted = gaps;
  std::stable_sort(sorted.begin(), sorted.end(), total_less);
  const float big = std::max(3.0f * median_of_sorted(sorted), 30.0f);
  std::size_t best_start = 0, best_len = 0, start = 0;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    // The test for the last line must come first: gaps has one entry fewer than lines, so gaps[i]
    // would be out of range there.
    const bool ends = i + 1 == lines.size() || gaps[i] > big;
    if (!ends) continue;
    if (i + 1 - start >= best_len) {
      best_start = start;
      best_len = i + 1 - start;
    }
    start = i + 1;
  }
  // A run of body-sized lines beyond a gap is the same text going on round a table or a
  // figure taken out of the column, not a heading or a footnote block: it stays in the
  // column, which is read top to bottom.
  auto size_of = [&](std::size_t from, std::size_t to) {
    std::vector<float> sizes;
    for (std::size_t i = from; i < to; ++i)
      for (const TextItem& t : lines[i].items) sizes.push_back(t.font_size);
    if (sizes.empty()) return 0.0f;
    // Only the middle element is needed, so a full sort is avoided. For an even count this is the
    // upper of the two middle sizes.
    std::nth_element(sizes.begin(), sizes.begin() + static_cast<std::ptrdiff_t>(sizes.size() / 2), sizes.end());
    return sizes[sizes.size() / 2];
  };
  const float body_size = size_of(best_start, best_start + best_len);
  // The runs are cut at the same big gaps as above, adjoin one another and cover all lines. The
  // body found above is therefore one of them, and its neighbours can be found by comparing ends.
  std::vector<std::pair<std::size_t, std::size_t>> runs;  // [first, end)
  for (std::size_t i = 0, from = 0; i < lines.size(); ++i)
    if (i + 1 == lines.size() || gaps[i] > big) {
      runs.emplace_back(from, i + 1);
      from = i + 1;
    }
  // Prose: four words a line or more on the median line, where a table's cells have one or two.
  auto prose = [&](const std::pair<std::size_t, std::size_t>& run) {
    std::vector<std::size_t> words;
    for (std::size_t i = run.first; i < run.second; ++i) {
      const std::string text = lines[i].render_text();
      words.push_back(split_white_space(text).size());
    }
    // A run holds at least one line, so the middle element exists. Counts of 2, 3, 4 and 5 give 4,
    // which passes as prose.
    std::nth_element(words.begin(), words.begin() + static_cast<std::ptrdiff_t>(words.size() / 2), words.end());
    return words[words.size() / 2] >= 4;
  };
  auto goes_on = [&](const std::pair<std::size_t, std::size_t>& run) {
    // The word count comes last because it renders the text of each line in the run, which is
    // wasted work if the length or the font size already rules the run out.
    return run.second - run.first >= 4 && size_of(run.first, run.second) >= 0.9f * body_size && prose(run);
  };
  std::size_t first = best_start, end = best_start + best_len;
  // Extends the body downwards one run at a time. It stops at the first run that doesn't qualify,
  // even if a later one would, so the body stays one unbroken range.
  for (std::size_t r = 0; r < runs.size(); ++r) {
    if (runs[r].first != end) continue;
    if (!goes_on(runs[r])) break;
    end = runs[r].second;
  }
  // The same upwards from the body's first line; the runs are visited last to first so that each
  // one taken in exposes the next above it.
  for (std::size_t r = runs.size(); r-- > 0;) {
    if (runs[r].second != first) continue;
    if (!goes_on(runs[r])) break;
    first = runs[r].first;
  }
  std::vector<TextLine> body, rest;
  for (std::size_t i = 0; i < lines.size(); ++i) (i >= first && i < end ? body : rest).push_back(std::move(lines[i]));
  return {std::move(body), std::move(rest)};
}

std::vector<TextLine> newspaper_order(std::vector<TextLine> spanning, std::vector<std::vector<TextLine>>& columns,
                                      bool by_region) {
  std::vector<std::vector<TextLine>> mains, rests;
  for (auto& lines : columns) {
    auto [body, rest] = main_block(std::move(lines), by_region);
    mains.push_back(std::move(body));
    rests.push_back(std::move(rest));
  }
  // Finds the highest line of each body and keeps the lowest of these. If no column has a body,
  // top stays infinite, nothing counts as above, and the spanning lines come out in the last group
  // from top to bottom.
  float top = std::numeric_limits<float>::infinity();
  for (const auto& body : mains) {
    if (body.empty()) continue;
    float highest = -std::numeric_limits<float>::infinity();
    for (const TextLine& l : body) highest = std::fmax(highest, l.y);
    top = std::fmin(top, highest);
  }
  // The margin of 5 keeps a line level with the start of the columns from counting as a heading.
  // With both bodies starting at 700, a line must be above 705 to go first.
  const float threshold = top + 5.0f;
  std::vector<TextLine> above, below;
  std::vector<std::vector<TextLine>> tails(columns.size());
  for (TextLine& l : spanning) (l.y > threshold ? above : below).push_back(std::move(l));
  // Lines split off a column go to the top group with the spanning headings if they are high
  // enough. Otherwise they stay in their own column's tail, so footnotes are not mixed between
  // columns.
  for (std::size_t k = 0; k < rests.size(); ++k)
    for (TextLine& l : rests[k]) (l.y > threshold ? above : tails[k]).push_back(std::move(l));
  std::stable_sort(above.begin(), above.end(), by_y_descending);
  std::stable_sort(below.begin(), below.end(), by_y_descending);
  std::vector<TextLine> out = std::move(above);
  // All bodies come before any tail, so a footnote block in the first column doesn't interrupt the
  // text running on into the second. Spanning lines not above the threshold follow after both.
  for (auto* group : {&mains, &tails})
    for (auto& lines : *group)
      for (TextLine& l : lines) out.push_back(std::move(l));
  for (TextLine& l : below) out.push_back(std::move(l));
  return out;
}

float line_span(const TextLine& line) {
  // A line without items yields minus infinity, which fails any minimum width.
  float lo = std::numeric_limits<float>::infinity(), hi = -lo;
  for (const TextItem& t : line.items) {
    lo = std::fmin(lo, t.x);
    hi = std::fmax(hi, right_edge(t));
  }
  return hi - lo;
}

// Each column a handful of lines, most of them filling the column.
bool short_full_columns(const std::vector<std::vector<TextLine>>& lines, std::span<const ColumnBounds> columns) {
  if (lines.empty()) return false;
  std::size_t fewest = lines.front().size();
  for (const auto& l : lines) fewest = std::min(fewest, l.size());
  // The shortest column must have 5 to 14 lines; longer columns are left to
  // columns_look_like_newspaper.
  if (fewest < 5 || fewest > 14) return false;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    // A line fills its column from 60 percent of the width: in a column 180 wide a line of 170
    // counts and a label of 30 does not. The floor of 1 keeps a column of no width from accepting
    // lines of no width.
    const float wide = 0.6f * std::max(width_of(columns[k]), 1.0f);
    const auto full = std::count_if(lines[k].begin(), lines[k].end(), [&](const TextLine& l) { return line_span(l) >= wide; });
    // Whole-number arithmetic for at least 60 percent: a column of 10 lines needs 6 full ones.
    if (static_cast<std::size_t>(full) * 10 < lines[k].size() * 6) return false;
  }
  return true;
}

}  // namespace

bool columns_look_like_newspaper(std::span<const std::vector<TextLine>> column_lines,
                                 std::span<const ColumnBounds> columns) {
  if (column_lines.size() < 2) return false;
  std::size_t lo = column_lines.front().size(), hi = lo, fewest = 0;
  for (std::size_t k = 0; k < column_lines.size(); ++k) {
    const std::size_t n = column_lines[k].size();
    // The strict comparison keeps the first of several equally short columns as the one whose
    // baselines are checked below.
    if (n < lo) {
      lo = n;
      fewest = k;
    }
    hi = std::max(hi, n);
  }
  if (lo <= 4) return false;
  const float ratio = static_cast<float>(lo) / static_cast<float>(hi);
  if (lo <= 14) {
    // A narrow side column (notes, a glossary) of sparse lines beside a full body column.
    if (columns.size() != 2 || column_lines.size() != 2) return false;
    const float w0 = width_of(columns[0]), w1 = width_of(columns[1]);
    const std::size_t narrow = w0 < w1 ? 0 : 1, wide = 1 - narrow;
    const float narrow_w = std::min(w0, w1), wide_w = std::max(w0, w1);
    // The side column needs a width of at least 160 and less than half of the other's: 160 beside
    // 400 passes, 150 beside 400 does not. The negated tests also turn away widths that are not
    // numbers.
    if (!(narrow_w / wide_w < 0.5f) || !(narrow_w >= 160.0f)) return false;
    if (hi < 20 || !(ratio < 0.35f)) return false;
    const std::size_t n_narrow = column_lines[narrow].size(), n_wide = column_lines[wide].size();
    if (!(n_narrow < n_wide || (narrow == 0 && n_narrow == n_wide))) return false;
    const float wide_pitch = mean_line_pitch(column_lines[wide]);
    // The side column's lines must be at least 2.5 times as far apart: pitches of 40 and 12 give
    // 3.3 and pass. The check for a positive pitch comes first because it guards the division.
    return wide_pitch > 0 && mean_line_pitch(column_lines[narrow]) / wide_pitch >= 2.5f;
  }
  // 15 lines against 20 give 0.75 and pass; 15 against 40 give 0.375 and need the baseline check
  // that follows.
  if (ratio > 0.7f) return true;
  std::size_t shared = 0;
  for (const TextLine& line : column_lines[fewest]) {
    bool found = false;
    for (std::size_t k = 0; k < column_lines.size() && !found; ++k) {
      if (k == fewest) continue;
      for (const TextLine& other : column_lines[k])
        if (std::fabs(line.y - other.y) < kRowTolerance) {
          found = true;
          break;
        }
    }
    if (found) ++shared;
  }
  // Strictly more than half: of 15 lines, 8 must share a baseline.
  return shared * 2 > column_lines[fewest].size();
}

std::vector<TextLine> assign_column_items(std::vector<TextItem> items, std::span<const ColumnBounds> columns,
                                          std::uint32_t page, bool by_region, float word_gap_ratio,
                                          bool right_to_left) {
  auto log = logger(kLayoutLog);
  const bool debug = log->should_log(spdlog::level::debug);
  // Must run before the loop below, which moves the items out; the flags are matched to items by
  // index.
  const std::vector<bool> flagged = spanning_rows(items, columns);
  if (debug) {
    const auto masked = std::count(flagged.begin(), flagged.end(), true);
    if (masked > 0) log->debug("page {}: pre-masked {} spanning-line items", page, masked);
  }

  std::vector<std::vector<TextItem>> buckets(columns.size());
  std::vector<TextItem> spanning;
  // Reused for each item without a reset, since the loop over the columns writes an entry before
  // reading it.
  std::vector<float> overlaps(columns.size());
  for (std::size_t i = 0; i < items.size(); ++i) {
    TextItem& item = items[i];
    if (flagged[i] || columns.empty()) {
      spanning.push_back(std::move(item));
      continue;
    }
    std::size_t touched = 0, best = 0;
    for (std::size_t k = 0; k < columns.size(); ++k) {
      overlaps[k] = overlap(item, columns[k]);
      // Either limit is enough: a tenth matters for narrow columns, 20 for wide ones. An overlap
      // of 8 with a column 100 wide doesn't count, 11 does, and 25 counts even in a column 300
      // wide.
      if (overlaps[k] > 0.1f * width_of(columns[k]) || overlaps[k] > 20.0f) ++touched;
      // The strict comparison leaves ties with the earlier column, and an item that touches no
      // column goes to the first.
      if (overlaps[k] > overlaps[best]) best = k;
    }
    if (touched >= 2) spanning.push_back(std::move(item));
    else buckets[best].push_back(std::move(item));
  }

  if (debug) {
    log->debug("page {}: {} columns, {} spanning items", page, columns.size(), spanning.size());
    for (std::size_t k = 0; k < columns.size(); ++k)
      log->debug("  col {}: x=[{:.0f}..{:.0f}] {} items", k, columns[k].left, columns[k].right, buckets[k].size());
  }
  // The trace has to come before the grouping below, which moves the buckets' items away.
  if (log->should_log(spdlog::level::trace))
    for (std::size_t k = 0; k < buckets.size(); ++k)
      for (const TextItem& t : buckets[k])
        log->trace("  col {} <- x={:7.1f} y={:7.1f} {}", k, t.x, t.y, truncate_chars(t.text, 60));

  std::vector<std::vector<TextLine>> column_lines;
  column_lines.reserve(buckets.size());
  for (auto& bucket : buckets) column_lines.push_back(group_single_column(std::move(bucket), right_to_left, word_gap_ratio));
  std::vector<TextLine> spanning_lines = group_single_column(std::move(spanning), right_to_left, word_gap_ratio);

  const ColumnMode mode = by_region || columns_look_like_newspaper(column_lines, columns) ||
                                  short_full_columns(column_lines, columns)
                              ? ColumnMode::Newspaper
                              : ColumnMode::Tabular;
  if (debug) log->debug("page {}: layout={}", page, column_mode_name(mode));
  if (mode == ColumnMode::Tabular) return tabular_order(std::move(spanning_lines), column_lines, right_to_left);
  return newspaper_order(std::move(spanning_lines), column_lines, by_region);
}

}  // namespace pdf_kestrel
