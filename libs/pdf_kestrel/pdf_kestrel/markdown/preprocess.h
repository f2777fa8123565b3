#pragma once
// The first reshaping of the laid-out lines before the line merger writes them: a large
// initial capital joins the paragraph it opens, and heading or bold lines broken over
// two lines become one again.

#include <span>
#include <string_view>
#include <vector>

#include "pdf_kestrel/extractor/layout/records.h"
#include "pdf_kestrel/markdown/records.h"

namespace pdf_kestrel {

// Letter case as line preparation tests it: ASCII, or the Unicode property from U+00AA
// (lower) and U+00C0 (upper).
bool starts_with_lower_case(std::string_view text);
bool starts_with_upper_case(std::string_view text);

// A line of one or two bytes, an upper-case letter at 2.5 × `base` or more, is put in
// front of the first lower-case paragraph start on its page; it disappears either way.
std::vector<TextLine> join_drop_caps(std::vector<TextLine> lines, float base);

// A heading line continuing the heading above it at the same level, and a bold line
// starting in lower case under an unfinished bold line, are appended to that line
// (at most 20 words together).
std::vector<TextLine> merge_line_fragments(std::vector<TextLine> lines, std::span<const float> heading_sizes,
                                           const StructMarks* marks, float base);

}  // namespace pdf_kestrel
