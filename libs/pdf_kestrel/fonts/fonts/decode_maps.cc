/*
 * Turns the bytes of one shown string into UTF-8 with up to three code maps of its font.
 * decode_with_code_maps picks the route: code by code for one-byte fonts, one-byte codes first for
 * strings of odd length, else a whole-string reading by each map, of which the most plausible
 * wins. An empty optional means no map gave text and the caller may try something else.
 * FontDecodeState carries the map choice and the failure counts from string to string, so the
 * order in which strings are decoded can change a result.
 */
#include "fonts/decode_maps.h"

#include <algorithm>
#include <limits>

#include "pdf_kestrel/text/char_classes.h"
#include "fonts/utf8.h"
#include "pdf_kestrel/text/char_classes.h"

namespace pdf_kestrel {

namespace {

// Bytes of one font after which the choice between its two maps is fixed.
constexpr std::uint64_t kChoiceBytes = 239;

std::uint32_t sat32(std::uint64_t v) {
  return static_cast<std::uint32_t>(std::min<std::uint64_t>(v, std::numeric_limits<std::uint32_t>::max()));
}
// The sum is formed in 64 bits, so it cannot wrap before it is clamped: 0xFFFFFFFF plus 1 stays
// 0xFFFFFFFF.
std::uint32_t add_sat(std::uint32_t a, std::uint32_t b) { return sat32(static_cast<std::uint64_t>(a) + b); }

bool is_clean(const CodeLookup& l) { return l.mapped() && !contains_replacement(l.text); }

// The object number given in the context wins over the one looked up by resource name. With
// neither, the key holds the name alone.
MapChoiceKey key_of(const CodeMapsDecodeContext& ctx) {
  MapChoiceKey k;
  k.resource_name = std::string(ctx.font_name);
  if (ctx.object_number) {
    k.object_number = ctx.object_number;
  } else if (ctx.font_object_ids) {
    if (auto it = ctx.font_object_ids->find(k.resource_name); it != ctx.font_object_ids->end())
      k.object_number = it->second;
  }
  return k;
}

// Creates an undecided entry when the font has none yet, unlike remembered_map_choice, which only
// looks.
MapChoice& choice_entry(FontDecodeState& state, const MapChoiceKey& key) {
  if (key.object_number) return state.map_choices[*key.object_number];
  return state.named_map_choices[key.resource_name];
}

void record(const CodeMapsDecodeContext& ctx, std::uint64_t codes, std::uint32_t gaps, std::uint32_t misses) {
  if (ctx.state) record_font_run_stats(*ctx.state, ctx.display_name, sat32(codes), gaps, misses);
}

// The one-byte path: the code map, the simple-font table and the base encodings, code by code.
std::optional<std::string> one_byte_path(const CodeMapsDecodeContext& ctx, const FontCodeMaps& maps) {
  const ToUnicodeMap& primary = *maps.primary;
  const ToUnicodeMap* tertiary = maps.tertiary ? &*maps.tertiary : nullptr;
  const SimpleFontTable* t = ctx.table;
  std::string out;
  for (std::uint8_t b : ctx.bytes) {
    enum class Kind { Text, Drop, Replacement } kind = Kind::Drop;
    std::string g;
    const CodeLookup a = code_map_lookup_text(primary, b);
    if (is_clean(a)) {
      kind = Kind::Text;
      const std::string& s = a.text;
      // An override replaces the map's text only where that text says no more than the code
      // itself; an empty override drops the byte.
      if (t && t->override_texts.contains(b) && is_trivial_code_text(b, s)) {
        g = t->override_texts.at(b);
        if (g.empty()) kind = Kind::Drop;
      } else if (s == utf8_of(b) && t && t->code_texts.contains(b)) {
        g = t->code_texts.at(b);
      } else {
        g = s;
      }
    } else {
      const bool ctrl = a.kind == CodeLookup::Kind::ControlOnly;
      // The table's candidate: a text, a drop mark, or nothing.
      std::optional<std::string> k;
      bool drop_mark = false;
      if (t) {
        // A single character goes before a text, and a named code counts as a drop mark only when
        // the table has neither for it.
        if (auto it = t->code_chars.find(b); it != t->code_chars.end()) k = utf8_of(it->second);
        else if (auto jt = t->code_texts.find(b); jt != t->code_texts.end()) k = jt->second;
        else if (t->named_codes.contains(b)) drop_mark = true;
      }
      std::optional<CodeLookup> tl;
      if (tertiary) tl = code_map_lookup_text(*tertiary, b);
      // The order of these cases matters. When the map gives only controls, the table's candidate
      // goes before the tertiary map; when the map gives nothing usable otherwise, the tertiary
      // map goes first. A named code whose map entry is only controls becomes U+FFFD instead of
      // vanishing.
      if (ctrl && drop_mark) {
        kind = Kind::Replacement;
      } else if (ctrl && k) {
        kind = Kind::Text;
        g = *k;
      } else if (tl && is_clean(*tl)) {
        kind = Kind::Text;
        g = tl->text;
      } else if (drop_mark) {
        kind = Kind::Drop;
      } else if (k) {
        kind = Kind::Text;
        g = *k;
      } else if (b <= 0x1F) {
        // Nothing has read this control byte: 0x10 without any mapping vanishes, but 0x06 mapped
        // to a control shows as U+FFFD.
        kind = ctrl ? Kind::Replacement : Kind::Drop;
      } else if (!t) {
        if (ctrl) {
          kind = Kind::Replacement;
        } else {
          kind = Kind::Text;
          g = utf8_of(cp1252_byte_to_char(b, ctx.plain));
        }
      } else {
        std::optional<char32_t> base;
        if (t->base_encoding != BaseEncodingKind::None) base = base_encoding_to_unicode(t->base_encoding, b);
        if (base) {
          kind = Kind::Text;
          g = utf8_of(*base);
        } else if (!ctrl) {
          kind = Kind::Text;
          g = utf8_of(cp1252_byte_to_char(b, ctx.plain));
        } else {
          // The named encoding is asked last, and only for codes the map gives as controls; other
          // codes were already read as Windows-1252 above.
          std::optional<char32_t> named;
          if (t->named_encoding != BaseEncodingKind::None) named = base_encoding_to_unicode(t->named_encoding, b);
          if (named) {
            kind = Kind::Text;
            g = utf8_of(*named);
          } else {
            kind = Kind::Replacement;
          }
        }
      }
    }
    if (kind == Kind::Drop) continue;
    if (kind == Kind::Replacement) g = utf8_of(kReplacementChar);
    // Dropped codes never get here, so a blank code yields a space only if it had some reading,
    // U+FFFD included.
    if (shows_as_space(t, b, g)) out += ' ';
    else push_glyph_text(out, g);
  }
  // A miss is a code for which neither map has real text, even if the table supplied a reading
  // above. The run is recorded before the empty check, so failed strings count too.
  if (ctx.two_byte_font && !ctx.bytes.empty()) {
    std::uint32_t misses = 0;
    for (std::uint8_t b : ctx.bytes) {
      if (code_map_lookup_text(primary, b).real_text()) continue;
      if (tertiary && code_map_lookup_text(*tertiary, b).real_text()) continue;
      ++misses;
    }
    record(ctx, ctx.bytes.size(), 0, misses);
  }
  if (out.empty()) return std::nullopt;
  return out;
}

// Counts of a failed one-byte attempt, held back so that general_path records them only if it
// fails as well.
struct Pending {
  std::uint64_t codes = 0;
  std::uint32_t misses = 0;
};

// Tries the bytes as one-byte codes. If that gives no text, general_path still reads them in
// pairs: 41 42 43 with only 0x4142 mapped to "X" gives "X", and the last byte is ignored.
std::optional<std::string> odd_length_path(const CodeMapsDecodeContext& ctx, const FontCodeMaps& maps,
                                           std::optional<Pending>& pending) {
  const MapChoiceKey key = key_of(ctx);
  const ToUnicodeMap* extra = nullptr;
  // The secondary map takes part only once the font's choice has settled on it.
  if (maps.secondary && ctx.state && remembered_map_choice(*ctx.state, key) == 1) extra = &*maps.secondary;
  const auto entries =
      decode_bytes_with_fallbacks(ctx.bytes, *maps.primary, extra, maps.tertiary ? &*maps.tertiary : nullptr);
  std::string out;
  std::uint32_t misses = 0;
  for (const auto& e : entries) {
    if (e.miss) ++misses;
    if (e.text) push_glyph_text(out, *e.text);
  }
  if (!out.empty()) {
    if (ctx.two_byte_font) record(ctx, ctx.bytes.size(), 0, misses);
    return out;
  }
  if (ctx.two_byte_font) pending = Pending{ctx.bytes.size(), misses};
  return std::nullopt;
}

std::int32_t score(std::string_view text) { return fonts_text_plausibility_score(text); }

// Whether `candidate` scores more than `margin` above `current`; the same text never does,
// which spares scoring both when two maps agree.
bool scores_above(std::string_view candidate, std::string_view current, std::int32_t margin) {
  return candidate != current && score(candidate) > score(current) + margin;
}

// The score without the short-word hits, for strings too short for them to mean much.
std::int32_t short_string_score(std::string_view text, std::size_t n) {
  const TextPlausibility s = fonts_text_plausibility_stats(text);
  std::int32_t v = plausibility_score_of(s);
  // `n` counts bytes, so this covers strings of at most two whole two-byte codes.
  if (n < 6) v -= 10 * s.short_word_hits;
  return v;
}

// Reads the whole string with each map and keeps one reading; codes from different maps are not
// mixed. `chosen` points at the local results, so r2 and r3 must stay alive and unassigned once
// picked.
std::optional<std::string> general_path(const CodeMapsDecodeContext& ctx, const FontCodeMaps& maps,
                                        const std::optional<Pending>& pending) {
  const std::size_t n = ctx.bytes.size();
  const MapChoiceKey key = key_of(ctx);
  MapDecodeResult r1 = decode_bytes_with_code_map(*maps.primary, ctx.bytes);
  const MapDecodeResult* chosen = &r1;
  const ToUnicodeMap* chosen_map = &*maps.primary;
  std::optional<MapDecodeResult> r2, r3;
  if (maps.tertiary) r3 = decode_bytes_with_code_map(*maps.tertiary, ctx.bytes);
  // With two-byte codes, fewer than half as many characters as codes: 16 bytes are 8 codes, and 3
  // characters are few while 4 are not.
  auto few_chars = [&](const MapDecodeResult& r) { return 2 * lossy_char_count(r.text) < n / 2; };

  if (!maps.secondary) {
    // Without a secondary map, the tertiary one can only replace a primary reading that exists.
    if (r1.text.empty()) {
      chosen = nullptr;
    } else if (r3 && ((!r3->text.empty() && few_chars(r1)) || scores_above(r3->text, r1.text, 3))) {
      chosen = &*r3;
      chosen_map = &*maps.tertiary;
    }
  } else {
    r2 = decode_bytes_with_code_map(*maps.secondary, ctx.bytes);
    const std::uint8_t c = ctx.state ? remembered_map_choice(*ctx.state, key) : 2;
    bool skip_tertiary = false;
    auto pick = [&](int which) {
      chosen = which == 1 ? &*r2 : &r1;
      chosen_map = which == 1 ? &*maps.secondary : &*maps.primary;
    };
    // A settled choice is followed only while its map gives text. Otherwise the block below picks
    // the same map again, but leaves the tertiary map free to step in.
    if (c == 0 && !r1.text.empty()) {
      pick(0);
      skip_tertiary = true;
    } else if (c == 1 && !r2->text.empty()) {
      pick(1);
      skip_tertiary = true;
    } else {
      // Without a shared state the string is judged alone, in an entry that ends with this block.
      FontDecodeState scratch;
      MapChoice& mc = choice_entry(ctx.state ? *ctx.state : scratch, key);
      mc.total_bytes = mc.total_bytes > std::numeric_limits<std::uint64_t>::max() - n
                           ? std::numeric_limits<std::uint64_t>::max()
                           : mc.total_bytes + n;
      mc.primary_text += r1.text;
      mc.secondary_text += r2->text;
      // Strictly more than the limit: strings of 6 and 29 times 8 bytes make 238 and leave the
      // choice open, and the next 8 bytes make 246 and fix it. All text gathered so far is scored,
      // and the secondary map needs a lead of more than 5. The state never returns to 2.
      if (mc.state == 2 && mc.total_bytes > kChoiceBytes) {
        mc.state = scores_above(mc.secondary_text, mc.primary_text, 5) ? 1 : 0;
        pick(mc.state);
      } else if (mc.state == 2) {
        // Until the choice is fixed, each string decides for itself, so neighbouring strings may
        // use different maps.
        if (r1.text.empty()) pick(1);
        else if (r2->text.empty()) pick(0);
        else pick(short_string_score(r2->text, n) > short_string_score(r1.text, n) + 3 ? 1 : 0);
      } else {
        pick(mc.state);
      }
    }
    if (!skip_tertiary && r3) {
      const MapDecodeResult& r = *chosen;
      if ((r.text.empty() && !r3->text.empty()) || (!r3->text.empty() && few_chars(r)) ||
          scores_above(r3->text, r.text, 3)) {
        chosen = &*r3;
        chosen_map = &*maps.tertiary;
      }
    }
  }

  if (chosen && !chosen->text.empty()) {
    record(ctx, chosen->codes, chosen->gap_codes, chosen->misses);
    return finish_map_decode(*chosen, *chosen_map, ctx.bytes);
  }
  // The one-byte counts of an odd-length string take precedence over the primary map's, so the
  // failed string is recorded once.
  if (ctx.two_byte_font) {
    if (pending) record(ctx, pending->codes, 0, pending->misses);
    else record(ctx, r1.codes, r1.gap_codes, r1.misses);
  }
  return std::nullopt;
}

bool is_invisible(char32_t c) {
  return c == 0xAD || (c >= 0x200B && c <= 0x200F) || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x2064) ||
         (c >= 0x2066 && c <= 0x2069) || c == 0xFEFF;
}

}  // namespace

