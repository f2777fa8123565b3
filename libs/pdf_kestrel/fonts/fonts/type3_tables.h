#pragma once
// Type 3 fonts whose glyph space is far from 1/1000 or flipped: a height
// factor for the font size, and the set of vertically flipped fonts.

#include <map>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

using Type3HeightFactors = std::unordered_map<std::string, float>;
using FlippedType3Fonts = std::unordered_set<std::string>;

Type3HeightFactors collect_type3_font_boxes(const Document& document, const std::map<std::string, Object>& fonts);
FlippedType3Fonts collect_type3_font_matrices(const Document& document, const std::map<std::string, Object>& fonts);

}  // namespace pdf_kestrel
