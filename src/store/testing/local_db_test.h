#pragma once
// A fixture with a fresh local database in memory.
#include <string>

#include <gtest/gtest.h>

#include "store/localdb/database.h"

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

}  // namespace zentrova::store::testing
