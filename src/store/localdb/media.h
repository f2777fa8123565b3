#pragma once
// Media items of a local database: uploads and derived JSON documents kept as
// BLOBs in the media table. These writes bypass the mutation frame on purpose:
// the media table carries no journal triggers and no undo.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store/localdb/sqlite.h"

namespace zentrova::store {

// Whether the key names a derived document (".layout.json" or ".md.json";
// case-sensitive).
bool is_keyed_media_key(std::string_view key);

// Writes a derived document under a caller-chosen key. A rewrite replaces
// name, mime and bytes but keeps the first write's created_at and any hash.
StoreResult<void> put_keyed_media(Connection& conn, std::string_view key, std::string_view name,
                                  std::string_view mime, std::span<const std::uint8_t> bytes);

// Takes a stored file out of the media table together with the documents
// derived from it; answers whether the file was there. A derived document's
// own key is refused: it goes only with its file.
StoreResult<bool> delete_media(Connection& conn, std::string_view key);

// The bytes stored under the key; none when no row has it.
StoreResult<std::optional<std::vector<std::uint8_t>>> media_bytes(Connection& conn, std::string_view key);

// "data:<mime>;base64,<bytes>".
std::string media_data_url(std::string_view mime, std::span<const std::uint8_t> bytes);

}  // namespace zentrova::store
