/*
 * Finds tables on one page from the rectangles drawn there and, when none comes out, proposes
 * regions where one may be. Detector filters the page's rects, groups them into clusters, and runs
 * each cluster through the chart test and the table methods. Page-level fallbacks then work on
 * what the clusters left. The steps share Detector's members and must run in the order run() gives
 * them, since clusters are stored as indices into the filtered rect list. The two free functions
 * below it combine methods for a single cluster and serve the detector as well as outside callers.
 */
#include "pdf_kestrel/tables/detect_rects/detect.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include <spdlog/spdlog.h>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/lists/selections.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/detect_rects/chart.h"
#include "pdf_kestrel/tables/detect_rects/methods.h"

namespace pdf_kestrel {
namespace {

// The smallest group worth trying as a table. It is also the least each side of a split must keep
// and the least a page must have left after cleaning before clusters are searched.
constexpr std::size_t kMinCluster = 6;
constexpr float kClusterTolerance = 3.0f;

// Copies one member of every rect and sorts with total_less, because plain < is no strict weak
// ordering once a NaN is in the list and the sort would then be undefined.
float median_of(std::span<const RectBox> rects, float RectBox::*field) {
  std::vector<float> v;
  v.reserve(rects.size());
  for (const RectBox& r : rects) v.push_back(r.*field);
  std::stable_sort(v.begin(), v.end(), total_less);
  return median_of_sorted(v);
}

std::size_t table_rows(const DetectedTable& t) { return t.row_ys.size(); }
// Rows times columns, used to rank rival tables: 10 rows by 6 columns gives 60.
std::size_t table_area(const DetectedTable& t) { return t.row_ys.size() * t.column_xs.size(); }

// Bounds over the rects, NaN values left out.
RectHintRegion region_around(std::span<const RectBox> rects) {
  // The initialiser follows the member order rects, top, bottom, left, right, so y1 comes before
  // y0. The rect list stays empty; a caller that wants it filled does so itself.
  const Box b = union_rect_bounds(rects);
  return RectHintRegion{{}, b.y1, b.y0, b.x0, b.x1};
}

// Cell backgrounds lying inside a larger frame (within 2 on every side) that is not a page
// background and not many times taller. Bands as wide as their frame and stacked in it are
// its rows, not the background of one cell, and stay.
std::vector<RectBox> without_contained_rects(const std::vector<RectBox>& rects) {
  // A cell of 80 × 20 in a frame of 240 × 20 passes: 1600 * 1.2 = 1920 is under 4800, and 20 * 4 =
  // 80 is over 20. In a frame 80 tall it fails, as 80 is not over 80. The area factor also keeps a
  // rect from lying inside itself or an exact copy.
  auto inside = [](const RectBox& s, const RectBox& c) {
    return !(c.x < 5.0f && c.y < 5.0f) && s.x + 2.0f >= c.x && s.y + 2.0f >= c.y &&
           s.x + s.width - 2.0f <= c.x + c.width && s.y + s.height - 2.0f <= c.y + c.height &&
           s.width * s.height * 1.2f < c.width * c.height && s.height * 4.0f > c.height;
  };
  // Reaches both side edges of the frame, give or take 2. It says nothing about y, so it is paired
  // with inside() below.
  auto row_band = [](const RectBox& s, const RectBox& c) {
    return s.x <= c.x + 2.0f && s.x + s.width >= c.x + c.width - 2.0f;
  };
  // A frame of `s` starts at most 2 right of it, so only the frames sorted by left edge up to
  // there are looked at; one with a NaN left edge frames nothing and is left out. Whether any
  // frame holds `s` does not depend on the order they are tried in. A page of table cells is
  // all pairs otherwise.
  std::vector<std::size_t> by_left;
  by_left.reserve(rects.size());
  for (std::size_t i = 0; i < rects.size(); ++i)
    if (!std::isnan(rects[i].x)) by_left.push_back(i);
  // Plain < is a valid ordering here only because NaN left edges were left out above.
  std::sort(by_left.begin(), by_left.end(), [&](std::size_t a, std::size_t b) { return rects[a].x < rects[b].x; });
  std::vector<float> lefts;
  lefts.reserve(by_left.size());
  for (const std::size_t i : by_left) lefts.push_back(rects[i].x);
  std::vector<RectBox> out;
  out.reserve(rects.size());
  for (const RectBox& s : rects) {
    // Counts the frames whose left edge is at most s.x + 2, the same limit inside() tests first.
    // For s.x = 72 a frame at 74 is looked at and one at 74.5 is not. With a NaN s.x every frame
    // is tried, but inside() fails for each, so the rect is kept.
    const std::size_t reach =
        static_cast<std::size_t>(std::upper_bound(lefts.begin(), lefts.end(), s.x + 2.0f) - lefts.begin());
    const bool contained = std::any_of(by_left.begin(), by_left.begin() + static_cast<std::ptrdiff_t>(reach), [&](std::size_t k) {
      const RectBox& c = rects[k];
      if (!inside(s, c)) return false;
      // A rect narrower than its frame is dropped at once; only a full-width band needs the search
      // for a neighbour.
      if (!row_band(s, c)) return true;
      // Looks for a second full-width band of the same frame wholly above or below this one. Two
      // bands 18 tall in a frame 36.8 tall keep each other; a lone band in a frame 22 tall finds
      // no partner and is dropped.
      const bool stacked = std::any_of(rects.begin(), rects.end(), [&](const RectBox& t) {
        return (t.y >= s.y + s.height - 2.0f || t.y + t.height <= s.y + 2.0f) && inside(t, c) && row_band(t, c);
      });
      return !stacked;
    });
    if (!contained) out.push_back(s);
  }
  return out;
}

// The filter's result for a list it was given before on this thread: the table test during
// extraction and the conversion of the page clean the same rectangles.
std::vector<RectBox> without_contained_rects_kept(const std::vector<RectBox>& rects) {
  // The result depends on the rects alone, so the extra key is empty and compares equal to any
  // other.
  struct NoKey {
    bool operator==(const NoKey&) const = default;
  };
  using Kept = KeptForRects<NoKey, std::vector<RectBox>>;
  if (rects.size() < Kept::kShortestKept) return without_contained_rects(rects);
  // One store per thread, so lookups need no lock. A hit is copied out, which leaves the stored
  // list intact for the next caller.
  thread_local Kept kept;
  if (const std::vector<RectBox>* found = kept.find(rects, {})) return *found;
  std::vector<RectBox> out = without_contained_rects(rects);
  kept.keep(rects, {}, out);
  return out;
}

struct XGapSplit {
  std::vector<RectBox> left, right;
};
// The cluster cut at its widest vertical gap of at least 15, each side keeping 6 rects.
// Touching joins rects at most 6 apart in x, so the x-extent of a cluster of finite rects has
// no such gap: only a rect with a NaN x (it touches whatever it is tested against) joins two
// groups across one.
std::optional<XGapSplit> split_at_x_gap(std::span<const RectBox> rects) {
  std::vector<std::pair<float, float>> spans;
  for (const RectBox& r : rects) spans.emplace_back(r.x, r.x + r.width);
  std::stable_sort(spans.begin(), spans.end(), [](const auto& a, const auto& b) { return total_less(a.first, b.first); });
  std::vector<std::pair<float, float>> merged;
  for (const auto& s : spans) {
    // Spans that overlap or lie at most 1 apart become one. A NaN start compares false and is
    // merged into the span before it, and fmax then keeps the real right end rather than the NaN.
    if (merged.empty() || s.first > merged.back().second + 1.0f) merged.push_back(s);
    else merged.back().second = std::fmax(merged.back().second, s.second);
  }
  if (merged.size() < 2) return std::nullopt;
  std::optional<float> widest, split;
  for (std::size_t i = 1; i < merged.size(); ++i) {
    const float gap = merged[i].first - merged[i - 1].second;
    // The strict comparison keeps the leftmost of equally wide gaps, and NaN gaps are passed over.
    // Spans 5..45 and 63..103 give a gap of 18 and a cut at 54.
    if (std::isnan(gap) || (widest && !(gap > *widest))) continue;
    widest = gap;
    split = (merged[i - 1].second + merged[i].first) * 0.5f;
  }
  if (!widest || *widest < 15.0f) return std::nullopt;
  XGapSplit out;
  // Sides are chosen by the rect's centre. A NaN centre compares false and goes right, so two
  // groups of 6 joined by one such rect split into 6 and 7.
  for (const RectBox& r : rects) (r.x + r.width * 0.5f < *split ? out.left : out.right).push_back(r);
  if (out.left.size() < kMinCluster || out.right.size() < kMinCluster) return std::nullopt;
  return out;
}

// Neighbouring regions on one level merged, as long as the result stays table-sized.
void merge_hint_regions(std::vector<RectHintRegion>& regions) {
  // Passes repeat until one merges nothing, because a grown region can reach a neighbour its parts
  // did not. Every pass that merges leaves fewer regions, so the loop ends.
  for (bool merged = true; merged && regions.size() >= 2;) {
    merged = false;
    std::stable_sort(regions.begin(), regions.end(),
                     [](const RectHintRegion& a, const RectHintRegion& b) { return total_less(a.left, b.left); });
    std::vector<RectHintRegion> next;
    for (RectHintRegion& r : regions) {
      auto into = std::find_if(next.begin(), next.end(), [&](const RectHintRegion& m) {
        // Heights 100..200 and 140..240 overlap by 60, more than half of the smaller height (50),
        // so they count as one level. The gap is negative when the regions overlap in x, which
        // passes the test below; the joint width still has to stay within 400.
        const float overlap = std::min(r.top, m.top) - std::max(r.bottom, m.bottom);
        const float half = 0.5f * std::min(r.top - r.bottom, m.top - m.bottom);
        const float gap = std::max(r.left, m.left) - std::min(r.right, m.right);
        return overlap > half && gap < 50.0f && std::max(r.right, m.right) - std::min(r.left, m.left) <= 400.0f;
      });
      if (into == next.end()) {
        next.push_back(std::move(r));
        continue;
      }
      into->left = std::min(into->left, r.left);
      into->right = std::max(into->right, r.right);
      into->bottom = std::min(into->bottom, r.bottom);
      into->top = std::max(into->top, r.top);
      into->rects.insert(into->rects.end(), r.rects.begin(), r.rects.end());
      merged = true;
    }
    regions = std::move(next);
  }
}

// Holds the working state for one page. It is meant for a single run(), which moves the found
// tables out.
class Detector {
 public:
  Detector(std::span<const TextItem> items, std::span<const DrawnRect> rects, std::uint32_t page)
      : page_(page),
        log_(logger(kDetectRectsLog)),
        debug_(log_->should_log(spdlog::level::debug)),
        without_images_(items, [](const TextItem& t) { return !t.kind.is_image(); }),
        kept_(without_images_.view()) {
    // Normalising has to come before the size filter: a rect drawn with width -80 would otherwise
    // fail the minimum of 5 and be lost.
    page_rects_ = lists::collect_page_rects_normalised(rects, page);
    raw_count_ = page_rects_.size();
    // One short side is enough to drop a rect, so thin rules go however long they are.
    std::erase_if(page_rects_, [](const RectBox& r) { return r.width < 5.0f || r.height < 5.0f; });
  }

