/*
 * Rebuilds the column files of a local database and records the new export version. For patents it
 * first downloads the pending documents one by one, sorts them by outcome, tells the store, and
 * builds only if something changed; paper and standard records go straight from the store to the
 * build. The builds run on the blocking pool while the caller waits. The order is fixed: build the
 * files under the next version, finalize that version in the store, then emit the change event, so
 * a failed build is never recorded or announced.
 */
#include "commands/store/rebuild_commands.h"

#include <exception>
#include <future>
#include <memory>
#include <system_error>

#include "base/http_client.h"
#include "columnar/cache_files.h"
#include "patent_document_model/columns.h"
#include "patent_document_model/document_root.h"
#include "shell/runtime.h"
#include "store/exporter/exporter.h"
#include "store/localdb/columns.h"
#include "store/state/open.h"

namespace zentrova::store {
namespace fs = std::filesystem;

namespace {

constexpr std::string_view kCommandsTarget = "zentrova_desktop_lib::store::commands";

// The cache's failures reach the page as the store's io error with their display text.
StoreResult<void> as_store_result(columnar::ColumnarResult<void> r) {
  if (!r) return io_error(r.error().display());
  return {};
}

// Gives failures of the job itself, as opposed to errors it returns, one recognizable prefix, as
// in "export build task failed: unknown panic".
StoreError task_failed(std::string_view text) {
  return StoreError::io("export build task failed: " + std::string(text));
}

enum class Outcome { fetched, missing, unreadable, pending };

// Publications that stay pending are in no list; the caller finds their number by subtraction.
struct FetchPass {
  std::vector<std::string> fetched, missing, unreadable;
};

// One attempt at one publication's document; only a failed write of a
// downloaded document is an error.
StoreResult<Outcome> fetch_document(const base::HttpOptions& client, const std::string& base,
                                    const fs::path& patents, const std::string& publication) {
  // The publication becomes part of both a file name and a URL, so one that is no plain path
  // segment is counted as missing before either is built.
  if (!check_path_segment(publication)) return Outcome::missing;
  const fs::path file = patents / (publication + ".json");
  std::error_code ec;
  // A document already on disk counts as fetched, so a run that was cut short does not download it
  // again. The status call must come before the test of ec, which it fills; if the status cannot
  // be read, the document is requested anew.
  if (fs::exists(fs::status(file, ec)) && !ec) return Outcome::fetched;

  base::HttpRequest request;
  request.url = base + "/" + publication + "/" + publication + ".json";
  long status = 0;
  std::string body;
  base::HttpHandlers handlers;
  handlers.on_head = [&](const base::HttpHead& head) { status = head.status; };
  handlers.on_chunk = [&](std::string_view chunk) {
    if (status != 200) return false;  // only a 200 body is of use
    body.append(chunk);
    return true;
  };
  if (!base::http_perform(request, client, handlers)) return Outcome::pending;
  if (status == 404) return Outcome::missing;
  // Another status, such as 503, says nothing lasting about the document, so it stays pending for
  // a later run.
  if (status != 200) return Outcome::pending;

  // The parse is only a check and its result is dropped. An unreadable body is never written, or
  // the test for an existing file would take it for a good document next time.
  if (auto document = pdm::parse_patent_document(body); !document) {
    warn_patent_unreadable(kCommandsTarget, publication, document.error().display_with_causes());
    return Outcome::unreadable;
  }
  // Kept exactly as the service sent it.
  if (auto written = columnar::write_file_atomic(file, body); !written) return io_error(written.error().message);
  return Outcome::fetched;
}

StoreResult<FetchPass> fetch_pending(const base::HttpOptions& client, std::string_view base_url,
                                     const fs::path& patents, const std::vector<std::string>& pending,
                                     const StepProgress& progress) {
  // Trailing slashes are cut because fetch_document adds its own: a base ending in "/docs//"
  // becomes "/docs", and the URL goes on with "/<publication>/<publication>.json".
  std::string base(base_url);
  while (!base.empty() && base.back() == '/') base.pop_back();
  FetchPass pass;
  std::uint64_t done = 0;
  if (!pending.empty()) report(progress, 0, pending.size(), kRebuildFetchStep);
  for (const auto& publication : pending) {
    auto outcome = fetch_document(client, base, patents, publication);
    // An error ends the pass and drops its lists, but the documents written so far stay on disk
    // and count as fetched in the next run.
    if (!outcome) return std::unexpected(outcome.error());
    switch (*outcome) {
      case Outcome::fetched: pass.fetched.push_back(publication); break;
      case Outcome::missing: pass.missing.push_back(publication); break;
      case Outcome::unreadable: pass.unreadable.push_back(publication); break;
      case Outcome::pending: break;
    }
    // Counts attempts, not successes, so the step reaches its total even when some documents stay
    // pending.
    report(progress, ++done, pending.size(), kRebuildFetchStep);
  }
  return pass;
}

std::uint32_t count(const std::vector<std::string>& list) { return static_cast<std::uint32_t>(list.size()); }

}  // namespace

// Runs the job on the blocking pool and blocks the caller until its outcome is known. The wait
// ends only after the job has returned, thrown or been dropped, which is why callers can let it
// capture their locals by reference.
StoreResult<void> await_build_job(std::function<StoreResult<void>()> job) {
  // A promise can only be moved; the shared pointer keeps the closure copyable.
  auto done = std::make_shared<std::promise<StoreResult<void>>>();
  auto answer = done->get_future();
  // The promise lives in the job alone: a job the pool drops unrun breaks it.
  shell::Runtime::get().spawn_blocking([done = std::move(done), job = std::move(job)]() mutable {
    auto promise = std::move(done);
    try {
      // If job() throws, no value has been set yet, so the handlers below can still set one;
      // setting it twice would throw.
      promise->set_value(job());
    } catch (const std::exception& e) {
      promise->set_value(std::unexpected(task_failed(e.what())));
    } catch (...) {
      promise->set_value(std::unexpected(task_failed("unknown panic")));
    }
  });
  try {
    return answer.get();
  } catch (const std::future_error& e) {
    // Reached when the promise was destroyed without a value, so a dropped job gives an error
    // instead of an endless wait.
    return std::unexpected(task_failed(e.what()));
  }
}

StoreResult<void> write_local_patent_columns(columnar::ColumnarState& columnar, std::string_view database_id,
                                             const std::vector<std::string>& publications, const fs::path& patents,
                                             std::int64_t version) {
  const std::span<const std::string_view> columns(kIndexColumnNames);
  // Every document is read and parsed once, for all columns.
  std::vector<ExportRow> rows;
  rows.reserve(publications.size());
  std::vector<std::string_view> index;
  index.reserve(publications.size());
  for (const auto& publication : publications) {
    rows.push_back(export_patent_row(patents, columns, publication));
    // Rows and index are filled in the same order, so line n of each column belongs to line n of
    // the index. The index holds views into publications, which must stay unchanged until the
    // build returns.
    index.push_back(publication);
  }
  const columnar::LocalBuildTarget target{columnar.root(), std::string(database_id), version, &columnar.generations()};
  return as_store_result(columnar::build_local_columns(target, columnar::join_lines(index), columns,
                                                       [&](std::size_t column, std::string& text) {
                                                         // Turns the rows into one column's text at a time,
                                                         // when the builder asks for it, so the joined texts
                                                         // need not all exist at once.
                                                         text = columnar::join_lines(column_of_rows(rows, column));
                                                       }));
}

StoreResult<void> write_local_kind_columns(columnar::ColumnarState& columnar, std::string_view segment,
                                           std::span<const columnar::LocalRecord> records, std::int64_t version,
                                           std::string_view kind) {
  const columnar::LocalBuildTarget target{columnar.root(), std::string(segment), version, &columnar.generations()};
  return as_store_result(columnar::build_local_record_columns(target, records, pdm::column_catalogue(kind)));
}

// Builds the columns of one record kind under their own segment, so kind "paper" of database "abc"
// goes to "abc_paper". False means the store had no input to export; nothing is then built and no
// event is sent.
StoreResult<bool> local_records_rebuild(StoreState& s, columnar::ColumnarState& columnar, const ChangedSink& emit,
                                        std::string_view db, std::string_view kind) {
  if (kind != "paper" && kind != "standard") return io_error("unknown record kind: " + std::string(kind));
  const std::int64_t started = now_millis();
  auto input = s.local_kind_export_input(db, kind);
  if (!input) return std::unexpected(input.error());
  if (!*input) return false;
  // The build uses the next number, for example 5 when the store is at 4, and the store learns of
  // it only in the finalize call below.
  const std::int64_t version = (*input)->state.version + 1;
  const std::string segment = std::string(db) + "_" + std::string(kind);
  auto built = await_build_job([&] {
    return write_local_kind_columns(columnar, segment, (*input)->records, version, kind);
  });
  if (!built) return std::unexpected(built.error());
  // Hands back the counter that was read together with the records, so it describes the data that
  // was built and not a later state.
  if (auto r = s.local_finalize_kind_export(db, kind, version, (*input)->state.counter, started); !r)
    return std::unexpected(r.error());
  if (emit) emit(store_changed(db, false));
  return true;
}

StoreResult<RebuildResult> local_export_rebuild(StoreState& s, columnar::ColumnarState& columnar,
                                                const ChangedSink& emit, std::string_view db,
                                                std::string_view base_url, const StepProgress& progress) {
  auto pending = s.local_pending_patent_pubs(db);
  if (!pending) return std::unexpected(pending.error());
  const fs::path patents = s.patents_blob_dir();
  std::error_code ec;
  fs::create_directories(patents, ec);
  if (ec) return io_error(ec.message());

  auto pass = fetch_pending(columnar.client(), base_url, patents, *pending, progress);
  if (!pass) return std::unexpected(pass.error());
  RebuildResult result;
  result.fetched = count(pass->fetched);
  result.missing = count(pass->missing);
  result.unreadable = count(pass->unreadable);
  // Each publication lands in at most one list, so this cannot go below zero: of 10 pending with 6
  // fetched, 2 missing and 1 unreadable, 1 is left.
  result.pending = count(*pending) - result.fetched - result.missing - result.unreadable;
  const std::int64_t started = now_millis();

  // The outcomes are recorded before the build, and the publications to export come from this
  // answer, not from the pending list.
  auto input = s.local_patent_corpus_update(db, pass->fetched, pass->missing, pass->unreadable);
  if (!input) return std::unexpected(input.error());
  result.export_version = input->version;
  // With nothing fetched and the store not dirty, the current version stands. A dirty store is
  // rebuilt even when this run fetched nothing.
  if (!input->dirty && result.fetched == 0) return result;

  const std::int64_t version = input->version + 1;
  report(progress, input->publications.size(), input->publications.size(), kRebuildColumnsStep);
  auto built = await_build_job(
      [&] { return write_local_patent_columns(columnar, db, input->publications, patents, version); });
  if (!built) return std::unexpected(built.error());
  if (auto r = s.local_finalize_patent_export(db, version, started); !r) return std::unexpected(r.error());
  if (emit) emit(store_changed(db, false));
  result.rebuilt = true;
  // Until this point the result carries the old version; the new one is reported only after the
  // store has finalized it.
  result.export_version = version;
  return result;
}

}  // namespace zentrova::store
