#pragma once
// Helpers shared by the reader's tests.
#include <string>
#include <string_view>

#include "patent_document_model/document.h"

namespace pdm::testing_support {

// "ok", or the error displayed with its causes.
template <class T>
std::string error_of(std::string_view text) {
  auto r = pdm::read_document<T>(text);
  if (r) return "ok";
  return r.error().display_with_causes();
}

struct Case {
  const char* text;
  const char* error;
};

}  // namespace pdm::testing_support
