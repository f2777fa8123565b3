#pragma once
// Command dispatch: the rows that name each command the front end may call,
// how each runs, and the typed reading of its arguments. Every command family
// writes its rows with this kit; the application concatenates them.
//
//   row("local_query", Mode::sync, wrap(&local_query, state<StoreState>("state"), key<std::string>("db"), ...)),
//
// `wrap` reads the listed arguments in order (the first failure rejects the
// call with the shell's text), calls the body with them, and answers with its
// value or its error's rejection shape.
#include <array>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "commands/kit/harness_kind.h"
#include "commands/kit/host.h"
#include "shell/bridge.h"

namespace zentrova::commands::kit {

using Json = nlohmann::ordered_json;
using shell::Bytes;
using shell::CommandRequest;

enum class Mode {
  sync,          // body on the main thread before the dispatch returns
  async,         // a detached task on the shared runtime
  inline_,       // read and run by the dispatch itself
  null_at_once,  // reads nothing, answers null
  sync_task,     // reads nothing, starts its work as a task
};

// One call as a row's reader sees it.
struct Call {
  CommandHost& host;
  CommandRequest request;
};

using Handler = std::function<void(Call&)>;

// What a row reads from the page's payload, written out for the front end's
// typed catalogue of commands (tools/command_catalogue): each key with the
// TypeScript type its reader takes, and whether it may be left out.
struct ArgDoc {
  std::string_view key;
  std::string_view ts_type;
  bool optional = false;
};
struct RowDoc {
  std::vector<ArgDoc> args;
  bool raw = false;  // the payload is a raw body, read whole
};

// A handler with the description of what it reads; `wrap` makes both at once.
struct Wrapped {
  Handler handler;
  RowDoc doc;
  Wrapped() = default;
  Wrapped(Handler h, RowDoc d = {}) : handler(std::move(h)), doc(std::move(d)) {}
};

struct CommandRow {
  std::string_view name;
  Mode mode;
  Handler handler;
  RowDoc doc;
};

// Exact-name lookup: one branch on the length, then byte comparison against
// the names of that length.
class CommandTable {
 public:
  explicit CommandTable(std::vector<CommandRow> rows);
  CommandTable(const CommandTable&) = delete;  // the index points into the rows
  CommandTable& operator=(const CommandTable&) = delete;
  const CommandRow* find(std::string_view name) const;
  const std::vector<CommandRow>& rows() const { return rows_; }

 private:
  std::vector<CommandRow> rows_;
  std::vector<std::vector<const CommandRow*>> by_length_;
};

inline CommandRow row(std::string_view name, Mode mode, Wrapped w) {
  return {name, mode, std::move(w.handler), std::move(w.doc)};
}

// Appends a family's rows to the table's.
void append_rows(std::vector<CommandRow>& rows, std::vector<CommandRow> more);

// True when the name is in the table (the request is then answered now or by
// its task); false leaves the request unanswered for the shell to reject.
bool dispatch_command(const CommandTable& table, CommandHost& host, CommandRequest request);

// Runs the handler on the blocking pool, for bodies that wait long on I/O or
// on other processes and would otherwise hold a task thread.
Wrapped on_blocking_pool(Wrapped handler);

// ---- argument reading ----

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason);
// The reader's text for a value of the wrong type: "invalid type: integer `1`, expected a string".
std::string invalid_type(const Json& j, std::string_view expected);

// The JSON reader's messages for a value of the wrong type.
template <class T>
struct JsonReader;

