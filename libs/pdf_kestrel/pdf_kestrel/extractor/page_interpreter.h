#pragma once
// One page's content turned into glyph runs, images and drawn geometry.
//
// Shown strings decode through the page's text decoder (the font layer) for the
// fonts it covers; other fonts decode with their reader encoding (base encoding
// and /Differences), and without a decoder composite fonts decode to nothing.
// Widths come from the decoder's width tables, or without a decoder from the
// font's /Widths. Forms drawn by Do are read by the same
// interpreter with their own resources. Right-to-left run texts are put into
// the order the page's drawing direction calls for before clipped runs are
// dropped; run building then merges the runs into the page's items.

#include <cstdint>
#include <expected>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_kestrel/error.h"
#include "pdf_kestrel/extractor/graphics_state.h"
#include "pdf_kestrel/extractor/text_decoder.h"
#include "pdf_kestrel/extractor/text_paint.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/reader/font_encoding.h"
#include "pdf_kestrel/stages.h"

namespace pdf_kestrel {

// The option word: bits 0-15 a bold weight threshold, 16 keep invisible text. Only bit 16 is
// read: every caller passes 600, so the threshold stays unused (no caller marks bold by weight,
// bit 24) and no caller asks for the per-font glyph-id records (bit 32), whose sums nothing reads.
struct PageInterpretOptions {
  std::uint64_t word = 600;
  // Off, the page's glyph runs come back as drawn, without run building.
  bool build_runs = true;
  bool keep_invisible_text() const { return (word >> 16) & 1; }
};

// Text and image items kept of one page; the rest are counted and left out with a warning,
// so that a hostile page stays within a bounded size whatever its operators.
inline constexpr std::size_t kMaxPageItems = 50'000;

struct FormBudget {
  std::uint64_t invocations = 0, operations = 0;
  std::uint64_t max_invocations = 10'000, max_operations = 1'000'000;
  bool truncated = false;
};

// An XObject by resource name (without the slash): a form with its object id, or an image.
struct XObjectKind {
  std::optional<ObjectId> form;
  bool is_image() const { return !form; }
};
using XObjectKinds = std::map<std::string, XObjectKind>;

// What the interpreter needs of one font: its reader encoding and name, and its widths
// (the font layer's table when the page has a text decoder).
struct StandInFont {
  std::optional<PdfFontEncoding> encoding;
  WidthMap widths;
  bool has_widths = false;
  std::uint16_t default_width = 0;
  std::uint16_t space_width = 250;
  float width_scale = 0.001f;
  bool two_byte = false;
  // Type0, Type1, MMType1 and TrueType: a stroke over the fill may make the text look bold. A
  // Type 3 glyph is a drawing of its own, whose strokes say nothing of weight.
  bool strokes_embolden = false;
  std::string base_font;
};

// From the font dictionaries alone (the /Widths of simple fonts), for content read without a text decoder.
std::map<std::string, StandInFont> stand_in_fonts(const std::map<std::string, Object>& page_fonts);
// The records with the decoder's width tables in place of /Widths; a font without a table keeps none.
void take_decoder_widths(std::map<std::string, StandInFont>& fonts, const ShownTextDecoder& decoder);
// Advance of `bytes` in unscaled text space: widths × scale × size, plus Tc per code and Tw per space.
float measure_string_width(ByteView bytes, const StandInFont& font, float font_size, float tc, float tw);

struct PageContentResult {
  std::vector<TextItem> items;
  std::vector<DrawnRect> rects;
  std::vector<DrawnLine> lines;
  bool glyph_id_fonts = false;
  bool has_invisible_text = false;
  std::uint8_t rotation_class = 0;
  // The bounds the page reached (page_reasons.h truncation reasons), in the order met.
  std::vector<const char*> truncations;
};

// The font records of pages and forms that name the same font objects under the same names,
// shared as they are by the next pages with that set: by the names and objects of the set, in
// name order. The last `kRecentSets` sets are kept (pages in a row mostly name the same fonts).
class StandInFontCache {
 public:
  using Fonts = std::map<std::string, StandInFont>;
  using Key = FontSetKey;
  static constexpr std::size_t kRecentSets = 1;
  std::shared_ptr<const Fonts> find(const Key& key) const;
  // Keeps `fonts` as the newest set, in place of the oldest; answers them.
  std::shared_ptr<const Fonts> keep(const Key& key, Fonts fonts);

 private:
  mutable std::mutex mutex_;
  std::deque<std::pair<Key, std::shared_ptr<const Fonts>>> sets_;  // oldest first
};

// With `fonts_cache`, the page and its forms share the font records of earlier pages that
// named the same fonts (the cache must outlive the call and serve one document and factory).
std::expected<PageContentResult, PdfError> interpret_page_content(const Document& document, ObjectId page,
                                                                  std::uint32_t page_number,
                                                                  const PageInterpretOptions& options,
                                                                  FormBudget& budget,
                                                                  const ShownTextDecoderFactory& text_decoders = {},
                                                                  StandInFontCache* fonts_cache = nullptr);

// What a page's interpreter needs to read the forms it draws: the document, the page's budget,
// and, by object id, each form read so far (its operations and resources, or its refusal).
struct FormContext;

// The same, over content bytes with the given fonts and XObjects (name -> is image, object).
struct PageSetup {
  std::map<std::string, StandInFont> fonts;
  // When set, the records read in place of `fonts`: ones shared with other pages.
  std::shared_ptr<const std::map<std::string, StandInFont>> shared_fonts;
  XObjectKinds xobjects;
  PaintResources paint_resources;
  // Absent: every font decodes with its reader encoding.
  std::shared_ptr<ShownTextDecoder> text_decoder;
  // Absent: a Do of a form draws nothing.
  FormContext* forms = nullptr;
};
std::expected<PageContentResult, PdfError> interpret_content_bytes(ByteView content, const PageSetup& setup,
                                                                   std::uint32_t page_number,
                                                                   const PageInterpretOptions& options);

// The /Matrix of a form: non-numbers take the identity's value; anything but an array of six or more is the identity.
Matrix form_matrix(Object form);

// Fills `table` from the /XObject dictionary of `resources`: entries that are references to a
// stream whose /Subtype is the name Form or Image.
void xobject_kind_table(const Document& document, Object resources, XObjectKinds& table);
// The page's XObjects from its inherited /Resources, as its fonts are read.
XObjectKinds page_xobject_kinds(const Document& document, Object page);
XObjectKinds form_xobject_kinds(const Document& document, Object form);
// Font resource name (bytes) -> font dictionary, from a form's /Resources.
std::map<Bytes, Object> form_font_dicts(const Document& document, Object form);

}  // namespace pdf_kestrel
