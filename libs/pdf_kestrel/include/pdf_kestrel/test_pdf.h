#pragma once
// Test support for callers' tests: small PDFs written byte by byte, and a log capture of the
// package's messages. The library's own tests share the one file.

#include "../../pdf_kestrel/test_pdf.h"
