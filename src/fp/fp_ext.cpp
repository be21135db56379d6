// Forwarders of the floating-point emulation to the processor core.
#include "fp/fp_ext.h"

#include "core/pc_core.h"
#include "core/pc_except.h"
#include "core/pc_ext.h"
#include "core/pc_proc_core.h"
#include "core/pc_query.h"

// Answers the emulation's questions about a processor by passing them on to the core. Some answers
// take one core call; the descriptor table and the key index take two, first the platform data or
// context and then the item inside it. The two host values are read straight from the core record.
// No result is kept here, so a repeated question is asked again.
uint32_t fpExtGetFPCSR(vmiProcessorP processor) { return pcGetFPCSR(processor); }
const pcFPUConfig *fpExtGetFPUConfig(vmiProcessorP processor) { return pcGetFPUConfig(processor); }
bool fpExtIsPCSet(vmiProcessorP processor) { return pcIsPCSet(processor); }
uint32_t fpExtHandleFPException(vmiProcessorP processor, const pcFPUConfig *config, uint32_t flags,
                                uint32_t enabled) {
    return pcHandleFPExceptionConfig(processor, config, flags, enabled);
}
hash64TableP fpExtGetFPOpDescTable(vmiProcessorP processor) {
    return pcExtGetFPOpDescHashTable(pcGetPlatformData(processor));
}
memoryAccountP fpExtGetOtherAccount(vmiProcessorP processor) { return pcGetOtherAccount(processor); }
int64_t fpExtGetKeyIndex(vmiProcessorP processor, uint32_t key) {
    return pcExtGetKeyIndexContext(pcGetNMIContext(processor), key);
}
uint32_t fpExtGetHostFPStatus(vmiProcessorP processor) { return pcGetProcCore(processor)->fpStatus; }
uint8_t fpExtGetFPCheckMask(vmiProcessorP processor) { return pcGetProcCore(processor)->fpCheckMask; }
