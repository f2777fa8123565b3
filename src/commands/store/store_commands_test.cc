/*
 * Runs the store command bodies against a real StoreState in a temporary directory and checks
 * their answers, their error texts and the change payloads they send. The fixture makes one
 * database through local_db_create, keeps its id, and gathers what the sink receives in a vector
 * that tests empty before they count events of their own. Media tests seed rows through the
 * store's row layer or through the put commands, then compare the database with the files on disk.
 * Two table tests call mutation_changed_payload and media_file_extension directly, with no store
 * behind them.
 */
#include "commands/store/store_commands.h"

#include <sys/stat.h>

#include <fstream>

#include <gtest/gtest.h>

#include "store/localdb/rows.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {
namespace fs = std::filesystem;

// Copies the characters without a terminator, so "%PDF-1.7" becomes exactly 8 bytes, the size the
// put test expects back.
std::vector<std::uint8_t> bytes(std::string_view s) { return {s.begin(), s.end()}; }

// Gives each test its own store holding one database. A command under test gets state_ and sink_,
// and whatever it reports lands in events_ in the order it was sent.
class StoreCommandsTest : public ::testing::Test {
 protected:
  // A fatal assertion here makes gtest skip the test body, so tests can use db_ without checking
  // it. The creation event is verified and then dropped, which lets each test start from an empty
  // events_.
  void SetUp() override {
    auto created = local_db_create(state_, sink_, "Prior art", "org-1");
    ASSERT_TRUE(created) << created.error().display();
    db_ = (*created)["id"].get<std::string>();
    ASSERT_EQ(events_, std::vector<Json>{store_changed(db_, true)});
    events_.clear();
  }
  // Inserts the row directly, past the headers of local_media_put, so a test can pick a name and
  // mime type freely. The content is 8 bytes each time. The check is non-fatal because gtest's
  // fatal assertions need a function returning void; after a failure the key comes back empty.
  std::string put_media(const std::string& name, const std::string& mime) {
    auto key = state_.with_local_db(db_, [&](LocalDb& db) {
      return insert_media(db.conn, name, mime, bytes("%PDF-1.7"), std::nullopt);
    });
    EXPECT_TRUE(key);
    return key.value_or("");
  }

  // Must stay above state_: members are built in this order and destroyed in reverse, so the
  // directory exists before the store opens in it and outlasts it.
  testing::TempDir tmp_;
  StoreState state_{tmp_ / "store"};
  std::vector<Json> events_;
  // Captures this, so the sink is good only as long as the fixture, and it writes to the same
  // events_ the tests read.
  ChangedSink sink_ = [this](const Json& p) { events_.push_back(p); };
  std::string db_;
};

TEST(MutationEventTest, PayloadByMutationName) {
  struct Case {
    std::string name;
    Json result;
    std::optional<Json> payload;
  };
  const Json changed = {{"db", "d1"}, {"registry", false}};
  const Json registry = {{"db", "d1"}, {"registry", true}};
  // Caching a record and submitting steps report nothing. A snapshot reports only when its result
  // is an object whose "values" is the boolean true: the number 1 and the array [true] both give
  // no payload. Inserting a record and finalizing an operation also touch the registry, while
  // pages:rename gets the plain database payload.
  const Case cases[] = {
      {"records:cache", nullptr, std::nullopt},
      {"notes:submitSteps", nullptr, std::nullopt},
      {"notes:submitSnapshot", {{"values", true}}, changed},
      {"notes:submitSnapshot", {{"values", false}}, std::nullopt},
      {"notes:submitSnapshot", {{"values", 1}}, std::nullopt},
      {"notes:submitSnapshot", Json::array({true}), std::nullopt},
      {"records:insert", nullptr, registry},
      {"operations:finalize", nullptr, registry},
      {"pages:rename", nullptr, changed},
  };
  for (const auto& c : cases) EXPECT_EQ(mutation_changed_payload("d1", c.name, c.result), c.payload) << c.name;
}

