/*
 * Keeps one process-wide registry of loggers, sinks and level caps behind a mutex, so that
 * loggers, sinks and caps may be set up in any order. A new logger copies the sinks and the cap
 * known so far, while a later sink or cap is also pushed into the loggers that already exist.
 * Start-up sets the library caps first and then adds the rotating file.
 */
#include "base/log.h"

#include <cstdio>

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>

#include "base/child_process.h"

#include <filesystem>

namespace zentrova::base {
namespace {

struct Registry {
  std::mutex mutex;
  std::vector<spdlog::sink_ptr> sinks{std::make_shared<spdlog::sinks::stdout_sink_mt>()};
  std::map<std::string, std::shared_ptr<spdlog::logger>, std::less<>> loggers;
  std::map<std::string, spdlog::level::level_enum, std::less<>> caps;
};

Registry& registry() {
  static Registry r;
  return r;
}

}  // namespace

std::shared_ptr<spdlog::logger> logger(std::string_view target) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  if (auto it = r.loggers.find(target); it != r.loggers.end()) return it->second;
  auto l = std::make_shared<spdlog::logger>(std::string(target), r.sinks.begin(), r.sinks.end());
  // A new spdlog logger starts at info, which would drop debug and trace records. The cap must
  // come after this line, or it would be overwritten.
  l->set_level(spdlog::level::trace);
  l->flush_on(spdlog::level::info);
  if (auto cap = r.caps.find(target); cap != r.caps.end()) l->set_level(cap->second);
  r.loggers.emplace(std::string(target), l);
  return l;
}

void add_log_sink(spdlog::sink_ptr sink) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  r.sinks.push_back(sink);
  for (auto& [name, l] : r.loggers) l->sinks().push_back(sink);
}

void cap_log_level(std::string_view target, spdlog::level::level_enum level) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Remembered even when no such logger exists yet, so that its later creation picks the cap up.
  r.caps[std::string(target)] = level;
  if (auto it = r.loggers.find(target); it != r.loggers.end()) it->second->set_level(level);
}

bool init_app_logging(const std::string& dir) {
  for (auto target : kCappedLibraryTargets) cap_log_level(target, spdlog::level::info);
  std::error_code ec;
  // An error here is not reported by itself: without the folder the sink cannot open its file, and
  // that gives the false answer.
  std::filesystem::create_directories(dir, ec);
  // Each log file, the first and every one opened after a rotation, is
  // close-on-exec: a program this one starts must not write in it.
  spdlog::file_event_handlers handlers;
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) { keep_from_children(::fileno(file)); };
  try {
    // Rotates at 40 MiB, keeps up to three older files, and continues the current file at start.
    add_log_sink(std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (std::filesystem::path(dir) / "zentrova-desktop.log").string(), 40 * 1024 * 1024, 3, false, handlers));
  } catch (const spdlog::spdlog_ex&) {
    return false;
  }
  return true;
}

}  // namespace zentrova::base
