// Standard flags whose feature is not part of this build, beside the forwarders that would
// reach the missing services. Where such a flag would be applied it is refused with an error
// naming the feature, so the run ends with status 1 before the service is called. When a
// feature is built, its rows go.
#include "session/unbuilt_flags.h"

// Every feature of the standard flags is built now.
std::span<const cfUnbuiltFlag> sessExtUnbuiltFlags(void) { return {}; }
