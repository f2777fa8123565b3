/*
 * Runs the registry calls against an in-memory SQLite database that is opened anew, with its
 * migrations, for each test. The fixture's helpers insert rows through the calls under test and
 * read them back by listing the whole table, so the checks see what was stored and not just what a
 * call returned. Much of the behaviour rests on the trash stamp: rows trashed in one folder call
 * share one number, and restore, purge and fenced delete pick rows by comparing it. Small invented
 * times such as 5, 100 and 200 make those comparisons easy to follow.
 */
#include "store/localdb/registry.h"

#include <gtest/gtest.h>

#include "store/state/open.h"

namespace zentrova::store {
namespace {

class Registry : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test works on an unopened
  // connection.
  void SetUp() override {
    auto c = open_store_db(":memory:", kRegistryMigrations);
    ASSERT_TRUE(c) << c.error().display();
    reg_ = std::move(*c);
  }

  // Both times start at 1 so that a later refresh from the real clock shows up as a greater value.
  // The ASSERT leaves only this helper; the calling test goes on after a failed insert.
  void add_db(const std::string& id, std::optional<std::string> parent = std::nullopt) {
    DatabaseEntry e;
    e.id = id;
    e.name = "name " + id;
    e.parent = std::move(parent);
    e.created_at = e.updated_at = 1;
    ASSERT_TRUE(upsert_database_row(reg_, e));
  }
  // EXPECT is used because a fatal assertion cannot return from a function with a result. On
  // failure the id is empty and the test carries on.
  std::string folder(const std::string& name, std::optional<std::string> parent = std::nullopt) {
    auto f = insert_folder(reg_, name, parent);
    EXPECT_TRUE(f) << f.error().display();
    return f ? f->id : "";
  }
  // A missing row must be reported here, because the default entry returned has no stamp and no
  // parent and could pass for a live top-level database.
  DatabaseEntry db(const std::string& id) {
    auto all = list_databases(reg_).value();
    for (auto& e : all)
      if (e.id == id) return e;
    ADD_FAILURE() << "no database " << id;
    return {};
  }
  // Finds trashed folders too, since the listing includes them, which lets tests read the stamps.
  FolderEntry dir(const std::string& id) {
    auto all = list_folders(reg_).value();
    for (auto& f : all)
      if (f.id == id) return f;
    ADD_FAILURE() << "no folder " << id;
    return {};
  }

