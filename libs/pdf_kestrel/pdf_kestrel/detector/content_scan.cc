/*
 * Walks a masked content stream from left to right, counting operators and collecting the bytes of
 * shown strings and the names of fonts, while a graphics state follows matrices, clips, paths and
 * images. Entry is through scan_content_stream, which makes the mask, or scan_content_operators,
 * which is given one. Scanner::run picks a handler by an operator's first letter, and the handler
 * reads its operands backwards, down to a shared floor. With a watch, the scan may drop to counts
 * or fonts alone after a text show, and stops as uncertain when skipped operators could have
 * changed what a read found.
 */
#include "pdf_kestrel/detector/content_scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <string>

#include "pdf_kestrel/detector/content_mask.h"
#include "pdf_kestrel/detector/content_scan_internal.h"
#include "pdf_kestrel/loading/form_bbox_repair.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

using namespace content_scan_internal;

// The clip starts as a copy of page_box, so page_box has to be declared before clip: members are
// initialised in the order of declaration. The document is held by pointer and must outlive the
// state.
ContentScanState::ContentScanState(const Document& doc, const std::array<float, 4>& box, bool track)
    : document(&doc), tracking(track), page_box{box[0], box[1], box[2], box[3]}, clip(page_box) {}

// Each row is a 64-bit mask with one bit for a cell, so a cell covered several times still counts
// once.
std::size_t ContentScanState::covered_cells() const {
  std::size_t n = 0;
  for (std::uint64_t row : coverage) n += static_cast<std::size_t>(std::popcount(row));
  return n;
}

// ---- the scanner over one stream ----

namespace {

bool left_ok(ByteView m, std::size_t i) { return follows_token_boundary(m, i); }
// Stricter than left_ok: path operators are single letters, and after a delimiter such as a slash
// the same letter is a name.
bool left_space_only(ByteView m, std::size_t i) { return i == 0 || is_content_space(m[i - 1]); }
bool right_ok(ByteView m, std::size_t end) { return end >= m.size() || is_token_boundary(m[end]); }

// The length is checked first, so the subspan stays inside the stream. As a boundary is needed on
// both sides, sc does not match at the start of scn, and the order of names in a list does not
// matter.
bool match_operator(ByteView m, std::size_t i, std::string_view letters) {
  if (i + letters.size() > m.size()) return false;
  if (as_text(m.subspan(i, letters.size())) != letters) return false;
  return left_ok(m, i) && right_ok(m, i + letters.size());
}

// Holds views and references only, so the streams, sets and resources must outlive it. The two
// streams must have the same length, as a position found in masked is used in content.
struct Scanner {
  ContentScanState& s;
  ByteView content, masked;
  ScanByteSet& bytes;
  FontNameSet& fonts;
  const ResourceList& resources;
  OperatorCounts counts;
  // Position of the last operator that took its operands, or 0. Reads stop here, so one operator
  // cannot use another's operands again. It only rises. Path operators read down to it but leave
  // it where it is.
  std::size_t floor = 0;
  // Null asks for the full scan with the model on throughout.
  VerdictWatch* watch = nullptr;
  // Off once only counts, bytes and fonts are needed: then no operator changes the state.
  bool model = true;
  // Without the model, the last operator run() came to and did not act on.
  std::size_t passed = 0;

