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
nlohmann::ordered_json floats_json(const std::vector<float>& values);
// A table as the table probes print it; item indices mapped through `positions` (indices
// into the fixture's items) when given.
nlohmann::ordered_json detected_table_json(const pdf_kestrel::DetectedTable& table,
                                           const std::vector<std::size_t>* positions = nullptr);
// The fixture's "rects" ({x, y, width, height, page}), page 1 when the page is missing.
std::vector<pdf_kestrel::DrawnRect> fixture_rects(const nlohmann::json& fixture);
// The fixture's "lines" ({x1, y1, x2, y2, page}).
std::vector<pdf_kestrel::DrawnLine> fixture_lines(const nlohmann::json& fixture);

// pdfk probe clusters|tables: the rectangle clusters of each page of the fixture's "rects",
// or one rectangle-table method (`detector`) over each page's rectangles as one cluster,
// with its debug messages. With `svg_path`, the whole detector also draws its pages there.
int run_rect_probe(const std::string& stage, const std::string& detector, const nlohmann::json& fixture,
                   const std::vector<pdf_kestrel::TextItem>& items, const std::string& svg_path);

// pdfk probe tables --detector rectcols|colbased|struct: the table builders over the layout
// and the structure-tree detector, page by page, with their debug messages.
int run_layout_table_probe(const std::string& detector, const nlohmann::json& fixture,
                           const std::vector<pdf_kestrel::TextItem>& items);

int run_probe(int argc, char** argv);
// pdfk dump FILE.pdf [--pages 2,3]: a probe fixture from the document's extracted pages
// (zero-based `pages`, as the entry takes them).
int run_dump(const std::string& path, const std::optional<std::vector<std::uint32_t>>& pages);

}  // namespace pdfk
