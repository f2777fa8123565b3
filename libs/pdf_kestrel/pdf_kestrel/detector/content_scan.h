#pragma once
// A cheap byte scan of content streams for the page classifier: how many text
// shows, inline images and path operators a stream holds, which bytes its
// strings use, which fonts it selects and, while tracking a page, where images
// land and whether its text is drawn invisibly.
//
// The scan runs over a masked copy of the content (strings, comments and
// inline image data blanked) and recognises operators by their letters and
// neighbouring delimiters, reading operands backwards from the operator. It
// keeps a small graphics model (CTM, clip box, path box, text matrices, render
// mode, saved states). While tracking it expands form XObjects in place and
// scans tiling patterns in a child state, within fixed limits: 1000 expansions
// and 33,554,432 bytes of nested content per scan tree, 8,388,608 bytes per
// read, and an 8,388,608-byte cache of form bodies. It never fails and logs
// nothing; limits reached set `incomplete` (and `budget_exhausted`).

#include <array>
#include <bitset>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <utility>
#include <vector>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/detector/colour_spaces.h"
#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

inline constexpr std::uint64_t kMaxNestedExpansions = 1000;
inline constexpr std::uint64_t kNestedContentBudget = 33'554'432;
inline constexpr std::size_t kNestedReadLimit = 8'388'608;
inline constexpr std::size_t kFormCacheLimit = 8'388'608;
inline constexpr std::size_t kMaxSavedStates = 256;
inline constexpr std::size_t kMaxClipTextRecords = 256;
// Tiling patterns nested inside tiling patterns; deeper ones are not followed.
inline constexpr std::size_t kMaxNestedPatterns = 64;
inline constexpr std::size_t kCoverageCells = 64;

struct ScanBox {
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  double width() const { return x1 - x0; }
  double height() const { return y1 - y0; }
  bool has_area() const { return x1 - x0 > 0 && y1 - y0 > 0; }
};
// a b c d e f: x' = a x + c y + e, y' = b x + d y + f.
using ScanMatrix = std::array<double, 6>;

struct OperatorCounts {
  std::uint32_t text_shows = 0;
  std::uint32_t inline_images = 0;
  std::uint32_t path_operators = 0;
};

// Where invisible clipping text lies: unknown (any paint may reveal it), nowhere inside the clip, or a box.
struct RegionExtent {
  enum class Kind { Unknown, Empty, Box };
  Kind kind = Kind::Empty;
  ScanBox box;
};
struct ClipTextRecord {
  RegionExtent extent;
  std::uint32_t count = 0;
};

using ScanByteSet = std::bitset<256>;
using FontNameSet = std::set<Bytes>;

struct FormContent {
  Bytes content;
  Bytes masked;
};

struct SavedScanState {
  ScanMatrix ctm;
  ScanBox clip;
  bool fill_paints_image = false, stroke_paints_image = false;
  std::uint8_t render_mode = 0;
  std::optional<double> font_size;
  double leading = 0;
  std::vector<ClipTextRecord> clip_text;
};

// One per scan tree: the page scan, each tiling-pattern scan and each form scan of the resource walk.
struct ContentScanState {
  ContentScanState(const Document& document, const std::array<float, 4>& page_box, bool tracking);

  const Document* document;
  bool tracking;
  bool follow_patterns = true;
  ScanBox page_box;
  ScanBox clip;
  ScanMatrix ctm{1, 0, 0, 1, 0, 0};
  std::optional<ScanBox> path_box;
  std::optional<double> font_size;
  bool text_matrix_defined = false;
  ScanMatrix text_matrix{1, 0, 0, 1, 0, 0};
  ScanMatrix line_matrix{1, 0, 0, 1, 0, 0};
  double leading = 0;
  std::uint8_t render_mode = 0;
  bool fill_paints_image = false, stroke_paints_image = false;
  bool clip_pending = false;
  RegionExtent text_clip_extent;
  std::uint32_t text_clip_count = 0;
  std::vector<ClipTextRecord> clip_text;
  std::uint32_t active_clip_text = 0;
  std::vector<SavedScanState> saved;
  std::uint32_t overflow = 0;
  std::size_t stack_floor = 0;
  std::vector<ObjectId> active_forms;
  // Tiling patterns being scanned, outermost first: a pattern that paints itself is not followed again.
  std::vector<ObjectId> active_patterns;
  std::map<ObjectId, std::shared_ptr<const FormContent>> form_cache;
  std::size_t form_cache_bytes = 0;
  std::map<std::pair<ObjectId, std::vector<ObjectId>>, bool> pattern_memo;
  std::uint64_t invocations = 0;
  std::uint64_t content_used = 0;
  std::uint64_t content_budget = kNestedContentBudget;
  std::array<std::uint64_t, kCoverageCells> coverage{};
  double image_area = 0;
  std::uint32_t text_shows_seen = 0;
  std::uint32_t invisible_text_shows = 0;
  bool image_seen = false;
  bool budget_exhausted = false;
  bool incomplete = false;

  std::size_t covered_cells() const;
};

// What a caller's verdict still needs of a scan. Counts: the graphics model no longer matters,
// only the counts, the bytes of shown strings and the fonts selected. Fonts: only the fonts.
enum class ScanNeed { Everything, Counts, Fonts };

// Lets a scan drop work once the caller's verdict no longer depends on it: after each text show
// `needs` says what still matters, and the rest of the content (and of later scans given the same
// watch) is read for that alone. What is read is read as the full scan reads it, within operand
// bounds set by the operators it acts on; where a passed-over operator could lie among the bytes
// such a read looked at, `uncertain` is set and the scan ends: only a full scan gives the answer.
struct VerdictWatch {
  // Given the counts of this scan so far, the bytes collected and the scan state.
  std::function<ScanNeed(const OperatorCounts&, const ScanByteSet&, const ContentScanState&)> needs;
  ScanNeed need = ScanNeed::Everything;
  bool uncertain = false;
};

// Scans one decoded content stream; `bytes` and `fonts` are added to.
OperatorCounts scan_content_stream(ContentScanState& state, ByteView content, ScanByteSet& bytes, FontNameSet& fonts,
                                   const ResourceList& resources, VerdictWatch* watch = nullptr);
// The scan proper over content and its masked copy (of the same length).
OperatorCounts scan_content_operators(ContentScanState& state, ByteView content, ByteView masked, ScanByteSet& bytes,
                                      FontNameSet& fonts, const ResourceList& resources,
                                      VerdictWatch* watch = nullptr);

// The /Resources of a stream or dictionary, following one reference.
std::optional<Object> resources_of(const Document& document, Object object);
// Content decoded within `limit` bytes: raw bytes without filters, raw bytes when decoding fails
// for another reason; none when the content or raw bytes exceed the limit.
std::optional<Bytes> decoded_content_within(Object stream, std::size_t limit);

}  // namespace pdf_kestrel
