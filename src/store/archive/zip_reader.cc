/*
 * Lists a ZIP archive held in memory and decodes its entries on demand through a pool of
 * libarchive readers. Opening walks all headers once with a reader of its own, applying the
 * limits; the pool starts empty and is shared by copies of the ZipReader. Each read takes an idle
 * cursor, moves it forward to the wanted entry, or reopens it when it is already past, and passes
 * the content to a sink. The busy marks serve nested reads; no lock guards them.
 */
#include "store/archive/zip_reader.h"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <new>
#include <stdexcept>

#include "store/archive/zip_names_locale.h"
#include "store/text.h"

namespace zentrova::store {

namespace {

std::unexpected<ZipError> malformed(std::string message) {
  return std::unexpected(ZipError{ZipError::Kind::Malformed, std::move(message)});
}
std::unexpected<ZipError> damaged(std::string message) {
  return std::unexpected(ZipError{ZipError::Kind::Damaged, std::move(message)});
}

using Archive = std::unique_ptr<struct archive, int (*)(struct archive*)>;

// libarchive may have no message set, hence the caller's fallback text.
std::string error_of(struct archive* a, const char* otherwise) {
  const char* message = archive_error_string(a);
  return message ? message : otherwise;
}

// A reader over the bytes that knows ZIP only, and finds the entries by the
// central directory.
std::expected<Archive, ZipError> open_archive(std::span<const std::uint8_t> bytes) {
  Archive a(archive_read_new(), archive_read_free);
  if (!a) return damaged("out of memory");
  if (archive_read_support_format_zip_seekable(a.get()) != ARCHIVE_OK ||
      archive_read_open_memory(a.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return malformed(error_of(a.get(), "not a ZIP archive"));
  return a;
}

constexpr std::size_t kChunk = 1u << 16;

}  // namespace

// A libarchive reader and the entry its next header read gives.
struct ZipReader::Cursor {
  Archive a{nullptr, archive_read_free};
  // After entry 3 is read this is 4, so reading entry 3 again needs a fresh reader.
  std::size_t next = 0;
  bool busy = false;
};

struct ZipReader::Cursors {
  // Held by pointer so that a cursor in use keeps its address when a nested read grows the vector.
  std::vector<std::unique_ptr<Cursor>> all;

  // An idle cursor, preferring the one that reaches `index` by reading ahead
  // the least; marked busy.
  Cursor* take(std::size_t index) {
    Cursor* best = nullptr;
    for (auto& c : all) {
      if (c->busy) continue;
      bool ahead = c->a && c->next <= index;
      bool best_ahead = best && best->a && best->next <= index;
      // For index 5 and idle cursors at 2, 4 and 7, the one at 4 wins: it skips least, and 7 is
      // already past. If none is ahead, the first idle one stays and read_into reopens it.
      if (!best || (ahead && (!best_ahead || c->next > best->next))) best = c.get();
    }
    if (!best) {
      all.push_back(std::make_unique<Cursor>());
      best = all.back().get();
    }
    best->busy = true;
    return best;
  }
};

bool is_unsafe_entry_name(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.front() == '\\') return true;
  // Any second-place colon counts, so "a:b" is refused as well as "C:x".
  if (name.size() >= 2 && name[1] == ':') return true;
  std::size_t start = 0;
  while (start <= name.size()) {
    std::size_t end = name.find_first_of("/\\", start);
    if (end == std::string_view::npos) end = name.size();
    // Whole segments are compared, split at either slash: "a/../b" is unsafe, "a..b" is not.
    if (name.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

std::expected<ZipReader, ZipError> ZipReader::open(std::span<const std::uint8_t> bytes, ZipLimits limits) {
  auto a = open_archive(bytes);
  if (!a) return std::unexpected(a.error());
  auto too_big = [] { return std::unexpected(ZipError{ZipError::Kind::Limits, "too many entries or bytes"}); };
  ZipReader reader;
  reader.bytes_ = bytes;
  std::uint64_t total = 0;
  Utf8NamesLocale utf8;
  try {
    for (std::size_t i = 0;; ++i) {
      struct archive_entry* header = nullptr;
      int r = archive_read_next_header(a->get(), &header);
      if (r == ARCHIVE_EOF) break;
      // libarchive's failures lie below ARCHIVE_WARN, so an entry that only raises a warning is
      // still listed.
      if (r < ARCHIVE_WARN) return malformed(error_of(a->get(), "bad central directory"));
      // Tested once a further header has turned up, so exactly max_entries entries pass.
      if (i >= limits.max_entries) return too_big();
      const char* name = archive_entry_pathname_utf8(header);
      if (!name || !is_valid_utf8(name)) return malformed("entry name cannot be decoded");
      ZipEntry e;
      e.name = name;
      // An unset or negative size stays 0, and read_into then refuses the entry if any data comes
      // out.
      if (archive_entry_size_is_set(header) && archive_entry_size(header) > 0)
        e.uncompressed_size = static_cast<std::uint64_t>(archive_entry_size(header));
      e.link = archive_entry_filetype(header) == AE_IFLNK;
      e.encrypted = archive_entry_is_encrypted(header);
      e.index = i;
      // Compares with the room left rather than adding, which could overflow. With a limit of 100
      // and a total of 70, a size of 30 passes and 31 does not.
      if (e.uncompressed_size > limits.max_total_uncompressed - std::min(total, limits.max_total_uncompressed))
        return too_big();
      total += e.uncompressed_size;
      reader.entries_.push_back(std::move(e));
    }
    reader.cursors_ = std::make_shared<Cursors>();
  } catch (const std::bad_alloc&) {
    return damaged("out of memory");
  } catch (const std::length_error&) {
    return damaged("out of memory");
  }
  return reader;
}

std::expected<void, ZipError> ZipReader::read_into(const ZipEntry& e, const ChunkSink& sink) const {
  // The index alone selects the entry, while the size and encryption flag are taken from the
  // argument. A default-constructed reader has no cursors.
  if (e.index >= entries_.size() || !cursors_) return malformed(e.name + ": not an entry of this archive");
  if (e.encrypted) return damaged(e.name + ": encrypted entries are not read");
  Cursor* c = nullptr;
  try {
    c = cursors_->take(e.index);
  } catch (const std::bad_alloc&) {
    return damaged(e.name + ": out of memory");
  }
  // Frees the cursor on every way out, an exception from the sink included; only a completed read
  // keeps its libarchive reader.
  struct Release {
    Cursor* c;
    bool keep = false;
    ~Release() {
      c->busy = false;
      if (!keep) c->a.reset();  // after a failure libarchive's state is not trusted
    }
  } release{c};

  if (!c->a || c->next > e.index) {
    auto a = open_archive(bytes_);
    if (!a) return std::unexpected(a.error());
    c->a = std::move(*a);
    c->next = 0;
  }
  struct archive* a = c->a.get();
  {
    // Scoped to the header reads, so the sink runs under the caller's own locale.
    Utf8NamesLocale utf8;
    // Runs through the wanted entry's own header: from next 2 to index 4 it reads three headers,
    // and libarchive skips the data between.
    while (c->next <= e.index) {
      struct archive_entry* header = nullptr;
      int r = archive_read_next_header(a, &header);
      if (r < ARCHIVE_WARN || r == ARCHIVE_EOF) return malformed(e.name + ": bad local header");
      ++c->next;
    }
  }

  std::uint64_t have = 0;
  for (;;) {
    const void* block = nullptr;
    std::size_t size = 0;
    la_int64_t offset = 0;
    int r = archive_read_data_block(a, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    if (r >= ARCHIVE_WARN && size > 0) {
      // Checked before the sink sees the block. As have never exceeds the declared size, the
      // subtraction cannot wrap: with 10 declared and 8 delivered, a block of 3 is refused.
      if (size > e.uncompressed_size - have) return damaged(e.name + ": more data than its declared size");
      std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(block), size);
      for (std::size_t at = 0; at < bytes.size(); at += kChunk)
        if (auto s = sink(bytes.subspan(at, std::min(kChunk, bytes.size() - at))); !s)
          return damaged(e.name + ": " + s.error());
      have += size;
    }
    if (r != ARCHIVE_OK) {
      // libarchive's checks at the end of an entry: its CRC-32, then sizes.
      std::string message = error_of(a, "does not decode");
      // Depends on the wording of libarchive's message, as its return code does not tell a
      // checksum failure from other warnings.
      if (message.starts_with("ZIP bad CRC")) return damaged(e.name + ": checksum mismatch");
      // Leaves the loop so that the size check below reports the shortfall; any other warning
      // fails here with libarchive's text.
      if (r == ARCHIVE_WARN && have < e.uncompressed_size) break;
      return damaged(e.name + ": " + message);
    }
  }
  // Only a shortfall can get this far, since an excess returns inside the loop.
  if (have != e.uncompressed_size) return damaged(e.name + ": less data than its declared size");
  // The cursor now stands before the next entry, so reading in order goes on without reopening.
  release.keep = true;
  return {};
}

std::expected<std::string, ZipError> ZipReader::read(const ZipEntry& e) const {
  std::string out;
  auto r = read_into(e, [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
    try {
      out.append(reinterpret_cast<const char*>(chunk.data()), chunk.size());
    } catch (const std::exception&) {
      // Turned into a sink error, so that running out of memory comes back as Damaged instead of
      // as an exception.
      return std::unexpected(std::string("out of memory"));
    }
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return out;
}

}  // namespace zentrova::store
