#pragma once
// A ZIP writer on libarchive's, in one pass, into one in-memory buffer or
// handed on piece by piece. Every entry carries the same modification time,
// whose ZIP date and time are UTC; names are UTF-8 (flag bit 11); there are
// no directory entries or archive comment. libarchive gives every entry a
// data descriptor, and ZIP64 records where a size, an offset or the entry
// count needs them.
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

namespace zentrova::store {

class ZipWriter {
 public:
  // Where a streaming writer hands each piece of the archive, in order; an
  // error stops the archive with it.
  using Sink = std::function<std::expected<void, std::string>(std::string_view bytes)>;

  // `time`: the entries' modification time, in milliseconds since 1970 (UTC).
  explicit ZipWriter(std::int64_t time);
  // Streaming: each piece goes to `sink` as libarchive writes it, so the
  // writer holds no entry, and `finish` answers an empty text.
  ZipWriter(std::int64_t time, Sink sink);
  ~ZipWriter();
  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) noexcept;

  // Room for `bytes` more, so that a caller who knows the final size spares
  // the buffer's growth copies.
  void reserve(std::size_t bytes);

  // Stored without compression.
  std::expected<void, std::string> add_stored(std::string_view name, std::span<const std::uint8_t> data);
  // Compressed with Deflate at level 6.
  std::expected<void, std::string> add_deflated(std::string_view name, std::string_view data);

  // A stored entry of `size` bytes that `read` supplies piece by piece: each
  // call fills `dest` with the entry's bytes from `offset` on (sparing a copy
  // of a large attachment). After a failure the archive is unusable.
  using Reader = std::function<std::expected<void, std::string>(std::span<std::uint8_t> dest, std::uint64_t offset)>;
  std::expected<void, std::string> add_stored_from(std::string_view name, std::uint64_t size, const Reader& read);

  // The central directory and its end records; the writer is empty afterwards.
  std::expected<std::string, std::string> finish();

  // At least the bytes one entry adds beyond its data, for sizing `reserve`.
  static std::size_t entry_overhead(std::string_view name);
  static constexpr std::size_t kEndOverhead = 22 + 56 + 20;

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace zentrova::store
