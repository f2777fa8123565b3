/*
 * Finds the logger registered under a target or, on first use, creates one that shares the default
 * logger's sinks and level, then registers it for later calls.
 */
#include "fonts/font_log.h"

#include <mutex>

namespace pdf_kestrel {

std::shared_ptr<spdlog::logger> font_logger(const std::string& target) {
  if (auto l = spdlog::get(target)) return l;
  static std::mutex mu;
  std::lock_guard lock(mu);
  // Another thread may have registered the target while this one waited for the lock, and spdlog
  // refuses a second logger of the same name.
  if (auto l = spdlog::get(target)) return l;
  auto def = spdlog::default_logger();
  auto l = std::make_shared<spdlog::logger>(target, def->sinks().begin(), def->sinks().end());
  l->set_level(def->level());
  spdlog::register_logger(l);
  return l;
}

}  // namespace pdf_kestrel
