/*
 * Checks the bcmap readers at three levels: primitive reads on hand-built bytes, whole files
 * written inline as byte lists, and predefined CMaps looked up by name. The inline files begin
 * with one header byte, then records whose first byte packs type, sequence flag and width less
 * one. The table tests expect fixed counts, sizes and CIDs from the compiled-in data, so they need
 * the folder variable unset; BcmapFolder points it at a temporary folder for each of its tests and
 * unsets it afterwards.
 */
#include "fonts/bcmap.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "fonts/font_log.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {
namespace {

using B = std::vector<std::uint8_t>;

B bytes(std::initializer_list<int> v) {
  B out;
  for (int b : v) out.push_back(static_cast<std::uint8_t>(b));
  return out;
}

TEST(BcmapPrimitives, NumbersAndHexNumbers) {
  {
    const B d = bytes({0x81, 0x00});
    // The cursor holds only a span, so the bytes must live in a named vector that outlasts it.
    BcmapCursor c{d};
    EXPECT_EQ(bcmap_read_number(c), 128u);
  }
  {
    const B d = bytes({0x81, 0x00});
    BcmapCursor c{d};
    EXPECT_EQ(bcmap_read_hex_number(c, 2), bytes({0x00, 0x80}));
  }
  {
    const B d = bytes({0x05});
    BcmapCursor c{d};
    EXPECT_EQ(bcmap_read_hex_number(c, 2), bytes({0x00, 0x05}));
  }
  {
    // Bits beyond the width are dropped: 0x7F 0x7F 0x7F gives 21 bits; width 2 keeps 16.
    const B d = bytes({0xFF, 0xFF, 0x7F});
    BcmapCursor c{d};
    EXPECT_EQ(bcmap_read_hex_number(c, 2), bytes({0xFF, 0xFF}));
  }
  {
    const B d = bytes({0, 1, 2, 3, 4});
    BcmapCursor c{d};
    // One cursor runs through all five numbers, so each read must stop right after its own byte.
    for (std::int64_t want : {0, -1, 1, -2, 2}) EXPECT_EQ(bcmap_read_signed_number(c), want);
  }
  {
    const B d = bytes({0x03});
    BcmapCursor c{d};
    // 03 is odd, hence negative; halved it is 01, and inverted FE.
    EXPECT_EQ(bcmap_read_signed_hex_number(c, 1), bytes({0xFE}));
  }
  {
    const B d = bytes({0x80});
    BcmapCursor c{d};
    EXPECT_EQ(bcmap_read_number(c).error().message(), "unexpected EOF in bcmap");
  }
  HexBytes a = bytes({0x00, 0xFF});
  bcmap_add_hex(a, bytes({0x00, 0x01}));
  EXPECT_EQ(a, bytes({0x01, 0x00}));
  HexBytes top = bytes({0xFF, 0xFF});
  bcmap_increment_hex(top);
  EXPECT_EQ(top, bytes({0x00, 0x00}));
}

TEST(BcmapReaders, EmptyAndHeaderOnlyInputs) {
  // No bytes at all is an error of its own, while a lone header byte is a valid file without
  // mappings.
  const auto empty = parse_bcmap({});
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error().message(), "unexpected EOF in bcmap header");
  EXPECT_FALSE(read_bcmap_cid_records({}));
  const B header = bytes({0x02});
  auto m = parse_bcmap(header);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->empty());
  auto cid = read_bcmap_cid_records(header);
  ASSERT_TRUE(cid);
  EXPECT_TRUE(cid->map.entries.empty());
  EXPECT_EQ(cid->map.code_width, 1);
}

TEST(BcmapReaders, InvalidUtf8TextNamesThePosition) {
  // A comment of two bytes, the second an invalid lead byte.
  const B d = bytes({0x02, 0xE0, 0x02, 0x41, 0x81, 0x7F});
  // 81 7F decodes to FF, the second character of the text. The reported position 1 counts within
  // the text, not the file.
  const auto r = parse_bcmap(d);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().kind, BcmapError::Kind::InvalidText);
  EXPECT_EQ(r.error().position, 1u);
}

