// The ELF program reader (libelf): installed under the name "ELF", header-capable, with the DWARF
// debug reader beside it.
#pragma once

#include "objfile/objfile.h"

// A program reader (see ofdReaderFn). False when the file cannot be opened, is not ELF, has no
// byte order or is malformed; malformed files are reported as errors before anything is handed
// over.
bool gelfRead(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags, uint64_t offset,
              const char *target, const char *role, const ofdReaderCallbacks *callbacks,
              uint32_t codeBits, uint32_t dataBits);
