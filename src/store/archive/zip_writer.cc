#include "store/archive/zip_writer.h"

#include <archive.h>
#include <archive_entry.h>
#include <sys/mman.h>

#include <algorithm>
#include <ctime>
#include <new>
#include <optional>
#include <vector>

#include "store/archive/zip_names_locale.h"

namespace zentrova::store {

namespace {

using Result = std::expected<void, std::string>;

// zlib takes at most 4 GiB per call, and libarchive hands a piece on whole.
constexpr std::size_t kPiece = 64u << 20;

// libarchive writes an entry's ZIP date and time in local time: the
// modification time it is given is shifted by the zone's offset, so that the
// fields hold the export's UTC date and time.
std::time_t shifted_to_utc_fields(std::int64_t millis) {
  std::time_t t = static_cast<std::time_t>(millis / 1000 - (millis % 1000 < 0 ? 1 : 0));
  std::tm local{};
  if (localtime_r(&t, &local)) t -= local.tm_gmtoff;
  return t;
}

std::unexpected<std::string> name_refused(std::string_view name) {
  return std::unexpected("entry name of " + std::to_string(name.size()) + " bytes cannot be written");
}

}  // namespace

struct ZipWriter::State {
  Sink sink;
  std::string out;
  std::time_t mtime = 0;
  struct archive* a = nullptr;
  // The first failure; every later call answers it.
  std::optional<std::string> failed;
  // Why the last write of libarchive's failed, when it was ours.
  std::optional<std::string> write_error;
  // Set while the archive is dropped: what libarchive still writes is not
  // handed on.
  bool discarding = false;

  ~State() {
    discarding = true;
    if (a) archive_write_free(a);
  }

  static la_ssize_t write(struct archive*, void* client, const void* buffer, size_t length) {
    auto* s = static_cast<State*>(client);
    if (s->discarding) return static_cast<la_ssize_t>(length);
    std::string_view bytes(static_cast<const char*>(buffer), length);
    try {
      if (s->sink) {
        if (auto r = s->sink(bytes); !r) {
          s->write_error = r.error();
          return -1;
        }
      } else {
        s->out.append(bytes);
      }
    } catch (const std::bad_alloc&) {
      s->write_error = "out of memory";
      return -1;
    } catch (const std::length_error&) {
      s->write_error = "archive too large for memory";
      return -1;
    } catch (...) {
      s->write_error = "the archive could not be written";
      return -1;
    }
    return static_cast<la_ssize_t>(length);
  }

  std::unexpected<std::string> fail() {
    if (!failed) {
      const char* message = a ? archive_error_string(a) : nullptr;
      failed = write_error ? *write_error : message ? std::string(message) : std::string("out of memory");
    }
    return std::unexpected(*failed);
  }

  Result start() {
    if (failed) return std::unexpected(*failed);
    if (a) return {};
    Utf8NamesLocale utf8;  // the UTF-8 conversion is made here
    a = archive_write_new();
    if (!a || archive_write_set_format_zip(a) != ARCHIVE_OK ||
        archive_write_set_format_option(a, "zip", "compression-level", "6") != ARCHIVE_OK ||
        archive_write_set_format_option(a, "zip", "hdrcharset", "UTF-8") != ARCHIVE_OK ||
        archive_write_set_bytes_per_block(a, 0) != ARCHIVE_OK ||
        archive_write_open2(a, this, nullptr, &State::write, nullptr, nullptr) != ARCHIVE_OK)
      return fail();
    return {};
  }

