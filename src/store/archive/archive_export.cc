/*
 * Exports one SQLite database as a ZIP archive of NDJSON tables, a README, a manifest and the
 * attachments' bytes, leaving out rows in the trash and rows that depend on them. It first
 * collects the trashed ids, then builds the tables' texts in memory, and only then writes, because
 * the manifest precedes the tables and needs their row counts. The walk over the tables also fills
 * a shared set of left-out ids that later tables are checked against, so the order of the tables
 * matters. The archive is returned as one string or goes out through a sink, and the first error
 * ends the export.
 */
#include "store/archive/archive_export.h"

#include <sqlite3.h>

#include <memory>
#include <set>
#include <unordered_set>
#include <vector>

#include "store/archive/archive_format.h"
#include "store/archive/zip_writer.h"
#include "store/localdb/json.h"
#include "store/state/open.h"

namespace zentrova::store {

namespace {

using IdSet = std::unordered_set<std::string>;

std::unexpected<StoreError> write_failure(const std::string& message) {
  return io_error("could not write the database archive: " + message);
}

// Steps `sql` and calls fn(statement) for each row; the first error of
// either ends the walk.
template <class F>
StoreResult<void> each_row(Connection& conn, std::string_view sql, F&& fn) {
  auto stmt = conn.prepare(sql);
  if (!stmt) return std::unexpected(stmt.error());
  for (;;) {
    auto row = stmt->step();
    if (!row) return std::unexpected(row.error());
    if (!*row) return {};
    if (auto r = fn(*stmt); !r) return r;
  }
}

// Checks the stored type before reading, since SQLite's own integer read converts silently: a text
// such as 'abc' would come back as 0. NULL is refused as well.
StoreResult<std::int64_t> strict_int(const Statement& s, int col) {
  if (s.column_type(col) != SQLITE_INTEGER)
    return std::unexpected(StoreError::sqlite("invalid column type at index " + std::to_string(col) +
                                              ", expected integer"));
  return s.int64(col);
}

// Adds the first column of each row to `into` and hands the set back, so a caller can gather
// several queries into one set by passing the last result in again. An id that is not text fails
// the whole query.
StoreResult<IdSet> query_id_set(Connection& conn, std::string_view sql, IdSet into = {}) {
  auto r = each_row(conn, sql, [&](Statement& s) -> StoreResult<void> {
    auto id = s.strict_text(0);
    if (!id) return std::unexpected(id.error());
    into.insert(std::move(*id));
    return {};
  });
  if (!r) return std::unexpected(r.error());
  return into;
}

// One NDJSON entry being built: its rows' canonical texts, deflated when the
// archive is written.
struct Table {
  std::string name;
  std::string text;
  std::int64_t rows = 0;

