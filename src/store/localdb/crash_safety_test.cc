// A writer killed without warning must leave a database that opens clean and
// holds every mutation it had answered as committed.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "store/localdb/mutation.h"
#include "store/localdb/registry.h"
#include "store/localdb/rows.h"
#include "store/state/open.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

// Mutations acknowledged before the kill; enough to catch the writer mid-stream.
constexpr int kAcknowledged = 150;

// The child: renames the page once per step and reports each committed index.
[[noreturn]] void stream_mutations(const std::filesystem::path& path, int out) {
  auto db = open_local_database(path);
  auto reg = open_store_db(":memory:", kRegistryMigrations);
  // _exit skips destructors and exit handlers inherited from the parent; the distinct codes show
  // up in the wait status the parent prints.
  if (!db || !reg) _exit(2);
  // There is no end condition: the loop runs until the parent's kill or one of the failing exits.
  for (std::int64_t i = 0;; ++i) {
    Json args = {{"page", "p1"}, {"name", "N" + std::to_string(i)}};
    // The index goes into both the name and the step, so the parent can look up the event and the
    // operation of each mutation separately.
    auto r = apply_local_mutation(*db, *reg, MutationRequest{"d1", "pages:rename", args, "s" + std::to_string(i),
                                                              std::nullopt, false});
    if (!r) _exit(3);
    // Sent only after the mutation returned success, so an index in the pipe is a promise already
    // given. Eight bytes fit in one atomic pipe write, so the reader never sees half an index.
    if (write(out, &i, sizeof i) != sizeof i) _exit(4);
  }
}

// Runs before any fork, and its connection goes out of scope on return: an SQLite connection must
// not be carried into a child process.
void seed(const std::filesystem::path& path) {
  auto db = open_local_database(path);
  ASSERT_TRUE(db) << db.error().display();
  ASSERT_TRUE(db->conn.exec(R"(
    INSERT INTO databases (id, doc) VALUES ('d1', '{"_id":"d1","name":"Db","org":"o"}');
    INSERT INTO pages (id, doc) VALUES ('p1', '{"_id":"p1","name":"Page"}');)"));
}

// Two processes writing one database: a writer that finds the other one
// mid-mutation waits for it instead of failing with "database is locked".
TEST(CrashSafety, TwoWritingProcessesWaitForEachOther) {
  testing::TempDir dir;
  const auto path = dir / "db.sqlite";
  seed(path);
  constexpr int kEach = 200;
  pid_t children[2];
  for (int w = 0; w < 2; ++w) {
    children[w] = fork();
    ASSERT_GE(children[w], 0);
    if (children[w] == 0) {
      // Each child opens its own connection after the fork, so the two compete for the file as
      // unrelated processes would.
      auto db = open_local_database(path);
      auto reg = open_store_db(":memory:", kRegistryMigrations);
      if (!db || !reg) _exit(2);
      for (int i = 0; i < kEach; ++i) {
        Json args = {{"page", "p1"}, {"name", "W" + std::to_string(w) + "-" + std::to_string(i)}};
        auto r = apply_local_mutation(*db, *reg, MutationRequest{"d1", "pages:rename", args,
                                                                  "w" + std::to_string(w) + "-" + std::to_string(i),
                                                                  std::nullopt, false});
        if (!r) {
          std::fprintf(stderr, "writer %d, mutation %d: %s\n", w, i, r.error().display().c_str());
          _exit(3);
        }
      }
      _exit(0);
    }
  }
  for (pid_t child : children) {
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "a writer failed, status " << status;
  }
  auto db = open_local_database(path);
  ASSERT_TRUE(db);
  // Each successful rename logs one operation, so two writers with 200 each must leave 400.
  EXPECT_EQ(query_int(db->conn, "SELECT COUNT(*) FROM operations", {}).value(), 2 * kEach);
}

TEST(CrashSafety, KilledWriterLosesNothingItAnswered) {
  testing::TempDir dir;
  const auto path = dir / "db.sqlite";
  seed(path);
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    stream_mutations(path, fds[1]);
  }
  // Without this the parent would itself hold a write end, and the draining loop after the kill
  // would block instead of reaching end of file.
  close(fds[1]);
  std::set<std::int64_t> answered;
  std::int64_t i = 0;
  while (answered.size() < kAcknowledged && read(fds[0], &i, sizeof i) == sizeof i) answered.insert(i);
  kill(child, SIGKILL);
  int status = 0;
  // Waiting first means the child's write end is closed, so the drain below reads what is left in
  // the pipe and then ends.
  ASSERT_EQ(waitpid(child, &status, 0), child);
  // Whatever the child wrote after the last read still counts as answered.
  while (read(fds[0], &i, sizeof i) == sizeof i) answered.insert(i);
  close(fds[0]);
  // If the child left through _exit, the first loop stopped at end of file and the kill proved
  // nothing, so that fails here.
  ASSERT_TRUE(WIFSIGNALED(status)) << "the writer stopped on its own, status " << status;
  ASSERT_EQ(answered.size() >= kAcknowledged, true);

  auto db = open_local_database(path);
  ASSERT_TRUE(db) << db.error().display();
  auto check = db->conn.prepare("PRAGMA integrity_check");
  ASSERT_TRUE(check);
  ASSERT_TRUE(*check->step());
  EXPECT_EQ(check->text(0), "ok");

  std::set<std::string> steps, descriptions;
  const Json ops = query_docs(db->conn, "SELECT doc FROM operations", {}).value();
  const Json events = query_docs(db->conn, "SELECT doc FROM events", {}).value();
  for (const auto& op : ops)
    steps.insert(op.value("step", ""));
  for (const auto& e : events)
    descriptions.insert(e.value("description", ""));
  // Checked in one direction only: the child may die after a commit but before reporting it, so
  // extra operations and events are allowed.
  for (std::int64_t n : answered) {
    EXPECT_TRUE(steps.contains("s" + std::to_string(n))) << "operation of mutation " << n << " lost";
    EXPECT_TRUE(descriptions.contains("Page renamed to N" + std::to_string(n))) << "event of mutation " << n << " lost";
  }
  const std::int64_t last = *answered.rbegin();
  const Json page = read_doc(db->conn, "pages", "p1").value().value();
  const std::string name = page["name"];
  // Dropping the "N" turns "N163" into 163. A higher number than the last answered one is fine, as
  // a later rename may have committed unreported.
  EXPECT_GE(std::stoll(name.substr(1)), last) << "the page lost its last answered rename";
}

}  // namespace
}  // namespace zentrova::store
