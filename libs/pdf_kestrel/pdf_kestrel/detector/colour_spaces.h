#pragma once
// Which colour spaces take plain colour components, and how many. The content
// masker needs the count to find where the data of an inline image ends when
// the image names its colour space through the resources.

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

#include "pdf_kestrel/reader/document.h"

namespace pdf_kestrel {

// Resource dictionaries in look-up order, innermost first.
using ResourceList = std::vector<Object>;

// The component count of a colour space object (name, array or reference): 1 for Indexed and
// Separation, the names of a DeviceN, /N of an ICCBased stream (1, 3 or 4), the family's count
// for the device and CIE families; none for Pattern and anything unreadable. References are
// followed at most four deep.
std::optional<std::uint32_t> colour_space_components(const Document& document, Object space, int depth = 0);
// The entry `name` of the dictionary's /ColorSpace, as written (not resolved).
std::optional<Object> find_named_colour_space(const Document& document, Object resources, std::string_view name);
// The first resource dictionary whose /ColorSpace holds `name` decides.
std::optional<std::uint32_t> named_colour_space_components(const Document& document, const ResourceList& resources,
                                                           std::string_view name);

}  // namespace pdf_kestrel
