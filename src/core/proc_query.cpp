// The read side of a processor: the model's information record and the processor's settings,
// ports of the model and its intercept libraries, program symbols and lines over the object
// files loaded for the processor (its own, then its ancestors', then those of its code domain),
// and disassembly.
#include <algorithm>
#include <cstdarg>
#include <cstring>
#include <vector>

#include "common/message.h"
#include "common/strings.h"
#include "core/intercept_ext.h"
#include "core/intercept_internal.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_ext.h"
#include "core/pc_query.h"
#include "core/pc_sched.h"
#include "core/proc_internal.h"
#include "host/tos_time.h"

// ---------------------------------------------------------------------------------------------
// Settings and the information record.

const vmiProcInfo *pcGetProcInfo(vmiProcessorP processor) {
    // The model's information callback is optional, so the getters built on this one must handle a
    // null record.
    vmiProcInfoFn cb = pcAttrs(processor)->procInfoCB;
    return cb ? cb(processor) : nullptr;
}

// The processor keeps its own string for the variant. Null releases it and clears the field, so
// that pcGetVariantOrName falls back to the model's name.
void pcSetVariant(vmiProcessorP processor, const char *variant) {
    pcCoreInfo *info = pcInfo(processor);
    if (!variant) {
        if (info->variant) {
            svOld(info->variant);
            info->variant = nullptr;
        }
    } else if (info->variant) {
        svReplaceS(info->variant, variant);
    } else {
        info->variant = svDup(variant);
    }
}

const char *pcGetVLNVName(vmiProcessorP processor) {
    const vmiProcInfo *p = pcGetProcInfo(processor);
    return p ? p->vlnv.name : nullptr;
}

// The variant takes precedence over the model's name. A processor with neither is a configuration
// error and trips the assertion, so callers need not test for null.
const char *pcGetVariantOrName(vmiProcessorP processor) {
    const char *variant = pcGetVariant(processor);
    const char *name = variant ? variant : pcGetVLNVName(processor);
    ZLK_ASSERT(name, "'%s' has neither variant or name", pcGetName(processor));
    return name;
}

const char *pcGetGdbInitCommands(vmiProcessorP processor) {
    const vmiProcInfo *p = pcGetProcInfo(processor);
    return p ? p->gdbInitCommands : nullptr;
}

uint32_t pcGetGdbSnapAddress(vmiProcessorP processor) {
    const vmiProcInfo *p = pcGetProcInfo(processor);
    return p ? p->gdbSnapAddress : 0;
}

bool pcIsKZQualified(vmiProcessorP processor) {
    const vmiProcInfo *p = pcGetProcInfo(processor);
    return p && p->parallelQualified;
}

// A path set for this processor overrides the one in the model's record. The result is null when
// neither exists.
const char *pcGetGdbPath(vmiProcessorP processor) {
    if (stringVar own = pcInfo(processor)->gdbPath) {
        return svString(own);
    }
    const vmiProcInfo *p = pcGetProcInfo(processor);
    return p ? p->gdbPath : nullptr;
}

const char *pcGetGdbFlags(vmiProcessorP processor) {
    if (stringVar own = pcInfo(processor)->gdbFlags) {
        return svString(own);
    }
    const vmiProcInfo *p = pcGetProcInfo(processor);
    return p ? p->gdbFlags : nullptr;
}

// Null means no change here, unlike in pcSetVariant, where it clears. pcSetGdbPath relies on this
// to let a caller give a path without flags or flags without a path.
static void setString(stringVar *slot, const char *text) {
    if (!text) {
        return;
    }
    if (*slot) {
        svReplaceS(*slot, text);
    } else {
        *slot = svDup(text);
    }
}

// Applies the setting to each processor of the hierarchy, so that a debugger attached to any
// member finds it. With basic set, just the flag is recorded and path and flags are ignored.
void pcSetGdbPath(vmiProcessorP processor, const char *path, const char *flags, bool basic) {
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        pcCoreInfo *info = pcInfo(p);
        if (basic) {
            info->stateFlags |= PC_STATE_GDB_BASIC;
        } else {
            setString(&info->gdbPath, path);
            setString(&info->gdbFlags, flags);
        }
    }
}

bool pcGetGdbBasic(vmiProcessorP processor) {
    return (pcInfo(processor)->stateFlags & PC_STATE_GDB_BASIC) != 0;
}

