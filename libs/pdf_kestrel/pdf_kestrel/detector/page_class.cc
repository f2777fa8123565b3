/*
 * Gathers a profile of one page and judges from it whether the page is a scan, draws its text as
 * outlines or carries an invisible text layer, and which of its fonts lead to no characters. The
 * page is loaded once into its resources, box and decoded streams. Image sizes are then summed,
 * the page content is scanned, the form XObjects listed in the resources are scanned too, and the
 * fonts selected are judged. Pages heavy with path operators and short of text get a second walk
 * that decodes their strings. Classification first runs a reduced scan and repeats it in full when
 * that one ends uncertain.
 */
#include "pdf_kestrel/detector/page_class.h"

#include <cmath>
#include <deque>
#include <map>
#include <set>
#include <unicode/uchar.h>

#include "pdf_kestrel/detector/content_scan.h"
#include "pdf_kestrel/extractor/content_decode.h"
#include "pdf_kestrel/reader/object_access.h"
#include "pdf_kestrel/text/code_point_view.h"
#include "pdf_kestrel/text/utf8_text.h"

namespace pdf_kestrel {

namespace {

// Stands in for a page without a usable box, and serves as the box of form scans, which do not
// track positions.
constexpr std::array<float, 4> kLetterPage{0, 0, 612, 792};
// Bounds both the climb through /Parent and the nesting of the image walk.
constexpr std::size_t kMaxTreeDepth = 64;
// Distinct forms the decoding walk will queue for one page.
constexpr std::size_t kMaxDecodingForms = 1000;
constexpr std::size_t kToUnicodeLimit = 8'388'608;
// A page with a large image and fewer text shows than this can still be a scan.
constexpr std::uint32_t kScanTextShows = 50;
// A page with this many distinct letter and digit bytes in its strings does not draw its text as outlines.
constexpr std::uint32_t kVectorTextAlphanumerics = 30;

// The page's resource dictionaries, innermost first: its own, then those of its ancestors.
ResourceList page_resource_list(const Document& doc, Object page) {
  ResourceList out;
  std::set<ObjectId> seen;
  std::optional<Object> node = page;
  for (std::size_t depth = 0; node && depth < kMaxTreeDepth; ++depth) {
    // A node met twice means /Parent runs in a circle. Nodes without an id cannot be recognised
    // that way, and for them the depth limit ends the climb.
    if (auto id = id_of(*node); id && !seen.insert(*id).second) break;
    if (auto r = resources_of(doc, *node)) out.push_back(*r);
    auto parent = dict_lookup(*node, "/Parent");
    if (!parent || !is_dict(parent->value)) break;
    node = parent->value;
  }
  return out;
}

std::vector<Object> content_streams(Object page) {
  // Array order is kept because the streams are read one after the other. Array entries that are
  // not streams are dropped, and a page without /Contents gives an empty list.
  std::vector<Object> out;
  auto contents = dict_get(page, "/Contents");
  if (!contents) return out;
  if (is_stream(*contents)) {
    out.push_back(*contents);
  } else if (auto items = as_array(*contents)) {
    for (const Object& o : *items)
      if (is_stream(o)) out.push_back(o);
  }
  return out;
}

// Decoded under the extraction's cap; a stream over it contributes nothing.
std::optional<Bytes> capped_content(Object stream) {
  // A truncated decoding is refused as a whole, so counts are not taken from a cut-off stream.
  auto decoded = decode_stream(stream, kMaxPageContentBytes);
  if (!decoded || decoded->truncated) return std::nullopt;
  return std::move(decoded->bytes);
}

// A page content stream, decoded as capped_content decodes it; the decoding is handed on to the
// page's interpreter (PageStreamHandoff).
std::shared_ptr<const DecodedStream> handed_on_content(Object stream) {
  auto decoded = PageStreamHandoff::decode_kept(stream, kMaxPageContentBytes);
  if (!decoded || decoded->truncated) return nullptr;
  return decoded;
}

std::optional<Object> sub_dict(const Document& doc, Object resources, const std::string& key) {
  auto l = dict_lookup(resources, key);
  if (!l) return std::nullopt;
  return deref_dict(doc, l->value);
}

// Reference entries of a dictionary, in key order.
std::vector<std::pair<std::string, ObjectId>> reference_entries(Object dict) {
  std::vector<std::pair<std::string, ObjectId>> out;
  // An exception while reading keys ends the listing and keeps the entries gathered so far.
  // Entries written directly into the dictionary are left out, as they have no object id to be
  // tracked by.
  try {
    for (const std::string& key : dict.getKeys()) {
      auto l = dict_lookup(dict, key);
      if (l && l->reference && l->target) out.emplace_back(key, *l->target);
    }
  } catch (...) {
  }
  return out;
}

// What the font judgement needs later, read once per font object. The dictionary is kept for the
// checks that look into its descendants.
struct FontInfo {
  std::optional<std::string> subtype;
  bool has_tounicode = false;
  Object dict;
};

// The letter and digit bytes, as std::isalnum tells them.
ScanByteSet alphanumeric_bytes() {
  // The values 0 to 255 are all ones std::isalnum accepts. It follows the C locale; in the plain
  // "C" locale this set holds 62 bytes.
  ScanByteSet out;
  for (std::size_t k = 0; k < 256; ++k)
    if (std::isalnum(static_cast<int>(k))) out.set(k);
  return out;
}

// Collects results over the page scan and the form scans alike. `used_fonts` holds the fonts
// selected and `font_info` those listed in resources, so judging a font takes both. `watch` is not
// owned; null means the scans run in full.
struct ProfileBuilder {
  const Document& doc;
  const DetectorFontServices& services;
  PageContentProfile profile;
  ScanByteSet bytes;
  std::set<ObjectId> used_fonts;
  std::map<ObjectId, FontInfo> font_info;
  std::set<ObjectId> walked_forms;
  VerdictWatch* watch = nullptr;

