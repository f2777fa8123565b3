/*
 * Builds small composite fonts as PDF objects, runs the repair on them and checks which map lands
 * in which place. Most checks look up one code in the primary, secondary or tertiary map; the log
 * text tells which branch was taken. The order depends on entry counts, so the number of CMap
 * entries in a case matters as much as their codes.
 */
#include "fonts/cid_to_gid_repair.h"

#include <gtest/gtest.h>

#include "fonts/font_documents_for_tests.h"
#include "fonts/tounicode_cmap.h"
#include "fonts/truetype_builder_for_tests.h"

namespace pdf_kestrel {
namespace {

using testing_fonts::Type0Parts;

// Goes through the real CMap parser. A failed parse is reported, and the empty map returned then
// keeps the test from reading through a null.
ToUnicodeMap parsed_map(const std::vector<std::pair<std::string, std::string>>& entries) {
  const std::string cmap = testing_fonts::tounicode_cmap(entries);
  auto map = parse_tounicode_cmap(as_bytes(cmap));
  EXPECT_TRUE(map);
  return map ? *map : ToUnicodeMap{};
}

// Gives nothing both for a missing map and for a code the map lacks, so a check for nothing does
// not tell the two apart.
std::optional<std::string> text_of(const SharedCodeMap& map, std::uint16_t code) {
  if (!map) return std::nullopt;
  return code_map_lookup(*map, code);
}

struct Repaired {
  FontCodeMaps maps;
  std::string log;
};

// The capture starts before the document is loaded and is read after the repair, so the text holds
// the messages of both. The object number 42 is only a label to look for in them.
Repaired repair(const Type0Parts& parts, const ToUnicodeMap& parsed, CodeMapOptions options = kPrepassCodeMapOptions) {
  testing::LogCapture log("pdf_kestrel::tounicode");
  auto doc = testing_fonts::load_objects(testing_fonts::type0_objects(parts));
  EXPECT_TRUE(doc);
  if (!doc) return {};
  FontCodeMaps maps = repair_cid_to_gid(parsed, *doc->object(testing_fonts::kFontObject), *doc, 42, options);
  return {std::move(maps), log.text()};
}

// The subset case: the CMap keeps codes 100, 105 and 230 of the full font; /W covers CIDs 1 to 3.
const std::vector<std::pair<std::string, std::string>> kSubsetEntries = {
    {"0064", "0061"}, {"0069", "0062"}, {"00E6", "0063"}};

TEST(RepairCidToGid, SubsetCodesAreRenumberedUnlessTheProgramReadsThemAsWritten) {
  Type0Parts parts;
  parts.descendant_extra = "/W [1 3 500]";
  // No program and no collection give a fallback here, so the parsed map stays primary despite its
  // three entries, and the renumbered one is secondary: 100 becomes 1, 105 becomes 2 and 230
  // becomes 3.
  const Repaired plain = repair(parts, parsed_map(kSubsetEntries));
  ASSERT_TRUE(plain.maps.primary);
  EXPECT_EQ(text_of(plain.maps.primary, 100), "a");
  EXPECT_EQ(text_of(plain.maps.secondary, 1), "a");
  EXPECT_EQ(text_of(plain.maps.secondary, 2), "b");
  EXPECT_EQ(text_of(plain.maps.secondary, 3), "c");
  EXPECT_NE(plain.log.find("Subset GID mismatch detected for obj=42: W starts at CID 1, CMap min CID 100."),
            std::string::npos)
      << plain.log;

  // A program whose cmap draws a, b and c with the glyphs 100, 105 and 230.
  testing_fonts::TestFont font;
  // Glyph 230 is the highest one the cmap names, so the font needs 231 glyphs.
  font.glyphs.assign(231, {});
  font.cmap = std::map<std::uint16_t, std::uint16_t>{{'a', 100}, {'b', 105}, {'c', 230}};
  parts.program = testing_fonts::build_truetype(font);
  const Repaired confirmed = repair(parts, parsed_map(kSubsetEntries));
  // Three entries: the program's own map comes first and the parsed map second; nothing is renumbered.
  EXPECT_EQ(text_of(confirmed.maps.primary, 100), "a");
  EXPECT_EQ(text_of(confirmed.maps.secondary, 100), "a");
  EXPECT_EQ(text_of(confirmed.maps.secondary, 1), std::nullopt) << confirmed.log;
  EXPECT_NE(confirmed.log.find(
                "Subset remap skipped for obj=42: the embedded program reads the CMap's codes as written"),
            std::string::npos)
      << confirmed.log;
}

TEST(RepairCidToGid, NoRepairedMapWhereTheFontRulesItOut) {
  const struct {
    const char* name;
    std::string encoding;
    std::string descendant_subtype;
    std::string w;
    std::vector<std::pair<std::string, std::string>> entries;
    const char* message;
  } cases[] = {
      {"smallest code 2", "/Identity-H", "/CIDFontType2", "/W [1 3 500]", {{"0002", "0061"}, {"00E6", "0063"}}, nullptr},
      {"encoding by reference", "11 0 R", "/CIDFontType2", "/W [1 3 500]", kSubsetEntries, nullptr},
      {"not CIDFontType2", "/Identity-H", "/CIDFontType0", "/W [1 3 500]", kSubsetEntries,
       "Subset remap skipped for obj=42: descendant is not CIDFontType2"},
      {"W starts at 3", "/Identity-H", "/CIDFontType2", "/W [3 5 500]", kSubsetEntries, nullptr},
      {"W covers the largest code", "/Identity-H", "/CIDFontType2", "/W [1 [500] 200 240]", kSubsetEntries,
       "Subset remap skipped for obj=42: W array covers CMap max CID 230"},
  };
  for (const auto& c : cases) {
    Type0Parts parts;
    parts.encoding = c.encoding;
    parts.descendant_subtype = c.descendant_subtype;
    parts.descendant_extra = c.w;
    testing::LogCapture log("pdf_kestrel::tounicode");
    auto objects = testing_fonts::type0_objects(parts);
    // The target of the reference in the second case: the name itself would pass, and only the
    // reference rules it out.
    objects.push_back("/Identity-H");
    auto doc = testing_fonts::load_objects(objects);
    ASSERT_TRUE(doc) << c.name;
    const FontCodeMaps maps = repair_cid_to_gid(parsed_map(c.entries), *doc->object(testing_fonts::kFontObject), *doc,
                                                42, kPrepassCodeMapOptions);
    EXPECT_TRUE(maps.primary) << c.name;
    // These maps have two or three entries, so a fallback would have pushed the parsed map into
    // the second place. An empty one therefore shows that neither a repair nor a fallback was
    // found.
    EXPECT_FALSE(maps.secondary) << c.name;
    if (c.message) {
      EXPECT_NE(log.text().find(c.message), std::string::npos) << c.name << "\n" << log.text();
    }
  }
}

TEST(RepairCidToGid, CidToGidMapDecidesByWhichNumbersTheCMapIsKeyed) {
  // CID 3 is drawn with glyph 7, CID 4 with glyph 8.
  const std::vector<std::uint8_t> table = {0, 0, 0, 0, 0, 0, 0, 7, 0, 8};
  Type0Parts parts;
  // Two bytes for each CID, high byte first: bytes 6 and 7 hold glyph 7 for CID 3. CIDs 0 to 2
  // have glyph 0 and are not sampled.
  parts.cid_to_gid = table;
  const Repaired glyph_keyed = repair(parts, parsed_map({{"0007", "0061"}, {"0008", "0062"}}));
  EXPECT_EQ(text_of(glyph_keyed.maps.secondary, 3), "a");
  EXPECT_EQ(text_of(glyph_keyed.maps.secondary, 4), "b");
  EXPECT_NE(glyph_keyed.log.find("CIDToGIDMap repair applied for obj=42: 2 entries"), std::string::npos)
      << glyph_keyed.log;

  // The smallest code, 3, is just high enough to pass the early test, so it is the sampling that
  // turns the repair down.
  const Repaired cid_keyed = repair(parts, parsed_map({{"0003", "0061"}, {"0004", "0062"}}));
  EXPECT_FALSE(cid_keyed.maps.secondary);
  EXPECT_NE(cid_keyed.log.find("CIDToGIDMap repair skipped for obj=42: the CMap is keyed by CID"), std::string::npos);
}

TEST(RepairCidToGid, ASparseMapGivesWayToTheCollectionMap) {
  std::vector<std::pair<std::string, std::string>> nine;
  // Codes 4E00, 4E02 and so on up to 4E10, all read as "A", a text the collection does not give
  // for 4E00. The result thus shows which map answered.
  for (int i = 0; i < 9; ++i) nine.push_back({fmt::format("{:04X}", 0x4E00 + 2 * i), "0041"});
  Type0Parts parts;
  parts.encoding = "/UniGB-UCS2-H";
  parts.ordering = "GB1";
  const Repaired r = repair(parts, parsed_map(nine));
  EXPECT_EQ(text_of(r.maps.primary, 0x4E00), "\xE4\xB8\x80");  // the collection map
  EXPECT_EQ(text_of(r.maps.secondary, 0x4E00), "A");          // the parsed map
  EXPECT_FALSE(r.maps.tertiary);
  EXPECT_NE(r.log.find("ToUnicode CMap obj=42 too sparse (9 entries); using fallback"), std::string::npos) << r.log;

  // The tenth entry reaches the limit, so the parsed map stays primary and the collection map is
  // third.
  nine.push_back({"4E20", "0041"});
  const Repaired ten = repair(parts, parsed_map(nine));
  EXPECT_EQ(text_of(ten.maps.primary, 0x4E00), "A");
  EXPECT_EQ(text_of(ten.maps.tertiary, 0x4E00), "\xE4\xB8\x80");
}

TEST(RepairCidToGid, TheFallbackIsTheThirdReadingAsTheOptionsAllow) {
  // Twelve entries; the embedded program reads glyph 36 as "A".
  std::vector<std::pair<std::string, std::string>> twelve;
  // Codes 3 to 14 all read "B". Twelve entries are enough to keep the parsed map primary, and code
  // 36 is not among them, so an "A" there can only come from the program.
  for (int i = 0; i < 12; ++i) twelve.push_back({fmt::format("{:04X}", 3 + i), "0042"});
  testing_fonts::TestFont font;
  font.glyphs.assign(40, {});
  font.cmap = std::map<std::uint16_t, std::uint16_t>{{'A', 36}};
  Type0Parts parts;
  parts.program = testing_fonts::build_truetype(font);
  // The same font and map under both option sets: the pre-pass gets no third map, the page builder
  // does.
  EXPECT_FALSE(repair(parts, parsed_map(twelve), kPrepassCodeMapOptions).maps.tertiary);
  EXPECT_EQ(text_of(repair(parts, parsed_map(twelve), kPageCodeMapOptions).maps.tertiary, 36), "A");
}

}  // namespace
}  // namespace pdf_kestrel