// A blank code shows as a space only if its text holds a visible character; empty text, or text of
// only zero-width or directional marks, is left as it is.
bool shows_as_space(const SimpleFontTable* table, std::uint8_t code, std::string_view glyph_text) {
  if (!table || !table->blank_codes.contains(code)) return false;
  const std::u32string cs = chars_of(glyph_text);
  return std::any_of(cs.begin(), cs.end(), [](char32_t c) { return !is_invisible(c); });
}

std::uint8_t remembered_map_choice(const FontDecodeState& state, const MapChoiceKey& key) {
  if (key.object_number) {
    if (auto it = state.map_choices.find(*key.object_number); it != state.map_choices.end()) return it->second.state;
    return 2;
  }
  if (auto it = state.named_map_choices.find(key.resource_name); it != state.named_map_choices.end())
    return it->second.state;
  return 2;
}

// Merges only with the newest entry, so F1, F2, F1 gives three entries and keeps the order of the
// runs.
void record_font_run_stats(FontDecodeState& state, std::string_view font, std::uint32_t codes, std::uint32_t gap_codes,
                           std::uint32_t misses) {
  if (codes == 0) return;
  if (!state.run_stats.empty() && *state.run_stats.back().font == font) {
    FontRunStats& s = state.run_stats.back();
    s.codes = add_sat(s.codes, codes);
    s.gap_codes = add_sat(s.gap_codes, gap_codes);
    s.misses = add_sat(s.misses, misses);
    return;
  }
  // A font equal to the newest entry's was merged above, so the old name string is reused only
  // when run_stats was emptied in between.
  if (!state.last_font_name || *state.last_font_name != font)
    state.last_font_name = std::make_shared<const std::string>(font);
  state.run_stats.push_back({state.last_font_name, codes, gap_codes, misses});
}