  // Inline images share the `images` total with the image XObjects counted in walk_form_xobjects.
  void add(const OperatorCounts& c) {
    profile.text_shows += c.text_shows;
    profile.images += c.inline_images;
    profile.path_operators += c.path_operators;
  }

  void gather_font_info(Object resources) {
    auto fonts = sub_dict(doc, resources, "/Font");
    if (!fonts) return;
    for (const auto& [key, id] : reference_entries(*fonts)) {
      // A font reached through several dictionaries is described once.
      if (font_info.contains(id)) continue;
      auto font = doc.object(id);
      if (!font || !is_dict(*font)) continue;
      font_info[id] = FontInfo{dict_get(*font, "/Subtype").and_then(as_name), dict_get(*font, "/ToUnicode").has_value(),
                               *font};
    }
  }

  void add_used_fonts(Object resources, const FontNameSet& names) {
    auto fonts = sub_dict(doc, resources, "/Font");
    if (!fonts) return;
    for (const Bytes& name : names) {
      // The scan reports names without their slash, while dictionary keys carry it.
      auto l = dict_lookup(*fonts, "/" + std::string(as_text(name)));
      if (l && l->reference && l->target) used_fonts.insert(*l->target);
    }
  }

  // Every form listed is counted once, invoked or not.
  void walk_form_xobjects(Object resources) {
    auto xobjects = sub_dict(doc, resources, "/XObject");
    if (!xobjects) return;
    for (const auto& [key, id] : reference_entries(*xobjects)) {
      // Marked before the object is looked at, so forms that list each other end the recursion,
      // and a form shared by several dictionaries is counted once.
      if (!walked_forms.insert(id).second) continue;
      auto object = doc.object(id);
      if (!object || !is_stream(*object)) continue;
      auto subtype = dict_get(*object, "/Subtype").and_then(as_name);
      if (subtype == "Image") {
        ++profile.images;
      } else if (subtype == "Form") {
        scan_form_content(*object);
      }
    }
  }

