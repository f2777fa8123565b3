#pragma once
// A ZIP reader over bytes in memory, on libarchive's seekable ZIP reader, so
// that the entries are found by the central directory. It trusts nothing in
// them: the entry count, the names and the declared uncompressed total are
// checked as each entry is listed, before anything is decoded; each entry is
// decoded in bounded chunks and stopped at the first byte beyond its declared
// size, and libarchive checks its CRC-32. Stored, Deflate, bzip2, LZMA, zstd
// and PPMd entries are read. The sizes counted here are our own: libarchive
// compares an entry's size only once it has decoded all of it, and only its
// low 32 bits.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::store {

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
  // As the local header (or data descriptor) declares it: libarchive's
  // seekable reader finds the entry by the central directory and takes its
  // sizes from there.
  std::uint64_t uncompressed_size = 0;
  bool link = false;  // a symbolic link by its Unix mode
  bool encrypted = false;
  std::size_t index = 0;  // its place in entries()

  bool is_directory() const { return !name.empty() && (name.back() == '/' || name.back() == '\\'); }
};

// Takes decoded content chunk by chunk; an error stops the decoding.
using ChunkSink = std::function<std::expected<void, std::string>(std::span<const std::uint8_t>)>;

class ZipReader {
 public:
  // Lists the entries. The bytes must outlive the reader and its copies.
  static std::expected<ZipReader, ZipError> open(std::span<const std::uint8_t> bytes, ZipLimits limits);

  // In the order libarchive visits them: that of their local headers.
  const std::vector<ZipEntry>& entries() const { return entries_; }

  // The whole content, in a buffer that grows with what actually comes out.
  std::expected<std::string, ZipError> read(const ZipEntry& entry) const;

  // Decodes in bounded chunks into `sink`, never reserving the declared size:
  // it stops at the first byte beyond it, and checks the size and CRC-32 at
  // the end. A sink's error is a Damaged error carrying its message. Entries
  // read in their order cost one pass over the archive; reading may nest (a
  // sink may read another entry).
  std::expected<void, ZipError> read_into(const ZipEntry& entry, const ChunkSink& sink) const;

 private:
  struct Cursor;
  struct Cursors;
  std::span<const std::uint8_t> bytes_;
  std::vector<ZipEntry> entries_;
  std::shared_ptr<Cursors> cursors_;
};

// True for a name that is absolute or climbs out of where it would be
// unpacked: a leading "/" or "\", a drive letter, or a ".." segment. Ours:
// libarchive checks such names only while it extracts to disk.
bool is_unsafe_entry_name(std::string_view name);

}  // namespace zentrova::store
