/*
 * Turns single records of the document model into JSON objects. Optional members without a value
 * are left out rather than written as null, and keys come out in the order of assignment, since
 * ordered_json keeps insertion order. A figure's width and height go through the number
 * conversion, which keeps the integer or floating kind they were read with.
 */
#include "patent_document_model/columns_objects.h"

#include <cmath>

namespace pdm {

using Json = nlohmann::ordered_json;

Json lenient_number_to_json(const LenientNumber& number) {
  switch (number.kind) {
    case LenientNumber::Kind::unsigned_int: return Json(number.u);
    case LenientNumber::Kind::signed_int: return Json(number.i);
    // JSON has no infinity or NaN, so a non-finite float becomes null.
    case LenientNumber::Kind::floating: return std::isfinite(number.f) ? Json(number.f) : Json(nullptr);
  }
  return Json(nullptr);
}

Json family_member_to_json(const FamilyMember& member) {
  Json out = Json::object();
  out["publication_number"] = member.publication_number;
  out["country"] = member.country;
  out["kind"] = member.kind;
  if (member.status) out["status"] = std::string(member.status->label());
  if (member.is_representative) out["is_representative"] = *member.is_representative;
  if (member.is_family_representative) out["is_family_representative"] = *member.is_family_representative;
  if (member.application_number) out["application_number"] = *member.application_number;
  return out;
}

Json figure_to_json(const Figure& figure) {
  Json out = Json::object();
  out["id"] = figure.id;
  out["file"] = figure.file;
  if (figure.num) out["num"] = *figure.num;
  if (figure.width) out["width"] = lenient_number_to_json(*figure.width);
  if (figure.height) out["height"] = lenient_number_to_json(*figure.height);
  if (figure.kind) out["kind"] = *figure.kind;
  if (figure.format) out["format"] = *figure.format;
  if (figure.orientation) out["orientation"] = *figure.orientation;
  if (figure.page) out["page"] = *figure.page;
  // Written as a literal true or not at all, so a figure never carries false here.
  if (figure.is_representative) out["is_representative"] = true;
  return out;
}

}  // namespace pdm
