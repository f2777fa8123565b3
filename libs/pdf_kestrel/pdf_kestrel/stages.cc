#include "pdf_kestrel/stages.h"

// The stages declared in stages.h are defined in their own modules.
