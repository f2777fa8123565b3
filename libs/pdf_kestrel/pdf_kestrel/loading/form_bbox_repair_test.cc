/*
 * Builds one PDF with a form or image stream for each case and asks for a verdict on each object.
 * The cases cover equal bounds, an indirect box, a wrong count, an overflowing number, a wrong
 * subtype and a missing box.
 */
#include "pdf_kestrel/loading/form_bbox_repair.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

using testing::stream_object;

TEST(FormBoxes, OnlyZeroAreaFormBoxesAreWidened) {
  struct Case {
    std::string dict;
    bool degenerate;
  } cases[] = {
      {"/Subtype /Form /BBox [0 0 0 100]", true},
      {"/Subtype /Form /BBox [0 5 10 5.0]", true},
      {"/Subtype /Form /BBox 11 0 R", true},
      {"/Subtype /Form /BBox [0 0 10 10]", false},
      {"/Subtype /Form /BBox [0 0 0 100 5]", false},
      {"/Subtype /Form /BBox [0 0 0 1e999]", false},
      {"/Subtype /Image /BBox [0 0 0 100]", false},
      {"/Subtype /Form", false},
  };
  // The catalog and page tree are objects 1 and 2, so the eight cases are 3 to 10; another case
  // would shift the array that "11 0 R" names.
  std::vector<std::string> objs{"<< /Type /Catalog /Pages 2 0 R >>", "<< /Type /Pages /Kids [] /Count 0 >>"};
  for (const Case& c : cases) objs.push_back(stream_object(c.dict, "q Q"));
  objs.push_back("[0 0 0 100]");  // object 11
  auto doc = Document::load(testing::bytes_of(testing::build_pdf(objs)));
  ASSERT_TRUE(doc);
  for (std::size_t k = 0; k < std::size(cases); ++k) {
    const ObjectId id{static_cast<int>(k) + 3, 0};
    EXPECT_EQ(is_degenerate_form_bbox(id, *doc->object(id)), cases[k].degenerate) << cases[k].dict;
  }
}

}  // namespace
}  // namespace pdf_kestrel
