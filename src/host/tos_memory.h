// Host memory mappings.
#pragma once

#include <cstddef>
#include <sys/mman.h>
#include <sys/types.h>

void *tosMMap(void *address, size_t length, int protection, int flags, int descriptor,
              off_t offset);
int tosMunMap(void *address, size_t length);
int tosMProtect(void *address, size_t length, int protection);
// Resizes a mapping in place; when it cannot grow there, maps a new private anonymous region of
// the new size with the flags and protection, copies the contents over and unmaps the old one.
// The (possibly new) address, or MAP_FAILED.
void *tosMreMap(void *address, size_t oldSize, size_t newSize, int flags, int protection);
