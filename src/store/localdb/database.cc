/*
 * Defines the schema steps of a local database, opens it, records its changes in a temporary
 * journal and reads its documents back. Opening runs the migrations and yields a connection
 * without the journal; set_journaling installs that on first use and then flips the single flag in
 * the tracking table that the triggers test. The triggers are generated as SQL text from small
 * table descriptions, so a journal row has the same shape whichever table it comes from. Both
 * document queries step through one shared row loop, one building a JSON value and the other
 * gathering text in a buffer kept per thread.
 */
#include "store/localdb/database.h"

#include <sqlite3.h>

#include <string>

#include "base/json_compact.h"
#include "store/localdb/json.h"
#include "store/state/open.h"

namespace zentrova::store {

// Order matters: step 11 uses the column name that step 10 introduces, and the withdrawn steps
// keep their places so that later numbers don't shift. Step 4 swaps a key's "attribute:record"
// prefix for the value's id: with "a1" and "r1" the length is 2 + 2 + 2 = 6, so "a1:r1:x" matches
// on "a1:r1:" and keeps ":x" from position 6. Step 12 rebuilds patents because SQLite cannot alter
// a CHECK in place; its indexes are created last, since their names are free only once the old
// table is dropped.
const std::array<std::string_view, 12> kLocalMigrations = {
    // 1: the first schema.
    R"sql(
CREATE TABLE databases (
  id TEXT PRIMARY KEY,
  doc TEXT NOT NULL,
  exportDirty INTEGER NOT NULL DEFAULT 1
) STRICT;
CREATE TABLE pages (
  id TEXT PRIMARY KEY,
  doc TEXT NOT NULL
) STRICT;
CREATE TABLE charts (
  id TEXT PRIMARY KEY,
  page TEXT NOT NULL REFERENCES pages(id) ON DELETE CASCADE,
  doc TEXT NOT NULL
) STRICT;
CREATE INDEX by_page ON charts(page);
CREATE TABLE attributes (
  id TEXT PRIMARY KEY,
  object TEXT,
  doc TEXT NOT NULL
) STRICT;
CREATE INDEX by_object ON attributes(object);
CREATE TABLE products (
  id TEXT PRIMARY KEY,
  doc TEXT NOT NULL
) STRICT;
CREATE TABLE "values" (
  id TEXT PRIMARY KEY,
  record TEXT NOT NULL,
  attribute TEXT NOT NULL,
  doc TEXT NOT NULL
) STRICT;
CREATE UNIQUE INDEX by_record_and_attribute ON "values"(record, attribute);
CREATE INDEX by_attribute ON "values"(attribute);
CREATE TABLE patents (
  seq INTEGER PRIMARY KEY,
  pub TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL,
  corpus TEXT NOT NULL DEFAULT 'pending' CHECK (corpus IN ('pending', 'cached', 'missing'))
) STRICT;
CREATE INDEX by_corpus ON patents(corpus);
CREATE TABLE snapshots (
  key TEXT NOT NULL,
  version INTEGER NOT NULL,
  content TEXT NOT NULL,
  PRIMARY KEY (key, version)
) STRICT;
CREATE TABLE deltas (
  key TEXT NOT NULL,
  version INTEGER NOT NULL,
  clientId TEXT NOT NULL,
  steps TEXT NOT NULL,
  PRIMARY KEY (key, version)
) STRICT;
CREATE TABLE media (
  key TEXT PRIMARY KEY,
  name TEXT NOT NULL,
  mime TEXT NOT NULL,
  bytes BLOB NOT NULL,
  created_at INTEGER NOT NULL
) STRICT;
CREATE TABLE agents (
  id TEXT PRIMARY KEY,
  parent TEXT REFERENCES agents(id) ON DELETE CASCADE,
  lastMessageAt INTEGER NOT NULL,
  doc TEXT NOT NULL
) STRICT;
CREATE INDEX by_parent_and_last_message ON agents(parent, lastMessageAt DESC);
CREATE TABLE messages (
  agent TEXT NOT NULL REFERENCES agents(id) ON DELETE CASCADE,
  seq INTEGER NOT NULL,
  messageId TEXT NOT NULL,
  doc TEXT NOT NULL,
  PRIMARY KEY (agent, seq)
) STRICT;
CREATE UNIQUE INDEX by_agent_and_message ON messages(agent, messageId);
CREATE TABLE events (
  id TEXT PRIMARY KEY,
  created_at TEXT NOT NULL,
  doc TEXT NOT NULL
) STRICT;
CREATE INDEX by_created_at ON events(created_at);
)sql",
    // 2: withdrawn.
    "SELECT 1;",
    // 3: content hashes of media.
    R"sql(
ALTER TABLE media ADD COLUMN hash TEXT;
CREATE INDEX media_by_hash ON media(hash);
)sql",
    // 4: product links of values and table pages move to the "mapping" words.
    // Filters that are not objects are kept as they are.
    R"sql(
