/*
 * Sends commands through the dispatcher as the page would and compares the status, type and body
 * that come back. The fixture owns an Application with the production context, and its call helper
 * builds a request, dispatches it against the test table and waits for the responder to deliver.
 * The tests cover name matching, argument errors, answer shapes, file saving and updates. Commands
 * that need shared state find it in the application's states, so those tests register it before
 * the first call.
 */
#include <gtest/gtest.h>

#include <mutex>
#include <set>

#include "app/app.h"
#include "app/test_commands.h"
#include "commands/files/save_stream.h"
#include "commands/kit/app_error.h"
#include "commands/updater/updater_commands.h"
#include "commands/store/store_commands.h"
#include "test_support.h"

namespace zentrova::shell {
const AssetTable& frontend_assets();
}

namespace zentrova::app {
namespace {

using namespace commands::kit;

// json() throws if the body is not JSON, so raw answers are compared through body instead.
struct Outcome {
  int status = 0;
  std::string type;
  std::string body;
  Json json() const { return Json::parse(body); }
};

// Each test gets a fresh Application, so dialogs, states and edited plugin sections do not leak
// from one test into the next.
class DispatchTest : public ::testing::Test {
 protected:
  DispatchTest() {
    app_.context = generated_context(shell::frontend_assets());
    // Every variable reads as unset, which keeps the environment of the machine running the tests
    // out of the results.
    app_.env = [](std::string_view) { return std::optional<std::string>(); };
  }

  // Dispatches one request and waits for its answer (async rows answer later).
  std::optional<Outcome> call(std::string name, shell::Payload payload = Json::object(),
                              std::map<std::string, std::string> headers = {}) {
    // The mutex and the slot are shared with the responder, because an asynchronous command may
    // answer from another thread, or even after the wait below has given up.
    auto out = std::make_shared<std::pair<std::mutex, std::optional<Outcome>>>();
    CommandRequest r;
    r.name = std::move(name);
    r.payload = std::move(payload);
    r.headers = std::move(headers);
    r.responder = shell::Responder([out](int status, std::string type, std::string body) {
      std::lock_guard lock(out->first);
      out->second = Outcome{status, std::move(type), std::move(body)};
    });
    // False means that the name has no row. In that case no answer will come, so call returns
    // nullopt at once instead of waiting. A known command that stays silent also ends in nullopt,
    // but with known_ true.
    known_ = dispatch_command(test_command_table(), app_, std::move(r));
    if (!known_) return std::nullopt;
    test::wait_until(
        [&] {
          std::lock_guard lock(out->first);
          return out->second.has_value();
        },
        test::kHangLimit);
    // The answer is copied out under the same lock that the responder takes to write it.
    std::lock_guard lock(out->first);
    return out->second;
  }

