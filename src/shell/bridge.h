#pragma once
// The command bridge between the main window's page and the back end.
//
// Transport: the page POSTs each call to ipc://localhost/<command>, a JSON
// body or raw bytes (with their length in Zentrova-Body-Length, which WebKit
// does not pass on), with parameters in request headers. The answer is JSON
// (200), raw bytes (200, octet-stream) or a rejection value (400, JSON).
// A body is read on the main loop in bounded steps and parsed away from it,
// so a large one never holds the window; the page's calls are still
// dispatched one by one in the order they arrived (`CallOrder`). A raw
// answer larger than `SharedAnswers::kThreshold` goes, when the page's
// web-process extension is loaded (`use_page_extension`), through shared
// memory: the scheme's answer names it and the page collects it once.
// Records for channels and events travel the other way in batches of at most
// `Page::kBatchBytes`, one script evaluation at a time: the page runs its calls'
// answers between two batches, so a flood of records never holds them up. Calls are accepted only from the
// application's own origin in the main window's top frame, the only frame the
// bridge script (and its per-process key) is injected into.
#include <atomic>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "shell/call_order.h"
#include "shell/shared_answers.h"

typedef struct _WebKitWebView WebKitWebView;

namespace zentrova::shell {

using Json = nlohmann::ordered_json;

// Raw bytes answered or received as a body.
struct Bytes {
  std::string data;
};

using Payload = std::variant<Json, Bytes>;

// JSON text of `value`; bytes that are not UTF-8 (a Latin-1 header, a
// command's output) come out as U+FFFD instead of throwing.
std::string json_text(const Json& value);

// Answers one pending call exactly once, from any thread.
class Responder {
 public:
  using Sink = std::function<void(int status, std::string content_type, std::string body)>;
  Responder() = default;
  explicit Responder(Sink sink) : state_(std::make_shared<State>(std::move(sink))) {}

  void resolve(const Json& value);
  void resolve_bytes(Bytes bytes);
  // A value already written out as JSON text (valid JSON in UTF-8), for
  // answers too large to build as a tree first.
  void resolve_json_text(std::string text);
  void reject(const Json& value);
  bool answered() const { return !state_ || state_->done.load(); }

 private:
  struct State {
    explicit State(Sink s) : sink(std::move(s)) {}
    // A call nobody answered must not hang in the page forever.
    ~State() {
      if (!done.exchange(true)) sink(500, "application/json", "\"the command ended without an answer\"");
    }
    Sink sink;
    std::atomic<bool> done{false};
  };
  void finish(int status, std::string type, std::string body);
  std::shared_ptr<State> state_;
};

class Page;

struct CommandRequest {
  std::string name;
  Payload payload;
  // Header names in lower case.
  std::map<std::string, std::string> headers;
  Responder responder;
  std::shared_ptr<Page> page;  // where channels and events of this call go
};

// One loaded document of the main window. Channels belong to the page that
// opened them: once it is gone (navigated away, reloaded, closed) every send
// fails and nothing reaches the next page.
class Page : public std::enable_shared_from_this<Page> {
 public:
  // Runs one script in the page and calls `done` (from any thread) once the
  // page has run it.
  using Evaluate = std::function<void(std::string script, std::function<void()> done)>;

  // One script evaluation carries at most this much (a larger record goes
  // alone): small enough that an answer behind it waits only a moment.
  static constexpr std::size_t kBatchBytes = std::size_t{256} << 10;
  // Records of this many bytes waiting for the page (queued or being run)
  // make it full: readers of a flood hold off until half of it has gone.
  static constexpr std::size_t kFullBytes = std::size_t{8} << 20;

  // The main window's page; a page without a view (tests) keeps nothing.
  explicit Page(WebKitWebView* view);
  // A page whose scripts go to `evaluate`: a test's stand-in for the web view.
  explicit Page(Evaluate evaluate) : evaluate_(std::move(evaluate)) {}

  // Queues a delivery of `message` to the page's callback `id`; false when the page is gone.
  bool deliver(std::uint64_t callback, const Json& message);
  // The same for a message already written out as JSON text: `head`, `value`
  // and `tail` one after the other, kept apart so that a large value is never
  // copied only to wrap it. The text must be valid JSON in UTF-8.
  struct JsonText {
    std::string head;
    std::string value;
    std::string_view tail;
    // With the script's wrapping of one record ("[<callback>,", "]" and ",").
    std::size_t size() const { return head.size() + value.size() + tail.size() + 24; }
  };
  bool deliver_text(std::uint64_t callback, JsonText message);
  // Runs `resume` once the page is not full: at once, on this thread, when it
  // is not now, else on the thread that drains it (the main thread), or when
  // the page goes, so that a reader waiting on it finds its sends refused.
  void when_ready(std::function<void()> resume);
  // Runs `fn` once the page has taken every record queued before this call
  // (at once when there is none), or when the page goes.
  void when_delivered(std::function<void()> fn);
  // Bytes of records waiting for the page, queued or being run.
  std::size_t waiting_bytes() const;
  void close();
  bool alive() const;
  // Runs `fn` once when the page closes (at once when it already has), so
  // that work the page started ends with it. The answer names the hook for
  // `forget_close`, for work that ends before its page does (0: ran at once).
  std::uint64_t on_close(std::function<void()> fn);
  void forget_close(std::uint64_t hook);

