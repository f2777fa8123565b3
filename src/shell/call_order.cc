#include "shell/call_order.h"

namespace zentrova::shell {

bool CallOrder::received(std::uint64_t place) {
  if (dropped(place)) return false;
  received_.insert(place);
  return true;
}

bool CallOrder::ready(std::uint64_t place, std::function<void()> run) {
  if (dropped(place)) return false;
  received_.insert(place);
  ready_.emplace(place, std::move(run));
  run_due();
  return true;
}

void CallOrder::run_due() {
  // A call may run a nested main loop (a modal dialog) in which later calls
  // become ready: they run from the nested turn, still in order, because the
  // place is taken before the call runs.
  while (!closed_) {
    if (dropped_.erase(next_run_) > 0) {
      ++next_run_;
      continue;
    }
    auto it = ready_.find(next_run_);
    if (it == ready_.end()) break;
    auto next = std::move(it->second);
    ready_.erase(it);
    received_.erase(next_run_);
    ++next_run_;
    next();
  }
}

void CallOrder::leave() {
  for (auto place = next_run_; place < next_place_; ++place)
    if (!received_.contains(place)) dropped_.insert(place);
  run_due();
}

void CallOrder::close() {
  closed_ = true;
  ready_.clear();
  received_.clear();
}

}  // namespace zentrova::shell
