/*
 * Finds a command's row by name, runs its handler the way the row's mode asks, and reads typed
 * arguments out of the JSON payload. A handler made by wrap calls the key readers, which fetch
 * their member through payload_member and pass it to a JsonReader or to channel_of. Failures
 * travel back as text in std::expected, and the key readers add the key and command to it through
 * invalid_args. Tasks keep pointers to the row and the host, so the table and the host must
 * outlive them.
 */
#include "commands/kit/dispatch.h"

#include <cmath>
#include <limits>

#include "base/json_type_text.h"
#include "shell/runtime.h"

namespace zentrova::commands::kit {

// The index holds addresses of elements of rows_, so rows_ must not change after this. It has a
// slot for each length up to the longest name: a longest name of 11 characters gives 12 slots,
// some perhaps empty.
CommandTable::CommandTable(std::vector<CommandRow> rows) : rows_(std::move(rows)) {
  for (const auto& row : rows_) {
    if (by_length_.size() <= row.name.size()) by_length_.resize(row.name.size() + 1);
    by_length_[row.name.size()].push_back(&row);
  }
}

// The size check covers names longer than any row's, and an empty table. Rows keep their order
// within a slot, so the first of two equal names wins.
const CommandRow* CommandTable::find(std::string_view name) const {
  if (name.size() >= by_length_.size()) return nullptr;
  for (const auto* row : by_length_[name.size()])
    if (row->name == name) return row;
  return nullptr;
}

void append_rows(std::vector<CommandRow>& rows, std::vector<CommandRow> more) {
  for (auto& r : more) rows.push_back(std::move(r));
}

namespace {

// What on_blocking_pool makes: the dispatch recognises it and posts the call
// to the pool itself, so the call does not first wake a task thread only to
// be handed on (each hop is one more wait for a core on a busy machine).
struct PoolHandler {
  std::shared_ptr<const Handler> body;
  // Moves the call out of c, so the caller must not use c afterwards. This path serves a pool
  // handler that is invoked like any other, for instance from a sync row.
  void operator()(Call& c) const { post(std::make_shared<Call>(std::move(c))); }
  void post(std::shared_ptr<Call> call) const {
    // The closure shares ownership of the body and the call, so both live until the pool has run
    // them.
    shell::Runtime::get().spawn_blocking([body = body, call = std::move(call)] { (*body)(*call); });
  }
};

}  // namespace

// The doc is passed on unchanged, so the catalogue still sees the arguments of the inner handler.
Wrapped on_blocking_pool(Wrapped handler) {
  return {PoolHandler{std::make_shared<const Handler>(std::move(handler.handler))}, std::move(handler.doc)};
}

bool dispatch_command(const CommandTable& table, CommandHost& host, CommandRequest request) {
  const auto* row = table.find(request.name);
  if (!row) return false;
  switch (row->mode) {
    case Mode::sync:
    case Mode::inline_: {
      // The call lives on this stack frame. A handler that answers later must keep its own
      // responder, not a reference to the call.
      Call call{host, std::move(request)};
      row->handler(call);
      break;
    }
    case Mode::null_at_once:
      // The row's handler is not run in this mode.
      request.responder.resolve(nullptr);
      break;
    case Mode::async:
    case Mode::sync_task: {
      auto call = std::make_shared<Call>(Call{host, std::move(request)});
      // target is non-null only when the handler is itself a PoolHandler. One wrapped in a further
      // lambda would take the spawn path and reach the pool from there.
      if (const auto* pool = row->handler.target<PoolHandler>()) {
        pool->post(std::move(call));
        break;
      }
      shell::Runtime::get().spawn([row, call] { row->handler(*call); });
      break;
    }
  }
  return true;
}

std::string invalid_args(std::string_view key, std::string_view command, std::string_view reason) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, reason);
}

// Has three outcomes: an error for a bytes payload, a null pointer for an absent key, or a pointer
// to the value. That pointer leads into the request's payload, so it holds only while the payload
// is neither moved nor changed.
std::expected<const Json*, std::string> payload_member(const Call& c, std::string_view key) {
  const auto* json = std::get_if<Json>(&c.request.payload);
  if (!json)
    return std::unexpected(invalid_args(
        key, c.request.name,
        fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", c.request.name,
                    key)));
  // A payload that is not an object counts as having no keys: optional keys read as none, required
  // ones report themselves missing.
  if (!json->is_object()) return nullptr;
  auto it = json->find(std::string(key));
  return it == json->end() ? nullptr : &*it;
}

namespace {


// Stops at the first bad element and returns its error without the index. An empty array gives an
// empty vector.
template <class T, class F>
std::expected<std::vector<T>, std::string> read_array(const Json& j, std::string_view what, F each) {
  if (!j.is_array()) return std::unexpected(invalid_type(j, what));
  std::vector<T> out;
  out.reserve(j.size());
  for (const auto& item : j) {
    auto v = each(item);
    if (!v) return std::unexpected(v.error());
    out.push_back(std::move(*v));
  }
  return out;
}

std::expected<std::uint64_t, std::string> read_unsigned(const Json& j, std::uint64_t max, std::string_view what) {
  // The library may hold a non-negative integer as signed or unsigned, so both are accepted. With
  // max 255, 255 passes and 256 is refused as out of range.
  if (j.is_number_unsigned() || (j.is_number_integer() && j.get<std::int64_t>() >= 0)) {
    auto v = j.get<std::uint64_t>();
    if (v > max) return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", v, what));
    return v;
  }
  // Only negative integers get here; fractions, even 1.0, fall through to the type error.
  if (j.is_number_integer())
    return std::unexpected(fmt::format("invalid value: integer `{}`, expected {}", j.get<std::int64_t>(), what));
  return std::unexpected(invalid_type(j, what));
}

}  // namespace

