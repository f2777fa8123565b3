#pragma once
// Keeps the cache small: of a database's generation folders only the
// current, the previous and those in use stay, and "tmp-" files older than
// an hour (a write that a crash abandoned) go.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "columnar/columnar_state.h"
#include "columnar/error.h"

namespace zentrova::columnar {

struct CollectionResult {
  std::uint32_t removed = 0;  // generation folders
  std::uint64_t freed = 0;    // bytes of the removed folders and files
  bool operator==(const CollectionResult&) const = default;
};

// A folder that cannot be examined gives 0/0; a "state.json" that cannot be
// read stops it before anything is removed. With `users`, folders in use are
// kept as well.
ColumnarResult<CollectionResult> collect_database_generations(const std::filesystem::path& root,
                                                              std::string_view database,
                                                              GenerationUsers* users = nullptr);
// Every database folder of the root, in listing order; the first failure
// ends the run.
ColumnarResult<CollectionResult> collect_all_generations(const std::filesystem::path& root,
                                                         GenerationUsers* users = nullptr);

// Removes the "tmp-" files directly in the folder that are over an hour old
// and adds their sizes to `freed`.
void remove_stale_temp_files(const std::filesystem::path& folder, std::uint64_t& freed);
// The sizes of the regular files in the folder and below; links count nothing.
std::uint64_t tree_bytes(const std::filesystem::path& folder);
std::vector<std::string> list_database_dirs(const std::filesystem::path& root);

}  // namespace zentrova::columnar
