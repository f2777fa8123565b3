#include "pdf_kestrel/tables/detect_struct.h"

#include <gtest/gtest.h>

namespace pdf_kestrel {
namespace {
}  // namespace
}  // namespace pdf_kestrel
