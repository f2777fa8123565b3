#pragma once
// The whole content of a file, read through the system calls so that a
// failure keeps the system's own error number.
#include <expected>
#include <filesystem>
#include <string>

namespace zentrova::base {

// The error is the errno of the failing open or read (ENOENT for a missing file).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

}  // namespace zentrova::base
