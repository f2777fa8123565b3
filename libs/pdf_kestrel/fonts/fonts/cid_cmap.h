#pragma once
// Maps around CIDs: an embedded encoding CMap's code-to-CID map and the
// CID-to-Unicode maps of the Adobe character collections.

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <span>
#include <string_view>

#include "fonts/bcmap_format.h"
#include "fonts/code_map.h"

namespace pdf_kestrel {

// The code-to-CID map of an encoding CMap stream's text; nothing without a usable entry.
std::optional<CidCMap> parse_cid_cmap(std::span<const std::uint8_t> bytes);

// "Adobe-{ordering}-UCS2.bcmap", keyed by CID.
std::optional<ToUnicodeMap> load_predefined_ucs2_cmap(std::string_view ordering);

// The CID-to-Unicode map of a character collection by its Ordering ("GB1",
// "CNS1", "Japan1", "Korea1"; compared exactly).
std::optional<ToUnicodeMap> collection_code_map(std::string_view ordering);

// The code-to-text map of a composite font that names a predefined CMap other than Identity
// and has no ToUnicode: each code of the CMap through its CID to the collection's text.
// Built once per process for each CMap and collection (the tables are compiled in); nothing
// when the CMap or the collection is unknown or nothing maps.
std::shared_ptr<const ToUnicodeMap> predefined_cmap_code_map(std::string_view cmap_name, std::string_view ordering);

// The collection a predefined CMap's name belongs to (UniJIS-UCS2-H: Japan1), for a font
// whose CIDFont names none; nothing for a name of no known family.
std::optional<std::string> ordering_of_cmap_name(std::string_view cmap_name);

// The two readers above, each ordering read once per holder: a document's
// fonts share the parsed maps instead of parsing and copying one per font.
class CollectionMaps {
 public:
  std::shared_ptr<const ToUnicodeMap> ucs2(std::string_view ordering);
  std::shared_ptr<const ToUnicodeMap> collection(std::string_view ordering);

 private:
  std::map<std::string, std::shared_ptr<const ToUnicodeMap>, std::less<>> ucs2_, collection_;
};

}  // namespace pdf_kestrel
