/*
 * Runs the two rebuild commands against a real local database, a real cache folder and a local
 * HTTP stub, then checks what a run leaves behind: column files, the dirty flag, the recorded
 * version, the corpus state of the patents, change events and logged warnings. Most cases call the
 * commands by name through the command table, so argument names and the JSON form of answers and
 * errors are covered too. The progress case calls the function directly, because it passes its own
 * callback. The last case needs no database and runs await_build_job by itself.
 */
#include "commands/store/rebuild_commands.h"

#include <zlib.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "columnar/cache_files.h"
#include "commands/kit/test_host.h"
#include "commands/store/store_rows.h"
#include "http_stub.h"
#include "store/localdb/columns.h"
#include "store/state/lifecycle.h"
#include "store/testing/temp_dir.h"
#include "store/testing/unreadable_warnings.h"

namespace zentrova::store {
namespace {

namespace fs = std::filesystem;
namespace kit = commands::kit;
using test::HttpStub;
using test::StubAnswer;
using test::StubRequest;

// Has the publication number that a fetched document needs to be accepted. It also serves as the
// content of EP5.json, so there the number inside the document differs from the row's own.
constexpr std::string_view kEp1 =
    R"({"publication_number":"EP1","country":"EP","doc_number":"1","kind":"A1","title":"Spring","sources":{}})";

// Binary mode keeps compressed bytes unchanged. A file that cannot be opened reads as an empty
// string, which uncompress then rejects, so a missing column fails its test.
std::string read(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The buffer is fixed at 1 MiB, well above what these columns hold. uncompress takes size as the
// room available and returns in it the length produced, which the resize trims to; a larger column
// would fail the Z_OK check.
std::string inflate_all(const std::string& bytes) {
  std::string out(1 << 20, '\0');
  uLongf size = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(out.data()), &size, reinterpret_cast<const Bytef*>(bytes.data()),
                       bytes.size()),
            Z_OK);
  out.resize(size);
  return out;
}

// The commands as the page calls them: through the store family's rows,
// with the store and the columnar cache as managed states.
class RebuildTest : public ::testing::Test {
 protected:
  // The commands and the test's own checks share the same store and cache objects, so a test sees
  // at once what a command changed. The id of the database made here also names its folder in the
  // cache.
  RebuildTest() : table_(store_rows()) {
    host_.states.manage(store_);
    host_.states.manage(columnar_);
    id_ = create_local_database(*store_, "Prior art", "o").value().id;
  }

  // A refused command comes back as status 400 with a kind and a message in the body, not as a C++
  // error.
  kit::TestHost::Answer call(std::string name, kit::Json payload) {
    return host_.call(table_, std::move(name), std::move(payload));
  }
  // Sets up states directly, without the commands and their events. A failed ASSERT leaves only
  // this helper, so the failure is reported but the calling test goes on.
  void sql(const std::string& text) {
    ASSERT_TRUE(store_->with_local_db(id_, [&](LocalDb& db) { return execute_statement(db.conn, text, {}); }));
  }
  // Gives the value as text, so numbers are compared as "0" or "1". The callback overwrites out on
  // each row: with several rows the last one would win, and with none the result is empty.
  std::string scalar(const std::string& text) {
    std::string out;
    EXPECT_TRUE(store_->with_local_db(id_, [&](LocalDb& db) {
      return for_each_row(db.conn, text, {}, [&](Statement& s) { out = s.text(0); });
    }));
    return out;
  }
  std::string column(const std::string& segment, std::int64_t version, const std::string& name) {
    return inflate_all(
        read(columnar::deflate_file_path(columnar::generation_dir(columnar_->root(), segment, version), name)));
  }
  std::vector<std::string> warnings() { return warnings_.lines(); }

  // Declared first, so it is built before the store and the cache that live in it and destroyed
  // after them.
  testing::TempDir tmp_;
  std::shared_ptr<StoreState> store_ = std::make_shared<StoreState>(tmp_ / "store");
  std::shared_ptr<columnar::ColumnarState> columnar_ = std::make_shared<columnar::ColumnarState>(tmp_ / "columnar");
  kit::CommandTable table_;
  kit::TestHost host_;
  std::string id_;
  testing::UnreadableWarnings warnings_;
};

TEST_F(RebuildTest, RecordsRebuildWritesTheNextVersionOnlyWhenDirty) {
  // Both the database and the kind are unknown here, and the error names the kind: it is checked
  // before the database is looked up.
  auto refused = call("local_records_rebuild", {{"db", "nonesuch"}, {"kind", "Paper"}});
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, (kit::Json{{"kind", "io"}, {"message", "unknown record kind: Paper"}}));

