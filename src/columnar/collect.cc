/*
 * Frees disk space by deleting generation folders a database no longer needs and temporary files
 * old enough to count as abandoned. For each database the state is read first; then every folder
 * named by a version is kept if it is current, previous or in use, and is otherwise measured and
 * removed. Given a `GenerationUsers`, these steps run as a callback of its `with_database`, which
 * supplies the versions in use. Trouble with a single entry is passed over, while an unreadable
 * state ends the run with an error.
 */
#include "columnar/collect.h"

#include <charconv>
#include <chrono>
#include <optional>

#include "columnar/cache_files.h"

namespace zentrova::columnar {

namespace fs = std::filesystem;

namespace {

// Age is the one thing that tells an abandoned temporary from a write still running, so this must
// stay well above the time a write can take.
constexpr auto kStaleAfter = std::chrono::seconds(3600);

// A generation folder is named by its version alone: an optional sign, then
// digits (leading zeros allowed), nothing else, no overflow.
std::optional<std::int64_t> generation_version(const std::string& name) {
  std::string_view s(name);
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return std::nullopt;
  // One sign at most was taken off, so "+-1" arrives here as "-1" and is refused.
  for (char c : s)
    if (c < '0' || c > '9') return std::nullopt;
  // `from_chars` accepts a minus but no plus, so "+8" is parsed as "8". The minus goes back before
  // parsing because the lowest 64-bit value has no positive counterpart that fits.
  std::string digits = negative ? "-" + std::string(s) : std::string(s);
  std::int64_t v = 0;
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), v);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return v;
}

// Names that are not valid UTF-8 are never ours; such entries are left alone.
bool valid_utf8(std::string_view s) {
  std::size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0x41 means 1, 0xC3 means 2, 0xE2 means 3, 0xF0 means 4. A
    // stray continuation byte such as 0x80 gives 0 and fails.
    std::size_t n = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
    if (n == 0 || i + n > s.size()) return false;
    for (std::size_t k = 1; k < n; ++k)
      if ((static_cast<unsigned char>(s[i + k]) >> 6) != 0x2) return false;
    i += n;
  }
  return true;
}

}  // namespace

void remove_stale_temp_files(const fs::path& folder, std::uint64_t& freed) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return;
  const auto now = fs::file_time_type::clock::now();
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return;
    std::string name = it->path().filename().string();
    std::error_code e;
    if (name.size() < 4 || !name.starts_with("tmp-") || !valid_utf8(name) || !it->is_regular_file(e)) continue;
    auto modified = fs::last_write_time(it->path(), e);
    // A file dated in the future stays, as does one exactly an hour old.
    if (e || modified > now || now - modified <= kStaleAfter) continue;
    // A link is removed, not what it points at, and frees nothing.
    std::uint64_t size = it->is_symlink(e) ? 0 : it->file_size(e);
    // A size that cannot be read counts as 0 but does not prevent the removal.
    if (e) size = 0;
    // `remove` returns false without an error when the file is already gone, so bytes freed by
    // someone else are not counted.
    if (fs::remove(it->path(), e) && !e) freed += size;
  }
}

std::uint64_t tree_bytes(const fs::path& folder) {
  std::error_code ec;
  fs::directory_iterator it(folder, ec);
  if (ec) return 0;
  std::uint64_t total = 0;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    // Looks at the entry itself, so a link is neither file nor folder here, and one pointing back
    // up the tree cannot make the recursion endless.
    auto st = it->symlink_status(e);
    if (e) continue;
    if (fs::is_regular_file(st)) {
      auto size = it->file_size(e);
      if (!e) total += size;
    } else if (fs::is_directory(st)) {
      total += tree_bytes(it->path());
    }
  }
  return total;
}

std::vector<std::string> list_database_dirs(const fs::path& root) {
  std::vector<std::string> out;
  std::error_code ec;
  fs::directory_iterator it(root, ec);
  if (ec) return out;
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) break;
    std::error_code e;
    std::string name = it->path().filename().string();
    if (it->is_directory(e) && valid_utf8(name)) out.push_back(std::move(name));
  }
  return out;
}

ColumnarResult<CollectionResult> collect_database_generations(const fs::path& root, std::string_view database,
                                                              GenerationUsers* users) {
  auto decide = [&](const std::set<std::int64_t>& in_use) -> ColumnarResult<CollectionResult> {
    const fs::path folder = root / database;
    std::error_code ec;
    if (!fs::is_directory(folder, ec)) return CollectionResult{};
    // Without the state, the current generation would look like any other, so this comes before
    // the first removal. A missing "state.json" is no failure: it names no version, and then only
    // those in use stay.
    auto state = load_db_state(root, database);
    if (!state) return std::unexpected(state.error());
    CollectionResult result;
    remove_stale_temp_files(folder, result.freed);
    fs::directory_iterator it(folder, ec);
    if (ec) return io_error(ec.message());
    for (; it != fs::directory_iterator(); it.increment(ec)) {
      if (ec) break;
      std::error_code e;
      std::string name = it->path().filename().string();
      if (!it->is_directory(e) || !valid_utf8(name)) continue;
      auto version = generation_version(name);
      if (!version) continue;
      // Versions are compared as numbers, so the folder "0007" is kept when 7 is current. An unset
      // version in the state matches no folder.
      if (version == state->current_version || version == state->previous_version || in_use.contains(*version)) {
        remove_stale_temp_files(it->path(), result.freed);
        continue;
      }
      // A link to a folder is removed as a link: nothing it points at is
      // touched, and nothing is freed.
      std::uint64_t size = it->is_symlink(e) ? 0 : tree_bytes(it->path());
      fs::remove_all(it->path(), e);
      // A folder that could not be removed completely adds nothing to the counts, even if some of
      // its files are gone.
      if (e) continue;
      result.removed += 1;
      result.freed += size;
    }
    return result;
  };
  if (users) return users->with_database(database, decide);
  // With no users given, the state alone protects a generation; one being filled but not yet
  // promoted would go.
  return decide(std::set<std::int64_t>{});
}

ColumnarResult<CollectionResult> collect_all_generations(const fs::path& root, GenerationUsers* users) {
  CollectionResult total;
  for (const auto& name : list_database_dirs(root)) {
    auto r = collect_database_generations(root, name, users);
    // The totals so far are dropped with the error, though the removals already made stand.
    if (!r) return r;
    total.removed += r->removed;
    total.freed += r->freed;
  }
  return total;
}

}  // namespace zentrova::columnar
