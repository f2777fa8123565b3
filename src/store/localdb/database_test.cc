/*
 * Opens local databases in temporary files or in memory and checks what SQLite itself reports
 * about them. The schema tests compare a new file with hand-written tables and indexes, while the
 * migration tests first build a file at an older version, fill it, and let open_local_database
 * bring it up to date. The journal tests install the change journal on an open connection, switch
 * tracking on and read back the rows that ordinary SQL statements leave in it. The last test
 * covers query_docs, the helper through which many of the others read their results.
 */
#include "store/localdb/database.h"

#include <map>
#include <regex>

#include <gtest/gtest.h>

#include "store/state/open.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

using testing::TempDir;

// Column as "name TYPE [NOT NULL] [DEFAULT x] [PKn]".
std::vector<std::string> columns_of(Connection& c, const std::string& table) {
  auto s = c.prepare("SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
  EXPECT_TRUE(s);
  SqlValue args[] = {std::string_view(table)};
  EXPECT_TRUE(s->bind_all(args));
  std::vector<std::string> out;
  // A failing step counts as the end of the rows, so an error shows up as a list that is too short
  // in the caller's comparison.
  while (s->step().value_or(false)) {
    std::string col = s->text(0) + " " + s->text(1);
    // STRICT tables make key columns NOT NULL by themselves.
    if (s->int64(2) && !s->int64(4)) col += " NOT NULL";
    if (!s->is_null(3)) col += " DEFAULT " + s->text(3);
    if (s->int64(4)) col += " PK" + std::to_string(s->int64(4));
    out.push_back(col);
  }
  return out;
}

std::vector<std::string> foreign_keys_of(Connection& c, const std::string& table) {
  auto s = c.prepare("SELECT \"from\", \"table\", \"to\", on_delete FROM pragma_foreign_key_list(?1)");
  EXPECT_TRUE(s);
  SqlValue args[] = {std::string_view(table)};
  EXPECT_TRUE(s->bind_all(args));
  std::vector<std::string> out;
  while (s->step().value_or(false))
    out.push_back(s->text(0) + " -> " + s->text(1) + "(" + s->text(2) + ") " + s->text(3));
  return out;
}

// SQLite keeps the text of a CREATE INDEX statement as it was written, line breaks included.
// Folding each run of whitespace into one space lets the expected text be compared without regard
// to layout.
std::string squeeze(std::string s) {
  return std::regex_replace(s, std::regex("\\s+"), " ");
}

struct IndexFacts {
  std::string table;
  // Entries follow the order of the index, so {"record", "attribute"} and {"attribute", "record"}
  // are different keys.
  std::vector<std::string> key;  // column names; "expr" for an expression, "-desc" suffix
  bool unique = false;
  std::string sql;               // whitespace squeezed
};

std::map<std::string, IndexFacts> named_indexes(Connection& c) {
  std::map<std::string, IndexFacts> out;
  // Indexes that SQLite makes by itself for PRIMARY KEY and UNIQUE constraints have a null sql, so
  // this condition leaves just those created by a CREATE INDEX statement. The UNIQUE constraints
  // are checked separately in the schema test.
  auto s = c.prepare(
      "SELECT name, tbl_name, sql FROM sqlite_schema WHERE type = 'index' AND sql IS NOT NULL");
  EXPECT_TRUE(s);
  while (s->step().value_or(false)) {
    IndexFacts f;
    f.table = s->text(1);
    f.sql = squeeze(s->text(2));
    // Searching backwards from position 0 can match at the very start only, which makes this a
    // prefix test.
    f.unique = f.sql.rfind("CREATE UNIQUE INDEX", 0) == 0;
    auto cols = c.prepare("SELECT cid, name, desc FROM pragma_index_xinfo(?1) WHERE key = 1");
    // The argument below is only a view, so the text needs an owner that lives through the inner
    // loop.
    std::string name = s->text(0);
    SqlValue args[] = {std::string_view(name)};
    EXPECT_TRUE(cols && cols->bind_all(args));
    while (cols->step().value_or(false)) {
      // A column id of -2 marks an expression, which has no name to read. What the expression says
      // is checked through the sql text instead.
      std::string k = cols->int64(0) == -2 ? "expr" : cols->text(1);
      if (cols->int64(2)) k += "-desc";
      f.key.push_back(k);
    }
    out[name] = f;
  }
  return out;
}

// Pins the schema of a new file in full, so a migration that adds, drops or alters a table, a
// column or a named index has to be matched by a change in the maps below. Column lists are
// compared in order, which means that a column added at another position fails too.
TEST(LocalSchema, NewFileHasTheFinalSchema) {
  TempDir dir;
  auto db = open_local_database(dir / "l0cnew.sqlite");
  ASSERT_TRUE(db) << db.error().display();
  Connection& c = db->conn;
  EXPECT_EQ(schema_version(c).value(), 12);

  const std::map<std::string, std::vector<std::string>> tables = {
      {"databases",
       {"id TEXT PK1", "doc TEXT NOT NULL", "patentExportDirty INTEGER NOT NULL DEFAULT 1",
        "paperExportDirty INTEGER NOT NULL DEFAULT 0",
        "standardExportDirty INTEGER NOT NULL DEFAULT 0"}},
      {"pages", {"id TEXT PK1", "doc TEXT NOT NULL"}},
      {"charts", {"id TEXT PK1", "page TEXT NOT NULL", "doc TEXT NOT NULL"}},
      {"attributes", {"id TEXT PK1", "object TEXT", "doc TEXT NOT NULL"}},
      {"products", {"id TEXT PK1", "doc TEXT NOT NULL"}},
      {"values",
       {"id TEXT PK1", "record TEXT NOT NULL", "attribute TEXT NOT NULL", "doc TEXT NOT NULL"}},
      {"patents",
       {"seq INTEGER PK1", "pub TEXT NOT NULL", "added_at INTEGER NOT NULL",
        "corpus TEXT NOT NULL DEFAULT 'pending'", "deletedAt INTEGER"}},
      {"papers",
       {"seq INTEGER PK1", "id TEXT NOT NULL", "added_at INTEGER NOT NULL",
        "corpus TEXT NOT NULL DEFAULT 'pending'", "doc TEXT", "deletedAt INTEGER"}},
      {"standards",
       {"seq INTEGER PK1", "id TEXT NOT NULL", "added_at INTEGER NOT NULL",
        "corpus TEXT NOT NULL DEFAULT 'pending'", "doc TEXT", "deletedAt INTEGER"}},
      {"snapshots", {"key TEXT PK1", "version INTEGER PK2", "content TEXT NOT NULL"}},
      {"deltas",
       {"key TEXT PK1", "version INTEGER PK2", "clientId TEXT NOT NULL",
        "steps TEXT NOT NULL"}},
      {"media",
       {"key TEXT PK1", "name TEXT NOT NULL", "mime TEXT NOT NULL", "bytes BLOB NOT NULL",
        "created_at INTEGER NOT NULL", "hash TEXT"}},
      {"agents",
       {"id TEXT PK1", "parent TEXT", "lastMessageAt INTEGER NOT NULL", "doc TEXT NOT NULL"}},
      {"messages",
       {"agent TEXT PK1", "seq INTEGER PK2", "messageId TEXT NOT NULL",
        "doc TEXT NOT NULL"}},
      {"events", {"id TEXT PK1", "created_at TEXT NOT NULL", "doc TEXT NOT NULL"}},
      {"operations", {"id TEXT PK1", "doc TEXT NOT NULL"}},
  };
  // Limiting the list to the main schema keeps temporary tables out, and the name filter drops
  // SQLite's own bookkeeping tables.
  auto listed = c.prepare(
      "SELECT name, strict FROM pragma_table_list WHERE schema = 'main' AND type = 'table' "
      "AND name NOT LIKE 'sqlite_%' ORDER BY name");
  ASSERT_TRUE(listed);
  std::size_t n = 0;
  while (listed->step().value_or(false)) {
    ++n;
    std::string name = listed->text(0);
    ASSERT_TRUE(tables.contains(name)) << "unexpected table " << name;
    EXPECT_EQ(listed->int64(1), 1) << name << " is STRICT";
    EXPECT_EQ(columns_of(c, name), tables.at(name)) << name;
  }
  // The loop finds tables that were not expected; the count finds expected ones that do not exist.
  // Both are needed for the two sets to be equal.
  EXPECT_EQ(n, tables.size());

  EXPECT_EQ(foreign_keys_of(c, "charts"), std::vector<std::string>{"page -> pages(id) CASCADE"});
  EXPECT_EQ(foreign_keys_of(c, "agents"), std::vector<std::string>{"parent -> agents(id) CASCADE"});
  EXPECT_EQ(foreign_keys_of(c, "messages"), std::vector<std::string>{"agent -> agents(id) CASCADE"});

  // Unique columns: patents.pub, papers.id, standards.id.
  for (auto [table, col] : {std::pair{"patents", "pub"}, {"papers", "id"}, {"standards", "id"}}) {
    // Origin 'u' stands for an index that comes from a UNIQUE constraint, as opposed to 'pk' for a
    // primary key and 'c' for CREATE INDEX. The count must be exactly 1, so a second such
    // constraint on the column would fail as well.
    auto s = c.prepare(std::string("SELECT COUNT(*) FROM pragma_index_list('") + table +
                       "') AS l, pragma_index_info(l.name) AS i WHERE l.\"unique\" = 1 AND "
                       "l.origin = 'u' AND i.name = '" + col + "'");
    ASSERT_TRUE(s && s->step().value_or(false));
    EXPECT_EQ(s->int64(0), 1) << table << "." << col;
  }

  struct Want {
    std::string table;
    std::vector<std::string> key;
    bool unique;
    std::string expressions_and_condition;  // text the definition must hold
  };
  // The two unique indexes on "values" share the live rows between them: a row without a claim is
  // unique by record and attribute, and a row with one by record, attribute and claim. Rows with a
  // deletedAt are in neither, so a deleted value does not block a new one for the same cell.
  const std::map<std::string, Want> want = {
      {"by_page", {"charts", {"page"}, false, ""}},
      {"by_object", {"attributes", {"object"}, false, ""}},
      {"by_attribute", {"values", {"attribute"}, false, ""}},
      {"by_record", {"values", {"record"}, false, ""}},
      {"by_record_and_attribute",
       {"values", {"record", "attribute"}, true,
        "WHERE doc ->> '$.value.claim' IS NULL AND doc ->> '$.deletedAt' IS NULL"}},
      {"by_record_and_attribute_and_value_claim",
       {"values", {"record", "attribute", "expr"}, true,
        "doc ->> '$.value.claim') WHERE doc ->> '$.value.claim' IS NOT NULL AND "
        "doc ->> '$.deletedAt' IS NULL"}},
      {"by_corpus", {"patents", {"corpus"}, false, ""}},
      {"patents_by_deleted_at", {"patents", {"deletedAt"}, false, "WHERE deletedAt IS NOT NULL"}},
      {"papers_by_corpus", {"papers", {"corpus"}, false, ""}},
      {"papers_by_deleted_at", {"papers", {"deletedAt"}, false, "WHERE deletedAt IS NOT NULL"}},
      {"standards_by_corpus", {"standards", {"corpus"}, false, ""}},
      {"standards_by_deleted_at",
       {"standards", {"deletedAt"}, false, "WHERE deletedAt IS NOT NULL"}},
      {"media_by_hash", {"media", {"hash"}, false, ""}},
      {"by_parent_and_last_message", {"agents", {"parent", "lastMessageAt-desc"}, false, ""}},
      {"by_agent_and_message", {"messages", {"agent", "messageId"}, true, ""}},
      {"by_created_at", {"events", {"created_at"}, false, ""}},
      {"operations_by_step",
       {"operations", {"expr"}, false,
        "(doc ->> '$.step') WHERE doc ->> '$.step' IS NOT NULL"}},
      {"operations_by_state_and_changed_at",
       {"operations", {"expr", "expr"}, false,
        "(doc ->> '$.state', doc ->> '$.changedAt') WHERE doc ->> '$.state' IS NOT NULL"}},
      {"operations_by_stacked_at",
       {"operations", {"expr"}, false,
        "(doc ->> '$.stackedAt') WHERE doc ->> '$.stackedAt' IS NOT NULL"}},
      {"operations_by_deleted_at",
       {"operations", {"expr"}, false,
        "(doc ->> '$.deletedAt') WHERE doc ->> '$.deletedAt' IS NOT NULL"}},
  };
  // A map silently drops a repeated name, so the fixed number shows when an entry above was
  // swallowed by a duplicate.
  ASSERT_EQ(want.size(), 20u);
  auto got = named_indexes(c);
  EXPECT_EQ(got.size(), want.size());
  for (const auto& [name, w] : want) {
    ASSERT_TRUE(got.contains(name)) << "missing index " << name;
    const auto& g = got.at(name);
    EXPECT_EQ(g.table, w.table) << name;
    EXPECT_EQ(g.key, w.key) << name;
    EXPECT_EQ(g.unique, w.unique) << name;
    // Partial or not is compared for every index, including those whose expected text is empty. An
    // unplanned WHERE on by_page, for example, fails here although there is no text to compare.
    const bool partial = g.sql.find(" WHERE ") != std::string::npos;
    EXPECT_EQ(partial, w.expressions_and_condition.find("WHERE") != std::string::npos) << name;
    if (!w.expressions_and_condition.empty()) {
      // Comparing the end of the definition ties down the expression and the condition, which the
      // key list shows merely as "expr" or not at all.
      EXPECT_TRUE(g.sql.ends_with(w.expressions_and_condition)) << name << ": " << g.sql;
    }
  }

  for (const auto& [name, cols] : tables) {
    auto s = c.prepare("SELECT COUNT(*) FROM \"" + name + "\"");
    ASSERT_TRUE(s && s->step().value_or(false));
    EXPECT_EQ(s->int64(0), 0) << name;
  }
}

// The cases run in order on one connection and build on each other. The second 'EP1' is refused
// because the first was stored, while 'W1' with corpus 'missing' succeeds because the refused
// insert before it left no row.
TEST(LocalSchema, CorpusChecksAdmitUnreadableOnlyForPatents) {
  TempDir dir;
  auto db = open_local_database(dir / "x.sqlite");
  ASSERT_TRUE(db);
  Connection& c = db->conn;
  // The chart case depends on foreign keys being enforced on the connection, and the blob case on
  // the table being STRICT, since an ordinary TEXT column would store the blob as it is.
  struct Case {
    const char* sql;
    bool ok;
  };
  const Case cases[] = {
      {"INSERT INTO patents (pub, added_at, corpus) VALUES ('EP1', 1, 'unreadable')", true},
      {"INSERT INTO patents (pub, added_at, corpus) VALUES ('EP2', 1, 'gone')", false},
      {"INSERT INTO patents (pub, added_at) VALUES ('EP1', 2)", false},  // pub is unique
      {"INSERT INTO papers (id, added_at, corpus) VALUES ('W1', 1, 'unreadable')", false},
      {"INSERT INTO standards (id, added_at, corpus) VALUES ('S1', 1, 'unreadable')", false},
      {"INSERT INTO papers (id, added_at, corpus) VALUES ('W1', 1, 'missing')", true},
      {"INSERT INTO charts (id, page, doc) VALUES ('c', 'no-such-page', '{}')", false},
      {"INSERT INTO pages (id, doc) VALUES ('p', X'00')", false},  // STRICT
  };
  for (const auto& k : cases) EXPECT_EQ(c.exec(k.sql).has_value(), k.ok) << k.sql;
}

TEST(OpenLocalDatabase, UnreadablePatentsArePendingAfterTheNextOpen) {
  TempDir dir;
  auto path = dir / "u.sqlite";
  {
    // The inner block ends the life of this first connection, so the second call really is a new
    // opening of the file. Just 'unreadable' goes back to 'pending'; 'cached' and 'missing'
    // survive.
    auto db = open_local_database(path);
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->conn.exec(
        "INSERT INTO patents (pub, added_at, corpus) VALUES ('EP1', 1, 'unreadable'), "
        "('EP2', 1, 'cached'), ('EP3', 1, 'missing')"));
  }
  auto db = open_local_database(path);
  ASSERT_TRUE(db);
  // The aggregate yields a single row holding one array, and query_docs wraps its rows in an array
  // of their own, hence the double brackets in the expected text. Sorting in the subquery fixes
  // the order of the items.
  auto docs = query_docs(db->conn, "SELECT json_group_array(corpus) FROM (SELECT corpus FROM patents ORDER BY seq)", {});
  ASSERT_TRUE(docs);
  EXPECT_EQ(docs->dump(), R"([["pending","cached","missing"]])");
}

