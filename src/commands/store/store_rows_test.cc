/*
 * Sends the store's commands by name through the real dispatcher and checks what comes back:
 * status, type, body, answering thread and the change events emitted. The fixture holds a store in
 * a temporary directory, a command table whose sink records events, and a host into which tests
 * put scripted file dialogs. Its `call` turns an answer that may come from a pool thread into a
 * plain return value by running the GLib main loop until it arrives. The tests build on that to
 * follow databases through creation, trash, purge, export and import, and to check raw bodies and
 * file dialogs.
 */
#include "commands/store/store_rows.h"

#include <glib.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <thread>

#include "commands/kit/test_host.h"
#include "store/archive/archive_testing.h"
#include "store/state/store_state.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

namespace kit = commands::kit;
using kit::Json;

// A default one, with status 0 and an empty body, is what `call` returns after a timeout.
struct Outcome {
  int status = 0;
  std::string type;
  std::string body;
  // The thread that answered.
  std::thread::id thread;
  // Only for JSON answers; archives and media bytes are compared through `body`.
  Json json() const { return Json::parse(body); }
};

// Calls go through the real dispatch and argument reading, as from the page.
class StoreCommandRowsTest : public ::testing::Test {
 protected:
  // The rows find their store through the host's states, so it must be registered before the first
  // call. GoogleTest builds a new fixture for every test.
  StoreCommandRowsTest() {
    host_.states.manage(std::make_shared<StoreState>(tmp_ / "store"));
  }

  // Sends one command and blocks until it is answered. A command that fails is not a test failure
  // here: its error comes back in the outcome for the caller to check.
  Outcome call(std::string name, shell::Payload payload = Json::object(),
               std::map<std::string, std::string> headers = {}) {
    struct Answer {
      std::mutex mutex;
      std::optional<Outcome> outcome;
    };
    // Shared with the responder, so an answer that comes after the timeout still writes to live
    // memory and not into a frame that is gone.
    auto answer = std::make_shared<Answer>();
    kit::CommandRequest r;
    r.name = std::move(name);
    r.payload = std::move(payload);
    r.headers = std::move(headers);
    r.responder = shell::Responder([answer](int status, std::string type, std::string body) {
      {
        std::lock_guard lock(answer->mutex);
        answer->outcome = Outcome{status, std::move(type), std::move(body), std::this_thread::get_id()};
      }
      // The loop below may be asleep in a blocking iteration, and an answer from another thread
      // would not end that by itself. A wakeup sent before the iteration starts is not lost: the
      // next one returns without blocking. The lock is already released, so the woken thread can
      // take it.
      g_main_context_wakeup(nullptr);
    });
    EXPECT_TRUE(kit::dispatch_command(table_, host_, std::move(r)));
    // Rows on the pool answer later; meanwhile this thread is the main loop
    // that a dialog is handed to.
    auto answered = [&] {
      std::lock_guard lock(answer->mutex);
      return answer->outcome.has_value();
    };
    bool timed_out = false;
    // The timer is a source of the same main context, so it also ends a blocking iteration. Its
    // callback runs on this thread, which is why a plain bool is enough.
    guint timer = g_timeout_add_seconds(
        60, [](gpointer p) -> gboolean { *static_cast<bool*>(p) = true; return G_SOURCE_REMOVE; }, &timed_out);
    while (!answered() && !timed_out) g_main_context_iteration(nullptr, TRUE);
    // A timer that fired has already removed itself, and removing it twice makes GLib complain.
    // One that has not fired must go, as it points at a local variable.
    if (!timed_out) g_source_remove(timer);
    std::lock_guard lock(answer->mutex);
    // EXPECT and not ASSERT, which works only in functions returning void; the empty outcome below
    // then keeps the caller from reading an optional without a value.
    EXPECT_TRUE(answer->outcome.has_value()) << "no answer";
    return answer->outcome.value_or(Outcome{});
  }

  // A fresh database exported and then purged, so that its archive imports.
  std::pair<std::string, std::string> exported_and_purged() {
    std::string id = call("local_db_create", Json{{"name", "Prior art"}, {"org", "o"}}).json()["id"];
    Outcome exported = call("local_db_export_bundle", Json{{"id", id}});
    EXPECT_EQ(exported.status, 200) << exported.body;
    EXPECT_NE(exported.type, "application/json");
    EXPECT_EQ(call("local_db_purge", Json{{"id", id}}).body, "true");
    // Creating the database already emitted an event; clearing leaves the callers with just those
    // of their own calls.
    events_.clear();
    return {id, exported.body};
  }

