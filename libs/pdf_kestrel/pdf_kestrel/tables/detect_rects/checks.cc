/*
 * Geometry tests and cell-text counters, none of which keeps state between calls. The item tests
 * compare one text item's baseline and horizontal extent with a box, each with its own slack. The
 * column finder reduces items to the left edges of runs, groups those edges and passes the group
 * means on to be filtered by support. The grid counters read cell text, mostly a row's first cell,
 * through the trimming, splitting and lower-casing helpers, and index rows without checking their
 * length.
 */
#include "pdf_kestrel/tables/detect_rects/checks.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/tables/grid.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/normalize.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

// Entries are compared with lower-cased words byte for byte, so a new one must be lower case, and
// the array size must grow with it.
constexpr std::array<std::string_view, 37> kFirstCellFunctionWords{
    "a",    "an",    "the",  "of",   "to",   "is",  "was",  "are",  "were", "be",   "been", "in", "on",
    "at",   "with",  "for",  "by",   "as",   "and", "or",   "but",  "this", "that", "these", "those", "from",
    "into", "has",   "have", "had",  "not",  "it",  "its",  "their", "such", "shall", "which"};

bool is_ascii_letter_or_apostrophe(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '\''; }
bool is_ascii_alnum(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

std::size_t white_space_words(std::string_view text) { return split_white_space(text).size(); }

}  // namespace

bool item_fits_rect(const TextItem& item, std::uint32_t page, float bottom, float top, float left, float right) {
  return item.page == page && bottom - 2.0f <= item.y && item.y <= top + 2.0f && item.x >= left - 5.0f &&
         item.x + item.width <= right + 5.0f;
}

bool item_origin_in_rect(const TextItem& item, std::uint32_t page, float bottom, float top, float left, float right) {
  return item.page == page && bottom - 5.0f <= item.y && item.y <= top + 5.0f && left - 5.0f <= item.x &&
         item.x <= right + 5.0f;
}

// The argument order here is x0, y0, w, h, while `item_center_in_cell` takes x0, w, y0, h; all are
// floats, so a mix-up compiles silently.
bool item_center_in_rect(const TextItem& item, std::uint32_t page, float x0, float y0, float w, float h) {
  const float centre = item.x + item.width * 0.5f;
  return item.page == page && y0 - 2.0f <= item.y && item.y <= y0 + h + 2.0f && x0 <= centre && centre <= x0 + w;
}

bool item_center_in_cell(const TextItem& item, std::uint32_t page, float x0, float w, float y0, float h) {
  const float centre = item.x + item.width * 0.5f;
  return item.page == page && x0 <= centre && centre <= x0 + w && y0 <= item.y && item.y <= y0 + h;
}

std::vector<float> text_column_centres(std::span<const IndexedItem> items) {
  std::vector<const TextItem*> order;
  order.reserve(items.size());
  for (const IndexedItem& e : items) order.push_back(e.second);
  // Order by baseline, then x, so that an item continuing a run directly follows its predecessor.
  // Comparing through the total order keeps the sort well defined even for NaN coordinates.
  std::stable_sort(order.begin(), order.end(), [](const TextItem* a, const TextItem* b) {
    if (total_order_key(a->y) != total_order_key(b->y)) return total_less(a->y, b->y);
    return total_less(a->x, b->x);
  });
  std::vector<float> starts;
  for (std::size_t i = 0; i < order.size(); ++i) {
    const TextItem& t = *order[i];
    if (i > 0) {
      const TextItem& p = *order[i - 1];
      const float gap = t.x - (p.x + p.width);
      // The comparison is with the previous item, itself possibly skipped, so a long chain of
      // words yields one start. An item at 50 of width 30 followed by one at 81 leaves a gap of 1
      // and adds none.
      if (t.x >= p.x && gap > -4.0f && gap < 2.0f && std::fabs(t.y - p.y) <= 2.0f) continue;
    }
    starts.push_back(t.x);
  }
  if (starts.empty()) return {};
  std::stable_sort(starts.begin(), starts.end(), total_less);
  // A single start has no spacing and would divide by zero; its 60 is then clamped to 50.
  const float spacing =
      starts.size() == 1 ? 60.0f : (starts.back() - starts.front()) / static_cast<float>(starts.size() - 1);
  const float tolerance = std::clamp(spacing, 15.0f, 50.0f);

  std::vector<float> centres;
  float sum = starts.front();
  std::size_t count = 1;
  for (std::size_t i = 1; i < starts.size(); ++i) {
    const float mean = sum / static_cast<float>(count);
    // The distance is taken from the group's running mean, not its first member. Starts 10 and 30
    // give tolerance 20, and 30 - 10 does not exceed it, so they form one group with mean 20.
    if (starts[i] - mean > tolerance) {
      centres.push_back(mean);
      sum = starts[i];
      count = 1;
    } else {
      sum += starts[i];
      ++count;
    }
  }
  centres.push_back(sum / static_cast<float>(count));

  // Support is counted over all items, including those that added no start.
  return supported_positions(centres, ColumnTextIndex(items), tolerance,
                             column_support_threshold(items.size(), centres.size()));
}