  auto clean = call("local_records_rebuild", {{"db", id_}, {"kind", "paper"}});
  EXPECT_EQ(clean.status, 200);
  EXPECT_EQ(clean.body, false);
  EXPECT_FALSE(fs::exists(columnar_->root() / (id_ + "_paper")));
  EXPECT_TRUE(host_.events.empty());

  // w2 goes in before w1 with the same added_at, so the expected index "w2\nw1" shows insertion
  // order rather than order by id. w1 has no document, which gives an empty title and a null
  // is_oa.
  sql(R"(INSERT INTO papers (id, added_at, doc) VALUES ('w2', 1, '{"title":"Two","is_oa":false}'),
                                                       ('w1', 1, NULL))");
  // The flag is a number, not just 0 or 1: 3 counts as dirty, and one rebuild takes it back to 0.
  sql("UPDATE databases SET paperExportDirty = 3");
  auto built = call("local_records_rebuild", {{"db", id_}, {"kind", "paper"}});
  EXPECT_EQ(built.status, 200) << built.body;
  EXPECT_EQ(built.body, true);
  const std::string segment = id_ + "_paper";
  EXPECT_EQ(column(segment, 1, "index"), "w2\nw1");
  EXPECT_EQ(column(segment, 1, "title"), "\"Two\"\n\"\"");
  EXPECT_EQ(column(segment, 1, "is_oa"), "false\nnull");
  // The index counts as one attribute beside the paper columns, hence the 1 added.
  EXPECT_EQ(columnar::read_generation_meta(columnar::generation_dir(columnar_->root(), segment, 1))
                .value()
                ->attributes.size(),
            1u + kPaperColumnNames.size());
  EXPECT_EQ(scalar("SELECT paperExportDirty FROM databases"), "0");
  // The version recorded in the database must match the folder the columns were read from above.
  EXPECT_EQ(scalar("SELECT doc ->> '$.metadata.export_versions.paper' FROM databases"), "1");
  ASSERT_EQ(host_.events.size(), 1u);
  EXPECT_EQ(host_.events[0].first, "store://changed");
  // registry is false because a rebuild changes this database's export and not the list of
  // databases.
  EXPECT_EQ(host_.events[0].second.dump(), R"({"db":")" + id_ + R"(","registry":false})");

  // The first build cleared the flag, so the same call now does nothing and the event count stays
  // at 1.
  EXPECT_EQ(call("local_records_rebuild", {{"db", id_}, {"kind", "paper"}}).body, false);
  EXPECT_EQ(host_.events.size(), 1u);
}

