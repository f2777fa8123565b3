#pragma once
// Whole-file replacement that never leaves a torn file behind: the text goes
// to a temporary sibling, which then takes the target's name by a rename.
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace zentrova::base {

struct AtomicWriteError {
  enum class Step {
    parent,            // the path names no parent folder
    create_folders,    // the parent or one of its ancestors
    create_temporary,  // opening the temporary file
    write,             // writing, setting the permission bits or syncing
    rename,            // moving the temporary file over the target
  };
  Step step = Step::write;
  std::string message;  // the system's text (for `parent`: "no parent directory for <path>")

  // "<step>: <message>", for a log line.
  std::string display() const;
};

// Creates the parent folders; an existing file keeps its permission bits, a
// new one gets 0644 under the umask. `temporary` names the temporary file
// (it must lie in the target's folder for the rename to be atomic); by
// default it is the target's name with ".tmp-<pid>" added. Whatever step
// fails, the temporary file is removed and the target keeps its content.
std::expected<void, AtomicWriteError> write_file_atomic(const std::filesystem::path& path, std::string_view bytes,
                                                        const std::filesystem::path& temporary = {});

}  // namespace zentrova::base
