#include "shell/call_order.h"

namespace zentrova::shell {

bool CallOrder::ready(std::uint64_t place, std::function<void()> run) {
  if (closed_) return false;
  ready_.emplace(place, std::move(run));
  // A call may run a nested main loop (a modal dialog) in which later calls
  // become ready: they run from the nested turn, still in order, because the
  // place is taken before the call runs.
  while (!closed_) {
    auto it = ready_.find(next_run_);
    if (it == ready_.end()) break;
    auto next = std::move(it->second);
    ready_.erase(it);
    ++next_run_;
    next();
  }
  return true;
}

void CallOrder::close() {
  closed_ = true;
  ready_.clear();
}

}  // namespace zentrova::shell
