#include "store/archive/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>
#include <zlib.h>

#include <algorithm>
#include <memory>
#include <new>
#include <stdexcept>

#include "store/archive/zip_layout.h"
#include "store/text.h"

namespace zentrova::store {

namespace {

std::unexpected<ZipError> malformed(std::string message) {
  return std::unexpected(ZipError{ZipError::Kind::Malformed, std::move(message)});
}
std::unexpected<ZipError> damaged(std::string message) {
  return std::unexpected(ZipError{ZipError::Kind::Damaged, std::move(message)});
}

struct End {
  std::uint64_t count = 0;
  std::uint64_t cd_size = 0;
  std::uint64_t cd_offset = 0;
};

// The end of central directory record: the last signature from which a
// record with its comment fits in the bytes, then its ZIP64 twin if flagged.
std::expected<End, ZipError> read_end(std::span<const std::uint8_t> b) {
  if (b.size() < 22) return malformed("no end of central directory");
  std::size_t lowest = b.size() > 22 + 0xFFFF ? b.size() - 22 - 0xFFFF : 0;
  std::size_t pos = b.size() - 22;
  for (;; --pos) {
    if (read_u32(&b[pos]) == kEndSignature && pos + 22 + read_u16(&b[pos + 20]) <= b.size()) break;
    if (pos == lowest) return malformed("no end of central directory");
  }
  const std::uint8_t* e = &b[pos];
  if (read_u16(e + 4) != 0 || read_u16(e + 6) != 0) return malformed("multi-disk archives are not read");
  End end{read_u16(e + 10), read_u32(e + 12), read_u32(e + 16)};
  bool zip64 = read_u16(e + 10) == 0xFFFF || read_u16(e + 8) == 0xFFFF || end.cd_size == kZip32Max ||
               end.cd_offset == kZip32Max;
  if (zip64 && pos >= 20 && read_u32(&b[pos - 20]) == kZip64LocatorSignature) {
    std::uint64_t record = read_u64(&b[pos - 20 + 8]);
    if (record > b.size() || b.size() - record < 56 || read_u32(&b[record]) != kZip64EndSignature)
      return malformed("bad ZIP64 end of central directory");
    const std::uint8_t* r = &b[record];
    end.count = read_u64(r + 32);
    end.cd_size = read_u64(r + 40);
    end.cd_offset = read_u64(r + 48);
  }
  if (end.cd_offset > b.size() || end.cd_size > b.size() - end.cd_offset)
    return malformed("central directory lies outside the archive");
  return end;
}

// Fills the fields a ZIP64 extra field carries for those that overflowed.
bool apply_zip64_extra(ZipEntry& e, const std::uint8_t* extra, std::size_t len, bool usize_max, bool csize_max,
                       bool offset_max) {
  std::size_t i = 0;
  while (i + 4 <= len) {
    std::uint16_t id = read_u16(extra + i);
    std::uint16_t size = read_u16(extra + i + 2);
    if (i + 4 + size > len) return false;
    if (id == kZip64ExtraId) {
      const std::uint8_t* p = extra + i + 4;
      std::size_t left = size;
      auto take = [&](std::uint64_t& field) {
        if (left < 8) return false;
        field = read_u64(p);
        p += 8;
        left -= 8;
        return true;
      };
      if (usize_max && !take(e.uncompressed_size)) return false;
      if (csize_max && !take(e.compressed_size)) return false;
      if (offset_max && !take(e.local_offset)) return false;
      return true;
    }
    i += 4 + size;
  }
  return !(usize_max || csize_max || offset_max);
}

constexpr std::size_t kChunk = 1u << 16;

// Counts and checksums what a decoder produces, refuses the first byte
// beyond the declared size, and passes the rest on.
class Output {
 public:
  Output(const ZipEntry& e, const ChunkSink& sink) : e_(e), sink_(sink) {}

  std::expected<void, ZipError> put(std::span<const std::uint8_t> chunk) {
    if (chunk.empty()) return {};
    if (chunk.size() > e_.uncompressed_size - have_) return damaged(e_.name + ": more data than its declared size");
    have_ += chunk.size();
    crc_ = zip_crc32(chunk, crc_);
    if (auto r = sink_(chunk); !r) return damaged(e_.name + ": " + r.error());
    return {};
  }
  std::expected<void, ZipError> finish() const {
    if (have_ != e_.uncompressed_size) return damaged(e_.name + ": less data than its declared size");
    if (crc_ != e_.crc) return damaged(e_.name + ": checksum mismatch");
    return {};
  }

