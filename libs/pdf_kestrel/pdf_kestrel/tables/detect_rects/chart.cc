#include "pdf_kestrel/tables/detect_rects/chart.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <set>
#include <unordered_set>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/tables/detect_rects/checks.h"
#include "pdf_kestrel/tables/detected_table.h"
#include "pdf_kestrel/text/white_space.h"

namespace pdf_kestrel {
namespace {

// Trimmed, not empty, and at least half of its characters digits or one of ",.%-".
bool is_numeric_text(std::string_view text) {
  const std::string_view t = trim_white_space(text);
  if (t.empty()) return false;
  std::size_t chars = 0, numeric = 0;
  for (const char c : t) {
    if ((static_cast<unsigned char>(c) & 0xC0) == 0x80) continue;
    ++chars;
    if ((c >= '0' && c <= '9') || c == ',' || c == '.' || c == '%' || c == '-') ++numeric;
  }
  return 2 * numeric >= chars;
}

struct Axis {
  bool vertical;
  float primary(const RectBox& r) const { return vertical ? r.width : r.height; }
  float secondary(const RectBox& r) const { return vertical ? r.height : r.width; }
  float position(const RectBox& r) const { return vertical ? r.x : r.y; }
  float base(const RectBox& r) const { return vertical ? r.y : r.x; }
};

// Bars of one orientation. Whether a bar is clean (numbers or nothing inside) does not
// depend on the reference, so it is worked out once per rect; pairing partners are sought
// in an order by baseline, so that neither step scans the whole group for every bar.
class BarSearch {
 public:
  BarSearch(std::span<const TextItem> items, std::span<const RectBox> rects, std::uint32_t page)
      : items_(items), rects_(rects), page_(page), clean_(rects.size(), -1) {}

  bool found(Axis axis) {
    paired_group_.clear();
    std::vector<std::size_t> group;
    // Everything below depends on the reference only through its size, so a size that was
    // already tried gives the same (negative) answer; a grid of equal cells is one try.
    std::unordered_set<float> tried;
    for (const RectBox& reference : rects_) {
      const float p = axis.primary(reference);
      if (p <= 0) continue;
      if (!std::isnan(p) && !tried.insert(p).second) continue;
      group.clear();
      for (std::size_t k = 0; k < rects_.size(); ++k)
        if (rect_matches_reference(p, axis.primary(rects_[k]), axis.secondary(rects_[k]))) group.push_back(k);
      if (group.size() < 4) continue;
      if (!spaced(axis, group, p)) continue;
      if (!side_by_side(axis, group)) continue;
      float lo = std::numeric_limits<float>::infinity(), hi = -lo;
      for (std::size_t k : group) {
        lo = std::min(lo, axis.secondary(rects_[k]));
        hi = std::max(hi, axis.secondary(rects_[k]));
      }
      if (1.3f * lo > hi) continue;
      // The pairing count depends on the group only, and neighbouring references mostly
      // share theirs.
      if (group != paired_group_) {
        paired_group_ = group;
        paired_count_ = paired(axis, group);
      }
      if (5 * paired_count_ >= 3 * group.size()) continue;
      std::size_t clean = 0;
      for (std::size_t k : group) clean += is_clean(k) ? 1 : 0;
      if (3 * clean >= 2 * group.size()) return true;
    }
    return false;
  }

 private:
  // At least two distinct positions (each more than 2 from those kept before it), and no
  // two neighbours closer than half a bar.
  bool spaced(Axis axis, std::span<const std::size_t> group, float p) const {
    std::set<float> kept;  // no NaN
    bool nan_kept = false, any = false;
    for (std::size_t k : group) {
      const float x = axis.position(rects_[k]);
      if (nan_kept) break;  // nothing is more than 2 away from NaN
      if (!any) {
        any = true;
        if (std::isnan(x)) {
          nan_kept = true;
          continue;
        }
      } else if (std::isnan(x)) {
        continue;
      } else {
        auto it = kept.lower_bound(x - 2.0f);
        if (it != kept.end() && *it <= x + 2.0f) continue;
        // Infinite values: x − 2 == x, the equal one is found above.
      }
      kept.insert(x);
    }
    const std::size_t count = kept.size() + (nan_kept ? 1 : 0);
    if (count < 2) return false;
    if (nan_kept) return true;  // every gap is NaN: the spacing test cannot fail
    float gap = std::numeric_limits<float>::infinity();
    bool have_gap = false;
    for (auto prev = kept.begin(), it = std::next(prev); it != kept.end(); prev = it++) {
      const float g = *it - *prev - p;
      if (std::isnan(g)) continue;
      gap = have_gap ? std::min(gap, g) : g;
      have_gap = true;
    }
    return !(have_gap && 0.5f * p > gap);
  }

