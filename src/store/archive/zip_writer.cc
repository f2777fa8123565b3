#include "store/archive/zip_writer.h"

#include <sys/mman.h>
#include <zlib.h>

#include <ctime>
#include <algorithm>
#include <new>
#include <stdexcept>

#include "store/archive/zip_layout.h"

namespace zentrova::store {

namespace {

// Unix, ZIP 2.0; the entries are regular files readable by everyone.
constexpr std::uint16_t kMadeBy = (3 << 8) | 20;
constexpr std::uint32_t kRegularFileAttributes = 0100644u << 16;

bool needs_zip64(std::uint64_t v) { return v >= kZip32Max; }

std::uint32_t low32(std::uint64_t v) { return needs_zip64(v) ? kZip32Max : static_cast<std::uint32_t>(v); }

}  // namespace

DosTime dos_time_of(std::int64_t millis) {
  std::time_t seconds = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  std::tm tm{};
  if (!gmtime_r(&seconds, &tm) || tm.tm_year < 80) return {0, (0 << 9) | (1 << 5) | 1};
  if (tm.tm_year > 80 + 127) return {(23 << 11) | (59 << 5) | 29, (127 << 9) | (12 << 5) | 31};
  DosTime t;
  t.time = static_cast<std::uint16_t>((tm.tm_hour << 11) | (tm.tm_min << 5) | (tm.tm_sec / 2));
  t.date = static_cast<std::uint16_t>(((tm.tm_year - 80) << 9) | ((tm.tm_mon + 1) << 5) | tm.tm_mday);
  return t;
}

std::uint32_t zip_crc32(std::span<const std::uint8_t> data, std::uint32_t crc) {
  // zlib answers its initial value, not `crc`, for a null buffer.
  if (data.empty()) return crc;
  return static_cast<std::uint32_t>(crc32_z(crc, data.data(), data.size()));
}

struct DeflateBuffer::Stream {
  z_stream z{};
};

DeflateBuffer::DeflateBuffer() {}

DeflateBuffer::~DeflateBuffer() { release(); }

void DeflateBuffer::release() {
  if (z_) {
    deflateEnd(&z_->z);
    delete z_;
    z_ = nullptr;
  }
}

DeflateBuffer& DeflateBuffer::operator=(DeflateBuffer&& o) noexcept {
  if (this != &o) {
    release();
    z_ = o.z_;
    o.z_ = nullptr;
    out_ = std::move(o.out_);
    crc_ = o.crc_;
    size_ = o.size_;
    finished_ = o.finished_;
  }
  return *this;
}

DeflateBuffer::DeflateBuffer(DeflateBuffer&& o) noexcept
    : z_(o.z_), out_(std::move(o.out_)), crc_(o.crc_), size_(o.size_), finished_(o.finished_) {
  o.z_ = nullptr;
}

std::expected<void, std::string> DeflateBuffer::pump(std::string_view in, int flush) {
  if (finished_) return std::unexpected(std::string("deflate stream already finished"));
  if (!z_) {
    z_ = new (std::nothrow) Stream;
    if (!z_) return std::unexpected(std::string("out of memory"));
    // Raw Deflate (no zlib header), as ZIP entries hold it.
    if (deflateInit2(&z_->z, 6, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY) != Z_OK) {
      delete z_;
      z_ = nullptr;
      return std::unexpected(std::string("deflate could not start"));
    }
  }
  z_stream& z = z_->z;
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
  std::size_t left = in.size();
  // Output goes through a fixed buffer: growing the result for every small
  // append would clear fresh room each time.
  Bytef chunk_out[64 * 1024];
  try {
    for (;;) {
      // zlib counts in 32 bits; feed at most 1 GiB at a time.
      uInt chunk = static_cast<uInt>(std::min<std::size_t>(left, 1u << 30));
      z.avail_in = chunk;
      bool last_chunk = chunk == left;
      int mode = last_chunk ? flush : Z_NO_FLUSH;
      int rc;
      do {
        z.next_out = chunk_out;
        z.avail_out = sizeof chunk_out;
        rc = deflate(&z, mode);
        if (rc == Z_STREAM_ERROR) return std::unexpected(std::string(z.msg ? z.msg : "deflate failed"));
        out_.append(reinterpret_cast<const char*>(chunk_out), sizeof chunk_out - z.avail_out);
      } while (z.avail_out == 0 || (mode == Z_FINISH && rc != Z_STREAM_END));
      left -= chunk;
      if (last_chunk) break;
    }
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  }
  crc_ = zip_crc32({reinterpret_cast<const std::uint8_t*>(in.data()), in.size()}, crc_);
  size_ += in.size();
  return {};
}

std::expected<void, std::string> DeflateBuffer::append(std::string_view text) {
  if (text.empty()) return {};
  return pump(text, Z_NO_FLUSH);
}

std::expected<void, std::string> DeflateBuffer::finish() {
  auto r = pump({}, Z_FINISH);
  if (!r) return r;
  finished_ = true;
  release();
  out_.shrink_to_fit();
  return {};
}

void ZipWriter::reserve(std::size_t bytes) {
  out_.reserve(out_.size() + bytes);
  // A large archive is written once, front to back: huge pages spare most of
  // the page faults of touching it.
  constexpr std::uintptr_t kHuge = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(out_.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(out_.data()) + out_.capacity()) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::size_t ZipWriter::entry_overhead(std::string_view name) {
  return 30 + 46 + 2 * name.size() + 20 + 28;
}

std::expected<void, std::string> ZipWriter::add_stored(std::string_view name, std::span<const std::uint8_t> data) {
  return add_raw(name, kZipStored, {reinterpret_cast<const char*>(data.data()), data.size()}, zip_crc32(data),
                 data.size());
}

std::expected<void, std::string> ZipWriter::add_deflated(std::string_view name, std::string_view data) {
  DeflateBuffer buffer;
  if (auto r = buffer.append(data); !r) return r;
  if (auto r = buffer.finish(); !r) return r;
  return add_deflated(name, buffer);
}

std::expected<void, std::string> ZipWriter::add_deflated(std::string_view name, const DeflateBuffer& data) {
  return add_raw(name, kZipDeflate, data.compressed(), data.crc(), data.size());
}

namespace {

std::unexpected<std::string> name_refused(std::string_view name) {
  return std::unexpected("entry name of " + std::to_string(name.size()) + " bytes cannot be written");
}

template <class F>
std::expected<void, std::string> guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::length_error&) {
    return std::unexpected(std::string("archive too large for memory"));
  }
}

}  // namespace

