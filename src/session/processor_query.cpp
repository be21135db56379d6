// The run-time processor interface: registers, exceptions and modes, FIFO ports, the processor
// hierarchy, what the model tells of itself, timing and documentation nodes. Each operation turns
// the Processor object into the core's handle and asks the core or the model's records; what is
// decided here is the mapping of model records to the interface's enumerations and texts, and of
// core handles back to Processor objects.
#include "common/message.h"
#include "platform/nl_enums.h"
#include "platform/nl_names.h"
#include "platform/nl_pool.h"
#include "platform/nl_runtime.h"
#include "session/runtime_access_ext.h"
#include "session/runtime_control.h"
#include "vmi/vmi_mmc_attrs.h"
#include "vmi/vmi_oss_attrs.h"

namespace {

// Answers questions about a processor by taking the core handle out of the Processor object and
// passing it to an rtExt function. Where the answer is another processor, processorOf leads back
// from the handle to its object. The walks over groups, registers, exceptions, modes and ports
// keep no state here: the caller passes in the item it got last. Static facts of the model come
// through infoOf, whose null result each reader turns into false, null, 0 or NL_ENDIAN_NONE. The
// Processor object is dereferenced unchecked, so it must not be null.
vmiProcessorP handleOf(nlProcessorP processor) {
    return static_cast<vmiProcessorP>(processor->vmiProc);
}

// The Processor object of a core handle, or NULL when its user object is something else.
nlProcessorP processorOf(vmiProcessorP handle) {
    if (!handle) {
        return nullptr;
    }
    // The user object may be missing or of another kind, so the tag is tested before the cast to a
    // Processor.
    auto object = static_cast<nlObjectP>(rtExtUserObject(handle));
    return object && object->tag == NL_OBJ_PROCESSOR ? static_cast<nlProcessorP>(object) : nullptr;
}

// May return null, so test the result before reading a field.
const vmiProcInfo *infoOf(nlProcessorP processor) { return rtExtProcInfo(handleOf(processor)); }

// Indexed by the usage number, so the order is fixed. The field has three bits and can hold 5 to
// 7, for which there is no text; opiRegUsageString checks for that before indexing.
const char *const usageNames[] = {"general", "program counter", "stack pointer", "frame pointer",
                                  "link register"};
// Indexed by the access number. Its two bits give 0 to 3, so the four texts cover every value and
// no range check is needed.
const char *const accessNames[] = {"no-access", "read-only", "write-only", "read-write"};

// Usage sits in bits 0 to 2 of flags and access in bits 3 and 4. Flags of 0x1a give usage 2, the
// stack pointer, and access 3, read-write.
uint32_t usageOf(vmiRegInfoCP reg) { return reg->flags & 7u; }
uint32_t accessOf(vmiRegInfoCP reg) { return (reg->flags >> 3) & 3u; }

// Carries the caller's callback and user data through the single user pointer of rtExtIterate. It
// lives on the stack of iterate and is valid only during that call.
struct iteration {
    nlProcessorIterFn callback;
    void *userData;
};

// Adapts the core's callback to the interface's. The caller's callback gets null for a handle
// whose user object is not a Processor, so it must be ready for that.
void visit(vmiProcessorP handle, void *user) {
    auto *it = static_cast<iteration *>(user);
    it->callback(processorOf(handle), it->userData);
}

// The number in which selects the set to visit: 0 for children, 1 for descendants and 2 for the
// walk of opiProcessorIterAll.
void iterate(nlProcessorP processor, uint32_t which, nlProcessorIterFn callback, void *userData) {
    iteration it = {callback, userData};
    rtExtIterate(handleOf(processor), which, visit, &it);
}

} // namespace