UPDATE "values" SET doc = json_set(doc, '$.target', json('{"kind":"product"}'))
WHERE json_type(doc, '$.value.summaries') = 'array'
  AND (json_type(doc, '$.target') IS NULL OR json_type(doc, '$.target') = 'null')
  AND attribute IN (SELECT id FROM products);
UPDATE OR IGNORE snapshots
SET key = v.id || substr(snapshots.key, length(v.attribute) + length(v.record) + 2)
FROM "values" AS v
WHERE v.doc ->> '$.target.kind' = 'product'
  AND substr(snapshots.key, 1, length(v.attribute) + length(v.record) + 2)
      = v.attribute || ':' || v.record || ':';
UPDATE OR IGNORE deltas
SET key = v.id || substr(deltas.key, length(v.attribute) + length(v.record) + 2)
FROM "values" AS v
WHERE v.doc ->> '$.target.kind' = 'product'
  AND substr(deltas.key, 1, length(v.attribute) + length(v.record) + 2)
      = v.attribute || ':' || v.record || ':';
UPDATE pages SET doc = json_set(doc, '$.settings.sorting.attribute', 'mapping')
WHERE doc ->> '$.type' = 'table'
  AND doc ->> '$.settings.sorting.attribute'
      = (CASE WHEN doc ->> '$.settings.object' = 'product' THEN 'patent' ELSE 'product' END);
UPDATE pages SET doc = json_set(doc, '$.settings.filters', (
  SELECT json_group_array(
           CASE WHEN (CASE WHEN f.type = 'object' THEN f.value ->> '$.columnId' END)
                     = (CASE WHEN pages.doc ->> '$.settings.object' = 'product'
                             THEN 'patent' ELSE 'product' END)
                THEN json_set(f.value, '$.columnId', 'mapping')
                ELSE json_quote(f.value) END)
  FROM json_each(pages.doc, '$.settings.filters') AS f))
WHERE doc ->> '$.type' = 'table'
  AND json_type(doc, '$.settings.filters') = 'array'
  AND EXISTS (
    SELECT 1 FROM json_each(pages.doc, '$.settings.filters') AS f
    WHERE (CASE WHEN f.type = 'object' THEN f.value ->> '$.columnId' END)
          = (CASE WHEN pages.doc ->> '$.settings.object' = 'product'
                  THEN 'patent' ELSE 'product' END));
)sql",
    // 5: one live value per record and attribute, or per claim.
    R"sql(
DROP INDEX by_record_and_attribute;
CREATE UNIQUE INDEX by_record_and_attribute ON "values"(record, attribute)
  WHERE doc ->> '$.claim' IS NULL;
CREATE UNIQUE INDEX by_record_and_attribute_and_claim
  ON "values"(record, attribute, doc ->> '$.claim')
  WHERE doc ->> '$.claim' IS NOT NULL;
)sql",
    // 6: claim values keep their claim inside the value object. The old
    // indexes go first: a value that loses its top-level claim would
    // otherwise collide in the claim-less index halfway through.
    R"sql(
