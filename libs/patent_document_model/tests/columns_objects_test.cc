// Family member and figure objects: which keys are written and in what order.

#include "patent_document_model/columns_objects.h"

#include <gtest/gtest.h>

#include <cmath>

#include "patent_document_model/document.h"

namespace pdm {
namespace {

// Each record text is parsed into its typed form, written back as JSON and compared as an exact
// string, so a change in the set of keys or in their order shows up. The helper chooses the writer
// from the record type and turns a parse failure into a text starting with "unreadable: ", which
// makes a refused fixture fail as an ordinary mismatch. The tables also feed keys in shuffled
// order, which shows that the output order comes from the writer and not from the input.
template <class T>
std::string written(std::string_view json) {
  auto record = read_document<T>(json);
  if (!record) return "unreadable: " + record.error().message;
  if constexpr (std::is_same_v<T, Figure>) {
    return figure_to_json(*record).dump();
  } else {
    return family_member_to_json(*record).dump();
  }
}

TEST(FamilyMemberObject, OptionalKeysOnlyWhenPresentInRecordOrder) {
  struct Row {
    std::string_view record;
    std::string_view object;
  };
  // A false flag that is present is still written here, and blanks, lower case and an empty kind
  // pass through unchanged.
  for (const Row& row : {
           Row{R"({"publication_number":"EP1","country":"EP","kind":"A1"})",
               R"({"publication_number":"EP1","country":"EP","kind":"A1"})"},
           Row{R"({"application_number":"A","is_family_representative":true,"is_representative":false,)"
               R"("status":"In-force - Challenged","kind":"B1","country":"EP","publication_number":"EP2"})",
               R"({"publication_number":"EP2","country":"EP","kind":"B1","status":"In-force - Challenged",)"
               R"("is_representative":false,"is_family_representative":true,"application_number":"A"})"},
           Row{R"({"publication_number":" x ","country":"us","kind":"","is_representative":true})",
               R"({"publication_number":" x ","country":"us","kind":"","is_representative":true})"},
       }) {
    EXPECT_EQ(written<FamilyMember>(row.record), row.object) << row.record;
  }
}

TEST(FigureObject, SizesAsNumbersAndTheFlagOnlyWhenTrue) {
  struct Row {
    std::string_view record;
    std::string_view object;
  };
  // Unlike in the family member object, a false flag is dropped. A whole float loses its fraction
  // (300.0 gives 300), 12.5 keeps it, and page 0 is written because it is present.
  for (const Row& row : {
           Row{R"({"id":"f","file":"f.png"})", R"({"id":"f","file":"f.png"})"},
           Row{R"({"id":"f","file":"f.png","is_representative":false})", R"({"id":"f","file":"f.png"})"},
           Row{R"({"is_representative":true,"page":0,"orientation":"p","format":"png","kind":"d","height":-3,)"
               R"("width":300.0,"num":"1","file":"f.png","id":"f"})",
               R"({"id":"f","file":"f.png","num":"1","width":300,"height":-3,"kind":"d","format":"png",)"
               R"("orientation":"p","page":0,"is_representative":true})"},
           Row{R"({"id":"f","file":"f.png","width":12.5})", R"({"id":"f","file":"f.png","width":12.5})"},
       }) {
    EXPECT_EQ(written<Figure>(row.record), row.object) << row.record;
  }
  // JSON has no form for infinity or NaN, so both become null.
  EXPECT_TRUE(lenient_number_to_json(LenientNumber{LenientNumber::Kind::floating, 0, 0, INFINITY}).is_null());
  EXPECT_TRUE(lenient_number_to_json(LenientNumber{LenientNumber::Kind::floating, 0, 0, NAN}).is_null());
}

}  // namespace
}  // namespace pdm