  RectDetection run() {
    clean_rect_set();
    RectDetection out;
    // The fallbacks check for themselves whether earlier steps left them anything to do. Below
    // this count they are all skipped, yet hint_regions() still runs, as it has a case for 4 or 5
    // rects.
    if (page_rects_.size() >= kMinCluster) {
      find_in_clusters();
      merged_cluster_fallback();
      cell_rect_fallback();
      whole_page_row_stripes();
    }
    if (!tables_.empty()) {
      out.tables = std::move(tables_);
      return out;
    }
    out.hints = hint_regions();
    return out;
  }

 private:
  void clean_rect_set() {
    const std::size_t before = page_rects_.size();
    page_rects_ = remove_page_background_rects(page_rects_, true);
    if (debug_ && page_rects_.size() < before)
      log_->debug("page {}: removed {} overwhelming page-background rects", page_, before - page_rects_.size());
    if (page_rects_.size() >= kMinCluster) {
      // The median is taken after backgrounds are removed, so they do not shift it. With a median
      // width of 80 the threshold is 800, and a rect 900 wide is dropped.
      const float m = median_of(page_rects_, &RectBox::width), threshold = 10.0f * m;
      const std::size_t n = page_rects_.size();
      // Written as a negated <= so that a NaN width is dropped too; a plain > would keep it.
      std::erase_if(page_rects_, [&](const RectBox& r) { return !(r.width <= threshold); });
      if (debug_ && page_rects_.size() < n)
        log_->debug("page {}: removed {} oversized rects (median_w={:.0f}, threshold={:.0f})", page_,
                    n - page_rects_.size(), m, threshold);
      // The containment filter may test a rect against many frames and, for each, against the
      // whole list again, so its cost climbs steeply with the count. Longer lists go on
      // unfiltered.
      if (page_rects_.size() <= 1999) {
        const std::size_t k = page_rects_.size();
        page_rects_ = without_contained_rects_kept(page_rects_);
        if (debug_ && page_rects_.size() < k)
          log_->debug("page {}: removed {} contained sub-rects", page_, k - page_rects_.size());
      }
    }
    if (debug_) log_->debug("page {}: {} rects after size filter (from {} raw)", page_, page_rects_.size(), raw_count_);
  }

