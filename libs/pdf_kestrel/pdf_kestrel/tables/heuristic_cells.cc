// The cells of the heuristic detector: strike-through bands and the items they keep or
// drop, and the cell items of a page.

#include "pdf_kestrel/tables/detect_heuristic.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>
#include <map>
#include <set>
#include <string>

#include "pdf_kestrel/float_order.h"
#include "pdf_kestrel/lists/item_steps.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/tables/cell_text.h"
#include "pdf_kestrel/tables/detect_heuristic_internal.h"
#include "pdf_kestrel/tables/format.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {

using namespace detect_heuristic_internal;

namespace {

// Decides what to do with struck-out text and joins the items left into cells. strike_filter gets
// bands from strike_bands, which groups struck items into rows and rows into bands, then marks the
// x ranges in each band where underlined columns are still to be kept. From these it gives a keep
// flag and a set of header indices for the items. build_heuristic_cells takes such a set and
// merges neighbouring items of a row into fragments, refusing a change of style where a header is
// involved. Indices on both paths are positions in the items vector passed in, so an index set
// must be used with the vector it was made from.
struct StrikeBand {
  std::vector<FloatPair> clusters;  // sorted by start
  float y_low = 0, y_high = 0;
  bool wide = false;
  std::vector<FloatPair> qualifying;  // x ranges of aligned underlined columns, sorted by start
};

// The first range whose end is not below x.
const FloatPair* range_reaching(const std::vector<FloatPair>& ranges, float x) {
  // The binary search needs range ends in ascending order. Merged ranges have that, because a new
  // range is opened past the end of the one before. The start is not tested here, so callers must
  // still check that x or the item reaches it.
  auto it = std::partition_point(ranges.begin(), ranges.end(), [&](const FloatPair& r) { return r.second < x; });
  return it == ranges.end() ? nullptr : &*it;
}

// The lookups depend on bands being disjoint in y as well as sorted. strike_bands restores that
// before its first call to band_of.
struct StrikeBands {
  std::vector<StrikeBand> bands;  // ascending y

