/*
 * Unpacks the wanted part of a gzip-compressed tar into a staging folder: the `vendor` folder with
 * everything below it when one is given, else just the one binary. Each entry's path is split into
 * pieces below "package", compared with the wanted pieces, and only then turned into folders and
 * files under `staging`. Entries that do not fit are skipped, while a read or write error ends the
 * run and leaves what was already written in place. Once the archive is read, the binary must
 * exist and is made executable.
 */
#include "commands/harness/extract.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>
#include <string_view>
#include <system_error>
#include <vector>

namespace zentrova::commands::harness {

namespace fs = std::filesystem;

namespace {

std::string errno_text(int err) { return std::error_code(err, std::generic_category()).message(); }

// The entry's path below "package" as its pieces; none when it is outside
// "package", absolute, or climbs with "..".
std::optional<std::vector<std::string>> package_relative(std::string_view path) {
  if (path.empty() || path.front() == '/') return std::nullopt;
  std::vector<std::string> pieces;
  std::size_t at = 0;
  // `<=` allows one last turn after a trailing slash; it yields an empty piece, which is dropped.
  // "package/./bin/" thus gives "package" and "bin", and finally just "bin".
  while (at <= path.size()) {
    auto end = path.find('/', at);
    if (end == std::string_view::npos) end = path.size();
    auto piece = path.substr(at, end - at);
    // Refused wherever it stands, so even "package/a/../b" is rejected instead of being resolved
    // to "package/b".
    if (piece == "..") return std::nullopt;
    if (!piece.empty() && piece != ".") pieces.emplace_back(piece);
    at = end + 1;
  }
  if (pieces.empty() || pieces.front() != "package") return std::nullopt;
  // The entry "package" itself leaves an empty list, which differs from none; the caller skips
  // both.
  pieces.erase(pieces.begin());
  return pieces;
}

std::vector<std::string> pieces_of(const fs::path& p) {
  std::vector<std::string> out;
  for (const auto& c : p) out.push_back(c.string());
  return out;
}

// Compares whole pieces, so the prefix "vendor" does not match "vendor2/x". The size test comes
// first because `std::equal` would otherwise read past the end of a shorter `rel`.
bool starts_with(const std::vector<std::string>& rel, const std::vector<std::string>& prefix) {
  return rel.size() >= prefix.size() && std::equal(prefix.begin(), prefix.end(), rel.begin());
}

// Makes each missing folder from `base` down to `base`/`pieces`, refusing to
// pass through anything that is not a real folder (a link among them).
std::expected<void, std::string> make_folders(const fs::path& base, const std::vector<std::string>& pieces,
                                              std::size_t count) {
  fs::path at = base;
  for (std::size_t i = 0; i < count; ++i) {
    at /= pieces[i];
    // Creating first and looking only on failure leaves no gap between a check and the creation.
    if (::mkdir(at.c_str(), 0777) == 0) continue;
    int err = errno;
    struct stat st {};
    // `lstat` does not follow links, so a link to a folder is not taken for a folder.
    if (err == EEXIST && ::lstat(at.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    // "File exists" would mislead here, as the trouble is what kind of thing exists, so "not a
    // directory" is reported instead.
    return std::unexpected("could not create " + at.string() + ": " + errno_text(err == EEXIST ? ENOTDIR : err));
  }
  return {};
}

std::expected<void, std::string> write_entry_file(archive* in, const fs::path& destination, la_int64_t length) {
  // A link already at this name makes the open fail. A repeated entry replaces the earlier
  // content, and the file stays private to its owner until the caller sets the archived mode.
  int fd = ::open(destination.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return std::unexpected(errno_text(errno));
  const void* block = nullptr;
  size_t size = 0;
  la_int64_t offset = 0;
  la_int64_t written_to = 0;
  while (true) {
    int r = archive_read_data_block(in, &block, &size, &offset);
    if (r == ARCHIVE_EOF) break;
    // Warnings are let through; only the codes below them, failed and fatal, stop the extraction.
    if (r < ARCHIVE_WARN) {
      std::string message = archive_error_string(in) ? archive_error_string(in) : "read error";
      ::close(fd);
      return std::unexpected(message);
    }
    // A sparse entry's holes are skipped over, not written.
    if (offset != written_to && ::lseek(fd, offset, SEEK_SET) < 0) {
      // Saved first, since `close` may overwrite `errno`.
      int err = errno;
      ::close(fd);
      return std::unexpected(errno_text(err));
    }
    const char* p = static_cast<const char*>(block);
    std::size_t left = size;
    while (left > 0) {
      // A write may take only part of the block, so the loop goes on from where it stopped.
      auto n = ::write(fd, p, left);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        int err = errno;
        ::close(fd);
        return std::unexpected(errno_text(err));
      }
      p += n;
      left -= static_cast<std::size_t>(n);
    }
    // Where the next block starts if there is no hole. After 512 bytes at offset 0 this is 512; a
    // next block at 4096 then causes a seek.
    written_to = offset + static_cast<la_int64_t>(size);
  }
  // A hole at the end still counts toward the file's length.
  if (::ftruncate(fd, std::max(written_to, length)) != 0 || ::close(fd) != 0) return std::unexpected(errno_text(errno));
  return {};
}

}  // namespace

std::expected<void, std::string> extract_harness_archive(const fs::path& archive_path, const fs::path& staging,
                                                         const fs::path& binary,
                                                         const std::optional<fs::path>& vendor) {
  int fd = ::open(archive_path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected("could not open the harness archive: " + errno_text(errno));
  // Declared before the reader and so destroyed after it: the archive is freed while its
  // descriptor is still open.
  std::unique_ptr<int, void (*)(int*)> fd_guard(&fd, [](int* f) { ::close(*f); });
  std::unique_ptr<archive, decltype(&archive_read_free)> in(archive_read_new(), archive_read_free);
  auto unreadable = [&] {
    const char* why = in ? archive_error_string(in.get()) : nullptr;
    return std::unexpected(std::string("the harness archive was unreadable: ") + (why ? why : "out of memory"));
  };
  // A failed allocation leaves no archive to ask for a message, so `unreadable` falls back to "out
  // of memory".
  if (!in) return unreadable();
  archive_read_support_filter_gzip(in.get());
  archive_read_support_format_tar(in.get());
  // Opening already reads the first block: a file that is no gzip tar fails here.
  if (archive_read_open_fd(in.get(), fd, 65536) != ARCHIVE_OK) return unreadable();
  {
    std::error_code ec;
    fs::create_directories(staging, ec);
    if (ec) return std::unexpected("could not create " + staging.string() + ": " + ec.message());
  }
  const auto wanted = pieces_of(vendor ? *vendor : binary);
  while (true) {
    archive_entry* entry = nullptr;
    int r = archive_read_next_header(in.get(), &entry);
    if (r == ARCHIVE_EOF) break;
    if (r < ARCHIVE_WARN) return unreadable();
    const char* name = archive_entry_pathname(entry);
    if (!name) continue;
    auto rel = package_relative(name);
    // Skipped entries need no reading: fetching the next header passes over their data.
    if (!rel || rel->empty()) continue;
    if (vendor ? !starts_with(*rel, wanted) : *rel != wanted) continue;
    // Only content and folders: a link, hard link, device or FIFO would let a
    // later entry write elsewhere, or is nothing a program needs.
    auto type = archive_entry_filetype(entry);
    if (archive_entry_hardlink(entry) || (type != AE_IFREG && type != AE_IFDIR)) continue;
    // The parents are made from the path itself, because an archive may list a file before its
    // folder or leave the folder out.
    if (auto made = make_folders(staging, *rel, rel->size() - 1); !made) return std::unexpected(made.error());
    fs::path destination = staging;
    for (const auto& piece : *rel) destination /= piece;
    // Keeps the read, write and execute bits and drops set-user-ID, set-group-ID and sticky.
    const mode_t mode = archive_entry_perm(entry) & 0777;
    if (type == AE_IFDIR) {
      if (auto made = make_folders(staging, *rel, rel->size()); !made)
        return std::unexpected("could not extract the harness binary: " + made.error());
    } else if (auto written = write_entry_file(in.get(), destination, archive_entry_size(entry)); !written) {
      return std::unexpected("could not extract the harness binary: " + written.error());
    }
    (void)::fchmodat(AT_FDCWD, destination.c_str(), mode, 0);
  }
  // Needed with `vendor` above all: its folder may have been unpacked in full without holding the
  // program.
  auto executable = staging / binary;
  struct stat st {};
  if (::stat(executable.c_str(), &st) != 0)
    return std::unexpected("the harness archive did not contain " + binary.string());
  // Applied whatever the archive said: a binary stored as 0644 could not be started otherwise.
  if (::chmod(executable.c_str(), 0755) != 0)
    return std::unexpected("could not mark the harness executable: " + errno_text(errno));
  return {};
}

}  // namespace zentrova::commands::harness