  void find_in_clusters() {
    // A rect given again counts once here: a page box clipped to before every cell would
    // otherwise make the median the page box's own height and join all cells in one cluster.
    const float h = median_of(without_repeated_rects(page_rects_), &RectBox::height);
    // Clustering sees only the rects kept here; back[i] is the place in page_rects_ of
    // unflagged[i].
    std::vector<RectBox> unflagged;
    std::vector<std::size_t> back;
    for (std::size_t k = 0; k < page_rects_.size(); ++k) {
      const RectBox& r = page_rects_[k];
      // With a median height of 20, a rect starting at the origin corner and taller than 400 is
      // left out of clustering. It stays in page_rects_ and is seen again by the later steps that
      // read that list.
      if (r.x < 5.0f && r.y < 5.0f && r.height > 20.0f * h) continue;
      unflagged.push_back(r);
      back.push_back(k);
    }
    if (debug_ && unflagged.size() < page_rects_.size())
      log_->debug("page {}: {} origin-anchored page-bg rects excluded from clustering", page_,
                  page_rects_.size() - unflagged.size());
    clusters_ = group_rects(unflagged, kMinCluster, kClusterTolerance);
    // Grouping returned positions in the shortened list. They are turned back into page_rects_
    // indices here, which the code below and the merged fallback rely on.
    for (auto& members : clusters_)
      for (std::size_t& m : members) m = back[m];
    if (debug_) log_->debug("page {}: {} clusters with >= 6 rects", page_, clusters_.size());

    // Runs parallel to clusters_, so the merged fallback can skip charts by index.
    chart_.assign(clusters_.size(), false);
    for (std::size_t c = 0; c < clusters_.size(); ++c) {
      const std::vector<RectBox> rects = gather_by_index(clusters_[c], std::span<const RectBox>(page_rects_));
      // The chart test comes first, so bars never reach the ordinary methods or failed_. A cluster
      // joins failed_ only when the methods and the split gave nothing, and both the cell-rect
      // fallback and the hints draw on that list.
      if (is_chart_like_cluster(kept_, rects, page_)) {
        chart_[c] = true;
        chart_cluster(rects);
      } else if (auto t = table_of_cluster(rects)) {
        tables_.push_back(std::move(*t));
      } else if (!tables_of_split(rects)) {
        failed_.push_back(rects);
      }
    }
  }

