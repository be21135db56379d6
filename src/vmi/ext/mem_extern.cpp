// Forwarders of the memory model.
#include "platform/nl_build.h"
#include "vmi/ext/harness_extern.h"

vmiSchedRootP memExtGetSchedRoot(void) { return nlSchedRootCurrent(); }
