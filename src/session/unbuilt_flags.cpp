// Refusing the standard flags whose feature is not part of this build (the table of them sits
// with the forwarders, sessExtUnbuiltFlags).
#include "session/unbuilt_flags.h"

#include "common/message.h"

const char *cfUnbuiltFeature(uint32_t type) {
    for (const cfUnbuiltFlag &row : sessExtUnbuiltFlags()) {
        if (row.type == type) {
            return row.feature;
        }
    }
    return nullptr;
}

void cfNotBuiltError(const char *flag, const char *value, const char *feature) {
    iMessage("E", "CF_NBI", "'--%s%s%s' needs %s, which is not part of this build", flag,
             value ? " " : "", value ? value : "", feature);
}

void cfRefuseUnbuilt(cfEntryP entry, const char *feature) {
    cfUse(entry);
    if (!cfReported(entry)) {
        cfReport(entry);
        cfNotBuiltError(cfFlagType(entry), cfEntryString(entry), feature);
    }
}
