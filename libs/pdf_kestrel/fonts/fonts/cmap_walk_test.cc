// The walks over a cmap subtable's codes, on subtables written byte by byte:
// what the counting walk adds up, which codes the visiting walk reaches with
// which glyphs, and how the walks of one program stay bounded on tables that
// describe billions of codes or list one subtable many times.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fonts/font_program.h"
#include "fonts/truetype_builder_for_tests.h"
#include "fonts/truetype_maps.h"
#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using Bytes8 = std::vector<std::uint8_t>;

void u16(Bytes8& b, std::uint32_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}
void u32(Bytes8& b, std::uint32_t v) {
  u16(b, v >> 16);
  u16(b, v & 0xFFFF);
}

struct Segment {
  std::uint16_t start, end, delta;
};

// Segments as listed (no sorting, no closing segment added); glyph = code + delta.
Bytes8 format4(const std::vector<Segment>& segs) {
  Bytes8 b;
  const auto n = static_cast<std::uint32_t>(segs.size());
  u16(b, 4);
  u16(b, 16 + 8 * n);
  u16(b, 0);
  u16(b, 2 * n);
  u16(b, 0);
  u16(b, 0);
  u16(b, 0);
  for (const auto& s : segs) u16(b, s.end);
  u16(b, 0);
  for (const auto& s : segs) u16(b, s.start);
  for (const auto& s : segs) u16(b, s.delta);
  for (std::uint32_t i = 0; i < n; ++i) u16(b, 0);
  return b;
}

struct Group {
  std::uint32_t start, end, glyph;
};

Bytes8 format12(const std::vector<Group>& groups, std::uint16_t format = 12) {
  Bytes8 b;
  u16(b, format);
  u16(b, 0);
  u32(b, 16 + 12 * static_cast<std::uint32_t>(groups.size()));
  u32(b, 0);
  u32(b, static_cast<std::uint32_t>(groups.size()));
  for (const auto& g : groups) {
    u32(b, g.start);
    u32(b, g.end);
    u32(b, g.glyph);
  }
  return b;
}

struct SubHeader {
  std::uint16_t first, count;
  std::uint16_t glyph;  // every code of the sub-header gets this glyph
};

// High bytes to sub-header numbers (the others use sub-header 0).
Bytes8 format2(const std::map<std::uint8_t, std::uint16_t>& keys, const std::vector<SubHeader>& headers) {
  Bytes8 b;
  u16(b, 2);
  u16(b, 0);
  u16(b, 0);
  for (int hi = 0; hi < 256; ++hi) {
    auto it = keys.find(static_cast<std::uint8_t>(hi));
    u16(b, it == keys.end() ? 0 : 8u * it->second);
  }
  // Each sub-header's glyph array follows all the sub-headers; idRangeOffset counts from its own field.
  std::size_t arrays = 0;
  for (std::size_t k = 0; k < headers.size(); ++k) {
    const std::size_t field = 8 * k + 6, array = 8 * headers.size() + arrays;
    u16(b, headers[k].first);
    u16(b, headers[k].count);
    u16(b, 0);
    u16(b, static_cast<std::uint32_t>(array - field));
    arrays += 2 * headers[k].count;
  }
  for (const auto& h : headers)
    for (std::uint32_t i = 0; i < h.count; ++i) u16(b, h.glyph);
  return b;
}

CmapSubtable subtable_of(const Bytes8& data) {
  CmapSubtable sub;
  sub.platform = 3;
  sub.encoding = 10;
  sub.format = static_cast<std::uint16_t>((data[0] << 8) | data[1]);
  sub.data = data;
  return sub;
}

std::map<std::uint32_t, std::uint16_t> visited(const CmapSubtable& sub) {
  std::map<std::uint32_t, std::uint16_t> out;
  for_each_cmap_code(sub, [&](std::uint32_t code, std::uint16_t glyph) {
    EXPECT_TRUE(out.emplace(code, glyph).second) << "code visited twice: " << code;
    return true;
  });
  return out;
}

