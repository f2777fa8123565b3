// PDF fonts speed:
//  1. ToUnicode CMap parsing in MB/s on large CJK CMaps (every CID of the
//     Japan1 and GB1 collections written out as bfchar and bfrange entries),
//     beside the floor of one UTF-8 decoding pass over the same bytes, which
//     every parse starts with;
//  2. decoding of shown strings through a finished CJK code map, in ns per
//     string, beside copying the same bytes: the map's own decoder, and the
//     whole shown-string decoding of a two-byte font with that map.
// Prints each ratio (ours / floor).
#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "fonts/cid_cmap.h"
#include "fonts/code_map.h"
#include "fonts/decode_text.h"
#include "fonts/tounicode_cmap.h"
#include "fonts/utf8.h"

using namespace pdf_kestrel;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

// A ToUnicode CMap text holding every code of `map`: runs of consecutive
// code points as bfrange entries, the rest as bfchar entries, 100 per section.
std::string cmap_text_of(const ToUnicodeMap& map) {
  std::vector<std::pair<std::uint16_t, std::u32string>> entries;
  for (std::uint32_t c = 0; c <= 0xFFFF; ++c) {
    if (auto t = code_map_lookup(map, static_cast<std::uint16_t>(c))) entries.emplace_back(c, chars_of(*t));
  }
  std::string out = "/CIDInit /ProcSet findresource begin\n12 dict begin\nbegincmap\n"
                    "1 begincodespacerange\n<0000> <FFFF>\nendcodespacerange\n";
  auto hex = [](const std::u32string& s) {
    std::string h;
    for (char32_t c : s) {
      if (c > 0xFFFF) {
        const char32_t v = c - 0x10000;
        h += fmt::format("{:04X}{:04X}", 0xD800 + (v >> 10), 0xDC00 + (v & 0x3FF));
      } else {
        h += fmt::format("{:04X}", static_cast<unsigned>(c));
      }
    }
    return h;
  };
  std::string chars, ranges;
  int nchars = 0, nranges = 0;
  for (std::size_t i = 0; i < entries.size();) {
    std::size_t j = i;
    while (j + 1 < entries.size() && entries[j + 1].first == entries[j].first + 1 && entries[j].second.size() == 1 &&
           entries[j + 1].second.size() == 1 && entries[j + 1].second[0] == entries[j].second[0] + 1 &&
           (entries[j + 1].first & 0xFF) != 0)
      ++j;
    if (j > i) {
      ranges += fmt::format("<{:04X}> <{:04X}> <{}>\n", entries[i].first, entries[j].first, hex(entries[i].second));
      if (++nranges % 100 == 0) ranges += "endbfrange\n100 beginbfrange\n";
    } else {
      chars += fmt::format("<{:04X}> <{}>\n", entries[i].first, hex(entries[i].second));
      if (++nchars % 100 == 0) chars += "endbfchar\n100 beginbfchar\n";
    }
    i = j + 1;
  }
  out += "100 beginbfchar\n" + chars + "endbfchar\n100 beginbfrange\n" + ranges + "endbfrange\n";
  out += "endcmap\nCMapName currentdict /CMap defineresource pop\nend\nend\n";
  return out;
}

void bench_parse(const char* ordering) {
  const auto map = collection_code_map(ordering);
  if (!map) {
    std::fprintf(stderr, "no %s map\n", ordering);
    std::exit(1);
  }
  const std::string text = cmap_text_of(*map);
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  const int rounds = 20;
  std::size_t sink = 0;
  auto t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) sink += parse_tounicode_cmap(bytes)->char_map.size();
  const double ours = seconds_since(t0) / rounds;
  t0 = Clock::now();
  for (int i = 0; i < rounds; ++i) sink += decode_utf8_lossy(text).size();
  const double floor = seconds_since(t0) / rounds;
  const double mb = static_cast<double>(text.size()) / 1e6;
  std::printf("tounicode parse %-6s %.2f MB: %.1f MB/s, floor %.1f MB/s, ratio %.1f (%zu)\n", ordering, mb, mb / ours,
              mb / floor, ours / floor, sink % 10);
}

void bench_decode() {
  const auto map = collection_code_map("Japan1");
  std::vector<std::vector<std::uint8_t>> strings;
  for (int s = 0; s < 1000; ++s) {
    std::vector<std::uint8_t> b;
    for (int k = 0; k < 24; ++k) {
      const int cid = 633 + (s * 31 + k * 7) % 7000;
      b.push_back(static_cast<std::uint8_t>(cid >> 8));
      b.push_back(static_cast<std::uint8_t>(cid & 0xFF));
    }
    strings.push_back(std::move(b));
  }
  const int rounds = 200;
  std::size_t sink = 0;
  auto t0 = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& s : strings) sink += decode_with_code_map(*map, s).size();
  const double ours = seconds_since(t0) / (rounds * strings.size());
  std::vector<std::uint8_t> copy(64);
  t0 = Clock::now();
  for (int r = 0; r < rounds; ++r)
    for (const auto& s : strings) {
      std::memcpy(copy.data(), s.data(), s.size());
      sink += copy[static_cast<std::size_t>(r) % s.size()];
    }
  const double floor = seconds_since(t0) / (rounds * strings.size());
  std::printf("decode shown string (24 CJK codes): %.0f ns, copy %.1f ns, ratio %.0f (%zu)\n", ours * 1e9, floor * 1e9,
              ours / floor, sink % 10);

  PageCodeMaps page{{"F1", FontCodeMaps{*map, {}, {}}}};
  FontWidthTables widths;
  widths["F1"].two_byte_codes = true;
  FontContext ctx;
  ctx.page_maps = &page;
  ctx.widths = &widths;
  t0 = Clock::now();
  for (int r = 0; r < rounds; ++r) {
    FontDecodeState state;
    for (const auto& s : strings) {
      sink += decode_text(std::span<const std::uint8_t>(s), "F1", "KozMinPr6N-Regular", ctx, state)->text.size();
    }
  }
  const double full = seconds_since(t0) / (rounds * strings.size());
  std::printf("decode_text of a two-byte font (24 CJK codes): %.0f ns, copy %.1f ns, ratio %.0f (%zu)\n", full * 1e9,
              floor * 1e9, full / floor, sink % 10);
}

}  // namespace

int main() {
  bench_parse("Japan1");
  bench_parse("GB1");
  bench_decode();
  return 0;
}