TEST_F(RebuildTest, ExportRebuildFetchesEachPendingDocumentOnceAndRebuilds) {
  // One answer for each outcome: EP1 is a usable document, EP3 a server failure, EP4 valid JSON
  // without a publication number, and the remaining targets are not found.
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/EP1/EP1.json") return StubAnswer{200, {}, {std::string(kEp1)}};
    if (r.target == "/EP3/EP3.json") return StubAnswer{500, {}, {"busy"}};
    if (r.target == "/EP4/EP4.json") return StubAnswer{200, {}, {R"({"title":"no number"})"}};
    return StubAnswer{404, {}, {"not here"}};
  });
  // EP5 has its file on disk before the run, and ".." cannot be used as a file name. Both are
  // settled without a request.
  sql("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1), ('EP2', 1), ('EP3', 1), ('EP4', 1), ('EP5', 1), "
      "('..', 1)");
  fs::create_directories(store_->patents_blob_dir());
  std::ofstream(store_->patents_blob_dir() / "EP5.json") << kEp1;

  // The two slashes added to the base must not reach the request: the targets below start with a
  // single one.
  auto answer = call("local_export_rebuild", {{"db", id_}, {"patentDocumentsBaseUrl", stub.base() + "//"}});
  ASSERT_EQ(answer.status, 200) << answer.body;
  // The six rows add up as fetched 2 (EP1 and EP5), missing 2 (EP2 and ".."), unreadable 1 (EP4)
  // and pending 1 (EP3).
  EXPECT_EQ(answer.body.dump(),
            R"({"rebuilt":true,"exportVersion":1,"fetched":2,"missing":2,"unreadable":1,"pending":1})");

  std::vector<std::string> targets;
  for (const auto& r : stub.requests()) {
    targets.push_back(r.target);
    EXPECT_EQ(r.method, "GET");
    // No header beyond these two may go out with a document request.
    for (const auto& [name, value] : r.headers) EXPECT_TRUE(name == "Host" || name == "Accept") << name;
  }
  // Requests go out in row order, one for each document that is neither on disk nor refused by
  // name.
  EXPECT_EQ(targets, (std::vector<std::string>{"/EP1/EP1.json", "/EP2/EP2.json", "/EP3/EP3.json", "/EP4/EP4.json"}));

  // The document is stored byte for byte as received, while EP4's unreadable reply leaves no file.
  EXPECT_EQ(read(store_->patents_blob_dir() / "EP1.json"), kEp1);
  EXPECT_FALSE(fs::exists(store_->patents_blob_dir() / "EP4.json"));
  // A 404 is final and becomes missing, but a 500 leaves the row pending so that a later run asks
  // again.
  EXPECT_EQ(scalar("SELECT group_concat(pub || '=' || corpus, ' ') FROM (SELECT * FROM patents ORDER BY seq)"),
            "EP1=cached EP2=missing EP3=pending EP4=unreadable EP5=cached ..=missing");
  auto lines = warnings();
  // Only the unreadable document is logged; missing ones and the failed request add no line.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find("zentrova_desktop_lib::store::commands"), std::string::npos);
  EXPECT_NE(lines[0].find("[local] patent unreadable publication=EP4 error=missing field `publication_number`"),
            std::string::npos)
      << lines[0];

  const fs::path generation = columnar::generation_dir(columnar_->root(), id_, 1);
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(generation)) files.push_back(e.path().filename().string());
  EXPECT_EQ(files.size(), 1u + kIndexColumnNames.size() + 2u);
  EXPECT_EQ(column(id_, 1, "index"), "EP1\nEP2\nEP3\nEP4\nEP5\n..");
  // The fifth value is "EP1" because the number inside a document takes precedence over the row's
  // pub. Rows without a document fall back to pub, with a null title.
  EXPECT_EQ(column(id_, 1, "publication_number"), "\"EP1\"\n\"EP2\"\n\"EP3\"\n\"EP4\"\n\"EP1\"\n\"..\"");
  EXPECT_EQ(column(id_, 1, "title"), "\"Spring\"\nnull\nnull\nnull\n\"Spring\"\nnull");
  // The cache's own state must name the same version as the command's answer.
  EXPECT_EQ(columnar::load_db_state(columnar_->root(), id_).value().current_version, 1);
  EXPECT_EQ(scalar("SELECT patentExportDirty FROM databases"), "0");
  EXPECT_EQ(host_.events.size(), 1u);

  // Only EP3 is left, and it fails again: nothing to rebuild.
  answer = call("local_export_rebuild", {{"db", id_}, {"patentDocumentsBaseUrl", stub.base()}});
  EXPECT_EQ(answer.body.dump(),
            R"({"rebuilt":false,"exportVersion":1,"fetched":0,"missing":0,"unreadable":0,"pending":1})");
  // Four requests from the first run and one for EP3 make five. The missing and unreadable
  // documents are not asked for again.
  EXPECT_EQ(stub.requests().size(), 5u);
  EXPECT_EQ(host_.events.size(), 1u);
}

TEST_F(RebuildTest, ExportRebuildReportsEachPendingDocumentThenTheColumns) {
  HttpStub stub([](const StubRequest& r) {
    if (r.target == "/EP1/EP1.json") return StubAnswer{200, {}, {std::string(kEp1)}};
    return StubAnswer{404, {}, {"not here"}};
  });
  sql("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1), ('EP2', 1), ('EP5', 1)");
  fs::create_directories(store_->patents_blob_dir());
  std::ofstream(store_->patents_blob_dir() / "EP5.json") << kEp1;
  std::vector<std::string> steps;
  // Count, total and step are joined into one string, so a single comparison checks the values,
  // the order and the number of reports.
  auto progress = [&](std::uint64_t done, std::uint64_t total, std::string_view step) {
    steps.push_back(std::to_string(done) + "/" + std::to_string(total) + " " + std::string(step));
  };
  // An empty sink is allowed: the rebuild runs and sends no event.
  auto r = local_export_rebuild(*store_, *columnar_, {}, id_, stub.base(), progress);
  ASSERT_TRUE(r) << r.error().display();
  EXPECT_TRUE(r->rebuilt);
  // EP5's document is on this computer already, and counts as done like the fetched ones.
  EXPECT_EQ(steps, (std::vector<std::string>{"0/3 documents", "1/3 documents", "2/3 documents", "3/3 documents",
                                             "3/3 columns"}));

  // Nothing pending and nothing to rebuild: no report at all.
  steps.clear();
  ASSERT_TRUE(local_export_rebuild(*store_, *columnar_, {}, id_, stub.base(), progress));
  EXPECT_EQ(steps, std::vector<std::string>{});
}

