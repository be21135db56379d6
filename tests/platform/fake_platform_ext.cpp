// Test stand-in for the subsystems behind the platform's forwarders: a processor handle is the
// core's full name.
#include "platform/platform_ext.h"

const char *nlExtProcessorCoreName(void *vmiProc) { return static_cast<const char *>(vmiProc); }
