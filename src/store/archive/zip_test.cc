/*
 * Checks ZipWriter and ZipReader against each other, against Python's zipfile and 7z, and against
 * archives damaged on purpose. The tests that compare contents share one fixed payload, so a wrong
 * byte after any coder shows as a mismatch. The writer tests build an archive in memory and
 * through a sink, then read it back; the reader tests take archives from outside tools or from
 * raw_zip and expect either the payload or a given kind of error. They run shell commands, so
 * python3 and 7z must be installed.
 */
#include <stdlib.h>
#include <time.h>
#include <zstd.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "store/archive/archive_testing.h"
#include "store/archive/zip_reader.h"
#include "store/archive/zip_writer.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

using testing::as_bytes;
using testing::crc_of;
using testing::RawEntry;
using testing::raw_zip;
using testing::run_command;

// At most a million entries and 1 TiB of content, far above what these tests hold, so a Limits
// error can only come from a case that sets its own limits.
constexpr ZipLimits kRoomy{1'000'000, 1ull << 40};

// Text that compresses and bytes that do not, so that every coder has both.
std::string sample_payload() {
  // The text is 11,490 bytes and the random tail 5,000, 16,490 in all. The fixed seed gives the
  // same bytes on every run, which the cases that change a byte at a set offset rely on.
  std::string s;
  for (int i = 0; i < 400; ++i) s += "line " + std::to_string(i) + " of a sample payload\n";
  std::mt19937 rng(11);
  for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>(rng()));
  return s;
}

// Opens and reads in one call, so the caller gets the first error of either step. An archive that
// opens must hold exactly one entry: the count is only an EXPECT, and at(0) throws if there is
// none.
std::expected<std::string, ZipError> read_only_entry(std::string_view zip, ZipLimits limits = kRoomy) {
  auto reader = ZipReader::open(as_bytes(zip), limits);
  if (!reader) return std::unexpected(reader.error());
  EXPECT_EQ(reader->entries().size(), 1u);
  return reader->read(reader->entries().at(0));
}

