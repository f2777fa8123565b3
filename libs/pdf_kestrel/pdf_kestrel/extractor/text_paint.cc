/*
 * Follows the paint and clip state of a content stream and uses it to judge text runs. Resources
 * are first reduced to colour spaces and a plain or not plain verdict per graphics state;
 * update_text_paint then applies operators one by one, and is_stroke_emboldened reads the result
 * to tell synthetic bold from real outlines. In parallel, ClipTracker reduces the clip to a
 * rectangle or to unknown, and the filters at the end drop runs lying wholly outside it. Doubt
 * resolves to the cautious answer throughout: an unsupported colour, no emboldening, no clip box.
 */
#include "pdf_kestrel/extractor/text_paint.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <limits>

#include <unicode/uchar.h>

#include "pdf_kestrel/extractor/graphics_state.h"
#include "pdf_kestrel/log.h"
#include "pdf_kestrel/matrix.h"

namespace pdf_kestrel {

namespace {

// 0.5 gives 127.5, which rounds to 128. The cast needs a finite value; rgb_from_components rejects
// the others before it calls this.
std::uint8_t channel(float v) {
  const float c = std::clamp(v, 0.0f, 1.0f) * 255.0f;
  return static_cast<std::uint8_t>(std::clamp(std::round(c), 0.0f, 255.0f));
}

// Zero means that colours in this space cannot be read; set_color and indexed_space both test for
// it.
std::size_t component_count(const ColorSpace& s) {
  switch (s.kind) {
    case ColorSpaceKind::DeviceGray: return 1;
    case ColorSpaceKind::DeviceRGB: return 3;
    case ColorSpaceKind::DeviceCMYK: return 4;
    case ColorSpaceKind::IccBased: return s.icc_components;
    case ColorSpaceKind::Indexed: return 1;
    case ColorSpaceKind::Unsupported: break;
  }
  return 0;
}

// The colour a space has right after it is selected, before any components are given. All zeros
// stands for no known colour, and the last return is black with the leading flag set.
PackedColor initial_color(const ColorSpace& s) {
  if (s.kind == ColorSpaceKind::Unsupported) return {0, 0, 0, 0};
  if (s.kind == ColorSpaceKind::Indexed) {
    if (!s.palette || s.palette->empty()) return {0, 0, 0, 0};
    return pack_color(s.palette->front());
  }
  if (s.kind == ColorSpaceKind::IccBased) {
    const float zeros[4] = {0, 0, 0, 0};
    return pack_color(rgb_from_components(zeros, s.icc_components));  // white for four components
  }
  return {1, 0, 0, 0};
}

const ColorSpace kUnsupported{ColorSpaceKind::Unsupported, 0, {}, {}};

// Produces two results of different strictness. `record` keeps the exact space and components, and
// only when each value lies within 0 to 1; `packed` is the displayable colour and accepts values
// outside that range by clamping. For an RGB colour 1.2 0 0 the record stays unsupported while the
// packed colour is full red.
void set_color(const ColorSpace& space, const Operation& op, PaintColor& record, PackedColor& packed) {
  const std::size_t n = op.operands.size();
  std::vector<float> values;
  bool all_numbers = true;
  for (const ContentObject& o : op.operands) {
    if (auto v = o.number()) {
      values.push_back(*v);
    } else {
      all_numbers = false;
    }
  }
  const std::size_t want = component_count(space);
  // Reset first, so that each early return leaves the exact colour unknown instead of keeping the
  // previous one.
  record = PaintColor{kUnsupported, {0, 0, 0, 0}};
  if (space.kind == ColorSpaceKind::Indexed) {
    if (n != 1 || !all_numbers || !std::isfinite(values[0]) || !space.palette || space.palette->empty()) {
      packed = {0, 0, 0, 0};
      return;
    }
    // The index is rounded, then held within the palette: with 16 entries, 3.6 picks entry 4 and
    // 300 picks entry 15. The exact record stays unsupported for indexed colours.
    const double index = std::clamp(std::round(static_cast<double>(values[0])), 0.0,
                                    static_cast<double>(space.palette->size() - 1));
    packed = pack_color((*space.palette)[static_cast<std::size_t>(index)]);
    return;
  }
  if (want > 0 && n == want && all_numbers &&
      std::all_of(values.begin(), values.end(), [](float v) { return std::isfinite(v) && v >= 0 && v <= 1; })) {
    record.space = space;
    std::copy(values.begin(), values.end(), record.components.begin());
  }
  if (n > 4 || !all_numbers || want == 0 || values.size() != want) {
    packed = {0, 0, 0, 0};
    return;
  }
  packed = pack_color(rgb_from_components(values.data(), values.size()));
}

std::optional<ColorSpace> device_space(std::string_view n) {
  if (n == "DeviceGray" || n == "G") return ColorSpace{ColorSpaceKind::DeviceGray, 0, {}, {}};
  if (n == "DeviceRGB" || n == "RGB") return ColorSpace{ColorSpaceKind::DeviceRGB, 0, {}, {}};
  if (n == "DeviceCMYK" || n == "CMYK") return ColorSpace{ColorSpaceKind::DeviceCMYK, 0, {}, {}};
  return std::nullopt;
}

ColorSpace space_from_operand(const ContentObject& o, const PaintResources* resources) {
  const Bytes* name = o.name();
  if (!name) return kUnsupported;
  const std::string_view n = as_text(*name);
  // Only the long names are built in here. The short forms that device_space also accepts, such as
  // "G", are looked up as resource names.
  if (n == "DeviceGray" || n == "DeviceRGB" || n == "DeviceCMYK") return *device_space(n);
  if (resources) {
    auto it = resources->color_spaces.find(std::string(n));
    if (it != resources->color_spaces.end()) return it->second;
  }
  return kUnsupported;
}

ColorSpace color_space_from_object(Object o);

// [/Indexed base hival lookup] with its palette converted to RGB.
ColorSpace indexed_space(const std::vector<Object>& items, Object spaces) {
  if (items.size() != 4) return kUnsupported;
  ColorSpace base = kUnsupported;
  if (auto name = as_name(items[1])) {
    if (auto d = device_space(*name)) {
      base = *d;
    } else if (auto named = dict_get(spaces, "/" + *name)) {
      // A named base is looked up in the same /ColorSpace dictionary that holds the indexed space.
      base = color_space_from_object(*named);
    }
  } else {
    base = color_space_from_object(items[1]);
  }
  const std::size_t count = component_count(base);
  if (count == 0 || base.kind == ColorSpaceKind::Indexed) return kUnsupported;
  auto hival = as_int(items[2]);
  if (!hival || *hival < 0 || *hival > 255) return kUnsupported;
  Bytes lookup;
  if (auto s = as_string_bytes(items[3])) {
    lookup = std::move(*s);
  } else if (auto d = decode_stream(items[3], 65536)) {
    lookup = std::move(d->bytes);
  } else {
    return kUnsupported;
  }
  // `hival` is the last index, hence the + 1. The table may be shorter than it promises: 10 bytes
  // of RGB with hival 3 give min(3, 4) = 3 entries, and the tenth byte is left over. Zero entries
  // still make an indexed space, which is why readers of the palette check for an empty one.
  const std::size_t entries = std::min<std::size_t>(lookup.size() / count, static_cast<std::size_t>(*hival) + 1);
  auto palette = collect_palette_colours(std::span<const std::uint8_t>(lookup).first(entries * count), count);
  return shared_palette_variant(palette.has_value(), palette ? std::move(*palette) : std::vector<RgbColor>{});
}

// Accepts device names and two-element ICCBased arrays. The profile must be an indirect object,
// because its object id becomes part of the resulting space. The profile data is not read; just
// its /N decides how many components a colour has.
ColorSpace color_space_from_object(Object o) {
  if (auto name = as_name(o)) return device_space(*name).value_or(kUnsupported);
  auto items = as_array(o);
  if (!items || items->size() != 2 || as_name((*items)[0]) != "ICCBased") return kUnsupported;
  auto id = id_of((*items)[1]);
  if (!id) return kUnsupported;
  try {
    Object stream = (*items)[1];
    if (!stream.isStream()) return kUnsupported;
    auto n = dict_get(stream, "/N").and_then(as_f32);
    if (!n || !(*n == 1 || *n == 3 || *n == 4)) return kUnsupported;
    return ColorSpace{ColorSpaceKind::IccBased, static_cast<std::uint32_t>(*n), *id, {}};
  } catch (...) {
    return kUnsupported;
  }
}

// Works as a list of permitted keys: any key besides /SM, /OPM and /Type makes the state not
// plain, as does a value out of range or an exception while reading. An empty dictionary is plain.
bool ext_gstate_is_plain(Object o) {
  try {
    if (!o.isDictionary()) return false;
    for (auto [key, value] : o.getDictAsMap()) {
      if (key == "/SM") {
        auto v = as_f32(value);
        if (!v || !std::isfinite(*v) || *v > 1) return false;
      } else if (key == "/OPM") {
        auto v = as_int(value);
        if (!v || *v > 1) return false;
      } else if (key == "/Type") {
        if (as_name(value) != "ExtGState") return false;
      } else {
        return false;
      }
    }
    return true;
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<RgbColor> next_colour_from_bytes(std::span<const std::uint8_t> table, std::size_t& cursor,
                                               std::size_t components) {
  // Taking the smaller of cursor and size keeps the unsigned subtraction from wrapping when the
  // cursor is already past the end.
  if (components == 0 || components > 4 || table.size() - std::min(cursor, table.size()) < components)
    return std::nullopt;
  float c[4] = {0, 0, 0, 0};
  for (std::size_t k = 0; k < components; ++k) c[k] = static_cast<float>(table[cursor + k]) / 255.0f;
  // The cursor moves only after a full colour was available, so a failed call leaves it in place.
  cursor += components;
  return rgb_from_components(c, components);
}

// Bytes that do not fill a last colour are ignored: 7 bytes of three components give 2 colours. An
// empty table gives an empty palette, not a failure. Two components pass the range check but fail
// in rgb_from_components, so a table with at least one such colour yields nothing.
std::optional<std::vector<RgbColor>> collect_palette_colours(std::span<const std::uint8_t> table,
                                                             std::size_t components) {
  std::vector<RgbColor> palette;
  if (components == 0 || components > 4) return std::nullopt;
  for (std::size_t cursor = 0; cursor + components <= table.size();) {
    auto colour = next_colour_from_bytes(table, cursor, components);
    if (!colour) return std::nullopt;
    palette.push_back(*colour);
  }
  return palette;
}

ColorSpace shared_palette_variant(bool present, std::vector<RgbColor> palette) {
  if (!present) return kUnsupported;
  ColorSpace out{ColorSpaceKind::Indexed, 0, {}, {}};
  // Held by shared pointer, so copying the colour space into paint states does not copy the
  // palette.
  out.palette = std::make_shared<const std::vector<RgbColor>>(std::move(palette));
  return out;
}

// Accepts one, three or four finite components and clamps them to 0 to 1. For four, black is added
// to each ink before inverting: cyan 0.25 with black 0.5 leaves 1 - 0.75 = 0.25 of red, which is
// 64.
std::optional<RgbColor> rgb_from_components(const float* c, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i)
    if (!std::isfinite(c[i])) return std::nullopt;
  if (count == 1) {
    const std::uint8_t v = channel(c[0]);
    return RgbColor{v, v, v};
  }
  if (count == 3) return RgbColor{channel(c[0]), channel(c[1]), channel(c[2])};
  if (count == 4) {
    const float k = std::clamp(c[3], 0.0f, 1.0f);
    auto ch = [&](float x) { return channel(1.0f - std::min(std::clamp(x, 0.0f, 1.0f) + k, 1.0f)); };
    return RgbColor{ch(c[0]), ch(c[1]), ch(c[2])};
  }
  return std::nullopt;
}

// Keys lose their leading slash, since operators look the names up without it. emplace keeps an
// entry that is already there, so the order of calls decides which definition wins. If reading
// throws, the entries gathered so far stay.
void read_paint_resources(const Document&, Object resources, PaintResources& out) {
  if (auto spaces = dict_get(resources, "/ColorSpace")) {
    try {
      if (spaces->isDictionary())
        for (auto [key, value] : spaces->getDictAsMap()) {
          auto items = as_array(value);
          const bool indexed = items && !items->empty() &&
                               (as_name((*items)[0]) == "Indexed" || as_name((*items)[0]) == "I");
          out.color_spaces.emplace(key.substr(1), indexed ? indexed_space(*items, *spaces) : color_space_from_object(value));
        }
    } catch (...) {
    }
  }
  if (auto states = dict_get(resources, "/ExtGState")) {
    try {
      if (states->isDictionary())
        for (auto [key, value] : states->getDictAsMap()) out.plain_ext_gstates.emplace(key.substr(1), ext_gstate_is_plain(value));
    } catch (...) {
    }
  }
}

// Reads from the page upwards, so a name defined nearer to the page wins and ancestors only add
// names that are still absent. The depth limit ends the walk when /Parent links form a loop.
PaintResources page_paint_resources(const Document& document, Object page) {
  PaintResources out;
  for (int depth = 0; depth < 64 && is_dict(page); ++depth) {
    if (auto r = dict_get(page, "/Resources"); r && is_dict(*r)) read_paint_resources(document, *r, out);
    auto parent = dict_get(page, "/Parent");
    if (!parent) break;
    page = *parent;
  }
  return out;
}

namespace {
const ColorSpace kGray{ColorSpaceKind::DeviceGray, 0, {}, {}};
const ColorSpace kRgb{ColorSpaceKind::DeviceRGB, 0, {}, {}};
const ColorSpace kCmyk{ColorSpaceKind::DeviceCMYK, 0, {}, {}};
}  // namespace

// Applies one operator to the paint state; operators without a branch change nothing. There is
// none for q and Q, so saving and restoring the state is left to its holder.
void update_text_paint(TextPaintState& p, const Operation& op, const PaintResources* resources) {
  const OpName o = op.name();
  if (o == "g" || o == "rg" || o == "k") {
    p.fill_space = o == "g" ? kGray : o == "rg" ? kRgb : kCmyk;
    set_color(p.fill_space, op, p.fill_color, p.fill_rgb);
  } else if (o == "G" || o == "RG" || o == "K") {
    p.stroke_space = o == "G" ? kGray : o == "RG" ? kRgb : kCmyk;
    set_color(p.stroke_space, op, p.stroke_color, p.stroke_rgb);
  } else if (o == "cs" || o == "CS") {
    // Selecting a space sets its initial packed colour but leaves the exact colour unknown until
    // components follow. Until then is_stroke_emboldened answers false.
    const ColorSpace s = op.operands.empty() ? kUnsupported : space_from_operand(op.operands[0], resources);
    (o == "cs" ? p.fill_space : p.stroke_space) = s;
    (o == "cs" ? p.fill_color : p.stroke_color) = PaintColor{kUnsupported, {0, 0, 0, 0}};
    (o == "cs" ? p.fill_rgb : p.stroke_rgb) = initial_color(s);
  } else if (o == "sc" || o == "scn") {
    set_color(p.fill_space, op, p.fill_color, p.fill_rgb);
  } else if (o == "SC" || o == "SCN") {
    set_color(p.stroke_space, op, p.stroke_color, p.stroke_rgb);
  } else if (o == "Tr") {
    if (!op.operands.empty()) {
      if (auto v = op.operands[0].number()) {
        // The range is checked before the cast because converting an out-of-range float to an
        // integer is undefined in C++. Fractions are cut, so 2.5 becomes mode 2.
        p.render_mode = std::isnan(*v) ? 0 : *v >= 2147483647.0f ? 2147483647 : *v <= -2147483648.0f ? INT32_MIN
                                                                                                     : static_cast<std::int32_t>(*v);
        // The byte follows only whole modes from 0 to 7. After an operand of 9 it keeps its
        // earlier value although `render_mode` is 9.
        if (*v >= 0 && *v <= 7 && *v == std::floor(*v)) p.render_mode_byte = static_cast<std::uint8_t>(*v);
      }
    }
  } else if (o == "BT") {
    p.render_mode = 0;
    p.render_mode_byte = 0;
  } else if (o == "w") {
    // A width that is not a number is none: no stroke of it may pass for synthetic bold.
    const std::optional<float> w = op.operands.empty() ? std::nullopt : op.operands[0].number();
    p.line_width = w.value_or(std::numeric_limits<float>::quiet_NaN());
  } else if (o == "d") {
    // Only an empty dash array is known to draw solid strokes.
    const ContentArray* a = op.operands.empty() ? nullptr : op.operands[0].array();
    p.dash_solid = a != nullptr && a->empty();
  } else if (o == "gs") {
    const Bytes* name = op.operands.empty() ? nullptr : op.operands[0].name();
    bool plain = false;
    if (name && resources) {
      auto it = resources->plain_ext_gstates.find(std::string(as_text(*name)));
      plain = it != resources->plain_ext_gstates.end() && it->second;
    }
    // Once a state that is not plain, or not known, has been applied, later plain ones do not
    // bring the flag back, since they do not undo what it set.
    p.ext_gstate_plain = p.ext_gstate_plain && plain;
  }
}

// True when text is filled and stroked in the same colour with a line wide enough to thicken it.
// The checks before the width rule out whatever could make the stroke look different from the
// fill, or leave its width unknown.
bool is_stroke_emboldened(const TextPaintState& p, std::string_view text, std::string_view font_name, const Matrix& m,
                          float font_size) {
  // Modes 2 and 6 both fill and then stroke; 6 also adds the text to the clip.
  if (p.render_mode != 2 && p.render_mode != 6) return false;
  std::string lower(font_name);
  std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
  // Searching within the lowered name also finds these symbol fonts behind a subset prefix or
  // before a style suffix.
  for (std::string_view bad : {"wingdings", "webdings", "zapfdingbats"})
    if (lower.find(bad) != std::string::npos) return false;
  if (!p.ext_gstate_plain || !p.dash_solid) return false;
  if (p.fill_color.space.kind == ColorSpaceKind::Unsupported || p.stroke_color.space.kind == ColorSpaceKind::Unsupported)
    return false;
  if (p.fill_color.space != p.stroke_color.space) return false;
  for (std::size_t i = 0; i < 4; ++i)
    if (!(p.fill_color.components[i] == p.stroke_color.components[i])) return false;
  bool has_alnum = false;
  for (std::size_t i = 0; i < text.size() && !has_alnum;) {
    UChar32 cp;
    // Ill-formed UTF-8 gives a negative code point, which the next test skips. Numeric characters
    // beyond the digits count too, so a lone fraction is enough, while a bullet is not.
    U8_NEXT(reinterpret_cast<const std::uint8_t*>(text.data()), i, static_cast<std::int32_t>(text.size()), cp);
    if (cp >= 0 && (u_isalpha(cp) || u_hasBinaryProperty(cp, UCHAR_ALPHABETIC) || u_getNumericValue(cp) != U_NO_NUMERIC_VALUE))
      has_alnum = true;
  }
  if (!has_alnum) return false;
  if (!(std::isfinite(p.line_width) && p.line_width > 0 && std::isfinite(font_size) && font_size > 0)) return false;
  for (float v : m)
    if (!std::isfinite(v)) return false;
  // A zero determinant means the matrix flattens the glyphs to a line or a point.
  const float det = m[0] * m[3] - m[1] * m[2];
  if (!std::isfinite(det) || det == 0) return false;
  // Takes the smaller of the two axis scales, so a stretched matrix does not overstate the stroke.
  // At scale 1 and font size 12 the line must be at least 0.12 wide.
  const float w = p.line_width * std::min(std::hypot(m[0], m[1]), std::hypot(m[2], m[3]));
  return std::isfinite(w) && w >= 0.01f * font_size;
}

// Clip states are 0 for no clip, 1 for a known rectangle and 2 for a clip of unknown extent. Path
// operators build `pending_`, W only requests clipping, and the painting operator that ends the
// path applies it. `m` is the matrix in force for this operator.
void ClipTracker::track(const Operation& op, const Matrix& m) {
  const OpName o = op.name();
  if (o == "cm") {
    bool ok = op.operands.size() == 6;
    for (const ContentObject& x : op.operands) ok = ok && x.number() && std::isfinite(*x.number());
    if (!ok) current_ = ClipState{2};
  } else if (o == "re") {
    // Starts as unknown and becomes a rectangle only if it is the path's sole element so far, the
    // matrix has no rotation or skew, and the area is not empty.
    ClipState p{2};
    bool finite_ctm = std::all_of(m.begin(), m.end(), [](float v) { return std::isfinite(v); });
    if (!pending_ && op.operands.size() == 4 && finite_ctm && m[1] == 0 && m[2] == 0) {
      auto x = op.operands[0].number(), y = op.operands[1].number(), w = op.operands[2].number(),
           h = op.operands[3].number();
      if (x && y && w && h) {
        float x0 = m[0] * *x + m[4], x1 = m[0] * (*x + *w) + m[4];
        float y0 = m[3] * *y + m[5], y1 = m[3] * (*y + *h) + m[5];
        if (std::isfinite(x0) && std::isfinite(x1) && std::isfinite(y0) && std::isfinite(y1)) {
          // Negative extents or scales reverse the corners: with scale 2 and offset 10, x 5 and
          // width -3 give 20 and 14, stored as 14 to 20.
          if (x0 > x1) std::swap(x0, x1);
          if (y0 > y1) std::swap(y0, y1);
          if (x0 < x1 && y0 < y1) p = ClipState{1, x0, y0, x1, y1};
        }
      }
    }
    pending_ = p;
  } else if (o == "m" || o == "l" || o == "c" || o == "v" || o == "y" || o == "h") {
    // Any other path element makes the shape unknown, even after a rectangle.
    pending_ = ClipState{2};
  } else if (o == "W" || o == "W*") {
    clip_requested_ = true;
  } else if (o == "Tr") {
    if (!op.operands.empty())
      if (auto v = op.operands[0].number(); v && *v >= 4) {
        // Modes from 4 up add glyph shapes to the clip, and those are not followed here.
        current_ = ClipState{2};
        text_clip_pending_ = true;
      }
  } else if (o == "ET") {
    if (text_clip_pending_) {
      // Set again at the end of the text object, because a Q since the Tr may have restored an
      // earlier clip.
      current_ = ClipState{2};
      text_clip_pending_ = false;
    }
  } else if (o == "q") {
    if (saved_.size() < kMaxSavedStates) {
      saved_.push_back(current_);
    } else {
      // Saves beyond the cap are counted, so that their matching Q operators do not pop states
      // belonging to outer levels.
      ++overflow_saves_;
    }
  } else if (o == "Q") {
    if (overflow_saves_ > 0) {
      --overflow_saves_;  // the state pushed beyond the cap was not kept
      current_ = ClipState{2};
    } else if (saved_.empty()) {
      // A Q without a matching q leaves the clip unknown.
      current_ = ClipState{2};
    } else {
      current_ = saved_.back();
      saved_.pop_back();
    }
  } else if (o == "S" || o == "s" || o == "f" || o == "F" || o == "f*" || o == "B" || o == "B*" || o == "b" ||
             o == "b*" || o == "n") {
    if (clip_requested_) {
      const bool pending_rect = pending_ && pending_->state == 1;
      if (current_.state == 0) {
        current_ = pending_rect ? *pending_ : ClipState{2};
      } else if (current_.state == 1 && pending_rect) {
        // Two rectangles intersect: 0 to 100 with 50 to 200 leaves 50 to 100. An empty
        // intersection turns into the unknown state, which yields no box.
        ClipState r{1, std::max(current_.x0, pending_->x0), std::max(current_.y0, pending_->y0),
                    std::min(current_.x1, pending_->x1), std::min(current_.y1, pending_->y1)};
        current_ = (r.x0 < r.x1 && r.y0 < r.y1) ? r : ClipState{2};
      } else {
        current_ = ClipState{2};
      }
    }
    // The path ends with the painting operator whether or not it clipped, so the next one starts
    // empty.
    pending_.reset();
    clip_requested_ = false;
  }
}

// No clip and unknown clip both give an absent box, and is_outside_clip then keeps the run.
ClipBox ClipTracker::box() const {
  if (current_.state != 1) return {};
  return ClipBox{true, current_.x0, current_.y0, current_.x1, current_.y1};
}

// Judges only upright text with a measured width and a finite, positive extent; everything else
// counts as not outside.
bool is_outside_clip(const TextItem& t, const ClipBox& c) {
  if (!c.present || !t.kind.is_text() || !is_upright(t.rotation) || !t.measured_width) return false;
  if (!(t.width > 0) || !(t.height > 0)) return false;
  if (!std::isfinite(t.x) || !std::isfinite(t.y) || !std::isfinite(t.width) || !std::isfinite(t.height)) return false;
  // The run must clear the box by a quarter of its height. At height 12 the margin is 3: with the
  // box starting at 100, a run ending at 97 is outside and one ending at 98 is kept.
  const float m = 0.25f * t.height;
  return c.x0 >= t.x + t.width + m || c.x1 <= t.x - m || c.y0 >= t.y + t.height + m || c.y1 <= t.y - m;
}

// Entry i of `clips` is the clip under which item i was painted. Items beyond the end of `clips`
// are kept.
std::vector<bool> filter_clipped_runs(std::span<const TextItem> items, std::span<const ClipBox> clips) {
  std::vector<bool> keep(items.size(), true);
  const std::size_t n = std::min(items.size(), clips.size());
  const auto log = logger("pdf_kestrel::extractor::clip_boundaries");
  for (std::size_t i = 0; i < n; ++i) {
    if (!is_outside_clip(items[i], clips[i])) continue;
    keep[i] = false;
    if (log->should_log(spdlog::level::trace)) {
      const TextItem& t = items[i];
      log->trace("run painted outside its clip left out: {} chars at ({}, {}) {}x{}", utf8_char_count(t.text), t.x,
                 t.y, t.width, t.height);
    }
  }
  return keep;
}

// Item, clip and exclusion flag at the same index describe one run, so survivors move down
// together and keep their order. Returns the number of items removed; at 0 the lists are
// untouched.
std::size_t drop_clipped_runs(std::vector<TextItem>& items, std::vector<ClipBox>& clips, std::vector<bool>& excluded) {
  const std::vector<bool> keep = filter_clipped_runs(items, clips);
  const std::size_t count = static_cast<std::size_t>(std::count(keep.begin(), keep.end(), false));
  if (count == 0) return 0;
  std::size_t w = 0;
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (!keep[i]) continue;
    // Skipped until the first gap, which avoids moving an item onto itself.
    if (w != i) {
      items[w] = std::move(items[i]);
      if (i < clips.size()) clips[w] = clips[i];
      if (i < excluded.size()) excluded[w] = excluded[i];
    }
    ++w;
  }
  items.resize(w);
  clips.resize(std::min(clips.size(), w));
  excluded.resize(std::min(excluded.size(), w));
  return count;
}

}  // namespace pdf_kestrel
