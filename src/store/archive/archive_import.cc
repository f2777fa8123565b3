/*
 * Turns the bytes of an archive into a registered local database. The archive is first checked and
 * indexed without decoding its tables in full; then its rows and attachments are streamed into a
 * staging database inside one transaction, and only a committed and closed copy is renamed to its
 * final path and entered in the registry. The archive's bytes must stay alive throughout, because
 * every table and attachment is decoded from them on demand. Row readers are lenient, skipping
 * rows without their key members and filling in defaults for many others, while database and
 * decoding errors end the import.
 */
#include "store/archive/archive_import.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>
#include <system_error>
#include <vector>

#include "store/localdb/json.h"
#include "store/state/open.h"

namespace zentrova::store {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kNdjsonSuffix = ".ndjson";

// Limits get the fixed message and damage keeps the reader's own words, while a malformed file
// leaves the switch and is reported as no database file at all.
StoreError from_zip_error(const ZipError& e) {
  switch (e.kind) {
    case ZipError::Kind::Limits:
      return StoreError::io(std::string(kArchiveLimitsMessage));
    case ZipError::Kind::Damaged:
      return StoreError::io(e.message);
    case ZipError::Kind::Malformed:
      break;
  }
  return not_a_database_file();
}

// Missing and wrongly typed members look alike to the callers, which either skip the row or use a
// default. An empty text counts as present.
std::optional<std::string> text_member(const Json& row, std::string_view key) {
  const Json* m = json_member(row, key);
  if (!m || !m->is_string()) return std::nullopt;
  return m->get<std::string>();
}

// A JSON integer within the signed 64-bit range; anything else is missing.
std::optional<std::int64_t> int_member(const Json& row, std::string_view key) {
  const Json* m = json_member(row, key);
  if (!m) return std::nullopt;
  // Asked first because nlohmann::json also answers is_number_integer for unsigned values, and
  // reading one above the signed range that way would wrap to a negative number. So
  // 9223372036854775808 counts as missing, as does 3.0, which is a float.
  if (m->is_number_unsigned()) {
    auto v = m->get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(v);
  }
  if (m->is_number_integer()) return m->get<std::int64_t>();
  return std::nullopt;
}

// An archive without the table gives an empty walk, so its import step simply inserts nothing. The
// copy holds only the ZIP entry, not decoded rows.
NdjsonRows table_rows(const DatabaseArchive& archive, std::string_view name) {
  auto it = archive.tables.find(name);
  return it != archive.tables.end() ? it->second : NdjsonRows();
}

// Inserts the rows of one table through one prepared statement. `values`
// binds a row's values and answers true, or false to skip the row. Values
// are copied as they are bound, except media bytes (see insert_media).
class RowInserter {
 public:
  // Both are kept by reference and must outlive the inserter; the import creates it after its
  // transaction has begun.
  RowInserter(Connection& conn, const ZipReader& zip) : conn_(conn), zip_(zip) {}

  // `position` counts every row from 1, skipped ones included.
  template <class F>
  StoreResult<void> insert_all(std::string_view sql, const NdjsonRows& rows, F&& values) {
    // Prepared once and reused for every row of the table, so values has to bind all parameters
    // each time or a row could inherit a value from the one before.
    auto stmt = conn_.prepare(sql);
    if (!stmt) return std::unexpected(stmt.error());
    std::int64_t position = 0;
    return rows.for_each(zip_, [&](const Json& row) -> StoreResult<void> {
      // Counted before the checks, so a skipped line still uses up its number: if the first line
      // is a bare 5 and the second an object, that object has position 2.
      ++position;
      if (!row.is_object()) return {};
      auto bound = values(*stmt, row, position);
      // An error ends the whole walk, whereas false drops just this row; rows inserted earlier
      // stay in the caller's open transaction.
      if (!bound) return std::unexpected(bound.error());
      if (!*bound) return {};
      return stmt->run();
    });
  }

