#pragma once
// A ZIP reader over bytes in memory. It trusts nothing in them: the central
// directory is read with every offset and length checked against the bytes,
// the entry count and the declared uncompressed total are held to limits
// before anything is decoded, each entry is decoded into exactly its declared
// size, and its CRC-32 is verified.
//
// Stored and Deflate entries are decoded here (stored ones are not copied at
// all); bzip2, LZMA, zstd and PPMd entries go through libarchive, one entry
// at a time.
#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/archive/zip_writer.h"

namespace zentrova::store {

inline constexpr std::uint16_t kZipBzip2 = 12;
inline constexpr std::uint16_t kZipLzma = 14;
inline constexpr std::uint16_t kZipZstd = 93;
inline constexpr std::uint16_t kZipPpmd = 98;

struct ZipError {
  enum class Kind {
    Malformed,  // not a ZIP archive, or a directory or entry that cannot be read
    Limits,     // more entries or more declared bytes than the caller allows
    Damaged,    // an entry's content does not decode or fails its checksum
  };
  Kind kind = Kind::Malformed;
  std::string message;
};

struct ZipLimits {
  std::uint64_t max_entries = 0;
  std::uint64_t max_total_uncompressed = 0;
};

struct ZipEntry {
  std::string name;  // valid UTF-8
  std::uint16_t method = 0;
  std::uint16_t flags = 0;
  std::uint32_t crc = 0;
  std::uint64_t compressed_size = 0;
  std::uint64_t uncompressed_size = 0;
  std::uint64_t local_offset = 0;
  DosTime time;
  bool link = false;  // a symbolic link by its Unix mode

  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// An entry's content: a view into the archive's own bytes (stored entries)
// or a buffer of its own.
class EntryBytes {
 public:
  EntryBytes() = default;
  static EntryBytes borrowed(std::span<const std::uint8_t> bytes);
  static EntryBytes owned(std::vector<std::uint8_t> bytes);

  std::span<const std::uint8_t> bytes() const { return is_borrowed_ ? borrowed_ : std::span(owned_); }
  std::string_view text() const {
    auto b = bytes();
    return {reinterpret_cast<const char*>(b.data()), b.size()};
  }

 private:
  std::vector<std::uint8_t> owned_;
  std::span<const std::uint8_t> borrowed_;
  bool is_borrowed_ = false;
};

class ZipReader {
 public:
  // Reads the end records and the central directory. The bytes must outlive
  // the reader and every borrowed EntryBytes.
  static std::expected<ZipReader, ZipError> open(std::span<const std::uint8_t> bytes, ZipLimits limits);

  // In central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  std::expected<EntryBytes, ZipError> read(const ZipEntry& entry) const;

 private:
  std::span<const std::uint8_t> bytes_;
  std::vector<ZipEntry> entries_;
};

// True for a name that is absolute or climbs out of where it would be
// unpacked: a leading "/" or "\", a drive letter, or a ".." segment.
bool is_unsafe_entry_name(std::string_view name);

}  // namespace zentrova::store
