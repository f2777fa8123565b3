/*
 * Writes the OCR records as JSON and answers the probe and image jobs. The to_json overloads nest:
 * converting a result converts its lines, and each line its words. Floating-point members go
 * through number, so a value JSON cannot express becomes null.
 */
#include "commands/pdf/ocr.h"

#include <cmath>

#include "base/base64.h"

namespace zentrova::commands::pdf {

namespace {

Json number(double v) { return std::isfinite(v) ? Json(v) : Json(nullptr); }
// An empty optional and a held NaN both end as null, so a reader cannot tell them apart.
Json number(const std::optional<double>& v) { return v ? number(*v) : Json(nullptr); }

}  // namespace

void to_json(Json& j, const OcrProbe& probe) {
  j = Json{{"engine", probe.engine},
           {"languages", probe.languages},
           {"maxDimension", probe.max_dimension ? Json(*probe.max_dimension) : Json(nullptr)}};
}

void to_json(Json& j, const OcrWord& word) {
  j = Json{{"text", word.text}, {"x", number(word.x)}, {"y", number(word.y)}, {"w", number(word.w)},
           {"h", number(word.h)}};
}

void to_json(Json& j, const OcrLine& line) {
  // Filled one value at a time so that a bad coordinate becomes null in its own place and the
  // others keep their positions.
  Json quad = Json::array();
  for (double v : line.quad) quad.push_back(number(v));
  j = Json{{"text", line.text}, {"confidence", number(line.confidence)}, {"quad", std::move(quad)},
           {"words", line.words}};
}

void to_json(Json& j, const OcrResult& result) {
  j = Json{{"engine", result.engine},
           {"language", result.language ? Json(*result.language) : Json(nullptr)},
           {"angle", number(result.angle)},
           {"lines", result.lines}};
}

OcrProbe ocr_probe_job() { return {"none", {}, std::nullopt}; }

std::expected<OcrResult, std::string> ocr_image_job(std::string_view image_base64) {
  // The decoded bytes are dropped here; only the error matters. An empty payload decodes and goes
  // on to the engine answer.
  if (auto image = base::base64_decode_checked(image_base64); !image)
    return std::unexpected("invalid image payload: " + image.error().describe());
  return std::unexpected(std::string(kEngineUnavailable));
}

}  // namespace zentrova::commands::pdf