 private:
  Connection& conn_;
  const ZipReader& zip_;
};

// The canonical text of `value`, as an io error when it has none.
StoreResult<std::string> canonical(const Json& value) { return canonical_json_text(value); }

using Bound = StoreResult<bool>;

// The views in the list must stay valid until this call returns, which holds for the callers'
// local strings. Answering true lets a binder end with this call.
Bound bind(Statement& s, std::initializer_list<SqlValue> values) {
  if (auto r = s.bind_all(std::span(values.begin(), values.size())); !r) return std::unexpected(r.error());
  return true;
}

// Fills the tables that hold just an id and the row's JSON. The table name is spliced into the
// SQL, so it must come from the code and never from the archive; the callers pass literals.
StoreResult<void> insert_documents(RowInserter& insert, std::string_view table, const NdjsonRows& rows,
                                   bool skip_apps) {
  std::string sql = "INSERT INTO \"" + std::string(table) + "\" (id, doc) VALUES (?1, ?2)";
  return insert.insert_all(sql, rows, [&](Statement& s, const Json& row, std::int64_t) -> Bound {
    auto id = text_member(row, "_id");
    if (!id) return false;
    // A page without a text type does not match and is kept.
    if (skip_apps && text_member(row, "type") == "app") return false;
    // The whole row is stored, its _id included, so members this code does not know survive the
    // import.
    auto doc = canonical(row);
    if (!doc) return std::unexpected(doc.error());
    return bind(s, {std::string_view(*id), std::string_view(*doc)});
  });
}

// Fills the three tables that list public records, which differ only in their key. id_key names
// both the JSON member and the column, and every row starts with corpus 'pending' because the
// archive carries no titles or dates for it.
StoreResult<void> insert_records(RowInserter& insert, std::string_view table, std::string_view id_key,
                                 const NdjsonRows& rows) {
  std::string sql = "INSERT INTO " + std::string(table) + " (seq, " + std::string(id_key == "pub" ? "pub" : "id") +
                    ", added_at, corpus) VALUES (?1, ?2, ?3, 'pending')";
  return insert.insert_all(sql, rows, [&](Statement& s, const Json& row, std::int64_t position) -> Bound {
    auto id = text_member(row, id_key);
    if (!id) return false;
    // A row keeps its own seq if it has one and otherwise takes its place in the file: the third
    // line without a seq gets 3. A missing added_at becomes 0.
    return bind(s, {int_member(row, "seq").value_or(position), std::string_view(*id),
                    int_member(row, "added_at").value_or(0)});
  });
}

// The media rows. An attachment's bytes go into its row's blob as they are
// decoded, chunk by chunk, so that no attachment is held whole: the insert
// binds a blob of zeros of the entry's size, which the decoding then fills.
// The rows go in first and their entries are decoded afterwards in the order
// they lie in the archive, so that the archive is read once front to back
// whatever the order of the rows.
StoreResult<void> insert_media(Connection& conn, const DatabaseArchive& archive) {
  auto stmt = conn.prepare("INSERT INTO media (key, name, mime, bytes, created_at) VALUES (?1, ?2, ?3, ?4, ?5)");
  if (!stmt) return std::unexpected(stmt.error());
  // The pointer leads into the archive's files map, which is not changed during the import, and
  // the rowid finds the inserted row again once the fills have been sorted.
  struct Fill {
    const ZipEntry* file;
    std::int64_t rowid;
  };
  std::vector<Fill> fills;
  auto inserted = table_rows(archive, "media").for_each(archive.zip, [&](const Json& row) -> StoreResult<void> {
    if (!row.is_object()) return {};
    auto key = text_member(row, "key");
    if (!key) return {};
    std::string name = text_member(row, "name").value_or("");
    std::string mime = text_member(row, "mime").value_or("");
    // Stays null when the row has no path or names an entry that is not there; the row is then
    // still inserted, with an empty blob.
    const ZipEntry* file = nullptr;
    if (auto path = text_member(row, "path"))
      if (auto it = archive.files.find(*path); it != archive.files.end()) file = &it->second;
    std::uint64_t size = file ? file->uncompressed_size : 0;
    // Beyond what a blob may hold the insert fails; an entry that does not
    // hold what it declares fails first with its own error.
    if (size > static_cast<std::uint64_t>(sqlite3_limit(conn.raw(), SQLITE_LIMIT_LENGTH, -1))) {
      auto decoded = archive.zip.read_into(*file, [](std::span<const std::uint8_t>) -> std::expected<void, std::string> {
        return {};
      });
      if (!decoded) return std::unexpected(from_zip_error(decoded.error()));
    }
    // The null only holds the place of the fourth parameter. The blob of zeros has to be bound
    // after this, since binding all values again would overwrite it.
    if (auto bound = bind(*stmt, {std::string_view(*key), std::string_view(name), std::string_view(mime), nullptr,
                                  int_member(row, "created_at").value_or(0)});
        !bound)
      return std::unexpected(bound.error());
    if (sqlite3_bind_zeroblob64(stmt->raw(), 4, size) != SQLITE_OK) return std::unexpected(conn.last_error());
    if (auto r = stmt->run(); !r) return r;
    // The rowid must be read right after the insert, before another insert on this connection
    // replaces it. An entry of size 0 needs no second pass.
    if (size != 0) fills.push_back({file, sqlite3_last_insert_rowid(conn.raw())});
    return {};
  });
  if (!inserted) return inserted;
  // Rows may share one entry, which is then decoded once for each of them; the stable sort keeps
  // such rows in their original order.
  std::stable_sort(fills.begin(), fills.end(),
                   [](const Fill& a, const Fill& b) { return a.file->index < b.file->index; });
  for (const auto& [file, rowid] : fills) {
    sqlite3_blob* blob = nullptr;
    // Opened for writing, which the flag 1 asks for. A blob handle can change bytes but not the
    // length, which is why the insert had to reserve the full size.
    if (sqlite3_blob_open(conn.raw(), "main", "media", "bytes", rowid, 1, &blob) != SQLITE_OK) {
      sqlite3_blob_close(blob);
      return std::unexpected(conn.last_error());
    }
    // Closes the handle at the end of each round and on the error returns inside it, so no blob is
    // still open when the transaction commits.
    std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> closer(blob, sqlite3_blob_close);
    // The offset of the next write: chunks of 100 and 50 bytes go to offsets 0 and 100.
    std::uint64_t at = 0;
    auto decoded =
        archive.zip.read_into(*file, [&](std::span<const std::uint8_t> chunk) -> std::expected<void, std::string> {
          // The reader stops at the first byte beyond the declared size.
          if (sqlite3_blob_write(blob, chunk.data(), static_cast<int>(chunk.size()), static_cast<int>(at)) !=
              SQLITE_OK)
            return std::unexpected(std::string(sqlite3_errmsg(conn.raw())));
          // Advanced only after a successful write, so it equals the number of bytes stored so
          // far.
          at += chunk.size();
          return {};
        });
    if (!decoded) return std::unexpected(from_zip_error(decoded.error()));
  }
  return {};
}

// Makes the copied database row describe a fresh local database: old counters and export versions
// go, live counts come in and each kind is marked for export. The subqueries count the record
// tables, so this must run after those are filled. Products are tested through their JSON, where
// ->> gives SQL NULL for both a missing deletedAt and a JSON null. Using json('true') stores a
// real boolean, not a text.
constexpr std::string_view kMarkImported = R"sql(
UPDATE databases SET
  doc = json_set(
    json_remove(doc,
      '$.metadata.num_patents', '$.metadata.num_products', '$.metadata.num_papers',
      '$.metadata.num_standards', '$.metadata.export_version',
      '$.metadata.paper_export_version', '$.metadata.standard_export_version'),
    '$.metadata.local', json('true'),
    '$.metadata.counts', json_object(
      'patent', (SELECT COUNT(*) FROM patents WHERE deletedAt IS NULL),
      'product', (SELECT COUNT(*) FROM products WHERE doc ->> '$.deletedAt' IS NULL),
      'paper', (SELECT COUNT(*) FROM papers WHERE deletedAt IS NULL),
      'standard', (SELECT COUNT(*) FROM standards WHERE deletedAt IS NULL)),
    '$.metadata.export_versions', json_object('patent', 0, 'paper', 0, 'standard', 0)),
  patentExportDirty = 1,
  paperExportDirty = 1,
  standardExportDirty = 1
)sql";