// The time zone for the life of the value.
class TimeZone {
 public:
  // The old value is copied before setenv, which may invalidate the pointer getenv returned. tzset
  // makes the C library take up the new zone, since localtime_r need not look at TZ again by
  // itself.
  explicit TimeZone(const char* tz) {
    if (const char* old = getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~TimeZone() {
    if (old_) setenv("TZ", old_->c_str(), 1);
    else unsetenv("TZ");
    tzset();
  }

 private:
  // Empty when TZ was not set at all, which the destructor restores with unsetenv; a TZ set to an
  // empty text is a different state and is set again.
  std::optional<std::string> old_;
};

TEST(ZipWriterTest, OutsideToolsReadWhatItWrites) {
  testing::TempDir tmp;
  std::string payload = sample_payload();
  std::string zip;
  {
    // The ZIP date and time are UTC's whatever the zone.
    TimeZone tokyo("JST-9");
    // 1,700,000,000 seconds is 2023-11-14 22:13:20 UTC. "JST-9" is nine hours ahead of UTC, so the
    // constructor takes 32,400 seconds off and libarchive's conversion to local time adds them
    // back. The zone must therefore stay the same from here through the last add.
    ZipWriter w(1'700'000'000'000);
    ASSERT_TRUE(w.add_deflated("text.txt", payload));
    ASSERT_TRUE(w.add_stored("files/é.bin", as_bytes(payload)));
    ASSERT_TRUE(w.add_deflated("empty.ndjson", ""));
    // 70,000 entries need the ZIP64 end records.
    for (int i = 0; i < 70'000; ++i) ASSERT_TRUE(w.add_stored("many/" + std::to_string(i), as_bytes("x")));
    // Three named entries and 70,000 small ones make 70,003, beyond the 65,535 that the 16-bit
    // count of the plain end record can hold.
    auto finished = w.finish();
    ASSERT_TRUE(finished) << finished.error();
    zip = std::move(*finished);
  }
  testing::write_file(tmp / "a.zip", zip);

  // testzip reads every entry and checks its CRC. The printed line then shows the first two
  // entries' fields as Python sees them.
  auto check = run_command("python3 -c 'import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "i = z.infolist()\n"
                           "print(len(i), i[0].header_offset, i[0].compress_type, i[1].compress_type, i[1].filename, "
                           "i[1].flag_bits & 0x800, i[0].date_time, len(z.read(\"text.txt\")), z.comment, "
                           "any(x.is_dir() for x in i))' " +
                           (tmp / "a.zip").string());
  EXPECT_EQ(check.status, 0) << check.text;
  // In order: the entry count, the first header at offset 0, method 8 (Deflate) and 0 (stored),
  // the name, flag bit 11 (2048) for UTF-8, and the UTC date. ZIP times count in steps of two
  // seconds; 20 is even, so it comes back exact.
  EXPECT_EQ(check.text, "70003 0 8 0 files/é.bin 2048 (2023, 11, 14, 22, 13, 20) " + std::to_string(payload.size()) +
                            " b'' False\n");

  auto reader = ZipReader::open(as_bytes(zip), kRoomy);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), 70'003u);
  EXPECT_EQ(reader->entries()[1].name, "files/é.bin");
  for (int i : {0, 1}) {
    auto content = reader->read(reader->entries()[i]);
    ASSERT_TRUE(content) << content.error().message;
    // Compared inside EXPECT_TRUE, so that a mismatch does not print the binary payload.
    EXPECT_TRUE(*content == payload);
  }
  // Out of order, and nested: a sink that reads another entry.
  auto last = reader->read_into(reader->entries().back(), [&](std::span<const std::uint8_t> chunk) {
    EXPECT_EQ(std::string_view(reinterpret_cast<const char*>(chunk.data()), chunk.size()), "x");
    // Entry 0 is read to its end while many/69999 is still being delivered, so neither read may
    // disturb the other's position or decoder.
    auto first = reader->read(reader->entries()[0]);
    EXPECT_TRUE(first && *first == payload);
    return std::expected<void, std::string>();
  });
  EXPECT_TRUE(last);
}

// Streaming hands the sink exactly the bytes the in-memory writer builds,
// never more than an entry at a time, and a sink that fails stops the
// archive with its error.
TEST(ZipWriterTest, AStreamedArchiveIsTheSameArchiveHandedOnInPieces) {
  const std::string payload = sample_payload();
  auto build = [&](ZipWriter& w) -> std::expected<void, std::string> {
    // The braces run all three adds, left to right, before the loop looks at any result. After a
    // failure the later adds therefore still run, and must answer the first error again.
    for (auto r : {w.add_deflated("README.md", "read me"), w.add_stored("a.bin", as_bytes(payload)),
                   w.add_deflated("b.ndjson", payload)})
      if (!r) return r;
    // The payload is smaller than the writer's 1 MiB buffer, so this reader is called once, with
    // offset 0 and room for all 16,490 bytes.
    return w.add_stored_from("c.bin", payload.size(), [&](std::span<std::uint8_t> dest, std::uint64_t offset) {
      std::copy_n(payload.begin() + static_cast<std::ptrdiff_t>(offset), dest.size(), dest.begin());
      return std::expected<void, std::string>();
    });
  };
  ZipWriter whole(1'700'000'000'000);
  ASSERT_TRUE(build(whole));
  auto expected = whole.finish();
  ASSERT_TRUE(expected);

  std::string streamed;
  std::size_t largest_piece = 0;
  // The time must equal that of `whole`, or the headers would differ and the byte comparison below
  // would fail.
  ZipWriter pieces(1'700'000'000'000, [&](std::string_view bytes) -> std::expected<void, std::string> {
    largest_piece = std::max(largest_piece, bytes.size());
    streamed.append(bytes);
    return {};
  });
  ASSERT_TRUE(build(pieces));
  // Closing sends the central directory through the sink as well, so nothing is left to return.
  auto rest = pieces.finish();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  EXPECT_TRUE(streamed == *expected) << "sizes " << streamed.size() << " and " << expected->size();
  // The bound is 16,690 bytes. The archive stores the payload uncompressed twice, at least 32,980
  // bytes, so a writer that gathered everything into one piece would fail here.
  EXPECT_LT(largest_piece, payload.size() + 200);
  auto reader = ZipReader::open(as_bytes(streamed), kRoomy);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), 4u);
  auto filled = reader->read(reader->entries()[3]);
  ASSERT_TRUE(filled);
  EXPECT_TRUE(*filled == payload);

