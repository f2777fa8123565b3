#pragma once
// Saving through the save dialog: small files in one call, large ones as a
// stream whose place the dialog picks. Neither holds the calling thread while
// the dialog is open: the answer comes through `done`, from the main thread
// (a cancelled dialog) or the blocking pool (a written or opened file).
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "commands/files/save_stream.h"
#include "commands/kit/app_error.h"
#include "shell/dialogs.h"

namespace zentrova::commands::files {

// True when the file was written or the stream opened, false when the user
// cancelled the dialog.
using SaveDone = std::function<void(std::expected<bool, AppError>)>;

void save_file(shell::FileDialogs& dialogs, const std::string& file_name, std::vector<std::uint8_t> data,
               SaveDone done);

// Writes what the back end already holds (an archive it makes, say) without
// handing it through the page: `source` writes every byte to the file, on
// the blocking pool, once the user has chosen the place. The file replaces the
// target only when `source` succeeds.
using SaveSource = std::function<std::expected<void, AppError>(BufferedFile& file)>;
void save_file_from(shell::FileDialogs& dialogs, const std::string& file_name, SaveSource source, SaveDone done);

// The dialog is shown before the state is looked at, and the lock is never
// held while it is open.
void save_stream_open_with_dialog(shell::FileDialogs& dialogs, std::shared_ptr<SaveStreamState> state,
                                  const std::string& file_name, SaveDone done);

}  // namespace zentrova::commands::files