TEST_F(StoreCommandsTest, QueryAndMutateThroughTheCommands) {
  // Renaming a database alters what the registry lists, so the payload carries registry true along
  // with the id.
  auto renamed = local_mutate(state_, sink_, db_, "databases:rename", {{"name", "Renamed"}}, std::nullopt,
                              std::nullopt, std::nullopt);
  ASSERT_TRUE(renamed) << renamed.error().display();
  EXPECT_EQ(events_, std::vector<Json>{store_changed(db_, true)});
  events_.clear();
  // events_ was emptied just above, so finding it still empty proves that a failed mutation
  // reports nothing.
  auto failed = local_mutate(state_, sink_, db_, "no:such", Json::object(), std::nullopt, std::nullopt, std::nullopt);
  EXPECT_FALSE(failed);
  EXPECT_TRUE(events_.empty());
  auto unknown = local_query(state_, "nope", "pages:list", Json::object());
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error(), StoreError::io("unknown local database: nope"));
}

TEST_F(StoreCommandsTest, RegistryCommandsEmitAndWrapTheirResults) {
  auto trashed = local_db_trash(state_, sink_, db_);
  ASSERT_TRUE(trashed);
  // Trashing twice gives the same answer, so the second call keeps the first deletedAt and does
  // not stamp a new one.
  auto again = local_db_trash(state_, sink_, db_);
  EXPECT_EQ(*again, *trashed);
  ASSERT_TRUE((*trashed)["deletedAt"].is_number_integer());
  EXPECT_EQ(*local_db_restore(state_, sink_, db_), (Json{{"moved", false}}));
  // The restore ended the earlier stay in the trash, so the stamp is read again from this new one.
  std::int64_t stamp = (*local_db_trash(state_, sink_, db_))["deletedAt"].get<std::int64_t>();
  // The fence is compared with the stored deletedAt: stamp + 1 does not match, so the answer is
  // false and the database stays. Comparing the whole result with false also fails on an error, so
  // no separate success check is needed.
  EXPECT_EQ(local_db_purge(state_, sink_, db_, stamp + 1), false);
  // The five are two trashes, one restore, the third trash and the fenced purge.
  EXPECT_EQ(events_.size(), 5u);  // a fence that kept the database still tells the views
  EXPECT_EQ(local_db_purge(state_, sink_, db_, stamp), true);
  EXPECT_FALSE(fs::exists(state_.local_db_path(db_)));
  for (const auto& e : events_) EXPECT_EQ(e, store_changed(db_, true));

  // Tags and folders belong to no single database, so their payloads carry only the registry flag.
  // The three events expected below come from the tag, the folder and the purge.
  events_.clear();
  auto tag = local_tag_create(state_, sink_, "Hot", "#f00");
  ASSERT_TRUE(tag);
  auto folder = local_folder_create(state_, sink_, "F", std::nullopt);
  ASSERT_TRUE(folder);
  auto purged = local_folder_purge(state_, sink_, (*folder)["id"].get<std::string>(), std::nullopt);
  ASSERT_TRUE(purged);  // not in the trash: nothing purged, still an event
  EXPECT_TRUE(purged->empty());
  EXPECT_EQ(events_, std::vector<Json>(3, store_changed(std::nullopt, true)));
  // Pins the exact text: the "db" member is left out, not sent as null.
  EXPECT_EQ(store_changed(std::nullopt, true).dump(), R"({"registry":true})");
}

