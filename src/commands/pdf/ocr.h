#pragma once
// The desktop side of local text recognition. This build ships no engine:
// the probe says "none" and the image command checks its payload and then
// answers "engine-unavailable", so the front end recognises the text itself.
// The records are the answer an engine added later gives.
#include <array>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::pdf {

using kit::Json;

struct OcrProbe {
  std::string engine;
  std::vector<std::string> languages;
  std::optional<std::uint32_t> max_dimension;  // none: any size
};

struct OcrWord {
  std::string text;
  double x = 0, y = 0, w = 0, h = 0;
};

struct OcrLine {
  std::string text;
  std::optional<double> confidence;
  std::array<double, 8> quad{};  // four corners, x and y each
  std::vector<OcrWord> words;
};

struct OcrResult {
  std::string engine;
  std::optional<std::string> language;
  std::optional<double> angle;
  std::vector<OcrLine> lines;
};

// Keys in the order the front end reads them; a number that is not finite
// is written as null.
void to_json(Json& j, const OcrProbe& probe);
void to_json(Json& j, const OcrWord& word);
void to_json(Json& j, const OcrLine& line);
void to_json(Json& j, const OcrResult& result);

inline constexpr std::string_view kEngineUnavailable = "engine-unavailable";

// {"engine": "none", "languages": [], "maxDimension": null}.
OcrProbe ocr_probe_job();

// Decodes the image (standard Base64, canonical padding, no blanks or line
// breaks) and, with no engine to hand it to, answers "engine-unavailable";
// a payload that does not decode gives "invalid image payload: " and why.
std::expected<OcrResult, std::string> ocr_image_job(std::string_view image_base64);

}  // namespace zentrova::commands::pdf
