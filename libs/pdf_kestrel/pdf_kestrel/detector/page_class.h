#pragma once
// Page classification: whether a page is a scan (an image with little or no
// usable text), draws its text as vector outlines, or carries an invisible text
// layer over an image (the usual result of OCR). A profile of cheap counts from
// the operator scan and a walk of the page's resources decides; drawing-heavy
// pages poor in letters get a second walk that decodes their shown text through
// the fonts' ToUnicode maps. Never fails and logs nothing.

#include <cstdint>
#include <string>
#include <vector>
#include <functional>
#include <optional>
#include <string>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

// What the classifier needs of the font layer, which builds on this library: the entry fills
// it in. Left empty, no ToUnicode map decodes and no Type0 font counts as decodable.
struct DetectorFontServices {
  using TextDecoder = std::function<std::string(ByteView)>;  // shown string bytes -> UTF-8
  // The decoding of a ToUnicode CMap; `fill_gaps` for fonts other than Type0. None when it does not parse.
  std::function<std::optional<TextDecoder>(ByteView cmap, bool fill_gaps)> tounicode_decoder;
  // The Type0 tests on a descendant font whose program is usable for text: its /W CIDs look like
  // Unicode, or its FontFile2 program has a Unicode cmap, or (with an identity CIDToGIDMap) a
  // character map can be built from it.
  std::function<bool(const Document&, Object descendant)> descendant_decodable;
};

struct PageContentProfile {
  std::uint32_t text_shows = 0;
  std::uint32_t images = 0;
  std::uint32_t path_operators = 0;
  std::uint32_t alphanumeric_bytes = 0;
  std::uint64_t image_pixels = 0;
  bool image_flag = false;
  std::uint32_t text_shows_seen = 0;
  std::uint32_t invisible_text_shows = 0;
  bool image_coverage = false;
  bool invisible_text_layer = false;
  bool decodable_font = false;
  bool vector_text = false;
  // Base names of the composite fonts the page selects whose codes map to no characters.
  std::vector<std::string> unmapped_fonts;
};

inline constexpr std::uint64_t kLargeImagePixels = 500'000;
inline constexpr std::uint64_t kImagePixelsTotal = 2'000'000;

PageContentProfile build_page_content_profile(const Document& document, ObjectId page,
                                              const DetectorFontServices& fonts = {});
// Scanned: an image and (fewer than 10 text shows, or fewer than 50 with fewer than 2 images,
// fewer than 10 letter or digit bytes and no decodable font).
PageClass classify_profile(const PageContentProfile& profile);
PageClass classify_page(const Document& document, ObjectId page, const DetectorFontServices& fonts);

}  // namespace pdf_kestrel
