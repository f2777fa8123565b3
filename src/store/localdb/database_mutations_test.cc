/*
 * Sends "databases:customize" through apply_local_mutation and reads the stored document back, so
 * the tests see what was written and not what was asked for. All calls in a test work on the same
 * "d1" row, so a later call starts from what the earlier one left there.
 */
#include "store/localdb/database_mutations.h"

#include <gtest/gtest.h>

#include "store/localdb/registry.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"
#include "store/testing/registered_db_test.h"

namespace zentrova::store {
namespace {

class DatabaseCustomize : public testing::RegisteredDbTest {
 protected:
  // The time starts at 1 so that a refreshed clock value is sure to be greater.
  DatabaseCustomize() : RegisteredDbTest(R"({"settings":{"colored":["b"],"icon":"old"},"updated_at":1})") {}
  Json customize(const Json& args) {
    auto r = apply_local_mutation(db_, reg_, MutationRequest{"d1", "databases:customize", args, {}, {}, false});
    EXPECT_TRUE(r) << r.error().display();
    return read_doc(db_.conn, "databases", "d1").value().value();
  }
};

TEST_F(DatabaseCustomize, AppendsEachColouredIdOnceAndKeepsANullIcon) {
  // "b" is already stored, so "a" goes after it and the second "a" is dropped, giving ["b","a"].
  Json d = customize(Json{{"colored", {"a", "b", "a"}}, {"icon", nullptr}});
  EXPECT_EQ(d["settings"]["colored"].dump(), R"(["b","a"])");
  EXPECT_EQ(d["settings"]["icon"], "old");
  EXPECT_GT(d["updated_at"].get<std::int64_t>(), 1);
  EXPECT_GT(list_databases(reg_).value()[0].updated_at, 1) << "the registry row is touched after the commit";

  // A "colored" value that is no list is ignored without failing the call, and the icon in the
  // same request is still replaced.
  d = customize(Json{{"icon", {{"emoji", "x"}}}, {"colored", "not a list"}});
  EXPECT_EQ(d["settings"]["icon"].dump(), R"({"emoji":"x"})");
  EXPECT_EQ(d["settings"]["colored"].dump(), R"(["b","a"])");
  // No event of its own.
  EXPECT_EQ(query_int(db_.conn, "SELECT COUNT(*) FROM events", {}).value(), 0);
}

TEST_F(DatabaseCustomize, SettingsThatAreNoObjectStartAfresh) {
  // Array settings cannot hold members, so the result has only the new "colored" list and nothing
  // of the [1].
  exec(R"(UPDATE databases SET doc = '{"settings":[1]}')");
  Json d = customize(Json{{"colored", {1, 1.0}}});
  EXPECT_EQ(d["settings"].dump(), R"({"colored":[1,1.0]})") << "1 and 1.0 are different ids";
  exec("DELETE FROM databases");
  auto r = apply_local_mutation(db_, reg_, MutationRequest{"d1", "databases:customize", Json::object(), {}, {}, false});
  EXPECT_EQ(r.error(), StoreError::io("doc not found: databases/d1"));
}

}  // namespace
}  // namespace zentrova::store