DROP INDEX by_record_and_attribute;
DROP INDEX by_record_and_attribute_and_claim;
UPDATE "values" SET doc = json_remove(
  json_set(doc, '$.value', json_patch(
    json_object('kind', doc -> '$.target.kind', 'claim', doc -> '$.claim'),
    CASE
      WHEN json_type(doc, '$.value.matched') IN ('integer', 'real')
       AND json_type(doc, '$.value.total') IN ('integer', 'real')
      THEN json_object(
        'matched', doc -> '$.value.matched',
        'total', doc -> '$.value.total',
        'references', CASE WHEN json_type(doc, '$.value.references') = 'array'
                           THEN doc -> '$.value.references' ELSE json_array() END,
        'score', CASE WHEN json_type(doc, '$.value.score') IN ('integer', 'real')
                       AND doc ->> '$.value.score' >= 0
                      THEN doc -> '$.value.score' ELSE NULL END)
      ELSE json_object()
    END)),
  '$.claim', '$.target', '$.sorting', '$.search')
WHERE doc ->> '$.claim' IS NOT NULL AND doc ->> '$.target.kind' IS NOT NULL;
CREATE UNIQUE INDEX by_record_and_attribute ON "values"(record, attribute)
  WHERE doc ->> '$.value.claim' IS NULL;
CREATE UNIQUE INDEX by_record_and_attribute_and_value_claim
  ON "values"(record, attribute, doc ->> '$.value.claim')
  WHERE doc ->> '$.value.claim' IS NOT NULL;
CREATE INDEX by_record ON "values"(record);
)sql",
    // 7: withdrawn.
    "SELECT 1;",
    // 8: papers and standards.
    R"sql(
CREATE TABLE papers (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL,
  corpus TEXT NOT NULL DEFAULT 'pending' CHECK (corpus IN ('pending', 'cached', 'missing')),
  doc TEXT
) STRICT;
CREATE INDEX papers_by_corpus ON papers(corpus);
CREATE TABLE standards (
  seq INTEGER PRIMARY KEY,
  id TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL,
  corpus TEXT NOT NULL DEFAULT 'pending' CHECK (corpus IN ('pending', 'cached', 'missing')),
  doc TEXT
) STRICT;
CREATE INDEX standards_by_corpus ON standards(corpus);
ALTER TABLE databases ADD COLUMN paperExportDirty INTEGER NOT NULL DEFAULT 0;
ALTER TABLE databases ADD COLUMN standardExportDirty INTEGER NOT NULL DEFAULT 0;
)sql",
    // 9: the operation log and trash stamps on row tables.
    R"sql(
CREATE TABLE operations (
  id TEXT PRIMARY KEY,
  doc TEXT NOT NULL
) STRICT;
CREATE INDEX operations_by_step ON operations(doc ->> '$.step')
  WHERE doc ->> '$.step' IS NOT NULL;
CREATE INDEX operations_by_state_and_changed_at
  ON operations(doc ->> '$.state', doc ->> '$.changedAt')
  WHERE doc ->> '$.state' IS NOT NULL;
CREATE INDEX operations_by_stacked_at ON operations(doc ->> '$.stackedAt')
  WHERE doc ->> '$.stackedAt' IS NOT NULL;
CREATE INDEX operations_by_deleted_at ON operations(doc ->> '$.deletedAt')
  WHERE doc ->> '$.deletedAt' IS NOT NULL;
