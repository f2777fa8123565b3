/*
 * Classifies characters, sorts texts into numbers, short words, bullets and the like, and groups,
 * orders and measures text items by position. The character tests answer most ASCII input by plain
 * comparison and turn to ICU properties for higher code points; the text tests decode UTF-8 first,
 * so their limits count code points, not bytes. Items are first clustered by baseline, and lines
 * of them can then be ordered, measured or tested for direction. No function keeps state between
 * calls: running totals live in the LineRunStats its caller passes, which must receive the lines
 * in reading order for its runs to mean anything.
 */
#include "pdf_kestrel/item_tests.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <optional>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/text/text_line.h"
#include "pdf_kestrel/text_utils.h"

namespace pdf_kestrel {

// Superscripts, fractions and Roman numerals above U+00B1 count too, so a true result does not
// mean that the character has a decimal value.
bool is_digit_char(char32_t c) {
  if (c >= '0' && c <= '9') return true;
  if (c <= 0xB1) return false;
  return (U_GET_GC_MASK(static_cast<UChar32>(c)) & (U_GC_ND_MASK | U_GC_NL_MASK | U_GC_NO_MASK)) != 0;
}

bool is_word_letter(char32_t c) {
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  return c >= 0xAA && u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_ALPHABETIC);
}

// Caseless letters such as Hebrew are neither lower nor upper case, so the negation of one case
// test cannot stand in for the other.
bool is_lower_case(char32_t c) {
  if (c < 0x80) return c >= 'a' && c <= 'z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_LOWERCASE);
}

bool is_upper_case(char32_t c) {
  if (c < 0x80) return c >= 'A' && c <= 'Z';
  return u_hasBinaryProperty(static_cast<UChar32>(c), UCHAR_UPPERCASE);
}

