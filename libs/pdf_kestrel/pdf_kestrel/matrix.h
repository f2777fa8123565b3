#pragma once
// The matrix of PDF geometry, [a b c d e f] in the row-vector convention, its product, and
// boxes turned by quarter turns.

#include <array>
#include <cstdint>

namespace pdf_kestrel {

// [a b c d e f], row-vector convention.
using Matrix = std::array<float, 6>;
inline constexpr Matrix kIdentityMatrix{1, 0, 0, 1, 0, 0};

// M × N.
Matrix concat_matrix(const Matrix& m, const Matrix& n);

// Normalises a box to non-negative size, then turns it: class 0 keeps it, class 1
// is a turn by -90 degrees, class 2 by +90 degrees (width and height swap).
void rotate_box_quarter_turns(std::uint8_t rotation_class, float& x, float& y, float& width, float& height);

}  // namespace pdf_kestrel
