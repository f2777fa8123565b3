#pragma once
// pdfk probe STAGE FIXTURE.json: runs one layout stage over a fixture of items and prints
// its result as JSON in a fixed key order.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace pdfk {

int run_probe(int argc, char** argv);
// pdfk dump FILE.pdf [--pages 2,3]: a probe fixture from the document's extracted pages
// (zero-based `pages`, as the entry takes them).
int run_dump(const std::string& path, const std::optional<std::vector<std::uint32_t>>& pages);

}  // namespace pdfk
