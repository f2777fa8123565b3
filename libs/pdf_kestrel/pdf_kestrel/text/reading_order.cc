/*
 * Puts placed text items into reading order and finds where text runs in two columns around
 * pictures. Rows are formed from line keys, sorted by x and then passed to the bidi functions,
 * which settle right-to-left order. Separately, compute_reading_order weighs pictures and text
 * gaps and may return a band, and split_by_region_graph cuts items along such a band into
 * full-width and column parts. A larger y is higher on the page. Many tests are written as !(a <=
 * b) so that a NaN fails them.
 */
#include "pdf_kestrel/text/reading_order.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <limits>
#include <cstdlib>
#include <string>

#include <fmt/format.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/markdown/markdown_driver.h"
#include "pdf_kestrel/text/char_classes.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/rtl_letters.h"
#include "pdf_kestrel/text/utf8_text.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {

namespace {

bool holds_rtl_char(std::string_view text) {
  // Right-to-left characters lie far above ASCII.
  if (is_ascii_text(text)) return false;
  const CodePointView cps(text);
  return std::any_of(cps.begin(), cps.end(), [](char32_t c) { return is_rtl_char(c); });
}

// Stops at the first letter, or with last set reads on and keeps overwriting found until the final
// one. Text without letters gives nothing.
std::optional<char32_t> first_letter(std::string_view text, bool last) {
  const CodePointView cps(text);
  std::optional<char32_t> found;
  for (char32_t c : cps) {
    if (!is_letter(c)) continue;
    found = c;
    if (!last) break;
  }
  return found;
}

// The ranges cover the Hebrew and Arabic presentation forms; the second ends before U+FEFF, the
// byte order mark.
bool has_presentation_form(std::string_view text) {
  const CodePointView cps(text);
  return std::any_of(cps.begin(), cps.end(),
                     [](char32_t c) { return (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE); });
}

std::string text_of_entries(const std::vector<BidiEntry>& entries) {
  std::string out;
  for (const BidiEntry& e : entries) append_utf8(out, e.ch);
  return out;
}

}  // namespace

// Returns indices into items, highest row first. Each row is sorted by x before the bidi step
// decides its final order.
std::vector<std::size_t> reading_order_of(std::span<const TextItem* const> items) {
  std::vector<std::size_t> sorted(items.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  auto key = [&](std::size_t i) { return items[i]->line_key(); };
  // The swapped arguments sort downwards, and items with equal keys keep their input order.
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return total_less(key(b), key(a)); });
  std::vector<std::size_t> out;
  out.reserve(sorted.size());
  std::size_t start = 0;
  while (start < sorted.size()) {
    // A row is measured from its first key, not from the previous item: keys 100, 98.5 and 97.5
    // give one row of two and a new row at 97.5.
    const float k0 = key(sorted[start]);
    // Starting one past the first item makes the loop advance even when the key is NaN and matches
    // nothing.
    std::size_t end = start + 1;
    while (end < sorted.size() && std::fabs(key(sorted[end]) - k0) <= 2.0f) ++end;
    std::vector<std::size_t> group(sorted.begin() + static_cast<std::ptrdiff_t>(start),
                                   sorted.begin() + static_cast<std::ptrdiff_t>(end));
    std::stable_sort(group.begin(), group.end(),
                     [&](std::size_t a, std::size_t b) { return total_less(items[a]->x, items[b]->x); });
    std::vector<const TextItem*> refs;
    for (std::size_t i : group) refs.push_back(items[i]);
    const ItemTexts placed = bidi_reorder_item_refs(refs, 0, false, true, false);
    // Every group index comes back exactly once.
    if (placed.size() != group.size()) std::abort();
    // j counts within the group, so it is mapped back to an index into items.
    for (const auto& [j, text] : placed) out.push_back(group.at(j));
    start = end;
  }
  return out;
}

