// What the standard flags ask of model search.
#pragma once

#include <cstdint>

// Adds a model-library root, searched before the earlier ones.
void cfExtAddLibraryRoot(const char *path);
// Prints the library listing of one model kind (mdlModelType numbers).
void cfExtShowLibrary(uint32_t kind);
// Prints the number of models of every vendor.
void cfExtShowVendors(void);
// Forgets the library roots and what the search found.
void cfExtResetLibrarySearch(void);
