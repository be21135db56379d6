// Forwarders of the intercept runtime and the host services of intercept libraries: the program
// that holds an address and its symbols, the memory of simulated programs and the semihost
// output. The real ones are in core/intercept_ext.cpp (zlk_core_ext); tests link fakes.
#pragma once

#include <cstdint>
#include <sys/types.h>

struct memDomain;
typedef struct ofdObjDescS *ofdObjDescP;
typedef struct labSimLabelS *labSimLabelP;
typedef struct vmiProcessorS *vmiProcessorP;

// The program (object file) that holds the address for the processor, with its load offset;
// null when none does.
ofdObjDescP itcExtProgramByAddress(vmiProcessorP processor, uint64_t address, uint64_t *offset);
// Whether the program is loaded under a scope.
bool itcExtObjDescHasScope(ofdObjDescP program);
// Whether the address is the program's unrelocated address.
bool itcExtMatchVA(ofdObjDescP program, uint64_t address, uint64_t unrelocated);
labSimLabelP itcExtProgramSymbolByName(ofdObjDescP program, const char *name);
uint64_t itcExtGetLabelLoadAddr(labSimLabelP label);
uint64_t itcExtGetLabelAddr(labSimLabelP label);
// The symbol covering the address and the offset into it, for messages; null when none.
const char *itcExtSymbolAt(vmiProcessorP processor, uint64_t address, uint64_t *offset);
// A string of simulated memory (at most a page), for the intercept trace.
const char *itcExtGetString(memDomain *domain, uint64_t address);

memDomain *osExtGetDataDomain(vmiProcessorP processor);
// Whole transfers only: false when a byte could not be read or written.
bool osExtReadNByteDomain(memDomain *domain, uint64_t address, void *buffer, uint32_t bytes);
bool osExtWriteNByteDomain(memDomain *domain, uint64_t address, const void *buffer,
                           uint32_t bytes);
// Host output; descriptors 1 and 2 go through the semihost output.
ssize_t osExtSemihostWrite(int descriptor, const void *data, size_t bytes);

// Morph-time operations that emit an intercepted call into the instruction being translated.
void itcExtArgProcessor(void);
void itcExtArgNatAddress(const void *pointer);
// A call of the host function; attrs 0x10 or 0x20 mark a float or double result.
void itcExtCall(const void *function, uint32_t attrs);
// Moves the result of the call just emitted (bits wide) into the field of the core's run state
// at the displacement from the processor handle.
void itcExtMoveResultToCore(uint32_t bits, int32_t offset);
void itcExtExit(void);
void itcExtFinish(void);
void itcExtYield(void);
void itcExtIdle(void);
// Ends the replacement morphs of one instruction (start: pcExtStartInstructionIntercept).
bool pcExtEndInstructionIntercept(void);

// The next object file of a code domain's chain.
ofdObjDescP pcExtGetObjDescNextDomain(ofdObjDescP file);