ALTER TABLE patents ADD COLUMN deletedAt INTEGER;
ALTER TABLE papers ADD COLUMN deletedAt INTEGER;
ALTER TABLE standards ADD COLUMN deletedAt INTEGER;
CREATE INDEX patents_by_deleted_at ON patents(deletedAt) WHERE deletedAt IS NOT NULL;
CREATE INDEX papers_by_deleted_at ON papers(deletedAt) WHERE deletedAt IS NOT NULL;
CREATE INDEX standards_by_deleted_at ON standards(deletedAt) WHERE deletedAt IS NOT NULL;
DROP INDEX by_record_and_attribute;
DROP INDEX by_record_and_attribute_and_value_claim;
CREATE UNIQUE INDEX by_record_and_attribute ON "values"(record, attribute)
  WHERE doc ->> '$.value.claim' IS NULL AND doc ->> '$.deletedAt' IS NULL;
CREATE UNIQUE INDEX by_record_and_attribute_and_value_claim
  ON "values"(record, attribute, doc ->> '$.value.claim')
  WHERE doc ->> '$.value.claim' IS NOT NULL AND doc ->> '$.deletedAt' IS NULL;
)sql",
    // 10: record counts and export versions move under metadata.
    R"sql(
UPDATE databases SET doc = json_set(
  json_remove(doc,
    '$.metadata.num_patents', '$.metadata.num_products', '$.metadata.num_papers',
    '$.metadata.num_standards', '$.metadata.export_version',
    '$.metadata.paper_export_version', '$.metadata.standard_export_version'),
  '$.metadata.counts', json_object(
    'patent', COALESCE(doc ->> '$.metadata.num_patents', 0),
    'product', COALESCE(doc ->> '$.metadata.num_products', 0),
    'paper', COALESCE(doc ->> '$.metadata.num_papers', 0),
    'standard', COALESCE(doc ->> '$.metadata.num_standards', 0)),
  '$.metadata.export_versions', json_object(
    'patent', COALESCE(doc ->> '$.metadata.export_version', 0),
    'paper', COALESCE(doc ->> '$.metadata.paper_export_version', 0),
    'standard', COALESCE(doc ->> '$.metadata.standard_export_version', 0)));
ALTER TABLE databases RENAME COLUMN exportDirty TO patentExportDirty;
)sql",
    // 11: every patent column export is rebuilt.
    R"sql(
UPDATE patents SET corpus = 'pending' WHERE corpus = 'cached';
UPDATE databases SET patentExportDirty = 1,
  doc = json_set(doc, '$.metadata.export_versions.patent', 0);
)sql",
    // 12: patents admit 'unreadable'.
    R"sql(
ALTER TABLE patents RENAME TO patents_checked;
CREATE TABLE patents (
  seq INTEGER PRIMARY KEY,
  pub TEXT NOT NULL UNIQUE,
  added_at INTEGER NOT NULL,
  corpus TEXT NOT NULL DEFAULT 'pending'
    CHECK (corpus IN ('pending', 'cached', 'missing', 'unreadable')),
  deletedAt INTEGER
) STRICT;
INSERT INTO patents (seq, pub, added_at, corpus, deletedAt)
  SELECT seq, pub, added_at, corpus, deletedAt FROM patents_checked;
DROP TABLE patents_checked;
CREATE INDEX by_corpus ON patents(corpus);
CREATE INDEX patents_by_deleted_at ON patents(deletedAt) WHERE deletedAt IS NOT NULL;
)sql",
};