TEST_F(RebuildTest, ExportRebuildWithNothingToDoOrAnUnusableBase) {
  // With the flag cleared and no pending patent there is no reason to rebuild, and the answer
  // gives version 0, as no export was written yet.
  sql("UPDATE databases SET patentExportDirty = 0");
  auto idle = call("local_export_rebuild", {{"db", id_}, {"patentDocumentsBaseUrl", "http://127.0.0.1:1"}});
  EXPECT_EQ(idle.body.dump(),
            R"({"rebuilt":false,"exportVersion":0,"fetched":0,"missing":0,"unreadable":0,"pending":0})");

  sql("INSERT INTO patents (pub, added_at) VALUES ('EP1', 1), ('EP2', 1)");
  // Cleared again after the insert, so only a stored document could cause a rebuild, and an
  // unusable base yields none.
  sql("UPDATE databases SET patentExportDirty = 0");
  // A text without a scheme, an empty one and an unclosed IPv6 bracket. None of them is an error
  // for the command: the rows stay pending for a later call with a usable base.
  for (const char* base : {"not a url", "", "http://[::1"}) {
    auto r = call("local_export_rebuild", {{"db", id_}, {"patentDocumentsBaseUrl", base}});
    EXPECT_EQ(r.status, 200) << base;
    EXPECT_EQ(r.body["pending"], 2) << base;
    EXPECT_EQ(r.body["rebuilt"], false) << base;
  }
  EXPECT_EQ(scalar("SELECT count(*) FROM patents WHERE corpus = 'pending'"), "2");
  EXPECT_TRUE(host_.events.empty());
  EXPECT_FALSE(fs::exists(columnar_->root() / id_));
}

TEST_F(RebuildTest, AFailedBuildRecordsNothingAndSendsNoEvent) {
  sql("UPDATE databases SET patentExportDirty = 1");
  fs::create_directories(columnar_->root());
  // A plain file at the segment's path makes creating the version folder below it fail with "Not a
  // directory".
  std::ofstream(columnar_->root() / id_) << "a file where the database folder goes";
  auto r = call("local_export_rebuild", {{"db", id_}, {"patentDocumentsBaseUrl", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["kind"], "io");
  EXPECT_EQ(r.body["message"], "io: Not a directory");
  // The flag and the version are recorded after the files are written, so a failed build leaves
  // both as they were and the next call tries again.
  EXPECT_EQ(scalar("SELECT patentExportDirty FROM databases"), "1");
  EXPECT_EQ(scalar("SELECT doc ->> '$.metadata.export_versions.patent' FROM databases"), "0");
  EXPECT_TRUE(host_.events.empty());

  // The patents folder cannot be made: the command fails before any request.
  fs::remove_all(store_->root() / "blobs");
  std::ofstream(store_->root() / "blobs") << "a file";
  r = call("local_export_rebuild", {{"db", id_}, {"patentDocumentsBaseUrl", "http://127.0.0.1:1"}});
  EXPECT_EQ(r.status, 400);
  EXPECT_EQ(r.body["kind"], "io");
}

// A job ends in one of three ways here: success, an error of its own, which comes back unchanged,
// or an exception, whose text gets the task prefix. The exception must not escape to the caller.
TEST(AwaitBuildJob, AJobThatDoesNotCompleteFailsWithItsText) {
  EXPECT_TRUE(await_build_job([] { return StoreResult<void>{}; }));
  EXPECT_EQ(await_build_job([] { return StoreResult<void>(io_error("disk full")); }).error(),
            StoreError::io("disk full"));
  EXPECT_EQ(await_build_job([]() -> StoreResult<void> { throw std::runtime_error("worker gone"); }).error(),
            StoreError::io("export build task failed: worker gone"));
}

}  // namespace
}  // namespace zentrova::store
