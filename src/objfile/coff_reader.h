// The COFF program readers: "TI-COFF" (little-endian, version 0xC2, 48-byte section headers) and
// "COFF" (big-endian, magic 00 DB, 40-byte section headers, contents stored with the two bytes of
// every 16-bit unit swapped). Neither has a debug reader nor reads headers for the configuration.
#pragma once

#include "objfile/objfile.h"

// Program readers (see ofdReaderFn): false for a file that is not of their format, so that the
// next reader is tried. They use neither the load offset nor the address widths.
bool coffReadCOFF(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags,
                  uint64_t offset, const char *target, const char *role,
                  const ofdReaderCallbacks *callbacks, uint32_t codeBits, uint32_t dataBits);
bool coff1ReadCOFF(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags,
                   uint64_t offset, const char *target, const char *role,
                   const ofdReaderCallbacks *callbacks, uint32_t codeBits, uint32_t dataBits);
