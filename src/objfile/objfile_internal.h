// The object-file descriptor record, shared by the reading and the lookup halves of the module.
#pragma once

#include <cstdint>

#include "common/pool.h"
#include "objfile/objfile.h"

// One merged range of a descriptor's sections or compile units; [low, high] inclusive.
struct ofdUnitBounds {
    ofdUnitBounds *next;
    uint64_t low;
    uint64_t high;
    uint8_t isCode;
};

struct ofdRangeList {
    ofdUnitBounds *head;
    ofdUnitBounds *lastHit;
};

struct ofdObjDescS {
    ofdObjDescS *nextDomain;
    ofdObjDescS *nextProcessor;
    void **domainChain;    // chain head this descriptor was appended to, or NULL
    void **processorChain; // likewise
    labSimProgTableP labels;
    labSimProgLineTableP lines;
    char *path; // NULL for a processor's ad-hoc descriptor
    const char *target;
    vmiProcessorP scopeOwner;
    void *scope; // kept by the processor core
    uint64_t entry;
    uint64_t loadOffset;
    uint8_t hasCodeOrDataSymbols;
    uint8_t unscoped;
    uint32_t writePiece;
    uint16_t machine;
    memDomain *codeDomain;
    memDomain *dataDomain;
    uint32_t endian;
    ofdRangeList sections;
    ofdRangeList units;
    uint64_t loadedBytes; // bytes the file gave to memory (zeros passed over not counted)
};

memoryAccountP ofdAccount(void);

// Adds [low, high] of a kind, merging it with the ranges of that kind it overlaps.
void ofdRangeAdd(ofdRangeList *list, uint64_t low, uint64_t high, bool isCode);
// The range holding address, or NULL; the last hit is tried first.
ofdUnitBounds *ofdRangeFind(ofdRangeList *list, uint64_t address);
void ofdRangeFree(ofdRangeList *list);

// Adds a symbol to a descriptor's label table (made on the first symbol).
void ofdDescAddSymbol(ofdObjDescS *descriptor, const char *name, const char *file, uint64_t value,
                      uint64_t size, uint32_t type, uint32_t binding);