  void run();
  void fonts_only(std::size_t from);
  bool bounds_uncertain(std::size_t lowest, std::size_t i);
  void named_operator(std::size_t i, std::string_view op);
  void text_operator(std::size_t i, std::uint8_t second);
  void path_operator(std::size_t i);
  void path_end(bool fills, bool strokes, bool paints);
  void text_show(std::size_t i);
  std::size_t set_font(std::size_t i);
  void invoke_xobject(std::size_t i);
  bool pattern_operand_paints_image(std::size_t i);
};

// The first letters path_operator acts on: every other byte of the content skips the call.
constexpr std::array<bool, 256> kPathLetters = byte_table("mlcvyhrSsfFBbnW");

// Every byte that run() acts on: the first letters of the operators it reads, the quote
// operators and the path letters. Numbers, spaces and masked bytes, most of a stream, are
// passed over with one look-up.
constexpr std::array<bool, 256> kActedOn = [] {
  std::array<bool, 256> t = byte_table("BCDEGKQRScgkqrsT'\"");
  for (std::size_t b = 0; b < t.size(); ++b) t[b] = t[b] || kPathLetters[b];
  return t;
}();

void Scanner::run() {
  // The watch may arrive with its mind made up: an uncertain one gives zero counts at once, and
  // one that needs fonts alone skips the main loop.
  if (watch && watch->uncertain) return;
  if (watch && watch->need == ScanNeed::Fonts) return fonts_only(0);
  model = !watch || watch->need == ScanNeed::Everything;
  const std::size_t n = masked.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = masked[i];
    if (c == ' ') {
      // Blanked strings and comments are long runs of spaces, passed eight bytes at a time.
      while (i + 9 <= n && eight_spaces(masked, i + 1)) i += 8;
      continue;
    }
    if (!kActedOn[c]) continue;
    switch (c) {
      case 'B': case 'C': case 'D': case 'E': case 'G': case 'K': case 'Q': case 'R': case 'S':
      case 'c': case 'g': case 'k': case 'q': case 'r': case 's': {
        static constexpr std::string_view kNamed[] = {"cm", "Do", "sh",  "BI", "BT", "ET", "scn",
                                                      "sc", "SCN", "SC", "cs", "g",  "rg", "k",
                                                      "CS", "G",  "RG",  "K",  "q",  "Q"};
        for (std::string_view op : kNamed) {
          if (op[0] == c && match_operator(masked, i, op)) {
            // BI is handled without the model too, because inline images are among the counts. The
            // others would only change the state, so their position is noted for bounds_uncertain.
            if (model || op == "BI") {
              named_operator(i, op);
            } else {
              passed = i;
            }
            break;
          }
        }
        break;
      }
      case 'T':
        if (i + 1 < n) text_operator(i, masked[i + 1]);
        break;
      case '\'':
      case '"':
        if (left_ok(masked, i) && right_ok(masked, i + 1) && (i > floor)) {
          std::size_t p = i;
          while (p > floor && is_content_space(masked[p - 1])) --p;
          // A quote is an operator only when its operand ends like a string or an array. Otherwise
          // it is passed over and the floor stays.
          if (p > floor && (masked[p - 1] == ')' || masked[p - 1] == '>' || masked[p - 1] == ']')) {
            // Both quote operators go to the next line before they show text, so the move has to
            // come first.
            if (model) move_text_line(s, 0, -s.leading);
            text_show(i);
          }
        }
        break;
      default: break;
    }
    if (watch && watch->uncertain) return;
    if (watch && watch->need == ScanNeed::Fonts) return fonts_only(i + 1);
    // Reached after the switch as well, since c, s, S and B are operators themselves and also
    // begin longer ones. Where a longer one such as cs matched, path_operator finds no boundary
    // after the first letter and does nothing.
    if (kPathLetters[c]) path_operator(i);
  }
}

// Whether run() could act at `j` on an operator that moves the operand floor: the ones that read
// operands (the quotes and the two-letter text operators taken whatever precedes them).
bool may_move_floor(ByteView m, std::size_t j) {
  switch (m[j]) {
    case 'c': return match_operator(m, j, "cm");
    case 'D': return match_operator(m, j, "Do");
    case 's': return match_operator(m, j, "sc") || match_operator(m, j, "scn");
    case 'S': return match_operator(m, j, "SC") || match_operator(m, j, "SCN");
    case 'T':
      return j + 1 < m.size() && right_ok(m, j + 2) &&
             std::string_view("mdDLrfjJ").find(static_cast<char>(m[j + 1])) != std::string_view::npos;
    case '\'':
    case '"': return true;
    default: return false;
  }
}

