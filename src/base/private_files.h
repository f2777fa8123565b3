#pragma once
// The program's own files are the user's alone: its data folder holds the
// store, every local database, the logs and the caches, and another local
// user must read none of it. Folders it makes are 0700 and files 0600 (by the
// umask, so that every library that writes there is covered too); a folder
// left more open by an older version is tightened at start-up. What the
// program writes for the user elsewhere, and what its children make, keep
// the umask the program was started with.
#include <sys/types.h>

#include <filesystem>
#include <system_error>

namespace zentrova::base {

// Sets the umask to 077 for the rest of the program's life.
void make_own_files_private();

// The umask the program was started with.
mode_t user_umask();

// The mode a file the user asked for gets when it is made: 0666 under the
// user's own umask.
mode_t user_file_mode();

// Creates `root` (and its parents) when missing, makes it 0700 and takes the
// group's and others' bits off everything in it; symbolic links are not
// followed. The first failure that leaves the root itself open is returned.
std::error_code make_private_tree(const std::filesystem::path& root);

}  // namespace zentrova::base