std::string invalid_type(const Json& j, std::string_view expected) { return base::invalid_json_type(j, expected); }

std::expected<std::string, std::string> JsonReader<std::string>::read(const Json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "a string"));
  return j.get<std::string>();
}

std::expected<std::int64_t, std::string> JsonReader<std::int64_t>::read(const Json& j) {
  // is_number_integer is also true for unsigned values. They are kept out here so that
  // 9223372036854775808 meets the range check below instead of turning negative.
  if (j.is_number_integer() && !j.is_number_unsigned()) return j.get<std::int64_t>();
  if (j.is_number_unsigned()) {
    auto v = j.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
      return std::unexpected(fmt::format("invalid value: integer `{}`, expected i64", v));
    return static_cast<std::int64_t>(v);
  }
  return std::unexpected(invalid_type(j, "i64"));
}

std::expected<double, std::string> JsonReader<double>::read(const Json& j) {
  // Integers are accepted too; beyond 2^53 they may be rounded.
  if (!j.is_number()) return std::unexpected(invalid_type(j, "f64"));
  return j.get<double>();
}

std::expected<bool, std::string> JsonReader<bool>::read(const Json& j) {
  if (!j.is_boolean()) return std::unexpected(invalid_type(j, "a boolean"));
  return j.get<bool>();
}

std::expected<HarnessKind, std::string> JsonReader<HarnessKind>::read(const Json& j) {
  if (!j.is_string()) return std::unexpected(invalid_type(j, "`claude` or `codex`"));
  // The match is exact: "Claude" is an unknown variant.
  auto s = j.get<std::string>();
  if (s == "claude") return HarnessKind::claude;
  if (s == "codex") return HarnessKind::codex;
  return std::unexpected(fmt::format("unknown variant `{}`, expected `claude` or `codex`", s));
}

std::expected<std::vector<std::string>, std::string> JsonReader<std::vector<std::string>>::read(const Json& j) {
  return read_array<std::string>(j, "a sequence of strings", JsonReader<std::string>::read);
}

std::expected<std::vector<std::uint8_t>, std::string> JsonReader<std::vector<std::uint8_t>>::read(const Json& j) {
  return read_array<std::uint8_t>(j, "a sequence of bytes", [](const Json& item) -> std::expected<std::uint8_t, std::string> {
    auto v = read_unsigned(item, 255, "u8");
    if (!v) return std::unexpected(v.error());
    return static_cast<std::uint8_t>(*v);
  });
}

std::expected<std::vector<std::uint32_t>, std::string> JsonReader<std::vector<std::uint32_t>>::read(const Json& j) {
  return read_array<std::uint32_t>(j, "a sequence of page numbers",
                                   [](const Json& item) -> std::expected<std::uint32_t, std::string> {
                                     auto v = read_unsigned(item, 4294967295ull, "u32");
                                     if (!v) return std::unexpected(v.error());
                                     return static_cast<std::uint32_t>(*v);
                                   });
}

std::expected<std::map<std::string, std::string>, std::string> JsonReader<std::map<std::string, std::string>>::read(
    const Json& j) {
  if (!j.is_object()) return std::unexpected(invalid_type(j, "a map of strings"));
  std::map<std::string, std::string> out;
  for (const auto& [k, v] : j.items()) {
    // One value that is not a string rejects the whole map, and the message does not name its key.
    if (!v.is_string()) return std::unexpected(invalid_type(v, "a string"));
    out[k] = v.get<std::string>();
  }
  return out;
}

std::expected<Rects, std::string> JsonReader<Rects>::read(const Json& j) {
  return read_array<std::array<double, 4>>(
      j, "a sequence of rectangles", [](const Json& item) -> std::expected<std::array<double, 4>, std::string> {
        // The size is checked first, so the four indexed reads below stay in range.
        if (!item.is_array() || item.size() != 4) return std::unexpected(invalid_type(item, "an array of 4 numbers"));
        std::array<double, 4> r{};
        for (std::size_t i = 0; i < 4; ++i) {
          if (!item[i].is_number()) return std::unexpected(invalid_type(item[i], "f64"));
          r[i] = item[i].get<double>();
        }
        return r;
      });
}

namespace {

// A value that is not a string and a string that does not parse both leave id empty and share one
// message. The former is shown as JSON, so 5 appears as `5`.
std::expected<std::shared_ptr<shell::Channel>, std::string> channel_of(Call& c, std::string_view name, const Json& v) {
  std::optional<std::uint64_t> id;
  if (v.is_string()) id = shell::Channel::parse_reference(v.get<std::string>());
  if (!id)
    return std::unexpected(invalid_args(
        name, c.request.name,
        fmt::format("invalid channel value `{}`, expected a string in the `{}ID` format",
                    v.is_string() ? v.get<std::string>() : v.dump(), shell::Channel::kPrefix)));
  return std::make_shared<shell::Channel>(c.request.page, *id);
}

}  // namespace

// Null is not treated as absent here: it goes on to channel_of and is refused as an invalid
// channel value.
std::expected<std::shared_ptr<shell::Channel>, std::string> ChannelKey::read(Call& c) const {
  auto m = payload_member(c, name);
  if (!m) return std::unexpected(m.error());
  if (!*m)
    return std::unexpected(
        invalid_args(name, c.request.name, fmt::format("command {} missing required key {}", c.request.name, name)));
  return channel_of(c, name, **m);
}

std::expected<std::shared_ptr<shell::Channel>, std::string> OptChannelKey::read(Call& c) const {
  auto m = payload_member(c, name);
  if (!m) return std::unexpected(m.error());
  if (!*m || (*m)->is_null()) return nullptr;
  return channel_of(c, name, **m);
}

}  // namespace zentrova::commands::kit
