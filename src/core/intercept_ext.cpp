// Forwarders of the intercept runtime and of the host services of intercept libraries.
#include "core/intercept_ext.h"

#include "common/log.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "memory/memory.h"
#include "nmi/nmi_reg.h"
#include "nmi/nmimt.h"
#include "objfile/objfile.h"

// Passes each call on to the simulator layer that does the work, keeping no state of its own. The
// lookup, memory and output functions act at once and hand back a result. The functions from
// itcExtArgProcessor to itcExtIdle instead emit operations into the instruction being translated,
// so their order counts: arguments first, then the call, then the move of its result.
ofdObjDescP itcExtProgramByAddress(vmiProcessorP processor, uint64_t address, uint64_t *offset) { return pcGetObjDescByAddress(processor, address, offset); }
bool itcExtObjDescHasScope(ofdObjDescP program) { return ofdHasScope(program); }
bool itcExtMatchVA(ofdObjDescP program, uint64_t address, uint64_t unrelocated) { return ofdMatchVA(program, address, unrelocated); }
labSimLabelP itcExtProgramSymbolByName(ofdObjDescP program, const char *name) { return ofdProgramSymbolByName(nullptr, program, name); }
uint64_t itcExtGetLabelLoadAddr(labSimLabelP label) { return ofdGetLabelLoadAddr(label); }
uint64_t itcExtGetLabelAddr(labSimLabelP label) { return ofdGetLabelAddr(label); }
const char *itcExtSymbolAt(vmiProcessorP processor, uint64_t address, uint64_t *offset) { return pcSymbolLookup(processor, address, offset); }
const char *itcExtGetString(memDomain *domain, uint64_t address) { return memGetString(domain, address); }

memDomain *osExtGetDataDomain(vmiProcessorP processor) { return pcGetDataDomain(processor); }
// Only MEM_NBYTE_ALL counts as success, so after false the buffer must not be taken as filled.
bool osExtReadNByteDomain(memDomain *domain, uint64_t address, void *buffer, uint32_t bytes) { return memReadNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_AA_ARTEFACT) == MEM_NBYTE_ALL; }
bool osExtWriteNByteDomain(memDomain *domain, uint64_t address, const void *buffer, uint32_t bytes) { return memWriteNByteDomain(domain, address, buffer, bytes, nullptr, address, MEM_AA_ARTEFACT) == MEM_NBYTE_ALL; }
ssize_t osExtSemihostWrite(int descriptor, const void *data, size_t bytes) { return iSemihostWrite(descriptor, data, bytes); }

void itcExtArgProcessor(void) { nmimtArgProcessor("intercept"); }
void itcExtArgNatAddress(const void *pointer) { nmimtArgNatAddress("intercept", pointer); }
// NMI_NOREG names no result register, so nativeCall fetches the result afterwards, through
// itcExtMoveResultToCore when tracing and through the model's resultCB.
void itcExtCall(const void *function, uint32_t attrs) { nmimtCall("intercept", function, 0, NMI_NOREG, attrs); }
// Reads NMI_FUNCRESULT, so it must come before another call is emitted. With bits 32 only the low
// half of interceptResult is written, which is why debugIntercept clears the word first.
void itcExtMoveResultToCore(uint32_t bits, int32_t offset) { nmimtMoveRR("intercept", bits, nmiRegMake(offset), NMI_FUNCRESULT); }
// Reached through nativeHalt, for a descriptor without format whose function value is
// ITC_CALL_EXIT.
void itcExtExit(void) { nmimtExit("intercept"); }
void itcExtFinish(void) { nmimtFinish("intercept"); }
void itcExtYield(void) { nmimtYield("intercept"); }
void itcExtIdle(void) { nmimtIdle("intercept"); }
ofdObjDescP pcExtGetObjDescNextDomain(ofdObjDescP file) { return ofdGetObjDescNextDomain(file); }
