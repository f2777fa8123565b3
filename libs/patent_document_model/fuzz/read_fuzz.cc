// libFuzzer target: any input must give a value or an error, never a crash,
// a hang or unbounded memory.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "patent_document_model/document.h"
#include "patent_document_model/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)pdm::check_json(text);
  (void)pdm::read_document<std::vector<pdm::Figure>>(text);
  (void)pdm::read_document<pdm::FamilyMember>(text);
  (void)pdm::read_document<std::vector<pdm::Node>>(text);
  (void)pdm::read_document<std::vector<pdm::Block>>(text);
  if (auto r = pdm::read_document<std::vector<pdm::StateEntry>>(text); !r) (void)r.error().display_for_log();
  return 0;
}