  const StrikeBand* band_of(float y) const {
    // A y equal to the upper edge still belongs to the band, so a boundary shared by two bands
    // goes to the lower one.
    auto it = std::partition_point(bands.begin(), bands.end(), [&](const StrikeBand& b) { return y > b.y_high; });
    return it != bands.end() && y >= it->y_low ? &*it : nullptr;
  }
  // Tests the whole width of the item against the padded clusters, while in_qualifying tests a
  // left edge alone.
  static bool overlaps(const StrikeBand& band, const TextItem& t) {
    const FloatPair* c = range_reaching(band.clusters, t.x);
    return c && c->first <= t.x + t.width;
  }
  static bool in_qualifying(const StrikeBand& band, float x) {
    const FloatPair* q = range_reaching(band.qualifying, x);
    return q && x >= q->first;
  }
};

// Ranges must arrive in order of start, since only the last one is compared. The end moves forward
// only, so a range nested in the last one does not shorten it.
void merge_into_last(std::vector<FloatPair>& ranges, FloatPair r, float slack) {
  if (!ranges.empty() && r.first - ranges.back().second <= slack) {
    if (r.second > ranges.back().second) ranges.back().second = r.second;
  } else {
    ranges.push_back(r);
  }
}

// Distinct rows (more than 8 apart) among the ys, counting up to `need`.
bool spans_rows(const std::vector<float>& ys, std::size_t need) {
  // The count is greedy and depends on order: 0, 9, 18 gives three rows, but 0, 8, 16 gives two,
  // as 8 is not more than 8 from 0.
  std::vector<float> counted;
  for (float y : ys) {
    if (counted.size() >= need) break;
    if (std::all_of(counted.begin(), counted.end(), [&](float c) { return std::fabs(y - c) > 8.0f; }))
      counted.push_back(y);
  }
  return counted.size() >= need;
}

StrikeBands strike_bands(const std::vector<TextItem>& items, float content_width) {
  StrikeBands out;
  std::vector<const TextItem*> struck;
  for (const TextItem& t : items)
    if (t.strikethrough) struck.push_back(&t);
  if (struck.empty()) return out;
  std::stable_sort(struck.begin(), struck.end(), [](const TextItem* a, const TextItem* b) { return total_less(a->y, b->y); });
  struct StrikeRow {
    float y;
    std::vector<FloatPair> spans;
  };
  std::vector<StrikeRow> rows;
  for (const TextItem* t : struck) {
    // A row keeps the y of its first item, so a slow drift cannot stretch it beyond 8. The negated
    // test also opens a new row when the distance is NaN.
    if (rows.empty() || !(std::fabs(t->y - rows.back().y) <= 8.0f)) rows.push_back({t->y, {}});
    rows.back().spans.emplace_back(t->x, t->x + t->width);
  }
  for (std::size_t start = 0; start < rows.size();) {
    std::size_t end = start + 1;
    while (end < rows.size() && rows[end].y - rows[end - 1].y <= 64.0f) ++end;
    // A struck row with no other within 64 forms no band, so it has no effect on its neighbours.
    if (end - start >= 2) {
      std::vector<FloatPair> spans;
      for (std::size_t r = start; r < end; ++r) spans.insert(spans.end(), rows[r].spans.begin(), rows[r].spans.end());
      std::stable_sort(spans.begin(), spans.end(),
                       [](const FloatPair& a, const FloatPair& b) { return total_less(a.first, b.first); });
      StrikeBand band;
      for (const FloatPair& s : spans) merge_into_last(band.clusters, s, 0.2f * content_width);
      float covered = 0;
      for (const FloatPair& c : band.clusters) covered += c.second - c.first;
      // Coverage is measured before the padding below, so the 12 units added on each side cannot
      // make a band wide.
      band.wide = covered >= 0.35f * content_width;
      for (FloatPair& c : band.clusters) c = {c.first - 12.0f, c.second + 12.0f};
      band.y_low = rows[start].y - 36.0f;
      band.y_high = rows[end - 1].y + 36.0f;
      out.bands.push_back(std::move(band));
    }
    start = end;
  }
  for (std::size_t i = 0; i + 1 < out.bands.size(); ++i)
    if (out.bands[i + 1].y_low <= out.bands[i].y_high) {
      // Bands lie more than 64 apart but are padded by 36 on both sides, so they can overlap by
      // just under 8. With rows at 100 and 166 the edges are 136 and 130, and both become 133.
      const float mid = (out.bands[i].y_high + out.bands[i + 1].y_low) * 0.5f;
      out.bands[i].y_high = mid;
      out.bands[i + 1].y_low = mid;
    }
  // Qualifying intervals: aligned left edges over three rows or more that hold underlined text.
  std::vector<const TextItem*> clear;
  for (const TextItem& t : items)
    if (!t.strikethrough) clear.push_back(&t);
  std::stable_sort(clear.begin(), clear.end(), [](const TextItem* a, const TextItem* b) { return total_less(a->x, b->x); });
  std::vector<std::vector<const TextItem*>> members(out.bands.size());
  for (const TextItem* t : clear)
    if (const StrikeBand* b = out.band_of(t->y); b && StrikeBands::overlaps(*b, *t))
      members[static_cast<std::size_t>(b - out.bands.data())].push_back(t);
  for (std::size_t k = 0; k < out.bands.size(); ++k) {
    StrikeBand& band = out.bands[k];
    const auto& list = members[k];
    for (std::size_t start = 0; start < list.size();) {
      // The distance is taken from the first item of the group, not the previous one, so left
      // edges in a group differ by at most 4.
      std::size_t end = start + 1;
      while (end < list.size() && list[end]->x - list[start]->x <= 4.0f) ++end;
      std::vector<float> ys, underlined;
      for (std::size_t i = start; i < end; ++i) {
        ys.push_back(list[i]->y);
        if (list[i]->underline) underlined.push_back(list[i]->y);
      }
      // A wide band asks for underlined text on two rows, a narrow one for a single row.
      if (spans_rows(ys, 3) && spans_rows(underlined, band.wide ? 2 : 1))
        merge_into_last(band.qualifying, {list[start]->x - 4.0f, list[end - 1]->x + 4.0f}, 0.0f);
      start = end;
    }
  }
  return out;
}

// Folds the angle into 0 to 360 first, so -30 becomes 330 and counts as upright, while 90 does
// not.
bool upright(float rotation) {
  float r = std::fmod(rotation, 360.0f);
  if (r < 0) r += 360.0f;
  return r <= 45.0f || r >= 315.0f;
}

}  // namespace

