#pragma once
// The interpreter's text decoder backed by this library: strings shown with a
// font that has code maps (its own or the document's) or with a composite
// (Type0) font, and with a document every font of the page, decode through
// decode_text; other fonts are left to the interpreter's own reading.
// It also hands the interpreter the width tables, styles, Type 3 factors and
// the run geometry.

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_set>
#include <utility>
#include <vector>

#include "fonts/decode_text.h"
#include "fonts/embedded_programs.h"
#include "fonts/page_fonts.h"
#include "fonts/type3_tables.h"
#include "pdf_kestrel/extractor/text_decoder.h"

namespace pdf_kestrel {

// What a page's decoder reads of its fonts, each map keyed by resource name.
struct PageFontSetup {
  PageFontContext fonts;
  SimpleFontTables simple_tables;
  FontWidthTables width_tables;
  std::unordered_map<std::string, FontStyleWord> styles;
  // With a document every font of the page is read by the font layer.
  std::unordered_set<std::string> prepared_fonts;
  Type3HeightFactors height_factors;
  FlippedType3Fonts flipped;
  // Some simple font names glyphs by number that neither its program nor its ToUnicode reads.
  bool glyph_id_fonts = false;
};

// The set-ups of the fonts of one document, so that a font's dictionaries, width tables,
// encodings and code maps are read once and not again for every page and form that names it:
// by single font (its object and resource name, as a font without /BaseFont takes its style
// words from the name), and the whole set-ups of the last `kRecentSets` font sets, which the
// next pages with such a set share as they are (pages in a row mostly name the same fonts;
// each set kept holds its own copy of its fonts' tables, so few are). At most
// `kMaxFonts` fonts are kept, and their tables within about `kMaxBytes` (code maps are
// mostly the document's, shared, and not counted); beyond that, fonts are set up for each
// page as they come. A single font is kept from its second set-up on: most fonts of a short
// document serve one page, and keeping those would only hold their tables to the end.
class FontSetupCache {
 public:
  static constexpr std::size_t kMaxFonts = 2048;
  static constexpr std::size_t kRecentSets = 1;
  static constexpr std::size_t kMaxBytes = std::size_t{64} << 20;
  // The kept set-up, or nullptr when none is kept.
  std::shared_ptr<const PageFontSetup> find(const ObjectId& font, const std::string& resource_name) const;
  std::shared_ptr<const PageFontSetup> find(const FontSetKey& set) const;
  // Keeps `setup` when the font was set up before and the cache is not full; answers it either way.
  std::shared_ptr<const PageFontSetup> keep(const ObjectId& font, const std::string& resource_name,
                                            PageFontSetup setup);
  // Keeps `setup` as the newest set, in place of the oldest.
  std::shared_ptr<const PageFontSetup> keep(const FontSetKey& set, PageFontSetup setup);
  std::size_t font_count() const;
  std::size_t set_count() const;

 private:
  mutable std::mutex mutex_;
  std::size_t bytes_ = 0;
  std::map<std::pair<ObjectId, std::string>, std::shared_ptr<const PageFontSetup>> fonts_;
  std::set<std::pair<ObjectId, std::string>> set_up_once_;
  std::deque<std::pair<FontSetKey, std::shared_ptr<const PageFontSetup>>> sets_;  // oldest first
};

class PageTextDecoder final : public ShownTextDecoder {
 public:
  // With a document and its program cache, the page's simple-font and width tables are built too;
  // with a set-up cache as well, from the set-ups of the fonts that earlier pages built.
  explicit PageTextDecoder(const std::map<std::string, Object>& page_fonts, const PageFontSources& sources = {},
                           FontProgramCache* programs = nullptr, FontSetupCache* setups = nullptr);
  // The font last asked for is kept by its address, and a font's name by views of it: not copied
  // nor moved.
  PageTextDecoder(const PageTextDecoder&) = delete;
  PageTextDecoder& operator=(const PageTextDecoder&) = delete;
  bool covers(std::string_view font_resource) const override;
  std::optional<std::string> decode(std::string_view font_resource, ByteView bytes) override;
  std::optional<float> measure(std::string_view font_resource, ByteView bytes, float font_size, float char_spacing,
                               float word_spacing) const override;
  std::optional<ShownFontWidths> widths(std::string_view font_resource) const override;
  std::optional<ShownFontStyle> style(std::string_view font_resource) const override;
  float height_factor(std::string_view font_resource) const override;
  bool flipped(std::string_view font_resource) const override;
  bool glyph_id_fonts() const override;
  bool last_symbols_remapped() const override;
  const RunGeometry* geometry() const override;

 private:
  // What the decoder reads of one font of the page, found by name once: a page shows string
  // after string in one font, and each string asks for its text, advance, style and box.
  struct Font {
    std::string name;
    TextFont text;  // its views point into `name` and the set-up
    bool covered = false;
    const FontWidths* widths = nullptr;
    const FontStyleWord* style = nullptr;
    float height_factor = 1.0f;
    bool flipped = false;
  };
  const Font& font(std::string_view font_resource) const;
  void find_font(Font& f, std::string_view font_resource) const;

  std::shared_ptr<const PageFontSetup> setup_;
  // Fonts already found (at most `kKeptFonts`, then one at a time in `spare_font_`), and the
  // last one asked for.
  static constexpr std::size_t kKeptFonts = 256;
  mutable std::unordered_map<std::string, std::unique_ptr<Font>> fonts_;
  mutable Font spare_font_;
  mutable const Font* last_font_ = nullptr;
  const DocumentCodeMaps* document_maps_ = nullptr;
  FontDecodeState state_;
  bool last_symbols_remapped_ = false;
};

// The factory the document entry hands to the page driver; with a document,
// its pre-built code maps serve every page and fonts it did not cover get
// theirs page by page.
// `program_styles`: style facts the code-map pass already read, by program object.
// `setups`: a set-up cache to share with other readings of the same bytes (a set-up holds data
// only, never the reading's objects, and a font's object id is the same in every reading), so a
// thread reading pages through a reading of its own takes the fonts other threads set up; by
// default, one of the decoders' own.
ShownTextDecoderFactory font_library_text_decoders(std::optional<Document> document = std::nullopt,
                                                   std::shared_ptr<const DocumentCodeMaps> document_maps = nullptr,
                                                   ProgramStyles program_styles = {},
                                                   std::shared_ptr<FontSetupCache> setups = nullptr);

}  // namespace pdf_kestrel
