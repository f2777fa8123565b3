#pragma once
// pdfk probe STAGE FIXTURE.json: runs one layout stage over a fixture of items and prints
// its result as JSON in a fixed key order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "pdf_kestrel/stages.h"
#include "pdf_kestrel/types.h"

namespace pdfk {

// Fixture numbers, which may be written "NaN", "inf" or "-inf"; and floats back as JSON,
// NaN and infinities as those strings.
float fixture_number(const nlohmann::json& j, const char* key, float fallback);
nlohmann::ordered_json json_float(float f);
// The fixture's "lines" ({x1, y1, x2, y2, page}).
std::vector<pdf_kestrel::DrawnLine> fixture_lines(const nlohmann::json& fixture);

// pdfk probe clusters|tables: the rectangle clusters of each page of the fixture's "rects",
// or one rectangle-table method (`detector`) over each page's rectangles as one cluster,
// with its debug messages. With `svg_path`, the whole detector also draws its pages there.
int run_rect_probe(const std::string& stage, const std::string& detector, const nlohmann::json& fixture,
                   const std::vector<pdf_kestrel::TextItem>& items, const std::string& svg_path);

int run_probe(int argc, char** argv);
// pdfk dump FILE.pdf [--pages 2,3]: a probe fixture from the document's extracted pages
// (zero-based `pages`, as the entry takes them).
int run_dump(const std::string& path, const std::optional<std::vector<std::uint32_t>>& pages);

}  // namespace pdfk
