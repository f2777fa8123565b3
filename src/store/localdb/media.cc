/*
 * Writes, reads and deletes BLOB rows of the media table, and turns bytes into a data URL. The
 * suffix of a key decides who accepts it: put_keyed_media takes derived keys and delete_media
 * takes the others. Database errors go back to the caller, while a missing row is an ordinary
 * answer.
 */
#include "store/localdb/media.h"

#include "base/base64.h"

#include "store/state/open.h"

namespace zentrova::store {

bool is_keyed_media_key(std::string_view key) {
  return key.ends_with(".layout.json") || key.ends_with(".md.json");
}

StoreResult<void> put_keyed_media(Connection& conn, std::string_view key, std::string_view name,
                                  std::string_view mime, std::span<const std::uint8_t> bytes) {
  if (!is_keyed_media_key(key))
    return io_error("media_put_keyed only accepts .layout.json or .md.json keys, got " + std::string(key));
  auto r = execute_cached(conn,
                          "INSERT INTO media (key, name, mime, bytes, created_at) VALUES (?1, ?2, ?3, ?4, ?5)\n"
                          "ON CONFLICT(key) DO UPDATE SET name = ?2, mime = ?3, bytes = ?4",
                          {key, name, mime, Blob{bytes}, now_millis()});
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<bool> delete_media(Connection& conn, std::string_view key) {
  if (is_keyed_media_key(key))
    return io_error("media_delete takes a file's key, not a derived document's: " + std::string(key));
  // These copies are named locals because the statements bind views into them, which must stay
  // valid through both calls.
  const std::string file(key);
  const std::string layout = file + ".layout.json";
  const std::string markdown = file + ".md.json";
  auto gone = execute_cached(conn, "DELETE FROM media WHERE key = ?1", {std::string_view(file)});
  if (!gone) return std::unexpected(gone.error());
  auto derived = execute_cached(conn, "DELETE FROM media WHERE key IN (?1, ?2)",
                                {std::string_view(layout), std::string_view(markdown)});
  if (!derived) return std::unexpected(derived.error());
  // The file's own row decides the answer: derived documents left without their file are still
  // removed, but the result is then false.
  return *gone > 0;
}

StoreResult<std::optional<std::vector<std::uint8_t>>> media_bytes(Connection& conn, std::string_view key) {
  std::optional<std::vector<std::uint8_t>> out;
  // With no row the callback does not run and out stays unset. A row with an empty BLOB sets it to
  // an empty vector, so the two cases differ.
  auto r = for_each_row(conn, "SELECT bytes FROM media WHERE key = ?1", {key},
                        [&](Statement& s) { out = s.blob(0); });
  if (!r) return std::unexpected(r.error());
  return out;
}

std::string media_data_url(std::string_view mime, std::span<const std::uint8_t> bytes) {
  std::string out = "data:";
  out += mime;
  out += ";base64,";
  out += base::base64_encode({reinterpret_cast<const char*>(bytes.data()), bytes.size()});
  return out;
}

}  // namespace zentrova::store
