#pragma once
// A ZIP reader over bytes in memory. It trusts nothing in them: the central
// directory is read with every offset and length checked against the bytes,
// the entry count and the declared uncompressed total are held to limits
// before anything is decoded, each entry is decoded in bounded chunks and
// stopped at the first byte beyond its declared size, and its CRC-32 is
// verified.
//
// Stored and Deflate entries are decoded here (stored ones are not copied at
// all); bzip2, LZMA, zstd and PPMd entries go through libarchive, one entry
// at a time.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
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

// An entry's content: a view into the archive's own bytes (stored entries),
// into a buffer of its own, or into a mapped temporary file; whatever holds
// the bytes lives as long as any copy of this value.
class EntryBytes {
 public:
  EntryBytes() = default;
  static EntryBytes borrowed(std::span<const std::uint8_t> bytes);
  static EntryBytes owned(std::vector<std::uint8_t> bytes);
  // `bytes` stay valid while `keeper` lives.
  static EntryBytes kept(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keeper);

  std::span<const std::uint8_t> bytes() const { return bytes_; }
  std::string_view text() const { return {reinterpret_cast<const char*>(bytes_.data()), bytes_.size()}; }

 private:
  std::span<const std::uint8_t> bytes_;
  std::shared_ptr<const void> keeper_;
};

// Takes decoded content chunk by chunk; an error stops the decoding.
using ChunkSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

class ZipReader {
 public:
  // Reads the end records and the central directory. The bytes must outlive
  // the reader and every borrowed EntryBytes.
  static std::expected<ZipReader, ZipError> open(std::span<const std::uint8_t> bytes, ZipLimits limits);

  // In central-directory order.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The whole content: stored entries borrowed, others decoded into a
  // buffer that grows with what actually comes out.
  std::expected<EntryBytes, ZipError> read(const ZipEntry& entry) const;

  // Decodes in bounded chunks into `sink`, never reserving the declared size:
  // it stops at the first byte beyond it, and checks the size and CRC-32 at
  // the end. A sink's error is a Damaged error carrying its message.
  std::expected<void, ZipError> read_into(const ZipEntry& entry, const ChunkSink& sink) const;

  // The compressed bytes of a stored entry, checked against its sizes and
  // CRC-32, without a copy.
  std::expected<std::span<const std::uint8_t>, ZipError> stored(const ZipEntry& entry) const;

 private:
  // Where the entry's data lies in the bytes.
  std::expected<std::span<const std::uint8_t>, ZipError> data_of(const ZipEntry& entry) const;

  std::span<const std::uint8_t> bytes_;
  std::vector<ZipEntry> entries_;
};

// True for a name that is absolute or climbs out of where it would be
// unpacked: a leading "/" or "\", a drive letter, or a ".." segment.
bool is_unsafe_entry_name(std::string_view name);

}  // namespace zentrova::store