extern "C" {

// ---------------------------------------------------------------------------------------------
// Registers.

vmiRegGroupCP opiProcessorRegGroupNext(nlProcessorP processor, vmiRegGroupCP previous) {
    return rtExtNextRegGroup(handleOf(processor), previous);
}
vmiRegGroupCP opiProcessorRegGroupByName(nlProcessorP processor, const char *name) {
    return rtExtRegGroupByName(handleOf(processor), name);
}
vmiRegInfoCP opiProcessorRegNext(nlProcessorP processor, vmiRegInfoCP previous) {
    // Names no group, unlike opiRegGroupRegNext. The G and P packet variants below differ from
    // this walk only in the list they ask for, so stay with one function throughout a walk.
    return rtExtNextRegInfo(handleOf(processor), nullptr, previous, VMI_REGLIST_ALL);
}
vmiRegInfoCP opiProcessorRegNextGPacket(nlProcessorP processor, vmiRegInfoCP previous) {
    return rtExtNextRegInfo(handleOf(processor), nullptr, previous, VMI_REGLIST_GPACKET);
}
vmiRegInfoCP opiProcessorRegNextPPacket(nlProcessorP processor, vmiRegInfoCP previous) {
    return rtExtNextRegInfo(handleOf(processor), nullptr, previous, VMI_REGLIST_PPACKET);
}
vmiRegInfoCP opiRegGroupRegNext(nlProcessorP processor, vmiRegGroupCP group,
                                vmiRegInfoCP previous) {
    return rtExtNextRegInfo(handleOf(processor), group, previous, VMI_REGLIST_ALL);
}
vmiRegInfoCP opiProcessorRegByIndex(nlProcessorP processor, uint32_t index) {
    return rtExtIndexedRegInfo(handleOf(processor), index);
}
vmiRegInfoCP opiProcessorNthReg(nlProcessorP processor, uint32_t n) {
    return rtExtNthRegInfo(handleOf(processor), n);
}
vmiRegInfoCP opiProcessorRegByName(nlProcessorP processor, const char *name) {
    return rtExtRegByName(handleOf(processor), name);
}
vmiRegInfoCP opiProcessorRegByUsage(nlProcessorP processor, uint32_t usage) {
    return rtExtRegByUsage(handleOf(processor), usage);
}

const char *opiRegGroupName(vmiRegGroupCP group) { return group->name; }
const char *opiRegName(vmiRegInfoCP reg) { return reg->name; }
uint32_t opiRegBits(vmiRegInfoCP reg) { return reg->bits; }
// The index reported is the one for gdb, not the register's position in a walk.
uint32_t opiRegIndex(vmiRegInfoCP reg) { return reg->gdbIndex; }
vmiRegGroupCP opiRegGroup(vmiRegInfoCP reg) { return reg->group; }
const char *opiRegDescription(vmiRegInfoCP reg) { return rtExtRegDescription(reg); }
bool opiRegIsAlias(vmiRegInfoCP reg) { return reg->flags2 & 1u; }
// Access 1 is read-only alone; a register with no access at all, value 0, gives false.
bool opiRegReadOnly(vmiRegInfoCP reg) { return accessOf(reg) == 1; }

// Returns the model's number unchanged, so the interface's enumeration has to keep the same
// numbering from 0 to 4. Values 5 to 7 abort.
uint32_t opiRegUsageEnum(vmiRegInfoCP reg) {
    uint32_t usage = usageOf(reg);
    if (usage > 4) {
        ZLK_ABORT("%s: Unexpected register usage value: %d", opiGetContext(), int(usage));
    }
    return usage;
}
const char *opiRegUsageString(vmiRegInfoCP reg) {
    uint32_t usage = usageOf(reg);
    // Must come before the lookup, since the table ends at index 4.
    if (usage > 4) {
        ZLK_ABORT("%s: Unexpected value: %d", opiGetContext(), int(usage));
    }
    return usageNames[usage];
}
uint32_t opiRegAccessEnum(vmiRegInfoCP reg) { return accessOf(reg); }
const char *opiRegAccessString(vmiRegInfoCP reg) { return accessNames[accessOf(reg)]; }

bool opiProcessorRegIsExtension(nlProcessorP processor, vmiRegInfoCP reg) {
    // The flag in the record is tested first; only without it is the core asked whether the
    // register comes from a library.
    return (reg->flags2 & VMI_REG_EXTENSION) || rtExtRegFromLibrary(handleOf(processor), reg);
}
vmiRegInfoCP opiRegConvert(vmiRegInfoCP reg) { return reg; }

// ---------------------------------------------------------------------------------------------
// Exceptions and modes.

vmiExceptionInfoCP opiProcessorExceptionNext(nlProcessorP processor, vmiExceptionInfoCP previous) {
    return rtExtNextException(handleOf(processor), previous);
}
vmiExceptionInfoCP opiProcessorExceptionCurrent(nlProcessorP processor) {
    return rtExtCurrentException(handleOf(processor));
}
vmiModeInfoCP opiProcessorModeNext(nlProcessorP processor, vmiModeInfoCP previous) {
    return rtExtNextMode(handleOf(processor), previous);
}
vmiModeInfoCP opiProcessorModeCurrent(nlProcessorP processor) {
    return rtExtCurrentMode(handleOf(processor));
}

const char *opiExceptionName(vmiExceptionInfoCP info) {
    // A missing name is reported as OP_NEN. The description is returned by its own function
    // without such a check, so it may be null.
    if (!info->name) {
        iMessage("F", "OP_NEN", "Processor exception info name is null");
    }
    return info->name;
}
uint32_t opiExceptionCode(vmiExceptionInfoCP info) { return info->code; }
const char *opiExceptionDescription(vmiExceptionInfoCP info) { return info->description; }
const char *opiModeName(vmiModeInfoCP info) {
    // The same rule as for exceptions, reported as OP_NMN.
    if (!info->name) {
        iMessage("F", "OP_NMN", "Processor model info name is null");
    }
    return info->name;
}
uint32_t opiModeCode(vmiModeInfoCP info) { return info->code; }
const char *opiModeDescription(vmiModeInfoCP info) { return info->description; }

// ---------------------------------------------------------------------------------------------
// FIFO ports.

vmiFifoPortP opiProcessorFIFOPortNext(nlProcessorP processor, vmiFifoPortP previous) {
    return rtExtNextFifoPort(handleOf(processor), previous);
}
vmiFifoPortP opiProcessorFIFOPortByName(nlProcessorP processor, const char *name) {
    return rtExtFifoPortByName(handleOf(processor), name);
}
uint32_t opiFIFOPortWidth(nlFIFOPortP port) { return port->width; }
bool opiFIFOPortMustConnect(nlFIFOPortP port) { return port->mustConnect; }
uint32_t opiFIFOPortType(nlFIFOPortP port) { return port->type; }
const char *opiFIFOPortDescription(nlFIFOPortP port) { return port->description; }
// Only 0 and 1 have a text; any other type aborts, so callers need not expect null.
const char *opiFIFOPortTypeString(nlFIFOPortP port) {
    switch (port->type) {
    case 0:
        return "input";
    case 1:
        return "output";
    default:
        ZLK_ABORT("%s", "unexpected FIFO port type");
    }
}

// ---------------------------------------------------------------------------------------------
// The processor hierarchy.

nlProcessorP opiProcessorParent(nlProcessorP processor) {
    // Null has two meanings here and in the child and sibling functions: there is no such
    // processor, or its user object is not a Processor.
    return processorOf(rtExtParent(handleOf(processor)));
}
nlProcessorP opiProcessorChild(nlProcessorP processor) {
    return processorOf(rtExtChild(handleOf(processor)));
}
nlProcessorP opiProcessorSiblingPrevious(nlProcessorP processor) {
    return processorOf(rtExtPrevSibling(handleOf(processor)));
}
nlProcessorP opiProcessorSiblingNext(nlProcessorP processor) {
    return processorOf(rtExtNextSibling(handleOf(processor)));
}
uint32_t opiProcessorIndex(nlProcessorP processor) { return rtExtSMPIndex(handleOf(processor)); }
bool opiProcessorIsLeaf(nlProcessorP processor) { return rtExtIsLeaf(handleOf(processor)); }
void opiProcessorIterChildren(nlProcessorP processor, nlProcessorIterFn callback, void *userData) {
    iterate(processor, 0, callback, userData);
}
void opiProcessorIterDescendants(nlProcessorP processor, nlProcessorIterFn callback,
                                 void *userData) {
    iterate(processor, 1, callback, userData);
}
void opiProcessorIterAll(nlProcessorP processor, nlProcessorIterFn callback, void *userData) {
    iterate(processor, 2, callback, userData);
}

// ---------------------------------------------------------------------------------------------
// What the model tells of itself.

const char *opiProcessorDescription(nlProcessorP processor) {
    return rtExtDescription(handleOf(processor));
}
const char *opiProcessorVariant(nlProcessorP processor) {
    return rtExtVariant(handleOf(processor));
}
const char *opiProcessorGdbPath(nlProcessorP processor) {
    return rtExtGdbPath(handleOf(processor));
}
const char *opiProcessorGdbFlags(nlProcessorP processor) {
    return rtExtGdbFlags(handleOf(processor));
}

// Without model information the answer is false, so the caller cannot tell that case from a model
// that says no. The two queries below behave alike.
bool opiProcessorAMP(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info && info->amp;
}
bool opiProcessorKZQualified(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info && info->parallelQualified;
}
bool opiProcessorLoadPhysical(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info && info->loadPhysical;
}
// The text is the model record's own and is not copied, so the caller must not free it. Null means
// that there is no record or that the record has no family.
const char *opiProcessorFamily(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info ? info->family : nullptr;
}
const char *opiProcessorGroupH(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info ? info->groupH : nullptr;
}
const char *opiProcessorGroupL(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info ? info->groupL : nullptr;
}
const char *opiProcessorAlternateName(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info ? info->alternateName : nullptr;
}
// Points into the model's record, so the result is non-null whenever the record exists, even if
// the model names no semihost library. Look at the texts inside to find out.
const vmiVLNV *opiProcessorDefaultSemihost(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info ? &info->defaultSemihost : nullptr;
}
const vmiVLNV *opiProcessorHelper(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info ? &info->helper : nullptr;
}
const vmiVLNV *opiProcessorDebugHelper(nlProcessorP processor) {
    const vmiProcInfo *info = infoOf(processor);
    return info ? &info->debugHelper : nullptr;
}

// Answers two different questions. For data it asks the core for the processor's byte order and
// gives little or big. Otherwise it tells what the model supports, which can also be either or
// none.
uint32_t opiProcessorEndian(nlProcessorP processor, bool ofData) {
    if (ofData) {
        return rtExtDataEndian(handleOf(processor)) == 0 ? NL_ENDIAN_LITTLE : NL_ENDIAN_BIG;
    }
    const vmiProcInfo *info = infoOf(processor);
    if (!info) {
        return NL_ENDIAN_NONE;
    }
    // Tested before the endian field, which decides the answer only for a model with a fixed byte
    // order.
    if (!info->fixedEndian) {
        return NL_ENDIAN_EITHER;
    }
    return info->endian == 0 ? NL_ENDIAN_LITTLE : NL_ENDIAN_BIG;
}

// Returns how many codes the model has, even if fewer fit. A model with a main code and two
// others, called with capacity 2, fills two entries and returns 3. With capacity 0 codes is not
// touched, so a first call can ask for the size.
uint32_t opiProcessorElfCodes(nlProcessorP processor, uint32_t *codes, uint32_t capacity,
                              bool *elfFlag) {
    const vmiProcInfo *info = infoOf(processor);
    if (!info) {
        return 0;
    }
    uint32_t count = 0;
    // Counts every code but stores only those within capacity, which keeps the result a full
    // total.
    auto add = [&](uint32_t code) {
        if (count < capacity) {
            codes[count] = code;
        }
        count++;
    };
    // A main code of 0 means none and is left out of the count.
    if (info->elfCode) {
        add(info->elfCode);
    }
    // The list of further codes may be null and ends at its first 0.
    for (const Uns32 *other = info->otherElfCodes; other && *other; other++) {
        add(*other);
    }
    // Optional output. It stays unwritten when there is no model information, because the function
    // has returned by then, so the caller should preset it.
    if (elfFlag) {
        *elfFlag = info->elfFlag;
    }
    return count;
}

// Picks the record by the object's tag, since each kind keeps it in a different place. The result
// points into the owner's data with const cast away: treat it as read-only and do not free it.
// Null means that the object has no attributes or model information yet.
vlnvRecordP opiObjectVLNV(nlObjectP object) {
    // A vmiVLNV and a vlnvRecord are both the four texts in the same order.
    static_assert(sizeof(vmiVLNV) == sizeof(vlnvRecord));
    switch (object->tag) {
    case NL_OBJ_EXTENSION: {
        auto attrs = static_cast<const vmiosAttrs *>(static_cast<nlExtensionP>(object)->attrs);
        return attrs ? reinterpret_cast<vlnvRecordP>(const_cast<vmiVLNV *>(&attrs->vlnv))
                     : nullptr;
    }
    case NL_OBJ_EXTELAB: {
        // Has no record of its own and answers with that of its extension, through one further
        // call.
        nlExtensionP extension = static_cast<nlExtElabP>(object)->extension;
        return extension ? opiObjectVLNV(extension) : nullptr;
    }
    case NL_OBJ_MODULE: {
        auto attrs = static_cast<const nlModuleAttrs *>(static_cast<nlModuleP>(object)->attrs);
        return attrs ? const_cast<vlnvRecordP>(&attrs->vlnv) : nullptr;
    }
    case NL_OBJ_PERIPHERAL:
        // The peripheral stores a pointer to its record, not the record itself, so this may be
        // null.
        return static_cast<vlnvRecordP>(static_cast<nlPeripheralP>(object)->vlnv);
    case NL_OBJ_PROCESSOR:
    case NL_OBJ_PROCROOT: {
        // Both kinds hold a core handle, but in different structures, so the tag decides which one
        // to read. A null handle gives null without asking the core.
        void *handle = object->tag == NL_OBJ_PROCESSOR ? static_cast<nlProcessorP>(object)->vmiProc
                                                       : static_cast<nlProcRootP>(object)->vmiProc;
        const vmiProcInfo *info = handle ? rtExtProcInfo(static_cast<vmiProcessorP>(handle))
                                         : nullptr;
        return info ? reinterpret_cast<vlnvRecordP>(const_cast<vmiVLNV *>(&info->vlnv)) : nullptr;
    }
    case NL_OBJ_MMC: {
        auto attrs = static_cast<const mmcAttrs *>(static_cast<nlMMCP>(object)->attrs);
        return attrs ? reinterpret_cast<vlnvRecordP>(const_cast<vmiVLNV *>(&attrs->vlnv))
                     : nullptr;
    }
    default:
        // For other kinds the message names the current entry context, so it shows the interface
        // function that the user called.
        iMessage("F", "OP_ILO", "Cannot use %s on '%s'", opiGetContext(),
                 nlObjectHierName(object));
        return nullptr;
    }
}

void *opiProcessorInstructionAttributes(nlProcessorP processor, uint64_t address, uint32_t kind,
                                        uint32_t flags) {
    return rtExtInstructionAttrs(handleOf(processor), address, kind, flags);
}
uint32_t opiProcessorInstructionBytes(nlProcessorP processor, uint64_t address) {
    return rtExtInstructionBytes(handleOf(processor), address);
}

// ---------------------------------------------------------------------------------------------
// Timing.

uint64_t opiProcessorClocksUntilTime(nlProcessorP processor, long double time) {
    return rtExtClocksUntilTime(handleOf(processor), time);
}
void opiProcessorDerate(nlProcessorP processor, double factor) {
    // The factor is handed to the core as given; no range is applied here.
    rtExtSetDerate(handleOf(processor), factor);
}
void opiProcessorDelayAdd(nlProcessorP processor, long double time) {
    // Adds to the processor's delay and does not replace it; opiProcessorDelay reads it back.
    rtExtAddDelay(handleOf(processor), time);
}
long double opiProcessorDelay(nlProcessorP processor) { return rtExtDelay(handleOf(processor)); }
void opiProcessorSkipCyclesAdd(nlProcessorP processor, uint64_t cycles, bool pending) {
    rtExtAddSkipCycles(handleOf(processor), cycles, pending);
}
uint64_t opiProcessorSkipCycles(nlProcessorP processor, uint32_t which) {
    return rtExtSkipCycles(handleOf(processor), which);
}

// ---------------------------------------------------------------------------------------------
// Documentation nodes.

const char *opiDocText(void *node) { return rtExtDocText(node); }
uint32_t opiDocNodeType(void *node) { return rtExtDocType(node); }
uint32_t opiDocFieldOffset(void *node) { return rtExtDocFieldOffset(node); }
uint32_t opiDocFieldWidth(void *node) { return rtExtDocFieldWidth(node); }
// Type 0 marks a title, the same number that opiDocNodeType returns.
bool opiDocIsTitle(void *node) { return rtExtDocType(node) == 0; }
// One function both starts and continues a walk. With a null child it returns the first child of
// node; with a child it returns that child's successor and ignores node. Feed each result back in
// until it is null.
void *opiDocChildNext(void *node, void *child) {
    return child ? rtExtDocNext(child) : rtExtDocChild(node);
}
}