  StoreResult<void> add(const Json& row) {
    auto text = canonical_json_text(row);
    if (!text) return std::unexpected(text.error());
    // What the import would refuse is not written.
    if (text->size() > kArchiveMaxRowBytes) return io_error(name + ".ndjson: " + row_too_large_message());
    // A table's whole text is held in memory, so running out of it, or past the longest string
    // allowed, is turned into a store error here instead of leaving as an exception. `rows` goes
    // up only once the line and its newline are in, which keeps the manifest's count equal to the
    // lines written.
    try {
      this->text.append(*text).push_back('\n');
    } catch (const std::bad_alloc&) {
      return write_failure("out of memory");
    } catch (const std::length_error&) {
      return write_failure("out of memory");
    }
    ++rows;
    return {};
  }
};

// A missing `deletedAt` and a JSON null both mean the row is not in the trash. The SQL in
// `trash_sets` agrees, as `->>` gives NULL for both.
bool in_trash(const Json& row) {
  const Json* d = json_member(row, "deletedAt");
  return d && !d->is_null();
}

// `attributes` and `records` are complete before the first table is read. `left_out` starts as a
// copy of `records` and grows while `document_table` drops rows, so it is complete only after the
// last document table.
struct TrashSets {
  IdSet attributes;
  IdSet records;
  IdSet left_out;  // the trashed records and every row that went
};

// Tests each part of an id joined with '+'. For "a+b" the first pass looks up "a" and the second,
// starting at 2, finds no further '+' and looks up "b". An id without '+' is looked up whole.
// After a trailing '+' `start` equals the length, which `substr` still accepts and answers with an
// empty part.
bool names_trashed_record(const std::string& attribute, const IdSet& records) {
  std::size_t start = 0;
  for (;;) {
    std::size_t end = attribute.find('+', start);
    if (records.contains(attribute.substr(start, end - start))) return true;
    if (end == std::string::npos) return false;
    start = end + 1;
  }
}

// Decides from the row and the sets gathered so far; the caller records the id of a row that is
// refused. The database's own row is kept whatever it holds, so the test for it must stay ahead of
// the trash test.
bool keep_exported_row(std::string_view table, const Json& row, const TrashSets& trash) {
  if (table == "databases") return true;
  if (in_trash(row)) return false;
  // A page can belong to a record through its settings: with {"settings":{"record":"r1"}} it goes
  // when r1 is in the trash, though the page itself has no `deletedAt`.
  if (table == "pages") {
    const Json* settings = json_member(row, "settings");
    const Json* record = settings ? json_member(*settings, "record") : nullptr;
    return !(record && record->is_string() && trash.records.contains(record->get<std::string>()));
  }
  // Relies on the pages having been walked already, since dropped pages enter `left_out` only
  // then.
  if (table == "charts") return !trash.left_out.contains(json_string_or_empty(row, "page"));
  // A value goes with its attribute or its record, and also when its attribute id is a joined one
  // that has a trashed record among its parts.
  if (table == "values") {
    std::string attribute = json_string_or_empty(row, "attribute");
    return !(trash.attributes.contains(attribute) || trash.records.contains(json_string_or_empty(row, "record")) ||
             names_trashed_record(attribute, trash.records));
  }
  return true;
}

// Products keep `deletedAt` inside their JSON document, while patents, papers and standards have
// it as a column. Patents are identified by `pub`, the others by `id`, and all four kinds share
// one set.
StoreResult<TrashSets> trash_sets(Connection& conn) {
  TrashSets t;
  auto attributes = query_id_set(conn, "SELECT id FROM attributes WHERE doc ->> '$.deletedAt' IS NOT NULL");
  if (!attributes) return std::unexpected(attributes.error());
  t.attributes = std::move(*attributes);
  IdSet records;
  for (std::string_view sql : {"SELECT id FROM products WHERE doc ->> '$.deletedAt' IS NOT NULL",
                               "SELECT pub FROM patents WHERE deletedAt IS NOT NULL",
                               "SELECT id FROM papers WHERE deletedAt IS NOT NULL",
                               "SELECT id FROM standards WHERE deletedAt IS NOT NULL"}) {
    // The set is moved through the call and back, so the ids of all four queries add up without
    // being copied.
    auto r = query_id_set(conn, sql, std::move(records));
    if (!r) return std::unexpected(r.error());
    records = std::move(*r);
  }
  t.records = std::move(records);
  t.left_out = t.records;
  return t;
}

// The JSON of a stored text, or `fallback(text)` when it is not JSON.
template <class F>
Json json_or(const std::string& text, F&& fallback) {
  auto parsed = parse_json(text);
  return parsed ? std::move(*parsed) : fallback(text);
}

// What is needed to write one attachment later: `rowid` finds its bytes again and `size` is the
// length declared for its entry.
struct MediaRow {
  std::int64_t rowid = 0;
  std::string key;
  std::string path;
  std::size_t size = 0;
};

// Good for one `run` only: the tables, media rows and trash sets gather in the members and are not
// reset. It keeps a reference to the connection, which must outlive it.
class Exporter {
 public:
  Exporter(Connection& conn, ZipLimits limits) : conn_(conn), limits_(limits) {}

