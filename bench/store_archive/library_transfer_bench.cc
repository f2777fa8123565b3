// The library's Export and Import through their commands, as the window runs
// them: `local_db_export_save` writes the archive of a database with 100 MiB
// of attachments (100 incompressible ones of 1 MiB; ZENTROVA_BENCH_MEDIA_MIB
// changes the amount) to the place the save dialog answers, and
// `local_db_import_pick` imports it back from the open dialog's answer. Each
// runs in a fresh process whose main loop beats every 5 ms meanwhile; printed:
// the time to the answer, the process's peak resident size (target: under
// 200 MiB) and the longest gap between two beats (the longest the window
// would have been unresponsive). Last, a database without attachments is
// imported through the picker, the common case, beside its own export.
#include <glib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "bench_run.h"
#include "commands/kit/test_host.h"
#include "commands/store/store_rows.h"
#include "store/state/lifecycle.h"
#include "store/state/store_state.h"

using namespace zentrova;
namespace fs = std::filesystem;
namespace kit = commands::kit;
using namespace zentrova::bench;
using kit::Json;

namespace {

struct Answered {
  int status = 0;
  std::string body;
  double seconds = 0;
  double longest_gap_ms = 0;
};

// One process's window: the store's rows, a scripted dialog, a main loop.
class Window {
 public:
  explicit Window(const fs::path& dir) : table_(store::store_rows([](kit::CommandHost&, const Json&) {})) {
    host_.states.manage(std::make_shared<store::StoreState>(dir / "store"));
    host_.dialogs = dialogs_;
  }

  void answer_dialog(const fs::path& path) { dialogs_->push_answer(path.string()); }

  // Dispatches the call and runs the main loop until it answers, beating
  // every 5 ms; the gap between beats is what a user would feel.
  Answered call(const std::string& name, Json args) {
    struct Shared {
      std::mutex mutex;
      std::optional<Answered> answer;
    };
    auto shared = std::make_shared<Shared>();
    kit::CommandRequest r;
    r.name = name;
    r.payload = std::move(args);
    r.responder = shell::Responder([shared](int status, std::string, std::string body) {
      std::lock_guard lock(shared->mutex);
      shared->answer = Answered{status, std::move(body)};
      g_main_context_wakeup(nullptr);
    });
    struct Beat {
      Clock::time_point last = Clock::now();
      double longest_ms = 0;
    } beat;
    guint beating = g_timeout_add(
        5,
        [](gpointer p) -> gboolean {
          auto* b = static_cast<Beat*>(p);
          auto now = Clock::now();
          b->longest_ms = std::max(b->longest_ms, std::chrono::duration<double, std::milli>(now - b->last).count());
          b->last = now;
          return G_SOURCE_CONTINUE;
        },
        &beat);
    auto t0 = Clock::now();
    if (!kit::dispatch_command(table_, host_, std::move(r))) fail("no row " + name);
    auto answered = [&] {
      std::lock_guard lock(shared->mutex);
      return shared->answer.has_value();
    };
    while (!answered()) g_main_context_iteration(nullptr, TRUE);
    double seconds = std::chrono::duration<double>(Clock::now() - t0).count();
    g_source_remove(beating);
    auto now = Clock::now();
    beat.longest_ms = std::max(beat.longest_ms, std::chrono::duration<double, std::milli>(now - beat.last).count());
    std::lock_guard lock(shared->mutex);
    Answered a = *shared->answer;
    if (a.status != 200) fail(name + ": " + a.body);
    a.seconds = seconds;
    a.longest_gap_ms = beat.longest_ms;
    return a;
  }

