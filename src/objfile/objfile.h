// Object-file descriptors and the reader registry.
//
// Installed readers are offered a file in installation order; the first that recognises it hands
// its header, ranges, bytes, symbols and protections over through an ofdReaderCallbacks record,
// and its debug reader (if any) hands over source lines through an ofdDebugCallbacks record.
// Readers never write memory themselves. What a read leaves behind is an ofdObjDesc, linked into
// the chain of its code domain and of its processor, that answers every later question about the
// program: the file holding an address, labels by address and by name, source lines, scope.
//
// The module keeps the descriptor being read (and after a read the one read last) in a static,
// so reads are not re-entrant; everything runs on the main thread.
#pragma once

#include <cstddef>
#include <cstdint>

#include "objfile/labels.h"
#include "platform/op_types.h"

struct memDomain;
typedef struct vmiProcessorS *vmiProcessorP;
typedef struct ofdObjDescS *ofdObjDescP;

enum ofdSymbolType : uint32_t {
    OFD_ST_ILLEGAL = 0,
    OFD_ST_SECTION = 1,
    OFD_ST_NONE = 2,
    OFD_ST_OBJECT = 3,
    OFD_ST_FUNCTION = 4,
    OFD_ST_FILE = 5,
};

enum ofdSymbolBinding : uint32_t {
    OFD_SB_ILLEGAL = 0,
    OFD_SB_LOCAL = 1,
    OFD_SB_WEAK = 2,
    OFD_SB_GLOBAL = 3,
};

// Bits of the load-flags word handed to readers.
enum ofdLoadFlags : uint32_t {
    LOAD_PHYSICAL = 0x1,      // load through the processor's external code and data domains
    LOAD_VERBOSER = 0x2,      // readers list headers, sections and protections
    NO_ZERO_BSS = 0x4,        // do not zero a segment beyond its file contents
    SET_START = 0x8,          // the caller sets the initial PC from the entry address
    LOAD_SYMBOL_ONLY = 0x10,  // symbols and ranges only, no memory written
    READ_FRAMES = 0x20,       // the debug reader also reads frame information
    ELF_USE_VMA = 0x40,       // ELF segments load at their virtual address
    LOAD_SECTIONS = 0x80,     // ELF section headers are listed as ranges too
    FAIL_IS_ERROR = 0x100,    // a missing or unrecognised file is an error
    SIGN_EXTEND_ADDR = 0x200, // 32-bit files on wider domains get sign-extended addresses
    UNSCOPED = 0x400,         // the descriptor never matches a lookup by processor scope
    LIMIT_32 = 0x800,         // memory is written in pieces of at most 4 bytes
    LIMIT_64 = 0x1000,        // memory is written in pieces of at most 8 bytes
    SET_PROTECTION = 0x2000,  // the ELF reader sets domain privileges from the program headers
};

// ofdHeaderInfo, ofdReaderCallbacks and the reader callbacks are published with the platform
// interface (platform/op_types.h); plug-in readers fill them too, so their layout is fixed.
static_assert(sizeof(ofdHeaderInfo) == 56);
static_assert(offsetof(ofdHeaderInfo, fileKind) == 8);
static_assert(offsetof(ofdHeaderInfo, machine) == 12);
static_assert(offsetof(ofdHeaderInfo, endian) == 16);
static_assert(offsetof(ofdHeaderInfo, elfClass) == 20);
static_assert(offsetof(ofdHeaderInfo, phdrCount) == 24);
static_assert(offsetof(ofdHeaderInfo, phdrSize) == 32);
static_assert(offsetof(ofdHeaderInfo, phdrAddress) == 40);
static_assert(offsetof(ofdHeaderInfo, interpreter) == 48);

// Privilege bits of the set-protection callback.
constexpr uint32_t OFD_PRIV_R = 1;
constexpr uint32_t OFD_PRIV_W = 2;
constexpr uint32_t OFD_PRIV_X = 4;

// Zeros of a segment's uninitialised part, for readers: with the module's own callbacks memory
// that was never touched (and reads as zero already) is passed over in one step however long the
// part is, and true is answered; other callbacks get the zeros in pieces from the reader (false).
bool ofdLoadZeros(const ofdReaderCallbacks *callbacks, uint64_t address, uint64_t count,
                  void *user);

typedef void (*ofdAddLineFn)(const char *file, uint32_t line, uint32_t column, uint64_t address);
typedef void (*ofdUnitDoneFn)(uint64_t low, uint64_t high);

struct ofdDebugCallbacks {
    ofdAddLineFn addLine;
    ofdPrintfFn print;
    ofdUnitDoneFn unitDone; // [low, high], both inclusive
    ofdMessageFn message;
};

// A program reader: true when it recognised and read the file.
typedef bool (*ofdReaderFn)(void *user, const char *path, ofdHeaderInfo *header, uint32_t flags,
                            uint64_t offset, const char *target, const char *role,
                            const ofdReaderCallbacks *callbacks, uint32_t codeBits,
                            uint32_t dataBits);
typedef void (*ofdDebugReaderFn)(const char *path, const ofdDebugCallbacks *callbacks,
                                 bool readFrames);

// Registry and reading.
void ofdInstallReader(const char *name, ofdReaderFn reader, ofdDebugReaderFn debugReader,
                      bool headerCapable);