  StoreResult<std::string> run(ZipWriter::Sink sink = {}) {
    auto trash = trash_sets(conn_);
    if (!trash) return std::unexpected(trash.error());
    trash_ = std::move(*trash);
    // Pages must come before charts, which are dropped along with their page. All of these must
    // come before the snapshots and deltas, which are matched against the finished `left_out`.
    for (std::string_view name : {"databases", "pages", "charts", "attributes", "products", "values"})
      if (auto r = document_table(name); !r) return std::unexpected(r.error());
    if (auto r = record_table("patents", "SELECT seq, pub, added_at, corpus FROM patents WHERE deletedAt IS NULL "
                                         "ORDER BY seq",
                              true, true);
        !r)
      return std::unexpected(r.error());
    for (std::string_view name : {"papers", "standards"}) {
      std::string sql = "SELECT seq, id, added_at FROM " + std::string(name) + " WHERE deletedAt IS NULL ORDER BY seq";
      if (auto r = record_table(name, sql, false, false); !r) return std::unexpected(r.error());
    }
    if (auto r = snapshots(); !r) return std::unexpected(r.error());
    if (auto r = deltas(); !r) return std::unexpected(r.error());
    if (auto r = events(); !r) return std::unexpected(r.error());
    if (auto r = media_rows(); !r) return std::unexpected(r.error());
    return write(std::move(sink));
  }

 private:
  // The reference points into `tables_` and holds only until the next table is added, so a table
  // has to be filled before another is begun. A table begun here gets its entry even if no row
  // follows.
  Table& begin_table(std::string_view name) {
    tables_.push_back(Table{std::string(name), {}, 0});
    return tables_.back();
  }

  StoreResult<void> document_table(std::string_view name) {
    Table& table = begin_table(name);
    // The name is quoted because `values` is an SQL keyword.
    std::string sql = "SELECT doc FROM \"" + std::string(name) + "\"";
    auto r = each_row(conn_, sql, [&](Statement& s) -> StoreResult<void> {
      auto text = s.strict_text(0);
      if (!text) return std::unexpected(text.error());
      auto doc = parse_json(*text);
      if (!doc) return std::unexpected(doc.error());
      // No row written yet means this is the first one, since `keep_exported_row` never drops a
      // row of `databases`. With two rows, the archive's id and name come from the first and both
      // rows are exported.
      if (name == "databases" && table.rows == 0) {
        database_id_ = json_string_or_empty(*doc, "_id");
        database_name_ = archive_database_name(*doc);
      }
      if (!keep_exported_row(name, *doc, trash_)) {
        // Remembers the dropped id for the tables still to come: a dropped page takes its charts
        // with it, and snapshots and deltas stored under the id are skipped too.
        trash_.left_out.insert(json_string_or_empty(*doc, "_id"));
        return {};
      }
      return table.add(*doc);
    });
    return r;
  }

  // patents (pub and corpus) or papers and standards (id); the latter only
  // when they have a row.
  StoreResult<void> record_table(std::string_view name, const std::string& sql, bool is_patents, bool always) {
    // Built outside `tables_`, so that an empty optional table can be discarded without leaving an
    // entry or a manifest count behind.
    Table table{std::string(name), {}, 0};
    auto r = each_row(conn_, sql, [&](Statement& s) -> StoreResult<void> {
      auto seq = strict_int(s, 0);
      if (!seq) return std::unexpected(seq.error());
      auto id = s.strict_text(1);
      if (!id) return std::unexpected(id.error());
      auto added = strict_int(s, 2);
      if (!added) return std::unexpected(added.error());
      Json row = {{"seq", *seq}, {is_patents ? "pub" : "id", std::move(*id)}, {"added_at", *added}};
      if (is_patents) {
        auto corpus = s.strict_text(3);
        if (!corpus) return std::unexpected(corpus.error());
        row["corpus"] = std::move(*corpus);
      }
      return table.add(row);
    });
    if (!r) return r;
    if (!always && table.rows == 0) return {};
    // Reached only when papers or standards have a row; the README text depends on it.
    if (!is_patents) with_records_paragraph_ = true;
    tables_.push_back(std::move(table));
    return {};
  }

