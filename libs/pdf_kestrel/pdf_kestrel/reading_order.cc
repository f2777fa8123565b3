/*
 * Puts text items into reading order: lines from the top down, and within a line left to right or
 * right to left as its letters decide. reading_order_of returns indices, reorder_rtl_line
 * rearranges one line in place, and split_by_region_graph divides items around a band into
 * regions. Both line functions sort by x before the bidi step, which then decides the final
 * places. reorder_rtl_item_texts changes the characters inside items, not their places, according
 * to the direction in which the page was drawn.
 */
#include "pdf_kestrel/reading_order.h"

#include <algorithm>
#include <cmath>
#include <compare>
#include <cstdlib>
#include <string>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/fonts/glyph_names.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {

namespace {

bool holds_rtl_char(std::string_view text) {
  const auto cps = utf8_code_points(text);
  return std::any_of(cps.begin(), cps.end(), [](char32_t c) { return is_rtl_char(c); });
}

std::string joined_texts(std::span<const TextItem> items) {
  std::string all;
  for (const TextItem& item : items) {
    // The space added after each text keeps neighbouring items from fusing into one word when the
    // joined text is judged.
    all += item.text;
    all += ' ';
  }
  return all;
}

// With `last` set the scan runs on and overwrites its find, so the final letter wins. A text
// without letters, such as "12", gives nothing.
std::optional<char32_t> first_letter(std::string_view text, bool last) {
  const auto cps = utf8_code_points(text);
  std::optional<char32_t> found;
  for (char32_t c : cps) {
    if (!is_letter(c)) continue;
    found = c;
    if (!last) break;
  }
  return found;
}

bool has_presentation_form(std::string_view text) {
  const auto cps = utf8_code_points(text);
  // The first range starts above the Latin ligatures at U+FB00; the second ends before U+FEFF, the
  // byte order mark, which is no letter form.
  return std::any_of(cps.begin(), cps.end(),
                     [](char32_t c) { return (c >= 0xFB1D && c <= 0xFDFF) || (c >= 0xFE70 && c <= 0xFEFE); });
}

std::string text_of_entries(const std::vector<BidiEntry>& entries) {
  std::string out;
  for (const BidiEntry& e : entries) append_utf8(out, e.ch);
  return out;
}

}  // namespace

// Sorts by line key from high to low, cuts the result into lines, then orders each line. Keys 100,
// 99 and 97.5 give two lines, because distance is measured from the line's first key and 97.5 lies
// 2.5 below it.
std::vector<std::size_t> reading_order_of(std::span<const TextItem* const> items) {
  std::vector<std::size_t> sorted(items.size());
  for (std::size_t i = 0; i < sorted.size(); ++i) sorted[i] = i;
  auto key = [&](std::size_t i) { return items[i]->line_key(); };
  std::stable_sort(sorted.begin(), sorted.end(), [&](std::size_t a, std::size_t b) { return total_less(key(b), key(a)); });
  std::vector<std::size_t> out;
  out.reserve(sorted.size());
  std::size_t start = 0;
  while (start < sorted.size()) {
    const float k0 = key(sorted[start]);
    // Starting one past the first item guarantees progress: a NaN key fails the distance test even
    // against itself, so the group would be empty and the loop endless.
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
    // j is a position within the sorted group and has to be mapped back to the caller's index.
    for (const auto& [j, text] : placed) out.push_back(group.at(j));
    start = end;
  }
  return out;
}