TEST_F(StoreCommandsTest, MediaPutReadsItsHeadersInOrder) {
  struct Case {
    std::map<std::string, std::string> headers;
    bool raw;
    std::string error;
  };
  const std::string name = "U2Nhbi5QREY=";  // "Scan.PDF"
  // Each row has a single fault, so the expected text can only come from that fault. Among the
  // name rows, one has a space inside, one lacks its padding and one goes on after the padding;
  // the decoding is strict and does not repair them. In the last row the headers and body are well
  // formed and only the database id is refused, because it would become part of a path.
  const Case cases[] = {
      {{{"name", name}, {"mime", "a/b"}}, true, "missing header: db"},
      {{{"db", db_}, {"name", "U2Nh bi5QREY="}, {"mime", "a/b"}}, true, "name header must be base64-encoded UTF-8"},
      {{{"db", db_}, {"name", "U2Nhbi5QREY"}, {"mime", "a/b"}}, true, "name header must be base64-encoded UTF-8"},
      {{{"db", db_}, {"name", "/w=="}, {"mime", "a/b"}}, true, "name header must be base64-encoded UTF-8"},
      {{{"db", db_}, {"name", "QR=="}, {"mime", "a/b"}}, true, "name header must be base64-encoded UTF-8"},
      {{{"db", db_}, {"name", "QQ==QQ=="}, {"mime", "a/b"}}, true, "name header must be base64-encoded UTF-8"},
      {{{"db", db_}, {"name", name}}, true, "missing header: mime"},
      {{{"db", db_}, {"name", name}, {"mime", "a/b"}}, false, "expected raw body"},
      {{{"db", "../x"}, {"name", name}, {"mime", "a/b"}}, true, "invalid path segment: ../x"},
  };
  for (const auto& c : cases) {
    // With raw false the request has no body at all, which is different from a body of zero
    // length.
    RawRequest request{c.headers, c.raw ? std::optional(bytes("x")) : std::nullopt};
    auto r = local_media_put(state_, request);
    ASSERT_FALSE(r) << c.error;
    EXPECT_EQ(r.error(), StoreError::io(c.error));
  }

  // The hash header holds a byte outside ASCII. It must not fail the call, since the hash is
  // optional.
  RawRequest ok{{{"db", db_}, {"name", name}, {"mime", "application/pdf"}, {"hash", "h\xFF"}}, bytes("%PDF-1.7")};
  auto put = local_media_put(state_, ok);
  ASSERT_TRUE(put) << put.error().display();
  EXPECT_EQ((*put)["size"], 8);
  std::string key = (*put)["key"].get<std::string>();
  EXPECT_EQ(*local_media_get_bytes(state_, db_, key), bytes("%PDF-1.7"));
  // Reads the column straight from the database: IS NULL yields 1 when no hash was stored.
  auto hash = state_.with_local_db(db_, [&](LocalDb& db) -> StoreResult<bool> {
    auto st = db.conn.prepare("SELECT hash IS NULL FROM media WHERE key = ?1");
    if (!st) return std::unexpected(st.error());
    SqlValue v[] = {std::string_view(key)};
    (void)st->bind_all(v);
    (void)st->step();
    return st->int64(0) == 1;
  });
  EXPECT_EQ(hash, true);  // a hash header that is not visible ASCII stores no hash
  auto missing = local_media_get_bytes(state_, db_, "nokey");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error(), StoreError::io("media nokey not found"));
}

TEST_F(StoreCommandsTest, KeyedMediaIsReplacedInPlace) {
  // The second put uses the same key and must succeed, leaving only its own bytes behind.
  for (std::string_view text : {"[1]", "[2]"})
    ASSERT_TRUE(local_media_put_keyed(state_, {{{"db", db_}, {"key", "p1.layout.json"}}, bytes(text)}));
  EXPECT_EQ(*local_media_get_bytes(state_, db_, "p1.layout.json"), bytes("[2]"));
  // The suffix decides: a key that ends in neither accepted form is refused and named in the
  // error.
  auto wrong = local_media_put_keyed(state_, {{{"db", db_}, {"key", "p1.txt"}}, bytes("x")});
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error(), StoreError::io("media_put_keyed only accepts .layout.json or .md.json keys, got p1.txt"));
  EXPECT_EQ(local_media_put_keyed(state_, {{{"db", db_}}, bytes("x")}).error(), StoreError::io("missing header: key"));
}