std::size_t ZipWriter::local_header(std::string_view name, std::uint16_t method, std::uint32_t crc,
                                    std::uint64_t compressed_size, std::uint64_t uncompressed_size) {
  bool zip64 = needs_zip64(compressed_size) || needs_zip64(uncompressed_size);
  std::size_t offset = out_.size();
  ZipBytes w{out_};
  w.u32(kLocalHeaderSignature);
  w.u16(zip64 ? 45 : 20);
  w.u16(kUtf8NameFlag);
  w.u16(method);
  w.u16(time_.time);
  w.u16(time_.date);
  w.u32(crc);
  w.u32(low32(compressed_size));
  w.u32(low32(uncompressed_size));
  w.u16(static_cast<std::uint16_t>(name.size()));
  w.u16(zip64 ? 20 : 0);
  out_.append(name);
  if (zip64) {
    w.u16(kZip64ExtraId);
    w.u16(16);
    w.u64(uncompressed_size);
    w.u64(compressed_size);
  }
  return offset;
}

std::expected<void, std::string> ZipWriter::drain() {
  if (!sink_ || out_.empty()) return {};
  auto r = sink_(out_);
  flushed_ += out_.size();
  out_.clear();
  return r;
}

std::expected<void, std::string> ZipWriter::add_raw(std::string_view name, std::uint16_t method, std::string_view raw,
                                                    std::uint32_t crc, std::uint64_t uncompressed_size) {
  if (name.empty() || name.size() > 0xFFFF) return name_refused(name);
  return guarded([&]() -> std::expected<void, std::string> {
    std::uint64_t offset = base() + local_header(name, method, crc, raw.size(), uncompressed_size);
    central_.push_back({std::string(name), method, crc, raw.size(), uncompressed_size, offset});
    if (!sink_) {
      out_.append(raw);
      return {};
    }
    // Streaming, the data goes on as it is, never copied into the writer.
    if (auto r = drain(); !r) return r;
    auto r = sink_(raw);
    flushed_ += raw.size();
    return r;
  });
}