// Changes the order of the items in one line and leaves their texts alone. A line without
// right-to-left characters needs no bidi step and is sorted by position; otherwise the letter
// count, or on request the outermost letters, sets the direction.
void reorder_rtl_line(std::vector<TextItem>& items, bool prefer_rtl) {
  if (items.empty()) return;
  auto by_x = [](const TextItem& a, const TextItem& b) { return total_less(a.x, b.x); };
  if (std::none_of(items.begin(), items.end(), [](const TextItem& i) { return holds_rtl_char(i.text); })) {
    // Text turned by about 180 degrees reads from the right edge leftwards. Items that are not
    // text have no vote, and a line without text items is sorted by x.
    bool any_text = false, all_turned = true;
    for (const TextItem& item : items) {
      if (!item.kind.is_text()) continue;
      any_text = true;
      const float a = normalize_rotation(item.rotation);
      if (!(a >= 135.0f && a <= 225.0f)) all_turned = false;
    }
    if (any_text && all_turned) {
      std::stable_sort(items.begin(), items.end(), [](const TextItem& a, const TextItem& b) {
        // Negating the right edge sorts it downwards: an item ending at 60 comes before one ending
        // at 30.
        return total_less(-(a.x + a.width), -(b.x + b.width));
      });
    } else {
      std::stable_sort(items.begin(), items.end(), by_x);
    }
    return;
  }
  // Counted item by item, not over the texts joined by blanks: a blank is no letter and
  // no part of a character, so the count is the same without the joined copy.
  bool rtl = items_read_right_to_left(items);
  // With the preference set, one right-to-left letter at either outer end is enough to turn the
  // line, and so is a line with no letters at all.
  if (!rtl && prefer_rtl) {
    const TextItem* leftmost = nullptr;
    const TextItem* rightmost = nullptr;
    for (const TextItem& item : items) {
      if (!first_letter(item.text, false)) continue;
      if (!leftmost || total_less(item.x, leftmost->x)) leftmost = &item;
      // On equal right edges the later item wins, while equal left edges keep the earlier one.
      if (!rightmost || !total_less(item.x + item.width, rightmost->x + rightmost->width)) rightmost = &item;
    }
    rtl = !leftmost || is_rtl_char(*first_letter(leftmost->text, false)) ||
          is_rtl_char(*first_letter(rightmost->text, true));
  }
  std::stable_sort(items.begin(), items.end(), by_x);
  const ItemTexts placed = bidi_reorder_items(std::span<const TextItem>(items), 0, false, rtl);
  std::vector<TextItem> out;
  out.reserve(items.size());
  // The reordered text in placed is ignored; the item is copied whole by its index.
  for (const auto& [j, text] : placed) out.push_back(items.at(j));
  items = std::move(out);
}

