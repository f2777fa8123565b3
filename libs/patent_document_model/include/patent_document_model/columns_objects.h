#pragma once
// Family members and figures written back out as JSON objects, keys in the
// record's order; a key whose optional field is absent is left out.

#include <nlohmann/json.hpp>

#include "patent_document_model/records.h"

namespace pdm {

nlohmann::ordered_json family_member_to_json(const FamilyMember& member);

// "is_representative" is written only when true.
nlohmann::ordered_json figure_to_json(const Figure& figure);

// Integers as integers, floats as floats; an infinite or NaN float as null.
nlohmann::ordered_json lenient_number_to_json(const LenientNumber& number);

}  // namespace pdm