TEST(BcmapReaders, CidCharacterRecordsWithAndWithoutSequence) {
  // Type 2, width 1: 0x40 | 0x10 (sequence) | 0; three items.
  const B seq = bytes({0x02, 0x50, 3, 0x20, 100, 0, 2});
  auto a = read_bcmap_cid_records(seq);
  ASSERT_TRUE(a);
  // With the flag only CID differences are stored: 0 gives 100 + 1 + 0 = 101, then 2 decodes to 1
  // and gives 101 + 1 + 1 = 103.
  EXPECT_EQ(a->map.entries, (std::unordered_map<std::uint16_t, std::uint16_t>{{0x20, 100}, {0x21, 101}, {0x22, 103}}));
  const B gaps = bytes({0x02, 0x40, 3, 0x20, 100, 0, 0, 5, 0});
  auto b = read_bcmap_cid_records(gaps);
  ASSERT_TRUE(b);
  // Without the flag a code gap precedes each CID difference: the gap 5 after 21 gives 21 + 1 + 5
  // = 27.
  EXPECT_EQ(b->map.entries, (std::unordered_map<std::uint16_t, std::uint16_t>{{0x20, 100}, {0x21, 101}, {0x27, 102}}));
}

TEST(BcmapReaders, CidRanges) {
  // Type 3, width 2 (0x61): first 00 10, span 2, CID 0xFFFE (3 groups: 0x83 0xFF 0x7E).
  const B top = bytes({0x02, 0x61, 1, 0x00, 0x10, 2, 0x83, 0xFF, 0x7E});
  auto r = read_bcmap_cid_records(top);
  ASSERT_TRUE(r);
  EXPECT_EQ(r->map.entries, (std::unordered_map<std::uint16_t, std::uint16_t>{{0x10, 0xFFFE}, {0x11, 0xFFFF}, {0x12, 0xFFFF}}));
  EXPECT_EQ(r->map.code_width, 2);
  // The span wraps past FFFF, so the last code comes out below the first.
  const B wrap = bytes({0x02, 0x61, 1, 0xFF, 0xF0, 0x83, 0xFF, 0x7F, 5});
  // FFF0 + FFFF is FFEF in two bytes.
  auto w = read_bcmap_cid_records(wrap);
  ASSERT_TRUE(w);
  EXPECT_TRUE(w->map.entries.empty());
}

TEST(BcmapReaders, UnicodeRecords) {
  // Type 4, width 2 (0x81): CID 1 -> 00 20; next item hex 0, signed hex 0.
  const B chars = bytes({0x04, 0x81, 2, 0x00, 0x01, 0x00, 0x20, 0, 0});
  auto m = parse_bcmap(chars);
  ASSERT_TRUE(m);
  EXPECT_EQ(code_map_lookup(*m, 1), " ");
  // Zero differences still advance both sides by one: CID 2 and 00 21, the exclamation mark.
  EXPECT_EQ(code_map_lookup(*m, 2), "!");
  // Type 5 of five codes whose destination is "fi": spread, rest unmapped.
  const B spread = bytes({0x04, 0xA3, 1, 0x00, 0x10, 4, 0x00, 'f', 0x00, 'i'});
  // A3 is type 5 with a four-byte destination, so its two characters take the first two of the
  // codes 10 to 14.
  auto s = parse_bcmap(spread);
  ASSERT_TRUE(s);
  EXPECT_EQ(code_map_lookup(*s, 0x10), "f");
  EXPECT_EQ(code_map_lookup(*s, 0x11), "i");
  EXPECT_FALSE(code_map_lookup(*s, 0x12));
  // A wrapped range (last below first) spreads up to FFFF, the rest landing there.
  const B wrapped = bytes({0x04, 0xA5, 1, 0xFF, 0xFE, 0x7F, 0x00, 'a', 0x00, 'b', 0x00, 'c'});
  auto w = parse_bcmap(wrapped);
  ASSERT_TRUE(w);
  // FFFE + 7F wraps to 007D. The b is stored at FFFF first, then c replaces it.
  EXPECT_EQ(code_map_lookup(*w, 0xFFFE), "a");
  EXPECT_EQ(code_map_lookup(*w, 0xFFFF), "c");
  EXPECT_FALSE(code_map_lookup(*w, 0x0000));
  // A three-byte destination is Latin-1; a lone surrogate pair maps nothing.
  EXPECT_EQ(decode_bcmap_destination(bytes({0x41, 0xE9, 0x42})), "A\xC3\xA9" "B");
  EXPECT_EQ(decode_bcmap_destination(bytes({0xD8, 0x35, 0xDC, 0x00})), "");
}