// The companions -wal and -shm go with the main file, because a leftover log could be applied to a
// new database of the same name. Files that do not exist count as removed, so this can be called
// when nothing is there.
StoreResult<void> remove_database_files(const fs::path& file) {
  for (const char* suffix : {"", "-wal", "-shm"})
    if (::remove((file.string() + suffix).c_str()) != 0 && errno != ENOENT) return io_error(std::strerror(errno));
  return {};
}

}  // namespace

// The caller owns the returned descriptor and must close it; the file has no name, so its space is
// freed when the last descriptor goes.
StoreResult<int> open_unnamed_file(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
  if (fd < 0) {
    // File systems without O_TMPFILE: a named file, unlinked at once.
    std::string name = (dir / ".archive-scratch-XXXXXX").string();
    // mkostemp writes the chosen name over the X characters, so it needs the string's own buffer;
    // unlink then uses the name as filled in.
    fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd >= 0) ::unlink(name.c_str());
  }
  // errno still belongs to the failed mkostemp, since unlink runs only after a success.
  if (fd < 0) return io_error(std::string("could not create a temporary file: ") + std::strerror(errno));
  return fd;
}

// Indexes the archive and checks that it is one this code can import, decoding only the manifest
// and the start of the databases table. The result keeps reading from bytes, so the caller must
// hold on to them as long as the archive is used.
StoreResult<DatabaseArchive> read_database_archive(std::span<const std::uint8_t> bytes, ZipLimits limits) {
  static constexpr std::uint8_t kSignature[] = {0x50, 0x4B, 0x03, 0x04};
  // The length is tested first, as the comparison reads four bytes.
  if (bytes.size() < 4 || !std::equal(std::begin(kSignature), std::end(kSignature), bytes.begin()))
    return std::unexpected(not_a_database_file());
  auto zip = ZipReader::open(bytes, limits);
  if (!zip) return std::unexpected(from_zip_error(zip.error()));

  DatabaseArchive archive;
  // Only remembered during the loop and judged after it, so the manifest may lie anywhere in the
  // archive.
  std::optional<ZipEntry> manifest_entry;
  for (const ZipEntry& entry : zip->entries()) {
    // Names never become paths here, but an absolute or climbing name, or a
    // link, is nothing an archive of ours holds: such entries are left out.
    if (entry.is_directory() || entry.link || is_unsafe_entry_name(entry.name)) continue;
    const std::string& name = entry.name;
    // Asked before the suffix, so an attachment stored as "files/notes.ndjson" stays an attachment
    // and does not become a table.
    if (name.starts_with(kArchiveFilesPrefix)) {
      // If two entries carry the same name, the later one replaces the earlier; the manifest and
      // the tables follow the same rule.
      archive.files.insert_or_assign(name, entry);
    } else if (name == "manifest.json") {
      manifest_entry = entry;
    } else if (name.ends_with(kNdjsonSuffix)) {
      // Decoded only while the table is imported, a row at a time.
      archive.tables.insert_or_assign(name.substr(0, name.size() - kNdjsonSuffix.size()), NdjsonRows(entry));
    }
  }

  // The manifest is parsed whole: it is a few lines, and held to the size of a row.
  std::optional<Json> manifest;
  if (manifest_entry) {
    // Tested on the declared size before reading, so that an oversized manifest is never inflated
    // into memory.
    if (manifest_entry->uncompressed_size > kArchiveMaxRowBytes) return std::unexpected(not_a_database_file());
    auto content = zip->read(*manifest_entry);
    if (!content) return std::unexpected(from_zip_error(content.error()));
    auto parsed = parse_json(*content);
    if (!parsed) return std::unexpected(not_a_database_file());
    manifest = std::move(*parsed);
  }
  // A missing manifest, one that is not an object and a foreign format all get the same answer,
  // because none of them shows that Zentrova wrote the file.
  if (!manifest || !manifest->is_object() || text_member(*manifest, "format") != kArchiveFormat)
    return std::unexpected(not_a_database_file());
  auto version = text_member(*manifest, "schemaVersion");
  // The version must be a JSON text: a numeric 2 counts as missing and is reported as "unknown".
  // The format was checked first, so this message appears only for a Zentrova archive.
  if (version != kArchiveSchemaVersion)
    return io_error("this database file uses schema version " + version.value_or("unknown") +
                    ", but this version of Zentrova reads " + std::string(kArchiveSchemaVersion));
  // Reads through the local zip, as the archive receives its reader only at the end. The walk
  // stops at the first row, so the rest of the table is not parsed.
  auto first = table_rows(archive, "databases").first(*zip);
  if (!first) return std::unexpected(first.error());
  // Either the table is absent or none of its lines is JSON.
  if (!*first) return std::unexpected(not_a_database_file());
  auto id = text_member(**first, "_id");
  if (!(*first)->is_object() || !id) return io_error("this database file has no id");
  archive.id = std::move(*id);
  archive.name = archive_database_name(**first);
  // Moved last, after every use of the local reader; the entries stored in the maps are copies and
  // do not depend on it.
  archive.zip = std::move(*zip);
  return archive;
}