  // Members are destroyed in reverse order, so the host, with the store's state in it, goes before
  // the directory that holds the store's files. The events likewise outlive the table whose sink
  // appends to them.
  testing::TempDir tmp_;
  std::vector<Json> events_;
  kit::CommandTable table_{store_rows([this](kit::CommandHost&, const Json& p) { events_.push_back(p); })};
  kit::TestHost host_;
};

TEST_F(StoreCommandRowsTest, DatabaseLifeThroughTheDispatch) {
  Outcome created = call("local_db_create", Json{{"name", "Prior art"}, {"org", "o"}});
  ASSERT_EQ(created.status, 200) << created.body;
  Json entry = created.json();
  std::string id = entry["id"];
  EXPECT_EQ(entry["pinned"], false);
  EXPECT_EQ(entry["createdAt"], entry["updatedAt"]);
  // Creation emits one event, naming the database and marking the registry as changed.
  EXPECT_EQ(events_, (std::vector<Json>{{{"db", id}, {"registry", true}}}));

  // A null `params` counts as given, so this call gets as far as looking up the database. The next
  // one leaves the key out and is refused while its arguments are read, with a plain string in
  // place of an object with kind and message.
  Outcome unknown = call("local_query", Json{{"db", "x"}, {"name", "n"}, {"params", nullptr}});
  EXPECT_EQ(unknown.json(), (Json{{"kind", "io"}, {"message", "unknown local database: x"}}));
  Outcome missing = call("local_query", Json{{"db", id}, {"name", "n"}});
  EXPECT_EQ(missing.json(), "invalid args `params` for command `local_query`: command local_query missing "
                            "required key params");

  Json trashed = call("local_db_trash", Json{{"id", id}}).json();
  // Trashing again answers the same entry, so the first `deletedAt` stands and can serve as the
  // fence below.
  EXPECT_EQ(call("local_db_trash", Json{{"id", id}}).json(), trashed);
  std::int64_t stamp = trashed["deletedAt"];
  // The fence ties a purge to one particular trashing. With a stamp of 1000, fence 1001 answers
  // false and leaves the database there, and fence 1000 then purges it.
  EXPECT_EQ(call("local_db_purge", Json{{"id", id}, {"fence", stamp + 1}}).json(), false);
  EXPECT_EQ(call("local_db_purge", Json{{"id", id}, {"fence", stamp}}).json(), true);
  EXPECT_EQ(call("local_db_list").json(), Json::array());
  // One event came from the creation, so the calls since then must have added exactly four.
  EXPECT_EQ(events_.size(), 5u);

  // The name is refused as a path segment, not reported as an unknown database.
  Outcome registry = call("local_db_trash", Json{{"id", "registry"}});
  EXPECT_EQ(registry.json(), (Json{{"kind", "io"}, {"message", "invalid path segment: registry"}}));
}

// Query answers leave as JSON text written by the store; the page must get
// the same compact text writing the answer's value out would give.
TEST_F(StoreCommandRowsTest, QueryAnswersAreCompactJsonText) {
  std::string id = call("local_db_create", Json{{"name", "caf\u00e9"}, {"org", "o"}}).json()["id"];
  for (const char* name : {"Notes \u00e9", "Table"}) {
    Outcome page = call("local_mutate", Json{{"db", id}, {"fnName", "pages:insert"},
                                             {"args", {{"type", "table"}, {"name", name}, {"object", "patent"}}}});
    ASSERT_EQ(page.status, 200) << page.body;
  }
  for (const char* query : {"pages_by_db", "database_get"}) {
    Outcome answer = call("local_query", Json{{"db", id}, {"name", query}, {"params", Json::object()}});
    ASSERT_EQ(answer.status, 200) << answer.body;
    EXPECT_EQ(answer.type, "application/json");
    EXPECT_EQ(answer.body, answer.json().dump()) << query;
  }
  // Equal text alone would not show that the content is right, so this looks for the inserted
  // name. Null `params` work here as the empty object did above.
  Json pages = call("local_query", Json{{"db", id}, {"name", "pages_by_db"}, {"params", nullptr}}).json();
  EXPECT_TRUE(std::any_of(pages.begin(), pages.end(), [](const Json& p) { return p["name"] == "Notes \u00e9"; }))
      << pages.dump();
}

