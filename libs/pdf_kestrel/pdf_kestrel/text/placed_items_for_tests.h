#pragma once
// Test support: a text item placed at (x, y), of a width and a font size.

#include <string>
#include <utility>

#include "pdf_kestrel/types.h"

namespace pdf_kestrel::testing {

inline TextItem placed_item(std::string text, float x, float y, float width = 10, float size = 10) {
  TextItem t;
  t.text = std::move(text);
  t.x = x, t.y = y, t.width = width, t.height = size, t.font_size = size;
  return t;
}

}  // namespace pdf_kestrel::testing
