// Parts of the block translation driver shared by its files.
#pragma once

#include <cstdint>

#include "nmi/nmi_driver.h"

struct amBlock;

namespace nmidrv {

// Fetch records of the current context.
void freeFetchRecordsFrom(nmiContext &c, uint64_t address);
void freeAllFetchRecords(nmiContext &c);

// Finishes the morphed block: placement, pipeline, sizing and code generation.
amBlock *doPrimitiveBlock(nmiContext &c);

} // namespace nmidrv
