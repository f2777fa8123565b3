#pragma once
// The seam between the interpreter and the font layer. The interpreter asks a
// page's text decoder for the text of each shown string; fonts the decoder does
// not cover fall back to the interpreter's own reading (the simple font's reader
// encoding). With a decoder, widths come from its width tables only; a font
// without one has its advances estimated. The
// font layer builds on this library, so it provides the decoder through a
// factory that the document entry hands down.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/types.h"
#include "pdf_kestrel/width_map.h"

namespace pdf_kestrel {

// The names and objects of a page's (or form's) fonts, in name order: pages that name the same
// font objects under the same names read the same fonts.
using FontSetKey = std::vector<std::pair<std::string, ObjectId>>;
// Nothing when some font is not an object of its own (a dictionary written in place).
std::optional<FontSetKey> font_set_key(const std::map<std::string, Object>& fonts);

// A font's style as the font layer reads it (descriptor, program tables, name words, widths).
struct ShownFontStyle {
  std::optional<std::uint16_t> weight;
  bool bold = false;
  bool italic = false;
  std::optional<bool> monospace;  // none: undecided
  std::uint8_t bold_source = 255;
};

// A font's width table as the font layer reads it: code to width in glyph units, times `scale` per unit of font size.
struct ShownFontWidths {
  WidthMap widths;
  float scale = 0.001f;
  std::uint16_t default_width = 0;
  std::uint16_t space_width = 0;  // 0: unknown
  bool two_byte = false;
};

// A glyph run's page-space box (smallest corner, extent) and direction in degrees.
struct RunBox {
  float x = 0, y = 0, width = 0, height = 0;
  float rotation = 0;
  std::uint8_t widths_measured = 0;
};

// A narrow white-space run after the page's last item, waiting for the next word.
struct SpaceContinuation {
  std::size_t item_index = 0;
  float end_x = 0;
  float baseline_y = 0;
  float font_size = 0;
};

// The union of the boxes of an ActualText span's runs, and whether their directions disagree.
struct RunExtent {
  bool has_box = false;
  float min_x = 0, min_y = 0, max_x = 0, max_y = 0;
  bool mixed_direction = false;
  std::uint8_t x_sign = 2;  // 0 positive, 1 negative, 2 no run yet
  std::uint8_t y_sign = 2;
};

struct RunBoxInput {
  float matrix[6] = {1, 0, 0, 1, 0, 0};  // the run's text space to page space, rise included
  std::uint8_t widths_measured = 0;      // bit 0: take the measured advance
  bool flipped = false;                  // a Type 3 font with a negative FontMatrix[3]
  float measured_advance = 0;
  float estimated_advance = 0;
  float height = 0;  // signed like the font size
  float horizontal_scale = 1;
};

// How the font layer places glyph runs and joins white-space runs to the word before them.
class RunGeometry {
 public:
  virtual ~RunGeometry() = default;
  virtual RunBox box(const RunBoxInput& in) const = 0;
  virtual std::optional<SpaceContinuation> continues(const std::optional<SpaceContinuation>& pending,
                                                     const std::vector<TextItem>& items, const RunBox& run,
                                                     std::uint32_t page) const = 0;
  virtual void append_space(const SpaceContinuation& continuation, std::vector<TextItem>& items, const RunBox& run,
                            std::string_view run_text, float run_font_size) const = 0;
  virtual void extend(RunExtent& extent, const RunBox& run, std::uint8_t render_mode, float horizontal_scale,
                      float font_size) const = 0;
};

class ShownTextDecoder {
 public:
  virtual ~ShownTextDecoder() = default;
  // Whether this decoder reads the strings of the font with this resource name.
  virtual bool covers(std::string_view font_resource) const = 0;
  // Text of one shown string of a covered font; nothing when it yields no text.
  virtual std::optional<std::string> decode(std::string_view font_resource, ByteView bytes) = 0;
  // Whether the text of the last decode() had characters of the symbol area moved to the
  // characters they stand for (the runs carry it as their decoder flag).
  virtual bool last_symbols_remapped() const { return false; }
  // Advance of a shown string in text space before horizontal scaling, from the font's
  // width table; nothing when the font has none.
  virtual std::optional<float> measure(std::string_view /*font_resource*/, ByteView /*bytes*/, float /*font_size*/,
                                       float /*char_spacing*/, float /*word_spacing*/) const {
    return std::nullopt;
  }
  // The font's width table; nothing when the font has none.
  virtual std::optional<ShownFontWidths> widths(std::string_view /*font_resource*/) const { return std::nullopt; }
  // The font's style; nothing when the font layer knows nothing of it.
  virtual std::optional<ShownFontStyle> style(std::string_view /*font_resource*/) const { return std::nullopt; }
  // A Type 3 font's factor for its font size (1 for other fonts), and whether its glyph space is upside down.
  virtual float height_factor(std::string_view /*font_resource*/) const { return 1.0f; }
  virtual bool flipped(std::string_view /*font_resource*/) const { return false; }
  // Whether some font of the page names its glyphs by number and nothing reads those numbers:
  // its text is lost, and the page asks for recognition.
  virtual bool glyph_id_fonts() const { return false; }
  // Nothing: the interpreter places runs at their origin and keeps white-space runs out.
  virtual const RunGeometry* geometry() const { return nullptr; }
};

// One decoder per page (or form), from its font dictionaries keyed by resource name without the slash.
using ShownTextDecoderFactory =
    std::function<std::unique_ptr<ShownTextDecoder>(const std::map<std::string, Object>& page_fonts)>;

}  // namespace pdf_kestrel
