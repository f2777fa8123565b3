/*
 * Holds the path checks that guard file names, the log line for an operation that threw, and the
 * start-up clean-up of the store folder. The constructor ignores file system errors and opens no
 * database.
 */
#include "store/state/store_state.h"

#include "base/path_segment.h"

#include <system_error>
#include <vector>

namespace zentrova::store {

StoreResult<std::string_view> check_path_segment(std::string_view text) {
  if (auto ok = base::check_path_segment(text); !ok) return io_error(std::move(ok.error()));
  return text;
}

StoreResult<std::string_view> check_database_id(std::string_view id) {
  auto ok = check_path_segment(id);
  if (!ok) return ok;
  // "registry" passes the segment rule, so it is refused here with the same wording.
  if (id == "registry") return io_error("invalid path segment: registry");
  return id;
}

namespace detail {
void log_abnormal_end(std::string_view holder, std::string_view what) {
  base::logger("zentrova_desktop_lib::store::state")
      ->error("[store] operation ended abnormally; lock poisoned holder={} err={}", holder, what);
}
}  // namespace detail

StoreState::StoreState(std::filesystem::path root) : root_(std::move(root)) {
  std::error_code ec;
  std::filesystem::create_directories(root_, ec);
  std::filesystem::remove_all(root_ / "blobs" / "corpus", ec);
  // Ids hold no ".", so no database's own file has this in its name.
  std::vector<std::filesystem::path> stale;
  // Names are collected first and removed after the walk, so the folder does not change under the
  // iterator. A missing folder sets ec and skips the loop.
  for (std::filesystem::directory_iterator it(root_ / "local", ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().find(".sqlite.importing") != std::string::npos) stale.push_back(it->path());
  for (const auto& f : stale) std::filesystem::remove(f, ec);
}

}  // namespace zentrova::store
