// Standard flags whose feature is not part of this build: a table of entry types and the
// feature each needs, and the refusal that the appliers give in place of applying them.
#pragma once

#include <cstdint>
#include <span>

#include "session/control_file.h"

struct cfUnbuiltFlag {
    uint32_t type;       // cfEntryType
    const char *feature; // what is not built, as the error names it
};

// The table, kept with the forwarders: the product lists what it lacks, unit tests their own.
std::span<const cfUnbuiltFlag> sessExtUnbuiltFlags(void);
// The missing feature of an entry type, or NULL when the type's feature is built.
const char *cfUnbuiltFeature(uint32_t type);
// Marks the entry used and reports once: error CF_NBI naming the flag, its value and the feature.
void cfRefuseUnbuilt(cfEntryP entry, const char *feature);
// The same error for a product's own option (flag name without dashes; value may be NULL).
void cfNotBuiltError(const char *flag, const char *value, const char *feature);
