#pragma once
// A local database "d1" in memory with its registry row, for mutations that
// touch both.
#include <string>

#include "store/localdb/mutation.h"
#include "store/localdb/registry.h"
#include "store/state/open.h"
#include "store/testing/local_db_test.h"

namespace zentrova::store::testing {

class RegisteredDbTest : public LocalDbTest {
 protected:
  explicit RegisteredDbTest(std::string database_doc) : database_doc_(std::move(database_doc)) {}
  void SetUp() override {
    LocalDbTest::SetUp();
    auto reg = open_store_db(":memory:", kRegistryMigrations);
    ASSERT_TRUE(reg);
    reg_ = std::move(*reg);
    exec("INSERT INTO databases (id, doc) VALUES ('d1', '" + database_doc_ + "')");
    ASSERT_TRUE(upsert_database_row(reg_, DatabaseEntry{"d1", "D", false, {}, 1, 1, {}, {}}));
  }

  std::string database_doc_;
  Connection reg_;
};

}  // namespace zentrova::store::testing
