#pragma once
// Tagged PDFs whose structure elements name their type bare ("/S P" instead of
// "/S /P"): the object parser rejects or misreads such dictionaries, so the raw
// file gets the missing slash before it is parsed.

#include <array>
#include <string_view>

#include "pdf_kestrel/bytes.h"

namespace pdf_kestrel {

// The standard structure types, in the order they are tried.
inline constexpr std::array<std::string_view, 49> kStandardStructureTypes{
    "Document", "Part",    "Art",   "Sect",      "Div",      "BlockQuote", "Caption", "TOC",     "TOCI",
    "Index",    "NonStruct", "Private", "H",     "H1",       "H2",         "H3",      "H4",      "H5",
    "H6",       "P",       "L",     "LI",        "Lbl",      "LBody",      "Table",   "TR",      "TH",
    "TD",       "THead",   "TBody", "TFoot",     "Span",     "Quote",      "Note",    "Reference", "BibEntry",
    "Code",     "Link",    "Annot", "Figure",    "Formula",  "Form",       "Ruby",    "RB",      "RT",
    "RP",       "Warichu", "WT",    "WP"};

// Inserts "/" before each standard type written bare after "/S " and followed by a line
// feed, carriage return, space, "/", ">" or the end. Only files holding "/StructTreeRoot"
// are touched, and stream data (from the end of line after "stream" to "endstream") is
// passed over: compressed bytes can hold "/S P" by chance. Offsets are not adjusted; the
// loader copes with moved objects. Unchanged input is returned as it came.
Bytes fix_bare_struct_names(Bytes bytes);

}  // namespace pdf_kestrel
