/*
 * Pins the JSON text of the OCR records and the error strings of the image job. Records are
 * compared as dumped text rather than as trees, so key order and the form of numbers are checked
 * as well.
 */
#include "commands/pdf/ocr.h"

#include <gtest/gtest.h>

#include <limits>

namespace zentrova::commands::pdf {
namespace {

TEST(Ocr, ProbeOffersNoEngine) {
  EXPECT_EQ(Json(ocr_probe_job()).dump(), R"({"engine":"none","languages":[],"maxDimension":null})");
  EXPECT_EQ(Json(OcrProbe{"onnx", {"en", "de"}, 4096}).dump(),
            R"({"engine":"onnx","languages":["en","de"],"maxDimension":4096})");
}

TEST(Ocr, ResultRecordsKeepTheirKeyOrderAndWriteNonFiniteNumbersAsNull) {
  constexpr double inf = std::numeric_limits<double>::infinity();
  constexpr double nan = std::numeric_limits<double>::quiet_NaN();
  // Non-finite values sit in a word's width, a line's confidence and both ends of a quad, so each
  // level of nesting is covered.
  const OcrResult result{
      "onnx", "en", 0.5,
      {OcrLine{"Claim 1", 0.98, {0, 0, 10, 0, 10, 5, 0, 5}, {OcrWord{"Claim", 0, 0, 6, 5}, OcrWord{"1", 7, 0, nan, 5}}},
       OcrLine{"", nan, {inf, 1, 2, 3, 4, 5, 6, -inf}, {}}}};
  // A whole double keeps its fraction when written, 10 as 10.0, while the integer maxDimension
  // above is plain 4096.
  EXPECT_EQ(Json(result).dump(),
            R"({"engine":"onnx","language":"en","angle":0.5,"lines":[)"
            R"({"text":"Claim 1","confidence":0.98,"quad":[0.0,0.0,10.0,0.0,10.0,5.0,0.0,5.0],"words":[)"
            R"({"text":"Claim","x":0.0,"y":0.0,"w":6.0,"h":5.0},{"text":"1","x":7.0,"y":0.0,"w":null,"h":5.0}]},)"
            R"({"text":"","confidence":null,"quad":[null,1.0,2.0,3.0,4.0,5.0,6.0,null],"words":[]}]})");
  EXPECT_EQ(Json(OcrResult{"onnx", std::nullopt, nan, {}}).dump(),
            R"({"engine":"onnx","language":null,"angle":null,"lines":[]})");
}

TEST(Ocr, ImageIsCheckedThenRefusedForWantOfAnEngine) {
  // Dropping the final = leaves 11 characters, not a multiple of four, which is refused. Offsets
  // count from zero, so a symbol after eight good characters is at offset 8.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"", "engine-unavailable"},
      {"iVBORw0KGgo=", "engine-unavailable"},
      {"iVBORw0KGgo", "invalid image payload: invalid padding"},
      {"iVBORw0K\nGgo=", "invalid image payload: invalid symbol 0x0a at offset 8"},
      {"iVBORw0K-Ggo=", "invalid image payload: invalid symbol '-' at offset 8"},
  };
  for (auto [payload, error] : cases) {
    auto r = ocr_image_job(payload);
    ASSERT_FALSE(r) << payload;
    EXPECT_EQ(r.error(), error) << payload;
  }
}

}  // namespace
}  // namespace zentrova::commands::pdf