  Connection reg_;
};

// The number equals the size of kRegistryMigrations, so a fifth migration would have to change
// this expectation as well.
TEST_F(Registry, FreshFileIsAtVersionFour) {
  EXPECT_EQ(schema_version(reg_).value(), 4);
  EXPECT_TRUE(list_databases(reg_).value().empty());
}

// The comparison is on the dumped text, so it pins the key order as well as the absence of
// "parent" and "deletedAt".
TEST_F(Registry, EntriesLeaveOutAbsentOptionalKeys) {
  add_db("d1");
  EXPECT_EQ(db("d1").to_json().dump(),
            R"({"id":"d1","name":"name d1","pinned":false,)"
            R"("counts":{"patent":0,"product":0,"paper":0,"standard":0},"createdAt":1,"updatedAt":1})");
  auto tag = insert_tag(reg_, "red", "#f00");
  ASSERT_TRUE(tag);
  auto tags = list_tags(reg_).value();
  ASSERT_EQ(tags.size(), 1u);
  // A tag without databases still writes the key, as an empty array.
  EXPECT_EQ(tags[0].to_json()["databases"].dump(), "[]");
  auto f = folder("F");
  ASSERT_TRUE(move_database_row(reg_, "d1", f));
  ASSERT_TRUE(trash_database_row(reg_, "d1", 77));
  auto j = db("d1").to_json();
  EXPECT_EQ(j["parent"], f);
  EXPECT_EQ(j["deletedAt"], 77);
}

TEST_F(Registry, UpsertRefreshesOnlyNameCountsAndUpdateTime) {
  add_db("d1", std::nullopt);
  auto f = folder("F");
  ASSERT_TRUE(move_database_row(reg_, "d1", f));
  ASSERT_TRUE(trash_database_row(reg_, "d1", 5));
  // Each field that must survive differs here from the stored row: pinned is true, creation is
  // 900, and parent and stamp are empty. An upsert that overwrote one of them would fail a check
  // below.
  DatabaseEntry again{"d1", "renamed", true, {1, 2, 3, 4}, 900, 901, std::nullopt, std::nullopt};
  ASSERT_TRUE(upsert_database_row(reg_, again));
  auto e = db("d1");
  EXPECT_EQ(e.name, "renamed");
  EXPECT_EQ(e.counts, (RecordCounts{1, 2, 3, 4}));
  EXPECT_EQ(e.updated_at, 901);
  EXPECT_EQ(e.created_at, 1);
  EXPECT_FALSE(e.pinned);
  EXPECT_EQ(e.parent, f);
  EXPECT_EQ(e.deleted_at, 5);
}

TEST_F(Registry, DatabaseTrashAndRestore) {
  EXPECT_EQ(trash_database_row(reg_, "nope", 1).error(), StoreError::io("unknown local database: nope"));
  EXPECT_EQ(restore_database_row(reg_, "nope").error(), StoreError::io("unknown local database: nope"));
  add_db("d1");
  // The call returns the stamp the row ends up with, so the second call with 20 answers 10.
  EXPECT_EQ(trash_database_row(reg_, "d1", 10).value(), 10);
  EXPECT_EQ(trash_database_row(reg_, "d1", 20).value(), 10) << "keeps the first stamp";
  // The boolean tells whether the row had to move to the top level; false is still a successful
  // restore.
  EXPECT_EQ(restore_database_row(reg_, "d1").value(), false);
  EXPECT_EQ(db("d1").deleted_at, std::nullopt);
  EXPECT_EQ(restore_database_row(reg_, "d1").value(), false) << "live rows stay as they are";
}

TEST_F(Registry, RestoringIntoATrashedFolderMovesToTheTop) {
  auto live = folder("live");
  auto gone = folder("gone");
  add_db("in_live", live);
  add_db("in_gone", gone);
  // Here only the database is trashed and its folder stays live, while the next line stamps the
  // folder and the database inside it together.
  ASSERT_TRUE(trash_database_row(reg_, "in_live", 3));
  ASSERT_TRUE(trash_folder_row(reg_, gone, 4));

  EXPECT_EQ(restore_database_row(reg_, "in_live").value(), false);
  EXPECT_EQ(db("in_live").parent, live);
  // A restore in place leaves the update time alone; only the one that changes the parent, checked
  // further down, refreshes it.
  EXPECT_EQ(db("in_live").updated_at, 1);

  EXPECT_EQ(restore_database_row(reg_, "in_gone").value(), true);
  auto e = db("in_gone");
  EXPECT_EQ(e.parent, std::nullopt);
  EXPECT_EQ(e.deleted_at, std::nullopt);
  EXPECT_GT(e.updated_at, 1);
}

// Stamps go on from the inside out: "alone" gets 50, then inner with its contents 100, then outer
// 200. Each later call passes over rows that already have a stamp, so three separate trash actions
// stay distinguishable in one tree.
TEST_F(Registry, FolderTrashKeepsEarlierStampsAndRestoreLeavesThemTrashed) {
  auto outer = folder("outer");
  auto inner = folder("inner", outer);
  auto deep = folder("deep", inner);
  auto sibling = folder("sibling", outer);
  add_db("in_inner", inner);
  add_db("in_deep", deep);
  add_db("in_outer", outer);
  add_db("alone", outer);
  ASSERT_EQ(trash_database_row(reg_, "alone", 50).value(), 50);
  ASSERT_EQ(trash_folder_row(reg_, inner, 100).value(), 100);
  ASSERT_EQ(trash_folder_row(reg_, outer, 200).value(), 200);
  EXPECT_EQ(trash_folder_row(reg_, outer, 300).value(), 200);

  EXPECT_EQ(dir(inner).deleted_at, 100);
  EXPECT_EQ(dir(deep).deleted_at, 100);
  EXPECT_EQ(db("in_deep").deleted_at, 100);
  EXPECT_EQ(dir(sibling).deleted_at, 200);
  EXPECT_EQ(db("in_outer").deleted_at, 200);
  EXPECT_EQ(db("alone").deleted_at, 50);

  // Restoring outer clears only the rows that carry its own stamp, 200. Those with 100 and 50 were
  // trashed by other actions and stay in the trash.
  EXPECT_EQ(restore_folder_row(reg_, outer).value(), false);
  EXPECT_EQ(dir(outer).deleted_at, std::nullopt);
  EXPECT_EQ(dir(sibling).deleted_at, std::nullopt);
  EXPECT_EQ(db("in_outer").deleted_at, std::nullopt);
  EXPECT_EQ(dir(inner).deleted_at, 100);
  EXPECT_EQ(db("in_inner").deleted_at, 100);
  EXPECT_EQ(db("alone").deleted_at, 50);

  // Inner's parent is live again, so it stays where it is.
  EXPECT_EQ(restore_folder_row(reg_, inner).value(), false);
  // The restore of inner reaches two levels down, because deep and its database share the stamp
  // 100.
  EXPECT_EQ(db("in_deep").deleted_at, std::nullopt);
  EXPECT_EQ(restore_folder_row(reg_, inner).value(), false) << "already live";
}

TEST_F(Registry, RestoringAFolderWhoseParentIsTrashedMovesItToTheTop) {
  auto outer = folder("outer");
  auto inner = folder("inner", outer);
  // Inner goes first and gets its own stamp. Its parent is still trashed at the restore, so
  // staying in place would leave a live folder inside the trash.
  ASSERT_TRUE(trash_folder_row(reg_, inner, 10));
  ASSERT_TRUE(trash_folder_row(reg_, outer, 20));
  EXPECT_EQ(restore_folder_row(reg_, inner).value(), true);
  EXPECT_EQ(dir(inner).parent, std::nullopt);
  EXPECT_EQ(dir(inner).deleted_at, std::nullopt);
}

TEST_F(Registry, FolderMovesAndTheirGuards) {
  auto a = folder("A");
  auto child = folder("child", a);
  auto grandchild = folder("grandchild", child);
  auto b = folder("B");
  const auto nest = StoreError::io("Cannot nest a folder inside itself.");
  const auto missing = StoreError::io("Target folder not found.");
  EXPECT_EQ(move_folder_row(reg_, a, a).error(), nest);
  // The target is two levels below the moved folder, so the guard has to follow the parent chain
  // and not just compare the two ids.
  EXPECT_EQ(move_folder_row(reg_, a, grandchild).error(), nest);
  EXPECT_EQ(move_folder_row(reg_, "nope", std::nullopt).error(), missing);
  EXPECT_EQ(move_folder_row(reg_, a, std::string("nope")).error(), missing);
  EXPECT_EQ(rename_folder_row(reg_, "nope", "x").error(), missing);
  EXPECT_EQ(trash_folder_row(reg_, "nope", 1).error(), missing);
  EXPECT_EQ(restore_folder_row(reg_, "nope").error(), missing);
  // The target folder is checked even though no such database exists, hence the folder error.
  EXPECT_EQ(move_database_row(reg_, "whatever", std::string("nope")).error(), missing);

  // Taking grandchild out of A keeps it live when B is trashed below, so its refused move can only
  // come from the trashed target.
  ASSERT_TRUE(move_folder_row(reg_, grandchild, std::nullopt));
  EXPECT_EQ(dir(grandchild).parent, std::nullopt);
  ASSERT_TRUE(move_folder_row(reg_, a, b));
  EXPECT_EQ(dir(a).parent, b);

  // A was moved into B, so this stamps A and child as well.
  ASSERT_TRUE(trash_folder_row(reg_, b, 9));
  EXPECT_EQ(insert_folder(reg_, "x", b).error(), missing) << "no new folder in the trash";
  EXPECT_EQ(move_folder_row(reg_, grandchild, b).error(), missing);
  EXPECT_TRUE(move_folder_row(reg_, a, std::nullopt)) << "a trashed folder may still move";
  ASSERT_TRUE(rename_folder_row(reg_, a, "A2"));
  EXPECT_EQ(dir(a).name, "A2");
  EXPECT_TRUE(move_database_row(reg_, "not-registered", std::nullopt)) << "no such row is no error";
}

TEST_F(Registry, PurgeCollectsTheSubtreeTrashedTogetherAndDetachesTheRest) {
  auto f = folder("F");
  auto sub = folder("sub", f);
  auto early = folder("early", f);
  add_db("with_f", f);
  add_db("with_sub", sub);
  add_db("alone", f);
  add_db("in_early", early);
  // Order matters: "alone" gets 5 and early gets 6 before F gets 7, which leaves them outside the
  // group that is purged with F.
  ASSERT_TRUE(trash_database_row(reg_, "alone", 5));
  ASSERT_TRUE(trash_folder_row(reg_, early, 6));
  ASSERT_EQ(trash_folder_row(reg_, f, 7).value(), 7);

  // A fence that differs from the folder's stamp, 99 against 7, gives an empty answer and not an
  // error, as does an unknown folder.
  EXPECT_EQ(collect_folder_purge(reg_, f, 99).value(), std::nullopt) << "fence mismatch";
  EXPECT_EQ(collect_folder_purge(reg_, "nope", std::nullopt).value(), std::nullopt);
  EXPECT_EQ(db("alone").parent, f) << "a refused purge detaches nothing";

  auto purge = collect_folder_purge(reg_, f, 7);
  ASSERT_TRUE(purge && *purge);
  EXPECT_EQ((*purge)->deleted_at, 7);
  std::vector<std::string> dbs = (*purge)->databases;
  // Sorted because the test does not depend on the order in which the subtree is collected.
  std::sort(dbs.begin(), dbs.end());
  EXPECT_EQ(dbs, (std::vector<std::string>{"with_f", "with_sub"}));
  // Trashed on their own earlier: detached to the top level, still in the trash.
  EXPECT_EQ(db("alone").parent, std::nullopt);
  EXPECT_EQ(db("alone").deleted_at, 5);
  EXPECT_EQ(dir(early).parent, std::nullopt);
  EXPECT_EQ(dir(early).deleted_at, 6);

  // A folder row still named by a database cannot go.
  auto restricted = delete_folder_row(reg_, f, 7);
  // The databases with_f and with_sub still name folders in this subtree, so SQLite itself refuses
  // the delete. That fixes the order of a purge: collect, delete the databases, then the folder.
  ASSERT_FALSE(restricted);
  EXPECT_EQ(restricted.error().kind, StoreError::Kind::Sqlite);
  for (const auto& id : dbs) ASSERT_TRUE(registry_delete_database(reg_, id, 7).value());
  ASSERT_TRUE(delete_folder_row(reg_, f, 7));
  EXPECT_EQ(list_folders(reg_).value().size(), 1u) << "sub went by cascade, early survived";
  // What remains is "alone" and in_early; the latter hangs under early, which was detached
  // together with its contents.
  EXPECT_EQ(list_databases(reg_).value().size(), 2u);
}

TEST_F(Registry, PurgeOfALiveFolderWithoutAFenceTakesEverything) {
  auto f = folder("F");
  auto sub = folder("sub", f);
  add_db("a", f);
  add_db("b", sub);
  // The folder is live, so there is no common stamp to match, and b is collected although it was
  // trashed by itself.
  ASSERT_TRUE(trash_database_row(reg_, "b", 3));
  auto purge = collect_folder_purge(reg_, f, std::nullopt);
  ASSERT_TRUE(purge && *purge);
  EXPECT_EQ((*purge)->deleted_at, std::nullopt);
  EXPECT_EQ((*purge)->databases, (std::vector<std::string>{"a", "b"}));
}

// Each case builds one row state and checks both the answer and whether the row is left. With a
// fence, only an equal stamp deletes: 7 against 7 does, while 3 or a live row does not. Without a
// fence the row goes whatever its state.
TEST_F(Registry, DeleteDatabaseHonoursTheFence) {
  struct Case {
    std::optional<std::int64_t> stamp;  // none: live; -1: no row
    std::optional<std::int64_t> fence;
    bool answer;
    bool row_left;
  };
  const Case cases[] = {
      {-1, 7, false, false},          {-1, std::nullopt, true, false},
      {std::nullopt, 7, false, true}, {3, 7, false, true},
      {7, 7, true, false},            {std::nullopt, std::nullopt, true, false},
      {3, std::nullopt, true, false},
  };
  int n = 0;
  for (const auto& c : cases) {
    // A new id for each case keeps rows left by earlier cases out of the way.
    std::string id = "d" + std::to_string(n++);
    // An empty optional also compares unequal to -1, so live cases do get a row.
    if (c.stamp != -1) {
      add_db(id);
      if (c.stamp) ASSERT_TRUE(trash_database_row(reg_, id, *c.stamp));
    }
    EXPECT_EQ(registry_delete_database(reg_, id, c.fence).value(), c.answer) << id;
    EXPECT_EQ(registry_has_database(reg_, id).value(), c.row_left) << id;
  }
}

TEST_F(Registry, TagsAndMemberships) {
  add_db("d1");
  add_db("d2");
  auto red = insert_tag(reg_, "red", "#f00").value();
  auto blue = insert_tag(reg_, "blue", "#00f").value();
  EXPECT_EQ(red.id.size(), 32u);
  const auto missing = StoreError::io("Tag not found.");
  EXPECT_EQ(update_tag_row(reg_, "nope", std::nullopt, std::nullopt).error(), missing);
  EXPECT_EQ(delete_tag_row(reg_, "nope").error(), missing);
  EXPECT_EQ(replace_database_tags(reg_, "d1", {red.id, "nope"}).error(), missing);

  ASSERT_TRUE(replace_database_tags(reg_, "d1", {red.id, blue.id}));
  ASSERT_TRUE(replace_database_tags(reg_, "d2", {red.id}));
  // Naming a tag twice breaks a constraint and comes back as a Sqlite error, unlike an unknown tag
  // id, which is reported as "Tag not found."
  auto dup = replace_database_tags(reg_, "d1", {blue.id, blue.id});
  ASSERT_FALSE(dup);
  EXPECT_EQ(dup.error().kind, StoreError::Kind::Sqlite);
  auto unknown_db = replace_database_tags(reg_, "no-db", {red.id});
  ASSERT_FALSE(unknown_db);
  EXPECT_EQ(unknown_db.error().kind, StoreError::Kind::Sqlite);

  // The "?" result stands for a missing tag, so it cannot be confused with a tag that has no
  // databases.
  auto members = [&](const std::string& tag) {
    auto all = list_tags(reg_).value();
    for (auto& t : all)
      if (t.id == tag) {
        std::sort(t.databases.begin(), t.databases.end());
        return t.databases;
      }
    return std::vector<std::string>{"?"};
  };
  EXPECT_EQ(members(red.id), (std::vector<std::string>{"d1", "d2"}));
  // The refused {blue, blue} replacement must leave d1 with both tags from before, which shows
  // that removing old links and adding new ones succeed or fail as one.
  EXPECT_EQ(members(blue.id), (std::vector<std::string>{"d1"})) << "failed replacement kept the links";

  // Sets a known old time so that the next update, which changes neither name nor color, can be
  // seen to refresh it.
  ASSERT_TRUE(reg_.exec("UPDATE tags SET updated_at = 1"));
  ASSERT_TRUE(update_tag_row(reg_, blue.id, std::nullopt, std::nullopt));
  auto all = list_tags(reg_).value();
  for (auto& t : all) {
    if (t.id != blue.id) continue;
    EXPECT_EQ(t.name, "blue");
    EXPECT_EQ(t.color, "#00f");
    EXPECT_GT(t.updated_at, 1);
  }
  ASSERT_TRUE(update_tag_row(reg_, blue.id, std::string("navy"), std::nullopt));
  ASSERT_TRUE(registry_delete_database(reg_, "d1", std::nullopt));
  EXPECT_EQ(members(red.id), (std::vector<std::string>{"d2"})) << "links go with the database";
  // By now red still marks d2, so this also shows that a tag in use can be deleted.
  ASSERT_TRUE(delete_tag_row(reg_, red.id));
  EXPECT_EQ(list_tags(reg_).value().size(), 1u);
  EXPECT_EQ(list_tags(reg_).value()[0].name, "navy");
}

}  // namespace
}  // namespace zentrova::store