// Once operators are passed over, the floor is the last one known, and they may have raised it:
// that matters only where one of them lies above the lowest position a read looked at. A scan
// that still counts comes to every operator and knows the last one it passed; one that reads only
// fonts looks at the bytes read for one.
bool Scanner::bounds_uncertain(std::size_t lowest, std::size_t i) {
  if (watch->need == ScanNeed::Counts) {
    // The last operator passed may be one that leaves the floor alone, such as q, so this errs
    // towards uncertain. With a lowest read at 10, an operator passed at 14 is enough.
    watch->uncertain = passed > lowest;
    return watch->uncertain;
  }
  static constexpr std::array<bool, 256> kFirstLetters = byte_table("cDsST'\"");
  for (std::size_t j = lowest + 1; j < i; ++j) {
    // A blanked string is most of an operand.
    while (j + 8 <= i && eight_spaces(masked, j)) j += 8;
    // The skip above can bring j up to i, so the limit is tested again before the byte is read.
    if (j < i && kFirstLetters[masked[j]] && may_move_floor(masked, j)) {
      watch->uncertain = true;
      return true;
    }
  }
  return false;
}

// The rest of a scan that needs only fonts: each font selection is read as run() reads it.
void Scanner::fonts_only(std::size_t from) {
  const std::size_t n = masked.size();
  for (std::size_t i = from; i + 1 < n; ++i) {
    // The last byte is left out of the search, so there is always a byte after the T that is
    // found.
    const auto* t = static_cast<const std::uint8_t*>(std::memchr(masked.data() + i, 'T', n - 1 - i));
    if (!t) return;
    i = static_cast<std::size_t>(t - masked.data());
    if (masked[i + 1] != 'f' || !right_ok(masked, i + 2)) continue;
    // The font is read first, because only the read tells how far down it looked. Its name may
    // already be in the set when the scan turns uncertain.
    if (bounds_uncertain(set_font(i), i)) return;
  }
}

void Scanner::named_operator(std::size_t i, std::string_view op) {
  if (op == "cm") {
    // With fewer than six numbers the operator is ignored and the floor stays, so its operands
    // remain readable for the next one.
    if (auto m = read_trailing_numbers<6>(masked, i, floor)) {
      concat_matrix(s, *m);
      floor = i;
    }
  } else if (op == "q") {
    push_graphics_state(s);
  } else if (op == "Q") {
    pop_graphics_state(s);
  } else if (op == "BT") {
    s.text_matrix_defined = false;
  } else if (op == "ET") {
    s.text_matrix_defined = false;
    flush_text_clip(s);
  } else if (op == "BI") {
    if (s.tracking) {
      // Counted in every mode, but placed only with the model, whose matrix and clip are otherwise
      // out of date.
      ++counts.inline_images;
      if (model) place_image(s);
    }
  } else if (op == "Do") {
    invoke_xobject(i);
  } else if (op == "sh") {
    // A shading has no path of its own and fills the current clip.
    if (s.clip.has_area()) paint_box(s, s.clip);
  } else if (op == "cs" || op == "g" || op == "rg" || op == "k") {
    // Choosing a colour space or a plain colour ends the use of a pattern, so later fills paint no
    // image until sc or scn names one again.
    s.fill_paints_image = false;
  } else if (op == "CS" || op == "G" || op == "RG" || op == "K") {
    s.stroke_paints_image = false;
  } else if (op == "sc" || op == "scn") {
    s.fill_paints_image = pattern_operand_paints_image(i);
  } else if (op == "SC" || op == "SCN") {
    s.stroke_paints_image = pattern_operand_paints_image(i);
  }
}

// Only a name operand selects a pattern. Plain colour numbers give false and leave the floor. The
// slash is put back because the reader strips it and resource keys carry it.
bool Scanner::pattern_operand_paints_image(std::size_t i) {
  auto name = name_operand_before(masked, i, floor);
  if (!name) return false;
  floor = i;
  return pattern_paints_image(s, resources, "/" + std::string(as_text(*name)));
}