// True for a single character that is the code itself, its mirrored bracket, or its
// StandardEncoding reading, as U+2019 is for 0x27. Longer texts are never trivial.
bool is_trivial_code_text(std::uint8_t code, std::string_view text) {
  const std::u32string cs = chars_of(text);
  if (cs.size() != 1) return false;
  const char32_t c = cs[0];
  if (c == code) return true;
  if (auto m = mirror_bracket_char(code); m && *m == c) return true;
  if (auto s = base_encoding_to_unicode(BaseEncodingKind::Standard, code); s && *s == c) return true;
  return false;
}

// `map` and `bytes` must be those that made `result`, since they may be decoded again. Equal
// counts mean no glyph text of several characters needs a mark. Lam alef and beh are 3 characters
// from 2 codes, so the second pass puts U+FFFE between lam and alef.
std::string finish_map_decode(const MapDecodeResult& result, const ToUnicodeMap& map,
                              std::span<const std::uint8_t> bytes) {
  if (utf8_char_count(result.text) == result.emitted) return result.text;
  const std::u32string cs = chars_of(result.text);
  if (std::any_of(cs.begin(), cs.end(), [](char32_t c) { return is_rtl_char(c); }))
    return decode_bytes_with_code_map_marked(map, bytes).text;
  return result.text;
}

std::optional<std::string> decode_with_code_maps(const CodeMapsDecodeContext& ctx, const FontCodeMaps& maps) {
  // The other two maps are not used without a primary one, and the paths below dereference it
  // unchecked.
  if (!maps.primary) return std::nullopt;
  if (maps.primary->code_byte_length == 1 || ctx.one_byte_font) return one_byte_path(ctx, maps);
  std::optional<Pending> pending;
  if (ctx.bytes.size() % 2 == 1) {
    if (auto t = odd_length_path(ctx, maps, pending)) return t;
  }
  return general_path(ctx, maps, pending);
}

}  // namespace pdf_kestrel
