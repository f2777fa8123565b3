#include "app/test_commands.h"

#include <algorithm>

#include "app/app.h"
#include "commands/kit/app_error.h"
#include "commands/store/store_commands.h"
#include "shell/runtime.h"

namespace zentrova::app {
namespace {

using namespace commands::kit;

// An error with an object form, as the store's and the columnar cache's are.
struct ObjectError {
  std::string message;
  Json to_json() const { return {{"kind", "io"}, {"message", message}}; }
};

std::expected<Bytes, ObjectError> raw_echo(std::pair<shell::Payload, std::map<std::string, std::string>> raw) {
  auto& [payload, headers] = raw;
  auto tag = headers.find("x-tag");
  if (tag == headers.end()) return std::unexpected(ObjectError{"missing header: x-tag"});
  auto* bytes = std::get_if<Bytes>(&payload);
  if (!bytes) return std::unexpected(ObjectError{"expected raw body"});
  bytes->data += tag->second;
  return std::move(*bytes);
}

bool send_records(std::int64_t count, std::shared_ptr<shell::Channel> channel) {
  bool all = true;
  for (std::int64_t i = 0; i < count; ++i) all = channel->send(Json{{"type", "record"}, {"n", i}}) && all;
  return channel->end() && all;
}

// A body above this is freed on a worker, not on the main loop.
constexpr std::size_t kReleasedAway = std::size_t{8} << 20;

// Records the call's "x-tag" and answers where it came in the dispatch order
// and how long its body was (bytes of a raw body, characters of the JSON
// payload's "text").

Json record_call(std::pair<shell::Payload, std::map<std::string, std::string>> raw) {
  auto& [payload, headers] = raw;
  auto tag = headers.find("x-tag");
  std::size_t length = 0;
  if (const auto* bytes = std::get_if<Bytes>(&payload)) {
    length = bytes->data.size();
  } else if (const auto& json = std::get<Json>(payload); json.is_object() && json.contains("text") &&
                                                         json["text"].is_string()) {
    length = json["text"].get_ref<const std::string&>().size();
  }
  recorded_calls().push_back(tag == headers.end() ? std::string() : tag->second);
  // Unmapping a body of tens of megabytes takes milliseconds, and far longer
  // on a loaded virtual machine; that is this command's cost, not the
  // crossing's that tests time, so a large one is let go on a worker.
  if (length > kReleasedAway) shell::Runtime::get().spawn_blocking([gone = std::move(payload)] {});
  return Json{{"tag", recorded_calls().back()}, {"position", recorded_calls().size() - 1}, {"length", length}};
}

}  // namespace

std::vector<std::string>& recorded_calls() {
  static std::vector<std::string> calls;
  return calls;
}

const CommandTable& test_command_table() {
  static const CommandTable table = [] {
    auto rows = shipped_command_rows();
    rows.push_back(row("test_echo", Mode::sync, wrap([](Json v) { return v; }, key<Json>("value"))));
    rows.push_back(row("test_async_echo", Mode::async, wrap([](Json v) { return v; }, key<Json>("value"))));
    rows.push_back(row("test_types", Mode::sync,
                       wrap(
                           [](std::string s, std::int64_t i, std::optional<bool> b, std::vector<std::uint8_t> bytes,
                              HarnessKind kind, std::optional<std::vector<std::uint32_t>> pages) {
                             Json out{{"s", s}, {"i", i}, {"b", b ? Json(*b) : Json()}, {"bytes", bytes.size()}};
                             out["kind"] = kind == HarnessKind::claude ? "claude" : "codex";
                             out["pages"] = pages ? Json(*pages) : Json();
                             return out;
                           },
                           key<std::string>("s"), key<std::int64_t>("i"), opt<bool>("b"),
                           key<std::vector<std::uint8_t>>("bytes"), key<HarnessKind>("kind"),
                           opt<std::vector<std::uint32_t>>("pages"))));
    rows.push_back(row("test_raw_echo", Mode::sync, wrap(raw_echo, raw_args())));
    rows.push_back(row("test_record_call", Mode::sync, wrap(record_call, raw_args())));
    rows.push_back(row("test_bytes", Mode::sync, wrap([](std::int64_t size) {
                         return Bytes{std::string(static_cast<std::size_t>(std::max<std::int64_t>(size, 0)), 'x')};
                       }, key<std::int64_t>("size"))));
    rows.push_back(row("test_channel", Mode::async,
                       wrap(send_records, key<std::int64_t>("count"), channel("onEvent"))));
    rows.push_back(row("test_emit", Mode::sync,
                       wrap(
                           [](CommandHost* h, std::optional<std::string> db, bool registry) {
                             h->emit("store://changed", store::store_changed(db, registry));
                           },
                           app_arg(), opt<std::string>("db"), key<bool>("registry"))));
    rows.push_back(row("test_app_error", Mode::sync, wrap([]() -> std::expected<void, AppError> {
                         return std::unexpected(AppError::secret_key_not_allowed("x"));
                       })));
    rows.push_back(row("test_text_error", Mode::async, wrap([]() -> std::expected<Json, std::string> {
                         return std::unexpected(std::string());
                       })));
    return CommandTable(std::move(rows));
  }();
  return table;
}

}  // namespace zentrova::app
