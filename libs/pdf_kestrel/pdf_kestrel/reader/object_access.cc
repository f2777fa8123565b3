/*
 * Reads PDF objects that may be given directly or through one indirect reference. The helpers look
 * a reference up in the document once, then check the kind of what they found; a missing target or
 * a wrong kind gives an empty optional. The qpdf accessors used here run inside try blocks, and an
 * exception counts as a wrong kind.
 */
#include "pdf_kestrel/reader/object_access.h"

#include <array>
#include <optional>
#include <string>

#include "pdf_kestrel/bytes.h"
#include "pdf_kestrel/reader/document.h"
#include "pdf_kestrel/text/code_point_view.h"

namespace pdf_kestrel {

namespace {

// Gives the first N numbers of the array under the key, or nothing at all if one of them fails;
// later entries are ignored. The array and its entries may each be a reference: [1 8 0 R 3 4],
// with object 8 holding 2.5, reads as 1, 2.5, 3, 4.
template <std::size_t N>
std::optional<std::array<double, N>> read_numbers(const Document& doc, Object dict, const std::string& key) {
  auto lookup = dict_lookup(dict, key);
  if (!lookup) return std::nullopt;
  Object value = lookup->value;
  if (lookup->reference) {
    auto resolved = doc.object(*lookup->target);
    if (!resolved) return std::nullopt;
    value = *resolved;
  }
  auto items = as_array(value);
  if (!items || items->size() < N) return std::nullopt;
  std::array<double, N> out{};
  for (std::size_t i = 0; i < N; ++i) {
    Object e = (*items)[i];
    if (auto id = id_of(e)) {
      auto r = doc.object(*id);
      if (!r) return std::nullopt;
      e = *r;
    }
    try {
      if (e.isInteger()) {
        out[i] = static_cast<double>(e.getIntValue());
      } else if (e.isReal()) {
        // A real is rounded to float precision before it is widened, so 0.1 comes out as about
        // 0.1000000015. Integers skip that step, so 16777217 stays exact.
        out[i] = static_cast<double>(static_cast<float>(e.getNumericValue()));
      } else {
        return std::nullopt;
      }
    } catch (...) {
      return std::nullopt;
    }
  }
  return out;
}

}  // namespace

bool is_reference(Object o) {
  try {
    return o.isIndirect();
  } catch (...) {
    return false;
  }
}

bool is_stream(Object o) {
  try {
    return o.isStream();
  } catch (...) {
    return false;
  }
}

std::optional<Object> resolve_once(const Document& doc, Object o) {
  auto id = id_of(o);
  if (!id) return std::nullopt;
  return doc.object(*id);
}

std::optional<Object> deref_dict(const Document& doc, Object o) {
  // A reference is settled in this branch, found or not. The test below then sees direct values
  // only; qpdf's own kind tests would look through a reference.
  if (is_reference(o)) {
    auto target = resolve_once(doc, o);
    if (target && is_dict(*target)) return dict_of(*target);
    return std::nullopt;
  }
  try {
    if (o.isDictionary()) return o;
  } catch (...) {
  }
  return std::nullopt;
}

namespace {

// Asked of the object itself: a large array (a CID font's widths) is not copied to be told apart.
bool is_array(Object o) {
  try {
    return o.isArray();
  } catch (...) {
    return false;
  }
}

}  // namespace

std::optional<Object> deref_array(const Document& doc, Object o) {
  if (is_reference(o)) {
    auto target = resolve_once(doc, o);
    if (target && is_array(*target)) return target;
    return std::nullopt;
  }
  if (is_array(o)) return o;
  return std::nullopt;
}

std::optional<Bytes> load_stream_content(const Document& doc, ObjectId id) {
  auto o = doc.object(id);
  if (!o) return std::nullopt;
  // The cap bounds what one stream may expand to. The decoded and truncated flags are not passed
  // on, only the bytes.
  auto decoded = decode_stream(*o, kStreamContentCap);
  if (!decoded) return std::nullopt;
  // A member of a local is not moved implicitly on return; without the move the bytes would be
  // copied.
  return std::move(decoded->bytes);
}

std::optional<std::array<double, 4>> read_number_array_4(const Document& d, Object dict, const std::string& key) {
  return read_numbers<4>(d, dict, key);
}

std::optional<std::array<double, 6>> read_number_array_6(const Document& d, Object dict, const std::string& key) {
  return read_numbers<6>(d, dict, key);
}

}  // namespace pdf_kestrel
