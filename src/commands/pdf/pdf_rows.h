#pragma once
// The PDF and OCR commands: stored PDFs and measured text spans to markdown,
// the OCR engine probe and image recognition.
#include <vector>

#include "commands/kit/dispatch.h"

namespace zentrova::commands::pdf {

std::vector<kit::CommandRow> pdf_rows();

}  // namespace zentrova::commands::pdf
