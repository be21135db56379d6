// Queries of a processor for everyone outside the core: the model's information record and
// settings, ports of the model and its intercept libraries, program symbols and source lines over
// the object files loaded for the processor, and disassembly.
#pragma once

#include <cstdint>

#include "vmi/vmi_ports.h"
#include "vmi/vmi_proc_info.h"
#include "vmi/vmi_types.h"

struct pcSchedRoot;
struct amBlock;
struct memDomain;
typedef struct memoryAccountS *memoryAccountP;
typedef struct ofdObjDescS *ofdObjDescP;
typedef struct labSimLabelS *labSimLabelP;
typedef struct labSimLineS *labSimLineP;

void pcSetVariant(vmiProcessorP processor, const char *variant);
const char *pcGetVariantOrName(vmiProcessorP processor);
const char *pcGetVLNVName(vmiProcessorP processor);
const char *pcGetGdbInitCommands(vmiProcessorP processor);
uint32_t pcGetGdbSnapAddress(vmiProcessorP processor);
bool pcIsKZQualified(vmiProcessorP processor);
const char *pcGetGdbPath(vmiProcessorP processor);
const char *pcGetGdbFlags(vmiProcessorP processor);
// basic: h and every processor below use basic debugger support; else path and flags are set.
void pcSetGdbPath(vmiProcessorP processor, const char *path, const char *flags, bool basic);
bool pcGetGdbBasic(vmiProcessorP processor);
const char *pcGetDescription(vmiProcessorP processor, void *a, void *b, void *c, void *d,
                             void *e);
const vmiProcInfo *pcGetProcInfo(vmiProcessorP processor);
uint32_t pcGetReleaseStatus(vmiProcessorP processor);
uint32_t pcGetVisibility(vmiProcessorP processor);
const char *pcGetThreadName(vmiProcessorP processor);
memoryAccountP pcGetOtherAccount(vmiProcessorP processor);
vmiProcessorP pcGetNthLevelAncestor(vmiProcessorP processor, uint32_t n);
vmiProcessorP pcGetProfileRoot(vmiProcessorP processor);
vmiProcessorP pcProcessorById(pcSchedRoot *root, uint32_t id);
// The profile kept in the processor's platform data, and the root's translation profile node;
// null while the simulation is not profiled.
void *pcGetProcessorProfile(vmiProcessorP processor);
void *pcGetProcessorJITNode(vmiProcessorP processor);
// Terminated threads of a peripheral program, and of those the callback threads.
uint32_t pcGetThreadCount(vmiProcessorP processor);
uint32_t pcGetCallbackCount(vmiProcessorP processor);
// Host seconds a peripheral program and its terminated threads have run; 0 for processors.
double pcGetElapsedTime(vmiProcessorP processor);

// Object files loaded for the processor: its own chain, then its ancestors', nearest first.
ofdObjDescP pcGetObjFileChain(vmiProcessorP processor);
// The address of the chain's head, where the object-file readers link new files.
void **pcGetObjFileChainAddress(vmiProcessorP processor);
ofdObjDescP pcGetObjDesc(vmiProcessorP processor);
void pcSetPSEObjDesc(vmiProcessorP processor, ofdObjDescP program);
// The object file that holds the address, and its load offset; null when none does.
ofdObjDescP pcGetObjDescByAddress(vmiProcessorP processor, uint64_t address, uint64_t *offset);

// Ports: the model's, then each intercept library's; by name case matters.
vmiBusPortP pcGetNextBusPort(vmiProcessorP processor, vmiBusPortP previous);
vmiNetPortP pcGetNextNetPort(vmiProcessorP processor, vmiNetPortP previous);
vmiFifoPortP pcGetNextFifoPort(vmiProcessorP processor, vmiFifoPortP previous);
vmiBusPortP pcGetBusPortByName(vmiProcessorP processor, const char *name);
vmiNetPortP pcGetNetPortByName(vmiProcessorP processor, const char *name);
vmiFifoPortP pcGetFifoPortByName(vmiProcessorP processor, const char *name);

// Symbols and lines.
const char *pcSymbolLookup(vmiProcessorP processor, uint64_t address, uint64_t *offset);
labSimLabelP pcGetProgramSymbolByAddr(vmiProcessorP processor, uint64_t address);
labSimLabelP pcGetProgramSymbolByName(vmiProcessorP processor, const char *name);
memDomain *pcGetProgramAddressPhysical(vmiProcessorP processor, const char *name,
                                       uint64_t *address);
ofdObjDescP pcNextSymbolFile(vmiProcessorP processor, ofdObjDescP previous);
labSimLabelP pcNextSymbolByName(vmiProcessorP processor, labSimLabelP previous);
labSimLabelP pcNextSymbolByAddr(vmiProcessorP processor, labSimLabelP previous);
labSimLabelP pcPrevSymbolByAddr(vmiProcessorP processor, labSimLabelP previous);
labSimLineP pcGetFLByAddr(vmiProcessorP processor, uint64_t address);
labSimLineP pcNextFLByAddr(vmiProcessorP processor, labSimLineP previous);
labSimLineP pcPrevFLByAddr(vmiProcessorP processor, labSimLineP previous);
// The symbol's address mapped into the processor's current code domain; false when the symbol
// is unknown or not visible there.
bool pcGetProgramAddressVirtual(vmiProcessorP processor, const char *name, uint64_t *address);
// The addresses of a file:line in the first object file of the processor (at most maximum; the
// line that has code is written to *actualLine); the result is how many were written.
uint32_t pcFindFileLine(vmiProcessorP processor, const char *file, uint32_t line,
                        uint64_t *addresses, uint32_t *actualLine, uint32_t maximum);
// Calls the function for every source file of every object file in the processor's order.
typedef void (*pcFileFn)(const char *file, void *user);
void pcAllFileLineFiles(vmiProcessorP processor, pcFileFn function, void *user);

// Disassembly: an intercept library's text unless attrs has 0x2, else the model's, else "???".
const char *pcDisassemble(vmiProcessorP processor, uint64_t address, uint32_t attrs);
const char *pcDisassembleThisPC(vmiProcessorP processor);
// Lists a translated block: its simulated instructions from its start less offset, one line each,
// then its host code.
void pcDisassembleBlock(vmiProcessorP processor, amBlock *block, uint64_t offset);
