/*
 * Frees old column generations in the background at start-up. start_columnar_boot_gc hands the
 * work to the runtime's blocking pool, where run_boot_collection calls the collection and logs its
 * result, its error or its exception, so that nothing the collection throws leaves the task.
 */
#include "commands/columnar/boot_gc.h"

#include <exception>

#include "base/log.h"
#include "shell/runtime.h"

namespace zentrova::commands::columnar {

void run_boot_collection(const BootCollection& collect) {
  auto log = base::logger("zentrova_desktop_lib");
  try {
    auto r = collect();
    if (r)
      log->info("columnar boot gc: removed {} generations, freed {} bytes", r->removed, r->freed);
    else
      log->warn("columnar boot gc failed: {}", r.error().display());
  } catch (const std::exception& e) {
    log->warn("columnar boot gc task failed: {}", e.what());
  } catch (...) {
    log->warn("columnar boot gc task failed: {}", "unknown exception");
  }
}

void start_columnar_boot_gc(std::shared_ptr<zentrova::columnar::ColumnarState> state) {
  // The task holds its own share of the state, so root() and generations() stay valid after the
  // caller has let go of it.
  shell::Runtime::get().spawn_blocking([state = std::move(state)] {
    run_boot_collection(
        [&] { return zentrova::columnar::collect_all_generations(state->root(), &state->generations()); });
  });
}

}  // namespace zentrova::commands::columnar