template <>
struct JsonReader<std::string> {
  static constexpr std::string_view ts_type = "string";
  static std::expected<std::string, std::string> read(const Json& j);
};
template <>
struct JsonReader<std::int64_t> {
  static constexpr std::string_view ts_type = "number";
  static std::expected<std::int64_t, std::string> read(const Json& j);
};
template <>
struct JsonReader<double> {
  static constexpr std::string_view ts_type = "number";
  static std::expected<double, std::string> read(const Json& j);
};
template <>
struct JsonReader<bool> {
  static constexpr std::string_view ts_type = "boolean";
  static std::expected<bool, std::string> read(const Json& j);
};
template <>
struct JsonReader<Json> {
  static constexpr std::string_view ts_type = "unknown";
  static std::expected<Json, std::string> read(const Json& j) { return j; }
};
template <>
struct JsonReader<HarnessKind> {
  static constexpr std::string_view ts_type = "\"claude\" | \"codex\"";
  static std::expected<HarnessKind, std::string> read(const Json& j);
};
template <>
struct JsonReader<std::vector<std::string>> {
  static constexpr std::string_view ts_type = "string[]";
  static std::expected<std::vector<std::string>, std::string> read(const Json& j);
};
// Byte arrays ("bytes"): integers 0..255.
template <>
struct JsonReader<std::vector<std::uint8_t>> {
  static constexpr std::string_view ts_type = "number[]";
  static std::expected<std::vector<std::uint8_t>, std::string> read(const Json& j);
};
// Page numbers: integers 0..4294967295.
template <>
struct JsonReader<std::vector<std::uint32_t>> {
  static constexpr std::string_view ts_type = "number[]";
  static std::expected<std::vector<std::uint32_t>, std::string> read(const Json& j);
};
template <>
struct JsonReader<std::map<std::string, std::string>> {
  static constexpr std::string_view ts_type = "Record<string, string>";
  static std::expected<std::map<std::string, std::string>, std::string> read(const Json& j);
};

std::expected<const Json*, std::string> payload_member(const Call& c, std::string_view key);

// A required key.
template <class T>
struct Key {
  using type = T;
  std::string_view name;
  std::expected<T, std::string> read(Call& c) const {
    auto m = payload_member(c, name);
    if (!m) return std::unexpected(m.error());
    if (!*m)
      return std::unexpected(invalid_args(
          name, c.request.name, fmt::format("command {} missing required key {}", c.request.name, name)));
    auto v = JsonReader<T>::read(**m);
    if (!v) return std::unexpected(invalid_args(name, c.request.name, v.error()));
    return std::move(*v);
  }
  void document(RowDoc& d) const { d.args.push_back({name, JsonReader<T>::ts_type, false}); }
};
template <class T>
Key<T> key(std::string_view name) {
  return {name};
}

// An optional key: absent or null reads as none.
template <class T>
struct OptKey {
  using type = std::optional<T>;
  std::string_view name;
  std::expected<type, std::string> read(Call& c) const {
    auto m = payload_member(c, name);
    if (!m) return std::unexpected(m.error());
    if (!*m || (*m)->is_null()) return type{};
    auto v = JsonReader<T>::read(**m);
    if (!v) return std::unexpected(invalid_args(name, c.request.name, v.error()));
    return type(std::move(*v));
  }
  void document(RowDoc& d) const { d.args.push_back({name, JsonReader<T>::ts_type, true}); }
};
template <class T>
OptKey<T> opt(std::string_view name) {
  return {name};
}

// "any", present but possibly null: Key<Json>. A channel the page opened for this call.
struct ChannelKey {
  using type = std::shared_ptr<shell::Channel>;
  std::string_view name;
  std::expected<type, std::string> read(Call& c) const;
  void document(RowDoc& d) const { d.args.push_back({name, "Channel<any>", false}); }
};
inline ChannelKey channel(std::string_view name) { return {name}; }
// A channel the page may open for this call: absent or null reads as none.
struct OptChannelKey {
  using type = std::shared_ptr<shell::Channel>;
  std::string_view name;
  std::expected<type, std::string> read(Call& c) const;
  void document(RowDoc& d) const { d.args.push_back({name, "Channel<any>", true}); }
};
inline OptChannelKey opt_channel(std::string_view name) { return {name}; }

// What the row may reach of the application.
struct AppArg {
  using type = CommandHost*;
  std::expected<type, std::string> read(Call& c) const { return &c.host; }
  void document(RowDoc&) const {}
};
inline AppArg app_arg() { return {}; }

// Rectangles of the screen-sampling command: [x, y, width, height] each.
using Rects = std::vector<std::array<double, 4>>;
template <>
struct JsonReader<Rects> {
  static constexpr std::string_view ts_type = "[number, number, number, number][]";
  static std::expected<Rects, std::string> read(const Json& j);
};

// The whole payload and the headers, for the raw-body commands' own reading.
// They are moved out, not copied (a raw body may be hundreds of megabytes):
// a row that reads them reads nothing else from the payload.
struct RawArgs {
  using type = std::pair<shell::Payload, std::map<std::string, std::string>>;
  std::expected<type, std::string> read(Call& c) const {
    return type{std::move(c.request.payload), std::move(c.request.headers)};
  }
  void document(RowDoc& d) const { d.raw = true; }
};
inline RawArgs raw_args() { return {}; }