  StoreResult<void> snapshots() {
    Table& table = begin_table("snapshots");
    auto r = each_row(conn_, "SELECT key, version, content FROM snapshots", [&](Statement& s) -> StoreResult<void> {
      auto key = s.strict_text(0);
      if (!key) return std::unexpected(key.error());
      if (trash_.left_out.contains(*key)) return {};
      auto version = strict_int(s, 1);
      if (!version) return std::unexpected(version.error());
      auto content = s.strict_text(2);
      if (!content) return std::unexpected(content.error());
      // Content that is JSON is embedded as JSON, and anything else is kept as a string: {"a":1}
      // becomes an object, while the bare word hello becomes "hello".
      Json row = {{"key", std::move(*key)},
                  {"version", *version},
                  {"content", json_or(*content, [](const std::string& t) { return Json(t); })}};
      return table.add(row);
    });
    return r;
  }

  StoreResult<void> deltas() {
    Table& table = begin_table("deltas");
    auto r = each_row(conn_, "SELECT key, version, clientId, steps FROM deltas", [&](Statement& s) -> StoreResult<void> {
      auto key = s.strict_text(0);
      if (!key) return std::unexpected(key.error());
      if (trash_.left_out.contains(*key)) return {};
      auto version = strict_int(s, 1);
      if (!version) return std::unexpected(version.error());
      auto client = s.strict_text(2);
      if (!client) return std::unexpected(client.error());
      auto steps = s.strict_text(3);
      if (!steps) return std::unexpected(steps.error());
      // Unlike snapshot content, text that does not parse is not carried over: the client becomes
      // null and the steps an empty array, so the delta keeps its key and version.
      Json row = {{"key", std::move(*key)},
                  {"version", *version},
                  {"clientId", json_or(*client, [](const std::string&) { return Json(nullptr); })},
                  {"steps", json_or(*steps, [](const std::string&) { return Json::array(); })}};
      return table.add(row);
    });
    return r;
  }

  // Events are not matched against `left_out`, so those about dropped rows are written too. One
  // that does not parse becomes a null line and still counts as a row.
  StoreResult<void> events() {
    Table& table = begin_table("events");
    auto r = each_row(conn_, "SELECT doc FROM events ORDER BY created_at", [&](Statement& s) -> StoreResult<void> {
      auto text = s.strict_text(0);
      if (!text) return std::unexpected(text.error());
      return table.add(json_or(*text, [](const std::string&) { return Json(nullptr); }));
    });
    return r;
  }

  // The names and sizes only; the bytes are copied straight from SQLite
  // into the archive later, so no attachment is held twice.
  StoreResult<void> media_rows() {
    std::set<std::string> used;
    media_ndjson_.name = "media";
    auto r = each_row(conn_, "SELECT key, name, mime, created_at, length(bytes), rowid FROM media",
                      [&](Statement& s) -> StoreResult<void> {
                        auto key = s.strict_text(0);
                        if (!key) return std::unexpected(key.error());
                        auto name = s.strict_text(1);
                        if (!name) return std::unexpected(name.error());
                        auto mime = s.strict_text(2);
                        if (!mime) return std::unexpected(mime.error());
                        auto created = strict_int(s, 3);
                        if (!created) return std::unexpected(created.error());
                        std::string path = media_entry_name(*name, *key, *mime, used);
                        Json row = {{"key", *key},
                                    {"name", std::move(*name)},
                                    {"mime", std::move(*mime)},
                                    {"created_at", *created},
                                    {"path", path}};
                        // The row above took copies of `key` and `path`, so both can be moved
                        // here. Each media row adds one element here and one line below, which
                        // keeps the manifest's "files" and "media.ndjson" counts equal.
                        media_.push_back({s.int64(5), std::move(*key), std::move(path),
                                          static_cast<std::size_t>(s.int64(4))});
                        return media_ndjson_.add(row);
                      });
    return r;
  }

