// The part of spdlog's interface the PDF package uses, for the WebAssembly build: spdlog itself
// needs threads, which that build has not. One thread, so the registry needs no lock; lines at
// or above the level go to standard error, which the worker's host may show or drop.
#pragma once
#include <cstdio>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace spdlog {

namespace level {
// The order is part of the contract: should_log compares these values as numbers, so trace is the
// lowest and off lies above critical.
enum level_enum { trace, debug, info, warn, err, critical, off };
}

class spdlog_ex : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

namespace sinks {
class sink {
 public:
  virtual ~sink() = default;
};
}  // namespace sinks
using sink_ptr = std::shared_ptr<sinks::sink>;

// Sinks are only held here for callers that read or edit the list; log writes to standard error
// whatever the list contains.
class logger {
 public:
  explicit logger(std::string name) : name_(std::move(name)) {}
  template <class It>
  logger(std::string name, It begin, It end) : name_(std::move(name)), sinks_(begin, end) {}

  const std::string& name() const { return name_; }
  void set_level(level::level_enum l) { level_ = l; }
  level::level_enum level() const { return level_; }
  // With the level at warn (3), err (4) passes and info (2) does not. The second test matters when
  // the level is off: without it, a line logged at off itself would still pass.
  bool should_log(level::level_enum l) const { return l >= level_ && l != level::off; }
  std::vector<sink_ptr>& sinks() { return sinks_; }
  void flush() { std::fflush(stderr); }

  template <class... Args>
  void trace(fmt::format_string<Args...> f, Args&&... a) { log(level::trace, f, std::forward<Args>(a)...); }
  template <class... Args>
  void debug(fmt::format_string<Args...> f, Args&&... a) { log(level::debug, f, std::forward<Args>(a)...); }
  template <class... Args>
  void info(fmt::format_string<Args...> f, Args&&... a) { log(level::info, f, std::forward<Args>(a)...); }
  template <class... Args>
  void warn(fmt::format_string<Args...> f, Args&&... a) { log(level::warn, f, std::forward<Args>(a)...); }
  template <class... Args>
  void error(fmt::format_string<Args...> f, Args&&... a) { log(level::err, f, std::forward<Args>(a)...); }
  template <class... Args>
  void critical(fmt::format_string<Args...> f, Args&&... a) { log(level::critical, f, std::forward<Args>(a)...); }

 private:
  template <class... Args>
  void log(level::level_enum l, fmt::format_string<Args...> f, Args&&... a) {
    // The level is checked before any formatting, so a dropped line costs only the evaluation of
    // its arguments.
    if (!should_log(l)) return;
    // The caller's message is expanded first and then inserted as an argument, so braces in its
    // result are not read as fields again. A logger named "pdf" with "page {}" and 3 gives "[pdf]
    // page 3".
    const std::string line = fmt::format("[{}] {}\n", name_, fmt::format(f, std::forward<Args>(a)...));
    std::fputs(line.c_str(), stderr);
  }

  std::string name_;
  std::vector<sink_ptr> sinks_;
  level::level_enum level_ = level::warn;
};

namespace detail {
inline std::map<std::string, std::shared_ptr<logger>>& registry() {
  // Built on first use, so static initializers elsewhere can register loggers in any order.
  static std::map<std::string, std::shared_ptr<logger>> loggers;
  return loggers;
}
inline std::shared_ptr<logger>& default_slot() {
  // The fallback has an empty name and is not in the registry, so get("") does not find it.
  static std::shared_ptr<logger> fallback = std::make_shared<logger>("");
  return fallback;
}
}  // namespace detail

// An unknown name gives a null pointer rather than a new logger.
inline std::shared_ptr<logger> get(const std::string& name) {
  const auto it = detail::registry().find(name);
  return it == detail::registry().end() ? nullptr : it->second;
}
inline void register_logger(std::shared_ptr<logger> l) {
  // A duplicate name leaves the first logger in place and throws. The pointer must not be null,
  // since its name is the key.
  if (!detail::registry().emplace(l->name(), l).second) throw spdlog_ex("logger with name '" + l->name() + "' already exists");
}
// Releases only the registry's share: a logger held elsewhere stays usable, and an unknown name
// does nothing.
inline void drop(const std::string& name) { detail::registry().erase(name); }
inline std::shared_ptr<logger> default_logger() { return detail::default_slot(); }
inline void set_default_logger(std::shared_ptr<logger> l) { detail::default_slot() = std::move(l); }

}  // namespace spdlog