  // A chart whose page backgrounds hid a table: the best table among its sub-clusters.
  void chart_cluster(const std::vector<RectBox>& rects) {
    const std::vector<RectBox> s = remove_page_background_rects(rects, false);
    std::optional<DetectedTable> best;
    // If no background was removed, the sub-clusters would be the same chart again, so nothing is
    // retried.
    if (s.size() < rects.size()) {
      for (const auto& members : group_rects(s, kMinCluster, kClusterTolerance)) {
        const std::vector<RectBox> sub = gather_by_index(members, std::span<const RectBox>(s));
        // Until a table is held, each sub-cluster goes through try_cluster_methods, which has its
        // own chart test and row minimum. Later ones repeat those checks here and must also match
        // the held table's area.
        if (!best) {
          best = try_cluster_methods(kept_, page_, sub);
          continue;
        }
        if (is_chart_like_cluster(kept_, sub, page_)) continue;
        std::optional<DetectedTable> t = grid_table_with_background_retry(kept_, sub, page_);
        if (!t) t = cell_rect_table(kept_, sub, page_);
        // Ties go to the later table: 12 × 2 replaces 8 × 3, both having 24 cells.
        if (t && table_rows(*t) >= 8 && table_area(*t) >= table_area(*best)) best = std::move(t);
      }
    }
    if (best) {
      if (debug_)
        log_->debug("page {}: chart-like cluster normalized from {} to {} rects; accepted {}x{} table hypothesis", page_,
                    rects.size(), s.size(), table_rows(*best), best->column_xs.size());
      tables_.push_back(std::move(*best));
    } else if (debug_) {
      log_->debug("page {}: skipping chart-bar cluster ({} rects)", page_, rects.size());
    }
  }

