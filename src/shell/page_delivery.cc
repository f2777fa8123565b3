// The page's side of the bridge: records for channels and events queued for
// one page and handed to it in bounded batches, one script evaluation at a
// time, and the channels that write into that queue.
#include "shell/bridge.h"

#include <webkit2/webkit2.h>

#include <fmt/format.h>

#include <algorithm>

#include "base/log.h"
#include "shell/runtime.h"

namespace zentrova::shell {
// ---- Page ----

namespace {

// Scripts for the web view: run there, and the answer (or the failure) says
// the page has taken them.
Page::Evaluate web_view_evaluate(WebKitWebView* view) {
  // Without a view each script is answered at once, so the queue still drains and waiters still
  // wake although nothing runs.
  if (!view) return [](std::string, std::function<void()> done) { done(); };
  return [view](std::string script, std::function<void()> done) {
    // The C callback carries a single pointer, so the completion moves to the heap and the
    // unique_ptr in the callback frees it after the call.
    auto* held = new std::function<void()>(std::move(done));
    webkit_web_view_evaluate_javascript(
        view, script.c_str(), static_cast<gssize>(script.size()), nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* res, gpointer data) {
          std::unique_ptr<std::function<void()>> done(static_cast<std::function<void()>*>(data));
          GError* error = nullptr;
          JSCValue* v = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), res, &error);
          if (v) g_object_unref(v);
          // A failure is only logged and done still runs: without that call running_ would stay
          // true and no further batch would be scheduled. The failed batch is not sent again.
          if (error) {
            base::logger("zentrova_desktop_lib::shell")->warn("[bridge] delivery failed: {}", error->message);
            g_error_free(error);
          }
          (*done)();
        },
        held);
  };
}

}  // namespace

Page::Page(WebKitWebView* view) : evaluate_(web_view_evaluate(view)) {}

bool Page::alive() const {
  std::lock_guard lock(mutex_);
  return alive_;
}

std::size_t Page::waiting_bytes() const {
  std::lock_guard lock(mutex_);
  return waiting_;
}

// Hooks and waiters are moved out under the lock and run after it, so they may call back into the
// page. A second close() finds the lists empty.
void Page::close() {
  std::vector<std::pair<std::uint64_t, std::function<void()>>> hooks;
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    alive_ = false;
    outbox_.clear();
    waiting_ = 0;
    listeners_.clear();
    hooks.swap(on_close_);
    waiters.swap(ready_waiters_);
    // These waiters run although their records were just dropped, so being called does not prove
    // that the page got them.
    for (auto& [mark, fn] : delivered_waiters_) waiters.push_back(std::move(fn));
    delivered_waiters_.clear();
  }
  for (auto& [id, fn] : hooks) fn();
  for (auto& fn : waiters) fn();
}

std::uint64_t Page::on_close(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (alive_) {
      auto id = next_hook_++;
      on_close_.emplace_back(id, std::move(fn));
      return id;
    }
  }
  // On a closed page the hook runs at once on the caller's thread and nothing is stored, hence the
  // 0.
  fn();
  return 0;
}

// Once close() has taken the list this removes nothing, and the hook may still run.
void Page::forget_close(std::uint64_t hook) {
  std::lock_guard lock(mutex_);
  std::erase_if(on_close_, [hook](const auto& h) { return h.first == hook; });
}

void Page::when_ready(std::function<void()> resume) {
  {
    std::lock_guard lock(mutex_);
    if (alive_ && waiting_ >= kFullBytes) {
      ready_waiters_.push_back(std::move(resume));
      return;
    }
  }
  // Called outside the lock because resume is likely to send, and sending takes mutex_.
  resume();
}

void Page::when_delivered(std::function<void()> fn) {
  {
    std::lock_guard lock(mutex_);
    if (alive_ && taken_total_ < queued_total_) {
      // The mark is the total queued so far. With 300 bytes queued and 100 taken, fn waits until
      // 300 are taken; later sends raise queued_total_ but not this mark.
      delivered_waiters_.emplace_back(queued_total_, std::move(fn));
      return;
    }
  }
  fn();
}

bool Page::deliver(std::uint64_t callback, const Json& message) {
  // Written out on the sender's thread: the main thread only joins texts.
  return deliver_text(callback, JsonText{{}, json_text(message), {}});
}

// True means queued, not received. A full page still accepts records: holding off is up to the
// sender, through when_ready().
bool Page::deliver_text(std::uint64_t callback, JsonText message) {
  std::lock_guard lock(mutex_);
  if (!alive_) return false;
  waiting_ += message.size();
  queued_total_ += message.size();
  outbox_.emplace_back(callback, std::move(message));
  schedule_flush();
  return true;
}

// Call with mutex_ held. The posted task owns a reference, so the page outlives it and must itself
// be held by a shared_ptr.
void Page::schedule_flush() {
  // One batch at a time: the next is made once the page has run this one.
  if (flush_scheduled_ || running_ || outbox_.empty()) return;
  flush_scheduled_ = true;
  run_on_main([self = shared_from_this()] { self->flush(); });
}