  int calls = 0;
  ZipWriter failing(0, [&](std::string_view) -> std::expected<void, std::string> {
    // The first two pieces are accepted; the third and any later one fail.
    return ++calls < 3 ? std::expected<void, std::string>() : std::unexpected(std::string("disk full"));
  });
  auto r = build(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
  // The writer keeps its first failure, so finish answers it without writing again.
  auto finished = failing.finish();
  ASSERT_FALSE(finished);
  EXPECT_EQ(finished.error(), "disk full");
}

TEST(ZipReaderTest, DecodesEveryMethodOfOtherTools) {
  testing::TempDir tmp;
  std::string payload = sample_payload();
  testing::write_file(tmp / "src" / "data.txt", payload);
  // Changing to src first makes the entry name plain "data.txt". The text ends in a space because
  // each case appends the archive path and zipfile's number for the method.
  std::string python = "cd " + (tmp / "src").string() +
                       " && python3 -c 'import sys, zipfile\n"
                       "zipfile.ZipFile(sys.argv[1], \"w\", int(sys.argv[2])).write(\"data.txt\")' ";

  struct Case {
    // Also names the archive to read back: "bzip2" is read from bzip2.zip, so it must match the
    // path in the command.
    const char* name;
    std::string command;  // empty: written here with libzstd
  };
  std::vector<Case> cases = {
      {"stored", python + (tmp / "stored.zip").string() + " 0"},
      {"deflate", python + (tmp / "deflate.zip").string() + " 8"},
      {"bzip2", python + (tmp / "bzip2.zip").string() + " 12"},
      {"lzma", python + (tmp / "lzma.zip").string() + " 14"},
      {"ppmd", "cd " + (tmp / "src").string() + " && 7z a -tzip -mm=PPMd " + (tmp / "ppmd.zip").string() + " data.txt"},
      {"zstd", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip;
    if (c.command.empty()) {
      // compressBound is the largest size the compressed data can take, so the call cannot run out
      // of room; the unused tail is cut off afterwards.
      std::string packed(ZSTD_compressBound(payload.size()), '\0');
      std::size_t n = ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), 3);
      ASSERT_FALSE(ZSTD_isError(n));
      packed.resize(n);
      // The checksum and size are those of the payload before compression, while the data is the
      // packed form.
      zip = raw_zip({{"data.txt", 93, packed, crc_of(payload), static_cast<std::uint32_t>(payload.size())}});
    } else {
      auto made = run_command(c.command);
      ASSERT_EQ(made.status, 0) << made.text;
      zip = testing::read_file(tmp / (std::string(c.name) + ".zip"));
    }
    auto reader = ZipReader::open(as_bytes(zip), kRoomy);
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_EQ(reader->entries().size(), 1u);
    EXPECT_EQ(reader->entries()[0].name, "data.txt");
    auto content = reader->read(reader->entries()[0]);
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_TRUE(*content == payload);
  }
}