TEST(PredefinedCMaps, TableHoldsTheExpectedFiles) {
  const auto table = predefined_cmap_table();
  ASSERT_EQ(table.size(), 169u);
  std::size_t total = 0;
  for (std::size_t i = 0; i < table.size(); ++i) {
    total += table[i].contents.size();
    if (i > 0) {
      // The comparison is strict, so duplicate names fail as well as misplaced ones.
      EXPECT_LT(table[i - 1].name, table[i].name);
    }
  }
  // Exact totals tie the test to one set of data; replacing the CMap files means updating these
  // numbers.
  EXPECT_EQ(total, 1167747u);
  ASSERT_TRUE(find_embedded_file(table, "LICENSE"));
  EXPECT_EQ(find_embedded_file(table, "LICENSE")->size(), 2080u);
  // The look-up takes the full file name, and this one lacks its extension.
  EXPECT_FALSE(find_embedded_file(table, "Adobe-Japan1-UCS2"));
}

TEST(PredefinedCMaps, KnownCidsAndCodes) {
  const auto japan = load_predefined_unicode_cmap("Adobe-Japan1-UCS2");
  ASSERT_TRUE(japan);
  EXPECT_EQ(japan->code_byte_length, 2);
  EXPECT_EQ(code_map_lookup(*japan, 1), " ");
  EXPECT_EQ(code_map_lookup(*japan, 34), "A");
  EXPECT_EQ(code_map_lookup(*japan, 633), utf8_of(0x3000));
  EXPECT_FALSE(load_predefined_unicode_cmap("UniJIS-UCS2-H-not"));
  EXPECT_FALSE(load_predefined_unicode_cmap("90ms-RKSJ-H"));  // not a UCS2 name

  const auto jis = read_bcmap_records("UniJIS-UCS2-H");
  ASSERT_TRUE(jis);
  EXPECT_EQ(jis->entries.at(0x3042), 843);
  EXPECT_EQ(jis->code_width, 2);
}

TEST(PredefinedCMaps, VerticalCMapExtendsItsHorizontalCounterpart) {
  const auto h = read_bcmap_records("ETenms-B5-H");
  const auto v = read_bcmap_records("ETenms-B5-V");
  ASSERT_TRUE(h && v);
  std::size_t own = 0;
  // Every horizontal code has to survive in the vertical map, and at least one has to get another
  // CID; equal maps would mean the vertical file's own records were lost.
  for (const auto& [code, cid] : h->entries) {
    ASSERT_TRUE(v->entries.contains(code));
    if (v->entries.at(code) != cid) ++own;
  }
  EXPECT_GT(own, 0u);  // the vertical forms replace some horizontal CIDs
  EXPECT_GE(v->entries.size(), h->entries.size());
}

class BcmapFolder : public testing::Test {
 protected:
  void SetUp() override {
    // The process id keeps test processes running at the same time out of each other's folder.
    dir_ = std::filesystem::temp_directory_path() / ("pdfk-bcmaps-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir_);
    ::setenv(kBcmapsDirEnv, dir_.c_str(), 1);
  }
  // The variable belongs to the whole process; left set, it would point later tests at a deleted
  // folder.
  void TearDown() override {
    ::unsetenv(kBcmapsDirEnv);
    std::filesystem::remove_all(dir_);
  }
  void write(const std::string& name, const B& data) {
    std::ofstream(dir_ / name, std::ios::binary).write(reinterpret_cast<const char*>(data.data()),
                                                       static_cast<std::streamsize>(data.size()));
  }
  std::filesystem::path dir_;
};

TEST_F(BcmapFolder, FolderFileOverridesTheTable) {
  // CID 34 -> "Z" instead of "A".
  write("Adobe-Japan1-UCS2.bcmap", bytes({0x04, 0x81, 1, 0x00, 34, 0x00, 'Z'}));
  const auto m = load_predefined_unicode_cmap("Adobe-Japan1-UCS2");
  ASSERT_TRUE(m);
  EXPECT_EQ(code_map_lookup(*m, 34), "Z");
  // CID 1 is in the table's file but not in this one: the folder file replaces it whole, with no
  // merging.
  EXPECT_FALSE(code_map_lookup(*m, 1));
  const auto file = load_bcmap_file("Adobe-Japan1-UCS2.bcmap");
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->is_owned());
}

