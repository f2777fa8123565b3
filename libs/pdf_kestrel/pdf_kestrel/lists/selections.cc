#include "pdf_kestrel/lists/selections.h"

#include <cmath>

namespace pdf_kestrel::lists {
namespace {

template <class Test>
ItemRefs refs_where(std::span<const TextItem> items, Test test) {
  ItemRefs out;
  for (const TextItem& item : items)
    if (test(item)) out.push_back(&item);
  return out;
}

template <class Test>
ItemRefs refs_where(std::span<const TextItem* const> refs, Test test) {
  ItemRefs out;
  for (const TextItem* item : refs)
    if (test(*item)) out.push_back(item);
  return out;
}

template <class T, class Test>
std::vector<T> copies_where(std::span<const T> records, Test test) {
  std::vector<T> out;
  for (const T& r : records)
    if (test(r)) out.push_back(r);
  return out;
}

template <class T, class Test>
std::vector<const T*> pointers_where(std::span<const T> records, Test test) {
  std::vector<const T*> out;
  for (const T& r : records)
    if (test(r)) out.push_back(&r);
  return out;
}

float stored_centre(const TextItem& i) { return i.x + i.width * 0.5f; }
float effective_centre(const TextItem& i) { return i.x + i.effective_width() * 0.5f; }
float rect_centre_x(const Rect& r) { return r.x + r.width * 0.5f; }

}  // namespace

std::vector<TextItem> clone_text_item_slice(std::span<const TextItem> items) {
  std::vector<TextItem> out;
  for (const TextItem& item : items)
    if (!item.kind.is_image()) out.push_back(item.clone());
  return out;
}

ItemRefs collect_page_item_refs(std::span<const TextItem> items, std::uint32_t page) {
  return refs_where(items, [&](const TextItem& i) { return i.page == page; });
}

ItemRefs collect_page_text_item_refs(std::span<const TextItem> items, std::uint32_t page) {
  return refs_where(items, [&](const TextItem& i) { return i.page == page && !i.kind.is_image(); });
}

ItemRefs collect_text_item_refs(std::span<const TextItem> items) {
  return refs_where(items, [](const TextItem& i) { return !i.kind.is_image(); });
}

std::vector<float> collect_non_image_item_ys(std::span<const TextItem> items) {
  std::vector<float> out;
  for (const TextItem& item : items)
    if (!item.kind.is_image()) out.push_back(item.y);
  return out;
}

ItemRefs collect_page_refs_midpoint_right_of_x(std::span<const TextItem> items, std::uint32_t page, float x0) {
  return refs_where(items, [&](const TextItem& i) { return i.page == page && stored_centre(i) > x0; });
}

ItemRefs collect_refs_midpoint_left_of_x(std::span<const TextItem> items, float x0) {
  return refs_where(items, [&](const TextItem& i) { return stored_centre(i) < x0; });
}

ItemRefs collect_refs_midpoint_at_or_right_of_x(std::span<const TextItem> items, float x0) {
  return refs_where(items, [&](const TextItem& i) { return stored_centre(i) >= x0; });
}

ItemRefs collect_refs_centred_at_or_left_of_x(std::span<const TextItem* const> refs, float x0) {
  return refs_where(refs, [&](const TextItem& i) { return effective_centre(i) <= x0; });
}

ItemRefs collect_refs_centred_right_of_x(std::span<const TextItem* const> refs, float x0) {
  return refs_where(refs, [&](const TextItem& i) { return effective_centre(i) > x0; });
}

ItemRefs collect_refs_ending_at_or_left_of_x(std::span<const TextItem* const> refs, float x0, bool half) {
  return refs_where(refs, [&](const TextItem& i) {
    const float w = i.effective_width();
    return i.x + (half ? w * 0.5f : w) <= x0;
  });
}

ItemRefs collect_narrow_item_refs(std::span<const TextItem* const> refs, float v) {
  return refs_where(refs, [&](const TextItem& i) { return i.effective_width() <= 0.6f * v; });
}

ItemRefs collect_refs_near_y(std::span<const TextItem* const> refs, float y0, float t) {
  return refs_where(refs, [&](const TextItem& i) { return std::fabs(i.y - y0) < t; });
}

ItemRefs collect_refs_x_in_range(std::span<const TextItem* const> refs, float low, float high) {
  return refs_where(refs, [&](const TextItem& i) { return low <= i.x && i.x < high; });
}

ItemRefs collect_struck_item_refs(std::span<const TextItem> items) {
  return refs_where(items, [](const TextItem& i) { return i.strikethrough; });
}

ItemRefs collect_unstruck_item_refs(std::span<const TextItem> items) {
  return refs_where(items, [](const TextItem& i) { return !i.strikethrough; });
}

std::vector<std::pair<float, const TextItem*>> collect_y_refs_font_at_least_7_2(std::span<const TextItem> items) {
  std::vector<std::pair<float, const TextItem*>> out;
  for (const TextItem& item : items)
    if (item.font_size >= 7.2f) out.emplace_back(item.y, &item);
  return out;
}

std::vector<std::pair<std::size_t, const TextItem*>> collect_unstruck_items_in_band(std::span<const TextItem> items,
                                                                                   float min_size, float y0,
                                                                                   float height) {
  std::vector<std::pair<std::size_t, const TextItem*>> out;
  for (std::size_t k = 0; k < items.size(); ++k) {
    const TextItem& i = items[k];
    if (!i.strikethrough && i.font_size > min_size && i.y > y0 && i.y <= y0 + height) out.emplace_back(k, &i);
  }
  return out;
}

std::vector<std::pair<std::uint64_t, const TextItem*>> collect_unshifted_item_pairs(
    std::span<const std::pair<std::uint64_t, const TextItem*>> pairs) {
  return copies_where(pairs, [](const auto& p) { return p.second->script_shift == 0.0f; });
}

std::vector<std::pair<float, float>> collect_finite_x_spans(std::span<const TextItem* const> refs) {
  std::vector<std::pair<float, float>> out;
  for (const TextItem* i : refs) {
    const float w = i->effective_width();
    if (std::isfinite(i->x) && std::isfinite(i->x + w)) out.emplace_back(i->x, w);
  }
  return out;
}

std::vector<Span> collect_item_stored_x_spans(std::span<const TextItem> items) {
  std::vector<Span> out;
  out.reserve(items.size());
  for (const TextItem& i : items) out.emplace_back(i.x, i.x + i.width);
  return out;
}

std::vector<Span> collect_item_x_spans_clamped(std::span<const TextItem* const> refs) {
  std::vector<Span> out;
  out.reserve(refs.size());
  for (const TextItem* i : refs) out.emplace_back(i->x, i->x + (i->width > 0.0f ? i->width : 0.0f));
  return out;
}

std::vector<Rect> collect_page_rects_normalised(std::span<const DrawnRect> rects, std::uint32_t page) {
  std::vector<Rect> out;
  for (const DrawnRect& r : rects) {
    if (r.page != page) continue;
    out.push_back(Rect{r.width < 0 ? r.x + r.width : r.x, r.height < 0 ? r.y + r.height : r.y, std::fabs(r.width),
                       std::fabs(r.height)});
  }
  return out;
}

std::vector<Bounds> collect_page_rect_bounds_taller_than_6(std::span<const DrawnRect> rects, std::uint32_t page) {
  std::vector<Bounds> out;
  for (const DrawnRect& r : rects) {
    if (r.page != page || !(std::fabs(r.height) > 6.0f)) continue;
    const bool flip_x = r.width < 0, flip_y = r.height < 0;
    out.push_back(Bounds{flip_x ? r.x + r.width : r.x, flip_x ? r.x : r.x + r.width, flip_y ? r.y + r.height : r.y,
                         flip_y ? r.y : r.y + r.height});
  }
  return out;
}

std::vector<const Rect*> collect_rect_refs_height_up_to_4x(std::span<const Rect> rects, float v) {
  return pointers_where(rects, [&](const Rect& r) { return r.height <= 4.0f * v; });
}

std::vector<const Rect*> collect_rect_refs_height_below_10x(std::span<const Rect> rects, float v) {
  return pointers_where(rects, [&](const Rect& r) { return r.height < 10.0f * v; });
}

std::vector<Rect> collect_rects_centred_left_of_x(std::span<const Rect> rects, float x0) {
  return copies_where(rects, [&](const Rect& r) { return rect_centre_x(r) < x0; });
}

std::vector<Rect> collect_rects_centred_at_or_right_of_x(std::span<const Rect> rects, float x0) {
  return copies_where(rects, [&](const Rect& r) { return rect_centre_x(r) >= x0; });
}

std::vector<Rect> collect_wide_short_rects(std::span<const Rect> rects) {
  return copies_where(rects,
                      [](const Rect& r) { return r.height >= 8.0f && r.height <= 80.0f && r.width >= 100.0f; });
}

std::vector<Span> collect_rect_x_spans(std::span<const Rect> rects) {
  std::vector<Span> out;
  out.reserve(rects.size());
  for (const Rect& r : rects) out.emplace_back(r.x, r.x + r.width);
  return out;
}

std::vector<float> collect_rect_centre_ys(std::span<const Rect> rects) {
  std::vector<float> out;
  out.reserve(rects.size());
  for (const Rect& r : rects) out.push_back(r.y + 0.5f * r.height);
  return out;
}

std::vector<float> collect_span_lengths(std::span<const Span> spans) {
  std::vector<float> out;
  out.reserve(spans.size());
  for (const Span& s : spans) out.push_back(s.second - s.first);
  return out;
}

std::vector<Box> collect_wide_boxes(std::span<const Box> boxes, float v) {
  return copies_where(boxes, [&](const Box& b) { return std::fabs(b.x1 - b.x0) >= 0.35f * v; });
}

std::vector<Span> collect_widened_y_bands(std::span<const Box> boxes) {
  std::vector<Span> out;
  out.reserve(boxes.size());
  for (const Box& b : boxes) out.emplace_back(b.y0 - 8.0f, b.y1 + 8.0f);
  return out;
}

}  // namespace pdf_kestrel::lists
