#pragma once
// Text a page carries outside its content streams: the URIs of its link
// annotations, the appearances of its free-text annotations, and the values of the
// document's filled form fields.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <vector>

#include "pdf_kestrel/matrix.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/types.h"

namespace pdf_kestrel {

// The appearance a page shows of one of its free-text annotations (a note typed on the page):
// the form XObject of its normal appearance, and the matrix that places the form's box on the
// annotation's rectangle.
struct AnnotationAppearance {
  ObjectId form;
  Matrix placement = kIdentityMatrix;
};
// In /Annots order; hidden annotations and ones without a form for their appearance left out.
std::vector<AnnotationAppearance> free_text_appearances(const Document& document, ObjectId page);

// One item per link annotation with a URI action, in /Annots order.
std::vector<TextItem> collect_link_items(const Document& document, ObjectId page, std::uint32_t page_number);

// Page object id to page number.
using PageNumbers = std::map<ObjectId, std::uint32_t>;
// Widget annotation id to the number of the page whose /Annots lists it; pages are
// visited in ascending number, so a widget listed by several pages keeps the last.
std::map<ObjectId, std::uint32_t> collect_annotation_pages(const Document& document, const PageNumbers& pages);

// Bounds of the field-tree walk: ids read, entries examined, depth.
inline constexpr std::size_t kMaxFormFields = 99'999;
inline constexpr std::size_t kMaxFormFieldDepth = 100;

// One item per filled text, choice or button field, in depth-first order of /AcroForm /Fields.
std::vector<TextItem> collect_form_field_items(const Document& document, const PageNumbers& pages);

// Form-field items brought into the coordinates of their page's content: items on pages
// outside `wanted` (when given) dropped, boxes normalised and turned by the page's quarter
// turn (`rotations`, 0 when absent), and with `relative_to_box` moved by the lower-left
// corner of the page box (`origins`, else the document's box of the page, else (0, 0)).
using PageOrigins = std::map<std::uint32_t, std::pair<float, float>>;
std::vector<TextItem> place_form_field_items(std::vector<TextItem> items,
                                             const std::optional<std::set<std::uint32_t>>& wanted,
                                             const std::map<std::uint32_t, std::uint8_t>& rotations,
                                             bool relative_to_box, const PageOrigins& origins,
                                             const Document& document);

}  // namespace pdf_kestrel