// Reads a file into the domains of the processor's first leaf (its external ones with
// LOAD_PHYSICAL) or, without a processor, into domain. With NULL callbacks the module's own are
// used. The new descriptor, or NULL when the file is missing or no reader accepts it.
ofdObjDescP ofdReadObjectFile(memDomain *domain, vmiProcessorP processor, const char *path,
                              const char *target, const char *role, uint32_t flags,
                              const ofdReaderCallbacks *callbacks, uint64_t offset, void *user,
                              bool allowVirtual, bool flaggedOnly);
// Symbols and ranges only, into the processor's chain.
ofdObjDescP ofdReadSymbols(void *ignored, vmiProcessorP processor, const char *path,
                           const char *target, uint64_t offset, uint32_t flags, bool flaggedOnly);
bool ofdReadObjectFileHeaderInfo(const char *path, ofdHeaderInfo *header, bool flaggedOnly);
void ofdDeleteObjectFile(ofdObjDescP descriptor);

// A symbol from the platform interface, kept in the processor's ad-hoc descriptor.
void ofdAddSymbol(vmiProcessorP processor, const char *name, uint64_t value, uint64_t size,
                  uint32_t type, uint32_t binding);

// Scope.
bool ofdUpdateScope(const char *scope);
bool ofdHasScope(ofdObjDescP descriptor);
const char *ofdGetScope(ofdObjDescP descriptor);
bool ofdMatchScope(vmiProcessorP processor, ofdObjDescP descriptor);

// Lookups.
labSimLabelP ofdProgramSymbolVA(ofdObjDescP descriptor, uint64_t address, uint64_t *offset);
labSimLabelP ofdProgramSymbolLA(ofdObjDescP descriptor, uint64_t virtualAddress,
                                uint64_t loadAddress, uint64_t *offset);
bool ofdMatchVA(ofdObjDescP descriptor, uint64_t virtualAddress, uint64_t loadAddress);
ofdObjDescP ofdObjFileByAddressDomain(memDomain *domain, ofdObjDescP first, uint64_t *address,
                                      bool wantSymbols);
ofdObjDescP ofdObjFileByAddressProcessor(vmiProcessorP processor, memDomain *domain,
                                         ofdObjDescP first, uint64_t *address, bool wantSymbols,
                                         bool noDomainOnly);
labSimLabelP ofdProgramSymbolByName(memDomain **domain, ofdObjDescP descriptor, const char *name);
labSimLabelP ofdProgramSymbolByNameDomain(memDomain **domain, ofdObjDescP first, const char *name);
labSimLabelP ofdProgramSymbolByNameProcessor(vmiProcessorP processor, memDomain **domain,
                                             ofdObjDescP first, const char *name);
labSimLabelP ofdGetSymbolByAddr(ofdObjDescP descriptor, uint64_t address);
labSimLabelP ofdGetSymbolByName(ofdObjDescP descriptor, const char *name);
labSimLineP ofdProgramLine(ofdObjDescP descriptor, uint64_t address);
uint32_t ofdProgramLineByFL(ofdObjDescP descriptor, const char *file, uint32_t line,
                            uint64_t *addresses, uint32_t *actualLine, uint32_t maximum);

// Descriptor accessors.
uint16_t ofdGetObjDescArch(ofdObjDescP descriptor);
uint32_t ofdGetObjDescEndian(ofdObjDescP descriptor);
uint64_t ofdGetObjDescEntry(ofdObjDescP descriptor);
// True when the file gave bytes to memory (a loadable segment with contents).
bool ofdObjDescHasContents(ofdObjDescP descriptor);
uint64_t ofdGetObjDescOffset(ofdObjDescP descriptor);
const char *ofdGetObjDescFileName(ofdObjDescP descriptor);
ofdObjDescP ofdGetObjDescNextDomain(ofdObjDescP descriptor);
ofdObjDescP ofdGetObjDescFirstProcessor(vmiProcessorP processor, ofdObjDescP chain);
ofdObjDescP ofdGetObjDescNextProcessor(vmiProcessorP processor, ofdObjDescP descriptor);

// Label and line iteration and accessors over a descriptor's tables (NULL or 0 for a NULL
// descriptor, label or line).
labSimLabelP ofdNextLabelByName(ofdObjDescP descriptor, labSimLabelP label);
labSimLabelP ofdNextLabelByAddr(ofdObjDescP descriptor, labSimLabelP label);
labSimLabelP ofdPrevLabelByAddr(ofdObjDescP descriptor, labSimLabelP label);
labSimLineP ofdNextLineByAddr(ofdObjDescP descriptor, labSimLineP line);
labSimLineP ofdPrevLineByAddr(ofdObjDescP descriptor, labSimLineP line);
void ofdAllFileNames(ofdObjDescP descriptor, labFileFn function, void *user);
const char *ofdGetLabelName(labSimLabelP label);
uint64_t ofdGetLabelAddr(labSimLabelP label);
uint64_t ofdGetLabelLoadAddr(labSimLabelP label);
uint32_t ofdGetLabelType(labSimLabelP label);
uint32_t ofdGetLabelBinding(labSimLabelP label);
uint64_t ofdGetLabelSize(labSimLabelP label);
const char *ofdGetLineFileName(labSimLineP line);
uint32_t ofdGetLineNumber(labSimLineP line);
uint64_t ofdGetLineAddr(labSimLineP line);