// Corrects character order inside items. Neighbours in order that share a line vote on whether the
// page was drawn forward or backward, on top of the two starting counts. Forward sends the listed
// items through visual_order_text and returns true; backward reorders the unlisted items with
// presentation forms and returns false.
bool reorder_rtl_item_texts(std::vector<TextItem>& items, std::span<const std::size_t> order,
                            std::uint32_t backward_start, std::uint32_t forward_start,
                            std::span<const std::size_t> listed) {
  const bool page_rtl = items_read_right_to_left(items);
  // The 32-bit starting counts are widened so that one more vote per pair cannot wrap them.
  std::uint64_t forward = forward_start, backward = backward_start;
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    // The interpreter hands only indices of its own items.
    if (order[k] >= items.size() || order[k + 1] >= items.size()) std::abort();
    const TextItem& a = items[order[k]];
    const TextItem& b = items[order[k + 1]];
    // A value unequal to itself is NaN, so the other height is used; if both are NaN, the next
    // line falls back to 1.
    const float g = a.height != a.height ? b.height : b.height != b.height ? a.height : std::max(a.height, b.height);
    // Heights 10 and 12 allow a difference of 6 in y; pairs further apart are on different lines
    // and have no vote.
    const float limit = (g >= 1.0f ? g : 1.0f) * 0.5f;
    if (!(std::fabs(a.y - b.y) <= limit)) continue;
    // A step of at most 0.1 in x counts for neither direction.
    if (b.x > a.x + 0.1f) ++forward;
    else if (b.x < a.x - 0.1f) ++backward;
  }
  auto direction = [&](const std::string& text) { return page_rtl || text_is_rtl_dominant(text); };
  // A tie counts as forward, which includes a page without any votes.
  if (forward >= backward) {
    for (std::size_t i : listed) {
      // An index out of range is skipped here, unlike one in order, which aborts.
      if (i >= items.size() || !holds_rtl_char(items[i].text)) continue;
      items[i].text = visual_order_text(items[i].text, direction(items[i].text));
    }
    return true;
  }
  std::vector<bool> is_listed(items.size(), false);
  for (std::size_t i : listed)
    if (i < items.size()) is_listed[i] = true;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (is_listed[i] || !has_presentation_form(items[i].text)) continue;
    const auto entries = lists::chars_to_bidi_entries(items[i].text);
    items[i].text = text_of_entries(reorder_run_text(entries, direction(items[i].text)));
  }
  return false;
}

bool items_read_right_to_left(std::span<const TextItem> items) {
  RtlLetterCount count;
  for (const TextItem& item : items) count_rtl_letters(item.text, count);
  return count.reads_right_to_left();
}

// Consumes the items and returns up to four parts in reading order: above the band, the two
// columns, below it. Within a part the items keep their incoming order.
std::vector<RegionNode> split_by_region_graph(std::vector<TextItem> items, const ImageFlowBand& band) {
  std::vector<TextItem> above, left, right, below;
  for (TextItem& item : items) {
    const float y = item.line_key();
    // Both tests are strict, so an item exactly on an edge of the band goes to a column; a centre
    // exactly on split_x goes right.
    if (y > band.top_y) above.push_back(std::move(item));
    else if (y < band.bottom_y) below.push_back(std::move(item));
    else if (band.split_x > item.x + item.effective_width() / 2.0f) left.push_back(std::move(item));
    else right.push_back(std::move(item));
  }
  // The columns alone decide which of them is read first; full-width text above and below has no
  // say.
  RtlLetterCount count;
  for (const auto* half : {&left, &right})
    for (const TextItem& item : *half) count_rtl_letters(item.text, count);
  const bool rtl = count.reads_right_to_left();
  std::vector<RegionNode> nodes;
  auto add = [&](RegionKind kind, std::vector<TextItem>& part) {
    if (!part.empty()) nodes.push_back({kind, std::move(part)});
  };
  add(RegionKind::FullWidth, above);
  add(RegionKind::Column, rtl ? right : left);
  add(RegionKind::Column, rtl ? left : right);
  add(RegionKind::FullWidth, below);
  return nodes;
}

// Returns the smallest y among items at or below limit that x does not cut through, or start when
// there are none. An item that merely touches x is included.
float lowest_baseline_beside_x(std::span<const TextItem> items, float limit, float x, float start) {
  for (const TextItem& t : items) {
    if (!(t.y <= limit)) continue;
    if (!(x <= t.x || x >= t.x + t.effective_width())) continue;
    start = std::fmin(start, t.y);
  }
  return start;
}

