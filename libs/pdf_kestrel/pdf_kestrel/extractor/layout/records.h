#pragma once
// The records page layout produces: the line of text, the text column and the kind of a
// layout region. Coordinates are PDF user space: x grows to the right, y upward from the
// page bottom, so top to bottom is descending y.

#include <cstdint>
#include <optional>
#include <string_view>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/letter_spacing.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// One line of one page, as line grouping makes it.
struct TextLine {
  std::vector<TextItem> items;  // in reading order; never empty
  // The unshifted line y of the item that opened the line; never changed afterwards.
  float y = 0;
  std::uint32_t page = 1;
  // The page's word-gap ratio: the default, or the value found for a letter-spaced page.
  float word_gap_ratio = kDefaultWordGapRatio;

  // With every switch off, the plain text; otherwise styled stretches get their markers.
  std::string render_text(bool bold = false, bool italic = false, bool decorations = false) const;
  // The plain text without White_Space at its ends, rendered once and trimmed in place.
  std::string trimmed_text() const;
  // The same text as a view: of the line's item when lone_item_text finds it whole (a line of
  // one long string is then not copied), else of `held`, into which it is rendered.
  std::string_view trimmed_text_in(std::string& held) const;
  // For a line of one item that no marker or script wraps, its text trimmed of White_Space:
  // what both renderings trimmed read, taken where it lies instead of rendered twice.
  std::optional<std::string_view> lone_item_text(bool bold, bool italic, bool decorations) const;
};

// One text column's x extent. In what column detection returns, each column's right is the
// next one's left.
struct ColumnBounds {
  float left = 0;
  float right = 0;
  bool operator==(const ColumnBounds&) const = default;
};

enum class RegionKind : std::uint8_t { FullWidth, Column };

constexpr std::string_view region_kind_name(RegionKind kind) {
  return kind == RegionKind::FullWidth ? "FullWidth" : "Column";
}

}  // namespace pdf_kestrel