// A file built by the first `version` migrations, with rows written by `sql`.
void make_old_file(const std::filesystem::path& path, std::size_t version, const std::string& sql) {
  // Taking the first 9 migrations leaves a file at version 9, and so on. The connection closes on
  // return, so the caller can open the path afresh. A failed ASSERT here returns from this helper
  // only, and the calling test goes on.
  auto c = open_store_db(path, std::span(kLocalMigrations).first(version));
  ASSERT_TRUE(c) << c.error().display();
  ASSERT_TRUE(c->exec(sql)) << sql;
}

TEST(LocalMigrations, FromVersionNineRunsOnlyTheLastThree) {
  TempDir dir;
  auto path = dir / "v9.sqlite";
  // The counts move under their kinds and missing ones become 0, so num_patents 4 and num_products
  // 2 give patent 4, product 2, paper 0, standard 0. The paper's export version 3 is carried over,
  // but the patents' 7 restarts at 0. Of the corpus states 'cached' turns into 'pending' and
  // 'missing' stays.
  make_old_file(path, 9, R"sql(
    INSERT INTO databases (id, doc) VALUES ('d',
      '{"name":"D","metadata":{"local":true,"num_patents":4,"num_products":2,"export_version":7,"paper_export_version":3}}');
    INSERT INTO patents (pub, added_at, corpus) VALUES ('EP1', 1, 'cached'), ('EP2', 1, 'missing');
    -- A marker row that migrations 1 to 9 would choke on if they ran again.
    INSERT INTO operations (id, doc) VALUES ('o', '{}');
  )sql");
  auto db = open_local_database(path);
  ASSERT_TRUE(db) << db.error().display();
  EXPECT_EQ(schema_version(db->conn).value(), 12);
  auto doc = query_docs(db->conn, "SELECT doc FROM databases", {});
  ASSERT_TRUE(doc);
  EXPECT_EQ((*doc)[0]["metadata"].dump(),
            R"({"local":true,"counts":{"patent":4,"product":2,"paper":0,"standard":0},)"
            R"("export_versions":{"patent":0,"paper":3,"standard":0}})");
  EXPECT_EQ(query_int(db->conn, "SELECT patentExportDirty FROM databases", {}).value(), 1);
  auto corpus = query_docs(db->conn, "SELECT json_group_array(corpus) FROM (SELECT corpus FROM patents ORDER BY seq)", {});
  EXPECT_EQ(corpus->dump(), R"([["pending","missing"]])");
  EXPECT_TRUE(db->conn.exec("UPDATE patents SET corpus = 'unreadable'")) << "widened check";
}

