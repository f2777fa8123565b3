#pragma once
// Skill files: named sets of plain files under <store>/skills/<skill>/.
#include <cstdint>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "commands/store/raw_request.h"
#include "store/error.h"

namespace zentrova::store {

// A relative path of 1 to 3 "/"-separated parts, 200 bytes at most; each part
// 1 to 64 bytes of [A-Za-z0-9._-], not "." or "..", not ending in "." or a
// space, and not a reserved device stem (con, prn, aux, nul, com1-9, lpt1-9).
bool is_safe_skill_path(std::string_view path);

// The sibling a write goes through: the last part's extension replaced by
// "zentrova-part" (a part without one, or whose only dot leads, gets it
// appended).
std::filesystem::path skill_temp_path(const std::filesystem::path& target);

// <skills>/<skill>/<part>/...; refuses a bad skill name or path first.
StoreResult<std::filesystem::path> resolve_skill_file(const std::filesystem::path& skills_dir,
                                                      std::string_view skill, std::string_view path);

StoreResult<std::vector<std::uint8_t>> skill_file_get(const std::filesystem::path& skills_dir,
                                                      std::string_view skill, std::string_view path);
// Headers "skill" and "path", raw body: the file's content.
StoreResult<void> skill_file_put(const std::filesystem::path& skills_dir, const RawRequest& request);
// "<skill>/<relative path>" of every file, in directory order, depth first.
std::vector<std::string> skill_file_keys(const std::filesystem::path& skills_dir);
StoreResult<void> skill_file_delete(const std::filesystem::path& skills_dir, std::string_view skill,
                                    std::string_view path);
StoreResult<void> skill_files_delete_all(const std::filesystem::path& skills_dir, std::string_view skill);

// Writes the bytes to `path`, created or truncated, never through a symbolic
// link at the last component.
StoreResult<void> write_file_no_follow(const std::filesystem::path& path, std::span<const std::uint8_t> bytes);

}  // namespace zentrova::store
