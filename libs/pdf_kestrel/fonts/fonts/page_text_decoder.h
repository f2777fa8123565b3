#pragma once
// The interpreter's text decoder backed by this library: strings shown with a
// font that has code maps (its own or the document's) or with a composite
// (Type0) font, and with a document every font of the page, decode through
// decode_text; other fonts are left to the interpreter's own reading.
// It also hands the interpreter the width tables, styles, Type 3 factors and
// the run geometry.

#include <memory>
#include <optional>
#include <unordered_set>

#include "fonts/embedded_programs.h"
#include "fonts/page_fonts.h"
#include "fonts/type3_tables.h"
#include "pdf_kestrel/extractor/text_decoder.h"

namespace pdf_kestrel {

class PageTextDecoder final : public ShownTextDecoder {
 public:
  // With a document and its program cache, the page's simple-font and width tables are built too.
  explicit PageTextDecoder(const std::map<std::string, Object>& page_fonts, const PageFontSources& sources = {},
                           FontProgramCache* programs = nullptr);
  bool covers(std::string_view font_resource) const override;
  std::optional<std::string> decode(std::string_view font_resource, ByteView bytes) override;
  std::optional<float> measure(std::string_view font_resource, ByteView bytes, float font_size, float char_spacing,
                               float word_spacing) const override;
  std::optional<ShownFontWidths> widths(std::string_view font_resource) const override;
  std::optional<ShownFontStyle> style(std::string_view font_resource) const override;
  float height_factor(std::string_view font_resource) const override;
  bool flipped(std::string_view font_resource) const override;
  const RunGeometry* geometry() const override;

 private:
  PageFontContext fonts_;
  const DocumentCodeMaps* document_maps_ = nullptr;
  SimpleFontTables simple_tables_;
  FontWidthTables width_tables_;
  std::unordered_map<std::string, FontStyleWord> styles_;
  // With a document every font of the page is read by the font layer.
  std::unordered_set<std::string> prepared_fonts_;
  Type3HeightFactors height_factors_;
  FlippedType3Fonts flipped_;
  FontDecodeState state_;
};

// The factory the document entry hands to the page driver; with a document,
// its pre-built code maps serve every page and fonts it did not cover get
// theirs page by page.
// `program_styles`: style facts the code-map pass already read, by program object.
ShownTextDecoderFactory font_library_text_decoders(std::optional<Document> document = std::nullopt,
                                                   std::shared_ptr<const DocumentCodeMaps> document_maps = nullptr,
                                                   ProgramStyles program_styles = {});

}  // namespace pdf_kestrel