TEST(LocalMigrations, FailureInElevenLeavesVersionTenAndItsDataUntouched) {
  TempDir dir;
  auto path = dir / "v10.sqlite";
  // The trigger makes any update of a patents row abort, which stops the migration that rewrites
  // the corpus column. Its RAISE text is what the open must return as the error.
  make_old_file(path, 10, R"sql(
    INSERT INTO patents (pub, added_at, corpus) VALUES ('EP1', 1, 'cached');
    CREATE TRIGGER refuse BEFORE UPDATE ON patents BEGIN SELECT RAISE(ABORT, 'refused'); END;
  )sql");
  auto db = open_local_database(path);
  ASSERT_FALSE(db);
  EXPECT_EQ(db.error(), StoreError::sqlite("refused"));
  // An empty migration list opens the file as the failed attempt left it. Calling
  // open_local_database again would just run into the trigger once more.
  auto raw = open_store_db(path, {});
  ASSERT_TRUE(raw);
  EXPECT_EQ(schema_version(*raw).value(), 10);
  auto corpus = query_docs(*raw, "SELECT json_object('c', corpus) FROM patents", {});
  EXPECT_EQ(corpus->dump(), R"([{"c":"cached"}])");
}

TEST(LocalMigrations, FourRekeysProductNotesUnlessTheNewKeyIsTaken) {
  TempDir dir;
  auto path = dir / "v3.sqlite";
  // Old note keys read attribute:record:number and become value id:number when the attribute is a
  // product. 'A' is one and V holds the pair A and R, so 'A:R:1' turns into 'V:1'. 'A:R:2' keeps
  // its key because 'V:2' exists already, and 'B:R2:1' keeps its key because 'B' is no product.
  make_old_file(path, 3, R"sql(
    INSERT INTO products (id, doc) VALUES ('A', '{}');
    INSERT INTO "values" (id, record, attribute, doc) VALUES
      ('V', 'R', 'A', '{"value":{"summaries":[]}}'),
      ('W', 'R2', 'B', '{"value":{"summaries":[]}}');
    INSERT INTO snapshots (key, version, content) VALUES
      ('A:R:1', 1, 'x'), ('A:R:2', 5, 'y'), ('V:2', 5, 'taken'), ('B:R2:1', 1, 'z');
    INSERT INTO deltas (key, version, clientId, steps) VALUES ('A:R:1', 2, '"c"', '[]');
    INSERT INTO pages (id, doc) VALUES
      ('p1', '{"type":"table","settings":{"object":"patent","sorting":{"attribute":"product"},
               "filters":[{"columnId":"product","op":"eq"},{"columnId":"title"},"odd"]}}'),
      ('p2', '{"type":"table","settings":{"object":"product","sorting":{"attribute":"product"}}}'),
      ('p3', '{"type":"note","settings":{"sorting":{"attribute":"product"}}}');
  )sql");
  auto db = open_local_database(path);
  ASSERT_TRUE(db) << db.error().display();
  auto keys = query_docs(db->conn,
      "SELECT json_group_array(key || '@' || version) FROM (SELECT key, version FROM snapshots ORDER BY key, version)", {});
  EXPECT_EQ(keys->dump(), R"([["A:R:2@5","B:R2:1@1","V:1@1","V:2@5"]])");
  // Deltas must move along with their snapshot, or the steps after version 1 would no longer be
  // found under the new key.
  auto delta = query_docs(db->conn, "SELECT json_quote(key) FROM deltas", {});
  EXPECT_EQ(delta->dump(), R"(["V:1"])");
  auto values = query_docs(db->conn, "SELECT doc FROM \"values\" ORDER BY id", {});
  EXPECT_EQ((*values)[0]["target"].dump(), R"({"kind":"product"})");
  EXPECT_FALSE((*values)[1].contains("target")) << "attribute B is no product";
  // "product" becomes "mapping" in sorting and filters just for p1, the table of patents. A filter
  // without that column and the item "odd", which is no object, pass through unchanged, and so
  // does the page of type "note".
  auto pages = query_docs(db->conn, "SELECT doc FROM pages ORDER BY id", {});
  EXPECT_EQ((*pages)[0]["settings"]["sorting"]["attribute"], "mapping");
  EXPECT_EQ((*pages)[0]["settings"]["filters"].dump(),
            R"([{"columnId":"mapping","op":"eq"},{"columnId":"title"},"odd"])");
  EXPECT_EQ((*pages)[1]["settings"]["sorting"]["attribute"], "product")
      << "a product table sorts by its opposite word, patent";
  EXPECT_EQ((*pages)[2]["settings"]["sorting"]["attribute"], "product");
}

