#pragma once
// Form XObjects whose /BBox has no area clip away everything they draw, text
// included; such a box reads as a wide one. The box is judged where a form is
// drawn, so that no pass over every object of the document is needed.

#include <array>

#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// A /Form stream whose /BBox is four finite numbers with equal x or equal y bounds.
bool is_degenerate_form_bbox(ObjectId id, Object object);
// The box such a form is read with.
inline constexpr std::array<double, 4> kWidenedFormBox{-1000000, -1000000, 1000000, 1000000};

}  // namespace pdf_kestrel