  StoreResult<std::string> write(ZipWriter::Sink sink) {
    std::int64_t now = now_millis();
    ArchiveManifest manifest{database_id_, database_name_, {}, now};
    for (const Table& t : tables_) manifest.entries[t.name + ".ndjson"] = t.rows;
    manifest.entries["media.ndjson"] = media_ndjson_.rows;
    manifest.entries["files"] = static_cast<std::int64_t>(media_.size());
    auto manifest_text = manifest.text();
    if (!manifest_text) return std::unexpected(manifest_text.error());
    std::string readme = archive_readme(with_records_paragraph_);
    // Checked before the writer exists, so a sink receives nothing of an archive that is over the
    // limits.
    if (auto r = within_limits(readme.size() + manifest_text->size()); !r) return std::unexpected(r.error());

    // At most: Deflate only shrinks the texts.
    std::size_t size = ZipWriter::kEndOverhead + readme.size() + manifest_text->size() +
                       ZipWriter::entry_overhead("manifest.json") * 2 + media_ndjson_.text.size() +
                       ZipWriter::entry_overhead("media.ndjson");
    for (const Table& t : tables_) size += t.text.size() + ZipWriter::entry_overhead(t.name + ".ndjson");
    for (const MediaRow& m : media_) size += m.size + ZipWriter::entry_overhead(m.path);

    // Noted before the move below, after which `sink` can no longer be asked.
    bool streaming = static_cast<bool>(sink);
    ZipWriter zip = streaming ? ZipWriter(now, std::move(sink)) : ZipWriter(now);
    if (!streaming) zip.reserve(size);
    auto written = [](const std::expected<void, std::string>& r) -> StoreResult<void> {
      if (!r) return write_failure(r.error());
      return {};
    };
    if (auto r = written(zip.add_deflated("README.md", readme)); !r) return std::unexpected(r.error());
    if (auto r = written(zip.add_deflated("manifest.json", *manifest_text)); !r) return std::unexpected(r.error());
    // Swapping with a temporary frees the buffer, where `clear` would keep its capacity; the texts
    // therefore shrink away while the archive grows.
    for (Table& t : tables_) {
      if (auto r = written(zip.add_deflated(t.name + ".ndjson", t.text)); !r) return std::unexpected(r.error());
      std::string().swap(t.text);  // release the text early
    }
    if (auto r = written(zip.add_deflated("media.ndjson", media_ndjson_.text)); !r) return std::unexpected(r.error());

    // Each attachment goes from SQLite into the archive a piece at a time.
    for (const MediaRow& m : media_) {
      // The writer's callback can report only a string, so the full store error is kept here and
      // returned ahead of the writer's version of it. The blob handle belongs to this one
      // attachment and closes at the end of the pass.
      std::optional<StoreError> failed;
      std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)> blob(nullptr, sqlite3_blob_close);
      auto r = zip.add_stored_from(m.path, m.size, [&](std::span<std::uint8_t> dest, std::uint64_t offset)
                                                       -> std::expected<void, std::string> {
        if (auto read = read_media_bytes(blob, m, dest, offset); !read) {
          failed = read.error();
          return std::unexpected(read.error().message);
        }
        return {};
      });
      if (failed) return std::unexpected(*failed);
      if (auto w = written(r); !w) return std::unexpected(w.error());
    }
    auto out = zip.finish();
    if (!out) return write_failure(out.error());
    return std::move(*out);
  }

