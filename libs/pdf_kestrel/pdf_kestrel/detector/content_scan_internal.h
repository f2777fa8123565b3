#pragma once
// What the files of the content scan share: the scan state's geometry, clip text, saved
// states and text shows (scan_state.cc), and the XObjects, forms and patterns a scan
// follows (scan_resources.cc).

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

#include "pdf_kestrel/detector/content_scan.h"

namespace pdf_kestrel::content_scan_internal {

std::optional<ScanBox> transform_box(const ScanMatrix& m, const ScanBox& b);
ScanBox intersect(const ScanBox& a, const ScanBox& b);
ScanBox unite(const ScanBox& a, const ScanBox& b);
bool touches(const ScanBox& a, const ScanBox& b);
void concat_matrix(ContentScanState& s, const ScanMatrix& m);
void add_path_point(ContentScanState& s, double x, double y);
void move_text_line(ContentScanState& s, double tx, double ty);
void mark_coverage(ContentScanState& s, const ScanBox& b);
void paint_box(ContentScanState& s, const ScanBox& b);
void flush_text_clip(ContentScanState& s);
void push_graphics_state(ContentScanState& s);
void pop_graphics_state(ContentScanState& s);
void record_text_show(ContentScanState& s, std::size_t n);
// Returns the lowest position it looked at: the operand's opening delimiter, else `floor`.
std::size_t collect_operand_bytes(ByteView content, ByteView masked, std::size_t close, std::size_t floor,
                                  ScanByteSet& out);
void place_image(ContentScanState& s);
struct XObjectHit {
  bool image = false;
  Object stream;
  ObjectId id;
};

std::optional<XObjectHit> find_xobject(const Document& doc, const ResourceList& resources, const std::string& key);
void expand_form(ContentScanState& s, const XObjectHit& form, const ResourceList& outer);
bool pattern_paints_image(ContentScanState& s, const ResourceList& resources, const std::string& key);

}  // namespace pdf_kestrel::content_scan_internal
