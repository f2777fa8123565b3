/*
 * Checks the CMap reader on small texts built in place: code width, destination decoding, ranges
 * and arrays, precedence between sections, recovery from unreadable input and base maps. Most
 * tests wrap their entries with bfchar() or bfrange(), run parse() and look codes up with at(), so
 * they see the finished map after sorting and gap filling. The usecmap tests also capture the log,
 * since a base map that fails to load shows up there and not in the result.
 */
#include "fonts/tounicode_cmap.h"

#include <sstream>

#include <gtest/gtest.h>
#include <spdlog/sinks/ostream_sink.h>

#include "fonts/font_log.h"
#include "fonts/utf8.h"

namespace pdf_kestrel {
namespace {

std::optional<ToUnicodeMap> parse(std::string_view text) {
  return parse_tounicode_cmap({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// The leading count is fixed at 1 however many entries follow, because the reader looks for the
// keyword and ignores the number.
std::string bfchar(std::string_view entries) { return "1 beginbfchar\n" + std::string(entries) + "\nendbfchar\n"; }
std::string bfrange(std::string_view entries) { return "1 beginbfrange\n" + std::string(entries) + "\nendbfrange\n"; }

std::optional<std::string> at(const ToUnicodeMap& m, std::uint16_t code) { return code_map_lookup(m, code); }

// The cases run from no code space, where the sources decide, to a code space that disagrees with
// them. A one-byte code space holds against four-digit sources, and a two-byte one gives way only
// when all sources are short. The four-byte case shows that other widths are taken as written.
TEST(ToUnicodeCMap, CodeWidthFromCodeSpaceAndSources) {
  const struct {
    std::string text;
    int width;
  } cases[] = {
      {bfchar("<0041> <0041>"), 2},
      {bfchar("<41> <0041>"), 1},
      {"begincodespacerange <00> <FF> endcodespacerange " + bfchar("<0041> <0041>"), 1},
      {"begincodespacerange <0000> <FFFF> endcodespacerange " + bfchar("<41> <0041>"), 1},
      {"begincodespacerange <0000> <FFFF> endcodespacerange " + bfchar("<41> <0041> <0042> <0042>"), 2},
      {"begincodespacerange <00000000> <00000000> endcodespacerange " + bfchar("<0041> <0041>"), 4},
  };
  for (const auto& c : cases) {
    const auto m = parse(c.text);
    ASSERT_TRUE(m) << c.text;
    EXPECT_EQ(m->code_byte_length, c.width) << c.text;
  }
}

TEST(ToUnicodeCMap, Destinations) {
  const struct {
    const char* hex;
    std::optional<std::u32string> text;
  } cases[] = {
      {"0066006C", U"fl"},      {"D835DC00", U"\U0001D400"}, {"D835", std::nullopt}, {"0D", std::nullopt},
      {"09", U"\t"},            {"41", U"A"},                {"414243", std::nullopt}, {"0020000A", U" "},
      {"0009000A", U"\t"},      {"002000A0", U" \u00A0"},    {"00AD002D", U"-"},     {"002D002D", U"--"},
      {"00 41", U"A"},          {"+9", U"\t"},               {"", std::nullopt},     {"4G", std::nullopt},
      {"DC00D835", std::nullopt},
  };
  for (const auto& c : cases) {
    std::u32string in;
    for (const char* p = c.hex; *p; ++p) in.push_back(static_cast<unsigned char>(*p));
    EXPECT_EQ(decode_hex_destination(in), c.text) << c.hex;
  }
  // A minus sign, a plus without digits, a value above FFFF and a space between digits are all
  // refused; outer white space and leading zeros are not, as the check after the loop shows.
  for (const char* bad : {"", "-1", "+", "10000", "12 3", "zz"}) {
    std::u32string in(bad, bad + std::strlen(bad));
    EXPECT_FALSE(parse_hex_code(in)) << bad;
  }
  EXPECT_EQ(parse_hex_code(U" +00FFFF "), 0xFFFF);
}

TEST(ToUnicodeCMap, RangesAndArrays) {
  auto m = parse(bfrange("<0000> <00FF> <0041>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 0), "A");
  // 41 + BF = 100 in hexadecimal, so the destination carries past its low byte.
  EXPECT_EQ(at(*m, 0xBF), utf8_of(0x100));

  // Two characters cannot be counted up over three codes, so the range is dropped and the map
  // stays empty.
  EXPECT_FALSE(parse(bfrange("<0010> <0012> <00660066>")));
  // A one-code range to several characters maps that code to all of them, below a bfchar of the code.
  m = parse(bfrange("<0010> <0010> <00740069> <0011> <0011> <00660066>") + bfchar("<0011> <0078>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 0x10), "ti");
  EXPECT_EQ(at(*m, 0x11), "x");

  m = parse(bfrange("<0010> <0012> [<0041> <00420043>]"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 0x10), "A");
  EXPECT_EQ(at(*m, 0x11), "BC");
  // Two elements for three codes leave the last code without text.
  EXPECT_FALSE(at(*m, 0x12));

  m = parse(bfrange("<0010> <0012> [<41> <42> <43> <44>] <0020> <0020> <0078>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 0x12), "C");
  EXPECT_FALSE(at(*m, 0x13));
  EXPECT_EQ(at(*m, 0x20), "x");  // reading goes on after the array

  m = parse(bfrange("<0012> <0010> [<0041> <0042>]"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 0x12), "A");
  // A reversed pair takes the first array element for its first code and skips the rest.
  EXPECT_EQ(m->char_map.size(), 1u);

  m = parse(bfrange("<0012> <0010> <0041>"));
  ASSERT_TRUE(m);
  // A reversed range is stored, which keeps the map from being empty, yet it matches no code on
  // either side of its ends.
  EXPECT_EQ(m->ranges.size(), 1u);
  for (std::uint16_t c = 0x0F; c <= 0x13; ++c) EXPECT_FALSE(at(*m, c));
}

TEST(ToUnicodeCMap, RangeDestinationsOfFourDigitsReadAsAnyOther) {
  // Four hex digits take a shorter road than other destinations; both give the same range.
  const struct {
    // "+041" has four characters but is not four hex digits, so it takes the general path like "00
    // 41". The surrogates and "004G" must be dropped on whichever path they take.
    const char* destination;
    std::optional<std::string> first, second;
  } cases[] = {
      {"<0041>", "A", "B"},
      {"<00 41>", "A", "B"},
      {"<+041>", "A", "B"},
      {"<00e9>", utf8_of(0xE9), utf8_of(0xEA)},
      {"<D800>", std::nullopt, std::nullopt},
      {"<DFFF>", std::nullopt, std::nullopt},
      {"<004G>", std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    // The bfchar keeps the map from being empty when the range is dropped.
    const auto m = parse(bfrange(std::string("<10> <11> ") + c.destination) + bfchar("<20> <0020>"));
    ASSERT_TRUE(m) << c.destination;
    EXPECT_EQ(at(*m, 0x10), c.first) << c.destination;
    EXPECT_EQ(at(*m, 0x11), c.second) << c.destination;
  }
}

TEST(ToUnicodeCMap, PrecedenceBetweenSections) {
  // The array entry wins over bfchar whatever the order; bfchar wins over a range.
  for (const std::string& text : {bfchar("<05> <0061>") + bfrange("<05> <05> [<0062>]"),
                                  bfrange("<05> <05> [<0062>]") + bfchar("<05> <0061>")}) {
    const auto m = parse(text);
    ASSERT_TRUE(m);
    EXPECT_EQ(at(*m, 5), "b");
  }
  // The range gives 62 to code 05 and 63 to code 06; the bfchar replaces the first and leaves the
  // second.
  const auto m = parse(bfrange("<05> <06> <0062>") + bfchar("<05> <0061>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 5), "a");
  EXPECT_EQ(at(*m, 6), "c");
}

TEST(ToUnicodeCMap, SkipsWhatItCannotRead) {
  // The "%" is not a "<", so the section ends before its first entry.
  EXPECT_FALSE(parse(bfchar("% comment\n<01> <0041>")));
  auto m = parse(bfchar("<01> <0041> <02> /space <03> <0043>") + bfchar("<04> <0044>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 1), "A");
  // /space stands where a destination should, which gives up the rest of that section, entry 03
  // included.
  EXPECT_FALSE(at(*m, 3));
  EXPECT_EQ(at(*m, 4), "D");  // the next section is read
  // A missing end keyword leaves that section and later ones unread.
  EXPECT_FALSE(parse("beginbfchar <01> <0041>"));
  // FF FE read as two U+FFFD, which end the section between entries.
  m = parse("beginbfchar <01> <0041> \xFF\xFE <02> <0042> endbfchar");
  ASSERT_TRUE(m);
  EXPECT_TRUE(at(*m, 1));
  EXPECT_FALSE(at(*m, 2));
  // A source above FFFF is dropped, the entry after it kept.
  m = parse(bfchar("<10000> <0041> <02> <0042>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->char_map.size(), 1u);
}

// Adds a sink to the ToUnicode logger for the length of one test. It has to come off in TearDown,
// or the logger would go on writing to a destroyed stream. pop_back() takes the last sink, so a
// test must not leave another one behind it. log_ is declared before sink_ and so outlives the
// fixture's own hold on the sink.
class ToUnicodeUsecmap : public testing::Test {
 protected:
  void SetUp() override {
    sink_ = std::make_shared<spdlog::sinks::ostream_sink_mt>(log_);
    font_logger(kToUnicodeLog)->sinks().push_back(sink_);
  }
  void TearDown() override { font_logger(kToUnicodeLog)->sinks().pop_back(); }
  std::ostringstream log_;
  std::shared_ptr<spdlog::sinks::ostream_sink_mt> sink_;
};

TEST_F(ToUnicodeUsecmap, MergesThePredefinedMapUnderItsOwnEntries) {
  const auto m = parse("/Adobe-Japan1-UCS2 usecmap\n" + bfchar("<0022> <0078>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(m->code_byte_length, 2);
  // Code 34 is the <0022> of the text itself, while 633 below can only come from the base map.
  EXPECT_EQ(at(*m, 34), "x");
  EXPECT_EQ(at(*m, 633), utf8_of(0x3000));
  // The base map alone does not count: without an entry of its own the text gives nothing.
  EXPECT_FALSE(parse("/Adobe-Japan1-UCS2 usecmap\n"));
}

TEST_F(ToUnicodeUsecmap, UnloadableNameWarnsAndKeepsOwnEntries) {
  const auto m = parse("/Identity-H usecmap\n" + bfchar("<01> <0041>"));
  ASSERT_TRUE(m);
  EXPECT_EQ(at(*m, 1), "A");
  EXPECT_NE(log_.str().find("usecmap=Identity-H could not be loaded"), std::string::npos) << log_.str();
}

TEST_F(ToUnicodeUsecmap, OperatorMustFollowAName) {
  // On the first line the operator precedes the name, so that line is passed over and the search
  // goes on to the second.
  const auto m = parse("usecmap /x\n/Adobe-GB1-UCS2 usecmap\n" + bfchar("<0001> <0041>"));
  ASSERT_TRUE(m);
  // The text adds a single entry itself, so a count this high proves the merge.
  EXPECT_GT(m->ranges.size() + m->char_map.size(), 1000u);  // the GB1 map was merged
  EXPECT_EQ(log_.str().find("could not be loaded"), std::string::npos);
}

}  // namespace
}  // namespace pdf_kestrel
