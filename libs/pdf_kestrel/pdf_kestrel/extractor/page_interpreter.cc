/*
 * Turns a page's content stream into text items, rectangles and lines by feeding each operation to
 * an Interpreter as it is parsed. The fonts, XObject kinds and paint resources are gathered into a
 * PageSetup first; after the content come the free-text annotations, and finish() is called last.
 * Forms are decoded through form_program, which keeps them in the page's FormContext beside the
 * shared budget and the glyph-id flag. Font records are built from the font dictionaries,
 * corrected by the text decoder if there is one, and shared between pages through a cache when
 * each font has an object id.
 */
#include "pdf_kestrel/extractor/page_interpreter.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "pdf_kestrel/extractor/annotation_items.h"
#include "pdf_kestrel/extractor/interpreter.h"
#include "pdf_kestrel/extractor/run_building.h"
#include "pdf_kestrel/extractor/scripts.h"
#include "pdf_kestrel/extractor/underline.h"
#include "pdf_kestrel/extractor/word_gaps.h"
#include "pdf_kestrel/fonts/differences.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/page_reasons.h"
#include "pdf_kestrel/reader/object_access.h"
#include "pdf_kestrel/text/reading_order.h"

namespace pdf_kestrel {

using namespace interpreter_internal;

namespace interpreter_internal {

namespace {

// Gives null for a form that is no stream, does not decode, is cut off at the size limit or has
// too many operations. A form is never returned in part.
std::shared_ptr<const FormProgram> read_form_program(FormContext& forms, ObjectId id) {
  auto object = forms.document.object(id);
  if (!object || !is_stream(*object)) return nullptr;
  auto content = decode_stream(*object, kMaxPageContentBytes);
  if (!content) return nullptr;
  if (content->truncated) {
    logger(kXObjectLog)->warn("form xobject ({}, {}): skipping — {}content stream exceeds {} {}bytes", id.number,
                              id.generation, content->decoded ? "" : "raw ", kMaxPageContentBytes,
                              content->decoded ? "decompressed " : "");
    return nullptr;
  }
  auto program = std::make_shared<FormProgram>();
  // The bytes move into the program before they are parsed, so whatever the operations may refer
  // to in them lives as long as the program does.
  program->content = std::move(content->bytes);
  ContentDecodeOutcome decoded = decode_content_stream(program->content, kMaxContentOperations);
  if (decoded.kind != ContentDecodeOutcome::Kind::Operations) return nullptr;
  program->operations = std::move(decoded.operations);
  program->matrix = form_matrix(*object);
  std::map<std::string, Object> fonts;
  // Names become UTF-8 text here; if two byte names turn into the same text, emplace keeps the
  // first.
  for (auto& [name, dict] : form_font_dicts(forms.document, *object)) fonts.emplace(lossy_utf8(as_text(name)), dict);
  set_up_fonts(program->setup, fonts, forms.text_decoders, forms.fonts_cache);
  // The flag goes on the page's context because this decoder belongs to the form. It is never
  // lowered, so a program found in the cache later need not raise it again.
  if (program->setup.text_decoder && program->setup.text_decoder->glyph_id_fonts()) forms.glyph_id_fonts = true;
  program->setup.xobjects = form_xobject_kinds(forms.document, *object);
  if (auto r = dict_lookup(*object, "/Resources"))
    if (auto resources = deref_dict(forms.document, r->value))
      read_paint_resources(forms.document, *resources, program->setup.paint_resources);
  // This points back at the page's context, so a program must not be used after that context is
  // gone.
  program->setup.forms = &forms;
  return program;
}

}  // namespace

void set_up_fonts(PageSetup& setup, const std::map<std::string, Object>& fonts,
                  const ShownTextDecoderFactory& text_decoders, StandInFontCache* cache) {
  // The decoder is the page's own: it keeps the page's decoding state.
  if (text_decoders) setup.text_decoder = text_decoders(fonts);
  const std::optional<FontSetKey> key = cache ? font_set_key(fonts) : std::nullopt;
  if (key)
    if (auto shared = cache->find(*key)) {
      setup.shared_fonts = std::move(shared);
      return;
    }
  // Decoder widths are taken before the records are cached, so a later hit gets corrected records
  // without repeating the work. It also means that one cache suits only decoders that report the
  // same widths for the same fonts.
  std::map<std::string, StandInFont> records = stand_in_fonts(fonts);
  if (setup.text_decoder) take_decoder_widths(records, *setup.text_decoder);
  if (key) setup.shared_fonts = cache->keep(*key, std::move(records));
  else setup.fonts = std::move(records);
}

// Looks the form up by object id and reads it on a miss. An unusable form is cached as null with
// size 0, so it is not read again.
std::shared_ptr<const FormProgram> form_program(FormContext& forms, ObjectId id) {
  if (auto it = forms.programs.find(id); it != forms.programs.end()) return it->second;
  auto program = read_form_program(forms, id);
  const std::uint64_t size = program ? program->operations.size() : 0;
  // The operations held in the cache stay within the budget's limit. With a limit of 100 and 80
  // held, a form of 30 operations is still returned but not kept, and is read anew at its next
  // use.
  if (forms.cached_operations + size <= forms.budget.max_operations) {
    forms.cached_operations += size;
    forms.programs.emplace(id, program);
  }
  return program;
}

namespace {

// Writes one operand in PDF-like notation, calling operand_text for arrays and itself for
// dictionary values. Strings are written without escapes, so the result is for reading and cannot
// be parsed back reliably.
std::string object_text(const ContentObject& o) {
  if (o.is_null()) return "null";
  if (auto b = std::get_if<bool>(&o.value)) return *b ? "true" : "false";
  if (auto i = std::get_if<std::int64_t>(&o.value)) return std::to_string(*i);
  if (auto f = std::get_if<float>(&o.value)) return fmt::format("{}", *f);
  if (const Bytes* n = o.name()) return "/" + std::string(as_text(*n));
  if (const std::optional<ByteView> s = o.string()) return "(" + std::string(as_text(*s)) + ")";
  if (const ContentArray* a = o.array()) return "[" + operand_text(*a) + "]";
  if (const ContentDict* d = o.dict()) {
    std::string out = "<<";
    for (const auto& [k, v] : *d) out += " /" + std::string(as_text(k)) + " " + object_text(v);
    return out + " >>";
  }
  if (auto r = std::get_if<ContentRef>(&o.value)) return fmt::format("{} {} R", r->number, r->generation);
  return "?";
}

}  // namespace

std::string operand_text(const std::vector<ContentObject>& operands) {
  std::string out;
  for (const ContentObject& o : operands) {
    if (!out.empty()) out += ' ';
    out += object_text(o);
  }
  return out;
}

}  // namespace interpreter_internal

std::map<std::string, StandInFont> stand_in_fonts(const std::map<std::string, Object>& page_fonts) {
  std::map<std::string, StandInFont> out;
  for (const auto& [name, dict] : page_fonts) {
    StandInFont f;
    f.encoding = font_encoding(dict);
    const auto subtype = dict_get(dict, "/Subtype").and_then(as_name);
    f.two_byte = subtype == "Type0";
    f.strokes_embolden = subtype == "Type0" || subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType";
    if (auto base = dict_get(dict, "/BaseFont").and_then(as_name)) f.base_font = lossy_utf8(*base);
    if (subtype == "Type3") {
      // Type3 widths are in the font's own glyph space, so the first matrix entry replaces the
      // usual scale. With 0.01, a width of 50 at size 10 measures 5.
      if (auto fm = dict_get(dict, "/FontMatrix").and_then(as_array); fm && !fm->empty())
        f.width_scale = as_f32((*fm)[0]).value_or(0.001f);
    }
    const auto first = dict_get(dict, "/FirstChar").and_then(as_int);
    const auto widths = dict_get(dict, "/Widths").and_then(as_array);
    if (first && widths && *first >= 0 && *first < 256) {
      // Only codes below 256 are filled: with a first code of 32 and 300 widths, the first 224 are
      // used.
      for (std::size_t i = 0; i < widths->size() && *first + static_cast<std::int64_t>(i) < 256; ++i) {
        const float w = as_f32((*widths)[i]).value_or(0);
        // The clamp keeps the conversion to 16 bits defined; fractions are dropped, so 500.7
        // becomes 500.
        f.widths[static_cast<std::uint16_t>(*first + static_cast<std::int64_t>(i))] =
            static_cast<std::uint16_t>(std::clamp(w, 0.0f, 65535.0f));
      }
      // Simple-font widths do not count as usable for a two-byte font, even when the dictionary
      // has them.
      f.has_widths = !f.two_byte;
      if (auto sp = f.widths.find(0x20); sp != f.widths.end() && sp->second > 0) f.space_width = sp->second;
    }
    if (auto desc = dict_get(dict, "/FontDescriptor")) {
      if (auto mw = dict_get(*desc, "/MissingWidth").and_then(as_f32))
        f.default_width = static_cast<std::uint16_t>(std::clamp(*mw, 0.0f, 65535.0f));
    }
    out.emplace(name, std::move(f));
  }
  return out;
}

// Identifies a font set by its names and object ids. The map is sorted, so equal sets give equal
// keys. A single font without an object id leaves the whole set without a key, and the set is then
// not cached.
std::optional<FontSetKey> font_set_key(const std::map<std::string, Object>& fonts) {
  FontSetKey key;
  key.reserve(fonts.size());
  for (const auto& [name, font] : fonts) {
    const std::optional<ObjectId> id = id_of(font);
    if (!id) return std::nullopt;
    key.emplace_back(name, *id);
  }
  return key;
}

// The shared pointer keeps the records alive for the page using them, even after keep() has
// dropped the set.
std::shared_ptr<const StandInFontCache::Fonts> StandInFontCache::find(const Key& key) const {
  std::lock_guard lock(mutex_);
  for (const auto& [set, fonts] : sets_)
    if (set == key) return fonts;
  return nullptr;
}

std::shared_ptr<const StandInFontCache::Fonts> StandInFontCache::keep(const Key& key, Fonts fonts) {
  auto kept = std::make_shared<const Fonts>(std::move(fonts));
  std::lock_guard lock(mutex_);
  // The set added first goes first, however recently it was found. Two threads that miss together
  // may both add the same set; find() then returns the earlier copy.
  if (sets_.size() == kRecentSets) sets_.pop_front();
  sets_.emplace_back(key, kept);
  return kept;
}

// Replaces the dictionary's widths with the decoder's. A font the decoder has no widths for ends
// with none at all and a default of 0, but keeps its scale and space width.
void take_decoder_widths(std::map<std::string, StandInFont>& fonts, const ShownTextDecoder& decoder) {
  for (auto& [name, font] : fonts) {
    std::optional<ShownFontWidths> w = decoder.widths(name);
    font.has_widths = w.has_value();
    font.widths.clear();
    font.default_width = 0;
    if (!w) continue;
    font.widths = std::move(w->widths);
    font.width_scale = w->scale;
    font.default_width = w->default_width;
    // A width of zero means no measured space here, so the earlier value stays.
    if (w->space_width > 0) font.space_width = w->space_width;
    font.two_byte = w->two_byte;
  }
}

// Adds up glyph widths in font units and scales them once, while the spacing is added unscaled.
// With widths 600 and 250 for "A ", scale 0.001, size 10, tc 1 and tw 2, the result is 8.5 + 4 =
// 12.5. Each byte is taken as one code.
float measure_string_width(ByteView bytes, const StandInFont& font, float font_size, float tc, float tw) {
  float sum = 0, extra = 0;
  for (std::uint8_t b : bytes) {
    auto it = font.widths.find(b);
    sum += static_cast<float>(it == font.widths.end() ? font.default_width : it->second);
    extra += tc + (b == 0x20 ? tw : 0);
  }
  return sum * font.width_scale * font_size + extra;
}

// A missing or short array gives the identity; an entry that is no number keeps the identity's
// value at its place.
Matrix form_matrix(Object form) {
  Matrix m = kIdentityMatrix;
  auto entries = dict_get(form, "/Matrix").and_then(as_array);
  if (!entries || entries->size() < 6) return m;
  for (std::size_t i = 0; i < 6; ++i)
    if (auto v = as_f32((*entries)[i])) m[i] = *v;
  return m;
}

void xobject_kind_table(const Document& document, Object resources, XObjectKinds& table) {
  auto entry = dict_lookup(resources, "/XObject");
  if (!entry) return;
  auto xobjects = deref_dict(document, entry->value);
  if (!xobjects) return;
  // Reading a damaged dictionary can throw; the entries stored before that are kept.
  try {
    for (const std::string& key : xobjects->getKeys()) {
      auto l = dict_lookup(*xobjects, key);
      // Only streams reached through a reference are listed, since a form is later looked up by
      // its object id.
      if (!l || !l->reference || !l->target || !is_stream(l->value)) continue;
      const auto subtype = dict_get(l->value, "/Subtype").and_then(as_name);
      if (subtype == "Form") {
        // The key loses its leading slash to match names as operands carry them. A form entry
        // holds its object id, an image entry holds none.
        table[lossy_utf8(key.substr(1))] = XObjectKind{*l->target};
      } else if (subtype == "Image") {
        table[lossy_utf8(key.substr(1))] = XObjectKind{};
      }
    }
  } catch (...) {
  }
}

XObjectKinds page_xobject_kinds(const Document& document, Object page) {
  XObjectKinds out;
  if (auto resources = page_resources(page)) xobject_kind_table(document, *resources, out);
  return out;
}

// A form without resources of its own gets an empty table; the page's table is not used in its
// place.
XObjectKinds form_xobject_kinds(const Document& document, Object form) {
  XObjectKinds out;
  if (auto r = dict_lookup(form, "/Resources"))
    if (auto resources = deref_dict(document, r->value)) xobject_kind_table(document, *resources, out);
  return out;
}

std::map<Bytes, Object> form_font_dicts(const Document& document, Object form) {
  std::map<Bytes, Object> out;
  auto r = dict_lookup(form, "/Resources");
  if (!r) return out;
  auto resources = deref_dict(document, r->value);
  if (!resources) return out;
  auto f = dict_lookup(*resources, "/Font");
  if (!f) return out;
  auto fonts = deref_dict(document, f->value);
  if (!fonts) return out;
  try {
    for (const std::string& key : fonts->getKeys()) {
      auto l = dict_lookup(*fonts, key);
      if (!l) continue;
      // A font given by reference needs a known target as well as a dictionary value; a font
      // written directly needs only the dictionary.
      if (l->reference ? (l->target && is_dict(l->value)) : is_dict(l->value))
        out[to_bytes(std::string_view(key).substr(1))] = l->value;
    }
  } catch (...) {
  }
  return out;
}

namespace {

// Operations go to the interpreter as they are parsed: a page never holds all of them at once.
// The page's outcome when the content ends it (too many operations, or bytes that do not
// decode); nothing when the interpreter goes on to finish the page.
std::optional<std::expected<PageContentResult, PdfError>> apply_content(Interpreter& interpreter, ByteView content,
                                                                        std::uint32_t page_number) {
  ContentDecodeOutcome decoded =
      decode_content_stream(content, kMaxContentOperations, [&](Operation& op) { interpreter.apply(op); });
  // Operations before the limit have already reached the interpreter, but their output is dropped:
  // the page succeeds with an empty result that names the reason.
  if (decoded.kind == ContentDecodeOutcome::Kind::TooManyOperations) {
    logger("pdf_kestrel::extractor")
        ->warn("page {}: skipping extraction — content stream exceeds {} operations", page_number, kMaxContentOperations);
    PageContentResult skipped;
    skipped.truncations.push_back(kReasonOperatorCap);
    return skipped;
  }
  if (decoded.kind == ContentDecodeOutcome::Kind::DecodeFailed) return std::unexpected(PdfError::parse(decoded.error));
  return std::nullopt;
}

}  // namespace

std::expected<PageContentResult, PdfError> interpret_content_bytes(ByteView content, const PageSetup& setup,
                                                                   std::uint32_t page_number,
                                                                   const PageInterpretOptions& options) {
  Interpreter interpreter(setup, page_number, options);
  // When the content itself ends the page, that outcome is returned and finish() is not called.
  if (auto ended = apply_content(interpreter, content, page_number)) return std::move(*ended);
  return interpreter.finish();
}

std::expected<PageContentResult, PdfError> interpret_page_content(const Document& document, ObjectId page_id,
                                                                  std::uint32_t page_number,
                                                                  const PageInterpretOptions& options,
                                                                  FormBudget& budget,
                                                                  const ShownTextDecoderFactory& text_decoders,
                                                                  StandInFontCache* fonts_cache) {
  auto page = document.object(page_id);
  // A page object that cannot be found counts as an empty page, not as an error.
  if (!page) return PageContentResult{};
  PageSetup setup;
  set_up_fonts(setup, page_fonts(*page), text_decoders, fonts_cache);
  setup.xobjects = page_xobject_kinds(document, *page);
  setup.paint_resources = page_paint_resources(document, *page);
  // The context and the setup must outlive the interpreter and stay in place, as the setup holds
  // the context's address.
  FormContext forms{document, budget, text_decoders, {}, 0, fonts_cache};
  setup.forms = &forms;
  Interpreter interpreter(setup, page_number, options);
  {
    // The decoded content is let go once read: the page's runs are finished without it.
    auto content = fetch_page_content(document, page_id, kMaxPageContentBytes);
    // A failed fetch is not passed on as an error: the caller gets an empty page with the size-cap
    // reason, and extraction of other pages can go on.
    if (!content) {
      logger("pdf_kestrel::extractor")
          ->warn("page {}: skipping extraction — content stream exceeds {} decompressed bytes: {}", page_number,
                 kMaxPageContentBytes, content.error());
      PageContentResult skipped;
      skipped.truncations.push_back(kReasonSizeCap);
      return skipped;
    }
    if (auto ended = apply_content(interpreter, *content, page_number)) return std::move(*ended);
  }
  // Notes typed on the page show over its content, as readers draw them.
  for (const AnnotationAppearance& a : free_text_appearances(document, page_id))
    interpreter.draw_annotation(a.form, a.placement);
  // This comes after the annotations so that their output is part of the finished page.
  std::expected<PageContentResult, PdfError> result = interpreter.finish();
  // Read only now, because forms met in the content or drawn for annotations may have raised the
  // flag on the way.
  if (result)
    result->glyph_id_fonts = forms.glyph_id_fonts || (setup.text_decoder && setup.text_decoder->glyph_id_fonts());
  // The text gathered so far is kept and only marked as cut short. The budget belongs to the
  // caller and its flag is not reset here, so a budget reused for a second page would mark that
  // page too.
  if (result && budget.truncated) {
    result->truncations.push_back(kReasonFormBudget);
    logger("pdf_kestrel::extractor")
        ->warn("page {}: Form XObject expansion truncated (invocation or operation budget reached); nested form text "
               "may be incomplete",
               page_number);
  }
  return result;
}

}  // namespace pdf_kestrel
