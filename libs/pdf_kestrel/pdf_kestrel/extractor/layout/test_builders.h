#pragma once
// Test builders for layout fixtures: `item("Name").at(72, 700).size(10)`, drawn
// rectangles and rules, and generated prose columns.

#include <cstdint>
#include <string>
#include <vector>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/text/text_line.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel::testing {

struct ItemBuilder {
  TextItem item;
  ItemBuilder& at(float x, float y) {
    item.x = x;
    item.y = y;
    return *this;
  }
  // Font size and height; the width follows the text at half the size a character.
  ItemBuilder& size(float s) {
    item.font_size = s;
    item.height = s;
    return *this;
  }
  ItemBuilder& width(float w) {
    item.width = w;
    return *this;
  }
  ItemBuilder& page(std::uint32_t p) {
    item.page = p;
    return *this;
  }
  ItemBuilder& bold(bool b = true) {
    item.bold = b;
    return *this;
  }
  ItemBuilder& shift(float s) {
    item.script_shift = s;
    return *this;
  }
  ItemBuilder& image() {
    item.kind.value = TextItemKind::Image{};
    return *this;
  }
  operator TextItem() const { return item; }
};

inline ItemBuilder item(std::string text) {
  ItemBuilder b;
  b.item.text = std::move(text);
  b.item.font_size = 10;
  b.item.height = 10;
  return b;
}

inline DrawnRect rect(float x, float y, float w, float h, std::uint32_t page = 1) { return {x, y, w, h, page}; }
inline DrawnLine rule(float x1, float y1, float x2, float y2, std::uint32_t page = 1) { return {x1, y1, x2, y2, page}; }

// `lines` lines of prose per column, each line `words` items of `word_width` set at
// `pitch` from y = `top` down, columns starting at the given lefts.
struct ProseColumns {
  std::vector<float> lefts{72};
  float column_width = 228;
  std::size_t lines = 20;
  std::size_t words = 2;
  float top = 700;
  float pitch = 12;
  std::uint32_t page = 1;
};
inline std::vector<TextItem> prose_columns(const ProseColumns& layout) {
  std::vector<TextItem> out;
  const float word_width = layout.column_width / static_cast<float>(layout.words);
  for (float left : layout.lefts)
    for (std::size_t l = 0; l < layout.lines; ++l)
      for (std::size_t w = 0; w < layout.words; ++w)
        out.push_back(item("word")
                          .at(left + static_cast<float>(w) * word_width, layout.top - static_cast<float>(l) * layout.pitch)
                          .width(word_width - 4)
                          .page(layout.page));
  return out;
}

// A page-number footer line per page.
inline TextItem footer(std::uint32_t page, float x = 300, float y = 30) {
  return item(std::to_string(page)).at(x, y).width(10).page(page);
}

// A line of the given items, at the first item's baseline and page.
inline TextLine line_of(std::vector<TextItem> items) {
  TextLine line;
  line.items = std::move(items);
  if (!line.items.empty()) line.y = line.items.front().y, line.page = line.items.front().page;
  return line;
}

// Each item a line of its own: a stand-in for the layout where a caller's own steps are
// under test.
inline std::vector<TextLine> one_line_per_item(std::vector<TextItem> items) {
  std::vector<TextLine> lines;
  lines.reserve(items.size());
  for (TextItem& t : items) lines.push_back(line_of({std::move(t)}));
  return lines;
}

}  // namespace pdf_kestrel::testing