TEST(LocalMigrations, SixMovesClaimsIntoTheValue) {
  TempDir dir;
  auto path = dir / "v5.sqlite";
  // Row a loses its whole match because "matched" is the string "2" and not a number. Row b keeps
  // 1 of 4.5, gains an empty references list and loses the score of -1. Row c is complete and
  // keeps everything, and row d, whose value is plain text, is not touched. The old top-level
  // claim, target, sorting and search are gone from a, b and c.
  make_old_file(path, 5, R"sql(
    INSERT INTO "values" (id, record, attribute, doc) VALUES
      ('a', 'R', 'A', '{"claim":1,"target":{"kind":"patent"},"sorting":1,"search":"s","value":{"matched":"2","total":3}}'),
      ('b', 'R', 'A', '{"claim":2,"target":{"kind":"patent"},"value":{"matched":1,"total":4.5,"score":-1}}'),
      ('c', 'R', 'A', '{"claim":3,"target":{"kind":"product"},"value":{"matched":1,"total":2,"references":["x"],"score":0.5}}'),
      ('d', 'R', 'A', '{"value":"plain","claim":null}');
  )sql");
  auto db = open_local_database(path);
  ASSERT_TRUE(db) << db.error().display();
  auto docs = query_docs(db->conn, "SELECT doc FROM \"values\" ORDER BY id", {});
  ASSERT_TRUE(docs);
  ASSERT_EQ(docs->size(), 4u);
  EXPECT_EQ((*docs)[0].dump(), R"({"value":{"kind":"patent","claim":1}})");
  EXPECT_EQ((*docs)[1].dump(),
            R"({"value":{"kind":"patent","claim":2,"matched":1,"total":4.5,"references":[]}})");
  EXPECT_EQ((*docs)[2].dump(),
            R"({"value":{"kind":"product","claim":3,"matched":1,"total":2,"references":["x"],"score":0.5}})");
  EXPECT_EQ((*docs)[3].dump(), R"({"value":"plain","claim":null})");
}

