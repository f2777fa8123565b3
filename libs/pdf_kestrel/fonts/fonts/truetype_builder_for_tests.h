#pragma once
// Builds small TrueType programs for tests: square outlines or empty glyphs
// with chosen advances, and optional cmap and post tables.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pdf_kestrel::testing_fonts {

struct TestGlyph {
  std::uint16_t advance = 500;
  bool outline = true;
};

// A format 4 subtable: code to glyph id.
struct TestCmapSubtable {
  std::uint16_t platform = 3;
  std::uint16_t encoding = 1;
  std::map<std::uint16_t, std::uint16_t> codes;
};

struct TestFont {
  std::vector<TestGlyph> glyphs;
  // Format 4 cmap (platform 3, encoding 1) from code to glyph id, when set.
  std::optional<std::map<std::uint16_t, std::uint16_t>> cmap;
  // Further subtables, listed after that one in this order.
  std::vector<TestCmapSubtable> subtables;
  // Version 2.0 post table naming every glyph with this standard index, when set.
  std::optional<std::uint16_t> post_v2_index;
  // Version 2.0 post table with these names by glyph ("" names nothing), when not empty.
  std::vector<std::string> glyph_names;
  // Raw tables by tag, replacing a built one of the same tag ("OS/2", "head", "post").
  std::map<std::string, std::vector<std::uint8_t>> raw_tables;
};

std::vector<std::uint8_t> build_truetype(const TestFont& font);

// A bare CFF program (name-keyed) with empty glyphs: .notdef, then these glyph names.
std::vector<std::uint8_t> build_bare_cff(const std::string& font_name, const std::vector<std::string>& glyph_names);

}  // namespace pdf_kestrel::testing_fonts