// Copies every table and attachment in a single transaction, so the database ends up with all of
// the archive or, if any step returns early, without a commit. It changes only the given database;
// the caller deals with files and the registry.
StoreResult<void> import_database_rows(LocalDb& db, const DatabaseArchive& archive, const StepProgress& progress) {
  // Each table is a step, in the order they go in; the files come last.
  static constexpr std::string_view kSteps[] = {"databases", "pages",    "charts",  "attributes", "products",
                                                "values",    "agents",   "messages", "patents",   "papers",
                                                "standards", "snapshots", "deltas",  "events",    "files"};
  std::uint64_t step = 0;
  // Each call announces the step about to start, so the calls below must match kSteps in number
  // and order. The first reports 0 of 15 with "databases"; after the last, step is 15.
  auto next = [&] {
    report(progress, step, std::size(kSteps), kSteps[step]);
    ++step;
  };
  Connection& conn = db.conn;
  auto tx = Transaction::begin(conn);
  if (!tx) return std::unexpected(tx.error());
  // Foreign keys are then checked at the commit, so a row may go in before the one it refers to.
  // SQLite resets this setting whenever a transaction ends, hence it is set after the begin.
  if (auto r = conn.exec("PRAGMA defer_foreign_keys = 1"); !r) return r;

  auto rows = [&](const char* name) { return table_rows(archive, name); };
  RowInserter insert(conn, archive.zip);
  next();
  if (auto r = insert_documents(insert, "databases", rows("databases"), false); !r) return r;
  next();
  // The true drops pages of type "app"; the other calls pass false and keep every row that has an
  // id.
  if (auto r = insert_documents(insert, "pages", rows("pages"), true); !r) return r;
  next();
  // The page is pulled out into its own column beside the full document; a chart without one gets
  // an empty text and is not skipped.
  auto r = insert.insert_all("INSERT INTO charts (id, page, doc) VALUES (?1, ?2, ?3)", rows("charts"),
                             [](Statement& s, const Json& row, std::int64_t) -> Bound {
                               auto id = text_member(row, "_id");
                               if (!id) return false;
                               std::string page = text_member(row, "page").value_or("");
                               auto doc = canonical(row);
                               if (!doc) return std::unexpected(doc.error());
                               return bind(s, {std::string_view(*id), std::string_view(page),
                                               std::string_view(*doc)});
                             });
  if (!r) return r;
  next();
  // The object stays optional and goes through sql_opt, unlike a chart's page, which falls back to
  // an empty text.
  r = insert.insert_all("INSERT INTO attributes (id, object, doc) VALUES (?1, ?2, ?3)", rows("attributes"),
                        [](Statement& s, const Json& row, std::int64_t) -> Bound {
                          auto id = text_member(row, "_id");
                          if (!id) return false;
                          auto object = text_member(row, "object");
                          auto doc = canonical(row);
                          if (!doc) return std::unexpected(doc.error());
                          return bind(s, {std::string_view(*id), sql_opt(object), std::string_view(*doc)});
                        });
  if (!r) return r;
  next();
  if (r = insert_documents(insert, "products", rows("products"), false); !r) return r;
  next();
  // The table name is quoted because VALUES is an SQL keyword.
  r = insert.insert_all("INSERT INTO \"values\" (id, record, attribute, doc) VALUES (?1, ?2, ?3, ?4)",
                        rows("values"), [](Statement& s, const Json& row, std::int64_t) -> Bound {
                          auto id = text_member(row, "_id");
                          if (!id) return false;
                          std::string record = text_member(row, "record").value_or("");
                          std::string attribute = text_member(row, "attribute").value_or("");
                          auto doc = canonical(row);
                          if (!doc) return std::unexpected(doc.error());
                          return bind(s, {std::string_view(*id), std::string_view(record),
                                          std::string_view(attribute), std::string_view(*doc)});
                        });
  if (!r) return r;
  next();
  // A missing lastMessageAt becomes 0, while a missing parent is passed on as absent.
  r = insert.insert_all("INSERT INTO agents (id, parent, lastMessageAt, doc) VALUES (?1, ?2, ?3, ?4)",
                        rows("agents"), [](Statement& s, const Json& row, std::int64_t) -> Bound {
                          auto id = text_member(row, "_id");
                          if (!id) return false;
                          auto parent = text_member(row, "parent");
                          auto doc = canonical(row);
                          if (!doc) return std::unexpected(doc.error());
                          return bind(s, {std::string_view(*id), sql_opt(parent),
                                          int_member(row, "lastMessageAt").value_or(0), std::string_view(*doc)});
                        });
  if (!r) return r;
  next();
  r = insert.insert_all("INSERT INTO messages (agent, seq, messageId, doc) VALUES (?1, ?2, ?3, ?4)",
                        rows("messages"), [](Statement& s, const Json& row, std::int64_t) -> Bound {
                          auto agent = text_member(row, "agent");
                          auto seq = int_member(row, "seq");
                          const Json* message = json_member(row, "doc");
                          // All three are needed: agent and seq also build the fallback id, and
                          // the argument of value_or below is evaluated even when the row has its
                          // own messageId. Agent "a1" with seq 4 gives "a1:4".
                          if (!agent || !seq || !message) return false;
                          std::string message_id =
                              text_member(row, "messageId").value_or(*agent + ":" + std::to_string(*seq));
                          // Here only the doc member is stored and not the surrounding row, whose
                          // other members go into columns.
                          auto doc = canonical(*message);
                          if (!doc) return std::unexpected(doc.error());
                          return bind(s, {std::string_view(*agent), *seq, std::string_view(message_id),
                                          std::string_view(*doc)});
                        });
  if (!r) return r;
  next();
  // Patents are keyed by pub, papers and standards by id; insert_records uses that key for the
  // column too.
  if (r = insert_records(insert, "patents", "pub", rows("patents")); !r) return r;
  next();
  if (r = insert_records(insert, "papers", "id", rows("papers")); !r) return r;
  next();
  if (r = insert_records(insert, "standards", "id", rows("standards")); !r) return r;
  next();
  r = insert.insert_all("INSERT INTO snapshots (key, version, content) VALUES (?1, ?2, ?3)", rows("snapshots"),
                        [](Statement& s, const Json& row, std::int64_t) -> Bound {
                          auto key = text_member(row, "key");
                          auto version = int_member(row, "version");
                          if (!key || !version) return false;
                          std::string content;
                          if (const Json* c = json_member(row, "content")) {
                            // Text content is stored as it stands, since writing it as JSON would
                            // add quotes and escapes. Any other value is stored as its JSON text,
                            // and missing content leaves an empty text.
                            if (c->is_string()) {
                              content = c->get<std::string>();
                            } else {
                              auto text = canonical(*c);
                              if (!text) return std::unexpected(text.error());
                              content = std::move(*text);
                            }
                          }
                          return bind(s, {std::string_view(*key), *version, std::string_view(content)});
                        });
  if (!r) return r;
  next();
  r = insert.insert_all("INSERT INTO deltas (key, version, clientId, steps) VALUES (?1, ?2, ?3, ?4)",
                        rows("deltas"), [](Statement& s, const Json& row, std::int64_t) -> Bound {
                          auto key = text_member(row, "key");
                          auto version = int_member(row, "version");
                          if (!key || !version) return false;
                          const Json* client = json_member(row, "clientId");
                          const Json* steps = json_member(row, "steps");
                          // Both columns hold JSON text, so a missing clientId is stored as null
                          // and missing steps as an empty array. A text clientId keeps its JSON
                          // quotes.
                          auto client_text = canonical(client ? *client : Json(nullptr));
                          if (!client_text) return std::unexpected(client_text.error());
                          auto steps_text = canonical(steps ? *steps : Json::array());
                          if (!steps_text) return std::unexpected(steps_text.error());
                          return bind(s, {std::string_view(*key), *version, std::string_view(*client_text),
                                          std::string_view(*steps_text)});
                        });
  if (!r) return r;
  next();
  // Event rows use id where most tables have _id, and a repeated id replaces the earlier row
  // instead of failing the import. Their created_at is read as text, while that of media rows is
  // an integer.
  r = insert.insert_all("INSERT OR REPLACE INTO events (id, created_at, doc) VALUES (?1, ?2, ?3)", rows("events"),
                        [](Statement& s, const Json& row, std::int64_t) -> Bound {
                          auto id = text_member(row, "id");
                          if (!id) return false;
                          std::string created = text_member(row, "created_at").value_or("");
                          auto doc = canonical(row);
                          if (!doc) return std::unexpected(doc.error());
                          return bind(s, {std::string_view(*id), std::string_view(created),
                                          std::string_view(*doc)});
                        });
  if (!r) return r;
  next();
  // Attachments take the last step, and marking the database as imported has to wait until the
  // tables it counts are filled.
  if (r = insert_media(conn, archive); !r) return r;
  if (r = conn.exec(kMarkImported); !r) return r;
  // References that were deferred are checked here, so a dangling one can still fail the import at
  // this point. "done" is reported only when the commit succeeds.
  auto committed = tx->commit();
  if (committed) report(progress, step, std::size(kSteps), "done");
  return committed;
}