TEST(MediaExtensionTest, FromNameThenMime) {
  struct Case {
    std::string name, mime;
    std::optional<std::string> ext;
  };
  // The name is tried first and lowercased, so "Scan.PDF" gives "pdf" even against text/plain. The
  // mime type is used only when the name has no extension: "notes", ".bashrc" with just a leading
  // dot, and "dir.x/file" whose dot is in the folder part. An extension with a hyphen or a
  // non-ASCII letter gives none and does not fall back to the mime type.
  const Case cases[] = {
      {"Scan.PDF", "text/plain", "pdf"}, {"notes", "image/jpeg", "jpg"}, {"notes", "text/plain", std::nullopt},
      {"a.tar-gz", "application/pdf", std::nullopt}, {"end.", "application/pdf", ""},
      {".bashrc", "image/png", "png"}, {"dir.x/file", "image/gif", "gif"}, {"caf.\xC3\xA9", "image/png", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(media_file_extension(c.name, c.mime), c.ext) << c.name;
}

TEST_F(StoreCommandsTest, MediaFileIsWrittenOnceUnderTheDatabaseFolder) {
  std::string key = put_media("Scan.PDF", "application/pdf");
  auto first = local_media_file(state_, db_, key);
  ASSERT_TRUE(first) << first.error().display();
  // The row's key names the file, not the name it was uploaded under; only the lowercased
  // extension comes from "Scan.PDF".
  fs::path file = state_.root() / "blobs" / "media" / db_ / (key + ".pdf");
  EXPECT_EQ((*first)["path"], file.string());
  // Same size: left alone, so a marker written in place survives.
  { std::ofstream(file, std::ios::binary) << "SAMEsize"; }
  // The marker is 8 bytes long, like the stored content, so this call must find a matching size
  // and skip the write.
  ASSERT_TRUE(local_media_file(state_, db_, key));
  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "SAMEsize");

  // A name that ends in a dot keeps that dot on disk, so the path is the key followed by a bare
  // dot.
  std::string dotted = put_media("end.", "application/pdf");
  EXPECT_EQ((*local_media_file(state_, db_, dotted))["path"], (file.parent_path() / (dotted + ".")).string());

  // No row has this key either, yet the error is about the path, so the segment is checked before
  // the row is looked up.
  auto bad = local_media_file(state_, db_, "../escape");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error(), StoreError::io("invalid path segment: ../escape"));
  EXPECT_EQ(local_media_file(state_, db_, "nokey").error(), StoreError::io("media nokey not found"));
}

TEST_F(StoreCommandsTest, MediaFileRefusesToWriteThroughALink) {
  std::string key = put_media("x.pdf", "application/pdf");
  fs::path dir = state_.database_media_dir(db_);
  // Nothing has been written for this database yet, so the folder has to be made before a link can
  // be placed in it.
  fs::create_directories(dir);
  fs::path outside = tmp_ / "outside";
  std::ofstream(outside) << "keep";
  // The link takes the very name the command would write. Its target holds 4 bytes against the
  // row's 8, so it does not pass for a finished copy.
  fs::create_symlink(outside, dir / (key + ".pdf"));
  EXPECT_FALSE(local_media_file(state_, db_, key));
  std::ifstream in(outside);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(in)), {}), "keep");
}