  // Event listeners registered by this page.
  std::uint64_t listen(std::string event, std::uint64_t handler, std::optional<std::string> target_label);
  void unlisten(const std::string& event, std::uint64_t event_id);
  // Sends {event, id, payload} to each matching listener; returns how many.
  std::size_t emit(const std::string& event, const Json& payload, std::optional<std::string_view> label);

 private:
  void schedule_flush();  // under mutex_
  void flush();
  void taken(std::size_t bytes);

  mutable std::mutex mutex_;
  Evaluate evaluate_;
  bool alive_ = true;
  bool flush_scheduled_ = false;
  bool running_ = false;  // a batch is with the page
  std::size_t waiting_ = 0;
  std::deque<std::pair<std::uint64_t, JsonText>> outbox_;
  std::vector<std::function<void()>> ready_waiters_;
  // Bytes of records ever queued and ever taken, in queue order: a record is
  // delivered once `taken_total_` has passed where it ended.
  std::uint64_t queued_total_ = 0;
  std::uint64_t taken_total_ = 0;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> delivered_waiters_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> on_close_;
  std::uint64_t next_hook_ = 1;
  struct Listener {
    std::string event;
    std::uint64_t id;
    std::uint64_t handler;
    std::optional<std::string> label;
  };
  std::vector<Listener> listeners_;
  std::uint64_t next_event_id_ = 1;
};

// A channel the page opened for one call ("__CHANNEL__:<id>").
class Channel {
 public:
  static constexpr std::string_view kPrefix = "__CHANNEL__:";
  Channel(std::shared_ptr<Page> page, std::uint64_t id) : page_(std::move(page)), id_(id) {}
  // Parses the reference; none when the text is not one.
  static std::optional<std::uint64_t> parse_reference(std::string_view text);

  // Sends the next record ({index, message}); false when the page is gone.
  bool send(const Json& message);
  // The same for a message already written out as JSON text (valid JSON in
  // UTF-8): large records skip the JSON tree.
  bool send_text(std::string message);
  // Marks the end ({index, end}); after it the page forgets the channel.
  bool end();
  // Runs `resume` once the page can take more (`Page::when_ready`).
  void when_ready(std::function<void()> resume);
  // Runs `fn` once what was sent so far has reached the page (`Page::when_delivered`).
  void when_delivered(std::function<void()> fn);
  std::uint64_t id() const { return id_; }

 private:
  std::shared_ptr<Page> page_;
  std::uint64_t id_;
  std::atomic<std::uint64_t> next_{0};
  std::mutex mutex_;
};

class Bridge {
 public:
  // Returns false when the name is unknown (the bridge then rejects with
  // "Command {} not found").
  using Dispatch = std::function<bool(CommandRequest)>;

  // Installs the ipc scheme on the view's context, the bridge script for
  // pages of `app_origin`, and the page tracking. One bridge per process.
  Bridge(WebKitWebView* view, std::string app_origin, Dispatch dispatch, Dispatch plugins);
  ~Bridge();

  // Broadcast to every listener of the current page.
  void emit(const std::string& event, const Json& payload);
  // To listeners registered for one window label.
  void emit_to(std::string_view label, const std::string& event, const Json& payload);
  std::shared_ptr<Page> current_page() const;

  // Exposed for the scheme handler.
  void handle(void* request);

  // Where JSON bodies are parsed: `job` must run off the main thread. By
  // default on GIO's worker threads; tests hold jobs to step through them.
  using BodyParser = std::function<void(std::function<void()> job)>;
  void set_body_parser(BodyParser parser) { parser_ = std::move(parser); }

 private:
  struct Arrival;
  struct BodyRead;
  void on_load_committed();
  void abandon_assemblies();
  bool caller_allowed(void* request) const;
  bool top_frame_is_ours() const;
  // A collection of a large answer from the page's extension.
  bool on_user_message(void* message);

  WebKitWebView* view_;
  std::string app_origin_;
  std::string key_;
  Dispatch dispatch_;
  Dispatch plugins_;
  BodyParser parser_;
  mutable std::mutex mutex_;
  std::shared_ptr<Page> page_;
  // The current page's large answers waiting in shared memory.
  std::shared_ptr<SharedAnswers> shared_ = std::make_shared<SharedAnswers>();
  // The window's calls, across its pages (main thread only).
  std::shared_ptr<CallOrder> order_ = std::make_shared<CallOrder>();
  // Calls whose body is still arriving in pieces, by the page's body id.
  std::map<std::uint64_t, Arrival*> assemblies_;
  std::uint64_t last_assembled_ = 0;
};

// The script injected into the application's own top frame; `key` proves to
// the bridge that a call comes from it.
std::string bridge_script(std::string_view key);

}  // namespace zentrova::shell
