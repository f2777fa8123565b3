#pragma once
// The predefined CMap table compiled into the library (generated at build time).

#include <cstdint>
#include <span>
#include <string_view>

namespace pdf_kestrel {

struct EmbeddedFile {
  std::string_view name;
  std::span<const std::uint8_t> contents;
};

// 169 entries in ascending byte order of name: 168 ".bcmap" files and "LICENSE".
std::span<const EmbeddedFile> predefined_cmap_table();

struct CidUnicodePair {
  std::uint16_t cid;
  std::uint16_t code;
};

// Adobe-Korea1 CID to UCS-2, ascending by CID: the inverse of UniKS-UCS2-H.
std::span<const CidUnicodePair> korea1_cid_unicode_table();

}  // namespace pdf_kestrel
