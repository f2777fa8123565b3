/*
 * Checks component counts through the resource look-up, with one small PDF whose resources hold a
 * readable or broken space under each name.
 */
#include "pdf_kestrel/detector/colour_spaces.h"

#include <gtest/gtest.h>

#include "pdf_kestrel/test_pdf.h"

namespace pdf_kestrel {
namespace {

TEST(ColourSpaces, ComponentCountsOfNamedSpaces) {
  // Objects are numbered from 1 in list order, and the references rely on it: 3 is the resources,
  // 4 and 5 are the ICC streams, 7 is an array reached by reference, and 8 and 9 point at each
  // other. Inserting an object shifts all later numbers.
  const std::vector<std::string> objs{
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [] /Count 0 >>",
      "<< /ColorSpace << /Icc2 [/ICCBased 4 0 R] /Icc3 [/ICCBased 5 0 R] /IccBare [/ICCBased] "
      "/N1 [/DeviceN] /N2 [/DeviceN [/Cyan /Spot] /DeviceCMYK 6 0 R] /Pat /Pattern /PatArr [/Pattern /DeviceRGB] "
      "/Idx /Indexed /IdxArr [/Indexed /DeviceRGB 1 <00>] /Sep /Separation /SepArr [/Separation /Spot /DeviceRGB 6 0 R] "
      "/Cal [/CalRGB << >>] /Lab [/Lab << >>] /Gray /DeviceGray /Ref 7 0 R /Loop 8 0 R /Odd [/Foo] >> >>",
      testing::stream_object("/N 2", "x"),
      testing::stream_object("/N 3", "x"),
      "<< /FunctionType 2 /Domain [0 1] /N 1 >>",
      "[/ICCBased 5 0 R]",
      "9 0 R",
      "8 0 R",
  };
  auto doc = Document::load(testing::bytes_of(testing::build_pdf(objs)));
  ASSERT_TRUE(doc);
  const ResourceList resources{*doc->object(3)};
  // No count is an expected result too: /N 2 is refused, a loop must end without one, and an
  // absent name gives the same answer as an unreadable space.
  struct Case {
    const char* name;
    std::optional<std::uint32_t> count;
  } cases[] = {
      {"Icc2", std::nullopt}, {"Icc3", 3},          {"IccBare", std::nullopt}, {"N1", std::nullopt},
      {"N2", 2},              {"Pat", std::nullopt}, {"PatArr", std::nullopt},  {"Idx", 1},
      {"IdxArr", 1},          {"Sep", std::nullopt}, {"SepArr", 1},             {"Cal", 3},
      {"Lab", 3},             {"Gray", 1},           {"Ref", 3},                {"Loop", std::nullopt},
      {"Odd", std::nullopt},  {"Missing", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(named_colour_space_components(*doc, resources, c.name), c.count) << c.name;
  }
}

}  // namespace
}  // namespace pdf_kestrel
