/*
 * Tests how trash operations are joined, kept apart and undone. The Trash fixture calls
 * trash_stamp and move_to_trash directly with hand-made blocks and stamps, then inspects the
 * stored documents. TrashUndo goes through named mutations instead, so that trash is mixed with
 * other operations of the same step, and then applies the undo writes newest first. A last test
 * checks the mapping from kind to list member.
 */
#include "store/localdb/trash.h"

#include <map>

#include <gtest/gtest.h>

#include "store/localdb/json.h"
#include "store/localdb/rows.h"
#include "store/testing/local_db_test.h"

namespace zentrova::store {
namespace {

class Trash : public testing::LocalDbTest {
 protected:
  Json ops() { return query_docs(db_.conn, "SELECT doc FROM operations ORDER BY rowid", {}).value(); }
  std::string trash(const Json& block, std::vector<std::string> names, std::int64_t stamp,
                    std::optional<std::string> step) {
    auto id = move_to_trash(db_.conn, block, names, stamp, step, std::nullopt);
    // A failure is reported here without stopping the test, and the empty id returned below stands
    // for it.
    EXPECT_TRUE(id) << id.error().display();
    return id.value_or("");
  }
};

TEST_F(Trash, OneStepGrowsOneOperationWithoutAStepEachIsItsOwn) {
  const std::optional<std::string> step = "s";
  // The table is still empty, so the fallback comes back.
  EXPECT_EQ(trash_stamp(db_.conn, "product", std::nullopt, step, 100).value(), 100);
  auto first = trash({{"kind", "product"}, {"products", {"p1"}}}, {"Pump"}, 100, step);
  EXPECT_EQ(trash_stamp(db_.conn, "product", std::nullopt, step, 999).value(), 100) << "shares the stamp";
  // Each of these three calls changes one thing from the matching call above: another step,
  // another kind, no step. Each gets the fallback 999 instead of 100.
  EXPECT_EQ(trash_stamp(db_.conn, "product", std::nullopt, std::string("other"), 999).value(), 999);
  EXPECT_EQ(trash_stamp(db_.conn, "page", std::nullopt, step, 999).value(), 999);
  EXPECT_EQ(trash_stamp(db_.conn, "product", std::nullopt, std::nullopt, 999).value(), 999);

  // p1 is in both batches and must be stored once, which is why the label says 2 products and not
  // 3.
  auto second = trash({{"kind", "product"}, {"products", {"p2", "p1"}}}, {"Valve"}, 100, step);
  EXPECT_EQ(first, second);
  auto all = ops();
  ASSERT_EQ(all.size(), 1u);
  const Json& op = all[0];
  EXPECT_EQ(op["label"], "Delete 2 products");
  EXPECT_EQ(op["trash"]["products"].dump(), R"(["p1","p2"])");
  EXPECT_EQ(op["trash"]["names"].dump(), R"(["Pump","Valve"])");
  EXPECT_EQ(op["deletedAt"], 100);
  EXPECT_EQ(op["stackedAt"], 100);
  EXPECT_EQ(op["state"], "done");
  EXPECT_EQ(op["step"], "s");

  // Same kind and same stamp, but no step: the two calls must still make two operations, for three
  // in total.
  trash({{"kind", "product"}, {"products", {"p3"}}}, {"A"}, 200, std::nullopt);
  trash({{"kind", "product"}, {"products", {"p4"}}}, {"B"}, 200, std::nullopt);
  all = ops();
  ASSERT_EQ(all.size(), 3u);
  // With a single item the label gives its name instead of a count.
  EXPECT_EQ(all[1]["label"], "Delete product A");
  EXPECT_FALSE(all[1].contains("step"));
  EXPECT_FALSE(all[1].contains("stackedAt"));
}

TEST_F(Trash, AFinalisingOperationIsNotGrown) {
  const std::optional<std::string> step = "s";
  trash({{"kind", "page"}, {"pages", {"a"}}}, {"A"}, 50, step);
  // Set by hand to put the operation into the state that both lookups must refuse.
  ASSERT_TRUE(db_.conn.exec("UPDATE operations SET doc = json_set(doc, '$.finalizingAt', 60)"));
  EXPECT_EQ(trash_stamp(db_.conn, "page", std::nullopt, step, 70).value(), 70);
  // Stamp 50 is passed on purpose. It equals the first operation's deletedAt, so the finalizingAt
  // condition alone keeps move_to_trash from joining.
  trash({{"kind", "page"}, {"pages", {"b"}}}, {"B"}, 50, step);
  EXPECT_EQ(ops().size(), 2u);
}

TEST_F(Trash, NamesAreCutToFive) {
  std::vector<std::string> seven = {"1", "2", "3", "4", "5", "6", "7"};
  trash({{"kind", "note"}, {"values", {"a", "b", "c", "d", "e", "f", "g"}}}, seven, 5, std::string("s"));
  // The name 8 finds the five places already filled, yet its item still counts: seven values plus
  // one gives the label's 8.
  trash({{"kind", "note"}, {"values", {"h"}}}, {"8"}, 5, std::string("s"));
  auto op = ops()[0];
  EXPECT_EQ(op["trash"]["names"].dump(), R"(["1","2","3","4","5"])");
  EXPECT_EQ(op["label"], "Delete 8 notes");
}

TEST_F(Trash, FragmentsFindTheirPlaceInTheOriginalList) {
  const std::optional<std::string> step = "s";
  // Besides the two columns of page p, this holds a column of page q and a sorting of page p.
  // Neither may influence the later column of p: counting q's index 0 as well would move it to 7
  // instead of 6.
  Json first = {{"kind", "attribute"},
                {"attributes", {"a1", "a3"}},
                {"fragments",
                 {{{"page", "p"}, {"field", "columns"}, {"index", 1}, {"entry", {{"id", "a1"}}}},
                  {{"page", "p"}, {"field", "columns"}, {"index", 3}, {"entry", {{"id", "a3"}}}},
                  {{"page", "q"}, {"field", "columns"}, {"index", 0}, {"entry", {{"id", "a1"}}}},
                  {{"page", "p"}, {"field", "sorting"}, {"index", 0}, {"entry", {{"attribute", "a1"}}}}}}};
  trash(first, {"A1", "A3"}, 10, step);
  // Position 4 of the already shortened columns of page p was position 6 of
  // the original list (1 and 3 were taken out before it).
  Json later = {{"kind", "attribute"},
                {"attributes", {"a6"}},
                {"fragments",
                 {{{"page", "p"}, {"field", "columns"}, {"index", 4}, {"entry", {{"id", "a6"}}}},
                  {{"page", "p"}, {"field", "sorting"}, {"index", 0}, {"entry", {{"attribute", "a6"}}}},
                  {{"page", "r"}, {"field", "columns"}, {"index", 4}, {"entry", {{"id", "a6"}}}}}}};
  trash(later, {"A6"}, 10, step);
  // The first batch stored four fragments and merging appends, so the later three sit at 4, 5 and
  // 6 in the order given.
  auto fragments = ops()[0]["trash"]["fragments"];
  ASSERT_EQ(fragments.size(), 7u);
  EXPECT_EQ(fragments[4]["index"], 6);
  // Page p already has a sorting at index 0, so shifting this one like a column would give 1.
  EXPECT_EQ(fragments[5]["index"], 0) << "sortings keep their index";
  EXPECT_EQ(fragments[6]["index"], 4) << "another page has nothing before it";
  // The count follows the attributes list, a1, a3 and a6, and not the seven fragments.
  EXPECT_EQ(ops()[0]["label"], "Delete 3 attributes");
}

// Removals within one step, interleaved with other operations of the step:
// undoing the trash operations newest first (unstamping what each lists,
// under its stamp) brings back exactly what each label names, one at a time.
class TrashUndo : public testing::RecordedMutationTest {
 protected:
  std::map<std::string, std::string> products_;  // name to id