bool has_dominant_prose_cell(const CellGrid& cells) {
  std::size_t largest = 0, total = 0;
  for (const auto& row : cells)
    for (const std::string& cell : row) {
      const std::size_t n = white_space_words(cell);
      largest = std::max(largest, n);
      total += n;
    }
  // Multiplying avoids integer division: 60 of 180 words passes, 60 of 181 does not.
  return largest >= 60 && 3 * largest >= total;
}

std::size_t count_wordy_cells(const CellGrid& cells, std::size_t column) {
  return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [&](const std::vector<std::string>& row) {
    return white_space_words(row[column]) > 5;
  }));
}

bool contains_letter_word(std::string_view lower, std::span<const std::string_view> words) {
  std::size_t i = 0;
  while (i < lower.size()) {
    if (!is_ascii_letter_or_apostrophe(lower[i])) {
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < lower.size() && is_ascii_letter_or_apostrophe(lower[j])) ++j;
    // Whole words are compared: "theory" does not match "the", while "shall-be" is split at the
    // hyphen and matches.
    if (std::find(words.begin(), words.end(), lower.substr(i, j - i)) != words.end()) return true;
    i = j;
  }
  return false;
}

std::size_t count_function_word_rows(const CellGrid& cells) {
  return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](const std::vector<std::string>& row) {
    return contains_letter_word(unicode_lower(row.front()), kFirstCellFunctionWords);
  }));
}

std::size_t count_enumerated_rows(const CellGrid& cells) {
  return static_cast<std::size_t>(std::count_if(cells.begin(), cells.end(), [](const std::vector<std::string>& row) {
    std::string_view t = trim_white_space_start(row.front());
    if (t.starts_with('(')) t.remove_prefix(1);
    std::size_t n = 0;
    while (n < t.size() && is_ascii_alnum(t[n])) ++n;
    // "(a) Scope" leaves n = 1 before ")" and counts; "1234." has n = 4 and does not.
    return n >= 1 && n <= 3 && n < t.size() && (t[n] == ')' || t[n] == '.');
  }));
}

std::size_t count_continuation_pairs(const CellGrid& cells) {
  static constexpr std::array<std::string_view, 8> kSentenceEnds{".", ":", ";", "!", "?", ")", "\"", "%"};
  std::size_t pairs = 0;
  for (std::size_t r = 0; r + 1 < cells.size(); ++r) {
    const std::string_view upper = trim_white_space_end(cells[r].front());
    const std::string_view lower = trim_white_space_start(cells[r + 1].front());
    // A trailing comma decides alone, even above an empty cell.
    if (upper.ends_with(',')) {
      ++pairs;
      continue;
    }
    const std::vector<char32_t> head = utf8_code_points(truncate_chars(lower, 1));
    // Code points 0x80 to 0xA9 never count as a lower-case start, whatever `is_lower_case`
    // answers; "é" (0xE9) is left to it.
    if (head.empty() || !is_lower_case(head.front()) || (head.front() >= 0x80 && head.front() < 0xAA)) continue;
    const bool sentence_end =
        std::any_of(kSentenceEnds.begin(), kSentenceEnds.end(), [&](std::string_view e) { return upper.ends_with(e); });
    // An empty upper cell has no sentence end, so a lower-case start below it counts.
    if (!sentence_end) ++pairs;
  }
  return pairs;
}

bool starts_with_bullet_marker(std::string_view text) {
  // The blank is part of each marker, so "-5" is no bullet.
  static constexpr std::array<std::string_view, 6> kMarkers{"\u2022 ", "\u25CF ", "\u25CB ", "\u25E6 ", "- ", "* "};
  const std::string_view t = trim_white_space_start(text);
  return std::any_of(kMarkers.begin(), kMarkers.end(), [&](std::string_view m) { return t.starts_with(m); });
}

}  // namespace pdf_kestrel
