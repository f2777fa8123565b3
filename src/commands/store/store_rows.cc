/*
 * Builds the table that ties command names to the store command bodies and shapes their results
 * for the window. In each row a lambda gets its parameters from the extractors listed after it:
 * the shared state, the calling application, named arguments, a raw body or a progress channel.
 * Bodies that report changes are handed a sink bound to the calling application, which forwards
 * payloads to the `emit` given to store_rows. Archive and rebuild commands are async, and the two
 * that open a file dialog answer later through a responder; the other rows run sync.
 */
#include "commands/store/store_rows.h"

#include <memory>

#include "columnar/columnar_state.h"
#include "commands/store/archive_commands.h"
#include "commands/store/rebuild_commands.h"
#include "commands/store/skill_files.h"
#include "store/state/store_state.h"
#include "commands/store/store_commands.h"

namespace zentrova::store {
namespace {

namespace kit = commands::kit;
using kit::key;
using kit::Mode;
using kit::opt;
using kit::row;
using kit::wrap;
using Text = std::string;
using Texts = std::vector<std::string>;
using StatePtr = std::shared_ptr<StoreState>;
using ColumnarPtr = std::shared_ptr<columnar::ColumnarState>;
using App = kit::CommandHost*;

// Every row that follows takes the store through this one extractor, so the name the state is
// looked up by is written in a single place.
auto st() { return kit::state<StoreState>("state"); }

// Copies the headers and takes the body only when the call carried raw bytes. For another kind of
// payload the body stays unset, which local_media_put answers with "expected raw body"; raw bytes
// of zero length still give a body, just an empty one.
RawRequest raw_request(const kit::RawArgs::type& raw) {
  RawRequest out{raw.second, std::nullopt};
  if (const auto* b = std::get_if<shell::Bytes>(&raw.first)) out.body.emplace(b->data.begin(), b->data.end());
  return out;
}

// The page's channel, when it opened one, as the progress of long work:
// {done, total, step} records. A page that has gone only loses them.
StepProgress progress_of(std::shared_ptr<shell::Channel> channel) {
  // Without a channel the result is an empty StepProgress, so a caller that did not ask for
  // progress costs nothing here.
  if (!channel) return {};
  // The callback owns a share of the channel, which keeps it alive for as long as the work holds
  // the callback. The result of each send is dropped on purpose, so a failed send does not stop
  // the work.
  return [channel = std::move(channel)](std::uint64_t done, std::uint64_t total, std::string_view step) {
    (void)channel->send(Json{{"done", done}, {"total", total}, {"step", step}});
  };
}

// Wraps a byte vector in the type that marks a binary answer. The std::string inside is built from
// a range, so zero bytes survive, and an error passes through unchanged.
StoreResult<shell::Bytes> as_bytes(StoreResult<std::vector<std::uint8_t>> r) {
  if (!r) return std::unexpected(r.error());
  return shell::Bytes{std::string(r->begin(), r->end())};
}

// Marks the string as JSON that is already written out, which a bare std::string would not say.
// The text is moved, so a large query answer is not copied here.
StoreResult<kit::JsonText> as_json_text(StoreResult<std::string> r) {
  if (!r) return std::unexpected(r.error());
  return kit::JsonText{std::move(*r)};
}

}  // namespace

// Takes the host and payload in the order in which the sink in store_rows calls `emit`, so it can
// serve as that argument. The event name is a string_view constant and has to become a std::string
// for the host.
void broadcast_store_changed(kit::CommandHost& host, const kit::Json& payload) {
  host.emit(std::string(kStoreChangedEvent), payload);
}

// Archives run on the blocking pool: an export or import of a large database
// would otherwise hold the window's main loop for seconds.
std::vector<kit::CommandRow> store_rows(AppChangedSink emit) {
  // A body's event sink for the call's application.
  auto sink = [emit](App a) -> ChangedSink { return [emit, a](const Json& p) { emit(*a, p); }; };
  // Extractors fill the lambda's parameters by position, so adding, dropping or reordering a
  // parameter means the same change in the list after it. The quoted names are what the front end
  // sends, for example "fnName" for fn, and renaming one breaks its callers. Texts arrive by value
  // and live until the lambda returns, which is why the bodies can take them as string views. A
  // sink copies `emit` but holds the application as a plain pointer, so the application must
  // outlive every use of the sink.
  return {
      row("local_query", Mode::sync,
          wrap([](StatePtr s, Text db, Text name,
                  Json params) { return as_json_text(local_query(*s, db, name, params)); },
               st(), key<Text>("db"), key<Text>("name"), key<Json>("params"))),
      row("local_mutate", Mode::sync,
          wrap(
              [sink](App a, StatePtr s, Text db, Text fn, Json args, std::optional<bool> silent,
                     std::optional<Text> step, std::optional<Text> agent) {
                // An absent silent flag goes on as nullopt, not as false, so the body can tell the
                // two apart. Step and agent are moved because local_mutate takes them by value.
                return local_mutate(*s, sink(a), db, fn, args, silent, std::move(step), std::move(agent));
              },
              kit::app_arg(), st(), key<Text>("db"), key<Text>("fnName"), key<Json>("args"), opt<bool>("silent"),
              opt<Text>("step"), opt<Text>("agent"))),
      row("local_db_list", Mode::sync, wrap([](StatePtr s) { return local_db_list(*s); }, st())),
      row("local_db_create", Mode::sync,
          wrap([sink](App a, StatePtr s, Text name, Text org) { return local_db_create(*s, sink(a), name, org); },
               kit::app_arg(), st(), key<Text>("name"), key<Text>("org"))),
      row("local_db_move", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id, std::optional<Text> parent) {
                 // A call that names no parent reaches the body as nullopt, which differs from a
                 // parent given as empty text.
                 return local_db_move(*s, sink(a), id, parent);
               },
               kit::app_arg(), st(), key<Text>("id"), opt<Text>("parent"))),
      row("local_db_trash", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id) { return local_db_trash(*s, sink(a), id); }, kit::app_arg(), st(),
               key<Text>("id"))),
      row("local_db_restore", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id) { return local_db_restore(*s, sink(a), id); }, kit::app_arg(), st(),
               key<Text>("id"))),
      row("local_db_purge", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id, std::optional<std::int64_t> fence) {
                 // The fence is the deletedAt the caller last saw. If the stored stamp is 100 and
                 // the fence is 101, the database stays and the answer is false, which is a
                 // success and not an error.
                 return local_db_purge(*s, sink(a), id, fence);
               },
               kit::app_arg(), st(), key<Text>("id"), opt<std::int64_t>("fence"))),
      row("local_db_export_bundle", Mode::async,
          kit::on_blocking_pool(wrap([](StatePtr s, Text id) -> StoreResult<shell::Bytes> {
                 // The state pointer is a parameter of the lambda, so the store stays alive on the
                 // pool thread until the archive is done.
                 auto archive = local_db_export_bundle(*s, id);
                 if (!archive) return std::unexpected(archive.error());
                 // Moved, because an archive can be as large as the database it holds.
                 return shell::Bytes{std::move(*archive)};
               },
               st(), key<Text>("id")))),
      row("local_db_import_bundle", Mode::async,
          kit::on_blocking_pool(wrap(
              [sink](App a, StatePtr s, std::vector<std::uint8_t> bytes, std::shared_ptr<shell::Channel> on_progress) {
                // The archive comes as the named argument "bytes", not as a raw body, and stays
                // owned by this lambda while the import reads it. The body runs on a pool thread,
                // so the sink and the progress callback must tolerate being called from there.
                return local_db_import_bundle(*s, sink(a), bytes, progress_of(std::move(on_progress)));
              },
              kit::app_arg(), st(), key<std::vector<std::uint8_t>>("bytes"), kit::opt_channel("onProgress")))),
      row("local_db_import_pick", Mode::async,
          kit::wrap_later(
              [sink](App a, StatePtr s, std::shared_ptr<shell::Channel> on_progress, shell::Responder r) {
                // The dialogs belong to the application and are asked for on each call; a host
                // without any gives null.
                auto* dialogs = a->file_dialogs();
                // With wrap_later nothing is sent when the lambda returns, so this early exit has
                // to answer too, or the page would wait forever.
                if (!dialogs) return kit::answer(r, StoreResult<Json>(io_error("file dialogs are not available")));
                // Passes the shared pointer itself, not a reference as the sync rows do, because
                // the import goes on after this lambda has returned. The callback keeps its own
                // copy of the responder for the same reason, and is mutable so that it can hand
                // that copy and the result to kit::answer.
                local_db_import_pick(
                    s, sink(a), *dialogs, [r](StoreResult<Json> result) mutable { kit::answer(r, std::move(result)); },
                    progress_of(std::move(on_progress)));
              },
              kit::app_arg(), st(), kit::opt_channel("onProgress"))),
      row("local_db_export_save", Mode::async,
          kit::wrap_later(
              [](App a, StatePtr s, Text id, Text file_name, shell::Responder r) {
                auto* dialogs = a->file_dialogs();
                // The same rule as for the import: a host without dialogs still gets an answer,
                // here an error.
                if (!dialogs) return kit::answer(r, StoreResult<Json>(io_error("file dialogs are not available")));
                // The state is again shared and the responder copied into the callback, since the
                // user may take any length of time to choose a place. No sink is passed: saving a
                // copy reports no change.
                local_db_export_save(s, id, *dialogs, file_name,
                                     [r](std::expected<bool, kit::AppError> result) mutable {
                                       // This result has a different error type from the store's
                                       // own, and it goes through the same kit::answer, so the
                                       // page gets its reply either way.
                                       kit::answer(r, std::move(result));
                                     });
              },
              kit::app_arg(), st(), key<Text>("id"), key<Text>("fileName"))),
      row("local_folder_list", Mode::sync, wrap([](StatePtr s) { return local_folder_list(*s); }, st())),
      row("local_folder_create", Mode::sync,
          wrap([sink](App a, StatePtr s, Text name, std::optional<Text> parent) {
                 // As with moving a database, leaving out "parent" gives nullopt.
                 return local_folder_create(*s, sink(a), name, parent);
               },
               kit::app_arg(), st(), key<Text>("name"), opt<Text>("parent"))),
      row("local_folder_rename", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id, Text name) { return local_folder_rename(*s, sink(a), id, name); },
               kit::app_arg(), st(), key<Text>("id"), key<Text>("name"))),
      row("local_folder_move", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id, std::optional<Text> parent) {
                 return local_folder_move(*s, sink(a), id, parent);
               },
               kit::app_arg(), st(), key<Text>("id"), opt<Text>("parent"))),
      row("local_folder_trash", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id) { return local_folder_trash(*s, sink(a), id); }, kit::app_arg(),
               st(), key<Text>("id"))),
      row("local_folder_restore", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id) { return local_folder_restore(*s, sink(a), id); }, kit::app_arg(),
               st(), key<Text>("id"))),
      row("local_folder_purge", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id, std::optional<std::int64_t> fence) {
                 // Answers the list of purged ids, not a flag. A folder that is not in the trash
                 // gives an empty list, still a success and still reported to the sink.
                 return local_folder_purge(*s, sink(a), id, fence);
               },
               kit::app_arg(), st(), key<Text>("id"), opt<std::int64_t>("fence"))),
      row("local_tag_list", Mode::sync, wrap([](StatePtr s) { return local_tag_list(*s); }, st())),
      row("local_tag_create", Mode::sync,
          wrap([sink](App a, StatePtr s, Text name, Text color) { return local_tag_create(*s, sink(a), name, color); },
               kit::app_arg(), st(), key<Text>("name"), key<Text>("color"))),
      row("local_tag_update", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id, std::optional<Text> name, std::optional<Text> color) {
                 // Name and color are optional one by one, so a call can send just the one it
                 // wants to change and the other arrives as nullopt.
                 return local_tag_update(*s, sink(a), id, name, color);
               },
               kit::app_arg(), st(), key<Text>("id"), opt<Text>("name"), opt<Text>("color"))),
      row("local_tag_delete", Mode::sync,
          wrap([sink](App a, StatePtr s, Text id) { return local_tag_delete(*s, sink(a), id); }, kit::app_arg(), st(),
               key<Text>("id"))),
      row("local_database_set_tags", Mode::sync,
          wrap([sink](App a, StatePtr s, Text db, Texts tags) { return local_database_set_tags(*s, sink(a), db, tags); },
               kit::app_arg(), st(), key<Text>("database"), key<Texts>("tags"))),
      row("local_media_put", Mode::sync,
          wrap([](StatePtr s, kit::RawArgs::type raw) { return local_media_put(*s, raw_request(raw)); }, st(),
               kit::raw_args())),
      row("local_media_put_keyed", Mode::sync,
          wrap([](StatePtr s, kit::RawArgs::type raw) { return local_media_put_keyed(*s, raw_request(raw)); }, st(),
               kit::raw_args())),
      row("local_media_get_bytes", Mode::sync,
          wrap([](StatePtr s, Text db, Text k) { return as_bytes(local_media_get_bytes(*s, db, k)); }, st(),
               key<Text>("db"), key<Text>("key"))),
      row("local_media_file", Mode::sync,
          wrap([](StatePtr s, Text db, Text k) { return local_media_file(*s, db, k); }, st(), key<Text>("db"),
               key<Text>("key"))),
      row("local_media_delete", Mode::sync,
          wrap([](StatePtr s, Text db, Text k) { return local_media_delete(*s, db, k); }, st(), key<Text>("db"),
               key<Text>("key"))),
      row("corpus_get", Mode::sync,
          wrap([](StatePtr s, Text pub) { return corpus_get(*s, pub); }, st(), key<Text>("publication"))),
      row("store_kv_get", Mode::sync,
          wrap([](StatePtr s, Text k) -> StoreResult<Json> {
                 // The result has two layers: the outer one tells whether the read failed, the
                 // inner one whether the key has a value. The row turns both into a single answer
                 // for the page.
                 auto v = store_kv_get(*s, k);
                 if (!v) return std::unexpected(v.error());
                 // The first star unwraps the result and the second the optional. A key "theme"
                 // holding "dark" answers the string "dark", and a key that was never set answers
                 // null. A stored empty text stays a string, so the page can tell it from a
                 // missing key.
                 return *v ? Json(**v) : Json(nullptr);
               },
               st(), key<Text>("key"))),
      row("store_kv_set", Mode::sync,
          wrap([](StatePtr s, Text k, Text v) { return store_kv_set(*s, k, v); }, st(), key<Text>("key"),
               key<Text>("value"))),
      row("store_kv_delete", Mode::sync,
          wrap([](StatePtr s, Text k) { return store_kv_delete(*s, k); }, st(), key<Text>("key"))),
      row("optimistic_get", Mode::sync,
          wrap([](StatePtr s, Text db) { return optimistic_get(*s, db); }, st(), key<Text>("database"))),
      row("optimistic_set", Mode::sync,
          wrap([](StatePtr s, Text db, Texts inserts) { return optimistic_set(*s, db, inserts); }, st(),
               key<Text>("database"), key<Texts>("inserts"))),
      // Tasks of the shared runtime: the document requests run in the task,
      // which then waits for its column build on the blocking pool.
      row("local_records_rebuild", Mode::async,
          wrap([sink](App a, StatePtr s, ColumnarPtr c, Text db, Text kind) {
                 // Needs the columnar state next to the store. Both arrive as shared pointers held
                 // by this lambda, so they outlive the rebuild that uses them by reference.
                 return local_records_rebuild(*s, *c, sink(a), db, kind);
               },
               kit::app_arg(), st(), kit::state<columnar::ColumnarState>("columnar"), key<Text>("db"),
               key<Text>("kind"))),
      row("local_export_rebuild", Mode::async,
          wrap(
              [sink](App a, StatePtr s, ColumnarPtr c, Text db, Text base,
                     std::shared_ptr<shell::Channel> on_progress) -> StoreResult<Json> {
                // The base address for patent documents comes from the caller with each call, and
                // progress goes to the page's channel if it opened one.
                auto r = local_export_rebuild(*s, *c, sink(a), db, base, progress_of(std::move(on_progress)));
                if (!r) return std::unexpected(r.error());
                // The body returns a type of its own, so its success value is turned into JSON
                // here, while an error was already passed on as it is.
                return r->to_json();
              },
              kit::app_arg(), st(), kit::state<columnar::ColumnarState>("columnar"), key<Text>("db"),
              key<Text>("patentDocumentsBaseUrl"), kit::opt_channel("onProgress"))),
      row("skill_file_keys", Mode::sync, wrap([](StatePtr s) { return skill_file_keys(s->skills_dir()); }, st())),
      row("skill_file_get", Mode::sync,
          wrap([](StatePtr s, Text skill, Text path) { return as_bytes(skill_file_get(s->skills_dir(), skill, path)); },
               st(), key<Text>("skill"), key<Text>("path"))),
      row("skill_file_put", Mode::sync,
          wrap([](StatePtr s, kit::RawArgs::type raw) { return skill_file_put(s->skills_dir(), raw_request(raw)); },
               st(), kit::raw_args())),
      row("skill_file_delete", Mode::sync,
          wrap([](StatePtr s, Text skill, Text path) { return skill_file_delete(s->skills_dir(), skill, path); }, st(),
               key<Text>("skill"), key<Text>("path"))),
      row("skill_files_delete_all", Mode::sync,
          wrap([](StatePtr s, Text skill) { return skill_files_delete_all(s->skills_dir(), skill); }, st(),
               key<Text>("skill"))),
  };
}

}  // namespace zentrova::store