void reorder_rtl_line(std::vector<TextItem>& items, bool prefer_rtl) {
  if (items.empty()) return;
  auto by_x = [](const TextItem& a, const TextItem& b) { return total_less(a.x, b.x); };
  if (std::none_of(items.begin(), items.end(), [](const TextItem& i) { return holds_rtl_char(i.text); })) {
    bool any_text = false, all_turned = true;
    for (const TextItem& item : items) {
      if (!item.kind.is_text()) continue;
      any_text = true;
      const float a = normalize_rotation(item.rotation);
      // Written as a negated range test so that a NaN rotation also counts as not turned.
      if (!(a >= 135.0f && a <= 225.0f)) all_turned = false;
    }
    if (any_text && all_turned) {
      std::stable_sort(items.begin(), items.end(), [](const TextItem& a, const TextItem& b) {
        // Upside-down text reads from its right edge, so the negated edge sorts the largest first:
        // edges 70, 60, 10 stay in that order.
        return total_less(-(a.x + a.width), -(b.x + b.width));
      });
    } else {
      std::stable_sort(items.begin(), items.end(), by_x);
    }
    return;
  }
  bool rtl = text_is_rtl_dominant(joined_texts(items));
  // The preference only matters when the letters do not already make the line right to left; then
  // the outermost letters decide.
  if (!rtl && prefer_rtl) {
    const TextItem* leftmost = nullptr;
    const TextItem* rightmost = nullptr;
    for (const TextItem& item : items) {
      if (!first_letter(item.text, false)) continue;
      if (!leftmost || total_less(item.x, leftmost->x)) leftmost = &item;
      if (!rightmost || !total_less(item.x + item.width, rightmost->x + rightmost->width)) rightmost = &item;
    }
    // Without a lettered item both pointers are null, and the first test settles the direction
    // before either is dereferenced.
    rtl = !leftmost || is_rtl_char(*first_letter(leftmost->text, false)) ||
          is_rtl_char(*first_letter(rightmost->text, true));
  }
  std::stable_sort(items.begin(), items.end(), by_x);
  const ItemTexts placed = bidi_reorder_items(std::span<const TextItem>(items), 0, false, rtl);
  std::vector<TextItem> out;
  out.reserve(items.size());
  for (const auto& [j, text] : placed) out.push_back(items.at(j));
  items = std::move(out);
}

bool reorder_rtl_item_texts(std::vector<TextItem>& items, std::span<const std::size_t> order,
                            std::uint32_t backward_start, std::uint32_t forward_start,
                            std::span<const std::size_t> listed) {
  // Taken before any text is rewritten, so the page's direction does not depend on the changes
  // below.
  const bool page_rtl = text_is_rtl_dominant(joined_texts(items));
  // The 64-bit counters leave room to add to 32-bit starting counts without wrapping.
  std::uint64_t forward = forward_start, backward = backward_start;
  for (std::size_t k = 0; k + 1 < order.size(); ++k) {
    // The interpreter hands only indices of its own items.
    if (order[k] >= items.size() || order[k + 1] >= items.size()) std::abort();
    const TextItem& a = items[order[k]];
    const TextItem& b = items[order[k + 1]];
    // A NaN height gives way to the other one. Heights 10 and 12 allow baselines 6 apart; two NaN
    // or tiny heights fall back to 1, allowing 0.5.
    const float g = a.height != a.height ? b.height : b.height != b.height ? a.height : std::max(a.height, b.height);
    const float limit = (g >= 1.0f ? g : 1.0f) * 0.5f;
    if (!(std::fabs(a.y - b.y) <= limit)) continue;
    // Steps of at most 0.1 in x count for neither direction.
    if (b.x > a.x + 0.1f) ++forward;
    else if (b.x < a.x - 0.1f) ++backward;
  }
  auto direction = [&](const std::string& text) { return page_rtl || text_is_rtl_dominant(text); };
  // A tie, including no evidence at all, counts as drawn left to right. Here only listed texts
  // change; in the other branch only unlisted ones do.
  if (forward >= backward) {
    for (std::size_t i : listed) {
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

// An item goes left only if its centre is strictly before split_x: with a split at 300, x 280 and
// effective width 40 it goes right. Keys equal to a band edge stay in the columns.
std::vector<RegionNode> split_by_region_graph(std::vector<TextItem> items, const ImageFlowBand& band) {
  std::vector<TextItem> above, left, right, below;
  for (TextItem& item : items) {
    const float y = item.line_key();
    if (y > band.top_y) above.push_back(std::move(item));
    else if (y < band.bottom_y) below.push_back(std::move(item));
    else if (band.split_x > item.x + item.effective_width() / 2.0f) left.push_back(std::move(item));
    else right.push_back(std::move(item));
  }
  // Only the two columns vote on their order; text above or below the band has no say.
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

// Returns the smallest y among items at or below the limit that do not strictly span x, or `start`
// if none is lower. An item whose edge touches x still counts as beside it.
float lowest_baseline_beside_x(std::span<const TextItem> items, float limit, float x, float start) {
  for (const TextItem& t : items) {
    if (!(t.y <= limit)) continue;
    if (!(x <= t.x || x >= t.x + t.effective_width())) continue;
    start = std::fmin(start, t.y);
  }
  return start;
}

// The views own no text, so the items' strings must outlive the result and stay unchanged.
std::vector<std::string_view> collect_item_ref_trimmed_texts(std::span<const TextItem* const> items) {
  std::vector<std::string_view> out;
  out.reserve(items.size());
  for (const TextItem* t : items) out.push_back(trim_white_space(t->text));
  return out;
}

}  // namespace pdf_kestrel
