#pragma once
// The archive commands: a local database out as a ZIP archive, and an archive
// (sent by the page, or picked in an open dialog) back in as a new database.
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "commands/files/save_file.h"
#include "shell/dialogs.h"
#include "commands/store/store_commands.h"

#include "store/progress.h"

namespace zentrova::store {

// The archive's bytes; no event.
StoreResult<std::string> local_db_export_bundle(StoreState& s, std::string_view id);

// The new database's registry entry; "store://changed" for it after success.
// Progress as import_database_archive reports it.
StoreResult<Json> local_db_import_bundle(StoreState& s, const ChangedSink& emit, std::span<const std::uint8_t> bytes,
                                         const StepProgress& progress = {});

// Asks for one ".zip" file ("Zentrova database") and imports it; null, and no
// event, when the user cancels. No thread waits on the dialog: the import
// runs on the blocking pool once it has answered, and `done` gets the outcome.
void local_db_import_pick(std::shared_ptr<StoreState> s, ChangedSink emit, shell::FileDialogs& dialogs,
                          std::function<void(StoreResult<Json>)> done, StepProgress progress = {});

// Asks for the place in the save dialog (offering `file_name`) and writes the
// archive of database `id` there: nothing of it crosses the page. `done` gets
// true once written, false when the user cancelled.
void local_db_export_save(std::shared_ptr<StoreState> s, std::string id, shell::FileDialogs& dialogs,
                          const std::string& file_name, commands::files::SaveDone done);

}  // namespace zentrova::store
