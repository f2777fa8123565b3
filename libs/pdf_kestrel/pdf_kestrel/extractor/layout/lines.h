#pragma once
// Line grouping: the one place where layout makes lines out of the items of a column,
// a region or a single-column page.

#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"

namespace pdf_kestrel {

inline constexpr const char* kLayoutLog = "pdf_kestrel::extractor::layout";

// Items (consumed) into lines in the order they were opened; every item lands in exactly
// one line. Content-stream order that jumps up and down the page is first sorted top to
// bottom; a wide gap between two pieces of prose on one baseline opens a new line.
std::vector<TextLine> group_single_column(std::vector<TextItem> items, bool right_to_left, float word_gap_ratio);

}  // namespace pdf_kestrel