// A managed state, looked up by type.
template <class T>
struct StateArg {
  using type = std::shared_ptr<T>;
  std::string_view name;
  std::expected<type, std::string> read(Call& c) const;
  void document(RowDoc&) const {}
};
template <class T>
std::expected<std::shared_ptr<T>, std::string> StateArg<T>::read(Call& c) const {
  if (auto s = c.host.managed_states().get<T>()) return s;
  return std::unexpected(fmt::format("state not managed for field `{}` on command `{}`", name, c.request.name));
}
template <class T>
StateArg<T> state(std::string_view name) {
  return {name};
}

// ---- answers ----

// Rejection shapes: text as a JSON string; anything with to_json() (the
// store's and the columnar cache's errors) as its object; anything with
// display() as the string of its display text.
inline Json to_rejection(const std::string& text) { return Json(text); }
template <class E>
  requires requires(const E& e) { e.to_json(); }
Json to_rejection(const E& e) {
  return e.to_json();
}
template <class E>
  requires(!requires(const E& e) { e.to_json(); }) && requires(const E& e) { e.display(); }
Json to_rejection(const E& e) {
  return Json(e.display());
}

// A value the body has already written out as JSON text (valid JSON in
// UTF-8), answered as it stands: a large answer need not become a tree only
// to be written out again.
struct JsonText {
  std::string text;
};

inline void answer_value(shell::Responder& r, Bytes b) { r.resolve_bytes(std::move(b)); }
inline void answer_value(shell::Responder& r, JsonText t) { r.resolve_json_text(std::move(t.text)); }
template <class T>
void answer_value(shell::Responder& r, T&& v) {
  r.resolve(Json(std::forward<T>(v)));
}

template <class R>
void answer(shell::Responder& r, R&& result) {
  using D = std::decay_t<R>;
  if constexpr (requires { typename D::error_type; }) {
    if (!result) return r.reject(to_rejection(result.error()));
    if constexpr (std::is_void_v<typename D::value_type>)
      r.resolve(nullptr);
    else
      answer_value(r, std::move(*result));
  } else {
    answer_value(r, std::forward<R>(result));
  }
}

template <class... Specs>
std::expected<std::tuple<typename Specs::type...>, std::string> read_args(Call& c, const Specs&... specs) {
  std::optional<std::string> failure;
  auto one = [&](const auto& spec) {
    using T = typename std::decay_t<decltype(spec)>::type;
    std::optional<T> out;
    if (failure) return out;
    auto r = spec.read(c);
    if (!r)
      failure = r.error();
    else
      out.emplace(std::move(*r));
    return out;
  };
  // Braced initialisation evaluates left to right: arguments are read in order.
  std::tuple<std::optional<typename Specs::type>...> values{one(specs)...};
  (void)one;
  if (failure) return std::unexpected(*failure);
  return std::apply([](auto&... o) { return std::tuple<typename Specs::type...>(std::move(*o)...); }, values);
}

// Every argument spec says what it reads (`document`), so that the catalogue
// of the front end is checked against the rows themselves.
template <class... Specs>
RowDoc document_args(const Specs&... specs) {
  RowDoc d;
  (specs.document(d), ...);
  return d;
}

template <class F, class... Specs>
Wrapped wrap(F body, Specs... specs) {
  RowDoc doc = document_args(specs...);
  Handler h = [body = std::move(body), specs...](Call& c) {
    auto args = read_args(c, specs...);
    if (!args) return c.request.responder.reject(Json(args.error()));
    if constexpr (std::is_void_v<decltype(std::apply(body, std::move(*args)))>) {
      std::apply(body, std::move(*args));
      c.request.responder.resolve(nullptr);
    } else {
      answer(c.request.responder, std::apply(body, std::move(*args)));
    }
  };
  return {std::move(h), std::move(doc)};
}

// For bodies that answer after they return (a dialog the user still has
// open, work handed to another thread): the body gets the call's responder
// after its arguments and answers it once, from any thread, with `answer`.
// A responder dropped unanswered still answers the page with an error.
template <class F, class... Specs>
Wrapped wrap_later(F body, Specs... specs) {
  RowDoc doc = document_args(specs...);
  Handler h = [body = std::move(body), specs...](Call& c) {
    auto args = read_args(c, specs...);
    if (!args) return c.request.responder.reject(Json(args.error()));
    std::apply([&](auto&&... a) { body(std::move(a)..., c.request.responder); }, std::move(*args));
  };
  return {std::move(h), std::move(doc)};
}

}  // namespace zentrova::commands::kit
