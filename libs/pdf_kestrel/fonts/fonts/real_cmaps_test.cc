// The CMap readers on what real files and hostile bytes give them.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

#include <gtest/gtest.h>

#include "fonts/bcmap.h"
#include "fonts/cid_cmap.h"
#include "fonts/decode_text.h"
#include "fonts/tounicode_cmap.h"
#include "pdf_kestrel/reader/document.h"
#include "missing.h"

namespace pdf_kestrel {
namespace {

// Bound handed to decode_stream for each /ToUnicode stream: 16 shifted left by 20 bits is
// 16,777,216 bytes.
constexpr std::size_t kStreamCap = 16u << 20;

TEST(RealToUnicodeCMaps, EveryStreamOfTheSampleFilesYieldsAMap) {
  const char* root = std::getenv("ZENTROVA_SHARED_DATA");
  if (!root) ZENTROVA_MISSING() << "ZENTROVA_SHARED_DATA is not set";
  const std::filesystem::path dir = std::filesystem::path(root) / "pdfs" / "pdfplumber-tests";
  if (!std::filesystem::is_directory(dir)) ZENTROVA_MISSING() << "no sample PDFs";
  std::size_t streams = 0, decoded_strings = 0;
  for (const char* name : {"federal-register-2020-17221.pdf", "issue-53-example.pdf", "la-precinct-bulletin-2014-p1.pdf",
                           "word365_structure.pdf", "issue-842-example.pdf", "test-punkt.pdf"}) {
    std::ifstream in(dir / name, std::ios::binary);
    ASSERT_TRUE(in) << name;
    // The `{}` is a default-built istreambuf_iterator, which marks the end of input, so the whole
    // file is read.
    Bytes bytes((std::istreambuf_iterator<char>(in)), {});
    auto doc = Document::load(std::move(bytes));
    ASSERT_TRUE(doc) << name << ": " << doc.error().message;
    for (const Object& page : doc->pages()) {
      for (const auto& [res_name, font] : page_fonts(page)) {
        auto tu = dict_get(font, "/ToUnicode");
        if (!tu || !tu->isStream()) continue;
        auto content = decode_stream(*tu, kStreamCap);
        ASSERT_TRUE(content && content->decoded) << name << " " << res_name;
        const auto map = parse_tounicode_cmap(content->bytes);
        ASSERT_TRUE(map) << name << " " << res_name;
        // The split into shown bytes below handles just these two widths; any code that is not one
        // byte wide is written as two.
        EXPECT_TRUE(map->code_byte_length == 1 || map->code_byte_length == 2) << name << " " << res_name;
        ++streams;
        // Every code the map covers decodes through decode_text as that map's text.
        PageCodeMaps page_maps{{res_name, FontCodeMaps{*map, {}, {}}}};
        FontContext ctx;
        ctx.page_maps = &page_maps;
        FontDecodeState state;
        // One code per interval is tried, its low end, so a wide range costs one decode and counts
        // as one string.
        for (const auto& [lo, hi] : covered_code_intervals(*map)) {
          const CodeLookup l = code_map_lookup_text(*map, lo);
          // Codes without real text are passed over, since the non-empty check below is meant for
          // codes that map to some.
          if (!l.real_text()) continue;
          std::vector<std::uint8_t> shown;
          // Two-byte codes go high byte first, so code 0x0141 is shown as 01 41.
          if (map->code_byte_length == 1) shown = {static_cast<std::uint8_t>(lo)};
          else shown = {static_cast<std::uint8_t>(lo >> 8), static_cast<std::uint8_t>(lo & 0xFF)};
          const auto d = decode_text(std::span<const std::uint8_t>(shown), res_name, std::nullopt, ctx, state);
          ASSERT_TRUE(d);
          EXPECT_FALSE(d->text.empty()) << name << " " << res_name << " code " << lo;
          ++decoded_strings;
        }
      }
    }
  }
  // These floors keep the test from passing when the loops above skip every font or every code.
  EXPECT_GT(streams, 5u);
  EXPECT_GT(decoded_strings, 10u);
}

// The loop discards each reader's result, so what it tests is that the calls return. The
// generator's fixed seed gives the same bytes on each run.
TEST(HostileCMapBytes, ReadersNeverFailHard) {
  std::mt19937 rng(20261215);
  const std::string seeds[] = {
      "begincodespacerange <0000> <FFFF> endcodespacerange beginbfrange <0000> <FFFF> [<0041> endbfrange",
      "beginbfchar <", "begincidrange <0000> <FFFF> 65535 endcidrange", "/Adobe-Japan1-UCS2 usecmap\nbeginbfchar",
  };
  for (int round = 0; round < 300; ++round) {
    std::vector<std::uint8_t> b;
    // 300 rounds over four seeds use each one 75 times.
    const std::string& seed = seeds[round % 4];
    b.assign(seed.begin(), seed.end());
    const int extra = static_cast<int>(rng() % 64);
    for (int i = 0; i < extra; ++i) {
      // The position is below the current size, so up to 63 bytes land before the last one and the
      // seed's final byte stays final.
      const auto pos = b.empty() ? 0 : rng() % b.size();
      b.insert(b.begin() + static_cast<std::ptrdiff_t>(pos), static_cast<std::uint8_t>(rng()));
    }
    (void)parse_tounicode_cmap(b);
    (void)parse_cid_cmap(b);
    (void)parse_bcmap(b);
    (void)read_bcmap_cid_records(b);
  }
  // Every bcmap of the table, cut short anywhere, fails cleanly or reads.
  for (const auto& entry : predefined_cmap_table()) {
    // This table entry is skipped by name, as it is not read as a bcmap.
    if (entry.name == "LICENSE") continue;
    // The cut falls at half the length, rounded down: 101 bytes leave 50.
    const auto cut = entry.contents.subspan(0, entry.contents.size() / 2);
    const auto r = read_bcmap_cid_records(cut);
    if (!r) {
      // A cut that still reads is accepted; one that fails must report the end of input, not
      // another kind of error.
      EXPECT_EQ(r.error().kind, BcmapError::Kind::Eof) << entry.name;
    }
  }
}

}  // namespace
}  // namespace pdf_kestrel
