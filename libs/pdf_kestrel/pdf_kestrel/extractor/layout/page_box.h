#pragma once
// The effective rectangle of a page: its MediaBox and CropBox, each inherited through the
// page tree, combined.

#include <optional>

#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// The value as a number: an Integer or a Real, or a reference to one of them.
std::optional<float> object_as_number(const Document& document, const Object& value);

// One box entry ("/MediaBox" or "/CropBox") of the page or of its nearest ancestor that has
// a usable one; at most 32 dictionaries are examined. The box is normalised (x0 < x1, y0 < y1).
std::optional<Box> inherited_page_box(const Document& document, ObjectId page, const char* key);

// Both boxes: their intersection, or the MediaBox when they do not meet; a lone MediaBox as
// it is; a lone CropBox clamped to the US Letter sheet (the whole sheet when nothing is left).
std::optional<Box> page_box(const Document& document, ObjectId page);

}  // namespace pdf_kestrel