  void scan_form_content(Object form) {
    // Scans a form from a fresh state without tracking or patterns, so its counts, bytes and fonts
    // are added but its images and invisible text are not placed. The recursion through
    // walk_form_xobjects then reaches the forms it lists itself.
    const std::optional<Object> own = resources_of(doc, form);
    FontNameSet names;
    if (auto content = capped_content(form)) {
      ContentScanState state(doc, kLetterPage, false);
      state.follow_patterns = false;
      ResourceList list;
      if (own) list.push_back(*own);
      add(scan_content_stream(state, *content, bytes, names, list, watch));
    }
    // Without resources of its own, the form's font names are not looked up elsewhere, though its
    // counts and bytes have been added already.
    if (!own) return;
    add_used_fonts(*own, names);
    gather_font_info(*own);
    walk_form_xobjects(*own);
  }
};

// Image pixels of the XObjects (and pattern resources) reachable from the resource dictionaries.
struct ImageWalk {
  const Document& doc;
  // Shared by images, forms and patterns and kept across calls to walk(), so an image listed by
  // both a page and its parent adds its pixels once.
  std::set<ObjectId> visited;
  std::uint64_t pixels = 0;
  bool large = false;
  std::size_t depth = 0;

  void walk(Object resources) {
    // Returns before the increment, so `depth` is back at its old value on each way out.
    if (depth >= kMaxTreeDepth) return;
    ++depth;
    if (auto xobjects = sub_dict(doc, resources, "/XObject")) {
      for (const auto& [key, id] : reference_entries(*xobjects)) {
        if (!visited.insert(id).second) continue;
        auto object = doc.object(id);
        if (!object || !is_stream(*object)) continue;
        auto subtype = dict_get(*object, "/Subtype").and_then(as_name);
        if (subtype == "Image") {
          const std::uint64_t w = direct_size(*object, "/Width"), h = direct_size(*object, "/Height");
          // Sizes come from the file and may be huge, so the product and the running sum stop at
          // UINT64_MAX instead of wrapping round to a small number. A zero height is tested first
          // to keep the division valid.
          const std::uint64_t area = (h != 0 && w > UINT64_MAX / h) ? UINT64_MAX : w * h;
          pixels = area > UINT64_MAX - pixels ? UINT64_MAX : pixels + area;
          // One big image is enough by itself, however small the total of the others.
          if (area >= kLargeImagePixels) large = true;
        } else if (subtype == "Form") {
          if (auto r = resources_of(doc, *object)) walk(*r);
        }
      }
    }
    // Patterns contribute only through their resources. One that is a plain dictionary, as a
    // shading pattern is, gets skipped as no stream.
    if (auto patterns = sub_dict(doc, resources, "/Pattern")) {
      for (const auto& [key, id] : reference_entries(*patterns)) {
        if (!visited.insert(id).second) continue;
        auto object = doc.object(id);
        if (!object || !is_stream(*object)) continue;
        if (auto r = resources_of(doc, *object)) walk(*r);
      }
    }
    --depth;
  }

