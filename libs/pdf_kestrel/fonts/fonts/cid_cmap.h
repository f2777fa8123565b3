#pragma once
// Maps around CIDs: an embedded encoding CMap's code-to-CID map and the
// CID-to-Unicode maps of the Adobe character collections.

#include <cstdint>
#include <optional>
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

}  // namespace pdf_kestrel
