/*
 * Exercises the cell functions directly: writing typed values, deleting cells by empty values,
 * refusing trashed targets and keeping notes. A write first depends on the attribute's type: a
 * note attribute turns text into a versioned snapshot, while other types store the value with
 * search and sorting text derived from it. Emptying a plain cell deletes its row, but emptying a
 * note cell marks it trashed and adds its id to the shared displaced_ list. The tests read results
 * back from the tables, mostly through cell.
 */
#include "store/localdb/values.h"

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"
#include "store/localdb/notes.h"
#include "store/localdb/values_testing.h"

namespace zentrova::store {
namespace {

class Cells : public testing::ValuesDbTest {
 protected:
  // Live and trashed rows are set up for attributes, products and patents, because each of them
  // can block a write. The stamp 777 is unlike any real time, so a row that carries it was trashed
  // through displaced_.
  void SetUp() override {
    ValuesDbTest::SetUp();
    put("attributes", R"({"_id":"t","name":"Title","type":"text"})");
    put("attributes", R"({"_id":"d","name":"Due","type":"date"})");
    put("attributes", R"({"_id":"n","name":"Memo","type":"note"})");
    put("attributes", R"({"_id":"gone","name":"Old","type":"text","deletedAt":5})");
    put("products", R"({"_id":"p","name":"Widget"})");
    put("products", R"({"_id":"trashed","name":"Old","deletedAt":9})");
    exec("INSERT INTO patents (pub, added_at, deletedAt) VALUES ('EP9', 1, 2), ('EP1', 1, NULL)");
    displaced_.stamp = 777;
  }
  // Keeps two kinds of nothing apart: a null pointer passes no value at all, while the text null
  // passes a JSON null. write_value has to treat both as empty.
  StoreResult<void> write(const std::string& record, const std::string& attribute, const char* value_text) {
    std::optional<Json> value;
    if (value_text) value = Json::parse(value_text);
    return write_value(conn(), "db1", "org1", record, attribute, value ? &*value : nullptr, displaced_);
  }
  // Finds the live row alone, so a trashed note cell reads as a null Json, just like a cell that
  // was never written.
  Json cell(const std::string& record, const std::string& attribute) {
    auto d = query_docs(conn(),
                        "SELECT doc FROM \"values\" WHERE record = ?1 AND attribute = ?2 AND doc ->> '$.deletedAt' IS NULL",
                        {std::string_view(record), std::string_view(attribute)});
    EXPECT_TRUE(d);
    return d && !d->empty() ? d->back() : Json();
  }
  DisplacedNotes displaced_;
};

// The first write inserts and the second updates in place, which keeps the id and leaves one row.
// The creation time is compared with greater or equal, as a rewrite may set it anew.
TEST_F(Cells, TypedValueCarriesSearchAndSortingAndKeepsItsIdOnRewrite) {
  ASSERT_TRUE(write("p", "t", R"("Hello")"));
  Json first = cell("p", "t");
  EXPECT_EQ(first["value"], "Hello");
  EXPECT_EQ(first["search"], "Hello");
  EXPECT_EQ(first["sorting"], "hello");
  EXPECT_EQ(first["database"], "db1");
  EXPECT_EQ(first["org"], "org1");
  EXPECT_EQ(first["_creationTime"], first["updated_at"]);

  ASSERT_TRUE(write("p", "t", R"("Bye")"));
  Json second = cell("p", "t");
  EXPECT_EQ(second["_id"], first["_id"]);
  EXPECT_EQ(second["value"], "Bye");
  EXPECT_GE(second["_creationTime"].get<std::int64_t>(), first["_creationTime"].get<std::int64_t>());
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\""), 1);
}

// A date written as text does not fit the type, but it is kept as given and a warning is logged.
// It gets no search or sorting text, since none can be derived from it.
TEST_F(Cells, MismatchedValueIsStoredUncheckedAndLogged) {
  auto sink = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(16);
  base::add_log_sink(sink);
  ASSERT_TRUE(write("EP1", "d", R"("2023-11-14")"));
  Json c = cell("EP1", "d");
  EXPECT_EQ(c["value"], "2023-11-14");
  EXPECT_FALSE(c.contains("search"));
  EXPECT_FALSE(c.contains("sorting"));
  bool logged = false;
  for (const auto& line : sink->last_formatted())
    logged = logged || line.find("[local] Attribute \"Due\" expects an epoch timestamp.") != std::string::npos;
  EXPECT_TRUE(logged);

  // 1700000000000 is milliseconds since the epoch and falls on 14 November 2023 in UTC, which
  // gives the search text.
  ASSERT_TRUE(write("EP1", "d", "1700000000000"));
  EXPECT_EQ(cell("EP1", "d")["search"], "2023-11-14");
}

TEST_F(Cells, EmptyValuesDeleteThePlainCellButAnEmptyObjectIsAValue) {
  // Each round first writes x, so that there is a row for the empty value to delete. The cast
  // gives the null entry the same type as the others, which the deduced list needs.
  for (const char* empty : {"null", R"("")", "[]", static_cast<const char*>(nullptr)}) {
    SCOPED_TRACE(empty ? empty : "absent");
    ASSERT_TRUE(write("p", "t", R"("x")"));
    ASSERT_TRUE(write("p", "t", empty));
    EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\""), 0);
  }
  // An empty object is kept as a value, unlike an empty array. The attribute named here has no
  // row, so no type is applied.
  ASSERT_TRUE(write("p", "untyped", "{}"));
  EXPECT_EQ(cell("p", "untyped")["value"], Json::object());
}