  static std::uint64_t direct_size(Object image, const std::string& key) {
    // Only a positive integer written directly in the image dictionary counts. A size given by
    // reference, or a missing one, reads as 0 and makes the image's area 0.
    auto l = dict_lookup(image, key);
    if (!l || l->reference) return 0;
    auto v = as_int(l->value);
    return v && *v > 0 ? static_cast<std::uint64_t>(*v) : 0;
  }
};

// ---- the decoding walk of drawing-heavy pages ----

struct DetectorFont {
  std::optional<DetectorFontServices::TextDecoder> map;  // none: each byte is its own character
  bool type0 = false;
};

// Three outcomes: a decoder from /ToUnicode, a simple font read byte by byte, or nothing when the
// text cannot be judged. A map that fails to parse falls through to the subtype test, so a Type1
// font is still read bytewise. A map over the size limit yields nothing for any subtype. Gaps in
// the map are filled only for fonts other than Type0.
std::optional<DetectorFont> detector_font(const Document& doc, Object font, const DetectorFontServices& services) {
  const auto subtype = dict_get(font, "/Subtype").and_then(as_name);
  if (auto tu = dict_get(font, "/ToUnicode"); tu && is_stream(*tu) && services.tounicode_decoder) {
    auto cmap = decoded_content_within(*tu, kToUnicodeLimit);
    if (!cmap) return std::nullopt;
    const bool type0 = subtype == "Type0";
    if (auto decoder = services.tounicode_decoder(*cmap, !type0)) return DetectorFont{std::move(*decoder), type0};
  }
  if (subtype == "Type1" || subtype == "MMType1" || subtype == "TrueType") return DetectorFont{};
  (void)doc;
  return std::nullopt;
}

// One content stream waiting to be decoded. For the page, `content` is filled and `form` empty.
// For a form it is the reverse: the content is loaded when its turn comes, while `resources` and
// `font` are those in force at the Do that queued it.
struct DecodeItem {
  Bytes content;
  ResourceList resources;
  std::optional<ObjectId> form;
  std::shared_ptr<const std::optional<DetectorFont>> font;
};

// Whether the shown text of the page reads as too little real text: true means vector text.
bool shown_text_is_poor(const Document& doc, Object page, const ResourceList& page_resources,
                        std::uint32_t path_operators, const DetectorFontServices& services) {
  // Joins the page's streams, then works through them and the forms they invoke, first in first
  // out. Strings are decoded with the current font to count letters and digits. Running over the
  // page content cap answers true at once.
  Bytes page_content;
  for (const Object& stream : content_streams(page)) {
    auto decoded = decode_stream(stream, kMaxPageContentBytes + 1);
    if (!decoded) continue;
    if (decoded->truncated || page_content.size() + decoded->bytes.size() + 1 > kMaxPageContentBytes) return true;
    page_content.insert(page_content.end(), decoded->bytes.begin(), decoded->bytes.end());
    // Keeps the last token of one stream from merging with the first of the next. The size check
    // above includes this byte, so the subtraction below cannot go under zero.
    page_content.push_back('\n');
  }
  // Both allowances are shared by the page and its forms, so what is spent on one is gone for the
  // rest.
  std::uint64_t byte_allowance = kMaxPageContentBytes - page_content.size();
  std::uint64_t operation_allowance = kMaxContentOperations;
  std::deque<DecodeItem> queue;
  queue.push_back({std::move(page_content), page_resources, std::nullopt, nullptr});
  std::set<ObjectId> visited;
  // Holds failed judgements too: an empty font inside a set pointer means already tried.
  std::map<ObjectId, std::shared_ptr<const std::optional<DetectorFont>>> cache;
  std::uint64_t total = 0;
  std::set<char32_t> distinct;
  bool through_type0 = false;

  while (!queue.empty()) {
    DecodeItem item = std::move(queue.front());
    queue.pop_front();
    if (item.form) {
      auto form = doc.object(*item.form);
      if (!form || !is_stream(*form)) continue;
      ResourceList list;
      if (auto own = resources_of(doc, *form)) list.push_back(*own);
      // The form's own resources come first, and the invoker's serve as a fallback for names it
      // does not define.
      list.insert(list.end(), item.resources.begin(), item.resources.end());
      item.resources = std::move(list);
      auto content = decoded_content_within(*form, static_cast<std::size_t>(byte_allowance));
      // A form too large for what is left is skipped without using up the allowance, so a smaller
      // one later may still fit.
      if (!content) continue;
      byte_allowance -= std::min<std::uint64_t>(byte_allowance, content->size());
      item.content = std::move(*content);
    }
    ContentDecodeOutcome ops = decode_content_stream(item.content, operation_allowance);
    // Running out of operations ends the whole walk and judges by what was counted up to then,
    // whereas a stream that fails to decode costs only itself.
    if (ops.kind == ContentDecodeOutcome::Kind::TooManyOperations) break;
    if (ops.kind == ContentDecodeOutcome::Kind::DecodeFailed) continue;
    operation_allowance -= std::min<std::uint64_t>(operation_allowance, ops.operations.size());
    auto font = item.font;
    // The font is the only part of the graphics state this walk needs, so q and Q save and restore
    // nothing else.
    std::vector<decltype(font)> font_stack;
    auto show = [&](ByteView s) {
      // Text shown with no font, or with one that could not be judged, adds nothing to the totals.
      if (!font || !*font) return;
      const DetectorFont& f = **font;
      std::u32string chars;
      if (f.map) {
        const std::string text = (*f.map)(s);
        for (char32_t c : CodePointView(text)) chars.push_back(c);
        // Set by a nonempty string alone, even if it decodes to no character.
        if (!s.empty() && f.type0) through_type0 = true;
      } else {
        // Without a map a byte is taken as the code point of the same value.
        for (std::uint8_t b : s) chars.push_back(b);
      }
      for (char32_t c : chars) {
        if (u_isalnum(static_cast<UChar32>(c))) {
          ++total;
          distinct.insert(c);
        }
      }
    };
    for (const Operation& op : ops.operations) {
      if (op.is("Do") && !op.operands.empty() && op.operands[0].name()) {
        // At the limit further forms are passed over, but the text in the streams already queued
        // still counts.
        if (visited.size() >= kMaxDecodingForms) continue;
        const std::string key = "/" + std::string(as_text(*op.operands[0].name()));
        for (const Object& r : item.resources) {
          auto xobjects = sub_dict(doc, r, "/XObject");
          if (!xobjects) continue;
          auto l = dict_lookup(*xobjects, key);
          // An entry that is no stream or not a reference does not end the search; an outer
          // dictionary may define the name properly.
          if (!l || !l->reference || !l->target || !is_stream(l->value)) continue;
          auto subtype = dict_get(l->value, "/Subtype").and_then(as_name);
          if (!subtype) continue;
          // `visited` spans the page, so a form invoked repeatedly is decoded once, with the font
          // of its first invocation, and a form invoking itself ends there. An image under this
          // name stops the search as well.
          if (*subtype == "Form" && visited.insert(*l->target).second)
            queue.push_back({{}, item.resources, *l->target, font});
          break;
        }
      } else if (op.is("Tf")) {
        // Cleared before the lookup: a Tf that fails leaves no font, so the strings after it are
        // not decoded with the previous one.
        font = nullptr;
        if (op.operands.empty() || !op.operands[0].name()) continue;
        const std::string key = "/" + std::string(as_text(*op.operands[0].name()));
        for (const Object& r : item.resources) {
          auto fonts = sub_dict(doc, r, "/Font");
          if (!fonts) continue;
          auto l = dict_lookup(*fonts, key);
          if (!l) continue;
          if (l->reference && l->target && is_dict(l->value)) {
            auto& slot = cache[*l->target];
            if (!slot) slot = std::make_shared<const std::optional<DetectorFont>>(detector_font(doc, l->value, services));
            font = slot;
            break;
          }
          if (!l->reference && is_dict(l->value)) {
            // A font written directly into the resources has no id to cache by and is judged again
            // at each Tf.
            font = std::make_shared<const std::optional<DetectorFont>>(detector_font(doc, l->value, services));
            break;
          }
        }
      } else if (op.is("TJ")) {
        // The string is the last operand, which also suits the `"` operator with its two numbers
        // in front. Numbers inside a TJ array are skipped.
        if (!op.operands.empty())
          if (const ContentArray* a = op.operands.back().array())
            for (const ContentObject& e : *a)
              if (const std::optional<ByteView> s = e.string()) show(*s);
      } else if (op.is("Tj") || op.is("'") || op.is("\"")) {
        if (!op.operands.empty())
          if (const std::optional<ByteView> s = op.operands.back().string()) show(*s);
      } else if (op.is("q")) {
        font_stack.push_back(font);
      } else if (op.is("Q")) {
        // A Q without a matching q leaves the font as it is.
        if (!font_stack.empty()) {
          font = font_stack.back();
          font_stack.pop_back();
        }
      }
    }
  }
  // Text counts as real only if some went through a Type0 font, there is at least one letter or
  // digit per 100 path operators, and 30 different ones occur. With 5000 path operators, 50
  // characters pass the second test and 49 do not, since 4900 is below 5000. A page showing only
  // simple fonts therefore reads as poor.
  return !through_type0 || total * 100 < path_operators || distinct.size() < 30;
}

bool type0_is_decodable(const Document& doc, Object font, const DetectorFontServices& services) {
  // Looks at the first descendant only. Without the service, or without a usable descendant, the
  // font counts as not decodable.
  auto descendants = dict_get(font, "/DescendantFonts").and_then(as_array);
  if (!descendants || descendants->empty()) return false;
  const Object descendant = (*descendants)[0];
  if (!is_dict(descendant)) return false;
  return services.descendant_decodable && services.descendant_decodable(doc, descendant);
}

// A composite font whose codes reach no character: no ToUnicode, glyph ids for codes
// (an Identity encoding over the Identity ordering, which names no character collection),
// and no embedded program whose cmap the font layer could read them back through.
bool type0_is_unmapped(const Document& doc, const FontInfo& f, const DetectorFontServices& services) {
  if (f.subtype != "Type0" || f.has_tounicode) return false;
  const auto encoding = dict_get(f.dict, "/Encoding").and_then(as_name);
  // An encoding given as a stream has no name to compare and is not reported as unmapped either.
  if (encoding != "Identity-H" && encoding != "Identity-V") return false;
  auto descendants = dict_get(f.dict, "/DescendantFonts").and_then(as_array);
  if (!descendants || descendants->empty() || !is_dict((*descendants)[0])) return false;
  const auto ordering = dict_get((*descendants)[0], "/CIDSystemInfo")
                            .and_then([](const Object& info) { return dict_get(info, "/Ordering"); })
                            .and_then(as_string_bytes);
  // A missing ordering is treated like Identity; only a different one clears the font.
  if (ordering && std::string(ordering->begin(), ordering->end()) != "Identity") return false;
  return !type0_is_decodable(doc, f.dict, services);
}

// What the profile is built from: the page, its resources, its box and its decoded content streams.
struct PageInput {
  // Kept apart from the profile so that a second pass can scan the same decoded bytes without
  // loading the page again.
  Object page;
  ResourceList resources;
  std::array<float, 4> box;
  std::vector<std::shared_ptr<const DecodedStream>> contents;
};

std::optional<PageInput> page_input(const Document& doc, ObjectId page_id) {
  auto page = doc.object(page_id);
  if (!page || !is_dict(*page)) return std::nullopt;
  PageInput in{*page, page_resource_list(doc, *page),
               page_box(doc, page_id)
                   .transform([](const Box& x) { return std::array<float, 4>{x.x0, x.y0, x.x1, x.y1}; })
                   .value_or(kLetterPage),
               {}};
  // Streams that fail to decode or exceed the cap are left out, and the others keep their order.
  for (const Object& stream : content_streams(*page))
    if (auto content = handed_on_content(stream)) in.contents.push_back(std::move(content));
  return in;
}

// With `for_verdict`, the scans drop what classify_profile's answer and the vector-text and
// invisible-layer judgements have stopped depending on, and the profile's counts may fall short;
// `uncertain` is then set when only the full scans give the fonts.
PageContentProfile build_profile(const Document& doc, const PageInput& in, const DetectorFontServices& services,
                                 bool for_verdict, bool& uncertain) {
  ProfileBuilder b{doc, services, {}, {}, {}, {}, {}};
  const ResourceList& resources = in.resources;
  const std::array<float, 4>& box = in.box;
  // Image walk, own resources then inherited ones.
  ImageWalk images{doc, {}, 0, false, 0};
  for (const Object& r : resources) images.walk(r);
  // Has to be known before the scans start, because the watch below needs it to decide whether a
  // scan is ruled out.
  const bool image_flag = images.pixels >= kImagePixelsTotal || images.large;
  const ScanByteSet alphanumerics = alphanumeric_bytes();
  // Text shows only add up, the bytes of strings only grow, and once one show is visible the
  // invisible layer is out for good. With the layer out the graphics model no longer matters, and
  // once a scan is ruled out and the strings hold letters enough, only the fonts selected count.
  bool layer_settled = false;
  VerdictWatch watch;
  watch.needs = [&](const OperatorCounts& counts, const ScanByteSet& bytes, const ContentScanState& state) {
    // As long as each show seen so far was invisible, the page may still have an invisible layer,
    // so the full model is needed. An incomplete scan has lost that verdict already.
    if (!layer_settled && !state.incomplete && state.text_shows_seen == state.invisible_text_shows)
      return ScanNeed::Everything;
    // The profile holds the streams finished before, `counts` the current one. Adding in 64 bits
    // avoids wrapping.
    const std::uint64_t shows = std::uint64_t{b.profile.text_shows} + counts.text_shows;
    // Mirrors the thresholds used further down: one show is enough on a page without large images,
    // 50 are needed with them, and 30 distinct letters or digits exclude vector text. Changing one
    // of these limits elsewhere without this test would let a reduced scan give another verdict
    // than a full one.
    const bool settled = shows > 0 && (!image_flag || shows >= kScanTextShows) &&
                         (bytes & alphanumerics).count() >= kVectorTextAlphanumerics;
    return settled ? ScanNeed::Fonts : ScanNeed::Counts;
  };
  if (for_verdict) b.watch = &watch;
  // Page scan.
  FontNameSet names;
  {
    // One state serves all content streams, so a matrix or clip set in one still holds in the
    // next, as the streams of a page form one sequence.
    ContentScanState state(doc, box, true);
    for (const auto& content : in.contents)
      b.add(scan_content_stream(state, content->bytes, b.bytes, names, resources, b.watch));
    const double area = (static_cast<double>(box[2]) - box[0]) * (static_cast<double>(box[3]) - box[1]);
    // Scales the cells marked, out of 64 by 64, to the page area and takes `image_area` instead if
    // that is smaller; a NaN there leaves the cell figure. On a 612 by 792 page 2048 cells give
    // 242,352, exactly half, which just passes the test below.
    double covered = static_cast<double>(state.covered_cells()) * area / 4096.0;
    if (!std::isnan(state.image_area)) covered = std::min(covered, state.image_area);
    b.profile.text_shows_seen = state.text_shows_seen;
    b.profile.invisible_text_shows = state.invisible_text_shows;
    b.profile.image_coverage = covered >= 0.5 * area;
    b.profile.invisible_text_layer = state.invisible_text_shows == state.text_shows_seen &&
                                     state.text_shows_seen > 0 && !state.incomplete && b.profile.image_coverage;
  }
  // The form scans below leave the page's invisible-layer judgement as it is.
  layer_settled = true;
  // Fonts selected by the page.
  for (const Bytes& name : names) {
    const std::string key = "/" + std::string(as_text(name));
    for (const Object& r : resources) {
      auto fonts = sub_dict(doc, r, "/Font");
      if (!fonts) continue;
      auto l = dict_lookup(*fonts, key);
      // The nearest dictionary that defines the name by reference wins; a font written in directly
      // is passed over and the search goes on outwards.
      if (l && l->reference && l->target) {
        b.used_fonts.insert(*l->target);
        break;
      }
    }
  }
  // Resource walk.
  for (const Object& r : resources) {
    // Form scans add to `used_fonts`, so the font judgement has to wait until this loop is done.
    b.gather_font_info(r);
    b.walk_form_xobjects(r);
  }
  // Read after the form scans, because they share the watch and can set it too.
  uncertain = watch.uncertain;
  PageContentProfile& p = b.profile;
  p.image_pixels = images.pixels;
  p.image_flag = image_flag;
  p.alphanumeric_bytes = static_cast<std::uint32_t>((b.bytes & alphanumerics).count());
  // Vector text.
  std::uint32_t a200 = 0;
  // Cheap tests come first because the check inside decodes the whole page again. More than 200
  // path operators are needed per show: 5 shows require at least 1001, while a page without text
  // needs 1000. A product too large for 32 bits means so many shows that vector text is ruled out.
  if (p.path_operators > 999 && !__builtin_mul_overflow(p.text_shows, 200u, &a200) && a200 < p.path_operators &&
      p.alphanumeric_bytes < kVectorTextAlphanumerics) {
    p.vector_text = shown_text_is_poor(doc, in.page, resources, p.path_operators, services);
  }
  // Font judgement.
  if (p.text_shows > 0 && services.descendant_decodable) {
    // Runs only with the descendant check available, since without it a font that this check could
    // clear would be reported as unmapped.
    for (ObjectId id : b.used_fonts)
      if (auto it = b.font_info.find(id); it != b.font_info.end() && type0_is_unmapped(doc, it->second, services)) {
        auto name = dict_get(it->second.dict, "/BaseFont").and_then(as_name);
        // The object number serves as a label when the font has no /BaseFont name.
        p.unmapped_fonts.push_back(name ? std::string(*name) : "object " + std::to_string(id.number));
      }
  }
  if (p.text_shows > 0) {
    // One decodable font among those selected settles the question. Simple fonts qualify by
    // subtype alone, while a Type0 font without /ToUnicode has to pass the descendant check.
    for (ObjectId id : b.used_fonts) {
      auto it = b.font_info.find(id);
      if (it == b.font_info.end()) continue;
      const FontInfo& f = it->second;
      if (f.has_tounicode || f.subtype == "Type1" || f.subtype == "MMType1" || f.subtype == "TrueType" ||
          (f.subtype == "Type0" && type0_is_decodable(doc, f.dict, services))) {
        p.decodable_font = true;
        break;
      }
    }
  }
  return p;
}


}  // namespace

PageContentProfile build_page_content_profile(const Document& doc, ObjectId page_id,
                                              const DetectorFontServices& services) {
  auto in = page_input(doc, page_id);
  // An id that leads to no dictionary gives an empty profile and not an error.
  if (!in) return {};
  bool uncertain = false;
  return build_profile(doc, *in, services, false, uncertain);
}

PageClass classify_page(const Document& document, ObjectId page, const DetectorFontServices& fonts) {
  auto in = page_input(document, page);
  if (!in) return classify_profile({});
  bool uncertain = false;
  // The reduced pass may stop early. When it cannot vouch for its answer, its profile is thrown
  // away and replaced by that of a full pass over the same input.
  PageContentProfile profile = build_profile(document, *in, fonts, true, uncertain);
  if (uncertain) profile = build_profile(document, *in, fonts, false, uncertain);
  return classify_profile(profile);
}

PageClass classify_profile(const PageContentProfile& p) {
  // With the image flag set, fewer than 10 shows make a scan outright. From 10 to 49 the page must
  // also have fewer than two images, fewer than 10 distinct letter or digit bytes and no decodable
  // font. At 50 it is no scan. The other fields are copied from the profile.
  PageClass out;
  out.scanned = p.image_flag && (p.text_shows < 10 || (p.text_shows < kScanTextShows && p.images < 2 &&
                                                       p.alphanumeric_bytes < 10 && !p.decodable_font));
  out.vector_text = p.vector_text;
  out.invisible_text_layer = p.invisible_text_layer;
  out.unmapped_fonts = p.unmapped_fonts;
  return out;
}

// With no font services, Type0 fonts count as decodable only through /ToUnicode, and no unmapped
// fonts are reported.
PageClass classify_page(const Document& document, ObjectId page) { return classify_page(document, page, {}); }

}  // namespace pdf_kestrel
