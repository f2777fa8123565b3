#pragma once
// Generated pages for the rectangle-table tests and benchmarks: a table with every cell
// drawn, zebra-striped rows, cell boxes with a wide description column that wraps, and a
// hatched drawing of many small touching rectangles.

#include <cstddef>
#include <string>
#include <vector>

#include "pdf_kestrel/extractor/layout/test_builders.h"
#include "pdf_kestrel/tables/detect_rects/clusters.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel::testing {

struct RectScene {
  std::vector<TextItem> items;
  std::vector<RectBox> rects;
};

inline TextItem scene_word(std::string text, float x, float y, float width) {
  return item(std::move(text)).at(x, y).width(width);
}

// rows × cols cells from (left, top) down, each drawn, with a word in each cell.
inline RectScene gridded_cell_table(std::size_t rows, std::size_t cols, float cell_width = 80, float cell_height = 20,
                                    float left = 72, float top = 700) {
  RectScene s;
  for (std::size_t r = 0; r < rows; ++r)
    for (std::size_t c = 0; c < cols; ++c) {
      const float x = left + static_cast<float>(c) * cell_width, y = top - static_cast<float>(r + 1) * cell_height;
      s.rects.push_back({x, y, cell_width, cell_height});
      s.items.push_back(scene_word("r" + std::to_string(r) + "c" + std::to_string(c), x + 4, y + 5, 30));
    }
  return s;
}

// rows rows of cols columns, each row under a full-width stripe (shaded in turn, as zebra
// rows are; only the geometry is kept).
inline RectScene zebra_stripes(std::size_t rows, std::size_t cols, float column_width = 120, float row_height = 18,
                               float left = 72, float top = 700) {
  RectScene s;
  for (std::size_t r = 0; r < rows; ++r) {
    const float y = top - static_cast<float>(r + 1) * row_height;
    s.rects.push_back({left, y, column_width * static_cast<float>(cols), row_height});
    for (std::size_t c = 0; c < cols; ++c)
      s.items.push_back(scene_word("v" + std::to_string(r * cols + c),
                                   left + 6 + static_cast<float>(c) * column_width, y + 4, 40));
  }
  return s;
}

// Entries of a key, a code and a description; each description runs over `wrapped` + 1
// lines, the continuation lines in boxes of their own with the key and code boxes empty.
inline RectScene description_boxes(std::size_t entries, std::size_t wrapped, float left = 72, float top = 700) {
  RectScene s;
  const float widths[3] = {70, 60, 300}, line = 16;
  std::size_t row = 0;
  for (std::size_t e = 0; e < entries; ++e)
    for (std::size_t w = 0; w <= wrapped; ++w, ++row) {
      const float y = top - static_cast<float>(row + 1) * line;
      float x = left;
      for (std::size_t c = 0; c < 3; ++c) {
        s.rects.push_back({x, y, widths[c], line});
        if (w == 0 && c == 0) s.items.push_back(scene_word("K" + std::to_string(e), x + 4, y + 3, 20));
        if (w == 0 && c == 1) s.items.push_back(scene_word(std::to_string(100 + e), x + 4, y + 3, 20));
        if (c == 2)
          s.items.push_back(scene_word(w == 0 ? "Valve body" : "cast iron", x + 4, y + 3, 60));
        x += widths[c];
      }
    }
  return s;
}

// `count` squares of `size` in rows of `per_row`, each touching its neighbours: a hatched
// drawing.
inline std::vector<RectBox> hatched_drawing(std::size_t count, std::size_t per_row = 200, float size = 3,
                                            float left = 40, float bottom = 40) {
  std::vector<RectBox> out;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k)
    out.push_back({left + static_cast<float>(k % per_row) * size, bottom + static_cast<float>(k / per_row) * size,
                   size, size});
  return out;
}

}  // namespace pdf_kestrel::testing