TEST_F(StoreCommandRowsTest, RawBodiesAndByteAnswers) {
  std::string id = call("local_db_create", Json{{"name", "n"}, {"org", "o"}}).json()["id"];
  // The headers are the same as in the good call below, so only the JSON payload can be the reason
  // for the refusal.
  Outcome json_body = call("local_media_put", Json::object(), {{"db", id}, {"name", "YS5wZGY="}, {"mime", "a/b"}});
  EXPECT_EQ(json_body.json(), (Json{{"kind", "io"}, {"message", "expected raw body"}}));
  Outcome put = call("local_media_put", shell::Bytes{"%PDF"}, {{"db", id}, {"name", "YS5wZGY="}, {"mime", "a/b"}});
  ASSERT_EQ(put.status, 200) << put.body;
  // The four bytes of "%PDF".
  EXPECT_EQ(put.json()["size"], 4);
  Outcome bytes = call("local_media_get_bytes", Json{{"db", id}, {"key", put.json()["key"]}});
  EXPECT_EQ(bytes.body, "%PDF");
  EXPECT_NE(bytes.type, "application/json");

  ASSERT_EQ(call("skill_file_put", shell::Bytes{"hello"}, {{"skill", "demo"}, {"path", "notes.md"}}).body, "null");
  EXPECT_EQ(call("skill_file_get", Json{{"skill", "demo"}, {"path", "notes.md"}}).body, "hello");
  // A key joins skill and path with a slash: "demo" and "notes.md" give "demo/notes.md".
  EXPECT_EQ(call("skill_file_keys").json(), Json::array({"demo/notes.md"}));
  // A parent directory as the publication answers null, not an error, just as an absent key does
  // on the next line.
  EXPECT_EQ(call("corpus_get", Json{{"publication", ".."}}).json(), nullptr);
  EXPECT_EQ(call("store_kv_get", Json{{"key", "k"}}).json(), nullptr);
}

TEST_F(StoreCommandRowsTest, ExportAnswersBytesAndImportAnnouncesTheNewDatabase) {
  auto [id, archive] = exported_and_purged();
  // The signature that opens a zip file's first entry.
  EXPECT_TRUE(archive.starts_with("PK\x03\x04"));
  EXPECT_EQ(call("local_db_export_bundle", Json{{"id", "nope"}}).json(),
            (Json{{"kind", "io"}, {"message", "unknown local database: nope"}}));

  // The bytes are "PK\x03", one short of the four-byte zip signature.
  EXPECT_EQ(call("local_db_import_bundle", Json{{"bytes", {80, 75, 3}}}).json(),
            (Json{{"kind", "io"}, {"message", "not a Zentrova database file"}}));
  EXPECT_TRUE(events_.empty());

  Json bytes = Json::array();
  // Through unsigned char, so that a byte such as 0xE9 becomes 233 and not a negative number.
  for (unsigned char c : archive) bytes.push_back(c);
  Outcome imported = call("local_db_import_bundle", Json{{"bytes", bytes}});
  ASSERT_EQ(imported.status, 200) << imported.body;
  // The import keeps the archived id.
  EXPECT_EQ(imported.json()["id"], id);
  EXPECT_EQ(imported.json()["name"], "Prior art");
  EXPECT_EQ(events_, (std::vector<Json>{{{"db", id}, {"registry", true}}}));
  EXPECT_EQ(call("local_db_list").json().size(), 1u);
}

// A large archive takes seconds: the calling (main) thread must stay free.
TEST_F(StoreCommandRowsTest, ArchivesAreWrittenAndReadOffTheCallingThread) {
  const auto here = std::this_thread::get_id();
  std::string id = call("local_db_create", Json{{"name", "Prior art"}, {"org", "o"}}).json()["id"];
  Outcome exported = call("local_db_export_bundle", Json{{"id", id}});
  EXPECT_EQ(exported.status, 200);
  // `thread` is taken inside the responder, so it names the thread that answered, not the one that
  // sent the call.
  EXPECT_NE(exported.thread, here);
  EXPECT_EQ(call("local_db_purge", Json{{"id", id}}).thread, here);  // the others stay on the main thread
  std::vector<std::uint8_t> bytes(exported.body.begin(), exported.body.end());
  Outcome imported = call("local_db_import_bundle", Json{{"bytes", bytes}});
  EXPECT_EQ(imported.status, 200) << imported.body;
  EXPECT_NE(imported.thread, here);
}

