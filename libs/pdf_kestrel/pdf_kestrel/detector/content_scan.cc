#include "pdf_kestrel/detector/content_scan.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <string>

#include "pdf_kestrel/detector/content_mask.h"
#include "pdf_kestrel/loading/form_bbox_repair.h"
#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/reader/object_access.h"

namespace pdf_kestrel {

bool is_pdf_delimiter(std::uint8_t b) { return is_pdf_delimiter_or_whitespace(b); }

ContentScanState::ContentScanState(const Document& doc, const std::array<float, 4>& box, bool track)
    : document(&doc), tracking(track), page_box{box[0], box[1], box[2], box[3]}, clip(page_box) {}

std::size_t ContentScanState::covered_cells() const {
  std::size_t n = 0;
  for (std::uint64_t row : coverage) n += static_cast<std::size_t>(std::popcount(row));
  return n;
}

namespace {

// ---- geometry ----

std::optional<ScanBox> transform_box(const ScanMatrix& m, const ScanBox& b) {
  const double xs[4] = {b.x0, b.x1, b.x0, b.x1}, ys[4] = {b.y0, b.y0, b.y1, b.y1};
  ScanBox out{INFINITY, INFINITY, -INFINITY, -INFINITY};
  for (int k = 0; k < 4; ++k) {
    const double x = m[0] * xs[k] + m[2] * ys[k] + m[4];
    const double y = m[1] * xs[k] + m[3] * ys[k] + m[5];
    if (!std::isfinite(x) || !std::isfinite(y)) return std::nullopt;
    out.x0 = std::min(out.x0, x);
    out.x1 = std::max(out.x1, x);
    out.y0 = std::min(out.y0, y);
    out.y1 = std::max(out.y1, y);
  }
  return out;
}

ScanBox intersect(const ScanBox& a, const ScanBox& b) {
  return {std::max(a.x0, b.x0), std::max(a.y0, b.y0), std::min(a.x1, b.x1), std::min(a.y1, b.y1)};
}
ScanBox unite(const ScanBox& a, const ScanBox& b) {
  return {std::min(a.x0, b.x0), std::min(a.y0, b.y0), std::max(a.x1, b.x1), std::max(a.y1, b.y1)};
}
bool touches(const ScanBox& a, const ScanBox& b) {
  return a.x0 <= b.x1 && b.x0 <= a.x1 && a.y0 <= b.y1 && b.y0 <= a.y1;
}

// M × N: M applied first.
ScanMatrix multiply(const ScanMatrix& m, const ScanMatrix& n) {
  return {m[0] * n[0] + m[1] * n[2],        m[0] * n[1] + m[1] * n[3],        m[2] * n[0] + m[3] * n[2],
          m[2] * n[1] + m[3] * n[3],        m[4] * n[0] + m[5] * n[2] + n[4], m[4] * n[1] + m[5] * n[3] + n[5]};
}

void concat_matrix(ContentScanState& s, const ScanMatrix& m) { s.ctm = multiply(m, s.ctm); }

void add_path_point(ContentScanState& s, double x, double y) {
  auto p = transform_box(s.ctm, {x, y, x, y});
  if (!p) return;
  s.path_box = s.path_box ? unite(*s.path_box, *p) : *p;
}

void move_text_line(ContentScanState& s, double tx, double ty) {
  const ScanMatrix base = s.text_matrix_defined ? s.line_matrix : ScanMatrix{1, 0, 0, 1, 0, 0};
  ScanMatrix m = base;
  m[4] = tx * base[0] + ty * base[2] + base[4];
  m[5] = tx * base[1] + ty * base[3] + base[5];
  s.text_matrix = s.line_matrix = m;
  s.text_matrix_defined = true;
}

void mark_coverage(ContentScanState& s, const ScanBox& b) {
  const ScanBox& p = s.page_box;
  const double w = p.width() / 64.0, h = p.height() / 64.0;
  if (!(w > 0) || !(h > 0)) return;
  const double c0 = std::max(0.0, std::ceil((b.x0 - p.x0) / w - 0.5));
  const double c1 = std::min(63.0, std::floor((b.x1 - p.x0) / w - 0.5));
  const double r0 = std::max(0.0, std::ceil((b.y0 - p.y0) / h - 0.5));
  const double r1 = std::min(63.0, std::floor((b.y1 - p.y0) / h - 0.5));
  if (!(c0 <= c1) || !(r0 <= r1)) return;
  const int first = static_cast<int>(c0), last = static_cast<int>(c1);
  const std::uint64_t bits = (last - first == 63 ? ~0ULL : ((1ULL << (last - first + 1)) - 1)) << first;
  for (int r = static_cast<int>(r0); r <= static_cast<int>(r1); ++r) s.coverage[static_cast<std::size_t>(r)] |= bits;
}

// ---- clip text ----

void merge_extent(RegionExtent& into, const RegionExtent& x) {
  using K = RegionExtent::Kind;
  if (into.kind == K::Unknown || x.kind == K::Empty) return;
  if (x.kind == K::Unknown || into.kind == K::Empty) {
    into = x;
    return;
  }
  into.box = unite(into.box, x.box);
}

bool region_filter_admits(const ClipTextRecord& record, const RegionExtent& paint) {
  using K = RegionExtent::Kind;
  if (record.extent.kind == K::Unknown) return true;
  if (record.extent.kind == K::Empty) return false;
  return paint.kind == K::Unknown || (paint.kind == K::Box && touches(paint.box, record.extent.box));
}

// Painting inside a text clip shows through the text: those shows are no longer invisible.
void paint_region(ContentScanState& s, const RegionExtent& paint) {
  if (s.active_clip_text == 0) return;
  std::uint32_t removed = 0;
  auto sweep = [&](std::vector<ClipTextRecord>& list) {
    std::erase_if(list, [&](const ClipTextRecord& r) {
      if (!region_filter_admits(r, paint)) return false;
      removed += r.count;
      return true;
    });
  };
  sweep(s.clip_text);
  for (SavedScanState& saved : s.saved) sweep(saved.clip_text);
  s.invisible_text_shows -= std::min(s.invisible_text_shows, removed);
  s.active_clip_text -= std::min(s.active_clip_text, removed);
}
void paint_box(ContentScanState& s, const ScanBox& b) { paint_region(s, {RegionExtent::Kind::Box, b}); }

void flush_text_clip(ContentScanState& s) {
  if (s.text_clip_count == 0) return;
  if (s.clip_text.size() < kMaxClipTextRecords) {
    s.clip_text.push_back({s.text_clip_extent, s.text_clip_count});
  } else {
    s.clip_text.back().count += s.text_clip_count;
    merge_extent(s.clip_text.back().extent, s.text_clip_extent);
  }
  s.active_clip_text += s.text_clip_count;
  s.text_clip_count = 0;
  s.text_clip_extent = {};
}

// ---- saved states ----

void push_graphics_state(ContentScanState& s) {
  if (s.saved.size() >= kMaxSavedStates) {
    ++s.overflow;
    s.incomplete = true;
    return;
  }
  s.saved.push_back({s.ctm, s.clip, s.fill_paints_image, s.stroke_paints_image, s.render_mode, s.font_size, s.leading,
                     std::move(s.clip_text)});
  s.clip_text.clear();
}

void pop_graphics_state(ContentScanState& s) {
  if (s.overflow > 0) {
    --s.overflow;
    return;
  }
  if (s.saved.size() <= s.stack_floor) return;
  for (const ClipTextRecord& r : s.clip_text) s.active_clip_text -= std::min(s.active_clip_text, r.count);
  SavedScanState& top = s.saved.back();
  s.clip_text = std::move(top.clip_text);
  s.ctm = top.ctm;
  s.clip = top.clip;
  s.fill_paints_image = top.fill_paints_image;
  s.stroke_paints_image = top.stroke_paints_image;
  s.render_mode = top.render_mode;
  s.font_size = top.font_size;
  s.leading = top.leading;
  s.saved.pop_back();
}

// ---- text ----

std::optional<ScanBox> text_show_box(const ContentScanState& s, std::size_t n) {
  if (!s.font_size || !s.text_matrix_defined) return std::nullopt;
  const double size = std::abs(*s.font_size);
  return transform_box(multiply(s.text_matrix, s.ctm), {0, -0.25 * size, static_cast<double>(n) * 0.5 * size, size});
}

void record_text_show(ContentScanState& s, std::size_t n) {
  ++s.text_shows_seen;
  if (s.render_mode == 3) ++s.invisible_text_shows;
  if (s.render_mode == 7) {
    ++s.invisible_text_shows;
    ++s.text_clip_count;
    RegionExtent extent{RegionExtent::Kind::Unknown, {}};
    if (auto b = text_show_box(s, n)) {
      const ScanBox inside = intersect(*b, s.clip);
      extent = inside.has_area() ? RegionExtent{RegionExtent::Kind::Box, inside} : RegionExtent{};
    }
    merge_extent(s.text_clip_extent, extent);
  } else if (s.render_mode != 3 && s.active_clip_text > 0) {
    if (auto b = text_show_box(s, n)) {
      const ScanBox inside = intersect(*b, s.clip);
      if (inside.has_area()) paint_box(s, inside);
    } else {
      paint_region(s, {RegionExtent::Kind::Unknown, {}});
    }
  }
  if (s.font_size && s.text_matrix_defined) {
    const double advance = static_cast<double>(n) * std::abs(*s.font_size) * 0.5;
    s.text_matrix[4] += s.text_matrix[0] * advance;
    s.text_matrix[5] += s.text_matrix[1] * advance;
  }
}

int hex_digit(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The bytes of a literal between `open` and `close` as written (white space left out).
void collect_literal(ByteView content, std::size_t open, std::size_t close, ScanByteSet& out) {
  for (std::size_t k = open + 1; k < close; ++k) {
    const std::uint8_t b = content[k];
    if (b != 0x09 && b != 0x0A && b != 0x0C && b != 0x0D && b != 0x20) out.set(b);
  }
}

void collect_hex(ByteView content, std::size_t open, std::size_t close, ScanByteSet& out) {
  int pending = -1;
  bool pending_bad = false;
  for (std::size_t k = open + 1; k < close; ++k) {
    if (is_content_space(content[k])) continue;
    const int d = hex_digit(content[k]);
    if (pending < 0 && !pending_bad) {
      pending = d;
      pending_bad = d < 0;
      continue;
    }
    if (!pending_bad && d >= 0) {
      const std::uint8_t v = static_cast<std::uint8_t>(pending * 16 + d);
      if (v != 0x00 && v != 0x09 && v != 0x0A && v != 0x20) out.set(v);
    }
    pending = -1;
    pending_bad = false;
  }
}

// Positions are the same in the masked copy, where strings are blanked between their delimiters.
void collect_operand_bytes(ByteView content, ByteView masked, std::size_t close, std::size_t floor, ScanByteSet& out) {
  auto back_to = [&](std::uint8_t want, std::size_t before) -> std::optional<std::size_t> {
    for (std::size_t k = before; k > floor; --k)
      if (masked[k - 1] == want) return k - 1;
    return std::nullopt;
  };
  auto element = [&](std::size_t open, std::size_t end) {
    if (masked[open] == '(') {
      collect_literal(content, open, end, out);
    } else {
      collect_hex(content, open, end, out);
    }
  };
  const std::uint8_t c = masked[close];
  if (c == ')' || c == '>') {
    if (auto open = back_to(c == ')' ? '(' : '<', close)) element(*open, close);
    return;
  }
  auto open = back_to('[', close);
  if (!open) return;
  for (std::size_t k = *open + 1; k < close; ++k) {
    if (masked[k] != '(' && masked[k] != '<') continue;
    const std::uint8_t end_byte = masked[k] == '(' ? ')' : '>';
    std::size_t e = k + 1;
    while (e < close && masked[e] != end_byte) ++e;
    if (e >= close) return;
    element(k, e);
    k = e;
  }
}

// ---- the scanner over one stream ----

bool left_ok(ByteView m, std::size_t i) { return follows_token_boundary(m, i); }
bool left_space_only(ByteView m, std::size_t i) { return i == 0 || is_content_space(m[i - 1]); }
bool right_ok(ByteView m, std::size_t end) { return end >= m.size() || is_token_boundary(m[end]); }

bool match_operator(ByteView m, std::size_t i, std::string_view letters) {
  if (i + letters.size() > m.size()) return false;
  if (as_text(m.subspan(i, letters.size())) != letters) return false;
  return left_ok(m, i) && right_ok(m, i + letters.size());
}

struct Scanner {
  ContentScanState& s;
  ByteView content, masked;
  ScanByteSet& bytes;
  FontNameSet& fonts;
  const ResourceList& resources;
  OperatorCounts counts;
  std::size_t floor = 0;

  void run();
  void named_operator(std::size_t i, std::string_view op);
  void text_operator(std::size_t i, std::uint8_t second);
  void path_operator(std::size_t i);
  void path_end(bool fills, bool strokes, bool paints);
  void text_show(std::size_t i);
  void set_font(std::size_t i);
  void invoke_xobject(std::size_t i);
  bool pattern_operand_paints_image(std::size_t i);
};

void place_image(ContentScanState& s) {
  s.image_seen = true;
  auto box = transform_box(s.ctm, {0, 0, 1, 1});
  if (!box) return;
  const ScanBox inside = intersect(*box, s.clip);
  if (!inside.has_area()) return;
  paint_box(s, inside);
  const double det = std::abs(s.ctm[0] * s.ctm[3] - s.ctm[1] * s.ctm[2]);
  s.image_area += std::min(inside.width() * inside.height(), det);
  mark_coverage(s, inside);
}

struct XObjectHit {
  bool image = false;
  Object stream;
  ObjectId id;
};

std::optional<XObjectHit> find_xobject(const Document& doc, const ResourceList& resources, const std::string& key) {
  for (const Object& r : resources) {
    auto dict = dict_lookup(r, "/XObject").and_then([&](const Lookup& l) { return deref_dict(doc, l.value); });
    if (!dict) continue;
    auto entry = dict_lookup(*dict, key);
    if (!entry) continue;
    if (!entry->reference || !entry->target || !is_stream(entry->value)) return std::nullopt;
    auto subtype = dict_get(entry->value, "/Subtype").and_then(as_name);
    if (subtype == "Image") return XObjectHit{true, entry->value, *entry->target};
    if (subtype == "Form") return XObjectHit{false, entry->value, *entry->target};
    return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::pair<ObjectId, Object>> find_pattern(const Document& doc, const ResourceList& resources,
                                                        const std::string& key) {
  for (const Object& r : resources) {
    auto dict = dict_lookup(r, "/Pattern").and_then([&](const Lookup& l) { return deref_dict(doc, l.value); });
    if (!dict) continue;
    auto entry = dict_lookup(*dict, key);
    if (!entry) continue;
    if (!entry->reference || !entry->target) return std::nullopt;
    auto target = doc.object(*entry->target);
    if (!target) return std::nullopt;
    return std::pair{*entry->target, *target};
  }
  return std::nullopt;
}

std::optional<Bytes> read_form_content(ContentScanState& s, Object stream) {
  if (s.budget_exhausted) return std::nullopt;
  const std::uint64_t left = s.content_budget > s.content_used ? s.content_budget - s.content_used : 0;
  const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(left, kNestedReadLimit));
  auto bytes = decoded_content_within(stream, limit);
  if (!bytes) {
    s.budget_exhausted = s.incomplete = true;
    return std::nullopt;
  }
  s.content_used += bytes->size();
  return bytes;
}

void expand_form(ContentScanState& s, const XObjectHit& form, const ResourceList& outer) {
  if (std::ranges::find(s.active_forms, form.id) != s.active_forms.end()) return;
  if (s.invocations >= kMaxNestedExpansions || s.saved.size() >= kMaxSavedStates) {
    s.incomplete = true;
    return;
  }
  ++s.invocations;
  const std::size_t outer_floor = s.stack_floor;
  push_graphics_state(s);
  s.stack_floor = s.saved.size();
  const Document& doc = *s.document;
  [&] {
    if (auto m = read_number_array_6(doc, form.stream, "/Matrix")) concat_matrix(s, *m);
    // A box without area would clip away all the form draws, its text included.
    const auto box = is_degenerate_form_bbox(form.id, form.stream) ? std::optional(kWidenedFormBox)
                                                                   : read_number_array_4(doc, form.stream, "/BBox");
    if (const auto& b = box) {
      auto mapped = transform_box(s.ctm, {(*b)[0], (*b)[1], (*b)[2], (*b)[3]});
      if (!mapped) return;
      const ScanBox inside = intersect(*mapped, s.clip);
      if (!inside.has_area()) return;
      s.clip = inside;
    }
    const std::optional<Object> own = resources_of(doc, form.stream);
    ResourceList body_resources;
    if (own) body_resources.push_back(*own);
    body_resources.insert(body_resources.end(), outer.begin(), outer.end());

    std::shared_ptr<const FormContent> body;
    if (auto it = s.form_cache.find(form.id); it != s.form_cache.end()) {
      body = it->second;
      if (s.budget_exhausted || s.content_used + body->content.size() > s.content_budget) {
        s.budget_exhausted = s.incomplete = true;
        return;
      }
      s.content_used += body->content.size();
    } else {
      auto content = read_form_content(s, form.stream);
      if (!content) return;
      bool inherited = false;
      Bytes masked = mask_content_stream(*content, [&](ByteView name) -> std::optional<std::uint32_t> {
        const std::string key(as_text(name));
        if (own) {
          if (auto space = find_named_colour_space(doc, *own, key)) return colour_space_components(doc, *space);
        }
        inherited = true;
        return named_colour_space_components(doc, outer, key);
      });
      auto made = std::make_shared<const FormContent>(FormContent{std::move(*content), std::move(masked)});
      const std::size_t size = made->content.size() + made->masked.size();
      if (!inherited && s.form_cache_bytes + size <= kFormCacheLimit) {
        s.form_cache.emplace(form.id, made);
        s.form_cache_bytes += size;
      }
      body = std::move(made);
    }
    s.active_forms.push_back(form.id);
    ScanByteSet body_bytes;
    FontNameSet body_fonts;
    scan_content_operators(s, body->content, body->masked, body_bytes, body_fonts, body_resources);
    s.active_forms.pop_back();
  }();
  while (s.overflow > 0 || s.saved.size() > s.stack_floor) pop_graphics_state(s);
  s.stack_floor = outer_floor;
  pop_graphics_state(s);
}

bool pattern_paints_image(ContentScanState& s, const ResourceList& resources, const std::string& key) {
  if (!s.follow_patterns) return false;
  const Document& doc = *s.document;
  auto pattern = find_pattern(doc, resources, key);
  if (!pattern) return false;
  const auto memo_key = std::pair{pattern->first, s.active_forms};
  if (auto it = s.pattern_memo.find(memo_key); it != s.pattern_memo.end()) return it->second;
  if (s.invocations >= kMaxNestedExpansions) {
    s.incomplete = true;
    return false;
  }
  // A pattern that paints with itself, directly or through others, would nest without end.
  if (std::ranges::find(s.active_patterns, pattern->first) != s.active_patterns.end()) return false;
  if (s.active_patterns.size() >= kMaxNestedPatterns) {
    s.incomplete = true;
    return false;
  }
  ++s.invocations;
  bool answer = false;
  const Object& object = pattern->second;
  if (is_stream(object) && dict_get(object, "/PatternType").and_then(as_int) == 1) {
    auto content = read_form_content(s, object);
    if (!content) return false;
    ContentScanState child(doc, {0, 0, 612, 792}, true);
    child.content_used = s.content_used;
    child.content_budget = s.content_budget;
    child.invocations = s.invocations;
    child.active_patterns = s.active_patterns;
    child.active_patterns.push_back(pattern->first);
    ResourceList child_resources;
    if (auto own = resources_of(doc, object)) child_resources.push_back(*own);
    child_resources.insert(child_resources.end(), resources.begin(), resources.end());
    ScanByteSet child_bytes;
    FontNameSet child_fonts;
    scan_content_stream(child, *content, child_bytes, child_fonts, child_resources);
    s.invocations = child.invocations;
    s.content_used = child.content_used;
    s.budget_exhausted |= child.budget_exhausted;
    s.incomplete |= child.incomplete;
    answer = child.image_seen;
  }
  s.pattern_memo[memo_key] = answer;
  return answer;
}

// The first letters path_operator acts on: every other byte of the content skips the call.
constexpr std::array<bool, 256> kPathLetters = [] {
  std::array<bool, 256> t{};
  for (char c : std::string_view("mlcvyhrSsfFBbnW")) t[static_cast<std::uint8_t>(c)] = true;
  return t;
}();

void Scanner::run() {
  const std::size_t n = masked.size();
  for (std::size_t i = 0; i < n; ++i) {
    const std::uint8_t c = masked[i];
    switch (c) {
      case 'B': case 'C': case 'D': case 'E': case 'G': case 'K': case 'Q': case 'R': case 'S':
      case 'c': case 'g': case 'k': case 'q': case 'r': case 's': {
        static constexpr std::string_view kNamed[] = {"cm", "Do", "sh",  "BI", "BT", "ET", "scn",
                                                      "sc", "SCN", "SC", "cs", "g",  "rg", "k",
                                                      "CS", "G",  "RG",  "K",  "q",  "Q"};
        for (std::string_view op : kNamed) {
          if (op[0] == c && match_operator(masked, i, op)) {
            named_operator(i, op);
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
          if (p > floor && (masked[p - 1] == ')' || masked[p - 1] == '>' || masked[p - 1] == ']')) {
            move_text_line(s, 0, -s.leading);
            text_show(i);
          }
        }
        break;
      default: break;
    }
    if (kPathLetters[c]) path_operator(i);
  }
}

void Scanner::named_operator(std::size_t i, std::string_view op) {
  if (op == "cm") {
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
      ++counts.inline_images;
      place_image(s);
    }
  } else if (op == "Do") {
    invoke_xobject(i);
  } else if (op == "sh") {
    if (s.clip.has_area()) paint_box(s, s.clip);
  } else if (op == "cs" || op == "g" || op == "rg" || op == "k") {
    s.fill_paints_image = false;
  } else if (op == "CS" || op == "G" || op == "RG" || op == "K") {
    s.stroke_paints_image = false;
  } else if (op == "sc" || op == "scn") {
    s.fill_paints_image = pattern_operand_paints_image(i);
  } else if (op == "SC" || op == "SCN") {
    s.stroke_paints_image = pattern_operand_paints_image(i);
  }
}

bool Scanner::pattern_operand_paints_image(std::size_t i) {
  auto name = name_operand_before(masked, i, floor);
  if (!name) return false;
  floor = i;
  return pattern_paints_image(s, resources, "/" + std::string(as_text(*name)));
}

void Scanner::invoke_xobject(std::size_t i) {
  auto name = name_operand_before(masked, i, floor);
  if (!name) return;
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
  const bool needs_left = second != 'J' && second != 'j' && second != 'f';
  if (needs_left && !left_ok(masked, i)) return;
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
        if (*v >= 0 && *v <= 7 && std::floor(*v) == *v) s.render_mode = static_cast<std::uint8_t>(*v);
      }
      break;
    case 'f': set_font(i); break;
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

void Scanner::set_font(std::size_t i) {
  auto size = read_trailing_number(masked, i, floor);
  if (!size) return;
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
  if (p > floor && masked[p - 1] == '/' && end > p) fonts.insert(decode_pdf_name_escapes(masked.subspan(p, end - p)));
  floor = i;
}

// Called once the operand is known to end in ")", ">" or "]".
void Scanner::text_show(std::size_t i) {
  const std::size_t operand_floor = floor;
  floor = i;
  const std::size_t n = text_operand_byte_count(masked, content, i, operand_floor);
  if (n == 0) return;
  ++counts.text_shows;
  record_text_show(s, n);
  std::size_t close = i;
  while (close > operand_floor && is_content_space(masked[close - 1])) --close;
  collect_operand_bytes(content, masked, close - 1, operand_floor, bytes);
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
      ++counts.path_operators;
      if (auto p = read_trailing_numbers<2>(masked, i, floor)) add_path_point(s, (*p)[0], (*p)[1]);
      return;
    case 'c':
      if (!ends_at(1)) return;
      ++counts.path_operators;
      if (auto p = read_trailing_numbers<6>(masked, i, floor))
        for (int k = 0; k < 3; ++k) add_path_point(s, (*p)[2 * k], (*p)[2 * k + 1]);
      return;
    case 'v':
    case 'y':
      if (!ends_at(1)) return;
      if (auto p = read_trailing_numbers<4>(masked, i, floor))
        for (int k = 0; k < 2; ++k) add_path_point(s, (*p)[2 * k], (*p)[2 * k + 1]);
      return;
    case 'h':
      if (ends_at(1)) ++counts.path_operators;
      return;
    case 'r':
      if (i + 1 < n && masked[i + 1] == 'e' && ends_at(2)) {
        ++counts.path_operators;
        if (auto r = read_trailing_numbers<4>(masked, i, floor)) {
          const auto [x, y, w, h] = *r;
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
      if (ends_at(1)) path_end(false, false, false);
      return;
    case 'W':
      if (starred ? ends_at(2) : ends_at(1)) s.clip_pending = true;
      return;
    default: return;
  }
}

void Scanner::path_end(bool fills, bool strokes, bool paints) {
  if (paints && s.clip.has_area() && s.path_box && touches(*s.path_box, s.clip)) {
    paint_box(s, intersect(*s.path_box, s.clip));
  }
  if (((fills && s.fill_paints_image) || (strokes && s.stroke_paints_image)) && s.path_box) {
    const ScanBox inside = intersect(*s.path_box, s.clip);
    if (inside.has_area()) {
      s.image_seen = true;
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
  auto decoded = decode_stream(stream, limit + 1);
  if (!decoded || decoded->bytes.size() > limit) return std::nullopt;
  if (decoded->truncated && decoded->decoded) return std::nullopt;
  return std::move(decoded->bytes);
}

OperatorCounts scan_content_operators(ContentScanState& state, ByteView content, ByteView masked, ScanByteSet& bytes,
                                      FontNameSet& fonts, const ResourceList& resources) {
  Scanner scanner{state, content, masked, bytes, fonts, resources, {}, 0};
  scanner.run();
  return scanner.counts;
}

OperatorCounts scan_content_stream(ContentScanState& state, ByteView content, ScanByteSet& bytes, FontNameSet& fonts,
                                   const ResourceList& resources) {
  const Document& doc = *state.document;
  const Bytes masked = mask_content_stream(content, [&](ByteView name) {
    return named_colour_space_components(doc, resources, as_text(name));
  });
  return scan_content_operators(state, content, masked, bytes, fonts, resources);
}

}  // namespace pdf_kestrel
