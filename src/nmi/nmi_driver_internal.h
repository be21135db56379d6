// Parts of the block translation driver shared by its files.
#pragma once

#include <cstdint>

#include "nmi/nmi_driver.h"

struct amBlock;

namespace nmidrv {

// Fetch records of the current context.
void freeFetchRecordsFrom(nmiContext &c, uint64_t address);
void freeAllFetchRecords(nmiContext &c);
// Frees the fetch records whose address lies in [low, end).
void freeFetchRecordsIn(nmiContext &c, uint64_t low, uint64_t end);

// Finishes the morphed block: placement, pipeline, sizing and code generation.
amBlock *doPrimitiveBlock(nmiContext &c);

// Morphs the one instruction at the request's address into the private context c for the
// instruction-attributes service, then lets analyse read (and take) the nodes before the block
// state is freed and the previous context restored.
void morphForAttributes(vmiProcessorP processor, nmiContext *c, amBlockRequest *request,
                        nmiInstructionAttrs *attrs, bool optimise,
                        void (*analyse)(nmiContext &c, void *data), void *data);

} // namespace nmidrv