  Application app_;
  bool known_ = false;
};

TEST_F(DispatchTest, MatchesNamesExactly) {
  // Near misses must all fail: another case, a trailing blank, a shortened name, an empty name and
  // a plugin-style name.
  for (const char* name : {"Get_config", "get_config ", "get_confi", "", "plugin:event|listen"}) {
    EXPECT_FALSE(call(name).has_value()) << name;
    EXPECT_FALSE(known_);
  }
  auto r = call("get_config");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 200);
  EXPECT_EQ(r->json()["buildInfo"]["version"], "2026.11.1");
}

TEST_F(DispatchTest, ShippedTableHoldsOnlyKnownNamesWithBodies) {
  // Every row of the shipped table is one of the known commands.
  static const std::set<std::string_view> known = {
      "local_db_list", "local_db_create", "local_db_move", "local_db_trash", "local_db_restore", "local_db_purge",
      "local_db_export_bundle", "local_db_export_save", "local_db_import_bundle", "local_db_import_pick",
      "local_database_set_tags",
      "local_folder_list", "local_folder_create", "local_folder_rename", "local_folder_move", "local_folder_trash",
      "local_folder_restore", "local_folder_purge", "local_tag_list", "local_tag_create", "local_tag_update",
      "local_tag_delete", "local_query", "local_mutate", "local_media_put", "local_media_put_keyed",
      "local_media_get_bytes", "local_media_file", "local_media_delete", "local_records_rebuild",
      "local_export_rebuild", "corpus_get",
      "store_kv_get", "store_kv_set", "store_kv_delete", "optimistic_get", "optimistic_set", "skill_file_keys",
      "skill_file_get", "skill_file_put", "skill_file_delete", "skill_files_delete_all", "local_pdf_pages_markdown",
      "local_markdown_from_spans", "local_ocr_image", "local_ocr_probe", "start_agent", "stop_agent",
      "send_agent_line", "write_agent_attachment", "detect_harness", "install_harness", "remove_harness",
      "list_harness_accounts", "add_harness_account", "remove_harness_account", "set_harness_account_enabled",
      "start_harness_login", "submit_harness_login_code", "cancel_harness_login", "logout_harness",
      "proxy_ai_request", "cancel_ai_request", "spawn_ai_cli", "detect_ai_cli", "secret_get", "secret_set",
      "secret_delete", "mcp_start", "mcp_resolve", "mcp_stop", "browser_detect", "browser_launch",
      "browser_cdp_send", "browser_close", "browser_read_download", "browser_fetch_bytes", "browser_check_url",
      "columnar_status",
      "columnar_sync_manifest", "columnar_revalidate", "columnar_get_column", "get_config", "show_main_window",
      "vibrancy", "sample_screen", "save_file", "save_stream_open", "save_stream_write", "save_stream_close",
      "save_stream_abort", "check_for_update", "restart_to_update", "connector_secret_get", "connector_secret_set",
      "connector_secret_delete"};
  // A set silently drops repeats, so the size check catches a name listed twice or left out above.
  // Adding a command means changing both the list and this number.
  ASSERT_EQ(known.size(), 96u);
  std::set<std::string_view> seen;
  // The comparison runs from the table to the list: a row with an unlisted name fails.
  for (const auto& r : shipped_command_table().rows()) {
    EXPECT_TRUE(known.contains(r.name)) << r.name;
    // insert reports false for a name already seen, which exposes a command registered twice.
    EXPECT_TRUE(seen.insert(r.name).second) << "registered twice: " << r.name;
    // Rows in null_at_once mode may go without a handler; a row in another mode needs one.
    EXPECT_TRUE(r.mode == Mode::null_at_once || r.handler) << r.name;
  }
  // Commands that exist for testing must stay out of the shipped table.
  EXPECT_FALSE(shipped_command_table().find("test_echo"));
}

TEST_F(DispatchTest, ArgumentFailuresGiveTheShellsTexts) {
  struct Case {
    const char* name;
    Json payload;
    std::string error;
  };
  // A valid payload that each case spoils in one place. It holds 0 and 255, the two ends of the u8
  // range, and leaves out b and pages, which are optional.
  const Json good = {{"s", ""}, {"i", 5}, {"bytes", {0, 255}}, {"kind", "claude"}};
  // A discarded value means that the key is to be erased. Null cannot serve as that mark, since a
  // null argument is itself a case with its own error text.
  auto with = [&](const char* k, Json v) {
    Json j = good;
    if (v.is_discarded())
      j.erase(k);
    else
      j[k] = v;
    return j;
  };
  const Json gone(Json::value_t::discarded);
  // Values are checked without conversion: 1.5 and "5" are refused as i64 rather than rounded or
  // parsed. 256 is one above the u8 limit, and -1 lies below the u32 range.
  const Case cases[] = {
      {"test_types", with("s", gone),
       "invalid args `s` for command `test_types`: command test_types missing required key s"},
      {"test_types", with("s", nullptr), "invalid args `s` for command `test_types`: invalid type: null, expected a string"},
      {"test_types", with("i", 1.5),
       "invalid args `i` for command `test_types`: invalid type: floating point `1.5`, expected i64"},
      {"test_types", with("i", "5"), "invalid args `i` for command `test_types`: invalid type: string \"5\", expected i64"},
      {"test_types", with("b", 1), "invalid args `b` for command `test_types`: invalid type: integer `1`, expected a boolean"},
      {"test_types", with("bytes", {1, 256}),
       "invalid args `bytes` for command `test_types`: invalid value: integer `256`, expected u8"},
      {"test_types", with("kind", "Claude"),
       "invalid args `kind` for command `test_types`: unknown variant `Claude`, expected `claude` or `codex`"},
      {"test_types", with("pages", {-1}),
       "invalid args `pages` for command `test_types`: invalid value: integer `-1`, expected u32"},
      // The first failing argument in reading order is the one reported.
      {"test_types", Json{{"i", "x"}},
       "invalid args `s` for command `test_types`: command test_types missing required key s"},
      {"test_channel", Json{{"count", 1}, {"onEvent", "__CHANNEL__:x"}},
       "invalid args `onEvent` for command `test_channel`: invalid channel value `__CHANNEL__:x`, expected a string "
       "in the `__CHANNEL__:ID` format"},
      {"test_channel", Json{{"count", 1}, {"onEvent", 12}},
       "invalid args `onEvent` for command `test_channel`: invalid channel value `12`, expected a string in the "
       "`__CHANNEL__:ID` format"},
      {"sample_screen", Json{{"rects", {{1, 2, 3}}}},
       "invalid args `rects` for command `sample_screen`: invalid type: a sequence, expected an array of 4 numbers"},
      {"test_async_echo", Json::object(),
       "invalid args `value` for command `test_async_echo`: command test_async_echo missing required key value"},
  };
  for (const auto& c : cases) {
    auto r = call(c.name, c.payload);
    ASSERT_TRUE(r) << c.name;
    // Argument failures answer with status 400, and the body is the error text as a JSON string.
    // The payload is printed because many cases share one command name.
    EXPECT_EQ(r->status, 400) << c.payload.dump();
    EXPECT_EQ(r->json(), Json(c.error)) << c.payload.dump();
  }
  // 4294967295 is the largest u32 and has to pass. In the answer the missing b appears as null and
  // the two-element bytes array as 2.
  auto ok = call("test_types", with("pages", {0, 4294967295ll}));
  ASSERT_TRUE(ok);
  EXPECT_EQ(ok->json(), (Json{{"s", ""}, {"i", 5}, {"b", nullptr}, {"bytes", 2}, {"kind", "claude"},
                              {"pages", {0, 4294967295ll}}}));
  // Named arguments cannot be read from a raw body, so the first one fails with a text of its own,
  // different from that of a missing key.
  auto raw = call("test_echo", shell::Bytes{"abc"});
  ASSERT_TRUE(raw);
  EXPECT_EQ(raw->json(), Json("invalid args `value` for command `test_echo`: command test_echo expected a value for "
                              "key value but the IPC call used a bytes payload"));
}

TEST_F(DispatchTest, AnswersAndErrorShapes) {
  // An explicit null is a valid value for this argument, and the unknown key is ignored.
  auto echo = call("test_echo", Json{{"value", nullptr}, {"extra", 1}});
  EXPECT_EQ(echo->status, 200);
  EXPECT_EQ(echo->body, "null");
  // This command answers null whatever the payload is, even raw bytes.
  auto vib = call("vibrancy", shell::Bytes{"anything"});
  EXPECT_EQ(vib->body, "null");
  auto async = call("test_async_echo", Json{{"value", {{"a", 1}}}});
  EXPECT_EQ(async->body, R"({"a":1})");
  // The length is given because the data starts with a zero byte, which would otherwise end the
  // string at once. The command appends the x-tag header, so three bytes come back as four.
  auto raw = call("test_raw_echo", shell::Bytes{std::string("\0\1\2", 3)}, {{"x-tag", "!"}});
  EXPECT_EQ(raw->status, 200);
  EXPECT_EQ(raw->type, "application/octet-stream");
  EXPECT_EQ(raw->body, std::string("\0\1\2!", 4));
  auto json_body = call("test_raw_echo", Json::object(), {{"x-tag", "!"}});
  EXPECT_EQ(json_body->json(), (Json{{"kind", "io"}, {"message", "expected raw body"}}));
  // Here both the header and the raw body are missing, and the header is the one reported, so it
  // is checked first.
  auto no_header = call("test_raw_echo", Json::object());
  EXPECT_EQ(no_header->json(), (Json{{"kind", "io"}, {"message", "missing header: x-tag"}}));
  // Application errors reach the page as a plain string, unlike the kind and message object above.
  // An empty text still arrives as an empty JSON string, not as null.
  EXPECT_EQ(call("test_app_error")->json(), Json("secret key not allowed: x"));
  EXPECT_EQ(call("test_text_error")->json(), Json(""));
  // No window yet: answers null.
  EXPECT_EQ(call("show_main_window")->body, "null");
  // Coordinates may be fractional, as 10.5 shows. With no window to sample the answer is null.
  EXPECT_EQ(call("sample_screen", Json{{"rects", {{0, 0, 10, 10.5}}}})->body, "null");
}

// The file-saving rows as the page calls them: JSON for the dialog commands,
// raw bodies for the chunks.
TEST_F(DispatchTest, FileSavingThroughTheRows) {
  test::TempDataDir dir;
  // The test and the application share this object, so answers pushed here are the ones the
  // commands will receive.
  auto dialogs = std::make_shared<shell::ScriptedFileDialogs>();
  app_.dialogs = dialogs;
  // The open stream lives in this state between calls, so it has to be registered before the first
  // stream command.
  app_.states.manage(std::make_shared<commands::files::SaveStreamState>());
  auto uri = [&](const char* name) { return "file://" + (dir.path() / name).string(); };

  dialogs->push_answer(uri("small.bin"));
  EXPECT_EQ(call("save_file", Json{{"fileName", "small.bin"}, {"data", {1, 2, 3}}})->body, "true");
  EXPECT_EQ(test::read_text_file(dir.path() / "small.bin"), "\1\2\3");
  // No answer is left in the queue, and the command reports false rather than an error.
  EXPECT_EQ(call("save_file", Json{{"fileName", "x"}, {"data", Json::array()}})->body, "false");

  EXPECT_EQ(call("save_stream_write", shell::Bytes{"abc"})->json(), Json("no save stream is open"));
  dialogs->push_answer(uri("big.bin"));
  EXPECT_EQ(call("save_stream_open", Json{{"fileName", "big.bin"}})->body, "true");
  // The wrong kind of body is refused, but the stream stays open: the writes that follow still
  // succeed.
  EXPECT_EQ(call("save_stream_write", Json::object())->json(), Json("save stream expects a raw body"));
  // Three chunks of 5000 bytes with different letters make lost, repeated or reordered chunks
  // visible in the 15000-byte file.
  for (char c : {'a', 'b', 'c'}) EXPECT_EQ(call("save_stream_write", shell::Bytes{std::string(5000, c)})->body, "null");
  EXPECT_EQ(call("save_stream_close")->body, "null");
  // The first close ended the stream, so a second one is an error.
  EXPECT_EQ(call("save_stream_close")->json(), Json("no save stream is open"));
  EXPECT_EQ(test::read_text_file(dir.path() / "big.bin"),
            std::string(5000, 'a') + std::string(5000, 'b') + std::string(5000, 'c'));

  dialogs->push_answer(uri("partial.bin"));
  EXPECT_EQ(call("save_stream_open", Json{{"fileName", "partial.bin"}})->body, "true");
  EXPECT_EQ(call("save_stream_write", shell::Bytes{"partial"})->body, "null");
  EXPECT_EQ(call("save_stream_abort")->body, "null");
  // Aborting with no open stream answers null again, unlike closing, so a caller may abort without
  // knowing whether a stream is still open.
  EXPECT_EQ(call("save_stream_abort")->body, "null");
  // An abort must leave no partial file under the chosen name.
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "partial.bin"));
}

