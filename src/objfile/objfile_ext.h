// Forwarders from program loading to the memory model, the processor core, the virtual files of
// built-in models and the platform's reader installation. The product links objfile_ext.cpp;
// the tests link fakes of the same shape.
#pragma once

#include <cstdint>

#include "objfile/objfile.h"

// Memory model.
uint64_t ofdExtGetDomainAddressMask(memDomain *domain);
uint32_t ofdExtGetDomainAddressBits(memDomain *domain);
// The domain's word that holds the first descriptor of its chain.
void **ofdExtGetDomainObjFileChain(memDomain *domain);
// Writes as the program loader, in the context of the domain's processor: 2 when all bytes were
// written, 1 when some fell on unmapped memory, 0 when none were written.
uint32_t ofdExtWriteNByteDomain(memDomain *domain, uint64_t address, const void *bytes,
                                uint32_t count);
// Whether [low, high] is memory never touched, which reads as zero already.
bool ofdExtRangeReadsZero(memDomain *domain, uint64_t low, uint64_t high);
bool ofdExtSetProtection(memDomain *domain, uint64_t low, uint64_t high, uint32_t privileges,
                         const char *owner);
// The first unmapped range within [low, high]: true with *first and *last set.
bool ofdExtGetUnmappedRegion(memDomain *domain, uint64_t low, uint64_t high, uint64_t *first,
                             uint64_t *last);
bool ofdExtMapToDomain(memDomain *target, memDomain *source, uint64_t *address);

// Processor core.
void **ofdExtGetProcessorObjFileChain(vmiProcessorP processor);
uint32_t ofdExtGetProcessorCodeEndian(vmiProcessorP processor); // 0 little, 1 big
uint32_t ofdExtGetProcessorDataEndian(vmiProcessorP processor);
// The model's processor-information record, or NULL.
const void *ofdExtGetProcInfo(vmiProcessorP processor);
const char *ofdExtGetProcessorName(vmiProcessorP processor);
// A scope slot is the descriptor's word that the core keeps its scope record in.
const char *ofdExtGetScope(vmiProcessorP processor, void **scope);
bool ofdExtActiveScope(vmiProcessorP processor, void **scope);
bool ofdExtUpdateScope(vmiProcessorP processor, void **scope, const char *text);
memDomain *ofdExtGetCodeDomain(vmiProcessorP processor);
memDomain *ofdExtGetDataDomain(vmiProcessorP processor);
memDomain *ofdExtGetExternalCodeDomain(vmiProcessorP processor);
memDomain *ofdExtGetExternalDataDomain(vmiProcessorP processor);
vmiProcessorP ofdExtGetLeafProcessor(vmiProcessorP processor);

// Virtual files of built-in models.
bool ofdExtIsVirtual(const char *path);
// Writes the virtual file out; the path of its temporary copy.
const char *ofdExtOpenVirtual(const char *path);
void ofdExtCloseVirtual(const char *path);

// Installs the object readers on the first read. Provided by the harness's forwarders (the
// platform's nlApplicationReadersInstall), not by objfile_ext.cpp.
void ofdExtInstallReaders(void);
