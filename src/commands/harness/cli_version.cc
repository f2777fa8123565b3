/*
 * Runs a program with `--version` and reduces the result to trimmed text or none. The asynchronous
 * form does the work and reports through a callback; the blocking form calls it with a callback
 * that fulfils a promise and waits for that.
 */
#include "commands/harness/cli_version.h"

#include <future>

#include "base/child_process.h"
#include "commands/coding_agents/cli_env.h"
#include "store/localdb/values_text.h"
#include "store/text.h"

namespace zentrova::commands::harness {

void probe_cli_version_async(boost::asio::io_context& io, const std::filesystem::path& program, kit::HarnessKind kind,
                             const std::filesystem::path& work_dir,
                             std::function<void(std::optional<std::string>)> done, std::chrono::milliseconds limit) {
  base::ChildOptions options;
  options.program = program;
  options.args = {"--version"};
  options.env = coding_agents::harness_start_env(kind, std::nullopt);
  options.work_dir = work_dir;
  options.die_with_parent = true;
  base::run_to_end(io, std::move(options), "", limit, /*kill_on_timeout=*/true,
                   [done = std::move(done)](std::expected<base::RunOutput, base::RunFailure> run) {
                     // `run` is tested first, since its status may be read only when the run gave
                     // a result. A start failure, a timeout and a non-zero status all collapse
                     // into none here.
                     if (!run || run->status.code != 0) return done(std::nullopt);
                     auto text = store::lossy_utf8(run->out);
                     auto trimmed = store::trim_unicode_white_space(text);
                     if (trimmed.empty()) return done(std::nullopt);
                     done(std::string(trimmed));
                   });
}

std::optional<std::string> probe_cli_version(boost::asio::io_context& io, const std::filesystem::path& program,
                                             kit::HarnessKind kind, const std::filesystem::path& work_dir,
                                             std::chrono::milliseconds limit) {
  // Shared because `std::function` needs a copyable callback and a promise can only be moved.
  auto answer = std::make_shared<std::promise<std::optional<std::string>>>();
  auto ready = answer->get_future();
  probe_cli_version_async(
      io, program, kind, work_dir, [answer](std::optional<std::string> v) { answer->set_value(std::move(v)); }, limit);
  // Waits until an io thread has run the callback; on the only thread running `io`, it would wait
  // for itself.
  return ready.get();
}

}  // namespace zentrova::commands::harness
