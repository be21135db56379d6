#include "host/tos_system.h"

#include <cstdlib>
#include <unistd.h>

const char *tosGetenv(const char *name) { return getenv(name); }
pid_t tosGetPID(void) { return getpid(); }