namespace {

// The journal's word for a table and how SQL names it.
struct JournalTable {
  // Goes into the trigger's name and into the journal's tbl column, so it has to stay a plain
  // word.
  std::string_view word;
  // Differs from the word only for values, which is an SQL keyword and needs its quotes.
  std::string_view sql_name;
  // The column whose value becomes the journal's id; for patents this is pub, not seq.
  std::string_view key;
};

// Tables journalled by their whole doc text, before and after.
constexpr JournalTable kDocTables[] = {
    {"databases", "databases", "id"}, {"pages", "pages", "id"},
    {"charts", "charts", "id"},       {"attributes", "attributes", "id"},
    {"products", "products", "id"},   {"values", "\"values\"", "id"},
};
// Tables journalled as a small object built from the row's columns, see row_image.
constexpr JournalTable kRowTables[] = {
    {"patents", "patents", "pub"},
    {"papers", "papers", "id"},
    {"standards", "standards", "id"},
};

// Evaluated for every changed row, so journaling can be switched without creating or dropping
// triggers.
constexpr std::string_view kWhen = "WHEN (SELECT enabled FROM tracking) = 1";

// Builds one trigger that copies a change into the journal. The arguments id, before and after are
// SQL expressions pasted in unquoted, not values. For pages and "insert" the result is
// journal_pages_insert, firing AFTER INSERT ON main.pages and inserting ('pages', NEW.id, NULL,
// NEW.doc).
std::string trigger(const JournalTable& t, std::string_view event, std::string_view fires,
                    std::string_view id, std::string_view before, std::string_view after) {
  std::string s = "CREATE TEMP TRIGGER IF NOT EXISTS journal_";
  s += t.word;
  s += '_';
  s += event;
  s += " AFTER ";
  s += fires;
  // The schema name ties the temporary trigger to the table in the database file, not to one of
  // the same name in another schema.
  s += " ON main.";
  s += t.sql_name;
  s += ' ';
  s += kWhen;
  // The journal is named without its schema because SQLite does not accept a qualified table name
  // in an INSERT inside a trigger.
  s += " BEGIN INSERT INTO journal (tbl, id, before, after) VALUES ('";
  s += t.word;
  s += "', ";
  s += id;
  s += ", ";
  s += before;
  s += ", ";
  s += after;
  s += "); END;\n";
  return s;
}

// Returns an SQL expression, not JSON; SQLite evaluates it when the trigger fires. With "NEW" and
// patents it begins json_object('pub', NEW.pub, 'seq', NEW.seq. The doc column of papers and
// standards is not part of the image.
std::string row_image(const JournalTable& t, std::string_view row) {
  std::string r(row);
  return "json_object('" + std::string(t.key) + "', " + r + "." + std::string(t.key) + ", 'seq', " +
         r + ".seq, 'added_at', " + r + ".added_at, 'corpus', " + r + ".corpus, 'deletedAt', " + r +
         ".deletedAt)";
}

// Only assembles text: 3 triggers for snapshots, 6 × 3 for the document tables and 3 × 3 for the
// row tables, 30 in all. Each statement that creates something says IF NOT EXISTS, and the
// tracking row is added only to an empty table, so running the script again keeps the current
// switch and the journal's rows.
std::string journal_script() {
  // One transaction for the whole script: created one by one, each trigger
  // would commit a schema change of its own, which costs more than the rest
  // of opening the file.
  std::string s =
      "BEGIN;\n"
      "CREATE TEMP TABLE IF NOT EXISTS tracking (enabled INTEGER NOT NULL);\n"
      "INSERT INTO tracking (enabled) SELECT 0 WHERE NOT EXISTS (SELECT 1 FROM tracking);\n"
      "CREATE TEMP TABLE IF NOT EXISTS journal (seq INTEGER PRIMARY KEY, tbl TEXT NOT NULL, "
      "id TEXT NOT NULL, before TEXT, after TEXT);\n";
  // Snapshots are in neither list because their journal rows carry version numbers instead of the
  // content.
  const JournalTable snapshots{"snapshots", "snapshots", "key"};
  // 'from' is the next lower snapshot version of the same key, null for the first one. 'head' is
  // the version reached by the newest delta: a delta at version 7 with 3 steps gives 10, and no
  // deltas give null.
  s += trigger(snapshots, "insert", "INSERT", "NEW.key", "NULL",
               "json_object('version', NEW.version, "
               "'from', (SELECT MAX(version) FROM main.snapshots "
               "WHERE key = NEW.key AND version < NEW.version), "
               "'head', (SELECT version + json_array_length(steps) FROM main.deltas "
               "WHERE key = NEW.key ORDER BY version DESC LIMIT 1))");
  s += trigger(snapshots, "update", "UPDATE", "NEW.key", "json_object('version', OLD.version)",
               "json_object('version', NEW.version)");
  s += trigger(snapshots, "delete", "DELETE", "OLD.key", "json_object('version', OLD.version)",
               "NULL");
  for (const auto& t : kDocTables) {
    std::string key(t.key);
    s += trigger(t, "insert", "INSERT", "NEW." + key, "NULL", "NEW.doc");
    // Fires only when an UPDATE sets doc, so changing just an export flag on databases leaves no
    // journal row.
    s += trigger(t, "update", "UPDATE OF doc", "NEW." + key, "OLD.doc", "NEW.doc");
    s += trigger(t, "delete", "DELETE", "OLD." + key, "OLD.doc", "NULL");
  }
  for (const auto& t : kRowTables) {
    std::string key(t.key);
    s += trigger(t, "insert", "INSERT", "NEW." + key, "NULL", row_image(t, "NEW"));
    // Only updates that set deletedAt are journalled; moving corpus from 'pending' to 'cached' is
    // not.
    s += trigger(t, "update", "UPDATE OF deletedAt", "NEW." + key, row_image(t, "OLD"),
                 row_image(t, "NEW"));
    s += trigger(t, "delete", "DELETE", "OLD." + key, row_image(t, "OLD"), "NULL");
  }
  s += "COMMIT;\n";
  return s;
}

}  // namespace