  // The cells of one table column (or row) share their position and lie end to end, and a
  // header cell of the same width elsewhere gives the group its second position; a chart's
  // bars stand side by side, one per position, or a few segments of each stacked bar. So
  // when one position holds two thirds of the bars, they are no bars. Stacks gather the
  // positions within 2 of a stack's first; in a stack a bar counts once per base more than
  // 2 beyond the last counted one, as charts often draw a bar twice (fill, then outline).
  bool side_by_side(Axis axis, std::span<const std::size_t> group) const {
    std::vector<std::size_t> order;
    for (std::size_t k : group)
      if (!std::isnan(axis.position(rects_[k])) && !std::isnan(axis.base(rects_[k]))) order.push_back(k);
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return axis.position(rects_[a]) < axis.position(rects_[b]); });
    std::size_t largest = 0, total = 0;
    std::vector<float> bases;
    for (std::size_t i = 0; i < order.size();) {
      const float start = axis.position(rects_[order[i]]);
      bases.clear();
      do bases.push_back(axis.base(rects_[order[i++]]));
      while (i < order.size() && axis.position(rects_[order[i]]) - start <= 2.0f);
      std::sort(bases.begin(), bases.end());
      std::size_t bars = 1;
      for (std::size_t j = 1, last = 0; j < bases.size(); ++j)
        if (bases[j] - bases[last] > 2.0f) ++bars, last = j;
      largest = std::max(largest, bars);
      total += bars;
    }
    return 3 * largest < 2 * total;
  }

  std::size_t paired(Axis axis, std::span<const std::size_t> group) const {
    std::vector<std::size_t> order(group.begin(), group.end()), nan_base;
    std::erase_if(order, [&](std::size_t k) { return std::isnan(axis.base(rects_[k])); });
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return axis.base(rects_[a]) < axis.base(rects_[b]); });
    std::size_t n = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
      const RectBox& s = rects_[order[i]];
      auto partner = [&](std::size_t j) {
        const RectBox& q = rects_[order[j]];
        return std::fabs(axis.position(q) - axis.position(s)) > 2.0f &&
               std::fabs(axis.secondary(q) - axis.secondary(s)) <= 3.0f;
      };
      bool found = false;
      for (std::size_t j = i + 1; !found && j < order.size() && axis.base(rects_[order[j]]) - axis.base(s) <= 3.0f; ++j)
        found = partner(j);
      for (std::size_t j = i; !found && j-- > 0 && axis.base(s) - axis.base(rects_[order[j]]) <= 3.0f;) found = partner(j);
      n += found ? 1 : 0;
    }
    return n;
  }

  bool is_clean(std::size_t k) {
    if (clean_[k] < 0) {
      const RectBox& b = rects_[k];
      bool clean = true;
      for (const TextItem& item : items_) {
        if (!item_center_in_cell(item, page_, b.x, b.width, b.y, b.height)) continue;
        if (!trim_white_space(item.text).empty() && !is_numeric_text(item.text)) {
          clean = false;
          break;
        }
      }
      clean_[k] = clean ? 1 : 0;
    }
    return clean_[k] == 1;
  }

  std::span<const TextItem> items_;
  std::span<const RectBox> rects_;
  std::uint32_t page_;
  std::vector<signed char> clean_;
  std::vector<std::size_t> paired_group_;
  std::size_t paired_count_ = 0;
};

