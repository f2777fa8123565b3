// Reverse cmap speed: the glyph-to-character map of a whole face
// (truetype_cmap_reverse_map) on Noto Sans CJK (fonts-noto-cjk: cmap formats
// 4, 12 and 14) and DejaVu Sans (fonts-dejavu-core), beside FreeType's
// FT_Get_First_Char/FT_Get_Next_Char over each Unicode charmap of the same face
// filling the same map. Prints the ratio (ours / FreeType; target at most 2),
// and the bare FreeType walk for scale. A face whose file is absent is skipped.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <vector>

#include <ft2build.h>
#include FT_FREETYPE_H

#include "fonts/font_program.h"
#include "fonts/truetype_maps.h"

using namespace pdf_kestrel;
using Clock = std::chrono::steady_clock;

namespace {

struct Face {
  const char* name;
  const char* path;
  long index;
};

// The fastest of `rounds` runs: other work on the machine only ever slows a run.
template <class F>
double best_seconds(int rounds, F&& run) {
  double best = 1e9;
  for (int i = 0; i < rounds; ++i) {
    const auto t0 = Clock::now();
    run();
    best = std::min(best, std::chrono::duration<double>(Clock::now() - t0).count());
  }
  return best;
}

void bench_face(const Face& f) {
  if (!std::filesystem::exists(f.path)) {
    std::printf("%s: skipped, %s is not installed\n", f.name, f.path);
    return;
  }
  std::ifstream in(f.path, std::ios::binary);
  const std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto program = FontProgram::parse(bytes, f.index);
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  if (!program || FT_Init_FreeType(&library) != 0 ||
      FT_New_Memory_Face(library, bytes.data(), static_cast<FT_Long>(bytes.size()), f.index, &face) != 0) {
    std::printf("%s: the face does not open\n", f.name);
    return;
  }
  const int rounds = 20;
  std::size_t walked = 0;
  ReverseCharMap ours_map, peer_map;
  const double ours = best_seconds(rounds, [&] { ours_map = truetype_cmap_reverse_map(*program); });
  // FreeType's walk, with the first character of a glyph winning as in ours.
  auto freetype_walk = [&](auto&& step) {
    for (FT_Int i = 0; i < face->num_charmaps; ++i) {
      if (face->charmaps[i]->encoding != FT_ENCODING_UNICODE) continue;
      FT_Set_Charmap(face, face->charmaps[i]);
      FT_UInt glyph = 0;
      for (FT_ULong c = FT_Get_First_Char(face, &glyph); glyph != 0; c = FT_Get_Next_Char(face, c, &glyph))
        step(static_cast<std::uint32_t>(c), static_cast<std::uint16_t>(glyph));
    }
  };
  const double peer = best_seconds(rounds, [&] {
    ReverseCharMap map;
    freetype_walk([&](std::uint32_t c, std::uint16_t g) { map.try_emplace(g, static_cast<char32_t>(c)); });
    peer_map = std::move(map);
  });
  const double bare = best_seconds(rounds, [&] {
    walked = 0;
    freetype_walk([&](std::uint32_t, std::uint16_t) { ++walked; });
  });
  std::printf("%s: reverse map %.2f ms (%zu glyphs), FreeType walk into the same map %.2f ms (%zu glyphs), "
              "ratio %.2f; bare FreeType walk %.2f ms (%zu codes); %s\n",
              f.name, ours * 1e3, ours_map.size(), peer * 1e3, peer_map.size(), ours / peer, bare * 1e3, walked,
              ours_map == peer_map ? "same map" : "the maps differ");
  FT_Done_Face(face);
  FT_Done_FreeType(library);
}

}  // namespace

int main() {
  const Face faces[] = {
      {"Noto Sans CJK JP", "/usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc", 0},
      {"DejaVu Sans", "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf", 0},
  };
  for (const Face& f : faces) bench_face(f);
  return 0;
}