// The five pointers pass through untouched; their meaning is a matter between the caller and the
// model.
const char *pcGetDescription(vmiProcessorP processor, void *a, void *b, void *c, void *d,
                             void *e) {
    vmiDescriptionFn cb = pcAttrs(processor)->descriptionCB;
    return cb ? cb(processor, a, b, c, d, e) : nullptr;
}

uint32_t pcGetReleaseStatus(vmiProcessorP processor) { return pcAttrs(processor)->releaseStatus; }
uint32_t pcGetVisibility(vmiProcessorP processor) { return pcAttrs(processor)->visibility; }
const char *pcGetThreadName(vmiProcessorP processor) { return pcInfo(processor)->threadName; }

memoryAccountP pcGetOtherAccount(vmiProcessorP processor) {
    return pcSchedObjectGetAccounts(pcGetSchedObject(processor))->procOther;
}

// Level 0 is the processor itself and 1 its parent. Asking for more levels than exist stops at
// null.
vmiProcessorP pcGetNthLevelAncestor(vmiProcessorP processor, uint32_t n) {
    for (; processor && n; n--) {
        processor = pcGetProcessorParentRaw(processor);
    }
    return processor;
}

vmiProcessorP pcGetProfileRoot(vmiProcessorP processor) {
    while (vmiProcessorP parent = pcGetProcessorParentRaw(processor)) {
        processor = parent;
    }
    return processor;
}

void *pcGetProcessorProfile(vmiProcessorP processor) {
    // Processors made before their root was configured have no platform data, and no profile.
    i86PlatformData *platformData = pcGetPlatformData(processor);
    return platformData ? pcExtGetPlatformProfile(platformData) : nullptr;
}

void *pcGetProcessorJITNode(vmiProcessorP processor) {
    return pcSchedRootGetJITNode(pcGetSchedRoot(processor));
}

uint32_t pcGetThreadCount(vmiProcessorP processor) { return pcInfo(processor)->threadCount; }
uint32_t pcGetCallbackCount(vmiProcessorP processor) { return pcInfo(processor)->callbackCount; }

double pcGetElapsedTime(vmiProcessorP processor) {
    // A program's time includes that of its terminated threads.
    uint64_t ticks = 0;
    // The threads form a list through deadThread, starting at the processor itself. With 3e9 ticks
    // here, 1e9 in one dead thread and 2e9 ticks per second, the result is 2.0 seconds.
    for (vmiProcessorP p = processor; p; p = pcInfo(p)->deadThread) {
        ticks += pcInfo(p)->hostTicks;
    }
    return double(ticks) / rdtscTicksPerSecond();
}