struct Band {
  float bottom, top;
  std::vector<std::pair<float, float>> intervals;
};

std::vector<Band> rect_bands(std::span<const RectBox> rects) {
  std::vector<Band> bands;
  for (const RectBox& r : rects) {
    if (!(r.width >= 5 && r.height >= 5)) continue;
    const float top = r.y + r.height;
    auto it = std::find_if(bands.begin(), bands.end(), [&](const Band& b) {
      return std::fabs(b.bottom - r.y) <= 3.0f && std::fabs(b.top - top) <= 3.0f;
    });
    if (it == bands.end()) bands.push_back({r.y, top, {}}), it = bands.end() - 1;
    it->intervals.emplace_back(r.x, r.x + r.width);
  }
  return bands;
}

void sort_by_start(std::vector<std::pair<float, float>>& v) {
  std::stable_sort(v.begin(), v.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
}

// Labelled rows: rows of abutting cells, clear of each other, sharing inner boundaries,
// with text sticking out beside most of them.
bool rows_are_labelled(std::span<const TextItem> items, std::span<const RectBox> rects, std::uint32_t page) {
  std::vector<Band> bands;
  for (Band& b : rect_bands(rects)) {
    if (b.intervals.size() < 3) continue;
    sort_by_start(b.intervals);
    bool abut = true;
    for (std::size_t i = 1; i < b.intervals.size() && abut; ++i)
      abut = std::fabs(b.intervals[i].first - b.intervals[i - 1].second) <= 3.0f;
    if (abut) bands.push_back(std::move(b));
  }
  if (bands.size() < 4) return false;
  std::stable_sort(bands.begin(), bands.end(), [](const Band& a, const Band& b) { return total_less(a.bottom, b.bottom); });
  for (std::size_t i = 0; i + 1 < bands.size(); ++i) {
    const float smaller = std::min(bands[i].top - bands[i].bottom, bands[i + 1].top - bands[i + 1].bottom);
    if (!(bands[i + 1].bottom - bands[i].top >= std::max(0.25f * smaller, 2.0f))) return false;
  }
  const auto& first = bands[0].intervals;
  std::size_t matching = 0;
  for (std::size_t b = 1; b < bands.size(); ++b) {
    const auto& iv = bands[b].intervals;
    if (iv.size() != first.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i + 1 < iv.size() && same; ++i) same = std::fabs(iv[i].second - first[i].second) <= 3.0f;
    matching += same ? 1 : 0;
  }
  if (matching < 2) return false;
  float left = std::numeric_limits<float>::infinity(), right = -left;
  for (const Band& b : bands)
    for (const auto& [s, e] : b.intervals) left = std::min(left, s), right = std::max(right, e);
  std::size_t labelled = 0;
  for (const Band& b : bands) {
    const bool hit = std::any_of(items.begin(), items.end(), [&](const TextItem& t) {
      if (t.page != page || trim_white_space(t.text).empty()) return false;
      const float cy = t.y + t.height * 0.5f, cx = t.x + t.width * 0.5f;
      if (!(cy >= b.bottom - 3.0f && cy <= b.top + 3.0f)) return false;
      const float lo = std::min(t.x, t.x + t.width), hi = std::max(t.x, t.x + t.width);
      return (lo < left && cx >= left - 20.0f && cx <= left + 3.0f) ||
             (hi > right && cx >= right - 3.0f && cx <= right + 20.0f);
    });
    labelled += hit ? 1 : 0;
  }
  return labelled >= 2 && 2 * labelled >= bands.size();
}

// At least four rows of abutting cells whose edges agree with the fullest row.
bool has_table_grid_rows(std::span<const RectBox> rects) {
  std::vector<std::vector<float>> rows;
  for (Band& b : rect_bands(rects)) {
    if (b.intervals.size() < 3) continue;
    std::vector<float> widths;
    for (const auto& [s, e] : b.intervals) widths.push_back(e - s);
    const float m = (std::stable_sort(widths.begin(), widths.end(), total_less), median_of_sorted(widths));
    std::erase_if(b.intervals, [&](const auto& iv) { return iv.second - iv.first > 2.5f * m; });
    sort_by_start(b.intervals);
    std::vector<std::pair<float, float>> kept;
    for (const auto& iv : b.intervals)
      if (kept.empty() || !(std::fabs(iv.first - kept.back().first) <= 3.0f && std::fabs(iv.second - kept.back().second) <= 3.0f))
        kept.push_back(iv);
    if (kept.size() < 3) continue;
    bool contiguous = true;
    for (std::size_t i = 1; i < kept.size() && contiguous; ++i) contiguous = kept[i].first - kept[i - 1].second <= 3.0f;
    if (!contiguous) continue;
    std::vector<float> edges;
    for (const auto& [s, e] : kept) edges.push_back(s), edges.push_back(e);
    std::vector<float> merged = merge_close_edges(edges, 3.0f);
    if (merged.size() >= 4) rows.push_back(std::move(merged));
  }
  if (rows.size() < 4) return false;
  std::size_t ref = 0;
  for (std::size_t i = 0; i < rows.size(); ++i)
    if (rows[i].size() >= rows[ref].size()) ref = i;
  std::size_t consistent = 0;
  for (const auto& row : rows) {
    std::size_t near = 0;
    for (float e : row)
      near += std::any_of(rows[ref].begin(), rows[ref].end(), [&](float r) { return std::fabs(e - r) <= 3.0f; }) ? 1 : 0;
    if (near >= 4 && 4 * near >= 3 * std::min(row.size(), rows[ref].size())) ++consistent;
  }
  return consistent >= 4;
}

}  // namespace

