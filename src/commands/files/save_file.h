#pragma once
// Saving through the save dialog: small files in one call, large ones as a
// stream whose place the dialog picks.
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "commands/kit/app_error.h"
#include "commands/files/save_stream.h"
#include "shell/dialogs.h"

namespace zentrova::commands::files {

// True when the file was written, false when the user cancelled the dialog.
std::expected<bool, AppError> save_file(shell::FileDialogs& dialogs, const std::string& file_name,
                                        const std::vector<std::uint8_t>& data);

// True when a stream was opened, false when the user cancelled the dialog.
// The dialog is shown before the state is looked at, and the lock is never
// held while it is open.
std::expected<bool, AppError> save_stream_open_with_dialog(shell::FileDialogs& dialogs, SaveStreamState& state,
                                                           const std::string& file_name);

}  // namespace zentrova::commands::files