  // The first method to give a table wins, so the order is a ranking: grid, then row stripes, then
  // a single column of boxes.
  std::optional<DetectedTable> table_of_cluster(const std::vector<RectBox>& rects) const {
    if (auto t = grid_table_with_background_retry(kept_, rects, page_)) return t;
    if (auto t = row_stripe_table(kept_, rects, page_)) return t;
    return stacked_box_table(kept_, page_, rects);
  }

  bool tables_of_split(const std::vector<RectBox>& rects) {
    // Both sides must keep 6 rects, so fewer than 12 can never split.
    if (rects.size() < 12) return false;
    const std::optional<XGapSplit> split = split_at_x_gap(rects);
    if (!split) return false;
    if (debug_)
      log_->debug("page {}: splitting cluster of {} rects into {} + {} at x-gap", page_, rects.size(), split->left.size(),
                  split->right.size());
    bool any = false;
    for (const std::vector<RectBox>* half : {&split->left, &split->right}) {
      std::optional<DetectedTable> t = grid_table_with_background_retry(kept_, *half, page_);
      if (!t) t = row_stripe_table(kept_, *half, page_);
      // The comma puts both the push and the flag under the if. A table from one side is enough
      // for success, and the cluster then does not count as failed.
      if (t) tables_.push_back(std::move(*t)), any = true;
    }
    return any;
  }

  void merged_cluster_fallback() {
    // One table of four or more columns is taken as proof that clustering worked, and the merge is
    // not tried.
    if (std::any_of(tables_.begin(), tables_.end(), [](const DetectedTable& t) { return t.column_xs.size() >= 4; }))
      return;
    std::vector<RectBox> rects;
    std::size_t count = 0;
    for (std::size_t c = 0; c < clusters_.size(); ++c) {
      if (chart_[c]) continue;
      ++count;
      for (std::size_t m : clusters_[c]) rects.push_back(page_rects_[m]);
    }
    // Three clusters of 20 rects pass with 60; two such clusters do not, whatever their size.
    if (count < 3 || rects.size() < 50) return;
    if (debug_)
      log_->debug("page {}: trying merged-cluster fallback ({} clusters, {} rects{})", page_, count, rects.size(),
                  tables_.empty() ? "" : ", replacing narrow tables");
    if (auto t = merged_cluster_table(kept_, page_, rects)) {
      // The narrow tables are dropped only once the merged one exists, so a failed attempt leaves
      // them in place.
      tables_.clear();
      tables_.push_back(std::move(*t));
    }
  }

  void cell_rect_fallback() {
    if (!tables_.empty()) return;
    if (debug_) log_->debug("page {}: cell-rect fallback: {} failed clusters", page_, failed_.size());
    for (const auto& rects : failed_)
      if (rects.size() >= kMinCluster)
        if (auto t = cell_rect_table(kept_, rects, page_)) tables_.push_back(std::move(*t));
  }

