#pragma once
// The compact binary CMap ("bcmap") format: primitive reads and the record
// walk, without any file look-up. Shared by the readers and the build-time
// generators of the predefined CMap table.

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "fonts/code_map.h"

namespace pdf_kestrel {

using ByteSpan = std::span<const std::uint8_t>;
using HexBytes = std::vector<std::uint8_t>;

struct BcmapError {
  enum class Kind : std::uint8_t { HeaderEof, Eof, InvalidText, UnknownRecord };
  Kind kind = Kind::Eof;
  std::size_t position = 0;  // InvalidText: offset of the bad sequence in the text
  std::size_t length = 0;    // InvalidText: its length
  std::string message() const;
  bool operator==(const BcmapError&) const = default;
};

template <class T>
using BcmapResult = std::expected<T, BcmapError>;

struct BcmapCursor {
  ByteSpan data;
  std::size_t pos = 0;
  bool at_end() const { return pos >= data.size(); }
};

BcmapResult<std::uint32_t> bcmap_read_number(BcmapCursor& c);
BcmapResult<std::int64_t> bcmap_read_signed_number(BcmapCursor& c);
BcmapResult<HexBytes> bcmap_read_hex_number(BcmapCursor& c, std::size_t width);
BcmapResult<HexBytes> bcmap_read_signed_hex_number(BcmapCursor& c, std::size_t width);
BcmapResult<HexBytes> bcmap_read_bytes(BcmapCursor& c, std::size_t width);
BcmapResult<std::string> bcmap_read_text(BcmapCursor& c);
// a += b over big-endian strings of equal length; the carry out of the top byte is dropped.
void bcmap_add_hex(HexBytes& a, const HexBytes& b);
void bcmap_increment_hex(HexBytes& a);

// Destination bytes of Unicode records to text; empty when nothing remains.
std::string decode_bcmap_destination(const HexBytes& dest);

// The code-to-CID map of an encoding CMap.
struct CidCMap {
  std::unordered_map<std::uint16_t, std::uint16_t> entries;
  std::uint8_t code_width = 1;
  bool identity = false;

  // The other's CIDs replace those of the same codes.
  void extend_with(const CidCMap& other);
};

// One file's own records, before its usecmap is followed.
struct BcmapUnicodeRecords {
  ToUnicodeMap map;  // ranges sorted, gaps not yet filled
  std::optional<std::string> usecmap;
};
struct BcmapCidRecords {
  CidCMap map;
  std::optional<std::string> usecmap;
};

BcmapResult<BcmapUnicodeRecords> read_bcmap_unicode_records(ByteSpan bytes);
BcmapResult<BcmapCidRecords> read_bcmap_cid_records(ByteSpan bytes);

}  // namespace pdf_kestrel