TEST_F(BcmapFolder, RefusesSlashesUnknownNamesAndLinks) {
  write("Extra.bcmap", bytes({0x02}));
  std::filesystem::create_directories(dir_ / "sub");
  write("sub/Adobe-GB1-UCS2.bcmap", bytes({0x02}));
  // All three names lead to files that exist, so a missing file cannot explain the refusals; none
  // of them is a name in the table.
  EXPECT_FALSE(load_bcmap_file("Extra.bcmap"));
  EXPECT_FALSE(load_bcmap_file("sub/Adobe-GB1-UCS2.bcmap"));
  EXPECT_FALSE(load_bcmap_file("../" + dir_.filename().string() + "/Extra.bcmap"));
  // A link in the folder is not followed: the table entry is used instead.
  write("target", bytes({0x02}));
  std::filesystem::create_symlink(dir_ / "target", dir_ / "Adobe-CNS1-UCS2.bcmap");
  const auto f = load_bcmap_file("Adobe-CNS1-UCS2.bcmap");
  ASSERT_TRUE(f);
  EXPECT_FALSE(f->is_owned());
  // A directory of a table name falls back to the table.
  std::filesystem::create_directories(dir_ / "Adobe-Korea1-UCS2.bcmap");
  ASSERT_TRUE(load_bcmap_file("Adobe-Korea1-UCS2.bcmap"));
  EXPECT_FALSE(load_bcmap_file("Adobe-Korea1-UCS2.bcmap")->is_owned());
}

TEST_F(BcmapFolder, UsecmapLoopsEndAndMissingTargetsWarn) {
  // Two folder files that extend each other: the chain is cut, the reader still answers.
  auto with_use = [](const std::string& target, int code, int cid) {
    // E1 is a usecmap record, followed by the length and the characters; 40 holds CID characters
    // of width 1. Length, characters and cid are each written as a single byte, so they must stay
    // below 80 hex.
    B d = {0x02, 0xE1, static_cast<std::uint8_t>(target.size())};
    for (char ch : target) d.push_back(static_cast<std::uint8_t>(ch));
    for (int b : {0x40, 1, code, cid}) d.push_back(static_cast<std::uint8_t>(b));
    return d;
  };
  write("78-H.bcmap", with_use("78-V", 0x21, 7));
  write("78-V.bcmap", with_use("78-H", 0x22, 8));
  const auto m = read_bcmap_records("78-H");
  ASSERT_TRUE(m);
  // One entry is the file's own and the other comes from 78-V, so the chain is followed before the
  // loop is cut.
  EXPECT_EQ(m->entries.at(0x21), 7);
  EXPECT_EQ(m->entries.at(0x22), 8);

  std::ostringstream log;
  auto sink = std::make_shared<spdlog::sinks::ostream_sink_mt>(log);
  auto logger = font_logger(kToUnicodeLog);
  logger->sinks().push_back(sink);
  B unicode = {0x04, 0xE1, 4, 'N', 'o', 'n', 'e', 0x81, 1, 0x00, 0x05, 0x00, 'x'};
  const auto u = parse_bcmap(unicode);
  // The sink writes to a local stream, so it is removed before an ASSERT can leave the test with
  // it still attached. pop_back relies on it being the last one added.
  logger->sinks().pop_back();
  ASSERT_TRUE(u);
  EXPECT_EQ(code_map_lookup(*u, 5), "x");
  EXPECT_NE(log.str().find("bcmap usecmap=None could not be loaded"), std::string::npos) << log.str();
}

}  // namespace
}  // namespace pdf_kestrel
