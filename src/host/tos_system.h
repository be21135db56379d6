// The process and its environment as the host sees them.
#pragma once

#include <sys/types.h>

const char *tosGetenv(const char *name);
pid_t tosGetPID(void);
