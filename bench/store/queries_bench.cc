// Named queries and recorded mutations on a generated database of 100,000
// patents, 200,000 values and 5,000 pages:
//  - each query, up to the JSON text of its answer as the window is sent it
//    (the shell too writes its rows out), beside the same SELECT run by the
//    sqlite3 command-line shell
//    on the same file (the shell reads the statement N times from one script,
//    so its start-up is paid once); target: ratio 2 or less. Both sides are
//    timed in CPU time (ours: this process; the shell: its own, from the
//    children's usage), so a loaded machine moves the ratio little; the
//    wall-clock figures are printed beside them;
//  - pages:rename mutations per second with the operation log recording;
//    target: at least 2,000 per second.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include "bench_run.h"
#include "store/localdb/database.h"
#include "store/localdb/mutation.h"
#include "store/localdb/query.h"
#include "store/localdb/registry.h"
#include "store/state/open.h"

using namespace zentrova::store;
using namespace zentrova::bench;

namespace {

double own_cpu_seconds() {
  timespec t{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_nsec) / 1e9;
}

double children_cpu_seconds() {
  rusage u{};
  ::getrusage(RUSAGE_CHILDREN, &u);
  auto secs = [](const timeval& v) { return static_cast<double>(v.tv_sec) + static_cast<double>(v.tv_usec) / 1e6; };
  return secs(u.ru_utime) + secs(u.ru_stime);
}

const char* kGenerate = R"sql(
BEGIN;
INSERT INTO databases (id, doc) VALUES ('bench',
  '{"_id":"bench","name":"Bench","org":"","metadata":{"counts":{},"export_versions":{"patent":3}}}');
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 100000)
  INSERT INTO patents (pub, added_at, deletedAt) SELECT 'EP' || i, 1700000000000 + i,
    CASE WHEN i % 50 = 0 THEN 1700000000000 ELSE NULL END FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 200000)
  INSERT INTO "values" (id, record, attribute, doc) SELECT 'v' || i, 'EP' || (i % 100000 + 1), 'a' || (i % 7),
    json_object('_id', 'v' || i, 'record', 'EP' || (i % 100000 + 1), 'attribute', 'a' || (i % 7), 'value', 'text ' || i) FROM n;
WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 5000)
  INSERT INTO pages (id, doc) SELECT 'p' || i,
    json_object('_id', 'p' || i, 'name', 'Page ' || i, 'type', 'table', 'order', i * 1024, 'updated_at', i,
                'settings', json_object('columns', json_array(json_object('id', 'a1'), json_object('id', 'a2')))) FROM n;
COMMIT;
)sql";

struct QueryCase {
  const char* name;
  Json params;
  std::string sql;  // the same statement for the shell
};

}  // namespace

int main() {
  const auto dir = fresh_folder("zentrova-queries-bench");
  const auto path = dir / "bench.sqlite";
  auto opened = open_local_database(path);
  if (!opened) return 1;
  LocalDb& db = *opened;
  must(db.conn.exec(kGenerate), "generate");

  const std::vector<QueryCase> cases = {
      {"pages_by_db", Json::object(),
       "SELECT doc FROM pages ORDER BY doc ->> '$.order' IS NULL, doc ->> '$.order', doc ->> '$.updated_at' DESC;"},
      {"records_list", Json{{"object", "patent"}}, "SELECT pub FROM patents WHERE deletedAt IS NULL ORDER BY seq;"},
      {"page_get", Json{{"page", "p2500"}}, "SELECT doc FROM pages WHERE id = 'p2500';"},
      {"values_by_record", Json{{"record", "EP777"}}, "SELECT doc FROM \"values\" WHERE record = 'EP777';"},
      {"manifest", Json{{"object", "patent"}},
       "SELECT pub FROM patents WHERE deletedAt IS NOT NULL ORDER BY seq;"},
  };
  std::printf("query                 CPU ms: ours  sqlite3   ratio (target <= 2)   wall ms: ours  sqlite3   ratio\n");
  for (const auto& c : cases) {
    auto probe = run_local_query_text(db, c.name, c.params);
    if (!probe) {
      std::printf("%-20s  not available: %s\n", c.name, probe.error().display().c_str());
      continue;
    }
    const int n = std::string_view(c.name) == "page_get" || std::string_view(c.name) == "values_by_record" ? 2000 : 20;
    auto t0 = Clock::now();
    double c0 = own_cpu_seconds();
    for (int i = 0; i < n; ++i) {
      auto r = run_local_query_text(db, c.name, c.params);
      if (!r) return 1;
    }
    double ours_cpu = (own_cpu_seconds() - c0) / n;
    double ours = seconds_since(t0) / n;
    auto script = dir / "script.sql";
    {
      std::ofstream out(script);
      for (int i = 0; i < n; ++i) out << c.sql << "\n";
    }
    std::string cmd = "sqlite3 '" + path.string() + "' < '" + script.string() + "' > /dev/null";
    t0 = Clock::now();
    c0 = children_cpu_seconds();
    if (std::system(cmd.c_str()) != 0) {
      std::fprintf(stderr, "sqlite3 failed for %s\n", c.name);
      return 1;
    }
    double peer_cpu = (children_cpu_seconds() - c0) / n;
    double peer = seconds_since(t0) / n;
    std::printf("%-20s %13.3f %8.3f   %6.2f                %13.3f %8.3f   %6.2f\n", c.name, ours_cpu * 1000,
                peer_cpu * 1000, ours_cpu / peer_cpu, ours * 1000, peer * 1000, ours / peer);
  }

  auto reg = open_store_db(dir / "registry.sqlite", kRegistryMigrations);
  if (!reg) return 1;
  const int kRenames = 3000;
  auto t0 = Clock::now();
  for (int i = 0; i < kRenames; ++i) {
    Json args = {{"name", "Renamed " + std::to_string(i)}, {"page", "p" + std::to_string(i % 5000 + 1)}};
    auto r = apply_local_mutation(db, *reg, MutationRequest{"bench", "pages:rename", args, std::string("bench-step-") + std::to_string(i / 200), std::nullopt, false});
    if (!r) {
      std::fprintf(stderr, "pages:rename: %s\n", r.error().display().c_str());
      return 1;
    }
  }
  double secs = seconds_since(t0);
  std::printf("pages:rename with the operation log: %.0f/s (target >= 2000)\n", kRenames / secs);
  std::filesystem::remove_all(dir);
  return 0;
}
