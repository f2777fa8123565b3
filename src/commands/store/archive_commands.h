#pragma once
// The archive commands: a local database out as a ZIP archive, and an archive
// (sent by the page, or picked in an open dialog) back in as a new database.
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "shell/dialogs.h"
#include "commands/store/store_commands.h"

namespace zentrova::store {

// The archive's bytes; no event.
StoreResult<std::string> local_db_export_bundle(StoreState& s, std::string_view id);

// The new database's registry entry; "store://changed" for it after success.
StoreResult<Json> local_db_import_bundle(StoreState& s, const ChangedSink& emit, std::span<const std::uint8_t> bytes);

// Asks for one ".zip" file ("Zentrova database") and imports it; null, and no
// event, when the user cancels. Waits for the dialog on the calling thread.
StoreResult<Json> local_db_import_pick(StoreState& s, const ChangedSink& emit, shell::FileDialogs& dialogs);

}  // namespace zentrova::store
