#include "pdf_kestrel/extractor/layout/lines.h"

#include <algorithm>
#include <cmath>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/reading_order.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

struct WordCounts {
  std::size_t words = 0;
  std::size_t letters = 0;
  bool starts_with_letter = false;
  bool starts_lower = false;
};

WordCounts count_words(std::string_view trimmed) {
  WordCounts out;
  bool in_word = false;
  bool first = true;
  auto visit = [&](char32_t c) {
    if (first) {
      out.starts_with_letter = is_word_letter(c);
      out.starts_lower = out.starts_with_letter && is_lower_case(c);
      first = false;
    }
    const bool space = is_white_space_char(c);
    if (!space && !in_word) ++out.words;
    in_word = !space;
    if (is_word_letter(c)) ++out.letters;
  };
  // ASCII is counted eight bytes at a time: its letters are A-Z and a-z, its white space 9-13
  // and the space.
  if (is_ascii_text(trimmed)) {
    if (!trimmed.empty()) {
      visit(static_cast<unsigned char>(trimmed.front()));
      out.words = count_ascii_words(trimmed);
      out.letters = count_ascii_letters(trimmed);
    }
  } else {
    for (char32_t c : CodePointView(trimmed)) visit(c);
  }
  return out;
}

// What the wide-gap test asks of the line so far. The words of the items' trimmed texts
// joined by single spaces are the sum of each text's words, so the line keeps running sums.
struct OpenLine {
  std::size_t words = 0;
  std::size_t letters = 0;
  bool all_bold = true;
  void add(const TextItem& item) {
    const WordCounts w = count_words(trim_white_space(item.text));
    words += w.words;
    letters += w.letters;
    all_bold = all_bold && item.bold;
  }
};

// Content-stream order that runs up and down the page (two columns drawn side by side, or
// a page drawn bottom up in pieces).
bool order_jumps(const std::vector<TextItem>& items) {
  if (items.size() < 5) return false;
  std::size_t up = 0, down = 0;
  for (std::size_t i = 1; i < items.size(); ++i) {
    const float step = items[i].y - items[i - 1].y;
    if (step > 50.0f) ++up;
    else if (-step > 50.0f) ++down;
  }
  const std::size_t steps = up + down;
  return steps >= 3 && static_cast<float>(up) / static_cast<float>(steps) > 0.4f;
}

bool opens_line(const TextLine& line, const OpenLine& open, const TextItem& item) {
  if (item.page != line.page) return true;
  const float d = std::fabs(line.y - item.line_key());
  if (d >= 3.0f) return true;
  if (d > 0.5f) {
    if (std::fabs(item.x - line.items.front().x) < 5.0f) return true;
    if (item.x < line.items.back().x - 10.0f) return true;
  }
  const TextItem& prev = line.items.back();
  const float gap = item.x - (prev.x + prev.width);
  const float threshold = std::max(3.0f * std::max(item.font_size, prev.font_size), 30.0f);
  if (!(gap > threshold)) return false;
  const WordCounts w = count_words(trim_white_space(item.text));
  if (!w.starts_with_letter) return false;
  const bool a = w.words >= 3 && w.letters >= 10;
  const bool b = open.words >= 2 && open.letters >= 8;
  const bool c = w.starts_lower || (open.all_bold && !item.bold);
  return a && b && c;
}

}  // namespace

std::vector<TextLine> group_single_column(std::vector<TextItem> items, bool right_to_left, float word_gap_ratio) {
  std::vector<TextLine> lines;
  if (items.empty()) return lines;
  if (order_jumps(items)) {
    std::stable_sort(items.begin(), items.end(), [](const TextItem& a, const TextItem& b) {
      const std::int32_t ka = total_order_key(a.line_key()), kb = total_order_key(b.line_key());
      if (ka != kb) return ka > kb;
      return total_less(a.x, b.x);
    });
  }
  std::vector<OpenLine> open;
  for (TextItem& item : items) {
    if (lines.empty() || opens_line(lines.back(), open.back(), item)) {
      TextLine line;
      line.y = item.line_key();
      line.page = item.page;
      line.word_gap_ratio = word_gap_ratio;
      lines.push_back(std::move(line));
      open.emplace_back();
    }
    open.back().add(item);
    lines.back().items.push_back(std::move(item));
  }
  for (TextLine& line : lines) reorder_rtl_line(line.items, right_to_left);
  auto log = logger(kLayoutLog);
  if (log->should_log(spdlog::level::debug)) log->debug("group_single_column: {} lines", lines.size());
  return lines;
}

}  // namespace pdf_kestrel