void Scanner::invoke_xobject(std::size_t i) {
  auto name = name_operand_before(masked, i, floor);
  if (!name) return;
  // The floor rises before the tracking and look-up checks, so later operands are read alike
  // whether or not the object is found.
  floor = i;
  if (!s.tracking) return;
  auto hit = find_xobject(*s.document, resources, "/" + std::string(as_text(*name)));
  if (!hit) return;
  if (hit->image) {
    place_image(s);
  } else {
    expand_form(s, *hit, resources);
  }
}

void Scanner::text_operator(std::size_t i, std::uint8_t second) {
  static constexpr std::string_view kSecond = "*dDJjLfmr";
  if (kSecond.find(static_cast<char>(second)) == std::string_view::npos) return;
  if (!right_ok(masked, i + 2)) return;
  // TJ, Tj and Tf are taken whatever stands before them, so 12Tf is read as a font size and its
  // operator. These three also go on working without the model, as bytes and fonts depend on them.
  const bool needs_left = second != 'J' && second != 'j' && second != 'f';
  if (needs_left && !left_ok(masked, i)) return;
  if (!model && needs_left) {
    passed = i;
    return;
  }
  switch (second) {
    case 'm':
      if (auto m = read_trailing_numbers<6>(masked, i, floor)) {
        s.text_matrix = s.line_matrix = *m;
        s.text_matrix_defined = true;
        floor = i;
      }
      break;
    case 'd':
    case 'D':
      if (auto t = read_trailing_numbers<2>(masked, i, floor)) {
        // TD sets the leading as well: 0 -14 TD makes it 14, and a later T* then moves down by the
        // same 14.
        if (second == 'D') s.leading = -(*t)[1];
        move_text_line(s, (*t)[0], (*t)[1]);
        floor = i;
      }
      break;
    case '*': move_text_line(s, 0, -s.leading); break;
    case 'L':
      if (auto v = read_trailing_number(masked, i, floor)) {
        s.leading = *v;
        floor = i;
      }
      break;
    case 'r':
      if (auto v = read_trailing_number(masked, i, floor)) {
        floor = i;
        // The range is tested before the cast, since converting a double that does not fit is
        // undefined. A value such as 3.5 or 8 leaves the mode unchanged, though its operand is
        // used up.
        if (*v >= 0 && *v <= 7 && std::floor(*v) == *v) s.render_mode = static_cast<std::uint8_t>(*v);
      }
      break;
    case 'f':
      if (const std::size_t lowest = set_font(i); !model) bounds_uncertain(lowest, i);
      break;
    case 'j':
    case 'J': {
      std::size_t p = i;
      while (p > floor && is_content_space(masked[p - 1])) --p;
      if (p > floor && (masked[p - 1] == ')' || masked[p - 1] == '>' || masked[p - 1] == ']')) text_show(i);
      break;
    }
    default: break;
  }
}

// Returns the lowest position its reads looked at (`i` when no size is read).
std::size_t Scanner::set_font(std::size_t i) {
  // For "/F1 12 Tf" with i at 7, the walk below goes back over the space to 6, the digits to 4 and
  // the space to 3, which is the name's end. It then stops at 1, after the slash, so the name is
  // F1 and the lowest position 0.
  auto size = read_trailing_number(masked, i, floor);
  if (!size) return i;
  s.font_size = *size;
  std::size_t p = i;
  auto skip_space = [&] {
    while (p > floor && is_content_space(masked[p - 1])) --p;
  };
  skip_space();
  while (p > floor && (is_digit(masked[p - 1]) || masked[p - 1] == '-' || masked[p - 1] == '.' ||
                       masked[p - 1] == '+'))
    --p;
  skip_space();
  const std::size_t end = p;
  while (p > floor && masked[p - 1] != '/' && !is_content_space(masked[p - 1]) && masked[p - 1] != '(' &&
         masked[p - 1] != ')')
    --p;
  const std::size_t lowest = p > floor ? p - 1 : floor;
  // Without a slash, or with nothing after it, no font is added, but the size is kept and the
  // floor still rises.
  if (p > floor && masked[p - 1] == '/' && end > p) fonts.insert(decode_pdf_name_escapes(masked.subspan(p, end - p)));
  floor = i;
  return lowest;
}

