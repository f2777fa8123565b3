// The stacked-box method: equal wide, flat boxes stacked one above the other, one short text
// each, as a table of one column with one row per box.

#include "pdf_kestrel/tables/detect_rects/methods.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <string_view>

#include <spdlog/spdlog.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/rect_table_blocks.h"
#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/detect_rects/checks.h"
#include "pdf_kestrel/tables/detect_rects/methods_internal.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

using namespace rect_methods_internal;

namespace {

// Counts UTF-8 characters by skipping continuation bytes, those of the form 10xxxxxx, so a
// two-byte letter counts once.
std::size_t char_count(std::string_view text) {
  return static_cast<std::size_t>(
      std::count_if(text.begin(), text.end(), [](char c) { return (static_cast<unsigned char>(c) & 0xC0) != 0x80; }));
}

// The boxes of the stack: the largest group of candidates alike in x, width and height.
std::vector<RectBox> stack_of_boxes(std::span<const RectBox> rects) {
  std::vector<RectBox> candidates;
  for (const RectBox& r : rects)
    if (r.height >= 8 && r.height <= 80 && r.width >= 100) candidates.push_back(r);
  std::vector<RectBox> best;
  // Each candidate serves as a seed and gathers the boxes near its own measures. A seed 200 wide
  // accepts widths from 170 to 230. The tolerance is taken from the seed, so the group depends on
  // which box starts it.
  for (const RectBox& c : candidates) {
    std::vector<RectBox> group;
    for (const RectBox& r : candidates)
      if (std::fabs(r.x - c.x) <= 12.0f && std::fabs(r.width - c.width) <= 0.15f * c.width &&
          std::fabs(r.height - c.height) <= 0.3f * c.height)
        group.push_back(r);
    // A strict comparison keeps the earlier group on ties.
    if (group.size() > best.size()) best = std::move(group);
  }
  return best;
}

// Tells whether something stands beside the box at its own height, which hints at more columns
// than the one this method can produce.
bool box_is_flanked(const RectBox& b, std::span<const RectBox> rects, std::span<const TextItem> items,
                    std::uint32_t page) {
  for (const RectBox& r : rects) {
    if (!(r.height >= 8 && r.width >= 30)) continue;
    // The shared height must exceed half of the box's height. For a box at y 100 with height 20
    // and a rect at y 105 with height 40, the overlap is 120 - 105 = 15, above 10, so the rect
    // counts if it lies left or right of the box.
    const float overlap = std::min(b.y + b.height, r.y + r.height) - std::max(b.y, r.y);
    if (overlap > 0.5f * b.height && (r.x + r.width <= b.x + 2.0f || r.x >= b.x + b.width - 2.0f)) return true;
  }
  return std::any_of(items.begin(), items.end(), [&](const TextItem& t) {
    if (t.page != page || !(t.y >= b.y - 2.0f && t.y <= b.y + b.height + 2.0f) || !(t.width >= 10)) return false;
    const float centre = t.x + t.width * 0.5f;
    return centre < b.x - 5.0f || centre > b.x + b.width + 5.0f;
  });
}

}  // namespace

