/*
 * A queue of closures drained by one thread plays the page: the sender given to shell::Page wraps
 * each script in a closure that delivers it and then reports it done, and run() puts other work in
 * the same queue. mutex_ guards the queue, the counters and the stop flag, and is free while a
 * closure or on_record_ runs.
 */
#include "page_stand_in.h"

#include <string_view>

namespace zentrova::test {

namespace {
constexpr std::string_view kOpen = "window.__ZENTROVA_IPC__&&window.__ZENTROVA_IPC__.deliver(";
}

PageStandIn::PageStandIn(OnRecord on_record) : on_record_(std::move(on_record)) {
  page_ = std::make_shared<shell::Page>([this](std::string script, std::function<void()> done) {
    std::lock_guard lock(mutex_);
    ++scripts_waiting_;
    counts_.most_waiting = std::max(counts_.most_waiting, scripts_waiting_);
    work_.push_back([this, script = std::move(script), done = std::move(done)] {
      deliver(script);
      {
        std::lock_guard held(mutex_);
        // Counted down before done(), which runs outside the lock, because done() may lead
        // straight to the next script, whose sender locks mutex_ and counts itself into
        // most_waiting.
        --scripts_waiting_;
      }
      done();
    });
    changed_.notify_all();
  });
  thread_ = std::thread([this] { loop(); });
}

PageStandIn::~PageStandIn() {
  page_->close();
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    changed_.notify_all();
  }
  thread_.join();
}

void PageStandIn::run(std::function<void()> fn) {
  std::lock_guard lock(mutex_);
  work_.push_back(std::move(fn));
  changed_.notify_all();
}

PageStandIn::Counts PageStandIn::counts() const {
  std::lock_guard lock(mutex_);
  return counts_;
}

void PageStandIn::loop() {
  for (;;) {
    std::function<void()> next;
    {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return stopping_ || !work_.empty(); });
      if (stopping_) return;
      next = std::move(work_.front());
      work_.pop_front();
    }
    next();
  }
}

void PageStandIn::deliver(const std::string& script) {
  std::string_view text(script);
  bool ours = text.starts_with(kOpen) && text.ends_with(")");
  nlohmann::ordered_json batch;
  // Parsing without exceptions turns malformed text into a discarded value, which is not an array
  // and so marks the script unreadable.
  if (ours) batch = nlohmann::ordered_json::parse(text.substr(kOpen.size(), text.size() - kOpen.size() - 1), nullptr, false);
  {
    std::lock_guard lock(mutex_);
    ++counts_.scripts;
    counts_.largest_script = std::max(counts_.largest_script, script.size());
    if (!ours || !batch.is_array()) counts_.unreadable = true;
  }
  if (!batch.is_array()) return;
  for (const auto& entry : batch) {
    if (!entry.is_array() || entry.size() != 2 || !entry[0].is_number_unsigned()) continue;
    on_record_(entry[0].get<std::uint64_t>(), entry[1]);
  }
}

}  // namespace zentrova::test
