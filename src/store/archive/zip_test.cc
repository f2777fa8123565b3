#include <zstd.h>

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "store/archive/archive_testing.h"
#include "store/archive/zip_layout.h"
#include "store/archive/zip_reader.h"
#include "store/archive/zip_writer.h"
#include "store/testing/temp_dir.h"

namespace zentrova::store {
namespace {

using testing::as_bytes;
using testing::run_command;

constexpr ZipLimits kRoomy{1'000'000, 1ull << 40};

// Text that compresses and bytes that do not, so that every coder has both.
std::string sample_payload() {
  std::string s;
  for (int i = 0; i < 400; ++i) s += "line " + std::to_string(i) + " of a sample payload\n";
  std::mt19937 rng(11);
  for (int i = 0; i < 5000; ++i) s.push_back(static_cast<char>(rng()));
  return s;
}

std::expected<std::string, ZipError> read_only_entry(std::string_view zip, ZipLimits limits = kRoomy) {
  auto reader = ZipReader::open(as_bytes(zip), limits);
  if (!reader) return std::unexpected(reader.error());
  EXPECT_EQ(reader->entries().size(), 1u);
  auto content = reader->read(reader->entries().at(0));
  if (!content) return std::unexpected(content.error());
  return std::string(content->text());
}

TEST(ZipWriterTest, OutsideToolsReadWhatItWrites) {
  testing::TempDir tmp;
  // 70,000 entries need the ZIP64 end records.
  ZipWriter w(dos_time_of(1'700'000'000'000));
  std::string payload = sample_payload();
  ASSERT_TRUE(w.add_deflated("text.txt", payload));
  ASSERT_TRUE(w.add_stored("files/raw.bin", as_bytes(payload)));
  ASSERT_TRUE(w.add_deflated("empty.ndjson", ""));
  for (int i = 0; i < 70'000; ++i) ASSERT_TRUE(w.add_stored("many/" + std::to_string(i), as_bytes("x")));
  auto zip = w.finish();
  ASSERT_TRUE(zip);
  testing::write_file(tmp / "a.zip", *zip);

  auto check = run_command("python3 -c 'import sys, zipfile\n"
                           "z = zipfile.ZipFile(sys.argv[1])\n"
                           "assert z.testzip() is None\n"
                           "i = z.infolist()\n"
                           "print(len(i), i[0].compress_type, i[1].compress_type, i[0].date_time, "
                           "len(z.read(\"text.txt\")), z.comment)' " +
                           (tmp / "a.zip").string());
  EXPECT_EQ(check.status, 0) << check.text;
  EXPECT_EQ(check.text, "70003 8 0 (2023, 11, 14, 22, 13, 20) " + std::to_string(payload.size()) + " b''\n");

  auto reader = ZipReader::open(as_bytes(*zip), kRoomy);
  ASSERT_TRUE(reader);
  ASSERT_EQ(reader->entries().size(), 70'003u);
  auto text = reader->read(reader->entries()[0]);
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text(), payload);
  // A stored entry is a view into the archive, not a copy.
  auto raw = reader->read(reader->entries()[1]);
  ASSERT_TRUE(raw);
  EXPECT_GE(raw->bytes().data(), as_bytes(*zip).data());
  EXPECT_LT(raw->bytes().data(), as_bytes(*zip).data() + zip->size());
}

// Streaming hands the sink exactly the bytes the in-memory writer builds (the
// directory's offsets count what was already handed on), one entry at a time,
// and a sink that fails stops the archive with its error.
TEST(ZipWriterTest, AStreamedArchiveIsTheSameArchiveHandedOnInPieces) {
  const std::string payload = sample_payload();
  auto build = [&](ZipWriter& w) -> std::expected<void, std::string> {
    for (auto r : {w.add_deflated("README.md", "read me"), w.add_stored("a.bin", as_bytes(payload)),
                   w.add_deflated("b.ndjson", payload)})
      if (!r) return r;
    auto filled = w.add_stored_filled("c.bin", payload.size(), [&](std::span<std::uint8_t> dest) {
      std::copy(payload.begin(), payload.end(), dest.begin());
      return std::expected<void, std::string>();
    });
    if (!filled) return filled;
    // A failing fill leaves nothing behind, streamed or not.
    auto refused = w.add_stored_filled("d.bin", 10, [](std::span<std::uint8_t>) {
      return std::expected<void, std::string>(std::unexpected(std::string("gone")));
    });
    if (refused) return std::unexpected(std::string("a failing fill was taken"));
    return {};
  };
  ZipWriter whole(dos_time_of(1'700'000'000'000));
  ASSERT_TRUE(build(whole));
  auto expected = whole.finish();
  ASSERT_TRUE(expected);

  std::string streamed;
  std::size_t largest_piece = 0;
  ZipWriter pieces(dos_time_of(1'700'000'000'000), [&](std::string_view bytes) -> std::expected<void, std::string> {
    largest_piece = std::max(largest_piece, bytes.size());
    streamed.append(bytes);
    return {};
  });
  ASSERT_TRUE(build(pieces));
  auto rest = pieces.finish();
  ASSERT_TRUE(rest);
  EXPECT_TRUE(rest->empty());
  auto mismatch = std::mismatch(streamed.begin(), streamed.end(), expected->begin(), expected->end());
  EXPECT_TRUE(streamed == *expected) << "sizes " << streamed.size() << " and " << expected->size() << ", first difference at "
                                     << (mismatch.first - streamed.begin());
  EXPECT_LT(largest_piece, payload.size() + 200);  // never more than one entry at a time
  auto reader = ZipReader::open(as_bytes(streamed), kRoomy);
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->entries().size(), 4u);

  int calls = 0;
  ZipWriter failing(dos_time_of(0), [&](std::string_view) -> std::expected<void, std::string> {
    return ++calls < 3 ? std::expected<void, std::string>() : std::unexpected(std::string("disk full"));
  });
  auto r = build(failing);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "disk full");
}

TEST(ZipReaderTest, DecodesEveryMethodOfOtherTools) {
  testing::TempDir tmp;
  std::string payload = sample_payload();
  testing::write_file(tmp / "src" / "data.txt", payload);
  std::string python = "cd " + (tmp / "src").string() +
                       " && python3 -c 'import sys, zipfile\n"
                       "zipfile.ZipFile(sys.argv[1], \"w\", int(sys.argv[2])).write(\"data.txt\")' ";

  struct Case {
    const char* name;
    std::uint16_t method;
    std::string command;  // empty: written here with libzstd
  };
  std::vector<Case> cases = {
      {"stored", kZipStored, python + (tmp / "stored.zip").string() + " 0"},
      {"deflate", kZipDeflate, python + (tmp / "deflate.zip").string() + " 8"},
      {"bzip2", kZipBzip2, python + (tmp / "bzip2.zip").string() + " 12"},
      {"lzma", kZipLzma, python + (tmp / "lzma.zip").string() + " 14"},
      {"ppmd", kZipPpmd, "cd " + (tmp / "src").string() + " && 7z a -tzip -mm=PPMd " + (tmp / "ppmd.zip").string() +
                             " data.txt"},
      {"zstd", kZipZstd, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string zip;
    if (c.command.empty()) {
      std::string packed(ZSTD_compressBound(payload.size()), '\0');
      std::size_t n = ZSTD_compress(packed.data(), packed.size(), payload.data(), payload.size(), 3);
      ASSERT_FALSE(ZSTD_isError(n));
      packed.resize(n);
      ZipWriter w(dos_time_of(0));
      ASSERT_TRUE(w.add_raw("data.txt", kZipZstd, packed, zip_crc32(as_bytes(payload)), payload.size()));
      zip = *w.finish();
    } else {
      auto made = run_command(c.command);
      ASSERT_EQ(made.status, 0) << made.text;
      zip = testing::read_file(tmp / (std::string(c.name) + ".zip"));
    }
    auto reader = ZipReader::open(as_bytes(zip), kRoomy);
    ASSERT_TRUE(reader) << reader.error().message;
    ASSERT_EQ(reader->entries().size(), 1u);
    EXPECT_EQ(reader->entries()[0].method, c.method);
    EXPECT_EQ(reader->entries()[0].name, "data.txt");
    auto content = reader->read(reader->entries()[0]);
    ASSERT_TRUE(content) << content.error().message;
    EXPECT_TRUE(content->text() == payload);
  }
}

TEST(ZipReaderTest, RefusesDamagedAndOversizedArchives) {
  std::string payload = sample_payload();
  std::string stored, deflated;
  {
    ZipWriter w(dos_time_of(0));
    ASSERT_TRUE(w.add_stored("a", as_bytes(payload)));
    stored = *w.finish();
    ZipWriter d(dos_time_of(0));
    ASSERT_TRUE(d.add_deflated("a", payload));
    deflated = *d.finish();
  }
  DeflateBuffer packed;
  ASSERT_TRUE(packed.append(payload));
  ASSERT_TRUE(packed.finish());
  auto with_sizes = [&](std::uint64_t declared, std::uint32_t crc) {
    ZipWriter w(dos_time_of(0));
    EXPECT_TRUE(w.add_raw("a", kZipDeflate, packed.compressed(), crc, declared));
    return *w.finish();
  };
  auto flipped = [](std::string zip, std::size_t at) {
    zip[at] = static_cast<char>(zip[at] ^ 0x55);
    return zip;
  };
  // Patches a field of the central header; the reader goes by the central directory.
  auto with_central = [](std::string zip, std::size_t field, std::uint32_t value, int width) {
    std::size_t cd = zip.rfind("PK\x01\x02");
    for (int i = 0; i < width; ++i) zip[cd + field + i] = static_cast<char>(value >> (8 * i));
    return zip;
  };

  struct Case {
    const char* name;
    std::string zip;
    ZipLimits limits;
    ZipError::Kind kind;
    std::string message;  // a part of it
  };
  std::uint32_t crc = zip_crc32(as_bytes(payload));
  std::vector<Case> cases = {
      {"no end record", stored.substr(0, stored.size() - 30), kRoomy, ZipError::Kind::Malformed, ""},
      {"not a zip", "PK\x03\x04 and then nothing of a ZIP", kRoomy, ZipError::Kind::Malformed, ""},
      {"stored byte changed", flipped(stored, 40), kRoomy, ZipError::Kind::Damaged, "a: checksum mismatch"},
      {"deflate stream broken", flipped(deflated, 31), kRoomy, ZipError::Kind::Damaged, "a: "},
      {"declared smaller", with_sizes(payload.size() - 1, crc), kRoomy, ZipError::Kind::Damaged,
       "more data than its declared size"},
      {"declared larger", with_sizes(payload.size() + 1, crc), kRoomy, ZipError::Kind::Damaged,
       "less data than its declared size"},
      {"encrypted", with_central(stored, 8, kUtf8NameFlag | kEncryptedFlag, 2), kRoomy, ZipError::Kind::Damaged,
       "encrypted"},
      {"local header past the end", with_central(stored, 42, 1u << 30, 4), kRoomy, ZipError::Kind::Malformed,
       "bad local header"},
      {"data past the end", with_central(stored, 20, 1u << 30, 4), kRoomy, ZipError::Kind::Malformed,
       "outside the archive"},
      {"more bytes than allowed", with_sizes(5ull << 30, crc), {10, 4ull << 30}, ZipError::Kind::Limits, ""},
      {"more entries than allowed", stored, {0, 1ull << 40}, ZipError::Kind::Limits, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto r = read_only_entry(c.zip, c.limits);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().kind, c.kind) << r.error().message;
    EXPECT_NE(r.error().message.find(c.message), std::string::npos) << r.error().message;
  }

}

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

TEST(ZipWriterTest, DosTimes) {
  EXPECT_EQ(dos_time_of(0), (DosTime{0, (1 << 5) | 1}));  // before 1980: the first DOS day
  // 2024-02-29 13:45:59 UTC: seconds round down to even.
  DosTime t = dos_time_of(1709214359'000);
  EXPECT_EQ(t.time, (13 << 11) | (45 << 5) | 29);
  EXPECT_EQ(t.date, (44 << 9) | (2 << 5) | 29);
}

}  // namespace
}  // namespace zentrova::store