 private:
  std::shared_ptr<shell::ScriptedFileDialogs> dialogs_ = std::make_shared<shell::ScriptedFileDialogs>();
  kit::TestHost host_;
  kit::CommandTable table_;
};

void print(const Answered& a) { std::printf("%.4f %ld %.2f\n", a.seconds, peak_rss_kib(), a.longest_gap_ms); }

// Child steps: each prints seconds, peak KiB and the longest gap in ms.
int run_export(const fs::path& dir, const std::string& id) {
  Window w(dir);
  w.answer_dialog(dir / (id + ".zip"));
  print(w.call("local_db_export_save", Json{{"id", id}, {"fileName", "Bench.zip"}}));
  return 0;
}

int run_import(const fs::path& dir, const std::string& id) {
  Window w(dir);
  w.call("local_db_purge", Json{{"id", id}});
  w.answer_dialog(dir / (id + ".zip"));
  Answered a = w.call("local_db_import_pick", Json::object());
  if (Json::parse(a.body).value("id", "") != id) fail("the picked archive imported as another database");
  print(a);
  return 0;
}

// A database named `name` with `mib` attachments of 1 MiB; answers its id.
std::string generate(const fs::path& dir, const std::string& name, int mib) {
  store::StoreState state(dir / "store");
  auto entry = store::create_local_database(state, name, "org");
  if (!entry) fail("create: " + entry.error().display());
  std::string sql = "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
                    std::to_string(mib) +
                    ") INSERT INTO media (key, name, mime, bytes, created_at) SELECT 'm' || i, 'scan' || i || "
                    "'.bin', 'application/octet-stream', randomblob(1048576), 1700000000000 + i FROM n; COMMIT;";
  if (mib > 0) {
    auto r = state.with_local_db(entry->id, [&](store::LocalDb& db) { return db.conn.exec(sql); });
    if (!r) fail("generate: " + r.error().display());
  }
  return entry->id;
}

struct Figures {
  double seconds = 0;
  long rss_kib = 0;
  double gap_ms = 0;
};

Figures child(const char* mode, const fs::path& dir, const std::string& id) {
  Figures f;
  if (std::sscanf(run_self(std::string(mode) + " " + dir.string() + " " + id).c_str(), "%lf %ld %lf", &f.seconds,
                  &f.rss_kib, &f.gap_ms) != 3)
    fail(std::string(mode) + " failed");
  return f;
}

void report(const char* what, const Figures& f) {
  std::printf("%-28s %8.1f ms, peak resident %6.1f MiB (/ 200 MiB: %.2f), longest main-loop gap %6.1f ms\n", what,
              f.seconds * 1000, f.rss_kib / 1024.0, f.rss_kib / 1024.0 / 200, f.gap_ms);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 4 && std::string(argv[1]) == "export") return run_export(argv[2], argv[3]);
  if (argc == 4 && std::string(argv[1]) == "import") return run_import(argv[2], argv[3]);

  const fs::path dir = fresh_folder("zentrova-library-transfer");
  int mib = zentrova::bench::media_mib(100);
  std::string big = generate(dir, "Bench", mib);
  std::string small = generate(dir, "Small", 0);

  // What the machine itself costs a beating loop that has nothing to do: on
  // a loaded machine the gaps above are no better than this.
  {
    struct Idle {
      Clock::time_point last = Clock::now(), end = Clock::now() + std::chrono::seconds(1);
      double longest_ms = 0;
    } idle;
    g_timeout_add(
        5,
        [](gpointer p) -> gboolean {
          auto* b = static_cast<Idle*>(p);
          auto now = Clock::now();
          b->longest_ms = std::max(b->longest_ms, std::chrono::duration<double, std::milli>(now - b->last).count());
          b->last = now;
          return now < b->end ? G_SOURCE_CONTINUE : G_SOURCE_REMOVE;
        },
        &idle);
    while (Clock::now() < idle.end) g_main_context_iteration(nullptr, TRUE);
    std::printf("an idle main loop beating for 1 s: longest gap %.1f ms\n", idle.longest_ms);
  }
  std::printf("a database with %d MiB of attachments, through the commands:\n", mib);
  Figures e = child("export", dir, big);
  std::printf("archive: %.1f MiB\n", static_cast<double>(fs::file_size(dir / (big + ".zip"))) / (1 << 20));
  report("local_db_export_save", e);
  report("local_db_import_pick", child("import", dir, big));
  std::printf("a database without attachments:\n");
  report("local_db_export_save", child("export", dir, small));
  report("local_db_import_pick", child("import", dir, small));
  fs::remove_all(dir);
  return 0;
}
