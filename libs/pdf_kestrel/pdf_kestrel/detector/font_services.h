#pragma once
// The page classifier's view of the font layer: ToUnicode maps decoding shown
// strings, and the tests that make a Type0 font count as decodable.

#include "pdf_kestrel/detector/page_class.h"

namespace pdf_kestrel {

DetectorFontServices detector_font_services();

}  // namespace pdf_kestrel