// Call it outside a transaction: the script starts with its own BEGIN, which SQLite refuses inside
// an open one.
StoreResult<void> install_change_journal(Connection& conn) {
  // Built once per process, as the text is the same for every connection.
  static const std::string script = journal_script();
  auto r = conn.exec(script);
  // A statement failing halfway leaves the script's transaction open, so it is ended here. The
  // rollback's own result is ignored and the caller gets the first error.
  if (!r) (void)conn.exec("ROLLBACK");
  return r;
}

StoreResult<LocalDb> open_local_database(const std::filesystem::path& path) {
  auto conn = open_store_db(path, kLocalMigrations);
  if (!conn) return std::unexpected(conn.error());
  // Runs on every open, after the migrations, since 'unreadable' exists as a state only from step
  // 12 on.
  if (auto r = conn->exec("UPDATE patents SET corpus = 'pending' WHERE corpus = 'unreadable'"); !r)
    return std::unexpected(r.error());
  return LocalDb{std::move(*conn)};
}

StoreResult<void> ensure_change_journal(LocalDb& db) {
  if (db.journal_installed) return {};
  if (auto r = install_change_journal(db.conn); !r) return r;
  // Set only after success, so a failed installation is tried again on the next call.
  db.journal_installed = true;
  return {};
}

// The first call on a connection must come outside a transaction, because it may install the
// journal. Later calls may run inside one; tracking is an ordinary transactional table, so a
// rollback also undoes a switch made in that transaction.
StoreResult<void> set_journaling(LocalDb& db, bool on) {
  // Needed for switching off too: without the tracking table the UPDATE would fail.
  if (auto r = ensure_change_journal(db); !r) return r;
  return db.conn.exec(on ? "UPDATE tracking SET enabled = 1" : "UPDATE tracking SET enabled = 0");
}

