// Dynamic loading of shared objects.
#pragma once

// dlopen. A bare name is searched on the library path only; to load a file from the working
// directory, name it with a path ("./name"), so that a stray file there cannot stand in for a
// library.
void *tosDLOpen(const char *path, int flags);
void *tosDLSym(void *handle, const char *name);
int tosDLClose(void *handle);
const char *tosDLError(void);