// A trashed row blocks the write and a missing one does not, as the last two writes show. The null
// value is refused as well, so the check runs before the branch that deletes.
TEST_F(Cells, TrashedAttributeOrRecordRefusesTheWrite) {
  struct Case { std::string record, attribute; const char* value; std::string message; };
  const Case cases[] = {
      {"p", "gone", R"("x")", "Attribute gone not found."},
      {"trashed", "t", R"("x")", "Product trashed not found."},
      {"trashed", "t", "null", "Product trashed not found."},
      {"EP9", "t", R"("x")", "Patent EP9 not found."},
  };
  for (const auto& c : cases) {
    auto r = write(c.record, c.attribute, c.value);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error(), StoreError::io(c.message));
  }
  EXPECT_TRUE(write("nowhere", "t", R"("x")"));
  EXPECT_TRUE(write("EP1", "missing-attribute", R"("x")"));
}

// Follows the version count: 1 is the empty note, 2 the first text, the inserted delta takes it to
// 3, and the second text becomes 4. The new snapshot replaces the pending deltas, so none remain.
TEST_F(Cells, NoteTextBecomesTheNextSnapshotWithItsSummary) {
  ASSERT_TRUE(write("p", "n", R"("first")"));
  const std::string key = cell("p", "n")["_id"];
  EXPECT_EQ(cell("p", "n")["value"]["note"], key);
  // Version 1 is the empty note made with the cell; the text is version 2.
  EXPECT_EQ(snapshot_content_at(conn(), key, 1).value(), std::string(kEmptyNoteDocument));
  exec("INSERT INTO deltas (key, version, clientId, steps) VALUES ('" + key + "', 2, '1', '[\"s\"]')");
  ASSERT_TRUE(write("p", "n", "\"a\\n\\n\\nb  \\n\""));
  EXPECT_EQ(latest_note_version(conn(), key).value(), 4);
  EXPECT_EQ(count("SELECT COUNT(*) FROM deltas"), 0);
  Json c = cell("p", "n");
  // Blank lines and trailing spaces are dropped from the text, which leaves a and b as two blocks.
  // The summary and the search text are built from the same lines.
  EXPECT_EQ(c["value"], (Json{{"note", key}, {"summary", "a\nb"}}));
  EXPECT_EQ(c["search"], "a\nb");
  auto stored = parse_json(snapshot_content_at(conn(), key, 4).value().value());
  EXPECT_EQ(stored->at("content").size(), 2u);

  // A note cannot hold a number, and here the mismatch is an error, whereas a mismatched date is
  // stored with a warning.
  auto r = write("p", "n", "5");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::io("attribute n is a note and takes a string"));
}

// The second empty write finds no live note, so the id is not listed again. A duplicate would file
// the same note in the trash twice.
TEST_F(Cells, EmptyWriteToANoteCellTrashesTheNoteOnce) {
  ASSERT_TRUE(write("p", "n", R"("keep me")"));
  const std::string key = cell("p", "n")["_id"];
  ASSERT_TRUE(write("p", "n", "null"));
  EXPECT_EQ(doc("values", key)["deletedAt"], 777);
  EXPECT_EQ(displaced_.ids, std::vector<std::string>{key});
  ASSERT_TRUE(write("p", "n", R"("")"));
  EXPECT_EQ(displaced_.ids, std::vector<std::string>{key});
  // The note's versions stay until the trash is purged.
  EXPECT_GT(count("SELECT COUNT(*) FROM snapshots WHERE key = '" + key + "'"), 0);
}

// A cell that holds a note is reported as having no plain value, so callers must ask about both
// forms. ensure_cell_note returns the existing key here and does not start a second note.
TEST_F(Cells, CellReadsTellPlainValuesFromNotes) {
  ASSERT_TRUE(write("p", "t", R"("v")"));
  ASSERT_TRUE(write("p", "n", R"("note")"));
  EXPECT_EQ(plain_cell_doc(conn(), "p", "t").value().value()["value"], "v");
  EXPECT_FALSE(plain_cell_doc(conn(), "p", "n").value().has_value());
  EXPECT_FALSE(cell_holds_note(conn(), "p", "t").value());
  EXPECT_TRUE(cell_holds_note(conn(), "p", "n").value());
  EXPECT_EQ(ensure_cell_note(conn(), "db1", "org1", "p", "n").value(), cell("p", "n")["_id"]);
}

// The summary lives on the cell's row, so without the row the refresh has nowhere to write and
// reports the missing document.
TEST_F(Cells, SummaryRefreshOfAMissingRowFails) {
  auto r = refresh_cell_note_summary(conn(), "nope", Json::parse(kEmptyNoteDocument));
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), StoreError::io("doc not found: values/nope"));
}

// Leaving the value out of the arguments deletes the cell, just as a null does, so a caller that
// drops the member by accident clears data. A missing attribute is an error instead.
TEST_F(Cells, ValuesUpdateReadsItsArguments) {
  Json args = Json::parse(R"({"record":"p","attribute":"t","value":"Hi"})");
  EXPECT_EQ(values_update(conn(), "db1", "org1", args, displaced_).value(), Json(nullptr));
  EXPECT_EQ(cell("p", "t")["value"], "Hi");
  args.erase("value");
  ASSERT_TRUE(values_update(conn(), "db1", "org1", args, displaced_));
  EXPECT_EQ(count("SELECT COUNT(*) FROM \"values\""), 0);
  auto missing = values_update(conn(), "db1", "org1", Json::parse(R"({"record":"p"})"), displaced_);
  EXPECT_EQ(missing.error(), StoreError::io("missing string arg: attribute"));
}

}  // namespace
}  // namespace zentrova::store