// Geometry is tested before text: group, neighbours, then an unbroken stack. After that each box
// becomes a cell, and the finished cells are checked for prose and lists. Each failed test gives
// nullopt.
std::optional<DetectedTable> stacked_box_table(std::span<const TextItem> items, std::uint32_t page,
                                               std::span<const RectBox> rects) {
  const auto log = logger(kDetectRectsLog);
  const bool debug = log->should_log(spdlog::level::debug);
  std::vector<RectBox> boxes = stack_of_boxes(rects);
  if (boxes.size() < 3) return std::nullopt;

  const std::size_t flanked = static_cast<std::size_t>(
      std::count_if(boxes.begin(), boxes.end(), [&](const RectBox& b) { return box_is_flanked(b, rects, items, page); }));
  // One third is enough to refuse: 1 flanked box of 3 fails, 1 of 4 passes.
  if (3 * flanked >= boxes.size()) {
    if (debug) log->debug("  stacked-box rejected: {}/{} boxes flanked by rects or text", flanked, boxes.size());
    return std::nullopt;
  }

  // Top to bottom order gives the row order and brings repeated boxes next to each other, which
  // the following loop relies on.
  std::stable_sort(boxes.begin(), boxes.end(), [](const RectBox& a, const RectBox& b) { return total_less(b.y, a.y); });
  std::vector<RectBox> stack;
  for (const RectBox& b : boxes)
    if (stack.empty() || !(std::fabs(b.y - stack.back().y) <= 3.0f && std::fabs(b.height - stack.back().height) <= 6.0f))
      stack.push_back(b);
  // Counted again, since dropping repeats may have left fewer than three boxes.
  if (stack.size() <= 2) return std::nullopt;
  for (std::size_t i = 1; i < stack.size(); ++i) {
    const RectBox &a = stack[i - 1], &b = stack[i];
    // Neighbours may overlap by at most 4, and the gap may not exceed the taller of the two. With
    // the upper box at y 100 and both 20 high, a lower box at y 70 leaves a gap of 10 and passes;
    // at y 50 the gap is 30 and the stack is refused.
    if (b.y + b.height > a.y + 4.0f || a.y - (b.y + b.height) > std::max(a.height, b.height)) return std::nullopt;
  }

  CellGrid cells;
  std::vector<std::size_t> covered;
  std::size_t multi_run = 0;
  for (const RectBox& box : stack) {
    std::vector<std::size_t> own;
    for (std::size_t i = 0; i < items.size(); ++i)
      if (item_center_in_rect(items[i], page, box.x, box.y, box.width, box.height)) own.push_back(i);
    if (own.empty()) return std::nullopt;
    if (own.size() >= 2) {
      // Sorted by line from the top and then by x, because both the run count and the joined text
      // take neighbours in reading order.
      partial_stable_sort_by(
          own, [&](std::size_t i) { return items[i].line_key(); }, Direction::Descending,
          [&](std::size_t i) { return items[i].x; });
      std::size_t runs = 1;
      for (std::size_t k = 1; k < own.size(); ++k) {
        const TextItem &p = items[own[k - 1]], &q = items[own[k]];
        // A new run starts where two items on the same line are more than 15 apart, as texts of
        // separate columns would be.
        if (std::fabs(p.line_key() - q.line_key()) <= 2.0f && q.x > p.x + p.width + 15.0f) ++runs;
      }
      if (runs >= 2) ++multi_run;
    }
    std::string text;
    const TextItem* previous = nullptr;
    for (std::size_t i : own) append_item_to_cell(text, previous, items[i], trim_white_space(items[i].text));
    if (text.empty() || char_count(text) > 120) return std::nullopt;
    covered.insert(covered.end(), own.begin(), own.end());
    cells.push_back({std::move(text)});
  }
  const std::size_t rows = cells.size();
  if (2 * multi_run >= rows) {
    if (debug) log->debug("  stacked-box rejected: {}/{} boxes hold multiple text runs", multi_run, rows);
    return std::nullopt;
  }
  std::size_t first_chars = 0;
  for (const auto& row : cells) first_chars += char_count(row[0]);
  const std::size_t mean = first_chars / rows, prose = count_function_word_rows(cells);
  if (mean >= 61 && 5 * prose >= 2 * rows) {
    if (debug) log->debug("  stacked-box rejected: prose rows (mean {} chars, prose words {}/{})", mean, prose, rows);
    return std::nullopt;
  }
  const std::size_t continued = count_continuation_pairs(cells);
  // A quarter of the neighbouring pairs is enough. Five rows make 4 pairs, so one continuation
  // refuses them; six rows make 5 and tolerate one, but never two.
  if (rows >= 2 && (continued >= 2 || 4 * continued >= rows - 1)) {
    if (debug) log->debug("  stacked-box rejected: {}/{} row pairs continue a sentence", continued, rows - 1);
    return std::nullopt;
  }
  const std::size_t enumerated = count_enumerated_rows(cells);
  if (2 * enumerated >= rows) {
    if (debug) log->debug("  stacked-box rejected: {}/{} rows are numbered list items", enumerated, rows);
    return std::nullopt;
  }
  if (debug) log->debug("page {}: stacked-box table: {} single-column rows", page, rows);
  std::vector<float> row_ys;
  for (const RectBox& b : stack) row_ys.push_back(b.y + b.height * 0.5f);
  // Boxes may overlap slightly, so an item can fall in two of them. Sorting first is needed
  // because std::unique drops only adjacent repeats.
  sort_indices(covered);
  covered.erase(std::unique(covered.begin(), covered.end()), covered.end());
  return DetectedTable({stack[0].x + stack[0].width * 0.5f}, std::move(row_ys), std::move(cells), std::move(covered));
}

}  // namespace pdf_kestrel
