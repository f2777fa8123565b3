#pragma once
// Shorthands for the tests of cells, notes and mappings to seed rows of a
// fresh in-memory local database and read them back.
#include <string>

#include <gtest/gtest.h>

#include "store/localdb/database.h"
#include "store/testing/local_db_test.h"
#include "store/localdb/json.h"
#include "store/localdb/rows.h"

namespace zentrova::store::testing {

// A JSON text with its members in stored (canonical) order, to compare with
// documents read back from the database.
inline Json canon(std::string_view text) { return Json::parse(canonical_json_text(Json::parse(text)).value()); }

class ValuesDbTest : public LocalDbTest {
 protected:
  Connection& conn() { return db_.conn; }

  // Stores a document in a table with an id column (and the extra columns of
  // attributes and "values" filled from the document).
  void put(const std::string& table, const std::string& doc_text) {
    const Json doc = Json::parse(doc_text);
    const std::string text = canonical_json_text(doc).value();
    const std::string id = doc["_id"];
    if (table == "attributes") {
      std::optional<std::string> object;
      if (doc.contains("object")) object = doc["object"].get<std::string>();
      ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO attributes (id, object, doc) VALUES (?1, ?2, ?3)",
                                    {std::string_view(id), sql_opt(object), std::string_view(text)}));
    } else if (table == "values") {
      const std::string record = doc["record"], attribute = doc["attribute"];
      ASSERT_TRUE(execute_statement(db_.conn,
                                    "INSERT INTO \"values\" (id, record, attribute, doc) VALUES (?1, ?2, ?3, ?4)",
                                    {std::string_view(id), std::string_view(record), std::string_view(attribute),
                                     std::string_view(text)}));
    } else {
      ASSERT_TRUE(execute_statement(db_.conn, "INSERT INTO " + table + " (id, doc) VALUES (?1, ?2)",
                                    {std::string_view(id), std::string_view(text)}));
    }
  }
  Json doc(const std::string& table, const std::string& id) {
    auto d = read_doc(db_.conn, table, id);
    EXPECT_TRUE(d) << d.error().display();
    return d && *d ? **d : Json();
  }
  std::int64_t count(const std::string& sql) {
    auto n = query_int(db_.conn, sql, {});
    EXPECT_TRUE(n) << sql;
    return n ? n->value_or(0) : -1;
  }
  // Every row of a statement, its columns joined with "|".
  std::vector<std::string> rows(const std::string& sql) {
    std::vector<std::string> out;
    auto s = db_.conn.prepare(sql);
    EXPECT_TRUE(s) << sql;
    if (!s) return out;
    while (s->step().value_or(false)) {
      std::string row;
      for (int i = 0; i < sqlite3_column_count(s->raw()); ++i) {
        if (i) row += '|';
        row += s->is_null(i) ? "NULL" : s->text(i);
      }
      out.push_back(row);
    }
    return out;
  }
};

}  // namespace zentrova::store::testing
