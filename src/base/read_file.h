#pragma once
// The whole content of a file, read through the system calls so that a
// failure keeps the system's own error number.
#include <cstddef>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentrova::base {

// The error is the errno of the failing open or read (ENOENT for a missing file).
std::expected<std::string, int> read_whole_file(const std::filesystem::path& path);

// Why a state or configuration file was not read.
enum class StateFileError {
  missing,      // nothing at the path
  not_regular,  // a link (where links are refused), a FIFO, a device, a folder
  too_large,    // larger than the cap given, or grew past it while read
  unreadable,   // open or read failed otherwise
};
std::string_view to_string(StateFileError e);

enum class Links { refuse, follow };

// A small file the program keeps or reads at start-up, read so that nothing
// in its place can hold the start or fill memory: opened without blocking
// (a FIFO answers at once), only a regular file of at most `max_bytes` is
// read, and with `Links::refuse` a link in its place (even to a regular file)
// is not opened at all. Files the program writes itself replace themselves by
// rename and are never links; files of the desktop may be a user's links.
std::expected<std::string, StateFileError> read_state_file(const std::filesystem::path& path, std::size_t max_bytes,
                                                           Links links = Links::refuse);

}  // namespace zentrova::base