  void run(const std::string& action, const std::optional<std::string>& step) {
    // An action is a verb, one space and a name, so "insert A" yields "A".
    std::string what = action.substr(action.find(' ') + 1);
    if (action.starts_with("insert")) {
      auto id = mutate("products:insert", Json{{"name", what}}, step);
      // A failed ASSERT returns from this helper only; the test itself carries on to its next
      // action.
      ASSERT_TRUE(id) << id.error().display();
      // The new id is remembered because a later remove names the product, while the mutation
      // wants the id.
      products_[what] = id->get<std::string>();
    } else if (action.starts_with("remove")) {
      ASSERT_TRUE(mutate("products:remove", Json{{"product", products_.at(what)}}, step));
    } else {
      // Whatever is neither an insert nor a remove renames page p1. It serves as an unrelated
      // operation placed between two removals.
      ASSERT_TRUE(mutate("pages:rename", Json{{"page", "p1"}, {"name", what}}, step));
    }
  }
  std::vector<std::string> live() {
    std::vector<std::string> out;
    // The map iterates in name order, so expected lists have to be alphabetical whatever order the
    // products were restored in. A trashed product is still readable and is recognised by its
    // deletedAt.
    for (const auto& [name, id] : products_)
      if (!read_doc(db_.conn, "products", id).value().value().contains("deletedAt")) out.push_back(name);
    return out;
  }
};

TEST_F(TrashUndo, EachTrashOperationUndoesWhatItsLabelSays) {
  struct Case {
    const char* name;
    std::vector<std::string> before;  // without a step
    std::vector<std::string> steps;   // in step "s"
    // Newest first: each trash operation's label and the live products after its undo.
    std::vector<std::pair<std::string, std::vector<std::string>>> undos;
  };
  // In the first two cases another operation lies between the removals, so each removal gets its
  // own operation and is undone alone. In the third nothing separates them, so one operation lists
  // both products and a single undo restores both.
  std::vector<Case> cases = {
      {"insert and remove twice", {}, {"insert A", "remove A", "insert B", "remove B"},
       {{"Delete product B", {"B"}}, {"Delete product A", {"A", "B"}}}},
      {"a rename between the removals", {"insert A", "insert B"}, {"remove A", "rename X", "remove B"},
       {{"Delete product B", {"B"}}, {"Delete product A", {"A", "B"}}}},
      {"consecutive removals share one", {"insert A", "insert B"}, {"remove A", "remove B"},
       {{"Delete 2 products", {"A", "B"}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    exec("DELETE FROM operations; DELETE FROM products;");
    // The ids must go along with the deleted rows, since live() reads each remembered product and
    // expects to find it.
    products_.clear();
    for (const auto& a : c.before) run(a, std::nullopt);
    for (const auto& a : c.steps) run(a, std::string("s"));
    // Nothing is live before the first undo, so whatever appears afterwards was brought back by
    // it.
    ASSERT_EQ(live(), std::vector<std::string>{});
    // Descending rowid gives newest first, the order in which the expected undos are written. The
    // list is read once, before the undos run.
    Json trash_ops = docs("SELECT doc FROM operations WHERE doc ->> '$.trash' IS NOT NULL ORDER BY rowid DESC");
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same
    // counter.
    ASSERT_EQ(trash_ops.size(), c.undos.size()) << trash_ops.dump();
    for (std::size_t i = 0; i < c.undos.size(); ++i) {
      const Json& op = trash_ops[i];
      EXPECT_EQ(op["label"], c.undos[i].first);
      // The write is built from the operation alone, its listed ids and its own stamp, so it also
      // checks that the document holds enough for undo.
      Json unstamp = {{"kind", "unstamp"}, {"table", "products"}, {"ids", op["trash"]["products"]},
                      {"deletedAt", op["deletedAt"]}};
      auto r = mutate("operations:apply", Json{{"writes", Json::array({unstamp})}});
      ASSERT_TRUE(r) << r.error().display();
      EXPECT_EQ(*r, (Json{{"status", "applied"}}));
      EXPECT_EQ(live(), c.undos[i].second);
    }
  }
}

// Note and mapping share one member, and the last three kinds are absent from the table and fall
// back to "records".
TEST(TrashListMember, ByKind) {
  const std::pair<const char*, const char*> cases[] = {
      {"page", "pages"}, {"note", "values"},   {"mapping", "values"}, {"file", "keys"},
      {"patent", "records"}, {"standard", "records"}, {"anything", "records"},
  };
  for (auto [kind, member] : cases) EXPECT_EQ(trash_list_member(kind), member) << kind;
}

}  // namespace
}  // namespace zentrova::store
