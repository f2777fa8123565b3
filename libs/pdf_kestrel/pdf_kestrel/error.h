#pragma once
// The package's error value, as callers see it (include/pdf_kestrel/pdf_error.h).

#include "pdf_kestrel/pdf_error.h"