void Page::flush() {
  static constexpr std::string_view open = "window.__ZENTROVA_IPC__&&window.__ZENTROVA_IPC__.deliver([";
  std::string script;
  std::size_t bytes = 0;
  {
    std::lock_guard lock(mutex_);
    // Reset before the early return, or no later send could schedule a flush.
    flush_scheduled_ = false;
    if (!alive_ || outbox_.empty()) return;
    std::size_t count = 0;
    for (const auto& [id, m] : outbox_) {
      // The first record passes whatever its size, or one above kBatchBytes would block the queue
      // for good. Were the limit 100, records of 60, 30 and 20 would go as 60 and 30, then 20.
      if (count > 0 && bytes + m.size() > kBatchBytes) break;
      bytes += m.size();
      ++count;
    }
    script.reserve(open.size() + 2 + bytes);
    script += open;
    for (std::size_t i = 0; i < count; ++i) {
      auto& [id, m] = outbox_.front();
      if (i > 0) script += ',';
      fmt::format_to(std::back_inserter(script), "[{},", id);
      script += m.head;
      script += m.value;
      script += m.tail;
      script += ']';
      outbox_.pop_front();  // a large record is not held twice while the script exists
    }
    script += "])";
    // Set before the lock is dropped, so a send in between cannot schedule a second batch. The
    // evaluation itself runs unlocked because it may call done at once, and taken() locks again.
    running_ = true;
  }
  evaluate_(std::move(script), [self = shared_from_this(), bytes] { self->taken(bytes); });
}

void Page::taken(std::size_t bytes) {
  std::vector<std::function<void()>> waiters;
  {
    std::lock_guard lock(mutex_);
    running_ = false;
    // close() has already reset the count and run the waiters.
    if (!alive_) return;
    waiting_ -= std::min(waiting_, bytes);
    taken_total_ += bytes;
    // Senders are held from kFullBytes up and released together at half of it, so they don't stop
    // and start around one threshold.
    if (waiting_ <= kFullBytes / 2) waiters.swap(ready_waiters_);
    std::erase_if(delivered_waiters_, [&](auto& w) {
      if (w.first > taken_total_) return false;
      waiters.push_back(std::move(w.second));
      return true;
    });
    schedule_flush();
  }
  for (auto& fn : waiters) fn();
}

std::uint64_t Page::listen(std::string event, std::uint64_t handler, std::optional<std::string> target_label) {
  std::lock_guard lock(mutex_);
  auto id = next_event_id_++;
  listeners_.push_back({std::move(event), id, handler, std::move(target_label)});
  return id;
}

void Page::unlisten(const std::string& event, std::uint64_t event_id) {
  std::lock_guard lock(mutex_);
  std::erase_if(listeners_, [&](const Listener& l) { return l.event == event && l.id == event_id; });
}

// Targets are copied first because deliver_text() takes mutex_ itself. A listener removed in
// between may still get this event, and the result counts matches, not deliveries.
std::size_t Page::emit(const std::string& event, const Json& payload, std::optional<std::string_view> label) {
  std::vector<std::pair<std::uint64_t, std::uint64_t>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& l : listeners_) {
      if (l.event != event) continue;
      // A listener for one label hears only what is sent to that label.
      if (l.label && (!label || *l.label != *label)) continue;
      targets.emplace_back(l.handler, l.id);
    }
  }
  if (targets.empty()) return 0;
  // The payload is written out once, whatever the number of listeners.
  std::string text = json_text(payload);
  const std::string name = json_text(Json(event));
  for (std::size_t i = 0; i < targets.size(); ++i) {
    auto [handler, id] = targets[i];
    // Earlier listeners get copies of the payload text and the last one takes the original, so the
    // move must stay on the final turn.
    deliver_text(handler, {fmt::format("{{\"event\":{},\"id\":{},\"payload\":", name, id),
                           i + 1 == targets.size() ? std::move(text) : text, "}"});
  }
  return targets.size();
}

// ---- Channel ----

std::optional<std::uint64_t> Channel::parse_reference(std::string_view text) {
  if (!text.starts_with(kPrefix)) return std::nullopt;
  auto digits = text.substr(kPrefix.size());
  // Nineteen digits reach at most 9999999999999999999, which fits in 64 bits, so the sum below
  // cannot overflow.
  if (digits.empty() || digits.size() > 19) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return v;
}

bool Channel::send(const Json& message) { return send_text(json_text(message)); }

bool Channel::send_text(std::string message) {
  std::lock_guard lock(mutex_);
  if (!page_) return false;
  // The index is taken and the record queued under one lock, so concurrent senders cannot queue
  // records out of index order.
  auto index = next_.fetch_add(1);
  return page_->deliver_text(id_, {fmt::format("{{\"index\":{},\"message\":", index), std::move(message), "}"});
}

bool Channel::end() {
  std::lock_guard lock(mutex_);
  if (!page_) return false;
  // The end record carries the next unused index: after messages 0, 1 and 2 it says 3, which tells
  // the page how many come before it.
  return page_->deliver(id_, Json{{"index", next_.load()}, {"end", true}});
}

void Channel::when_ready(std::function<void()> resume) {
  // With no page there is nothing to wait for; the sender resumes and its next send returns false.
  if (!page_) return resume();
  page_->when_ready(std::move(resume));
}

void Channel::when_delivered(std::function<void()> fn) {
  if (!page_) return fn();
  page_->when_delivered(std::move(fn));
}

}  // namespace zentrova::shell