  // The entries and uncompressed bytes the archive will declare, held to the
  // limits the import reads with. `fixed` is README and manifest.
  StoreResult<void> within_limits(std::uint64_t fixed) const {
    // README and manifest, the tables, media.ndjson and the attachments. Without papers or
    // standards there are 10 tables, so 3 attachments give 2 + 10 + 1 + 3 = 16 entries. Reaching a
    // limit exactly is allowed.
    std::uint64_t entries = 2 + tables_.size() + 1 + media_.size();
    std::uint64_t bytes = fixed + media_ndjson_.text.size();
    for (const Table& t : tables_) bytes += t.text.size();
    for (const MediaRow& m : media_) bytes += m.size;
    if (entries > limits_.max_entries)
      return io_error("this database is too large for an archive: it needs " + std::to_string(entries) +
                      " entries, and an archive holds at most " + std::to_string(limits_.max_entries));
    if (bytes > limits_.max_total_uncompressed)
      return io_error("this database is too large for an archive: it holds " + std::to_string(bytes) +
                      " bytes, and an archive holds at most " + std::to_string(limits_.max_total_uncompressed));
    return {};
  }

  // `dest.size()` bytes of one media row from `offset` on, through `blob`,
  // which the first call opens.
  StoreResult<void> read_media_bytes(std::unique_ptr<sqlite3_blob, int (*)(sqlite3_blob*)>& blob, const MediaRow& m,
                                     std::span<std::uint8_t> dest, std::uint64_t offset) {
    if (!blob) {
      sqlite3_blob* opened = nullptr;
      int rc = sqlite3_blob_open(conn_.raw(), "main", "media", "bytes", m.rowid, 0, &opened);
      // The handle is owned before the result is checked, so every return path closes it.
      blob.reset(opened);
      if (rc != SQLITE_OK) return std::unexpected(conn_.last_error());
      // The entry was declared with the length `media_rows` read. If that was 10 bytes and the
      // blob now has 12, the export stops instead of writing an entry that does not match its row.
      if (static_cast<std::size_t>(sqlite3_blob_bytes(opened)) != m.size)
        return io_error("media rows changed while the archive was written");
    }
    if (dest.empty()) return {};
    // SQLite gives a blob's length as an int and `m.size` was found equal to it, so a piece within
    // the blob fits both casts.
    if (sqlite3_blob_read(blob.get(), dest.data(), static_cast<int>(dest.size()), static_cast<int>(offset)) !=
        SQLITE_OK)
      return std::unexpected(conn_.last_error());
    return {};
  }

  Connection& conn_;
  ZipLimits limits_;
  TrashSets trash_;
  // In the order of their entries in the archive.
  std::vector<Table> tables_;
  // Kept apart from `tables_`, so the manifest, the size estimate and the limits each have to add
  // it themselves.
  Table media_ndjson_;
  std::vector<MediaRow> media_;
  std::string database_id_;
  // Stands when `databases` has no row; the id is then empty.
  std::string database_name_ = std::string(kUntitledDatabase);
  bool with_records_paragraph_ = false;
};

}  // namespace

StoreResult<std::string> export_database_archive(LocalDb& db, ZipLimits limits) {
  return Exporter(db.conn, limits).run();
}

StoreResult<std::string> local_export_archive(StoreState& state, std::string_view id) {
  return state.with_local_db(id, [](LocalDb& db) { return export_database_archive(db); });
}

// `run` returns a string in either mode; here the archive has gone through the sink, so only
// success or the error is passed on. On an error the sink may already have received part of the
// archive.
StoreResult<void> export_database_archive_to(LocalDb& db, const ZipWriter::Sink& sink, ZipLimits limits) {
  auto r = Exporter(db.conn, limits).run(sink);
  if (!r) return std::unexpected(r.error());
  return {};
}

StoreResult<void> local_export_archive_to(StoreState& state, std::string_view id, const ZipWriter::Sink& sink) {
  return state.with_local_db(id, [&](LocalDb& db) { return export_database_archive_to(db, sink); });
}

}  // namespace zentrova::store