  void whole_page_row_stripes() {
    // Meant for stripes too far apart to touch. A single cluster of any kind, charts included,
    // rules it out.
    if (!tables_.empty() || !clusters_.empty()) return;
    const std::vector<RectBox> p = remove_page_background_rects(page_rects_, false);
    if (p.size() < 15) return;
    std::optional<DetectedTable> t = row_stripe_table(kept_, p, page_);
    if (!t) return;
    if (table_rows(*t) < 10) {
      if (debug_) log_->debug("page {}: row-stripe fallback rejected: only {} rows", page_, table_rows(*t));
      return;
    }
    if (debug_) log_->debug("page {}: row-stripe fallback succeeded ({} rects, {} rows)", page_, p.size(), table_rows(*t));
    tables_.push_back(std::move(*t));
  }

  std::vector<RectHintRegion> hint_regions() const {
    std::vector<RectHintRegion> regions;
    bool failed_hint = false;
    if (page_rects_.size() >= kMinCluster) {
      for (const auto& members : group_rects(page_rects_, kMinCluster, kClusterTolerance)) {
        if (members.size() < 30) continue;
        RectHintRegion r = region_around(gather_by_index(members, std::span<const RectBox>(page_rects_)));
        const float w = r.right - r.left, h = r.top - r.bottom;
        // The negated form also drops a region with a NaN bound. The rects are gathered into the
        // region only after this test.
        if (!(w >= 30 && w <= 400 && h >= 10 && h <= 400)) continue;
        if (debug_)
          log_->debug("page {}: hint candidate from {} rects: x={:.1f}..{:.1f} y={:.1f}..{:.1f} ({:.0f}\u00d7{:.0f})",
                      page_, members.size(), r.left, r.right, r.bottom, r.top, w, h);
        r.rects = gather_by_index(members, std::span<const RectBox>(page_rects_));
        regions.push_back(std::move(r));
      }
      for (const auto& rects : failed_) {
        if (rects.size() < kMinCluster) continue;
        RectHintRegion r = region_around(rects);
        const float w = r.right - r.left, h = r.top - r.bottom;
        // Counts non-image items whose origin lies in the region widened by 15 on each side. Text
        // nearby is required because a failed cluster is weaker evidence than a table.
        const std::size_t near = static_cast<std::size_t>(std::count_if(kept_.begin(), kept_.end(), [&](const TextItem& t) {
          return t.x >= r.left - 15.0f && t.x <= r.right + 15.0f && t.y >= r.bottom - 15.0f && t.y <= r.top + 15.0f;
        }));
        // The width limit depends on the count: 29 rects may span up to 500, 30 or more up to 800.
        if (!(h >= 100 && h <= 600 && w <= (rects.size() >= 30 ? 800.0f : 500.0f) && near >= 6)) continue;
        if (debug_)
          log_->debug("page {}: failed-cluster hint from {} rects ({} items): x={:.1f}..{:.1f} y={:.1f}..{:.1f} "
                      "({:.0f}\u00d7{:.0f})",
                      page_, rects.size(), near, r.left, r.right, r.bottom, r.top, w, h);
        r.rects = rects;
        regions.push_back(std::move(r));
        failed_hint = true;
      }
      merge_hint_regions(regions);
      // Counted after merging: a lone region found by rect count alone is dropped, while one
      // region from a failed cluster is enough to keep them all. Forty empty cells without text
      // thus give one candidate and no hint.
      if (regions.size() < 2 && !failed_hint) regions.clear();
      if (debug_ && !regions.empty()) log_->debug("page {}: {} XY hint regions from failed clusters", page_, regions.size());
    }
    // Also reached with 6 rects when the search above left no region.
    if (regions.empty() && page_rects_.size() >= 4 && page_rects_.size() <= 6) {
      for (const auto& members : group_rects(page_rects_, 4, kClusterTolerance)) {
        if (members.size() > 8) continue;
        const std::vector<RectBox> group = gather_by_index(members, std::span<const RectBox>(page_rects_));
        std::vector<RectBox> low;
        // The result points into group, which must outlive the loop. For heights 20, 20, 20 and
        // 200 the limit is 80, so the tall rect does not stretch the region.
        for (const RectBox* r : lists::collect_rects_at_most_tall(group, 4.0f * median_of(group, &RectBox::height)))
          low.push_back(*r);
        if (low.size() < 2) continue;
        RectHintRegion r = region_around(low);
        if (!(r.top - r.bottom >= 10 && r.top - r.bottom <= 300)) continue;
        if (debug_)
          log_->debug("page {}: hint region y={:.1f}..{:.1f} x={:.1f}..{:.1f}", page_, r.bottom, r.top, r.left, r.right);
        regions.push_back(std::move(r));
      }
    }
    return regions;
  }