TEST(CmapWalk, CountsAndVisitsTheRangesOfEachFormat) {
  struct Case {
    const char* name;
    Bytes8 data;
    std::uint64_t count;
    std::map<std::uint32_t, std::uint16_t> codes;
  };
  const Case cases[] = {
      {"format 4: an inverted segment adds nothing, 0xFFFF-0xFFFF ends the walk",
       format4({{0x41, 0x43, 1}, {0x50, 0x4F, 1}, {0xFFFF, 0xFFFF, 1}, {0x60, 0x61, 1}}),
       3,
       {{0x41, 0x42}, {0x42, 0x43}, {0x43, 0x44}}},
      // The lookup takes the first segment ending at or after a code: 0x45 falls to the first segment, which
      // starts above it, so it is unmapped; 0x50..0x55 are the first segment's.
      {"format 4: unsorted segments give what the lookup gives",
       format4({{0x50, 0x60, 0x100}, {0x40, 0x55, 0x200}, {0x58, 0x62, 0x300}}),
       17 + 2,
       [] {
         std::map<std::uint32_t, std::uint16_t> m;
         for (std::uint32_t c = 0x50; c <= 0x60; ++c) m[c] = static_cast<std::uint16_t>(c + 0x100);
         m[0x61] = 0x361;
         m[0x62] = 0x362;
         return m;
       }()},
      // Overlapping groups count in full; a code is visited once, with the first group's glyph, as looked up.
      {"format 12: the count is the sum of the group sizes",
       format12({{0x41, 0x43, 10}, {0x1F600, 0x1F601, 20}, {0x42, 0x44, 30}}),
       3 + 2 + 3,
       {{0x41, 10}, {0x42, 11}, {0x43, 12}, {0x44, 32}, {0x1F600, 20}, {0x1F601, 21}}},
      {"format 12: a group starting beyond Unicode or ending below its start adds nothing",
       format12({{0x110000, 0x110005, 1}, {0x50, 0x40, 1}, {0x10FFFE, 0xFFFFFFFF, 7}}),
       2,
       {{0x10FFFE, 7}, {0x10FFFF, 8}}},
      {"format 13: one glyph for the whole group", format12({{0x100, 0x102, 7}}, 13), 3,
       {{0x100, 7}, {0x101, 7}, {0x102, 7}}},
      // High byte 0x81 leads two-byte codes of sub-header 1; the other high bytes are one-byte codes of
      // sub-header 0, which covers 0x20..0x22.
      {"format 2: one-byte and two-byte codes", format2({{0x81, 1}}, {{0x20, 3, 5}, {0x40, 2, 9}}), 3 + 2,
       {{0x20, 5}, {0x21, 5}, {0x22, 5}, {0x8140, 9}, {0x8141, 9}}},
  };
  for (const Case& c : cases) {
    const CmapSubtable sub = subtable_of(c.data);
    CmapSubtable indexed = sub;
    index_cmap_subtable(indexed);
    EXPECT_EQ(count_cmap_codes(sub), c.count) << c.name;
    const auto codes = visited(sub);
    EXPECT_EQ(codes, c.codes) << c.name;
    // The visiting walk reaches every code the lookup maps, with the lookup's glyph, and the
    // lookup over the indexed subtable (a program's own) answers the same.
    for (std::uint32_t code = 0; code <= 0x1FFFF; ++code) {
      const auto it = codes.find(code);
      EXPECT_EQ(cmap_glyph(sub, code).value_or(0), it == codes.end() ? 0 : it->second) << c.name << " " << code;
      EXPECT_EQ(cmap_glyph(indexed, code), cmap_glyph(sub, code)) << c.name << " indexed " << code;
    }
  }
}