TEST_F(StoreCommandRowsTest, PickAsksForAZipFileAndImportsIt) {
  // The host has no dialogs yet; they are put in only after this answer is checked.
  EXPECT_EQ(call("local_db_import_pick").json(),
            (Json{{"kind", "io"}, {"message", "file dialogs are not available"}}));
  auto dialogs = std::make_shared<shell::ScriptedFileDialogs>();
  host_.dialogs = dialogs;
  auto [id, archive] = exported_and_purged();
  testing::write_file(tmp_ / "in" / "my db.zip", archive);

  // Nothing scripted: the user cancels.
  EXPECT_EQ(call("local_db_import_pick").body, "null");
  ASSERT_EQ(dialogs->asked().size(), 1u);
  EXPECT_FALSE(dialogs->asked()[0].save);
  ASSERT_EQ(dialogs->asked()[0].filters.size(), 1u);
  EXPECT_EQ(dialogs->asked()[0].filters[0].name, "Zentrova database");
  EXPECT_EQ(dialogs->asked()[0].filters[0].extensions, std::vector<std::string>{"zip"});

  dialogs->push_answer("https://example.com/db.zip");
  EXPECT_EQ(call("local_db_import_pick").json(), (Json{{"kind", "io"}, {"message", "URL is not a valid path"}}));
  dialogs->push_answer("file://" + (tmp_ / "in" / "missing.zip").string());
  EXPECT_EQ(call("local_db_import_pick").json(), (Json{{"kind", "io"}, {"message", "No such file or directory"}}));
  // Refused by its size alone: the sparse file is never read.
  testing::write_file(tmp_ / "in" / "huge.zip", archive);
  // Growing the file to 8 GiB keeps the valid archive at its start. The `ull` is needed because 8
  // << 30 does not fit in an int.
  std::filesystem::resize_file(tmp_ / "in" / "huge.zip", 8ull << 30);
  dialogs->push_answer((tmp_ / "in" / "huge.zip").string());
  EXPECT_EQ(call("local_db_import_pick").json(),
            (Json{{"kind", "io"}, {"message", "archive exceeds the import limits"}}));
  EXPECT_TRUE(events_.empty());

  // The name on disk has a space, so the pick succeeds only if %20 is decoded to "my db.zip".
  dialogs->push_answer("file://" + (tmp_ / "in").string() + "/my%20db.zip");
  Outcome picked = call("local_db_import_pick");
  ASSERT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(picked.json()["id"], id);
  EXPECT_EQ(events_, (std::vector<Json>{{{"db", id}, {"registry", true}}}));
}

// The library's export: the back end asks where, then writes the archive
// there itself as it is made; what it wrote imports again. A failure leaves an
// existing file at the place whole.
TEST_F(StoreCommandRowsTest, ExportSaveWritesTheArchiveWhereTheUserChose) {
  const Json unknown{{"id", "nope"}, {"fileName", "x.zip"}};
  // The id is unknown too, but the lack of dialogs is what gets reported.
  EXPECT_EQ(call("local_db_export_save", unknown).json(),
            (Json{{"kind", "io"}, {"message", "file dialogs are not available"}}));
  auto dialogs = std::make_shared<shell::ScriptedFileDialogs>();
  host_.dialogs = dialogs;
  std::string id = call("local_db_create", Json{{"name", "Prior art"}, {"org", "o"}}).json()["id"];
  const Json args{{"id", id}, {"fileName", "Prior art.zip"}};

  EXPECT_EQ(call("local_db_export_save", args).body, "false");  // cancelled
  ASSERT_EQ(dialogs->asked().size(), 1u);
  EXPECT_TRUE(dialogs->asked()[0].save);
  EXPECT_EQ(dialogs->asked()[0].suggested_name, "Prior art.zip");

  auto target = tmp_ / "out" / "db.zip";
  testing::write_file(target, "keep me");
  dialogs->push_answer(target.string());
  // Here the error is a bare string, without the kind and message of the refusal above.
  EXPECT_EQ(call("local_db_export_save", unknown).json(), Json("unknown local database: nope"));
  EXPECT_EQ(testing::read_file(target), "keep me");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(target.parent_path()), {}), 1);  // no part file left

  // The place is given as a file URL here and as a plain path above and below; both forms must
  // work.
  dialogs->push_answer("file://" + target.string());
  Outcome saved = call("local_db_export_save", args);
  ASSERT_EQ(saved.status, 200) << saved.body;
  EXPECT_EQ(saved.body, "true");
  // The database has to be gone before its own archive is picked, since the import brings back the
  // same id.
  EXPECT_EQ(call("local_db_purge", Json{{"id", id}}).body, "true");
  dialogs->push_answer(target.string());
  Outcome picked = call("local_db_import_pick");
  ASSERT_EQ(picked.status, 200) << picked.body;
  EXPECT_EQ(picked.json()["id"], id);
  EXPECT_EQ(picked.json()["name"], "Prior art");
}

}  // namespace
}  // namespace zentrova::store