namespace {

constexpr const char* kReadingOrderLog = "pdf_kestrel::extractor::reading_order";
constexpr float kInf = std::numeric_limits<float>::infinity();

// A box with its edges put in order and its measures worked out once; box keeps the corners as
// given for the log.
struct Picture {
  Box box;
  float left, right, bottom, top, width, height, cx, cy;
};

// Corners may come in either order: x0 = 90 and x1 = 30 give left 30, right 90, width 60 and
// centre 60.
Picture picture_of(const Box& b) {
  const float left = std::fmin(b.x0, b.x1), right = std::fmax(b.x0, b.x1);
  const float bottom = std::fmin(b.y0, b.y1), top = std::fmax(b.y0, b.y1);
  return {b, left, right, bottom, top, std::fabs(b.x1 - b.x0), std::fabs(b.y1 - b.y0), (b.x0 + b.x1) / 2,
          (b.y0 + b.y1) / 2};
}

std::string pictures_text(std::span<const Picture> pictures) {
  std::string out = "[";
  for (const Picture& p : pictures) {
    if (out.size() > 1) out += ", ";
    out += fmt::format("({:.1f}, {:.1f}, {:.1f}, {:.1f})", p.box.x0, p.box.y0, p.box.x1, p.box.y1);
  }
  return out + "]";
}

float item_centre(const TextItem& t) { return t.x + t.effective_width() / 2; }

// What tells a side of a gap that reads as text, per item; a side's counts are sums over its items
// (the blanks that join the texts are neither letters nor words).
struct TextCounts {
  std::size_t letters = 0, cjk = 0, words = 0;
  void add(const TextCounts& o) { letters += o.letters, cjk += o.cjk, words += o.words; }
  // Needs ten letters and either three words or ten CJK characters, because CJK text is usually
  // written without blanks and would count as few words.
  bool reads_as_text() const { return letters > 9 && (words > 2 || cjk > 9); }
};

TextCounts text_counts(const TextItem& item) {
  TextCounts c;
  const std::string_view text = trim_white_space(item.text);
  for (char32_t ch : CodePointView(text)) {
    if (is_word_letter(ch)) ++c.letters;
    if (is_cjk_char(ch)) ++c.cjk;
  }
  c.words = split_white_space(text).size();
  return c;
}

// Gap and centre between two neighbouring items of a row.
std::pair<float, float> gutter_between_items(const TextItem& a, const TextItem& b) {
  // An item ending at 100 and the next starting at 120 give a gap of 20 and a centre of 110;
  // overlapping items give a negative gap.
  const float end = a.x + a.effective_width();
  return {b.x - end, (end + b.x) / 2};
}

// Accepts the band when both sides have at least five rows and the shorter has less than 55
// percent of the longer. Rows of 6 and 12 give 0.5 and pass; 8 and 12 give 0.67 and do not.
std::optional<ImageFlowBand> paired_flow_verdict(std::size_t left_rows, std::size_t right_rows, std::uint32_t page,
                                                 std::size_t qualifying, float split, float left, float right,
                                                 float bottom, float top, std::span<const Picture> pictures) {
  if (left_rows <= 4 || right_rows <= 4) return std::nullopt;
  const double ratio = static_cast<double>(std::min(left_rows, right_rows)) /
                       static_cast<double>(std::max(left_rows, right_rows));
  if (!(ratio < 0.55)) return std::nullopt;
  logger(kReadingOrderLog)
      ->debug("page {}: paired-image flow qualifying_images={} rows={}/{} split={:.1f} page=[{:.1f}..{:.1f}] "
              "y=[{:.1f}..{:.1f}] images={}",
              page, qualifying, left_rows, right_rows, split, left, right, bottom, top, pictures_text(pictures));
  return ImageFlowBand{split, bottom, top};
}

// Looks for columns at s that hold both pictures and text. At least three pictures must be clear
// of s and large enough, three of them wide, with some on each side and two wide ones stacked on
// one side. The band then runs from 3 above the highest such picture to 3 below the lowest text
// beside s.
std::optional<ImageFlowBand> paired_image_flow(std::span<const TextItem> items, std::span<const Picture> pictures,
                                               float s, float left, float right) {
  const float W = right - left;
  std::vector<Picture> qualifying, wide;
  for (const Picture& p : pictures)
    if ((s >= p.right || s <= p.left) && p.width >= 60 && p.height >= 40) {
      qualifying.push_back(p);
      if (p.width >= 0.35f * W) wide.push_back(p);
    }
  if (qualifying.size() <= 2 || wide.size() <= 2) return std::nullopt;
  const bool some_left = std::any_of(qualifying.begin(), qualifying.end(), [&](const Picture& p) { return p.cx < s; });
  const bool some_right = std::any_of(qualifying.begin(), qualifying.end(), [&](const Picture& p) { return p.cx >= s; });
  if (!some_left || !some_right) return std::nullopt;
  bool stacked = false;
  for (std::size_t i = 0; i < wide.size() && !stacked; ++i)
    for (std::size_t j = i + 1; j < wide.size() && !stacked; ++j) {
      const Picture &a = wide[i], &b = wide[j];
      if ((a.cx < s) != (b.cx < s)) continue;
      // The higher bottom minus the lower top is the space between the two, clamped to 0 on
      // overlap. Pictures at 300..400 and 150..280 leave 20; their centres are 135 apart, so they
      // count as stacked.
      const float gap = std::fmax(0.0f, std::fmax(a.bottom, b.bottom) - std::fmin(a.top, b.top));
      stacked = std::fabs(a.cy - b.cy) >= 0.5f * std::fmin(a.height, b.height) &&
                gap <= 0.5f * std::fmax(a.height, b.height);
    }
  if (!stacked) return std::nullopt;
  float low = kInf, high = -kInf;
  for (const Picture& p : wide) low = std::fmin(low, p.bottom), high = std::fmax(high, p.top);
  // The vertical reach of the wide pictures is compared with the width of the content, not with
  // its height.
  if (!(high - low >= 0.45f * W)) return std::nullopt;
  float top = -kInf;
  for (const Picture& p : qualifying) top = std::fmax(top, p.top);
  top += 3;
  // The infinite start value survives when no item fits, and the finiteness test below then gives
  // up.
  const float bottom = lowest_baseline_beside_x(items, top, s, kInf) - 3;
  if (!std::isfinite(bottom)) return std::nullopt;
  std::vector<float> left_ys, right_ys;
  // Items above the band, or with a NaN centre, are counted on neither side.
  for (const TextItem& t : items) {
    if (item_centre_beyond(t, top, s, 0)) left_ys.push_back(t.y);
    else if (item_centre_beyond(t, top, s, 1)) right_ys.push_back(t.y);
  }
  // Reading the front item relies on compute_reading_order having turned away an empty list.
  return paired_flow_verdict(distinct_baseline_count(std::move(left_ys)), distinct_baseline_count(std::move(right_ys)),
                             items.front().page, qualifying.size(), s, left, right, bottom, top, qualifying);
}

// Looks for a single large picture with two columns of text below it. Text lines under the picture
// are gathered into rows, each row may yield a gutter, and at least four gutters must line up to
// set the split.
std::optional<ImageFlowBand> full_width_image_flow(std::span<const TextItem> items, std::span<const Picture> pictures,
                                                   float left, float right) {
  const float W = right - left;
  std::vector<Picture> tall_wide;
  for (const Picture& p : pictures)
    if (p.height >= 60 && p.width >= 0.65f * W) tall_wide.push_back(p);
  // Counting uses the looser width of 0.65, acceptance below needs 0.85, so a second tall picture
  // 0.7 as wide as the content rules the layout out.
  if (tall_wide.size() != 1) return std::nullopt;
  const Picture& picture = tall_wide.front();
  const float w = picture.width, h = picture.height;
  if (!(h <= 1.2f * w && w >= 0.85f * W && h >= 0.85f * w)) return std::nullopt;
  const float B = picture.bottom;
  if (!std::isfinite(B)) return std::nullopt;

  std::vector<const TextItem*> candidates;
  for (const TextItem& t : items)
    if (B - 220 <= t.y && t.y < B) candidates.push_back(&t);
  // Rows are built by comparing with the last one, so the candidates must come from top to bottom.
  std::stable_sort(candidates.begin(), candidates.end(),
                   [](const TextItem* a, const TextItem* b) { return total_less(b->line_key(), a->line_key()); });
  struct Row {
    std::vector<const TextItem*> items;
    double key_sum = 0;
    float mean() const { return static_cast<float>(key_sum / static_cast<double>(items.size())); }
  };
  std::vector<Row> rows;
  for (const TextItem* t : candidates) {
    // The comparison is with the mean so far, so a row can drift: keys 100, 98 and 96.5 join,
    // since 96.5 is 2.5 from the mean of 99. A new row gets its item at once, which keeps mean()
    // from dividing by zero.
    if (rows.empty() || !(std::fabs(t->line_key() - rows.back().mean()) <= 3)) rows.emplace_back();
    rows.back().items.push_back(t);
    rows.back().key_sum += t->line_key();
  }
  std::vector<std::pair<float, float>> gutters;  // (centre, row key)
  for (Row& row : rows) {
    // find_row_gutter measures gaps between neighbours and therefore needs the row in x order.
    std::stable_sort(row.items.begin(), row.items.end(),
                     [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
    if (auto g = find_row_gutter(row.items, left, right)) gutters.push_back(*g);
  }
  if (gutters.size() < 4) return std::nullopt;
  std::vector<std::vector<std::pair<float, float>>> clusters;
  std::vector<double> sums;
  // Each gutter joins the first cluster whose mean centre is within 20, or opens one. Centres 300
  // and 315 share a mean of 307.5, so 330 is too far and starts another. sums runs parallel to
  // clusters.
  for (const auto& g : gutters) {
    std::size_t k = 0;
    while (k < clusters.size() &&
           !(std::fabs(static_cast<float>(sums[k] / static_cast<double>(clusters[k].size())) - g.first) <= 20))
      ++k;
    if (k == clusters.size()) clusters.emplace_back(), sums.push_back(0);
    clusters[k].push_back(g);
    sums[k] += g.first;
  }
  const std::vector<std::pair<float, float>> best = largest_cluster(std::move(clusters));
  if (best.size() <= 3) return std::nullopt;
  double centre_sum = 0;
  float key_high = -kInf, key_low = kInf;
  for (const auto& [centre, key] : best) {
    centre_sum += centre;
    key_high = std::fmax(key_high, key);
    key_low = std::fmin(key_low, key);
  }
  const float split = static_cast<float>(centre_sum / static_cast<double>(best.size()));
  const float top = key_high + 3;
  // The columns must start 60 to 120 below the picture: with its bottom at 400, top has to lie
  // from 280 to 340.
  if (!(B - top >= 60 && B - top <= 120)) return std::nullopt;
  const float bottom = key_low - 3;
  // With the margin of 3 at each end, the aligned rows may span at most 124.
  if (!(top - bottom <= 130)) return std::nullopt;
  logger(kReadingOrderLog)
      ->debug("page {}: full-width image flow images={} aligned_rows={} split={:.1f} page=[{:.1f}..{:.1f}] "
              "image_bottom={:.1f} y=[{:.1f}..{:.1f}] full_width={}",
              items.front().page, pictures.size(), best.size(), split, left, right, B, bottom, top,
              pictures_text(tall_wide));
  return ImageFlowBand{split, bottom, top};
}

}  // namespace

// Side 0 is left of the split and any other value is right, with a centre exactly on the split
// counted right. There is no lower limit, and a NaN centre belongs to neither side.
bool item_centre_beyond(const TextItem& item, float band_top, float split, int side) {
  if (!(item.y <= band_top)) return false;
  const float c = item_centre(item);
  return side == 0 ? c < split : c >= split;
}

// The two sides of each gap are read from running sums over the items sorted by centre,
// not by joining their texts again per gap, so a long row costs n log n.
std::optional<std::pair<float, float>> find_row_gutter(std::span<const TextItem* const> row, float left, float right) {
  if (row.size() < 2) return std::nullopt;
  // The gap must be centred in the middle half of the content: from 150 to 450 for edges 0 and
  // 600.
  const float lo = left + 0.25f * (right - left), hi = left + 0.75f * (right - left);
  std::vector<std::pair<float, TextCounts>> by_centre;
  double key_sum = 0;
  for (const TextItem* t : row) {
    key_sum += t->line_key();
    const float c = item_centre(*t);
    // A NaN centre would break the ordering std::sort needs, so that item is left out of the sides
    // but still counts in key_sum.
    if (!std::isnan(c)) by_centre.emplace_back(c, text_counts(*t));
  }
  std::sort(by_centre.begin(), by_centre.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  // prefix[k] holds the totals of the first k items by centre, with prefix[0] empty.
  std::vector<TextCounts> prefix(by_centre.size() + 1);
  for (std::size_t i = 0; i < by_centre.size(); ++i) {
    prefix[i + 1] = prefix[i];
    prefix[i + 1].add(by_centre[i].second);
  }
  std::optional<std::pair<float, float>> best;  // (gap, centre)
  for (std::size_t i = 0; i + 1 < row.size(); ++i) {
    const auto [gap, centre] = gutter_between_items(*row[i], *row[i + 1]);
    if (!(gap >= 8 && lo <= centre && centre <= hi)) continue;
    // k is the number of items centred left of the gap, so prefix[k] is the left side and the
    // total minus it is the right.
    const std::size_t k = static_cast<std::size_t>(
        std::lower_bound(by_centre.begin(), by_centre.end(), centre,
                         [](const auto& e, float c) { return e.first < c; }) -
        by_centre.begin());
    TextCounts right_side = prefix.back();
    right_side.letters -= prefix[k].letters, right_side.cjk -= prefix[k].cjk, right_side.words -= prefix[k].words;
    if (!prefix[k].reads_as_text() || !right_side.reads_as_text()) continue;
    // Of equally wide gaps the later one wins.
    if (!best || gap >= best->first) best = {gap, centre};
  }
  if (!best) return std::nullopt;
  // The caller gets the centre and the row's mean key, not the gap and centre held in best.
  return std::pair<float, float>{best->second, static_cast<float>(key_sum / static_cast<double>(row.size()))};
}

// Measures the content from text and pictures together, then tries the paired layout and falls
// back to the full-width one. Nothing is returned when neither fits or when either input is empty.
std::optional<ImageFlowBand> compute_reading_order(std::span<const TextItem> items, std::span<const Box> images,
                                                   bool two_columns, float split_x) {
  if (items.empty() || images.empty()) return std::nullopt;
  std::vector<Picture> pictures;
  pictures.reserve(images.size());
  float left = kInf, right = -kInf;
  for (const TextItem& t : items) {
    left = std::fmin(left, t.x);
    right = std::fmax(right, t.x + t.effective_width());
  }
  for (const Box& b : images) {
    pictures.push_back(picture_of(b));
    left = std::fmin(left, pictures.back().left);
    right = std::fmax(right, pictures.back().right);
  }
  // fmin and fmax pass over NaN, so edges are still infinite here if no usable coordinate was
  // found.
  if (!std::isfinite(left) || !std::isfinite(right) || !(right > left)) return std::nullopt;
  const float W = right - left;
  // A given split is used if it lies in the middle fifth: from 240 to 360 for edges 0 and 600.
  if (two_columns && left + 0.4f * W <= split_x && split_x <= left + 0.6f * W)
    if (auto band = paired_image_flow(items, pictures, split_x, left, right)) return band;
  return full_width_image_flow(items, pictures, left, right);
}

}  // namespace pdf_kestrel
