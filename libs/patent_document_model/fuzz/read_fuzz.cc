// Fuzz target: any input must give a value or an error, never a crash, a
// hang or unbounded memory. A document that reads goes on through every
// patent column, so the column and plain-text code sees what the reader lets
// through.
#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

#include "patent_document_model/columns_values.h"
#include "patent_document_model/document.h"
#include "patent_document_model/document_root.h"
#include "patent_document_model/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pdm::check_json(text);
  if (auto doc = pdm::parse_patent_document(text)) {
    (void)pdm::collect_column_json(pdm::PATENT_COLUMNS, *doc);
  } else {
    (void)doc.error().display_for_log();
  }
  (void)pdm::read_document<std::vector<pdm::Figure>>(text);
  (void)pdm::read_document<std::vector<pdm::Node>>(text);
  (void)pdm::read_document<std::vector<pdm::Block>>(text);
  (void)pdm::read_document<std::vector<pdm::Citation>>(text);
  return 0;
}