  // Members are initialised in this order, and it matters: debug_ reads log_, and kept_ is a view
  // taken from without_images_.
  std::uint32_t page_;
  std::shared_ptr<spdlog::logger> log_;
  bool debug_;
  // The items without the image ones, in order: the list every rectangle method and item
  // index refers to.
  lists::KeptItems without_images_;
  std::span<const TextItem> kept_;
  std::vector<RectBox> page_rects_;
  std::size_t raw_count_ = 0;
  // Indices into page_rects_, which must not be changed or reordered once these are set.
  std::vector<std::vector<std::size_t>> clusters_;
  std::vector<bool> chart_;
  std::vector<std::vector<RectBox>> failed_;
  std::vector<DetectedTable> tables_;
};

}  // namespace

std::optional<DetectedTable> grid_table_with_background_retry(std::span<const TextItem> items,
                                                              std::span<const RectBox> rects, std::uint32_t page) {
  // A plain bool array, since vector<bool> packs its values and cannot be viewed as a span of
  // bool. The () sets every flag to false, so the first attempt excludes nothing.
  std::unique_ptr<bool[]> flags(new bool[rects.size() + 1]());
  GridOutcome first = grid_table_from_rects(items, rects, page, {flags.get(), rects.size()}, false);
  if (first.kind == GridOutcome::Kind::Table) return std::move(first.table);
  // A rejection is final; only the remaining outcome goes on to the retry.
  if (first.kind == GridOutcome::Kind::Rejected) return std::nullopt;
  const RectHintRegion bounds = region_around(rects);
  const float w = bounds.right - bounds.left, h = bounds.top - bounds.bottom;
  bool any = false;
  std::vector<float> ys;
  for (std::size_t k = 0; k < rects.size(); ++k) {
    const RectBox& r = rects[k];
    // The sizes are measured against the cluster's own bounds, not the page: for bounds of 612 ×
    // 792 a rect at the origin corner needs a width of 581.4 and a height of 712.8.
    flags[k] = r.x < 5.0f && r.y < 5.0f && r.width >= 0.95f * w && r.height >= 0.9f * h;
    any = any || flags[k];
    // Both horizontal edges of every rect are collected, flagged ones included; edges close
    // together are merged before they are counted.
    ys.push_back(r.y);
    ys.push_back(r.y + r.height);
  }
  if (!any || merge_close_edges(ys, 6.0f).size() < 12) return std::nullopt;
  const auto log = logger(kDetectRectsLog);
  if (log->should_log(spdlog::level::debug)) log->debug("  retrying without page-background rects");
  GridOutcome retry = grid_table_from_rects(items, rects, page, {flags.get(), rects.size()}, true);
  if (retry.kind == GridOutcome::Kind::Table) return std::move(retry.table);
  return std::nullopt;
}

std::optional<DetectedTable> try_cluster_methods(std::span<const TextItem> items, std::uint32_t page,
                                                 std::span<const RectBox> rects) {
  if (is_chart_like_cluster(items, rects, page)) return std::nullopt;
  std::optional<DetectedTable> t = grid_table_with_background_retry(items, rects, page);
  if (!t) t = cell_rect_table(items, rects, page);
  // The row minimum is checked last, so a grid table of 7 rows ends in no table and the cell-rect
  // method is not tried in its place.
  if (t && table_rows(*t) < 8) return std::nullopt;
  return t;
}

RectDetection detect_rect_tables(std::span<const TextItem> items, std::span<const DrawnRect> rects, std::uint32_t page) {
  // Each call builds its own Detector, so nothing carries over between pages except the per-thread
  // store of the containment filter.
  return Detector(items, rects, page).run();
}

}  // namespace pdf_kestrel
