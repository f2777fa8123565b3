/*
 * Finds predefined CMap files by name in a built-in table and turns their bytes into Unicode or
 * CID maps. A file may name a base through usecmap; the helpers then load that base by the same
 * route, one hop deeper, and combine it with the file's own records. A folder given by an
 * environment variable can replace the bytes of a table entry, but cannot add names. The public
 * parsing functions start the helpers at hop 0, and the hop limit ends chains that loop.
 */
#include "fonts/bcmap.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

#include "fonts/font_log.h"

namespace pdf_kestrel {

namespace {

// usecmap chains in the table have at most two links; the bound stops a
// folder whose files extend each other in a loop.
constexpr int kMaxUsecmapHops = 8;
// The largest table file is well under 100 KB; a folder file far larger is not a CMap.
constexpr off_t kMaxFolderFileBytes = 4 << 20;

// On nullopt the caller falls back to the embedded bytes. An empty regular file is not a failure:
// it yields an empty vector, which replaces the embedded entry.
std::optional<std::vector<std::uint8_t>> read_folder_file(const char* dir, std::string_view name) {
  std::string path(dir);
  if (path.empty()) return std::nullopt;
  if (path.back() != '/') path.push_back('/');
  path.append(name);
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
  if (fd < 0) return std::nullopt;
  std::optional<std::vector<std::uint8_t>> out;
  struct stat st {};
  // The checks use the open descriptor, so they describe the very file that is read, even if the
  // path changes meanwhile. Exactly 4 << 20 = 4194304 bytes still passes.
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kMaxFolderFileBytes) {
    std::vector<std::uint8_t> data(static_cast<std::size_t>(st.st_size));
    std::size_t got = 0;
    bool ok = true;
    while (got < data.size()) {
      const ssize_t n = ::read(fd, data.data() + got, data.size() - got);
      if (n < 0) {
        ok = false;
        break;
      }
      if (n == 0) break;
      got += static_cast<std::size_t>(n);
    }
    if (ok) {
      // If the file ended early, this cuts off the zero bytes that were never filled.
      data.resize(got);
      out = std::move(data);
    }
  }
  ::close(fd);
  return out;
}

BcmapResult<ToUnicodeMap> parse_bcmap_at(std::span<const std::uint8_t> bytes, int hops);

// The length test comes first because size() - 4 would wrap for a shorter name and substr would
// throw. Hops 0 to 8 pass, so a chain loads at most nine files by name.
std::optional<ToUnicodeMap> load_unicode_at(std::string_view name, int hops) {
  if (name.size() < 4 || name.substr(name.size() - 4) != "UCS2") return std::nullopt;
  if (hops > kMaxUsecmapHops) return std::nullopt;
  auto file = load_bcmap_file(std::string(name) + ".bcmap");
  if (!file) return std::nullopt;
  auto map = parse_bcmap_at(file->bytes(), hops);
  if (!map || map->empty()) return std::nullopt;
  map->code_byte_length = 2;
  return std::move(*map);
}

// A base that cannot be loaded is logged, not returned as an error, and the file's own records
// still make a map. Gaps are filled after the merge, so that step sees the codes of both.
BcmapResult<ToUnicodeMap> parse_bcmap_at(std::span<const std::uint8_t> bytes, int hops) {
  auto recs = read_bcmap_unicode_records(bytes);
  if (!recs) return std::unexpected(recs.error());
  ToUnicodeMap map = std::move(recs->map);
  if (recs->usecmap) {
    if (auto base = load_unicode_at(*recs->usecmap, hops + 1)) {
      map = merge_tounicode_maps(std::move(*base), std::move(map));
    } else {
      font_logger(kToUnicodeLog)->warn("bcmap usecmap={} could not be loaded", *recs->usecmap);
    }
  }
  fill_code_map_gaps(map);
  return map;
}

// Unlike the Unicode path, a missing base is passed over without a log line. With a base, the
// wider code_width of the two is kept.
std::optional<CidCMap> read_cid_at(std::string_view cmap_name, int hops) {
  if (hops > kMaxUsecmapHops) return std::nullopt;
  auto file = load_bcmap_file(std::string(cmap_name) + ".bcmap");
  if (!file || file->bytes().empty()) return std::nullopt;
  auto recs = read_bcmap_cid_records(file->bytes());
  if (!recs) return std::nullopt;
  if (recs->usecmap) {
    if (auto base = read_cid_at(*recs->usecmap, hops + 1)) {
      base->extend_with(recs->map);
      base->code_width = std::max(base->code_width, recs->map.code_width);
      return base;
    }
  }
  return std::move(recs->map);
}

}  // namespace

// The table must be sorted by name, or the binary search misses entries. lower_bound stops at the
// first name not less than the one sought, hence the equality check.
std::optional<std::span<const std::uint8_t>> find_embedded_file(std::span<const EmbeddedFile> table,
                                                                std::string_view name) {
  const auto it = std::lower_bound(table.begin(), table.end(), name,
                                   [](const EmbeddedFile& e, std::string_view n) { return e.name < n; });
  if (it == table.end() || it->name != name) return std::nullopt;
  return it->contents;
}

std::optional<BcmapBytes> load_bcmap_file(std::string_view name) {
  if (name.find('/') != std::string_view::npos) return std::nullopt;
  // Only the table's own names are looked up, so the folder cannot be asked
  // for "..", hidden files or anything else an outside name might spell.
  const auto entry = find_embedded_file(predefined_cmap_table(), name);
  if (!entry) return std::nullopt;
  if (const char* dir = std::getenv(kBcmapsDirEnv); dir != nullptr) {
    if (auto data = read_folder_file(dir, name)) return BcmapBytes::owned(std::move(*data));
  }
  return BcmapBytes::borrowed(*entry);
}

BcmapResult<ToUnicodeMap> parse_bcmap(std::span<const std::uint8_t> bytes) { return parse_bcmap_at(bytes, 0); }

std::optional<ToUnicodeMap> load_predefined_unicode_cmap(std::string_view name) { return load_unicode_at(name, 0); }

std::optional<CidCMap> read_bcmap_records(std::string_view cmap_name) { return read_cid_at(cmap_name, 0); }

}  // namespace pdf_kestrel