StoreResult<RecordCounts> count_records(LocalDb& db) {
  RecordCounts counts;
  // Each query is paired with the field it fills, so a further kind needs only another line here.
  std::pair<std::string_view, std::int64_t*> queries[] = {
      {"SELECT COUNT(*) FROM patents", &counts.patent},
      {"SELECT COUNT(*) FROM products", &counts.product},
      {"SELECT COUNT(*) FROM papers", &counts.paper},
      {"SELECT COUNT(*) FROM standards", &counts.standard},
  };
  for (auto [sql, out] : queries) {
    auto n = query_int(db.conn, sql, {});
    if (!n) return std::unexpected(StoreError::sqlite(n.error().message));
    *out = n->value_or(0);
  }
  return counts;
}

// Runs the whole import: read the archive, refuse an id already known, clear leftovers, fill a
// staging file, rename it and register it. The database becomes visible only at the registration,
// so earlier failures leave no registry entry behind.
StoreResult<DatabaseEntry> import_database_archive(StoreState& state, std::span<const std::uint8_t> bytes,
                                                   const StepProgress& progress) {
  report(progress, 0, 1, "reading");
  auto archive = read_database_archive(bytes, kArchiveLimits);
  if (!archive) return std::unexpected(archive.error());
  const std::string& id = archive->id;
  // The id comes from the archive and is used to build file paths below, so it has to pass this
  // check first.
  if (auto ok = check_database_id(id); !ok) return std::unexpected(ok.error());

  auto known = state.with_registry([&](Connection& reg) { return registry_database_deleted_at(reg, id); });
  if (!known) return std::unexpected(known.error());
  // Two layers of optional: an empty outer one means the id is unknown and the import may go on,
  // an empty inner one means a live database, and a value is its deletion time. Both known cases
  // stop before any file is touched.
  if (*known) {
    if (!**known) return io_error("this database already exists on this device");
    return io_error("This database is in the trash. Restore it or delete it permanently first.");
  }

  // The staging path is derived from the final one, and both are cleared below, so a copy left by
  // an interrupted import is not filled a second time.
  fs::path file = state.local_db_path(id);
  fs::path staging = local_db_staging_path(file);
  std::error_code ec;
  // A directory that already exists is no error here.
  fs::create_directories(file.parent_path(), ec);
  if (ec) return io_error(ec.message());
  // The registry does not know the id, so nothing can reach a file at this
  // path: it is what a failed import or creation left. Filling it would mix
  // its rows (or its write-ahead log) into the new database, so it goes
  // first, together with any connection still cached under the id.
  auto forgotten = state.with_local_db_lock(id, [](auto forget) -> StoreResult<void> {
    forget();
    return {};
  });
  if (!forgotten) return std::unexpected(forgotten.error());
  // This must follow the forget above, so that no cached connection still has the old file open
  // when it is deleted.
  for (const fs::path& f : {file, staging})
    if (auto r = remove_database_files(f); !r) return std::unexpected(r.error());

  // The copy is filled under a staging name and takes the database's name
  // only once it has committed and its connection is closed: a process killed
  // midway leaves a staging file (swept at the next start), never a partial
  // database under the real name.
  RecordCounts counts;
  {
    // The enclosing block limits the connection's life: it has to be closed before the rename,
    // when SQLite folds the log back into the main file.
    auto db = open_local_database(staging);
    if (!db) {
      (void)remove_database_files(staging);
      return std::unexpected(db.error());
    }
    // Until it is registered nothing reaches the new file, and a failure
    // deletes it: the write-ahead log's second copy of every page (attachments
    // included) would buy nothing, so the copy keeps its rollback journal in
    // memory and writes each page once; WAL is switched back on afterwards.
    (void)db->conn.exec("PRAGMA journal_mode=MEMORY");
    // The journal mode is switched on either side of this call because SQLite cannot enter or
    // leave WAL inside a transaction, and this call opens and ends its own. The result is kept
    // until WAL is back on.
    auto filled = import_database_rows(*db, *archive, progress);
    (void)db->conn.exec("PRAGMA journal_mode=WAL");
    if (auto r = filled; !r) {
      *db = LocalDb{};  // closes the connection before its file goes
      (void)remove_database_files(staging);
      return std::unexpected(r.error());
    }
    // Counted while the staging connection is still open, for the registry entry made below.
    auto c = count_records(*db);
    if (!c) return std::unexpected(c.error());
    counts = *c;
  }
  // Only the main file is renamed, which is enough because the closed connection has left no log
  // that must move with it.
  if (::rename(staging.c_str(), file.c_str()) != 0) {
    // Saved at once, since deleting the staging files can overwrite errno.
    int err = errno;
    (void)remove_database_files(staging);
    return io_error(std::strerror(err));
  }

  DatabaseEntry entry;
  entry.id = id;
  entry.name = archive->name;
  entry.counts = counts;
  // Both times are the moment of the import, not the archive's export time.
  entry.created_at = entry.updated_at = now_millis();
  // Registered only after the rename, so the registry does not name a database whose file is not
  // yet in place. If this fails, the unregistered file stays behind and the next import of the
  // same id deletes it first.
  if (auto r = state.registry_upsert_database(entry); !r) return std::unexpected(r.error());
  // Opens and caches the new database now, so its first command finds it open.
  auto cached = state.with_local_db(id, [](LocalDb&) -> StoreResult<void> { return {}; });
  // By now the database is registered, so a failure to open it early is passed over unless it is a
  // lock error; the entry is returned all the same.
  if (!cached && cached.error().kind == StoreError::Kind::Lock) return std::unexpected(cached.error());
  return entry;
}

}  // namespace zentrova::store
