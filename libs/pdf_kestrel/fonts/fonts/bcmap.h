#pragma once
// Predefined CMaps: look-up of bcmap files by name (the folder named by
// PDF_KESTREL_BCMAPS_DIR first, then the compiled-in table) and their readers.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "fonts/bcmap_format.h"
#include "fonts/bcmap_table.h"
#include "fonts/code_map.h"

namespace pdf_kestrel {

inline constexpr const char* kBcmapsDirEnv = "PDF_KESTREL_BCMAPS_DIR";

// Bytes of one predefined CMap file: read from the folder (owned) or a view
// of the compiled-in table (valid for the life of the program).
class BcmapBytes {
 public:
  static BcmapBytes borrowed(std::span<const std::uint8_t> view) { return BcmapBytes({}, view, false); }
  static BcmapBytes owned(std::vector<std::uint8_t> data) { return BcmapBytes(std::move(data), {}, true); }
  std::span<const std::uint8_t> bytes() const { return owned_ ? std::span<const std::uint8_t>(data_) : view_; }
  bool is_owned() const { return owned_; }

 private:
  BcmapBytes(std::vector<std::uint8_t> d, std::span<const std::uint8_t> v, bool o)
      : data_(std::move(d)), view_(v), owned_(o) {}
  std::vector<std::uint8_t> data_;
  std::span<const std::uint8_t> view_;
  bool owned_ = false;
};

// The table entry of exactly that name.
std::optional<std::span<const std::uint8_t>> find_embedded_file(std::span<const EmbeddedFile> table,
                                                                std::string_view name);

// Only names of the table are looked up; a folder file overrides the table entry.
std::optional<BcmapBytes> load_bcmap_file(std::string_view name);

// The Unicode reader: a CID-to-Unicode bcmap to a finished map keyed by CID.
BcmapResult<ToUnicodeMap> parse_bcmap(std::span<const std::uint8_t> bytes);
std::optional<ToUnicodeMap> load_predefined_unicode_cmap(std::string_view name);

// The CID reader: an encoding CMap by name, with the CMaps it extends.
std::optional<CidCMap> read_bcmap_records(std::string_view cmap_name);

}  // namespace pdf_kestrel
