// Host file and time services of intercept libraries, in the library-facing conventions: open
// flags VMIOS_O_*, the status record vmiosStatBuf and the time record vmiosTimeBuf. Each sets the
// host error number (0 first); results are the host's.
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct memDomain;

int32_t osOpen(vmiProcessorP processor, const char *path, int32_t flags, int32_t mode);
int32_t osClose(vmiProcessorP processor, int32_t fd);
// Null domain: the processor's data domain. Transfers go in chunks of 8 KiB; lengths and results
// are 64-bit, so that no transfer is cut or its count turned negative.
int64_t osRead(vmiProcessorP processor, int32_t fd, memDomain *domain, uint64_t address,
               uint64_t bytes);
int64_t osWrite(vmiProcessorP processor, int32_t fd, memDomain *domain, uint64_t address,
                uint64_t bytes);
int32_t osUnlink(vmiProcessorP processor, const char *path);
int32_t osStat(vmiProcessorP processor, const char *path, vmiosStatBufP status);
int32_t osLStat(vmiProcessorP processor, const char *path, vmiosStatBufP status);
int32_t osFStat(vmiProcessorP processor, int32_t fd, vmiosStatBufP status);
int64_t osLSeek(vmiProcessorP processor, int32_t fd, int64_t offset, int32_t whence);
int32_t osGetTimeOfDay(vmiProcessorP processor, vmiosTimeBufP time);

// The standard streams of the host services.
int32_t pcGetStdin(void);
int32_t pcGetStdout(void);
int32_t pcGetStderr(void);