TEST(CmapWalk, AnIndexedFormatFourSubtableLooksUpAsItsBytesDo) {
  // Unsorted, inverted and repeated segments, a closing segment in the middle, and each table
  // cut short at every length: segment ends and starts past the cut read as 0 both ways.
  const Bytes8 tables[] = {
      format4({{0x50, 0x60, 0x100}, {0x40, 0x55, 0x200}, {0x58, 0x62, 0x300}, {0x10, 0x20, 5}}),
      format4({{0x41, 0x43, 1}, {0x50, 0x4F, 1}, {0xFFFF, 0xFFFF, 1}, {0x60, 0x61, 1}, {0x30, 0x70, 2}}),
      format4({{0x100, 0x1FF, 3}, {0x100, 0x1FF, 9}, {0x80, 0xFF, 4}, {0x0, 0x7F, 6}}),
  };
  for (const Bytes8& whole : tables)
    for (std::size_t cut = 8; cut <= whole.size(); ++cut) {
      const Bytes8 data(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
      const CmapSubtable sub = subtable_of(data);
      CmapSubtable indexed = sub;
      index_cmap_subtable(indexed);
      ASSERT_TRUE(indexed.running_ends);
      for (std::uint32_t code = 0; code <= 0x10000; ++code)
        ASSERT_EQ(cmap_glyph(indexed, code), cmap_glyph(sub, code)) << "cut at " << cut << ", code " << code;
    }
}

TEST(CmapWalk, FormatTwoReadsEachHighByteOnce) {
  // Every high byte names sub-header 1 of 256 codes: 256 sub-header reads, one per high byte.
  std::map<std::uint8_t, std::uint16_t> keys;
  for (int hi = 0; hi < 256; ++hi) keys[static_cast<std::uint8_t>(hi)] = 1;
  const Bytes8 data = format2(keys, {{0, 0, 0}, {0, 256, 3}});
  const CmapSubtable sub = subtable_of(data);
  EXPECT_EQ(count_cmap_codes(sub), 65536u);
  EXPECT_EQ(visited(sub).size(), 65536u);
}

TEST(CmapWalk, AGroupOfEveryCodeIsClampedToUnicode) {
  const Bytes8 data = format12({{0, 0xFFFFFFFF, 0}});
  const CmapSubtable sub = subtable_of(data);
  EXPECT_EQ(count_cmap_codes(sub), 0x110000u);
  std::uint64_t visits = 0;
  std::uint32_t last = 0;
  EXPECT_EQ(for_each_cmap_code(sub, [&](std::uint32_t code, std::uint16_t) {
              ++visits;
              last = code;
              return true;
            }),
            0x110000u);
  EXPECT_EQ(visits, 0x110000u);
  EXPECT_EQ(last, 0x10FFFFu);
  // A visitor that has what it needs ends the walk.
  visits = 0;
  for_each_cmap_code(sub, [&](std::uint32_t code, std::uint16_t) { return ++visits, code < 9; });
  EXPECT_EQ(visits, 10u);
}

// A program whose cmap lists these records, each pointing at the subtable of that number.
std::vector<std::uint8_t> program_with_cmap(const std::vector<std::pair<std::uint16_t, std::uint16_t>>& records,
                                            const std::vector<std::size_t>& targets, const std::vector<Bytes8>& subs) {
  Bytes8 cmap;
  u16(cmap, 0);
  u16(cmap, static_cast<std::uint32_t>(records.size()));
  std::vector<std::uint32_t> offsets;
  std::uint32_t at = 4 + 8 * static_cast<std::uint32_t>(records.size());
  for (const auto& s : subs) {
    offsets.push_back(at);
    at += static_cast<std::uint32_t>(s.size());
  }
  for (std::size_t i = 0; i < records.size(); ++i) {
    u16(cmap, records[i].first);
    u16(cmap, records[i].second);
    u32(cmap, offsets[targets[i]]);
  }
  for (const auto& s : subs) cmap.insert(cmap.end(), s.begin(), s.end());
  testing_fonts::TestFont font;
  font.glyphs.assign(40, {});
  font.raw_tables["cmap"] = cmap;
  return testing_fonts::build_truetype(font);
}

TEST(ReverseCharMap, ACmapOfEveryCodeGivesEachGlyphItsFirstScalarValue) {
  const auto bytes = program_with_cmap({{3, 10}}, {0}, {format12({{0, 0xFFFFFFFF, 0}})});
  const auto program = FontProgram::parse(bytes);
  ASSERT_TRUE(program);
  const ReverseCharMap reverse = truetype_cmap_reverse_map(*program);
  EXPECT_EQ(reverse.size(), 0xFFFFu);  // every glyph but 0
  EXPECT_EQ(reverse.at(0x41), U'A');
  EXPECT_EQ(reverse.at(0xD800), char32_t{0x1D800});  // the surrogate code is no character
  EXPECT_FALSE(reverse.contains(0));
}

TEST(ReverseCharMap, EachSubtableIsReadOnceAndTheProgramsWalksAreBounded) {
  const Bytes8 everything = format12({{0, 0xFFFFFFFF, 5}}, 13);  // every code to glyph 5
  const Bytes8 b_to_6 = format4({{0x42, 0x42, 0x10000 + 6 - 0x42}, {0xFFFF, 0xFFFF, 1}});
  {
    // Forty records of one subtable are more steps than a program may take, but the subtable is read once
    // and the one after it still counts.
    std::vector<std::pair<std::uint16_t, std::uint16_t>> records(40, {0, 4});
    std::vector<std::size_t> targets(40, 0);
    records.emplace_back(3, 1);
    targets.push_back(1);
    const auto program = FontProgram::parse(program_with_cmap(records, targets, {everything, b_to_6}));
    ASSERT_TRUE(program);
    const ReverseCharMap reverse = truetype_cmap_reverse_map(*program);
    EXPECT_EQ(reverse.at(5), U'\0');
    EXPECT_EQ(reverse.at(6), U'B');
  }
  {
    // Seventeen distinct such subtables: the walk stops after the sixteenth, with a debug line.
    std::vector<Bytes8> subs;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> records;
    std::vector<std::size_t> targets;
    for (std::uint32_t k = 0; k < 17; ++k) {
      subs.push_back(format12({{0, 0xFFFFFFFF, 10 + k}}, 13));
      records.emplace_back(0, 4);
      targets.push_back(k);
    }
    subs.push_back(b_to_6);
    records.emplace_back(3, 1);
    targets.push_back(17);
    const auto program = FontProgram::parse(program_with_cmap(records, targets, subs));
    ASSERT_TRUE(program);
    testing::LogCapture log("pdf_kestrel::extractor::fonts");
    const ReverseCharMap reverse = truetype_cmap_reverse_map(*program);
    EXPECT_TRUE(reverse.contains(25));   // the sixteenth
    EXPECT_FALSE(reverse.contains(26));  // the seventeenth
    EXPECT_FALSE(reverse.contains(6));
    EXPECT_NE(log.text().find("cmap walk stopped after 17825792 codes"), std::string::npos) << log.text();
  }
}

}  // namespace
}  // namespace pdf_kestrel