HeuristicCells build_heuristic_cells(const std::vector<TextItem>& items, const std::unordered_set<std::size_t>& headers) {
  // Rows: the first row less than 5 away takes the item.
  struct Row {
    // Stays at the y of the row's first item, so which row takes an item depends on input order.
    float y;
    std::vector<std::size_t> entries;
  };
  std::vector<Row> rows;
  for (std::size_t i = 0; i < items.size(); ++i) {
    auto it = std::find_if(rows.begin(), rows.end(), [&](const Row& r) { return std::fabs(items[i].y - r.y) < 5.0f; });
    if (it == rows.end()) rows.push_back({items[i].y, {i}});
    else it->entries.push_back(i);
  }
  for (Row& r : rows)
    partial_stable_sort_by(r.entries, [&](std::size_t i) { return items[i].x; }, Direction::Ascending);
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return total_less(b.y, a.y); });

  HeuristicCells out;
  for (const Row& row : rows) {
    for (std::size_t k = 0; k < row.entries.size();) {
      const TextItem& s = items[row.entries[k]];
      TextItem fragment = s.clone();
      float end = s.x + s.width, max_end = end;
      std::vector<std::size_t> members{row.entries[k]};
      bool carried = s.decoder_flag, same_shift = true;
      std::size_t next = k + 1;
      for (; next < row.entries.size(); ++next) {
        const TextItem& n = items[row.entries[next]];
        if (!(std::fabs(n.font_size - s.font_size) <= 0.2f * s.font_size)) break;
        if (!upright(s.rotation) || !upright(n.rotation)) break;
        // Measured and unmeasured widths are not mixed, because the fragment width below is
        // computed differently for each.
        if (n.measured_width != s.measured_width) break;
        // A style change alone does not end the fragment. It does so only when the new item or one
        // already taken is a header.
        const bool same_style = std::all_of(members.begin(), members.end(), [&](std::size_t m) {
          return items[m].underline == n.underline && items[m].strikethrough == n.strikethrough;
        });
        if (!same_style && (headers.contains(row.entries[next]) ||
                            std::any_of(members.begin(), members.end(), [&](std::size_t m) { return headers.contains(m); })))
          break;
        const float gap = n.x - end;
        // The gap runs from the end of the last item taken. At font size 10, a gap of 0.5 joins
        // directly, 1 adds a space and 6 starts a new fragment; an overlap of up to 5 is accepted.
        if (!(gap >= -0.5f * s.font_size && gap <= 0.5f * s.font_size)) break;
        if (gap > 0.08f * s.font_size) fragment.text += ' ';
        fragment.text += n.text;
        end = n.x + n.width;
        if (end > max_end) max_end = end;
        members.push_back(row.entries[next]);
        carried = carried || n.decoder_flag;
        same_shift = same_shift && n.script_shift == s.script_shift;
      }
      // With unmeasured widths an earlier item may reach further than the last one, so the
      // furthest end is used.
      fragment.width = (s.measured_width ? end : max_end) - s.x;
      fragment.decoder_flag = carried;
      if (!same_shift) fragment.script_shift = 0;
      const std::size_t f = out.fragments.size();
      out.fragments.push_back(std::move(members));
      // Pieces of a split run share one fragment index, which keeps fragment_of parallel to cells
      // and lets each piece lead back to its source items.
      if (auto pieces = split_numeric_run(fragment)) {
        for (TextItem& p : *pieces) {
          out.cells.push_back(std::move(p));
          out.fragment_of.push_back(f);
        }
      } else {
        out.cells.push_back(std::move(fragment));
        out.fragment_of.push_back(f);
      }
      k = next;
    }
  }
  return out;
}

StrikeFilter strike_filter(const std::vector<TextItem>& items, float content_width) {
  StrikeFilter out;
  out.keep.assign(items.size(), 1);
  const StrikeBands strikes = strike_bands(items, content_width);
  for (std::size_t i = 0; i < items.size(); ++i) {
    const TextItem& t = items[i];
    // Bands are looked up by y alone, so an item can be in a band and still lie beside its struck
    // clusters.
    const StrikeBand* band = strikes.band_of(t.y);
    const bool overlaps = band && StrikeBands::overlaps(*band, t);
    const bool inside = overlaps && StrikeBands::in_qualifying(*band, t.x);
    if (inside && t.underline) out.headers.insert(i);
    if (t.strikethrough) out.keep[i] = 0;
    else if (!band) out.keep[i] = 1;
    else if (band->wide && band->qualifying.empty()) out.keep[i] = 0;
    else out.keep[i] = !overlaps || inside ? 1 : 0;
  }
  return out;
}

}  // namespace pdf_kestrel