std::expected<void, std::string> ZipWriter::add_stored_filled(std::string_view name, std::size_t size,
                                                              const Filler& fill) {
  if (name.empty() || name.size() > 0xFFFF) return name_refused(name);
  return guarded([&]() -> std::expected<void, std::string> {
    std::size_t offset = local_header(name, kZipStored, 0, size, size);
    std::size_t start = out_.size();
    std::expected<void, std::string> filled;
    // The length is named, not taken from the second argument: when the
    // buffer grows, g++ 12's library hands the grown capacity there, and
    // answering it kept that many bytes of garbage after the entry.
    out_.resize_and_overwrite(start + size, [&](char* p, std::size_t) {
      filled = fill({reinterpret_cast<std::uint8_t*>(p) + start, size});
      return filled ? start + size : offset;  // a failed entry leaves nothing behind, its header included
    });
    if (!filled) return filled;
    std::uint32_t crc = zip_crc32({reinterpret_cast<const std::uint8_t*>(out_.data()) + start, size});
    for (int i = 0; i < 4; ++i) out_[offset + 14 + i] = static_cast<char>(crc >> (8 * i));
    central_.push_back({std::string(name), kZipStored, crc, size, size, base() + offset});
    return drain();
  });
}

std::expected<std::string, std::string> ZipWriter::finish() {
  try {
    std::uint64_t cd_offset = base() + out_.size();
    ZipBytes w{out_};
    for (const Central& c : central_) {
      std::string extra;
      ZipBytes e{extra};
      if (needs_zip64(c.uncompressed)) e.u64(c.uncompressed);
      if (needs_zip64(c.compressed)) e.u64(c.compressed);
      if (needs_zip64(c.offset)) e.u64(c.offset);
      std::string extra_field;
      if (!extra.empty()) {
        ZipBytes f{extra_field};
        f.u16(kZip64ExtraId);
        f.u16(static_cast<std::uint16_t>(extra.size()));
        extra_field += extra;
      }
      w.u32(kCentralHeaderSignature);
      w.u16(kMadeBy);
      w.u16(extra.empty() ? 20 : 45);
      w.u16(kUtf8NameFlag);
      w.u16(c.method);
      w.u16(time_.time);
      w.u16(time_.date);
      w.u32(c.crc);
      w.u32(low32(c.compressed));
      w.u32(low32(c.uncompressed));
      w.u16(static_cast<std::uint16_t>(c.name.size()));
      w.u16(static_cast<std::uint16_t>(extra_field.size()));
      w.u16(0);  // comment
      w.u16(0);  // disk
      w.u16(0);  // internal attributes
      w.u32(kRegularFileAttributes);
      w.u32(low32(c.offset));
      out_.append(c.name);
      out_.append(extra_field);
    }
    std::uint64_t cd_size = base() + out_.size() - cd_offset;
    std::uint64_t count = central_.size();
    bool zip64 = count >= 0xFFFF || needs_zip64(cd_size) || needs_zip64(cd_offset);
    if (zip64) {
      std::uint64_t record_offset = base() + out_.size();
      w.u32(kZip64EndSignature);
      w.u64(44);
      w.u16(kMadeBy);
      w.u16(45);
      w.u32(0);
      w.u32(0);
      w.u64(count);
      w.u64(count);
      w.u64(cd_size);
      w.u64(cd_offset);
      w.u32(kZip64LocatorSignature);
      w.u32(0);
      w.u64(record_offset);
      w.u32(1);
    }
    std::uint16_t count16 = count >= 0xFFFF ? 0xFFFF : static_cast<std::uint16_t>(count);
    w.u32(kEndSignature);
    w.u16(0);
    w.u16(0);
    w.u16(count16);
    w.u16(count16);
    w.u32(low32(cd_size));
    w.u32(low32(cd_offset));
    w.u16(0);  // no comment
  } catch (const std::bad_alloc&) {
    return std::unexpected(std::string("out of memory"));
  } catch (const std::length_error&) {
    return std::unexpected(std::string("archive too large for memory"));
  }
  central_.clear();
  if (auto r = drain(); !r) return std::unexpected(r.error());
  std::string out = std::move(out_);
  out_.clear();
  return out;
}

}  // namespace zentrova::store