bool rect_matches_reference(float primary, float r_primary, float r_secondary) {
  return std::fabs(r_primary - primary) <= std::max(0.1f * primary, 2.0f) && r_secondary > 0 &&
         r_secondary < 20.0f * primary;
}

bool is_chart_like_cluster(std::span<const TextItem> items, std::span<const RectBox> rects, std::uint32_t page) {
  if (rects.empty()) return false;
  BarSearch bars(items, rects, page);
  if (!bars.found(Axis{true}) && !bars.found(Axis{false})) return false;
  if (rows_are_labelled(items, rects, page)) return true;
  if (rects.size() < 12 || !has_table_grid_rows(rects)) return true;
  return remove_page_background_rects(rects, false).size() < rects.size();
}

std::optional<RectBox> next_significant_rect(std::span<const DrawnRect> rects, std::uint32_t page, std::size_t& cursor) {
  while (cursor < rects.size()) {
    const DrawnRect& r = rects[cursor++];
    if (r.page != page || !(std::fabs(r.width) >= 5.0f && std::fabs(r.height) >= 5.0f)) continue;
    const RectBox b{r.width < 0 ? r.x + r.width : r.x, r.height < 0 ? r.y + r.height : r.y, std::fabs(r.width),
                    std::fabs(r.height)};
    if (b.x < 5.0f && b.y < 5.0f) continue;
    return b;
  }
  return std::nullopt;
}

std::vector<HintBox> rect_table_hints(std::span<const TextItem> items, std::span<const DrawnRect> rects,
                                      std::uint32_t page) {
  std::vector<RectBox> significant;
  std::size_t cursor = 0;
  while (auto r = next_significant_rect(rects, page, cursor)) significant.push_back(*r);
  std::vector<HintBox> out;
  if (significant.size() < 6) return out;
  // The items are copied only when some are images to leave out.
  const lists::KeptItems without_images(items, [](const TextItem& t) { return !t.kind.is_image(); });
  const std::span<const TextItem> kept = without_images.view();
  for (const auto& members : group_rects(significant, 6, 3.0f)) {
    const std::vector<RectBox> cluster = gather_by_index(members, std::span<const RectBox>(significant));
    if (!is_chart_like_cluster(kept, cluster, page)) continue;
    const Box b = union_rect_bounds(cluster);
    out.push_back(HintBox{b.x0, b.y0, b.x1, b.y1});
  }
  return out;
}

}  // namespace pdf_kestrel