// Starts each test with the journal installed and tracking still off, so that a test can insert
// its starting rows unrecorded before it calls on().
class Journal : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_local_database(dir_ / "j.sqlite");
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::move(*db);
    ASSERT_TRUE(ensure_change_journal(db_));
  }
  void on() { ASSERT_TRUE(set_journaling(db_, true)); }
  // The json() calls make the stored images nest as JSON in the result; without them they would
  // appear as quoted strings. Ordering by seq gives the changes in the order they were written.
  std::string journal() {
    auto rows = query_docs(db_.conn,
        "SELECT json_array(tbl, id, json(before), json(after)) FROM journal ORDER BY seq", {});
    EXPECT_TRUE(rows) << rows.error().display();
    return rows->dump();
  }
  // Members are destroyed in reverse order, so the connection closes before the directory that
  // holds its file goes away. Swapping the two declarations would turn that round.
  TempDir dir_;
  LocalDb db_;
};

TEST(JournalInstall, OffUntilSwitchedOnAndInstalledOnce) {
  auto opened = open_local_database(":memory:");
  ASSERT_TRUE(opened);
  LocalDb& db = *opened;
  // Without the journal, turning tracking on by hand cannot silently succeed.
  EXPECT_FALSE(db.conn.exec("UPDATE tracking SET enabled = 1"));
  ASSERT_TRUE(ensure_change_journal(db));
  // The second call must succeed without adding anything: the counts below still find one tracking
  // row and 30 triggers. The triggers are in the temp schema, so they belong to this connection
  // and are not saved in the database file.
  ASSERT_TRUE(ensure_change_journal(db));
  EXPECT_EQ(query_int(db.conn, "SELECT COUNT(*) FROM tracking WHERE enabled = 0", {}).value(), 1);
  EXPECT_EQ(query_int(db.conn, "SELECT COUNT(*) FROM sqlite_temp_schema WHERE type = 'trigger'", {}).value(),
            30);
  ASSERT_TRUE(set_journaling(db, true));
  ASSERT_TRUE(db.conn.exec("INSERT INTO pages (id, doc) VALUES ('p', '{}')"));
  // With tracking off again the update leaves no entry, so the journal holds the insert alone. The
  // switch changes the one tracking row in place and does not add another.
  ASSERT_TRUE(set_journaling(db, false));
  ASSERT_TRUE(db.conn.exec("UPDATE pages SET doc = '[]'"));
  EXPECT_EQ(query_int(db.conn, "SELECT COUNT(*) FROM journal", {}).value(), 1);
  EXPECT_EQ(query_int(db.conn, "SELECT COUNT(*) FROM tracking", {}).value(), 1);
}