 private:
  const ZipEntry& e_;
  const ChunkSink& sink_;
  std::uint64_t have_ = 0;
  std::uint32_t crc_ = 0;
};

std::expected<void, ZipError> inflate_entry(const ZipEntry& e, std::span<const std::uint8_t> in, Output& out) {
  z_stream z{};
  if (inflateInit2(&z, -15) != Z_OK) return damaged(e.name + ": inflate could not start");
  std::unique_ptr<z_stream, int (*)(z_stream*)> guard(&z, inflateEnd);
  std::vector<std::uint8_t> buffer(kChunk);
  std::size_t in_left = in.size();
  z.next_in = const_cast<Bytef*>(in.data());
  for (;;) {
    constexpr std::size_t kStep = 1u << 30;  // zlib counts in 32 bits
    if (z.avail_in == 0) {
      z.avail_in = static_cast<uInt>(std::min(in_left, kStep));
      in_left -= z.avail_in;
    }
    z.next_out = buffer.data();
    z.avail_out = static_cast<uInt>(buffer.size());
    int rc = inflate(&z, Z_NO_FLUSH);
    if (auto r = out.put(std::span(buffer.data(), buffer.size() - z.avail_out)); !r) return r;
    if (rc == Z_STREAM_END) return {};
    if (rc != Z_OK) {
      if (rc == Z_BUF_ERROR && z.avail_in == 0 && in_left == 0)
        return damaged(e.name + ": compressed data ends early");
      return damaged(e.name + ": " + (z.msg ? z.msg : "inflate failed"));
    }
  }
}

// One entry of a method we do not decode ourselves, handed to libarchive as
// a one-entry archive of its own so that nothing else of the bytes is read.
std::expected<void, ZipError> decode_with_libarchive(const ZipEntry& e, std::span<const std::uint8_t> in,
                                                     Output& out) {
  std::string mini;
  try {
    bool zip64 = e.compressed_size >= kZip32Max || e.uncompressed_size >= kZip32Max;
    mini.reserve(30 + 1 + 20 + in.size());
    ZipBytes w{mini};
    w.u32(kLocalHeaderSignature);
    w.u16(63);
    w.u16(static_cast<std::uint16_t>(e.flags & ~(kDataDescriptorFlag | kEncryptedFlag)));
    w.u16(e.method);
    w.u16(e.time.time);
    w.u16(e.time.date);
    w.u32(e.crc);
    w.u32(zip64 ? kZip32Max : static_cast<std::uint32_t>(e.compressed_size));
    w.u32(zip64 ? kZip32Max : static_cast<std::uint32_t>(e.uncompressed_size));
    w.u16(1);
    w.u16(zip64 ? 20 : 0);
    mini += 'e';
    if (zip64) {
      w.u16(kZip64ExtraId);
      w.u16(16);
      w.u64(e.uncompressed_size);
      w.u64(e.compressed_size);
    }
    mini.append(reinterpret_cast<const char*>(in.data()), in.size());
  } catch (const std::bad_alloc&) {
    return damaged(e.name + ": out of memory");
  }

  std::unique_ptr<struct archive, int (*)(struct archive*)> a(archive_read_new(), archive_read_free);
  if (!a) return damaged(e.name + ": out of memory");
  auto failure = [&](const char* what) {
    const char* msg = archive_error_string(a.get());
    return damaged(e.name + ": " + (msg ? msg : what));
  };
  archive_read_support_format_zip_streamable(a.get());
  if (archive_read_open_memory(a.get(), mini.data(), mini.size()) != ARCHIVE_OK) return failure("cannot be opened");
  struct archive_entry* entry = nullptr;
  if (archive_read_next_header(a.get(), &entry) < ARCHIVE_WARN) return failure("cannot be opened");
  std::vector<std::uint8_t> buffer(kChunk);
  for (;;) {
    la_ssize_t n = archive_read_data(a.get(), buffer.data(), buffer.size());
    if (n < 0) return failure("does not decode");
    if (n == 0) return {};
    if (auto r = out.put(std::span(buffer.data(), static_cast<std::size_t>(n))); !r) return r;
  }
}

}  // namespace

EntryBytes EntryBytes::borrowed(std::span<const std::uint8_t> bytes) { return kept(bytes, nullptr); }

EntryBytes EntryBytes::owned(std::vector<std::uint8_t> bytes) {
  auto held = std::make_shared<const std::vector<std::uint8_t>>(std::move(bytes));
  return kept(std::span(*held), held);
}

EntryBytes EntryBytes::kept(std::span<const std::uint8_t> bytes, std::shared_ptr<const void> keeper) {
  EntryBytes b;
  b.bytes_ = bytes;
  b.keeper_ = std::move(keeper);
  return b;
}

bool is_unsafe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::expected<ZipReader, ZipError> ZipReader::open(std::span<const std::uint8_t> bytes, ZipLimits limits) {
  auto end = read_end(bytes);
  if (!end) return std::unexpected(end.error());
  auto too_big = [] { return std::unexpected(ZipError{ZipError::Kind::Limits, "too many entries or bytes"}); };
  if (end->count > limits.max_entries) return too_big();
  // Every central header takes at least 46 bytes: a count the directory
  // cannot hold is a lie, refused before anything is reserved for it.
  if (end->count > end->cd_size / 46) return malformed("central directory is shorter than its entry count");

  ZipReader reader;
  reader.bytes_ = bytes;
  reader.entries_.reserve(static_cast<std::size_t>(end->count));
  std::uint64_t total = 0;
  std::size_t pos = static_cast<std::size_t>(end->cd_offset);
  std::size_t cd_end = static_cast<std::size_t>(end->cd_offset + end->cd_size);
  for (std::uint64_t i = 0; i < end->count; ++i) {
    if (cd_end - pos < 46 || read_u32(&bytes[pos]) != kCentralHeaderSignature)
      return malformed("bad central directory header");
    const std::uint8_t* h = &bytes[pos];
    std::size_t name_len = read_u16(h + 28), extra_len = read_u16(h + 30), comment_len = read_u16(h + 32);
    if (cd_end - pos - 46 < name_len + extra_len + comment_len) return malformed("bad central directory header");
    ZipEntry e;
    e.name.assign(reinterpret_cast<const char*>(h + 46), name_len);
    if (!is_valid_utf8(e.name) || e.name.find('\0') != std::string::npos)
      return malformed("entry name cannot be decoded");
    e.flags = read_u16(h + 8);
    e.method = read_u16(h + 10);
    e.time = {read_u16(h + 12), read_u16(h + 14)};
    e.crc = read_u32(h + 16);
    e.compressed_size = read_u32(h + 20);
    e.uncompressed_size = read_u32(h + 24);
    e.local_offset = read_u32(h + 42);
    if (!apply_zip64_extra(e, h + 46 + name_len, extra_len, e.uncompressed_size == kZip32Max,
                           e.compressed_size == kZip32Max, e.local_offset == kZip32Max))
      return malformed("bad ZIP64 extra field");
    std::uint8_t host = static_cast<std::uint8_t>(read_u16(h + 4) >> 8);
    std::uint32_t mode = read_u32(h + 38) >> 16;
    e.link = host == 3 && (mode & 0170000) == 0120000;
    if (e.uncompressed_size > limits.max_total_uncompressed - std::min(total, limits.max_total_uncompressed))
      return too_big();
    total += e.uncompressed_size;
    reader.entries_.push_back(std::move(e));
    pos += 46 + name_len + extra_len + comment_len;
  }
  return reader;
}

std::expected<std::span<const std::uint8_t>, ZipError> ZipReader::data_of(const ZipEntry& e) const {
  if (e.flags & kEncryptedFlag) return damaged(e.name + ": encrypted entries are not read");
  if (e.local_offset > bytes_.size() || bytes_.size() - e.local_offset < 30 ||
      read_u32(&bytes_[e.local_offset]) != kLocalHeaderSignature)
    return malformed(e.name + ": bad local header");
  const std::uint8_t* h = &bytes_[e.local_offset];
  std::uint64_t start = e.local_offset + 30 + read_u16(h + 26) + read_u16(h + 28);
  if (start > bytes_.size() || bytes_.size() - start < e.compressed_size)
    return malformed(e.name + ": data lies outside the archive");
  return bytes_.subspan(static_cast<std::size_t>(start), static_cast<std::size_t>(e.compressed_size));
}

std::expected<std::span<const std::uint8_t>, ZipError> ZipReader::stored(const ZipEntry& e) const {
  auto in = data_of(e);
  if (!in) return in;
  if (e.method != kZipStored) return damaged(e.name + ": not a stored entry");
  if (e.compressed_size != e.uncompressed_size) return damaged(e.name + ": stored sizes differ");
  if (zip_crc32(*in) != e.crc) return damaged(e.name + ": checksum mismatch");
  return in;
}

std::expected<void, ZipError> ZipReader::read_into(const ZipEntry& e, const ChunkSink& sink) const {
  if (e.method == kZipStored) {
    auto in = stored(e);
    if (!in) return std::unexpected(in.error());
    for (std::size_t at = 0; at < in->size(); at += kChunk)
      if (auto r = sink(in->subspan(at, std::min(kChunk, in->size() - at))); !r)
        return damaged(e.name + ": " + r.error());
    return {};
  }
  auto in = data_of(e);
  if (!in) return std::unexpected(in.error());
  Output out(e, sink);
  std::expected<void, ZipError> decoded;
  switch (e.method) {
    case kZipDeflate:
      decoded = inflate_entry(e, *in, out);
      break;
    case kZipBzip2:
    case kZipLzma:
    case kZipZstd:
    case kZipPpmd:
      decoded = decode_with_libarchive(e, *in, out);
      break;
    default:
      return damaged(e.name + ": unsupported compression method " + std::to_string(e.method));
  }
  if (!decoded) return decoded;
  return out.finish();
}

std::expected<EntryBytes, ZipError> ZipReader::read(const ZipEntry& e) const {
  if (e.method == kZipStored) {
    auto in = stored(e);
    if (!in) return std::unexpected(in.error());
    return EntryBytes::borrowed(*in);
  }
  std::vector<std::uint8_t> out;
  auto r = read_into(e, [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
    try {
      out.insert(out.end(), chunk.begin(), chunk.end());
    } catch (const std::bad_alloc&) {
      return std::unexpected(std::string("out of memory"));
    } catch (const std::length_error&) {
      return std::unexpected(std::string("out of memory"));
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return EntryBytes::owned(std::move(out));
}

}  // namespace zentrova::store