// Called once the operand is known to end in ")", ">" or "]".
void Scanner::text_show(std::size_t i) {
  // The old floor is saved because this operand lies above it and below the new one. The floor
  // rises even for an empty string, which is not counted as a show.
  const std::size_t operand_floor = floor;
  floor = i;
  const std::size_t n = text_operand_byte_count(masked, content, i, operand_floor);
  if (n == 0) return;
  ++counts.text_shows;
  if (model) record_text_show(s, n);
  std::size_t close = i;
  while (close > operand_floor && is_content_space(masked[close - 1])) --close;
  // After the loop, close - 1 is the closing delimiter. Positions come from the masked copy, the
  // bytes themselves from content.
  const std::size_t lowest = collect_operand_bytes(content, masked, close - 1, operand_floor, bytes);
  if (!watch) return;
  // This comes before needs, so no decision rests on bytes that a moved floor might have ruled
  // out.
  if (!model && bounds_uncertain(lowest, i)) return;
  watch->need = watch->needs(counts, bytes, s);
  // The model is not turned on again in this scan, since the state has missed operators from here
  // on.
  if (watch->need != ScanNeed::Everything) model = false;
}

void Scanner::path_operator(std::size_t i) {
  const std::uint8_t c = masked[i];
  if (!left_space_only(masked, i)) return;
  const std::size_t n = masked.size();
  const bool starred = i + 1 < n && masked[i + 1] == '*';
  auto ends_at = [&](std::size_t len) { return right_ok(masked, i + len); };
  switch (c) {
    case 'm':
    case 'l':
      if (!ends_at(1)) return;
      // Counted before the operands are read, so an operator without valid numbers still counts
      // but adds no point. The operators v, y, b, B*, b*, n and W do not add to this count.
      ++counts.path_operators;
      if (!model) return;
      if (auto p = read_trailing_numbers<2>(masked, i, floor)) add_path_point(s, (*p)[0], (*p)[1]);
      return;
    case 'c':
      if (!ends_at(1)) return;
      ++counts.path_operators;
      if (!model) return;
      if (auto p = read_trailing_numbers<6>(masked, i, floor))
        for (int k = 0; k < 3; ++k) add_path_point(s, (*p)[2 * k], (*p)[2 * k + 1]);
      return;
    case 'v':
    case 'y':
      if (!ends_at(1) || !model) return;
      if (auto p = read_trailing_numbers<4>(masked, i, floor))
        for (int k = 0; k < 2; ++k) add_path_point(s, (*p)[2 * k], (*p)[2 * k + 1]);
      return;
    case 'h':
      if (ends_at(1)) ++counts.path_operators;
      return;
    case 'r':
      if (i + 1 < n && masked[i + 1] == 'e' && ends_at(2)) {
        ++counts.path_operators;
        if (!model) return;
        if (auto r = read_trailing_numbers<4>(masked, i, floor)) {
          const auto [x, y, w, h] = *r;
          // Width and height may be negative: 10 5 -4 3 re spans x from 6 to 10 and y from 5 to 8.
          // The corners are ordered before the matrix is applied.
          if (auto b = transform_box(s.ctm, {std::min(x, x + w), std::min(y, y + h), std::max(x, x + w),
                                             std::max(y, y + h)}))
            s.path_box = s.path_box ? unite(*s.path_box, *b) : *b;
        }
      }
      return;
    case 'S':
    case 's':
      if (!ends_at(1)) return;
      ++counts.path_operators;
      path_end(false, true, true);
      return;
    case 'f':
      if (starred ? !ends_at(2) : !ends_at(1)) return;
      ++counts.path_operators;
      path_end(true, false, true);
      return;
    case 'F':
      if (!ends_at(1)) return;
      ++counts.path_operators;
      path_end(true, false, true);
      return;
    case 'B':
    case 'b':
      if (starred ? !ends_at(2) : !ends_at(1)) return;
      if (c == 'B' && !starred) ++counts.path_operators;
      path_end(true, true, true);
      return;
    case 'n':
      // Paints nothing, but still applies a waiting clip and drops the path, as in the usual W n.
      if (ends_at(1)) path_end(false, false, false);
      return;
    case 'W':
      // The clip does not change yet: it takes effect when the path ends, after that path is
      // painted.
      if (model && (starred ? ends_at(2) : ends_at(1))) s.clip_pending = true;
      return;
    default: return;
  }
}

