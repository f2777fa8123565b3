#pragma once
// The store's "[local] patent unreadable" warnings, caught from the moment
// one of these is made: the tests of the patent export read them back.
#include <memory>
#include <string>
#include <vector>

#include <spdlog/sinks/ringbuffer_sink.h>

#include "base/log.h"

namespace zentrova::store::testing {

class UnreadableWarnings {
 public:
  UnreadableWarnings() { base::add_log_sink(sink_); }

  // The warning lines so far, oldest first.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    for (auto& line : sink_->last_formatted())
      if (line.find("[local] patent unreadable") != std::string::npos) out.push_back(line);
    return out;
  }

 private:
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_ = std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(32);
};

}  // namespace zentrova::store::testing