// Searches the processors first and then the PSEs, which are kept in a separate order. An id found
// in neither gives null.
vmiProcessorP pcProcessorById(pcSchedRoot *root, uint32_t id) {
    for (vmiProcessorP p = pcGetNextProcessorInOrder(root, nullptr); p;
         p = pcGetNextProcessorInOrder(root, p)) {
        if (pcGetUID(p) == id) {
            return p;
        }
    }
    for (vmiProcessorP p = pcGetNextPSEInOrder(root, nullptr); p;
         p = pcGetNextPSEInOrder(root, p)) {
        if (pcGetUID(p) == id) {
            return p;
        }
    }
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// Object files.

ofdObjDescP pcGetObjFileChain(vmiProcessorP processor) {
    return static_cast<ofdObjDescP>(pcInfo(processor)->objectFiles);
}

// Hands out the address of the chain's head, so that a caller can replace the head itself.
void **pcGetObjFileChainAddress(vmiProcessorP processor) {
    return &pcInfo(processor)->objectFiles;
}

namespace {

// The processor-specific object files of the processor, then of each ancestor.
struct FileOrder {
    // The processor the search is for. It stays fixed while the walk climbs, since an ancestor's
    // chain is filtered for files that concern this processor.
    vmiProcessorP processor;
    // The processor whose chain is being walked. It becomes null when the last ancestor is done.
    vmiProcessorP owner;
    // The file returned last, from which nextOwned continues.
    ofdObjDescP file;
};

// Finds the first matching file in the current owner's chain, climbing past owners that have none.
// On null the owner is null too, which marks the end of the walk.
ofdObjDescP firstOwned(FileOrder &o) {
    while (o.owner) {
        o.file = pcExtGetObjDescFirstProcessor(o.processor, pcGetObjFileChain(o.owner));
        if (o.file) {
            return o.file;
        }
        o.owner = pcGetProcessorParentRaw(o.owner);
    }
    return nullptr;
}

// May be called only after a call that returned a file, because it continues from that file and
// reads the owner's parent.
ofdObjDescP nextOwned(FileOrder &o) {
    o.file = pcExtGetObjDescNextProcessor(o.processor, o.file);
    if (o.file) {
        return o.file;
    }
    o.owner = pcGetProcessorParentRaw(o.owner);
    return firstOwned(o);
}

// Looks in the processor's and its ancestors' files first, then in the code domain. For a
// processor file the offset is zero; for a domain file the domain lookup supplies it.
ofdObjDescP byAddress(vmiProcessorP processor, uint64_t address, uint64_t *offset,
                      bool symbols) {
    memDomain *code = pcGetInternalCodeDomain(processor);
    for (vmiProcessorP owner = processor; owner; owner = pcGetProcessorParentRaw(owner)) {
        ofdObjDescP first = pcExtGetObjDescFirstProcessor(processor, pcGetObjFileChain(owner));
        // An ancestor without files for this processor does not end the search, as one further up
        // may have some.
        if (!first) {
            continue;
        }
        if (ofdObjDescP file =
                pcExtGetProcessorObjDescByAddr(processor, code, first, address, symbols, false)) {
            *offset = 0;
            return file;
        }
    }
    if (!code) {
        return nullptr;
    }
    return static_cast<ofdObjDescP>(
        pcExtGetDomainObjDescByAddr(code, address, offset, symbols ? 1 : 0));
}

} // namespace

// Makes two passes, first with the symbols argument true and then with it false, so a match from
// the first pass is preferred wherever it is found. A null offset is allowed and replaced by a
// local.
ofdObjDescP pcGetObjDescByAddress(vmiProcessorP processor, uint64_t address, uint64_t *offset) {
    uint64_t ignored = 0;
    offset = offset ? offset : &ignored;
    *offset = 0;
    ofdObjDescP file = byAddress(processor, address, offset, true);
    return file ? file : byAddress(processor, address, offset, false);
}

ofdObjDescP pcGetObjDesc(vmiProcessorP processor) {
    FileOrder o = {processor, processor, nullptr};
    return firstOwned(o);
}

void pcSetPSEObjDesc(vmiProcessorP processor, ofdObjDescP program) {
    // The assignment below replaces the whole chain with one program, which is meant for a PSE and
    // not for a processor with loaded files.
    ZLK_ASSERT(pcIsPSE(processor), "Not s PSE");
    pcInfo(processor)->objectFiles = program;
}

// Rebuilds the ordered list on each call and returns the entry after previous, or the first for
// null. No position is kept between calls, so files may be loaded during an iteration. A previous
// that is no longer listed ends it.
ofdObjDescP pcNextSymbolFile(vmiProcessorP processor, ofdObjDescP previous) {
    // The processor's own files and its ancestors', then the files of its code domain. A file
    // loaded for the processor is usually in its code domain too: it is listed once, so that
    // iteration ends.
    std::vector<ofdObjDescP> order;
    FileOrder o = {processor, processor, nullptr};
    for (ofdObjDescP f = firstOwned(o); f; f = nextOwned(o)) {
        order.push_back(f);
    }
    if (memDomain *code = pcGetInternalCodeDomain(processor)) {
        for (auto f = static_cast<ofdObjDescP>(pcExtGetFirstDomainObjDesc(code)); f;
             f = pcExtGetObjDescNextDomain(f)) {
            // Without this test a shared file would appear twice, and the search for previous
            // would find its first position each time and repeat the files after it.
            if (std::find(order.begin(), order.end(), f) == order.end()) {
                order.push_back(f);
            }
        }
    }
    if (!previous) {
        return order.empty() ? nullptr : order.front();
    }
    auto at = std::find(order.begin(), order.end(), previous);
    // The last file and an unknown one both give null.
    return at == order.end() || at + 1 == order.end() ? nullptr : *(at + 1);
}

// ---------------------------------------------------------------------------------------------
// Symbols and lines.

const char *pcSymbolLookup(vmiProcessorP processor, uint64_t address, uint64_t *offset) {
    // The distance from the load position to the address in the file; it stays zero for files
    // loaded for the processor.
    uint64_t loadOffset = 0;
    ofdObjDescP file = pcGetObjDescByAddress(processor, address, &loadOffset);
    if (!file) {
        return nullptr;
    }
    uint64_t within = 0;
    // The lookup gets both the address within the file and the address as executed. For a file
    // displaced by 0x1000, execution address 0x1234 is passed as 0x234 and 0x1234.
    labSimLabelP label = pcExtProgramSymbolLA(file, address - loadOffset, address, &within);
    if (!label) {
        return nullptr;
    }
    // The distance from the label is reported only when a label was found; on null the caller's
    // variable is untouched.
    if (offset) {
        *offset = within;
    }
    return pcExtGetLabelName(label);
}

labSimLabelP pcGetProgramSymbolByAddr(vmiProcessorP processor, uint64_t address) {
    uint64_t loadOffset = 0;
    ofdObjDescP file = pcGetObjDescByAddress(processor, address, &loadOffset);
    uint64_t within = 0;
    return file ? pcExtProgramSymbolVA(file, address, &within) : nullptr;
}

// Searches by name in the same order as byAddress and also reports the domain in which the label's
// address is to be read. domain is written only when a label is returned.
static labSimLabelP symbolByName(vmiProcessorP processor, const char *name, memDomain **domain) {
    for (vmiProcessorP owner = processor; owner; owner = pcGetProcessorParentRaw(owner)) {
        ofdObjDescP first = pcExtGetObjDescFirstProcessor(processor, pcGetObjFileChain(owner));
        memDomain *found = nullptr;
        if (labSimLabelP label =
                first ? pcExtProgramSymbolByNameProcessor(processor, &found, first, name)
                      : nullptr) {
            *domain = pcGetInternalCodeDomain(processor);
            return label;
        }
    }
    // The internal domain has precedence over the external one, so of two symbols with the same
    // name the internal one is returned.
    for (memDomain *code : {pcGetInternalCodeDomain(processor), pcGetExternalCodeDomain(processor)}) {
        if (!code) {
            continue;
        }
        auto first = static_cast<ofdObjDescP>(pcExtGetFirstDomainObjDesc(code));
        memDomain *found = code;
        if (labSimLabelP label = pcExtProgramSymbolByNameDomain(&found, first, name)) {
            *domain = found ? found : code;
            return label;
        }
        // When both pointers name the same domain this ends the loop after the first pass, as a
        // second search would repeat it.
        if (code == pcGetExternalCodeDomain(processor)) {
            break;
        }
    }
    return nullptr;
}

labSimLabelP pcGetProgramSymbolByName(vmiProcessorP processor, const char *name) {
    memDomain *domain = nullptr;
    return symbolByName(processor, name, &domain);
}

// The result is the domain and the address in it is the label's load address. On null the address
// is not written, so the return value must be tested first.
memDomain *pcGetProgramAddressPhysical(vmiProcessorP processor, const char *name,
                                       uint64_t *address) {
    memDomain *domain = nullptr;
    labSimLabelP label = symbolByName(processor, name, &domain);
    if (!label) {
        return nullptr;
    }
    *address = pcExtGetLabelLoadAddress(label);
    return domain;
}

// The symbol and line iterators work on the first file pcNextSymbolFile gives. Reaching symbols of
// further files means iterating over the files as well.
labSimLabelP pcNextSymbolByName(vmiProcessorP processor, labSimLabelP previous) {
    return pcExtNextSymbolByName(pcNextSymbolFile(processor, nullptr), previous);
}
labSimLabelP pcNextSymbolByAddr(vmiProcessorP processor, labSimLabelP previous) {
    return pcExtNextSymbolByAddr(pcNextSymbolFile(processor, nullptr), previous);
}
labSimLabelP pcPrevSymbolByAddr(vmiProcessorP processor, labSimLabelP previous) {
    return pcExtPrevSymbolByAddr(pcNextSymbolFile(processor, nullptr), previous);
}

// Passes the address as executed, without subtracting the load offset; the offset is fetched
// because the lookup reports it.
labSimLineP pcGetFLByAddr(vmiProcessorP processor, uint64_t address) {
    uint64_t loadOffset = 0;
    ofdObjDescP file = pcGetObjDescByAddress(processor, address, &loadOffset);
    return file ? pcExtGetFLByAddr(file, address) : nullptr;
}
labSimLineP pcNextFLByAddr(vmiProcessorP processor, labSimLineP previous) {
    return pcExtNextFLByAddr(pcNextSymbolFile(processor, nullptr), previous);
}
labSimLineP pcPrevFLByAddr(vmiProcessorP processor, labSimLineP previous) {
    return pcExtPrevFLByAddr(pcNextSymbolFile(processor, nullptr), previous);
}

// Takes the physical answer and translates it into the domain the processor now fetches from. The
// caller's address is written only on success.
bool pcGetProgramAddressVirtual(vmiProcessorP processor, const char *name, uint64_t *address) {
    uint64_t found = 0;
    memDomain *domain = pcGetProgramAddressPhysical(processor, name, &found);
    if (!domain) {
        return false;
    }
    // The symbol's load address seen through the processor's current code domain.
    memDomain *code = pcGetCodeDomain(processor);
    // Mapping is needed only when the two domains differ. With no current code domain the load
    // address is returned as it is, and a symbol with no mapping in the current domain gives
    // false.
    if (code && code != domain && !pcExtMemMapToDomain(code, domain, &found)) {
        return false;
    }
    *address = found;
    return true;
}

uint32_t pcFindFileLine(vmiProcessorP processor, const char *file, uint32_t line,
                        uint64_t *addresses, uint32_t *actualLine, uint32_t maximum) {
    ofdObjDescP first = pcNextSymbolFile(processor, nullptr);
    // A missing file, name or result array, or room for no address, counts as no match, and
    // actualLine is then not written.
    if (!first || !file || !addresses || !maximum) {
        return 0;
    }
    uint32_t ignored = 0;
    return pcExtGetFLByFL(first, file, line, addresses, actualLine ? actualLine : &ignored,
                          maximum);
}

void pcAllFileLineFiles(vmiProcessorP processor, pcExtFileFn function, void *user) {
    // Passing each file back as previous visits the list once, since pcNextSymbolFile drops
    // duplicates.
    for (ofdObjDescP f = pcNextSymbolFile(processor, nullptr); f;
         f = pcNextSymbolFile(processor, f)) {
        pcExtAllFileLineFiles(f, function, user);
    }
}

// ---------------------------------------------------------------------------------------------
// Ports.

namespace {

// Lists the model's ports and then those of each intercept library as one sequence, keeping no
// position of its own. With model ports A and B and a library port C, the calls give A, B, C and
// null: after B the model returns null and the library is asked from its start.
template <typename P, typename ModelFn, typename LibFn>
P nextPort(vmiProcessorP processor, P previous, ModelFn modelCB, LibFn libCB) {
    // The library object recorded when the port was returned. None is recorded for a model port,
    // so null here means the iteration is at its start or still in the model.
    vmiosObjectP from = previous ? pcGetInterceptContext(processor, previous) : nullptr;
    if (!from) {
        P p = modelCB ? modelCB(processor, previous) : nullptr;
        if (p) {
            return p;
        }
        // The model's last port means nothing to a library, so the first library is asked from its
        // beginning.
        previous = nullptr;
    }
    // False while the loop still has to find the library that supplied the previous port;
    // libraries before it have already been listed.
    bool started = from == nullptr;
    for (pcInterceptLibrary *l = getNextInterceptHier(processor, nullptr); l;
         l = getNextInterceptHier(processor, l)) {
        vmiosObjectP object = getInterceptObject(processor, l);
        if (!object) {
            continue;
        }
        if (!started) {
            if (object != from) {
                continue;
            }
            started = true;
        }
        // A library without this kind of port has no callback and is passed over, as is one that
        // has run out.
        auto cb = libCB(l->attrs);
        P p = cb ? cb(processor, object, previous) : nullptr;
        if (p) {
            // Without this record the next call would take the port for one of the model's and
            // start the model's list again.
            setInterceptContext(processor, p, object);
            return p;
        }
        // A previous port is handed only to the library that made it; each one after that starts
        // with null.
        previous = nullptr;
    }
    return nullptr;
}

template <typename P, typename Next> P portByName(vmiProcessorP processor, const char *name, Next next) {
    for (P p = next(processor, nullptr); p; p = next(processor, p)) {
        // Ports may have no name, and those can never match.
        if (p->name && !strcmp(p->name, name)) {
            return p;
        }
    }
    return nullptr;
}

} // namespace

// The three iterators differ only in the model callback and the library callback they select;
// nextPort does the walking for each.
vmiBusPortP pcGetNextBusPort(vmiProcessorP processor, vmiBusPortP previous) {
    return nextPort(processor, previous, pcAttrs(processor)->busPortCB,
                    [](const ossAttrs *a) { return a->busPortsCB; });
}
vmiNetPortP pcGetNextNetPort(vmiProcessorP processor, vmiNetPortP previous) {
    return nextPort(processor, previous, pcAttrs(processor)->netPortCB,
                    [](const ossAttrs *a) { return a->netPortsCB; });
}
vmiFifoPortP pcGetNextFifoPort(vmiProcessorP processor, vmiFifoPortP previous) {
    return nextPort(processor, previous, pcAttrs(processor)->fifoPortCB,
                    [](const ossAttrs *a) { return a->fifoPortsCB; });
}
vmiBusPortP pcGetBusPortByName(vmiProcessorP processor, const char *name) {
    return portByName<vmiBusPortP>(processor, name, pcGetNextBusPort);
}
vmiNetPortP pcGetNetPortByName(vmiProcessorP processor, const char *name) {
    return portByName<vmiNetPortP>(processor, name, pcGetNextNetPort);
}
vmiFifoPortP pcGetFifoPortByName(vmiProcessorP processor, const char *name) {
    return portByName<vmiFifoPortP>(processor, name, pcGetNextFifoPort);
}

// ---------------------------------------------------------------------------------------------
// Disassembly.

const char *pcDisassemble(vmiProcessorP processor, uint64_t address, uint32_t attrs) {
    // Bit 0x2 asks for the model's own text and bypasses the intercept libraries. Without it a
    // library's text is used in preference to the model's.
    if (!(attrs & 0x2)) {
        if (const char *text = pcInterceptDisassemble(processor, address, attrs)) {
            return text;
        }
    }
    vmiDisassFn cb = pcAttrs(processor)->disassCB;
    const char *text = cb ? cb(processor, address, attrs) : nullptr;
    // A missing callback and a null answer both become a placeholder, so callers can print the
    // result without a test.
    return text ? text : "???";
}

const char *pcDisassembleThisPC(vmiProcessorP processor) {
    // The full PC is used so that in a delay slot the slot instruction is shown instead of the
    // jump before it.
    return pcDisassemble(processor, pcGetFullPC(processor), 0);
}

namespace {

// A listing line, which follows the trace output when the caller redirects it there.
void listingLine(const char *format, ...) ZLK_PRINTF(1, 2);
void listingLine(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    iVPrintf(format, ap);
    va_end(ap);
}

} // namespace

void pcDisassembleBlock(vmiProcessorP processor, amBlock *block, uint64_t offset) {
    // The model disassembles as if the listed block were the one the processor is in.
    pcProcCore *core = pcGetProcCore(processor);
    void **slot = pcResumeSlot(core);
    void *saved = *slot;
    // A block that is already the resumed one needs no change to the slot, and its exact resume
    // address is then kept.
    bool swapped = block != pcResumeBlockOwner(processor);
    if (swapped) {
        // Inside translated code the slot holds a return address, one byte past the call.
        *slot = pcExtGetCodeBlockNatMem(block) + (pcInsideTranslatedCode(processor) ? 1 : 0);
    }
    // Turns the block's stored addresses into the ones to show. A block at 0x80001000 with offset
    // 0x80000000 is listed from 0x1000.
    uint64_t address = pcExtGetCodeBlockSimLow(block) - offset;
    uint64_t end = address + pcExtGetCodeBlockSimSize(block);
    while (address < end) {
        listingLine("    0x%lx %s\n", address, pcDisassemble(processor, address, 0));
        uint64_t next = pcNextInstruction(processor, address);
        // pcNextInstruction wraps at the top of the bus, so the next address can be lower than
        // this one. Without the test the listing would start again from the bottom.
        if (next <= address) {
            break;
        }
        address = next;
    }
    pcExtDisassembleNative(block);
    // The slot is real execution state. Left on the listed block, it would give the processor a
    // wrong PC, so there must be no return between the swap and this point.
    if (swapped) {
        *slot = saved;
    }
}
