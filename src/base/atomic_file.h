#pragma once
// Whole-file replacement that never leaves a torn file behind: the text goes
// to a temporary sibling, which then takes the target's name by a rename.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentrova::base {

// Creates the parent folders; an existing file keeps its permission bits.
// The error is a short description for a log line.
std::expected<void, std::string> write_file_atomic(const std::filesystem::path& path, std::string_view bytes);

}  // namespace zentrova::base