TEST(ZipReaderTest, RefusesDamagedAndOversizedArchives) {
  const std::string payload = sample_payload();
  const std::uint32_t size = static_cast<std::uint32_t>(payload.size()), crc = crc_of(payload);
  const RawEntry stored_entry{"a", testing::kStored, payload, crc, size};
  const std::string stored = raw_zip({stored_entry});
  auto deflated = [&](std::uint32_t declared) { return raw_zip({testing::deflate_entry("a", payload, declared)}); };
  auto flipped = [](std::string zip, std::size_t at) {
    // XOR with a nonzero value always changes the byte. A local header is 30 bytes plus the
    // one-byte name, so without an extra field the data starts at offset 31: the cases change the
    // first Deflate byte (31) and a byte inside the stored text (40).
    zip[at] = static_cast<char>(zip[at] ^ 0x55);
    return zip;
  };
  // Patches a field of the (only) central or local header. The entries are
  // found by the central directory; their sizes are the local header's.
  auto patched = [](std::string zip, const char* signature, std::size_t field, std::uint32_t value) {
    std::size_t header = zip.rfind(signature, std::string::npos, 4);
    // ZIP fields are little-endian, so the lowest byte goes first: 1 << 30 becomes 00 00 00 40.
    for (int i = 0; i < 4; ++i) zip[header + field + i] = static_cast<char>(value >> (8 * i));
    return zip;
  };
  RawEntry encrypted = stored_entry;
  // Only the flag changes and the data stays plain, so the refusal has to come from the flag.
  encrypted.flags |= testing::kEncryptedFlag;
  RawEntry bad_name = stored_entry;
  // The byte 0xFF never occurs in UTF-8, and clearing the flags leaves the name not declared as
  // UTF-8 either.
  bad_name.name = "files/\xff.bin";
  bad_name.flags = 0;

  struct Case {
    const char* name;
    std::string zip;
    ZipLimits limits;
    // Malformed is expected where the archive's structure or a name is unusable, Damaged where one
    // entry's content cannot be delivered, and Limits where the caller's bounds are exceeded.
    ZipError::Kind kind;
    // An empty text is found in every message, so those cases check the kind alone.
    std::string message;  // a part of it
  };
  // Cutting 30 bytes removes the whole 22-byte end record. Central field 42 is the local header's
  // offset; local fields 18 and 22 are the compressed and uncompressed sizes, patched together so
  // that they still agree. The archive declaring 3 GiB appears twice: with roomy limits its data
  // falls short, with a 2 GiB limit it is refused as too large.
  std::vector<Case> cases = {
      {"no end record", stored.substr(0, stored.size() - 30), kRoomy, ZipError::Kind::Malformed, ""},
      {"not a zip", "PK\x03\x04 and then nothing of a ZIP", kRoomy, ZipError::Kind::Malformed, ""},
      {"name not UTF-8", raw_zip({bad_name}), kRoomy, ZipError::Kind::Malformed, "entry name cannot be decoded"},
      {"stored byte changed", flipped(stored, 40), kRoomy, ZipError::Kind::Damaged, "a: checksum mismatch"},
      {"deflate stream broken", flipped(deflated(size), 31), kRoomy, ZipError::Kind::Damaged, "a: "},
      {"declared smaller", deflated(size - 1), kRoomy, ZipError::Kind::Damaged, "more data than its declared size"},
      {"declared larger", deflated(size + 1), kRoomy, ZipError::Kind::Damaged, "less data than its declared size"},
      {"declared 3 GiB", deflated(3u << 30), kRoomy, ZipError::Kind::Damaged, "less data than its declared size"},
      {"encrypted", raw_zip({encrypted}), kRoomy, ZipError::Kind::Damaged, "encrypted"},
      {"local header past the end", patched(stored, "PK\x01\x02", 42, 1u << 30), kRoomy, ZipError::Kind::Malformed,
       ""},
      {"data past the end", patched(patched(stored, "PK\x03\x04", 18, 1u << 30), "PK\x03\x04", 22, 1u << 30), kRoomy,
       ZipError::Kind::Damaged, "a: "},
      {"more bytes than allowed", deflated(3u << 30), {10, 2ull << 30}, ZipError::Kind::Limits, ""},
      {"more entries than allowed", stored, {0, 1ull << 40}, ZipError::Kind::Limits, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Covers open and read together, so a case does not say which of the two must refuse.
    auto r = read_only_entry(c.zip, c.limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }
}

// Only a whole ".." component counts, so "files/..a" passes while "files/.." does not, although it
// stays within the root. Backslashes separate components too, and a drive prefix or an empty name
// is refused.
TEST(ZipReaderTest, NamesThatClimbOrAreAbsoluteAreUnsafe) {
  struct Case {
    const char* name;
    bool unsafe;
  };
  for (auto [name, unsafe] : std::initializer_list<Case>{{"files/a.png", false},
                                                         {"files/..a", false},
                                                         {"a..b/c", false},
                                                         {"../x", true},
                                                         {"files/../../x", true},
                                                         {"files\\..\\x", true},
                                                         {"files/..", true},
                                                         {"/etc/passwd", true},
                                                         {"\\x", true},
                                                         {"C:x", true},
                                                         {"", true}})
    EXPECT_EQ(is_unsafe_entry_name(name), unsafe) << name;
}

}  // namespace
}  // namespace zentrova::store