// The excluded ranges must be tested first, because ideographs and kana are alphabetic to ICU and
// would pass below. Hangul syllables are not among them and do pass.
bool is_latin_word_char(char32_t c) {
  if ((c >= 0xFF00 && c <= 0xFFEF) || (c >= 0xF900 && c <= 0xFAFF) || (c >= 0x4E00 && c <= 0x9FFF) ||
      (c >= 0x3000 && c <= 0x30FF))
    return false;
  if ((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return true;
  if (c <= 0xA9) return false;
  const auto u = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(u, UCHAR_ALPHABETIC)) return true;
  return c >= 0xB2 && u_getIntPropertyValue(u, UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// ASCII and CJK are settled before ICU is asked. Upper case has to be refused before the last
// line, since capitals are alphabetic as well.
bool is_non_upper_letter(char32_t c) {
  if (c >= 'A' && c <= 'Z') return false;
  if (c >= 'a' && c <= 'z') return true;
  if (c < 0xAA || is_cjk_char(c)) return false;
  const auto u = static_cast<UChar32>(c);
  if (c >= 0xC0 && u_hasBinaryProperty(u, UCHAR_UPPERCASE)) return false;
  return u_hasBinaryProperty(u, UCHAR_ALPHABETIC);
}

namespace {

constexpr float kImageClusterSize = 8.333333f;

// The size that sets how far baselines may differ: a fixed one for images, the height for upright
// items, the font size for rotated ones.
float cluster_size(const TextItem& item) {
  float s = item.kind.is_image() ? kImageClusterSize : (item.rotation == 0 ? item.height : item.font_size);
  // Written as a negation so that NaN falls back too, along with zero and negative sizes; the
  // result is above zero in every case.
  if (!(s > 0)) s = item.font_size > 0 ? item.font_size : kImageClusterSize;
  return s;
}

// Clusters are found through buckets of 5 points per page, so an item only tries the
// clusters whose y can lie within 5 of its own, still in creation order.
struct BucketKey {
  std::uint32_t page;
  // A double holds the floored quotient of any finite float y, which could overflow an integer
  // type.
  double bucket;
  bool operator==(const BucketKey&) const = default;
};
struct BucketHash {
  std::size_t operator()(const BucketKey& k) const {
    return std::hash<double>{}(k.bucket) * 31 + k.page;
  }
};

}  // namespace

// One pass in input order. A cluster keeps the y of its first item for good, so a chain of
// slightly shifted items cannot drift 5 or more away from it; the entries record the other
// baselines met on the way. Indices within a cluster come out ascending.
std::vector<BaselineCluster> group_baseline_clusters(std::span<const TextItem> items) {
  std::vector<BaselineCluster> clusters;
  std::unordered_map<BucketKey, std::vector<std::size_t>, BucketHash> buckets;
  std::vector<std::size_t> candidates;
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& item = items[i];
    const float s = cluster_size(item);
    // An item whose y is NaN or infinite gets a cluster of its own that is never put in a bucket,
    // so nothing can join it.
    const bool finite = std::isfinite(item.y);
    const double b = finite ? std::floor(static_cast<double>(item.y) / 5.0) : 0.0;
    candidates.clear();
    if (finite) {
      // Two ys less than 5 apart lie in the same bucket or in neighbouring ones: 99 is in bucket
      // 19 and 103.5 in 20.
      for (double k : {b - 1, b, b + 1}) {
        auto it = buckets.find(BucketKey{item.page, k});
        if (it != buckets.end()) candidates.insert(candidates.end(), it->second.begin(), it->second.end());
      }
      // Buckets are read by position, so sorting the indices restores creation order, on which the
      // choice of cluster depends. Duplicates arise when y is so large that b - 1 equals b in a
      // double and one bucket is read repeatedly.
      std::sort(candidates.begin(), candidates.end());
      candidates.erase(std::unique(candidates.begin(), candidates.end()), candidates.end());
    }
    bool joined = false;
    for (std::size_t c : candidates) {
      BaselineCluster& cl = clusters[c];
      if (!(std::fabs(item.y - cl.y) < 5)) continue;
      auto entry = std::find_if(cl.entries.begin(), cl.entries.end(), [&](const std::pair<float, float>& e) {
        // Sizes 10 and 10 allow min(5, 10, 6) = 5, sizes 4 and 10 allow 4, and sizes 6 and 6 allow
        // 3.6, so small text needs closer baselines.
        const float limit = std::min({5.0f, std::min(e.second, s), 0.6f * std::max(e.second, s)});
        return std::fabs(item.y - e.first) < limit;
      });
      if (entry == cl.entries.end()) continue;
      // The comparison is with the first entry that fits, not the nearest one. Past the entry
      // limit the item still joins but leaves no baseline for later items to match.
      if (std::fabs(entry->first - item.y) < 0.05f) {
        entry->second = std::max(entry->second, s);
      } else if (cl.entries.size() < BaselineCluster::kMaxEntries) {
        cl.entries.emplace_back(item.y, s);
      }
      cl.items.push_back(i);
      joined = true;
      break;
    }
    if (joined) continue;
    clusters.push_back(BaselineCluster{item.page, item.y, {{item.y, s}}, {i}});
    if (finite) buckets[BucketKey{item.page, b}].push_back(clusters.size() - 1);
  }
  return clusters;
}

// Relies on each mark following its base item in `refs`. The mark borrows the sort key of that
// item, and the stable sort then keeps it right behind.
void order_line_items(std::vector<const TextItem*>& refs) {
  if (refs.empty()) return;
  std::vector<std::pair<float, const TextItem*>> keyed;
  keyed.reserve(refs.size());
  const TextItem* anchor = refs.front();
  float anchor_key = anchor->x;
  keyed.emplace_back(anchor_key, anchor);
  for (std::size_t i = 1; i < refs.size(); ++i) {
    const TextItem* item = refs[i];
    // A negative width puts the far edge on the left, hence min and max. The range is half open,
    // so an item of zero width attracts no marks.
    const float lo = std::min(anchor->x, anchor->x + anchor->width);
    const float hi = std::max(anchor->x, anchor->x + anchor->width);
    if (is_mark_like_item(*item) && item->x >= lo && item->x < hi) {
      keyed.emplace_back(anchor_key, item);
    } else {
      // Marks never reach this branch while they sit on the anchor, so several in a row all attach
      // to the same item.
      anchor = item;
      anchor_key = item->x;
      keyed.emplace_back(anchor_key, item);
    }
  }
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (std::size_t i = 0; i < refs.size(); ++i) refs[i] = keyed[i].second;
}

// The gaps between sorted ys add up to the highest minus the lowest, so no loop over neighbours is
// needed. Lines sharing a y count as a gap of 0.
float mean_line_pitch(std::span<const TextLine> lines) {
  if (lines.size() < 2) return 0;
  std::vector<float> ys;
  ys.reserve(lines.size());
  for (const TextLine& l : lines) ys.push_back(l.y);
  std::sort(ys.begin(), ys.end());
  return (ys.back() - ys.front()) / static_cast<float>(ys.size() - 1);
}

float line_run_stats(LineRunStats& stats, std::span<const TextItem* const> line, float column_left,
                     float column_right, float column_width) {
  stats.lines += 1;
  // Starting at 1 keeps the distance test below usable for empty lines and items without height.
  float e = 1;
  for (const TextItem* it : line) {
    if (it->script_shift == 0) stats.baseline_items += 1;
    e = std::max(e, it->rotation == 0 ? it->height : it->font_size);
  }
  const float b = line.empty() ? 0 : line.front()->line_y().y - line.front()->script_shift;
  // A jump of more than 2.5 times the larger line height ends the run before this line is counted,
  // so a full line after a jump starts a new run at 1.
  if (stats.previous && std::fabs(stats.previous->first - b) > 2.5f * std::max(stats.previous->second, e)) stats.run = 0;
  stats.previous = std::make_pair(b, e);
  float left = std::numeric_limits<float>::infinity(), right = -std::numeric_limits<float>::infinity();
  for (const TextItem* it : line) {
    left = std::min(left, std::max(it->x, column_left));
    right = std::max(right, std::min(it->x + it->effective_width(), column_right));
  }
  // The extent spans from the leftmost to the rightmost edge, inner gaps included. A line wholly
  // outside the column gives a negative difference, which is cut to 0.
  const float extent = line.empty() ? 0 : std::max(0.0f, right - left);
  if (extent >= 0.45f * column_width) {
    stats.full_lines += 1;
    stats.run += 1;
    stats.longest_run = std::max(stats.longest_run, stats.run);
  } else {
    stats.run = 0;
  }
  return extent;
}

std::uint8_t horizontal_position_class(std::span<const TextItem> items, std::size_t index,
                                       const std::map<std::uint32_t, std::pair<float, float>>& page_bounds) {
  if (index >= items.size()) return 2;
  const TextItem& item = items[index];
  auto it = page_bounds.find(item.page);
  if (it == page_bounds.end()) return 2;
  const auto [left, right] = it->second;
  // Size 20 needs a page width of at least 520; narrower pages give no verdict.
  if (26 * item.font_size > right - left) return 2;
  const float c = item.x + item.effective_width() * 0.5f;
  const float q = (right - left) * 0.25f;
  // Both quarter edges are inclusive. With bounds 72 and 540, q is 117, so centres up to 189 are
  // left and those from 423 are right.
  if (left + q >= c) return 0;
  if (c >= right - q) return 1;
  return 2;
}

// One letter anywhere rejects the text, while signs are ignored: "12%" passes, "3.14a" and "" do
// not.
bool has_digits_without_letters(std::string_view text) {
  bool digit = false;
  for (char32_t c : utf8_code_points(text)) {
    if (is_word_letter(c)) return false;
    digit = digit || is_digit_char(c);
  }
  return digit;
}

bool is_number_separator(char32_t c) {
  return c == U',' || c == U'.' || c == U'/' || c == U':' || c == 0x066B || c == 0x066C;
}


namespace {

// A numeric token holds a digit besides separators; a separator token is separators alone.
enum class NumberToken : std::uint8_t { None, Numeric, Separator };

// Any character that is neither digit nor separator gives None: "12/05" is Numeric, "." is
// Separator, "3.14a" is None.
NumberToken number_token(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(trim_white_space(text));
  if (chars.empty()) return NumberToken::None;
  bool digit = false;
  for (char32_t c : chars) {
    if (is_digit_char(c)) digit = true;
    else if (!is_number_separator(c)) return NumberToken::None;
  }
  return digit ? NumberToken::Numeric : NumberToken::Separator;
}

}  // namespace

bool is_numeric_text(std::string_view text) { return number_token(text) == NumberToken::Numeric; }

bool is_short_word(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(trim_white_space(text));
  return !chars.empty() && chars.size() <= 4 && std::all_of(chars.begin(), chars.end(), is_word_letter);
}

// An exact match without trimming: a bullet followed by a space or by its text is not accepted.
bool is_bullet_text(std::string_view text) {
  return text == "\u2022" || text == "\u25CB" || text == "\u25CF" || text == "\u25E6";
}

bool has_break_in_first_24_chars(std::string_view text) {
  const std::vector<char32_t> chars = utf8_code_points(text);
  std::size_t i = 0;
  while (i < chars.size() && is_white_space_char(chars[i])) ++i;
  // The window starts at the first character that is not white space, so indentation uses up none
  // of the 24, and a leading hyphen counts as a break.
  for (std::size_t k = 0; k < 24 && i + k < chars.size(); ++k) {
    const char32_t c = chars[i + k];
    if (c == U'-' || is_white_space_char(c)) return true;
  }
  return false;
}

std::uint8_t is_monospace_by_widths(const std::unordered_map<std::uint16_t, std::uint16_t>& widths) {
  std::size_t n = 0;
  std::uint16_t lo = 0, hi = 0;
  for (const auto& [code, w] : widths) {
    if (w == 0) continue;
    lo = n == 0 ? w : std::min(lo, w);
    hi = n == 0 ? w : std::max(hi, w);
    ++n;
  }
  if (n == 0) return 2;
  // For a widest glyph of 600 the tolerance is 1.2, so a spread of 1 passes and 2 fails. Equal
  // widths prove little when there are few of them, hence at least 12; unequal ones give 0 from
  // just two.
  if (static_cast<float>(hi - lo) <= std::max(0.002f * hi, 1.0f)) return n >= 12 ? 1 : 2;
  return 0;
}

bool items_join_test(const TextItem& a, const TextItem& b) {
  const NumberToken ta = number_token(a.text), tb = number_token(b.text);
  if (ta != NumberToken::None && tb != NumberToken::None &&
      (ta == NumberToken::Numeric || tb == NumberToken::Numeric))
    return false;
  return !is_mark_like_item(a) && !is_mark_like_item(b);
}

bool find_prev_item_near_x(std::span<const TextItem* const> preceding, std::size_t look_back, float x, float size) {
  std::size_t seen = 0;
  // `seen` advances for every item, not just short words, so `look_back` limits the distance
  // walked rather than the candidates tried.
  for (std::size_t i = preceding.size(); i-- > 0 && seen < look_back; ++seen) {
    const TextItem& it = *preceding[i];
    if (is_short_word(it.text) && it.x >= x - 0.5f * size && it.x <= x + 4 * size) return true;
  }
  return false;
}

bool line_is_rtl_dominated(std::span<const TextItem* const> line, bool check_mixed) {
  RtlLetterCount count;
  // Letters are pooled over the whole line, so one long item can outweigh several short ones.
  for (const TextItem* it : line) count_rtl_letters(it->text, count);
  if (count.reads_right_to_left()) return true;
  if (!check_mixed) return false;
  if (std::none_of(line.begin(), line.end(), [](const TextItem* it) {
        const auto chars = utf8_code_points(it->text);
        return std::any_of(chars.begin(), chars.end(), [](char32_t c) { return is_rtl_char(c); });
      }))
    return false;
  // A mixed line: it reads right to left when it starts, on the left, with a right-to-left
  // letter, or else ends with one on the right.
  const TextItem* leftmost = nullptr;
  const TextItem* rightmost = nullptr;
  std::optional<char32_t> first_letter, last_letter;
  for (const TextItem* it : line) {
    const auto chars = utf8_code_points(it->text);
    const auto first = std::find_if(chars.begin(), chars.end(), is_letter);
    // Items without letters, such as numbers, cannot decide an end of the line.
    if (first == chars.end()) continue;
    const auto last = std::find_if(chars.rbegin(), chars.rend(), is_letter);
    // Positions decide, not the order in `line`. On equal left edges the earlier item stays; on
    // equal right edges the later one wins.
    if (!leftmost || total_less(it->x, leftmost->x)) leftmost = it, first_letter = *first;
    if (!rightmost || !total_less(it->x + it->width, rightmost->x + rightmost->width))
      rightmost = it, last_letter = *last;
  }
  // A right-to-left character was found above, but no item has a letter to oppose it.
  if (!leftmost) return true;
  return is_rtl_char(*first_letter) || is_rtl_char(*last_letter);
}

}  // namespace pdf_kestrel