namespace {

// Hands each result row's first column to `each` as SQLite's own copy of the
// text, in row order; stops at the first row that is no text or that `each`
// refuses.
template <class Each>
StoreResult<void> for_each_doc_text(Connection& conn, std::string_view sql, std::initializer_list<SqlValue> params,
                                    Each&& each) {
  auto stmt = conn.cached(sql);
  if (!stmt) return std::unexpected(stmt.error());
  Statement& s = **stmt;
  if (auto b = s.bind_all(params); !b) return std::unexpected(b.error());
  for (;;) {
    auto row = s.step();
    if (!row) return std::unexpected(row.error());
    if (!*row) break;
    // Tested before the text is fetched, because sqlite3_column_text would quietly convert a
    // number to text. NULL is refused here as well.
    if (s.column_type(0) != SQLITE_TEXT) {
      // The error is taken while the statement still stands on the row; after the reset there is
      // no current row to describe.
      auto error = s.strict_text(0).error();
      s.reset();
      return std::unexpected(error);
    }
    // Points into SQLite's memory and is valid only until the next step or reset, so `each` has to
    // copy or parse what it wants to keep. The byte count keeps text with embedded NULs whole.
    std::string_view text(reinterpret_cast<const char*>(sqlite3_column_text(s.raw(), 0)),
                          static_cast<std::size_t>(sqlite3_column_bytes(s.raw(), 0)));
    if (auto r = each(text); !r) {
      // Leaving the loop early would otherwise keep the statement active, and with it the read it
      // holds on the database.
      s.reset();
      return r;
    }
  }
  s.reset();
  return {};
}

}  // namespace

StoreResult<Json> query_docs(Connection& conn, std::string_view sql,
                             std::initializer_list<SqlValue> params) {
  Json out = Json::array();
  // Refers to the array inside `out`, so elements added to it are the answer itself. With no rows
  // the answer is an empty array, not null.
  auto& docs = out.get_ref<Json::array_t&>();
  // Parsed straight from SQLite's own copy into the answer's new element.
  auto r = for_each_doc_text(conn, sql, params,
                             [&](std::string_view text) { return parse_json_into(text, docs.emplace_back()); });
  // Rows parsed before the error are dropped with `out`; a caller never gets a partial list.
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<std::string> gathered_text(const std::function<StoreResult<void>(std::string&)>& fill) {
  // A fresh string grown by doubling to a megabyte lands in new pages on
  // every call (the freed memory goes back to the system in between), and
  // those page faults cost more than the rest of a query; a buffer kept by
  // the thread is grown once.
  constexpr std::size_t kKeptCapacity = std::size_t{32} << 20;
  // One buffer per thread needs no lock, but a nested call on the same thread would clear the
  // outer call's text, hence the ban on calling it from `fill`.
  thread_local std::string gathered;
  // Empties the text but in practice keeps the capacity, which is the point of the buffer.
  gathered.clear();
  auto r = fill(gathered);
  std::string out;
  // Copied, not moved: a move would hand the grown buffer to the caller and the next call would
  // have to grow a new one.
  if (r) out = gathered;
  // Keeps one huge answer from pinning its memory to the thread. The limit is 32 × 1,048,576 =
  // 33,554,432 bytes: a 5 MB buffer stays, a 40 MB one is released by the swap, which clear()
  // would not do. This also happens when `fill` failed.
  if (gathered.capacity() > kKeptCapacity) std::string().swap(gathered);
  if (!r) return std::unexpected(r.error());
  return out;
}

StoreResult<std::string> query_docs_text(Connection& conn, std::string_view sql,
                                         std::initializer_list<SqlValue> params) {
  return gathered_text([&](std::string& out) -> StoreResult<void> {
    out += '[';
    // Shared by the rows that need rewriting, so they don't each start from a new value.
    Json scratch;
    auto r = for_each_doc_text(conn, sql, params, [&](std::string_view text) -> StoreResult<void> {
      // A size above 1 means an element already follows the bracket. For {"a":1} and {"b":2} the
      // size is 1 at the first row, so no comma, and 8 at the second, giving [{"a":1},{"b":2}].
      if (out.size() > 1) out += ',';
      // The quick path copies the bytes without building a value. Text with extra spaces, for
      // example, fails the test and takes the slower path below.
      if (base::is_compact_json(text, kMaxJsonDepth)) {
        out += text;
        return {};
      }
      if (auto parsed = parse_json_into(text, scratch); !parsed) return parsed;
      append_compact_json(out, scratch);
      return {};
    });
    // Added even after a failure, which does no harm because gathered_text discards the text when
    // an error is returned.
    out += ']';
    return r;
  });
}

}  // namespace zentrova::store
