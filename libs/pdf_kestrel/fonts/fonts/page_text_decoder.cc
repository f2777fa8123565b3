/*
 * Answers what an interpreter asks about the fonts of one page: the text of a shown string, its
 * advance, style, widths and box factors. A decoder gets one unchanging set-up when it is
 * constructed, then resolves each font name to a small record that points into that set-up and
 * serves later calls. With a set-up cache, the page's whole font set is looked up first, then each
 * single font, and whatever is absent is built and offered to the cache. The factory at the end
 * ties a document, its font programs and the cache to the decoders it makes.
 */
#include "fonts/page_text_decoder.h"

#include "fonts/font_style.h"
#include "fonts/font_widths.h"
#include "fonts/run_geometry.h"
#include "fonts/utf8.h"
#include "fonts/simple_font_tables.h"

namespace pdf_kestrel {

namespace {

// The set-up of the fonts of `page_fonts` read together, as a page without a cache reads them.
PageFontSetup build_font_setup(const std::map<std::string, Object>& page_fonts, const PageFontSources& sources,
                               FontProgramCache* programs) {
  PageFontSetup setup;
  setup.fonts = build_page_font_context(page_fonts, sources);
  // Without both a document and a program cache, prepared_fonts stays empty, so coverage then
  // rests on code maps and the Type0 flag alone.
  if (!sources.document || !programs) return setup;
  static const DocumentCodeMaps kNoMaps;
  SimpleFontPreparation simple = prepare_simple_font_tables(
      *sources.document, page_fonts, sources.document_maps ? *sources.document_maps : kNoMaps, *programs);
  setup.simple_tables = std::move(simple.tables);
  setup.glyph_id_fonts = simple.has_gid_encoded_fonts;
  setup.width_tables = build_font_width_tables(*sources.document, page_fonts, *programs);
  // Replaces the entries that held only the code length, so that decoding and measuring read the
  // same widths.
  for (const auto& [name, widths] : setup.width_tables) setup.fonts.widths[name] = widths;
  setup.height_factors = collect_type3_font_boxes(*sources.document, page_fonts);
  setup.flipped = collect_type3_font_matrices(*sources.document, page_fonts);
  for (const auto& [raw_name, font] : page_fonts) {
    const std::string name = utf8_lossy(raw_name);
    setup.prepared_fonts.insert(name);
    FontStyleWord word = font_style_from_descriptor(*sources.document, font, *programs);
    const auto base = dict_get(font, "/BaseFont").and_then(as_name);
    // The name is applied on top of what the descriptor said; the resource name serves when there
    // is no /BaseFont.
    word = apply_font_name_style(word, base ? utf8_lossy(*base) : name);
    // A monospace value of 2 means undecided, so the widths are consulted only when descriptor and
    // name left it open.
    if (auto w = setup.width_tables.find(name); word.monospace == 2 && w != setup.width_tables.end())
      word.monospace = is_monospace_by_widths(w->second);
    const bool says_nothing = !word.weight && !word.italic && !word.bold && word.bold_source == 255 &&
                              word.monospace == 2;
    // A word without facts is not stored, so style() answers nothing for it. The erase matters
    // when two raw names read the same: the earlier font's style must not stay under the later
    // font.
    if (says_nothing) setup.styles.erase(name);
    else setup.styles[name] = word;
  }
  return setup;
}

template <typename Map>
void add_entries(Map& into, const Map& from) {
  for (const auto& entry : from) into.insert_or_assign(entry.first, entry.second);
}

// Adds the set-up of one font to the page's. Every table of a set-up is keyed by resource name
// and each font's entries are read from that font alone, so fonts of distinct names set up one
// by one add up to the set-up of them read together.
void add_font_setup(PageFontSetup& into, const PageFontSetup& one) {
  // Each table of PageFontSetup has to be merged here. One left out would be lost on pages put
  // together from single fonts, yet present on pages whose fonts are read together.
  add_entries(into.fonts.page_maps, one.fonts.page_maps);
  add_entries(into.fonts.font_object_ids, one.fonts.font_object_ids);
  add_entries(into.fonts.encodings, one.fonts.encodings);
  add_entries(into.fonts.widths, one.fonts.widths);
  add_entries(into.fonts.type0, one.fonts.type0);
  add_entries(into.fonts.base_fonts, one.fonts.base_fonts);
  add_entries(into.simple_tables, one.simple_tables);
  add_entries(into.width_tables, one.width_tables);
  add_entries(into.styles, one.styles);
  into.prepared_fonts.insert(one.prepared_fonts.begin(), one.prepared_fonts.end());
  add_entries(into.height_factors, one.height_factors);
  into.flipped.insert(one.flipped.begin(), one.flipped.end());
  into.glyph_id_fonts = into.glyph_id_fonts || one.glyph_id_fonts;
}

// Whether two resource names of the page read as one name: the later font then replaces parts
// of the earlier one's set-up, which only a set-up of the fonts read together reproduces.
bool names_collide(const std::map<std::string, Object>& page_fonts) {
  std::unordered_set<std::string> names;
  for (const auto& [raw_name, font] : page_fonts)
    if (!names.insert(utf8_lossy(raw_name)).second) return true;
  return false;
}

}  // namespace

// The same font object under another resource name is a miss. The shared pointer keeps the set-up
// alive for its user whatever the cache does later.
std::shared_ptr<const PageFontSetup> FontSetupCache::find(const ObjectId& font, const std::string& resource_name) const {
  std::lock_guard lock(mutex_);
  auto it = fonts_.find({font, resource_name});
  return it == fonts_.end() ? nullptr : it->second;
}

std::shared_ptr<const PageFontSetup> FontSetupCache::find(const FontSetKey& set) const {
  std::lock_guard lock(mutex_);
  // A linear scan is enough, as at most kRecentSets entries are held.
  for (const auto& [key, setup] : sets_)
    if (key == set) return setup;
  return nullptr;
}

namespace {

// Roughly what the tables of a set-up hold: a hash-table node per entry, and a little per font.
std::size_t approximate_bytes(const PageFontSetup& setup) {
  // A font with 60,000 widths normally has them in both width tables: 120,000 entries of 48 bytes
  // and 1024 for the font make 5,761,024 bytes, so 11 such fonts fit in the 64 MiB of kMaxBytes.
  constexpr std::size_t kEntry = 48;
  std::size_t entries = 0;
  for (const auto& [name, widths] : setup.width_tables) entries += widths.widths.size();
  for (const auto& [name, widths] : setup.fonts.widths) entries += widths.widths.size();
  for (const auto& [name, t] : setup.simple_tables)
    entries += t.code_chars.size() + t.override_texts.size() + t.blank_codes.size() + t.named_codes.size() +
               t.code_texts.size();
  return kEntry * entries + 1024 * setup.prepared_fonts.size();
}

}  // namespace

std::shared_ptr<const PageFontSetup> FontSetupCache::keep(const ObjectId& font, const std::string& resource_name,
                                                          PageFontSetup setup) {
  // The set-up is moved and sized before the lock is taken, so other threads wait only for the
  // bookkeeping.
  auto kept = std::make_shared<const PageFontSetup>(std::move(setup));
  const std::size_t size = approximate_bytes(*kept);
  std::lock_guard lock(mutex_);
  // The insert succeeds only the first time this font and name are seen; that set-up goes back to
  // the caller without being stored.
  if (set_up_once_.insert({font, resource_name}).second) return kept;
  // The order of the tests matters: the entry is placed only if both bounds allow it, and its size
  // is counted only if it was really placed. When another thread stored the same font first, the
  // caller goes on with its own copy.
  if (fonts_.size() < kMaxFonts && bytes_ + size <= kMaxBytes && fonts_.try_emplace({font, resource_name}, kept).second)
    bytes_ += size;
  return kept;
}

std::shared_ptr<const PageFontSetup> FontSetupCache::keep(const FontSetKey& set, PageFontSetup setup) {
  auto kept = std::make_shared<const PageFontSetup>(std::move(setup));
  std::lock_guard lock(mutex_);
  // The oldest set goes before the new one enters, so the count stays within kRecentSets. Decoders
  // still using the removed set hold it by their own shared pointers.
  if (sets_.size() == kRecentSets) sets_.pop_front();
  sets_.emplace_back(set, kept);
  return kept;
}

std::size_t FontSetupCache::font_count() const {
  std::lock_guard lock(mutex_);
  return fonts_.size();
}

std::size_t FontSetupCache::set_count() const {
  std::lock_guard lock(mutex_);
  return sets_.size();
}

namespace {

// The page's set-up from the set-ups of its single fonts, each built when no earlier page built it.
PageFontSetup setup_from_single_fonts(const std::map<std::string, Object>& page_fonts, const PageFontSources& sources,
                                      FontProgramCache* programs, FontSetupCache& setups) {
  PageFontSetup setup;
  for (const auto& [raw_name, font] : page_fonts) {
    const std::map<std::string, Object> one{{raw_name, font}};
    const std::optional<ObjectId> id = id_of(font);
    // A font without an object id has nothing to be cached under, so it is built anew for each
    // page that goes through here.
    if (!id) {
      add_font_setup(setup, build_font_setup(one, sources, programs));
      continue;
    }
    std::shared_ptr<const PageFontSetup> kept = setups.find(*id, raw_name);
    // The lock is not held between find and keep, so two threads may build the same font at once;
    // each result is complete and serves its own page.
    if (!kept) kept = setups.keep(*id, raw_name, build_font_setup(one, sources, programs));
    add_font_setup(setup, *kept);
  }
  return setup;
}

}  // namespace

PageTextDecoder::PageTextDecoder(const std::map<std::string, Object>& page_fonts, const PageFontSources& sources,
                                 FontProgramCache* programs, FontSetupCache* setups)
    : document_maps_(sources.document_maps) {
  // Colliding names need their fonts read together, in order, and without a document or program
  // cache there is only the page context to build, so the cache is passed by in these cases.
  if (!setups || !sources.document || !programs || names_collide(page_fonts)) {
    setup_ = std::make_shared<const PageFontSetup>(build_font_setup(page_fonts, sources, programs));
    return;
  }
  const std::optional<FontSetKey> key = font_set_key(page_fonts);
  // A hit shares the whole set-up without copying its tables. A miss leaves setup_ null until the
  // assignment below.
  if (key && (setup_ = setups->find(*key))) return;
  PageFontSetup setup = setup_from_single_fonts(page_fonts, sources, programs, *setups);
  // The merged set-up is kept for following pages only when the fonts yield a key.
  setup_ = key ? setups->keep(*key, std::move(setup)) : std::make_shared<const PageFontSetup>(std::move(setup));
}

void PageTextDecoder::find_font(Font& f, std::string_view font_resource) const {
  // The record may be the spare one, still filled for another font, so it is cleared first. The
  // name is stored next because the views in the record's text must point into the record's own
  // string, not into the caller's argument.
  f = Font{};
  f.name = font_resource;
  const std::string& name = f.name;
  const PageFontSetup& setup = *setup_;
  std::optional<std::string_view> base_font;
  if (auto b = setup.fonts.base_fonts.find(name); b != setup.fonts.base_fonts.end()) base_font = b->second;
  f.text = text_font(name, base_font, setup.fonts.view(document_maps_, &setup.simple_tables));
  const auto type0 = setup.fonts.type0.find(name);
  // Any one of these is enough: a map of the page, a font prepared with a document, a map of the
  // document, or a composite font. Other fonts are left to the interpreter.
  f.covered = f.text.page_maps || setup.prepared_fonts.contains(name) || f.text.document_maps ||
              (type0 != setup.fonts.type0.end() && type0->second);
  // The pointers stay valid because setup_ is const and held for the decoder's lifetime. A font
  // with no entry keeps the defaults: null, or a height factor of 1.
  if (auto w = setup.width_tables.find(name); w != setup.width_tables.end()) f.widths = &w->second;
  if (auto st = setup.styles.find(name); st != setup.styles.end()) f.style = &st->second;
  if (auto h = setup.height_factors.find(name); h != setup.height_factors.end()) f.height_factor = h->second;
  f.flipped = setup.flipped.contains(name);
}

const PageTextDecoder::Font& PageTextDecoder::font(std::string_view font_resource) const {
  // Strings mostly come in runs of one font, so this comparison saves the hash lookup and the
  // string copy.
  if (last_font_ && last_font_->name == font_resource) return *last_font_;
  const std::string name(font_resource);
  // The records are held by unique_ptr, so their addresses survive a rehash of the map, which
  // last_font_ relies on.
  if (auto it = fonts_.find(name); it != fonts_.end()) return *(last_font_ = it->second.get());
  // Content may name any number of fonts the page does not have: past a page's worth, a
  // name is found again each time it comes back rather than kept.
  Font* f = &spare_font_;
  // With 256 names kept, the 257th goes into the spare record. Asked for again at once, it is
  // answered as the last font; after any other font it is resolved anew. A returned reference is
  // therefore good only until the next call with a different name.
  if (fonts_.size() < kKeptFonts) f = fonts_.emplace(name, std::make_unique<Font>()).first->second.get();
  find_font(*f, font_resource);
  return *(last_font_ = f);
}

std::optional<ShownFontStyle> PageTextDecoder::style(std::string_view font_resource) const {
  const FontStyleWord* found = font(font_resource).style;
  if (!found) return std::nullopt;
  const FontStyleWord& w = *found;
  ShownFontStyle s{w.weight, w.bold, w.italic, std::nullopt, w.bold_source};
  // 1 becomes true and 0 false; 2 leaves the field empty, so callers can tell undecided from
  // proportional.
  if (w.monospace != 2) s.monospace = w.monospace == 1;
  return s;
}

std::optional<float> PageTextDecoder::measure(std::string_view font_resource, ByteView bytes, float font_size,
                                              float char_spacing, float word_spacing) const {
  const FontWidths* w = font(font_resource).widths;
  // No width table gives no answer, which is distinct from a measured width of zero.
  if (!w) return std::nullopt;
  return measure_string_width(bytes, *w, font_size, char_spacing, word_spacing);
}

std::optional<ShownFontWidths> PageTextDecoder::widths(std::string_view font_resource) const {
  const FontWidths* found = font(font_resource).widths;
  if (!found) return std::nullopt;
  const FontWidths& w = *found;
  return ShownFontWidths{w.widths, w.scale, w.default_width, w.space_width, w.two_byte_codes};
}

float PageTextDecoder::height_factor(std::string_view font_resource) const { return font(font_resource).height_factor; }

bool PageTextDecoder::flipped(std::string_view font_resource) const { return font(font_resource).flipped; }

bool PageTextDecoder::glyph_id_fonts() const { return setup_->glyph_id_fonts; }

bool PageTextDecoder::last_symbols_remapped() const { return last_symbols_remapped_; }

const RunGeometry* PageTextDecoder::geometry() const { return &font_run_geometry(); }

bool PageTextDecoder::covers(std::string_view font_resource) const { return font(font_resource).covered; }

std::optional<std::string> PageTextDecoder::decode(std::string_view font_resource, ByteView bytes) {
  // state_ is carried across all strings and fonts of this decoder, which is why decode is not
  // const.
  auto decoded = decode_text(bytes, font(font_resource).text, state_);
  // Set before the early return, so that a failed decode clears the flag left by the string before
  // it.
  last_symbols_remapped_ = decoded && decoded->symbols_remapped;
  if (!decoded) return std::nullopt;
  return std::move(decoded->text);
}

ShownTextDecoderFactory font_library_text_decoders(std::optional<Document> document,
                                                   std::shared_ptr<const DocumentCodeMaps> document_maps,
                                                   ProgramStyles program_styles,
                                                   std::shared_ptr<FontSetupCache> setups) {
  // One program cache per document, shared by the decoders of all its pages and forms.
  auto programs = std::make_shared<FontProgramCache>();
  programs->program_styles = std::move(program_styles);
  // And one cache of font set-ups: pages and forms that name the same fonts read them once.
  if (!setups) setups = std::make_shared<FontSetupCache>();
  // The closure owns the document and shares the maps and caches, so they last as long as the
  // factory does.
  return [document = std::move(document), document_maps = std::move(document_maps), programs, setups](
             const std::map<std::string, Object>& page_fonts) -> std::unique_ptr<ShownTextDecoder> {
    // These are plain pointers into the closure. The decoder keeps the one to the document maps,
    // so the maps must outlive it.
    const PageFontSources sources{document ? &*document : nullptr, document_maps.get()};
    return std::make_unique<PageTextDecoder>(page_fonts, sources, document ? programs.get() : nullptr, setups.get());
  };
}

}  // namespace pdf_kestrel
