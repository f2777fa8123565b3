#pragma once
// Fixtures with a fresh local database in memory, and with a registry
// beside it for recorded mutations.
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

#include "store/localdb/database.h"
#include "store/localdb/mutation.h"
#include "store/localdb/registry.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"

namespace zentrova::store::testing {

class LocalDbTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto db = open_local_database(":memory:");
    ASSERT_TRUE(db) << db.error().display();
    db_ = std::move(*db);
  }
  void exec(const std::string& sql) { ASSERT_TRUE(db_.conn.exec(sql)) << sql; }

  LocalDb db_;
};

// Database "d1" ("Old", organisation "org1") with page "p1", registered, so
// that mutations go through the recording frame.
class RecordedMutationTest : public LocalDbTest {
 protected:
  void SetUp() override {
    LocalDbTest::SetUp();
    auto reg = open_store_db(":memory:", kRegistryMigrations);
    ASSERT_TRUE(reg);
    reg_ = std::move(*reg);
    exec(R"(
      INSERT INTO databases (id, doc) VALUES ('d1', '{"_id":"d1","name":"Old","org":"org1"}');
      INSERT INTO pages (id, doc) VALUES ('p1', '{"_id":"p1","name":"Page","updated_at":1}');)");
    ASSERT_TRUE(upsert_database_row(reg_, DatabaseEntry{"d1", "Old", false, {}, 1, 1, {}, {}}));
  }
  StoreResult<Json> mutate(std::string_view name, const Json& args, std::optional<std::string> step = std::nullopt,
                           std::optional<std::string> agent = std::nullopt, bool silent = false) {
    return apply_local_mutation(db_, reg_, MutationRequest{"d1", name, args, step, agent, silent});
  }
  std::int64_t count(const std::string& sql) { return query_int(db_.conn, sql, {}).value().value_or(-1); }
  Json docs(const std::string& sql) { return query_docs(db_.conn, sql, {}).value(); }

  Connection reg_;
};

}  // namespace zentrova::store::testing
