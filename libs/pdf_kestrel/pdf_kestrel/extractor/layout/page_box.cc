/*
 * Works out the rectangle of a PDF page that layout should use. page_box looks up /MediaBox and
 * /CropBox separately, each by a walk from the page towards the root that ends at the first usable
 * box, and then intersects them. A missing, malformed or empty box counts as no box on that level,
 * and the walk goes on to the parent.
 */
#include "pdf_kestrel/extractor/layout/page_box.h"

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace pdf_kestrel {
namespace {

constexpr int kMaxTreeDepth = 32;  // the page and 31 ancestors: a cyclic tree ends here

std::optional<Object> resolve(const Document& document, const Lookup& lookup) {
  if (!lookup.reference) return lookup.value;
  if (!lookup.target) return std::nullopt;
  return document.object(*lookup.target);
}

// The box of one dictionary's entry, when it is usable.
std::optional<Box> box_entry(const Document& document, const Object& dict, const std::string& key) {
  const auto lookup = dict_lookup(dict, key);
  if (!lookup) return std::nullopt;
  const auto value = resolve(document, *lookup);
  if (!value) return std::nullopt;
  const auto array = as_array(*value);
  if (!array) return std::nullopt;
  std::vector<float> numbers;
  // Elements that give no number are skipped, and whatever follows the fourth number is ignored.
  for (const Object& element : *array) {
    if (auto n = object_as_number(document, element)) numbers.push_back(*n);
    if (numbers.size() == 4) break;
  }
  if (numbers.size() < 4) return std::nullopt;
  // An infinite side would pass the size test below.
  if (!std::all_of(numbers.begin(), numbers.end(), [](float f) { return std::isfinite(f); })) return std::nullopt;
  // Opposite corners may come in either order: 612 792 0 0 becomes 0 0 612 792.
  const Box box{std::min(numbers[0], numbers[2]), std::min(numbers[1], numbers[3]), std::max(numbers[0], numbers[2]),
                std::max(numbers[1], numbers[3])};
  if (!(box.x0 < box.x1 && box.y0 < box.y1)) return std::nullopt;
  return box;
}

bool non_empty(const Box& b) { return b.y0 < b.y1 && b.x0 < b.x1; }

}  // namespace

std::optional<float> object_as_number(const Document& document, const Object& value) {
  if (auto id = id_of(value)) {
    const auto target = document.object(*id);
    if (!target) return std::nullopt;
    return as_f32(*target);
  }
  return as_f32(value);
}

std::optional<Box> inherited_page_box(const Document& document, ObjectId page, const char* key) {
  ObjectId current = page;
  for (int examined = 0; examined < kMaxTreeDepth; ++examined) {
    const auto dict = document.object(current);
    if (!dict || !is_dict(*dict)) return std::nullopt;
    if (auto box = box_entry(document, *dict, key)) return box;
    const auto parent = dict_lookup(*dict, "/Parent");
    // A parent written in place instead of as a reference ends the walk, just as a root without a
    // parent does.
    if (!parent || !parent->reference || !parent->target) return std::nullopt;
    current = *parent->target;
  }
  return std::nullopt;
}

std::optional<Box> page_box(const Document& document, ObjectId page) {
  const auto media = inherited_page_box(document, page, "/MediaBox");
  const auto crop = inherited_page_box(document, page, "/CropBox");
  if (media && crop) {
    // Media 0 0 612 792 with crop 10 10 700 800 gives 10 10 612 792. A crop that starts at x 700
    // leaves 700 > 612, which is empty, and the whole media box is used.
    const Box both{std::max(media->x0, crop->x0), std::max(media->y0, crop->y0), std::min(media->x1, crop->x1),
                   std::min(media->y1, crop->y1)};
    return non_empty(both) ? both : *media;
  }
  if (media) return media;
  if (!crop) return std::nullopt;
  // A lone CropBox says nothing of the sheet; the letter sheet bounds it.
  const Box clamped{std::max(crop->x0, 0.0f), std::max(crop->y0, 0.0f), std::min(crop->x1, 612.0f),
                    std::min(crop->y1, 792.0f)};
  // A crop wholly off that sheet, say from x 700 on, is empty after clamping and gives the full
  // letter sheet.
  return non_empty(clamped) ? clamped : Box{0, 0, 612, 792};
}

}  // namespace pdf_kestrel