TEST_F(Journal, WritesNothingWhileTrackingIsOff) {
  ASSERT_TRUE(db_.conn.exec("INSERT INTO pages (id, doc) VALUES ('p', '{}');"
                            "INSERT INTO patents (pub, added_at) VALUES ('EP1', 5);"));
  EXPECT_EQ(journal(), "[]");
}

TEST_F(Journal, RecordsDocumentAndRowChanges) {
  // The seq is given so that the expected images can name it, and the row is written before on()
  // so that its insert is not journaled.
  ASSERT_TRUE(db_.conn.exec("INSERT INTO patents (seq, pub, added_at) VALUES (1, 'EP1', 5)"));
  on();
  // Six statements give four entries. Changing only the record of a value leaves its document as
  // it was and is not journaled, nor is a change of a patent's corpus. The later deletedAt entry
  // still shows "cached" in both images, since they hold the row as it stood then.
  ASSERT_TRUE(db_.conn.exec(R"sql(
    INSERT INTO "values" (id, record, attribute, doc) VALUES ('v', 'r', 'a', '{"x":1}');
    UPDATE "values" SET doc = '{"x":2}' WHERE id = 'v';
    UPDATE "values" SET record = 'r2' WHERE id = 'v';
    DELETE FROM "values" WHERE id = 'v';
    UPDATE patents SET corpus = 'cached' WHERE pub = 'EP1';
    UPDATE patents SET deletedAt = 9 WHERE pub = 'EP1';
  )sql"));
  EXPECT_EQ(journal(),
            R"([["values","v",null,{"x":1}],["values","v",{"x":1},{"x":2}],)"
            R"(["values","v",{"x":2},null],)"
            R"(["patents","EP1",{"pub":"EP1","seq":1,"added_at":5,"corpus":"cached","deletedAt":null},)"
            R"({"pub":"EP1","seq":1,"added_at":5,"corpus":"cached","deletedAt":9}]])");
}

TEST_F(Journal, SnapshotInsertsCarryTheirPredecessorAndDeltaHead) {
  // A delta's head is its version plus the number of its steps. The last one starts at 5 and has
  // three steps, so the head is 8, and the newest earlier snapshot gives "from" 3. Key 'n' has
  // neither and gets null for both.
  ASSERT_TRUE(db_.conn.exec(R"sql(
    INSERT INTO snapshots (key, version, content) VALUES ('k', 3, 'a');
    INSERT INTO deltas (key, version, clientId, steps) VALUES ('k', 3, '"c"', '[1,2]'), ('k', 5, '"c"', '[1,2,3]');
  )sql"));
  on();
  ASSERT_TRUE(db_.conn.exec(R"sql(
    INSERT INTO snapshots (key, version, content) VALUES ('k', 8, 'b');
    INSERT INTO snapshots (key, version, content) VALUES ('n', 1, 'c');
    UPDATE snapshots SET version = 9 WHERE key = 'k' AND version = 8;
    DELETE FROM snapshots WHERE key = 'n';
  )sql"));
  EXPECT_EQ(journal(),
            R"([["snapshots","k",null,{"version":8,"from":3,"head":8}],)"
            R"(["snapshots","n",null,{"version":1,"from":null,"head":null}],)"
            R"(["snapshots","k",{"version":8},{"version":9}],)"
            R"(["snapshots","n",{"version":1},null]])");
}

// Bad stored text and bad use of a statement are told apart by kind: 'nope' is an Io error, a
// parameter left unbound a Sqlite error. SQLite itself would read an unbound parameter as NULL and
// find no rows, so the refusal keeps a forgotten argument from looking like an empty result.
TEST(QueryDocs, BindsParametersAndRefusesTextThatIsNotJson) {
  auto db = open_local_database(":memory:");
  ASSERT_TRUE(db);
  ASSERT_TRUE(db->conn.exec(
      "INSERT INTO pages VALUES ('a', '{\"n\":1}'), ('b', '{\"n\":2}'), ('c', 'nope')"));
  auto two = query_docs(db->conn, "SELECT doc FROM pages WHERE id IN (?1, ?2) ORDER BY id",
                        {std::string_view("b"), std::string_view("a")});
  ASSERT_TRUE(two);
  EXPECT_EQ(two->dump(), R"([{"n":1},{"n":2}])");
  auto bad = query_docs(db->conn, "SELECT doc FROM pages ORDER BY id", {});
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().kind, StoreError::Kind::Io);
  auto count = query_docs(db->conn, "SELECT doc FROM pages WHERE id = ?1", {});
  ASSERT_FALSE(count);
  EXPECT_EQ(count.error().kind, StoreError::Kind::Sqlite);
}

}  // namespace
}  // namespace zentrova::store
