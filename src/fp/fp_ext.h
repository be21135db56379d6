// What the floating-point emulation needs of the processor core and of the code generator's
// platform data. The product links the forwarders of fp_ext.cpp; unit tests link fakes.
#pragma once

#include <cstdint>

#include "common/hash_table.h"
#include "common/pool.h"
#include "fp/fp_types.h"

uint32_t fpExtGetFPCSR(vmiProcessorP processor);
const pcFPUConfig *fpExtGetFPUConfig(vmiProcessorP processor);
bool fpExtIsPCSet(vmiProcessorP processor);
uint32_t fpExtHandleFPException(vmiProcessorP processor, const pcFPUConfig *config, uint32_t flags,
                                uint32_t enabled);
hash64TableP fpExtGetFPOpDescTable(vmiProcessorP processor);
memoryAccountP fpExtGetOtherAccount(vmiProcessorP processor);
// The register offset behind a base key of the processor's code-generation context.
int64_t fpExtGetKeyIndex(vmiProcessorP processor, uint32_t key);
// The host status translated FP code stored after a native operation, and the host flags that
// force a full emulation.
uint32_t fpExtGetHostFPStatus(vmiProcessorP processor);
uint8_t fpExtGetFPCheckMask(vmiProcessorP processor);
