/*
 * Small arithmetic and scanning helpers: a matrix product, quarter turns of boxes, a number
 * skipper and counts over sorted index lists. The three counting functions share one binary search
 * and differ only in their comparison. None keeps state; the box and number helpers write through
 * their reference arguments.
 */
#include "pdf_kestrel/small_services.h"

#include <algorithm>
#include <cstdlib>
#include <utility>

namespace pdf_kestrel {

Matrix concat_matrix(const Matrix& m, const Matrix& n) {
  return {m[0] * n[0] + m[1] * n[2], m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3], m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

// Class 1 maps (x, y) to (y, -x), class 2 to (-y, x), and the new corner is the minimum of the
// turned edges. Box (10, 20, 4, 6) under class 1 becomes (20, -14, 6, 4).
void rotate_box_quarter_turns(std::uint8_t cls, float& x, float& y, float& w, float& h) {
  if (w < 0) x += w, w = -w;
  if (h < 0) y += h, h = -h;
  if (cls == 1) {
    const float nx = std::min(y, y + h), ny = -std::max(x, x + w);
    x = nx, y = ny;
    std::swap(w, h);
  } else if (cls == 2) {
    const float nx = -std::max(y, y + h), ny = std::min(x, x + w);
    x = nx, y = ny;
    std::swap(w, h);
  }
}

// May leave `pos` where it was, as on "x", so a calling loop must not rely on it to advance.
void skip_number_token(ByteView b, std::size_t end, std::size_t& pos) {
  end = std::min(end, b.size());
  if (pos < end && (b[pos] == '+' || b[pos] == '-')) ++pos;
  while (pos < end && is_digit(b[pos])) ++pos;
  if (pos < end && b[pos] == '.') {
    ++pos;
    while (pos < end && is_digit(b[pos])) ++pos;
  }
}

namespace {

template <typename Pred>
std::size_t partition_count(const std::vector<std::size_t>& indices, const std::vector<TextItem>& items, Pred pred) {
  // The binary search needs all matching items to come first, hence the sorted lists.
  auto it = std::partition_point(indices.begin(), indices.end(), [&](std::size_t i) {
    if (i >= items.size()) std::abort();  // callers build the index lists from `items`
    return pred(items[i]);
  });
  return static_cast<std::size_t>(it - indices.begin());
}

}  // namespace

std::size_t count_items_left_of(const std::vector<std::size_t>& idx, const std::vector<TextItem>& items,
                                const TextItem& r) {
  return partition_count(idx, items, [&](const TextItem& t) { return t.x <= r.x; });
}

std::size_t count_items_below_by_3(const std::vector<std::size_t>& idx, const std::vector<TextItem>& items,
                                   const TextItem& r) {
  return partition_count(idx, items, [&](const TextItem& t) { return t.y <= r.y - 3.0f; });
}

std::size_t count_items_below_threshold(const std::vector<std::size_t>& idx, const std::vector<TextItem>& items,
                                        const TextItem& r, float d) {
  return partition_count(idx, items, [&](const TextItem& t) { return t.y < r.y - d; });
}

}  // namespace pdf_kestrel