// The update rows read the configuration's updater section and reject with
// the updater's texts; nothing here leaves the machine.
TEST_F(DispatchTest, UpdateCommandsThroughTheRows) {
  app_.states.manage(std::make_shared<commands::updater::UpdaterState>());
  // Asking twice shows that the first refusal changes nothing for the next call.
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("restart_to_update")->json(), Json("no update is ready to install"));
  // A reference into the application's own context, so the edits below are seen by the next
  // command. ordered_json keeps its members in a vector, so adding another section while this
  // reference is in use could invalidate it.
  auto& section = app_.context.plugins["updater"];
  section["endpoints"] = Json::array();
  EXPECT_EQ(call("check_for_update")->json(), Json("Updater does not have any endpoints set."));
  section["endpoints"] = {"http://releases.example/latest.json"};
  EXPECT_EQ(call("check_for_update")->json(),
            Json("The configured updater endpoint must use a secure protocol like `https`."));
  // The shipped key and version are usable: the check gets as far as the request.
  section["endpoints"] = {"https://127.0.0.1:1/{{target}}.json"};
  // The placeholder is replaced before the request is made, so the address ends in linux.json and
  // the expectation holds for a Linux build. Only the start of the text is compared, which leaves
  // the cause of the failed connection open.
  auto refused = call("check_for_update")->json();
  ASSERT_TRUE(refused.is_string());
  EXPECT_TRUE(refused.get<std::string>().starts_with("error sending request for url (https://127.0.0.1:1/linux.json)"))
      << refused;
}

// These need no Application, so they run outside the fixture and call the conversions directly.
TEST(ErrorShapes, AppErrorTextsAndStoreChanged) {
  EXPECT_EQ(AppError::of(AppError::Kind::no_save_stream).display(), "no save stream is open");
  EXPECT_EQ(AppError::of(AppError::Kind::save_stream_already_open).display(), "another save stream is already open");
  EXPECT_EQ(AppError::of(AppError::Kind::save_stream_needs_raw_body).display(), "save stream expects a raw body");
  EXPECT_EQ(AppError::of(AppError::Kind::no_pending_update).display(), "no update is ready to install");
  EXPECT_EQ(AppError::shell("boom").display(), "boom");
  // An io error made this way is rejected as its bare text, without a kind.
  EXPECT_EQ(to_rejection(AppError::io("disk full")), Json("disk full"));
  // Without a database the "db" key is left out of the event rather than sent as null; with one it
  // comes before "registry".
  EXPECT_EQ(store::store_changed(std::nullopt, true).dump(), R"({"registry":true})");
  EXPECT_EQ(store::store_changed("abc", false).dump(), R"({"db":"abc","registry":false})");
}

}  // namespace
}  // namespace zentrova::app
