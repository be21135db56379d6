/*
 * Forwards each call unchanged to the matching dynamic loader function and returns its result.
 */
#include "host/tos_dl.h"

#include <dlfcn.h>

void *tosDLOpen(const char *path, int flags) { return dlopen(path, flags); }
void *tosDLSym(void *handle, const char *name) { return dlsym(handle, name); }
int tosDLClose(void *handle) { return dlclose(handle); }
const char *tosDLError(void) { return dlerror(); }
