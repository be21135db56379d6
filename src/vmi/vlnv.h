// Model search by vendor, library, name and version (VLNV). Model libraries are trees laid out
// root/vendor/library/name/version/file; a search looks at the built-in images first, then at
// the library roots. Missing fields and '*' or '?' patterns match anything, and an open version
// takes the highest one.
#pragma once

#include <cstdint>

#include "vmi/model_attrs.h"

// A matched file: its path and the four fields as found on disk.
typedef void (*vlnvIterFn)(const char *path, const char *vendor, const char *library,
                           const char *name, const char *version, void *user);

// The path of the one file of the kind that matches (owned here until vlnvReset), or NULL.
// report prints a failed search; fatal ends the run after it.
const char *vlnvStringType(const char *root, const char *vendor, const char *library,
                           const char *name, const char *version, uint32_t kind, bool verbose,
                           bool report, bool fatal);
// Calls callback for every file of the kind that matches, every version included.
void vlnvIterType(const char *root, const char *vendor, const char *library, const char *name,
                  const char *version, uint32_t kind, vlnvIterFn callback, void *user);

// Prints the library listing of one kind; the number of rows.
uint32_t vlnvShowLibrary(uint32_t kind);
// Prints the number of models of every vendor.
void vlnvShowVendors(void);

// Adds a library root (searched before the earlier ones) unless the same text is listed.
void vlnvAddRoot(const char *path);
// Frees the roots, the found paths, the visited roots and the cache.
void vlnvReset(void);

// The type word of a model file's attribute record, MDL_UNKNOWN when it has none.
uint32_t vlnvModelType(const char *path);
const char *vlnvModelTypeString(const char *path);
// The file name a kind of model is stored under.
const char *vlnvFileName(uint32_t kind);

// The path of a peripheral program's semihost library.
const char *vlnvPseSemihostPath(const char *psePath, const char *library);
