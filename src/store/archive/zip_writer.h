#pragma once
// A ZIP writer over one in-memory buffer, in one pass: each entry's local
// header, its data, and at the end the central directory. Every entry carries
// the same modification time; names are UTF-8 (flag bit 11); there are no
// directory entries, data descriptors or archive comment. ZIP64 records are
// written only where a size, an offset or the entry count needs them.
#include <cstdint>
#include <expected>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zentrova::store {

inline constexpr std::uint16_t kZipStored = 0;
inline constexpr std::uint16_t kZipDeflate = 8;

// An MS-DOS date and time, as ZIP headers hold them (local or UTC is the
// writer's choice; we write UTC).
struct DosTime {
  std::uint16_t time = 0;
  std::uint16_t date = 0;
  bool operator==(const DosTime&) const = default;
};
// Milliseconds since 1970 (UTC) to DOS time, clamped to 1980..2107; seconds
// are rounded down to even.
DosTime dos_time_of(std::int64_t millis);

// A raw Deflate stream (level 6) built by appending texts, with the CRC-32 and
// length of what went in. Holds only the compressed bytes.
class DeflateBuffer {
 public:
  DeflateBuffer();
  ~DeflateBuffer();
  DeflateBuffer(DeflateBuffer&& o) noexcept;
  DeflateBuffer& operator=(DeflateBuffer&& o) noexcept;
  DeflateBuffer(const DeflateBuffer&) = delete;
  DeflateBuffer& operator=(const DeflateBuffer&) = delete;

  std::expected<void, std::string> append(std::string_view text);
  // Ends the stream; appending afterwards is an error.
  std::expected<void, std::string> finish();

  const std::string& compressed() const { return out_; }
  std::uint32_t crc() const { return crc_; }
  std::uint64_t size() const { return size_; }

 private:
  std::expected<void, std::string> pump(std::string_view in, int flush);
  void release();
  struct Stream;
  Stream* z_ = nullptr;
  std::string out_;
  std::uint32_t crc_ = 0;
  std::uint64_t size_ = 0;
  bool finished_ = false;
};

class ZipWriter {
 public:
  // Where a streaming writer hands each finished piece of the archive, in
  // order; an error stops the archive with it.
  using Sink = std::function<std::expected<void, std::string>(std::string_view bytes)>;

  explicit ZipWriter(DosTime time) : time_(time) {}
  // Streaming: each entry goes to `sink` as soon as it is complete, so the
  // writer holds at most one entry (and the directory until `finish`), and
  // `finish` answers an empty text.
  ZipWriter(DosTime time, Sink sink) : time_(time), sink_(std::move(sink)) {}

  // Room for `bytes` more, so that a caller who knows the final size spares
  // the buffer's growth copies.
  void reserve(std::size_t bytes);

  // Stored without compression; the CRC is computed here.
  std::expected<void, std::string> add_stored(std::string_view name, std::span<const std::uint8_t> data);
  // Compressed with Deflate at level 6.
  std::expected<void, std::string> add_deflated(std::string_view name, std::string_view data);
  // A finished Deflate stream.
  std::expected<void, std::string> add_deflated(std::string_view name, const DeflateBuffer& data);
  // Data already in the form `method` names, with the CRC-32 and length of
  // the uncompressed bytes.
  std::expected<void, std::string> add_raw(std::string_view name, std::uint16_t method, std::string_view raw,
                                           std::uint32_t crc, std::uint64_t uncompressed_size);

  // A stored entry of `size` bytes that `fill` writes straight into the
  // archive (sparing a copy of large attachments); the CRC is computed here.
  // When `fill` fails, the entry is dropped and its error returned.
  using Filler = std::function<std::expected<void, std::string>(std::span<std::uint8_t>)>;
  std::expected<void, std::string> add_stored_filled(std::string_view name, std::size_t size, const Filler& fill);

  // The central directory and its end records; the writer is empty afterwards.
  std::expected<std::string, std::string> finish();

  // The bytes one entry adds beyond its data, for sizing `reserve`.
  static std::size_t entry_overhead(std::string_view name);
  static constexpr std::size_t kEndOverhead = 22 + 56 + 20;

 private:
  struct Central {
    std::string name;
    std::uint16_t method;
    std::uint32_t crc;
    std::uint64_t compressed;
    std::uint64_t uncompressed;
    std::uint64_t offset;
  };
  // Appends a local header; answers its offset.
  std::size_t local_header(std::string_view name, std::uint16_t method, std::uint32_t crc,
                           std::uint64_t compressed_size, std::uint64_t uncompressed_size);

  // Hands what `out_` holds to the sink (streaming only).
  std::expected<void, std::string> drain();
  // The archive offset of `out_`'s first byte.
  std::uint64_t base() const { return flushed_; }

  DosTime time_;
  Sink sink_;
  std::uint64_t flushed_ = 0;
  std::string out_;
  std::vector<Central> central_;
};

// The CRC-32 of ZIP (zlib's).
std::uint32_t zip_crc32(std::span<const std::uint8_t> data, std::uint32_t crc = 0);

}  // namespace zentrova::store
