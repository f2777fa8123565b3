#pragma once
// Form XObjects whose /BBox has no area clip away everything they draw, text
// included; widening the box lets the extractor read them.

#include <cstddef>

#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// A /Form stream whose /BBox is four finite numbers with equal x or equal y bounds.
bool is_degenerate_form_bbox(ObjectId id, Object object);
// Sets the /BBox of every such form to [-1000000 -1000000 1000000 1000000]; returns how many.
std::size_t repair_form_bboxes(Document& document);

}  // namespace pdf_kestrel