  Result begin(std::string_view name, std::uint64_t size, bool deflate) {
    if (name.empty() || name.size() > 0xFFFF) return name_refused(name);
    if (auto r = start(); !r) return r;
    std::unique_ptr<struct archive_entry, void (*)(struct archive_entry*)> entry(archive_entry_new(),
                                                                                 archive_entry_free);
    if (!entry) return fail();
    Utf8NamesLocale utf8;
    archive_entry_set_pathname_utf8(entry.get(), std::string(name).c_str());
    archive_entry_set_filetype(entry.get(), AE_IFREG);
    archive_entry_set_perm(entry.get(), 0644);
    archive_entry_set_size(entry.get(), static_cast<la_int64_t>(size));
    archive_entry_set_mtime(entry.get(), mtime, 0);
    if ((deflate ? archive_write_zip_set_compression_deflate(a) : archive_write_zip_set_compression_store(a)) !=
            ARCHIVE_OK ||
        archive_write_header(a, entry.get()) != ARCHIVE_OK)
      return fail();
    return {};
  }

  Result data(std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
      std::size_t n = std::min(bytes.size(), kPiece);
      la_ssize_t written = archive_write_data(a, bytes.data(), n);
      if (written <= 0) return fail();
      bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
  }
};

ZipWriter::ZipWriter(std::int64_t time) : ZipWriter(time, Sink()) {}

ZipWriter::ZipWriter(std::int64_t time, Sink sink) : s_(std::make_unique<State>()) {
  s_->sink = std::move(sink);
  s_->mtime = shifted_to_utc_fields(time);
}

ZipWriter::~ZipWriter() = default;
ZipWriter::ZipWriter(ZipWriter&&) noexcept = default;
ZipWriter& ZipWriter::operator=(ZipWriter&&) noexcept = default;

void ZipWriter::reserve(std::size_t bytes) {
  std::string& out = s_->out;
  try {
    out.reserve(out.size() + bytes);
  } catch (const std::exception&) {
    return;  // the buffer grows as it is written instead
  }
  // A large archive is written once, front to back: huge pages spare most of
  // the page faults of touching it.
  constexpr std::uintptr_t kHuge = 2u << 20;
  auto begin = (reinterpret_cast<std::uintptr_t>(out.data()) + kHuge - 1) & ~(kHuge - 1);
  auto end = (reinterpret_cast<std::uintptr_t>(out.data()) + out.capacity()) & ~(kHuge - 1);
  if (end > begin) (void)madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
}

std::size_t ZipWriter::entry_overhead(std::string_view name) {
  // Local and central headers with their timestamp and owner fields, and a
  // ZIP64 data descriptor.
  return 30 + 46 + 2 * name.size() + 2 * 32 + 24;
}

std::expected<void, std::string> ZipWriter::add_stored(std::string_view name, std::span<const std::uint8_t> data) {
  if (auto r = s_->begin(name, data.size(), false); !r) return r;
  return s_->data(data);
}

std::expected<void, std::string> ZipWriter::add_deflated(std::string_view name, std::string_view data) {
  if (auto r = s_->begin(name, data.size(), true); !r) return r;
  return s_->data({reinterpret_cast<const std::uint8_t*>(data.data()), data.size()});
}

std::expected<void, std::string> ZipWriter::add_stored_from(std::string_view name, std::uint64_t size,
                                                            const Reader& read) {
  if (auto r = s_->begin(name, size, false); !r) return r;
  std::vector<std::uint8_t> buffer;
  try {
    buffer.resize(static_cast<std::size_t>(std::min<std::uint64_t>(size, 1u << 20)));
  } catch (const std::bad_alloc&) {
    s_->failed = "out of memory";
    return std::unexpected(*s_->failed);
  }
  for (std::uint64_t at = 0; at < size;) {
    std::span<std::uint8_t> dest(buffer.data(), static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - at)));
    if (auto r = read(dest, at); !r) {
      s_->failed = r.error();
      return r;
    }
    if (auto r = s_->data(dest); !r) return r;
    at += dest.size();
  }
  return {};
}

std::expected<std::string, std::string> ZipWriter::finish() {
  if (auto r = s_->start(); !r) return std::unexpected(r.error());
  if (archive_write_close(s_->a) != ARCHIVE_OK) return s_->fail();
  archive_write_free(s_->a);
  s_->a = nullptr;
  std::string out = std::move(s_->out);
  s_->out.clear();
  return out;
}

}  // namespace zentrova::store
