#pragma once
// Small pure services shared across the package: the matrix product, the
// number-token step of content decoding, and partition-point counts over
// item index lists sorted by a coordinate.

#include <array>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// [a b c d e f], row-vector convention.
using Matrix = std::array<float, 6>;
inline constexpr Matrix kIdentityMatrix{1, 0, 0, 1, 0, 0};

// M × N.
Matrix concat_matrix(const Matrix& m, const Matrix& n);

// Normalises a box to non-negative size, then turns it: class 0 keeps it, class 1
// is a turn by -90 degrees, class 2 by +90 degrees (width and height swap).
void rotate_box_quarter_turns(std::uint8_t rotation_class, float& x, float& y, float& width, float& height);

// Advances `pos` past one number token (sign, digits, optional fraction), never beyond `end`.
void skip_number_token(ByteView bytes, std::size_t end, std::size_t& pos);

// Each counts the leading indices of a list sorted by the named coordinate whose
// item satisfies the predicate. An index outside `items` is a broken invariant.
std::size_t count_items_left_of(const std::vector<std::size_t>& sorted_by_x, const std::vector<TextItem>& items,
                                const TextItem& reference);
std::size_t count_items_below_by_3(const std::vector<std::size_t>& sorted_by_y, const std::vector<TextItem>& items,
                                   const TextItem& reference);
std::size_t count_items_below_threshold(const std::vector<std::size_t>& sorted_by_y,
                                        const std::vector<TextItem>& items, const TextItem& reference, float d);

}  // namespace pdf_kestrel