TEST_F(StoreCommandsTest, MediaDeleteTakesTheFileWithWhatWasDerivedFromIt) {
  std::string key = put_media("Scan.PDF", "application/pdf");
  std::string other = put_media("keep.pdf", "application/pdf");
  // Both files get a layout and a markdown document, so the test can tell removing one file's
  // documents from removing them all.
  for (const std::string& k : {key, other})
    for (std::string_view suffix : {".layout.json", ".md.json"})
      ASSERT_TRUE(local_media_put_keyed(state_, {{{"db", db_}, {"key", k + std::string(suffix)}}, bytes("{}")}));
  // Puts the copy on disk, so there is a file for the delete to remove.
  auto copy = local_media_file(state_, db_, key);
  ASSERT_TRUE(copy) << copy.error().display();
  fs::path on_disk = (*copy)["path"].get<std::string>();
  ASSERT_TRUE(fs::exists(on_disk));

  ASSERT_TRUE(local_media_delete(state_, db_, key));
  // What was stored for the deleted key must be gone, while its counterpart for the other file
  // remains.
  for (std::string_view suffix : {"", ".layout.json", ".md.json"}) {
    EXPECT_FALSE(local_media_get_bytes(state_, db_, key + std::string(suffix))) << suffix;
    EXPECT_TRUE(local_media_get_bytes(state_, db_, other + std::string(suffix))) << suffix;
  }
  EXPECT_FALSE(fs::exists(on_disk));
  // Gone already, or never there: the same outcome.
  EXPECT_TRUE(local_media_delete(state_, db_, key));

  // A derived document cannot be deleted on its own; the refusal leaves it in place.
  auto derived = local_media_delete(state_, db_, other + ".md.json");
  ASSERT_FALSE(derived);
  EXPECT_EQ(derived.error(), StoreError::io("media_delete takes a file's key, not a derived document's: " + other + ".md.json"));
  EXPECT_TRUE(local_media_get_bytes(state_, db_, other + ".md.json"));
  // A key that could climb out of the folder names no file there, and nothing outside it is touched.
  fs::path outside = state_.database_media_dir(db_).parent_path() / "escape";
  // Sits next to the database's folder, exactly where "../escape" would lead from inside it.
  std::ofstream(outside) << "keep";
  EXPECT_TRUE(local_media_delete(state_, db_, "../escape"));
  EXPECT_TRUE(fs::exists(outside));
}

TEST_F(StoreCommandsTest, SettingsAndOptimisticInsertsRoundTrip) {
  // The star unwraps the result, leaving an optional: a key never set is a success with no value,
  // not an error.
  EXPECT_EQ(*store_kv_get(state_, "theme"), std::nullopt);
  ASSERT_TRUE(store_kv_set(state_, "theme", "dark"));
  EXPECT_EQ(*store_kv_get(state_, "theme"), "dark");
  ASSERT_TRUE(store_kv_delete(state_, "theme"));
  EXPECT_EQ(*store_kv_get(state_, "theme"), std::nullopt);

  ASSERT_TRUE(optimistic_set(state_, db_, {"US1", "EP2"}));
  auto before = optimistic_get(state_, db_);
  ASSERT_TRUE(before);
  // A list that repeats a publication is refused whole, and the earlier list must still be there
  // unchanged.
  EXPECT_FALSE(optimistic_set(state_, db_, {"US3", "US3"}));
  EXPECT_EQ(optimistic_get(state_, db_), before);
  auto pubs = (*before)["inserts"].get<std::vector<std::string>>();
  // Sorted first, so the test does not depend on the order in which inserts come back.
  std::sort(pubs.begin(), pubs.end());
  EXPECT_EQ(pubs, (std::vector<std::string>{"EP2", "US1"}));
}

TEST_F(StoreCommandsTest, CorpusGetAnswersNullForAnythingButAStoredDocument) {
  fs::create_directories(state_.patents_blob_dir());
  std::ofstream(state_.patents_blob_dir() / "US1.json") << R"({"title":"Widget"})";
  std::ofstream(state_.patents_blob_dir() / "BAD.json") << "{not json";
  // Valid JSON outside the patents folder, so a null for "../x" cannot be put down to a parse
  // failure.
  std::ofstream(state_.root() / "blobs" / "x.json") << R"({"secret":1})";
  EXPECT_EQ(corpus_get(state_, "US1"), (Json{{"title", "Widget"}}));
  for (const char* pub : {"BAD", "NONE", "..", "../x", ""}) EXPECT_TRUE(corpus_get(state_, pub).is_null()) << pub;
}

}  // namespace
}  // namespace zentrova::store
