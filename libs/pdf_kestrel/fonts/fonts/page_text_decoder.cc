#include "fonts/page_text_decoder.h"

#include "fonts/font_style.h"
#include "fonts/font_widths.h"
#include "fonts/run_geometry.h"
#include "fonts/utf8.h"
#include "fonts/simple_font_tables.h"

namespace pdf_kestrel {

PageTextDecoder::PageTextDecoder(const std::map<std::string, Object>& page_fonts, const PageFontSources& sources,
                                 FontProgramCache* programs)
    : fonts_(build_page_font_context(page_fonts, sources)), document_maps_(sources.document_maps) {
  if (!sources.document || !programs) return;
  static const DocumentCodeMaps kNoMaps;
  simple_tables_ = prepare_simple_font_tables(*sources.document, page_fonts,
                                              document_maps_ ? *document_maps_ : kNoMaps, *programs)
                       .tables;
  width_tables_ = build_font_width_tables(*sources.document, page_fonts, *programs);
  for (const auto& [name, widths] : width_tables_) fonts_.widths[name] = widths;
  height_factors_ = collect_type3_font_boxes(*sources.document, page_fonts);
  flipped_ = collect_type3_font_matrices(*sources.document, page_fonts);
  for (const auto& [raw_name, font] : page_fonts) {
    const std::string name = utf8_lossy(raw_name);
    prepared_fonts_.insert(name);
    FontStyleWord word = font_style_from_descriptor(*sources.document, font, *programs);
    const auto base = dict_get(font, "/BaseFont").and_then(as_name);
    word = apply_font_name_style(word, base ? utf8_lossy(*base) : name);
    if (auto w = width_tables_.find(name); word.monospace == 2 && w != width_tables_.end())
      word.monospace = is_monospace_by_widths(w->second);
    const bool says_nothing = !word.weight && !word.italic && !word.bold && word.bold_source == 255 &&
                              word.monospace == 2;
    if (says_nothing) styles_.erase(name);
    else styles_[name] = word;
  }
}

std::optional<ShownFontStyle> PageTextDecoder::style(std::string_view font_resource) const {
  auto it = styles_.find(std::string(font_resource));
  if (it == styles_.end()) return std::nullopt;
  const FontStyleWord& w = it->second;
  ShownFontStyle s{w.weight, w.bold, w.italic, std::nullopt, w.bold_source};
  if (w.monospace != 2) s.monospace = w.monospace == 1;
  return s;
}

std::optional<float> PageTextDecoder::measure(std::string_view font_resource, ByteView bytes, float font_size,
                                              float char_spacing, float word_spacing) const {
  auto it = width_tables_.find(std::string(font_resource));
  if (it == width_tables_.end()) return std::nullopt;
  return measure_string_width(bytes, it->second, font_size, char_spacing, word_spacing);
}

std::optional<ShownFontWidths> PageTextDecoder::widths(std::string_view font_resource) const {
  auto it = width_tables_.find(std::string(font_resource));
  if (it == width_tables_.end()) return std::nullopt;
  const FontWidths& w = it->second;
  return ShownFontWidths{w.widths, w.scale, w.default_width, w.space_width, w.two_byte_codes};
}

float PageTextDecoder::height_factor(std::string_view font_resource) const {
  auto it = height_factors_.find(std::string(font_resource));
  return it == height_factors_.end() ? 1.0f : it->second;
}

bool PageTextDecoder::flipped(std::string_view font_resource) const {
  return flipped_.contains(std::string(font_resource));
}

const RunGeometry* PageTextDecoder::geometry() const { return &font_run_geometry(); }

bool PageTextDecoder::covers(std::string_view font_resource) const {
  const std::string name(font_resource);
  if (fonts_.page_maps.contains(name) || prepared_fonts_.contains(name)) return true;
  if (auto id = fonts_.font_object_ids.find(name);
      document_maps_ && id != fonts_.font_object_ids.end() && document_maps_->contains(id->second))
    return true;
  auto it = fonts_.type0.find(name);
  return it != fonts_.type0.end() && it->second;
}

std::optional<std::string> PageTextDecoder::decode(std::string_view font_resource, ByteView bytes) {
  std::optional<std::string_view> base_font;
  if (auto it = fonts_.base_fonts.find(std::string(font_resource)); it != fonts_.base_fonts.end()) base_font = it->second;
  auto decoded = decode_text(bytes, font_resource, base_font, fonts_.view(document_maps_, &simple_tables_), state_);
  if (!decoded) return std::nullopt;
  return std::move(decoded->text);
}

ShownTextDecoderFactory font_library_text_decoders(std::optional<Document> document,
                                                   std::shared_ptr<const DocumentCodeMaps> document_maps,
                                                   ProgramStyles program_styles) {
  // One program cache per document, shared by the decoders of all its pages and forms.
  auto programs = std::make_shared<FontProgramCache>();
  programs->program_styles = std::move(program_styles);
  return [document = std::move(document), document_maps = std::move(document_maps), programs](
             const std::map<std::string, Object>& page_fonts) -> std::unique_ptr<ShownTextDecoder> {
    const PageFontSources sources{document ? &*document : nullptr, document_maps.get()};
    return std::make_unique<PageTextDecoder>(page_fonts, sources, document ? programs.get() : nullptr);
  };
}

}  // namespace pdf_kestrel
