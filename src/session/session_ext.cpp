// Forwarders of the standard flags to model search, which is not part of this build yet.
#include "session/session_ext.h"
#include "common/message.h"

void cfExtAddLibraryRoot(const char *path) {
    ZLK_ABORT("model library roots are not available in this build (%s)", path);
}

void cfExtShowVendors(void) { ZLK_ABORT("model library listings are not available in this build"); }

void cfExtShowLibrary(uint32_t kind) {
    ZLK_ABORT("model library listings are not available in this build (kind %u)", kind);
}

// Without model search there is nothing to reset.
void cfExtResetLibrarySearch(void) {}