// The order matters: the path is painted under the old clip, then a pending clip is applied, then
// the path is dropped so that the next one starts empty.
void Scanner::path_end(bool fills, bool strokes, bool paints) {
  if (!model) return;
  if (paints && s.clip.has_area() && s.path_box && touches(*s.path_box, s.clip)) {
    paint_box(s, intersect(*s.path_box, s.clip));
  }
  if (((fills && s.fill_paints_image) || (strokes && s.stroke_paints_image)) && s.path_box) {
    const ScanBox inside = intersect(*s.path_box, s.clip);
    if (inside.has_area()) {
      s.image_seen = true;
      // Areas add up path by path, so an overlap is counted again here.
      s.image_area += inside.width() * inside.height();
      mark_coverage(s, inside);
    }
  }
  if (s.clip_pending) {
    std::optional<ScanBox> inside;
    if (s.path_box) inside = intersect(*s.path_box, s.clip);
    if (inside && inside->has_area()) {
      s.clip = *inside;
    } else {
      // A clip path that is missing or wholly outside leaves nothing visible. The clip shrinks to
      // a point without area, and later paints fail their has_area test.
      s.clip.x1 = s.clip.x0;
      s.clip.y1 = s.clip.y0;
    }
    s.clip_pending = false;
  }
  s.path_box.reset();
}

}  // namespace

std::optional<Object> resources_of(const Document& document, Object object) {
  auto r = dict_lookup(object, "/Resources");
  if (!r) return std::nullopt;
  return deref_dict(document, r->value);
}

std::optional<Bytes> decoded_content_within(Object stream, std::size_t limit) {
  if (!is_stream(stream)) return std::nullopt;
  if (!dict_get(stream, "/Filter")) {
    // One byte past the limit tells "exactly the limit" from "over it".
    auto raw = raw_stream(stream, limit + 1);
    if (!raw || raw->size() > limit) return std::nullopt;
    return raw;
  }
  // The extra byte is asked of the decoder too: a limit of 100 asks for 101, so a result of 101 is
  // refused and one of 100 passes the size test.
  auto decoded = decode_stream(stream, limit + 1);
  if (!decoded || decoded->bytes.size() > limit) return std::nullopt;
  if (decoded->truncated && decoded->decoded) return std::nullopt;
  return std::move(decoded->bytes);
}

OperatorCounts scan_content_operators(ContentScanState& state, ByteView content, ByteView masked, ScanByteSet& bytes,
                                      FontNameSet& fonts, const ResourceList& resources, VerdictWatch* watch) {
  // The values follow the order of Scanner's members: empty counts, a floor of 0, then the watch.
  // The model flag and passed keep their defaults, so a member added in between has to be added
  // here too.
  Scanner scanner{state, content, masked, bytes, fonts, resources, {}, 0, watch};
  scanner.run();
  return scanner.counts;
}

OperatorCounts scan_content_stream(ContentScanState& state, ByteView content, ScanByteSet& bytes, FontNameSet& fonts,
                                   const ResourceList& resources, VerdictWatch* watch) {
  const Document& doc = *state.document;
  // The masked copy lives until the scan returns, as the scanner only views it. The resolver looks
  // up colour spaces in the same resources the operators use, which gives the size of an inline
  // image with a named space.
  const Bytes masked = mask_content_stream(content, [&](ByteView name) {
    return named_colour_space_components(doc, resources, as_text(name));
  });
  return scan_content_operators(state, content, masked, bytes, fonts, resources, watch);
}

}  // namespace pdf_kestrel
