#include "pdf_kestrel/lists/pruning.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "pdf_kestrel/float_order.h"

namespace pdf_kestrel::lists {
namespace {

void dedup_positions_within(std::vector<float>& positions, float d) {
  dedup_against_kept(positions, [d](float x, float kept) { return std::fabs(x - kept) <= d; });
}

void dedup_positions_closer_than(std::vector<float>& positions, float t) {
  dedup_against_kept(positions, [t](float x, float kept) { return std::fabs(x - kept) < t; });
}

}  // namespace

void retain_items_by_mask(std::vector<TextItem>& items, const std::vector<bool>& drop,
                          std::set<std::uint32_t>* pages) {
  std::size_t kept = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i < drop.size() && drop[i]) {
      if (pages) pages->insert(items[i].page);
      continue;
    }
    if (kept != i) items[kept] = std::move(items[i]);
    ++kept;
  }
  items.resize(kept);
}

void retain_spans_up_to_2_5x(std::vector<std::pair<float, float>>& spans, float v) {
  remove_where(spans, [v](const auto& s) { return !(s.second - s.first <= 2.5f * v); });
}

void retain_abutting_rows_of_3(std::vector<RowGroup>& groups) {
  for (RowGroup& g : groups)
    std::stable_sort(g.x_spans.begin(), g.x_spans.end(), [](const auto& a, const auto& b) {
      return total_order_key(a.first) < total_order_key(b.first);
    });
  remove_where(groups, [](const RowGroup& g) {
    if (g.x_spans.size() < 3) return true;
    for (std::size_t i = 1; i < g.x_spans.size(); ++i)
      if (!(std::fabs(g.x_spans[i].first - g.x_spans[i - 1].second) <= 3.0f)) return true;
    return false;
  });
}

void retain_rects_up_to_width(std::vector<Rect>& rects, float limit) {
  remove_where(rects, [limit](const Rect& r) { return !(r.width <= limit); });
}

void retain_rects_up_to_10x_width(std::vector<Rect>& rects, float v) { retain_rects_up_to_width(rects, 10.0f * v); }

void drop_rects_inside_larger(std::vector<Rect>& rects, const std::vector<Rect>& reference) {
  remove_where(rects, [&](const Rect& r) {
    for (const Rect& q : reference) {
      if (q.x < 5.0f && q.y < 5.0f) continue;
      if (q.x <= r.x + 2.0f && q.y <= r.y + 2.0f && q.x + q.width >= r.x + r.width - 2.0f &&
          q.y + q.height >= r.y + r.height - 2.0f && q.height < 4.0f * r.height &&
          q.width * q.height > 1.2f * r.width * r.height)
        return true;
    }
    return false;
  });
}

void remove_code_name_entries(std::vector<std::pair<std::uint8_t, std::string>>& entries, std::uint8_t code) {
  remove_where(entries, [code](const auto& e) { return e.first == code; });
}

void remove_code_byte(std::vector<std::uint8_t>& codes, std::uint8_t code) {
  remove_where(codes, [code](std::uint8_t c) { return c == code; });
}

void dedup_within_2(std::vector<float>& positions) { dedup_positions_within(positions, 2.0f); }
void dedup_within_2_5(std::vector<float>& positions) { dedup_positions_within(positions, 2.5f); }
void dedup_within_3(std::vector<float>& positions) { dedup_positions_within(positions, 3.0f); }
void dedup_closer_than(std::vector<float>& positions, float t) { dedup_positions_closer_than(positions, t); }
void dedup_closer_than_50(std::vector<float>& positions) { dedup_positions_closer_than(positions, 50.0f); }

void dedup_equal(std::vector<float>& positions) {
  dedup_against_kept(positions, [](float x, float kept) { return x == kept; });
}

void dedup_spans_within_3(std::vector<std::pair<float, float>>& spans) {
  dedup_against_kept(spans, [](const auto& s, const auto& kept) {
    return std::fabs(s.first - kept.first) <= 3.0f && std::fabs(s.second - kept.second) <= 3.0f;
  });
}

void dedup_boxes_within_6(std::vector<Box>& boxes) {
  dedup_against_kept(boxes, [](const Box& b, const Box& k) {
    return std::fabs(b.x0 - k.x0) <= 6.0f && std::fabs(b.y0 - k.y0) <= 6.0f && std::fabs(b.x1 - k.x1) <= 6.0f &&
           std::fabs(b.y1 - k.y1) <= 6.0f;
  });
}

void dedup_rects_same_band(std::vector<Rect>& rects) {
  dedup_against_kept(rects, [](const Rect& r, const Rect& k) {
    return std::fabs(r.y - k.y) <= 3.0f && std::fabs(r.height - k.height) <= 6.0f;
  });
}

}  // namespace pdf_kestrel::lists
