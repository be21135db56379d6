// Programs and data files loaded onto processors, into memories and onto buses, loads on behalf
// of models, and the installation of the object readers.
#include <dlfcn.h>

#include <cstring>

#include "build_ext.h"
#include "common/arg_parser.h"
#include "common/message.h"
#include "host/tos_dl.h"
#include "platform/nl_build.h"
#include "platform/nl_builtin.h"
#include "platform/nl_construct.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_phase.h"
#include "platform/nl_root.h"

namespace {

// Turns a bit number into a mask; the 64-bit one keeps numbers 32 to 63 valid, where an int shift
// would overflow. bit(35) is 0x800000000.
constexpr uint64_t bit(uint32_t n) { return 1ull << n; }

// What an object-reader plug-in exports as modelAttrs.
struct readerAttrs {
    const char *version;
    const char *format;
    const void *reserved;
    ofdReaderFn reader;
    ofdDebugReaderFn debugReader;
};
// Plug-ins are read through this layout, so three 8-byte pointers must precede reader: 3 * 8 = 24.
// A host with 4-byte pointers would give 12 and fail to compile.
static_assert(offsetof(readerAttrs, reader) == 24, "object reader record");

// Compared as a whole string, so a plug-in that reports 1.4.1 is turned away too.
constexpr const char *READER_VERSION = "1.4";

// The reader flags the loader controls ask for by themselves.
uint32_t controlFlags(uint32_t controls) {
    // Controls and reader flags are separate bit sets, matched here row by row. NL_LDR_PHYSICAL
    // with NL_LDR_SET_START gives LOAD_PHYSICAL | SET_START; a control without a row adds nothing.
    static const struct {
        uint32_t control, flag;
    } rows[] = {
        {NL_LDR_PHYSICAL, LOAD_PHYSICAL},
        {NL_LDR_VERBOSE, LOAD_VERBOSER},
        {NL_LDR_NO_ZERO_BSS, NO_ZERO_BSS},
        {NL_LDR_SET_START, SET_START},
        {NL_LDR_SYMBOLS_ONLY, LOAD_SYMBOL_ONLY},
        {NL_LDR_ELF_USE_VMA, ELF_USE_VMA},
        {NL_LDR_FAIL_IS_ERROR, FAIL_IS_ERROR},
        {NL_LDR_SIGN_EXTEND_ADDR, SIGN_EXTEND_ADDR},
        {NL_LDR_LIMIT_32, LIMIT_32},
        {NL_LDR_LIMIT_64, LIMIT_64},
        {NL_LDR_SET_PROTECTION, SET_PROTECTION},
    };
    uint32_t flags = 0;
    for (const auto &row : rows) {
        if (controls & row.control) {
            flags |= row.flag;
        }
    }
    // The verbose option raises the flag whatever the controls say, for memory and bus loads as
    // well.
    if (argVerboseOption("program")) {
        flags |= LOAD_VERBOSER;
    }
    return flags;
}

// Starts from the controls and then only adds flags from the model's info, the processor root's
// parameters and the root module. A parameter set to false therefore never cancels a flag that a
// control has asked for.
uint32_t processorFlags(nlProcessorP processor, uint32_t controls) {
    auto procRoot = static_cast<nlProcRootP>(processor->parent);
    uint32_t flags = controlFlags(controls);
    const vmiProcInfo *info = nlExtProcInfo(static_cast<vmiProcessorP>(processor->vmiProc));
    if (opiObjectParamBoolValue(procRoot, "loadphysical", nullptr) ||
        (info && info->loadPhysical)) {
        flags |= LOAD_PHYSICAL;
    }
    nlRootData *root = procRoot->rootModule->rootData;
    if (opiObjectParamBoolValue(procRoot, "readframeinfo", nullptr) ||
        (root && (root->flags & bit(NL_RF_READ_FRAME_INFO)))) {
        flags |= READ_FRAMES;
    }
    if (opiObjectParamBoolValue(procRoot, "elfusevma", nullptr)) {
        flags |= ELF_USE_VMA;
    }
    if (opiObjectParamBoolValue(procRoot, "loadsignextend", nullptr)) {
        flags |= SIGN_EXTEND_ADDR;
    }
    if (opiObjectParamBoolValue(procRoot, "setprotection", nullptr)) {
        flags |= SET_PROTECTION;
    }
    return flags;
}

// Common path of the processor loads. With LOAD_SYMBOL_ONLY the callbacks and user pointer are not
// passed on, so they count only when the whole object is read. A null result means failure, and
// the callers then make no record.
ofdObjDescP processorLoad(nlProcessorP processor, const char *path, uint32_t controls,
                          uint64_t offset, const ofdReaderCallbacks *callbacks, void *user) {
    auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
    uint32_t flags = processorFlags(processor, controls);
    const char *target = nlObjectHierName(processor);
    ofdObjDescP desc = (flags & LOAD_SYMBOL_ONLY)
                           ? nlExtReadSymbols(vmiProc, path, target, offset, flags)
                           : nlExtReadObjectFile(nullptr, vmiProc, path, target, "application",
                                                 flags, callbacks, offset, user);
    // The start address is the object's own entry point, so it can be set only after a successful
    // read. A failed load leaves the initial PC alone, while a symbols-only load can still set it.
    if (desc && (flags & SET_START)) {
        nlExtSetPCInitial(vmiProc, nlExtObjFileEntry(desc));
    }
    return desc;
}

// Appends, so the list stays in load order. list first points at the head and then at each next
// link: with A and B present it ends on B's null link, and with an empty list the head itself
// receives the new object.
nlApplicationP record(nlObjectP owner, nlObjectP *list, const char *path, uint32_t controls,
                      uint64_t offset, ofdObjDescP desc) {
    nlApplicationP application = nlApplicationNewObject();
    nlApplicationSetPath(application, path);
    // Holds the controls as the caller gave them, without the flags that parameters or options
    // added for the read.
    application->controls = controls;
    application->offset = offset;
    application->objfile = desc;
    application->parent = owner;
    application->rootModule = owner->rootModule;
    while (*list) {
        list = &(*list)->next;
    }
    *list = application;
    return application;
}

// Memories and buses have no PC to set. This only warns; the load goes on and the bit stays in the
// recorded controls.
void warnSetStart(uint32_t controls, const char *function) {
    if (controls & NL_LDR_SET_START) {
        iMessage("W", "OP_LCI", "%s: OP_LDR_SET_START is ignored", function);
    }
}

bool readersInstalled;

} // namespace

extern "C" {

// Returns the bare descriptor and records no application, unlike opiProcessorApplicationLoad, so
// the program does not appear in the processor root's list.
void *nlProcessorApplicationLoad(nlProcessorP processor, const char *path, uint32_t controls,
                                 uint64_t offset) {
    return processorLoad(processor, path, controls, offset, nullptr, nullptr);
}

// Passes a domain and no processor, so only the controls and the verbose option decide the flags;
// processor root parameters such as elfusevma have no say.
void *nlMemoryApplicationLoad(nlMemoryP memory, const char *path, uint32_t controls,
                              uint64_t offset) {
    return nlExtReadObjectFile(nlMemoryGetCreateDomain(memory), nullptr, path,
                               nlObjectHierName(memory), "memory", controlFlags(controls), nullptr,
                               offset, nullptr);
}

void *nlBusApplicationLoad(nlBusP bus, const char *path, uint32_t controls, uint64_t offset) {
    return nlExtReadObjectFile(static_cast<memDomainP>(bus->domain), nullptr, path,
                               nlObjectHierName(bus), "bus", controlFlags(controls), nullptr,
                               offset, nullptr);
}

nlApplicationP opiProcessorApplicationLoad(nlProcessorP processor, const char *path,
                                           uint32_t controls, uint64_t offset) {
    ofdObjDescP desc = processorLoad(processor, path, controls, offset, nullptr, nullptr);
    if (!desc) {
        return nullptr;
    }
    auto procRoot = static_cast<nlProcRootP>(processor->parent);
    return record(procRoot, &procRoot->applications, path, controls, offset, desc);
}

nlApplicationP opiProcessorApplicationRead(nlProcessorP processor, const char *path,
                                           uint32_t controls, uint64_t offset,
                                           const ofdReaderCallbacks *callbacks, void *user) {
    ofdObjDescP desc = processorLoad(processor, path, controls, offset, callbacks, user);
    if (!desc) {
        return nullptr;
    }
    auto procRoot = static_cast<nlProcRootP>(processor->parent);
    return record(procRoot, &procRoot->applications, path, controls, 0, desc);
}

nlApplicationP opiMemoryApplicationLoad(nlMemoryP memory, const char *path, uint32_t controls,
                                        uint64_t offset) {
    warnSetStart(controls, "opMemoryApplicationLoad");
    auto desc = static_cast<ofdObjDescP>(nlMemoryApplicationLoad(memory, path, controls, offset));
    return desc ? record(memory, &memory->applications, path, controls, offset, desc) : nullptr;
}

nlApplicationP opiBusApplicationLoad(nlBusP bus, const char *path, uint32_t controls,
                                     uint64_t offset) {
    warnSetStart(controls, "opBusApplicationLoad");
    auto desc = static_cast<ofdObjDescP>(nlBusApplicationLoad(bus, path, controls, offset));
    return desc ? record(bus, &bus->applications, path, controls, offset, desc) : nullptr;
}

void opiProcessorApplicationSymbolAdd(nlProcessorP processor, const char *name, uint64_t value,
                                      uint64_t size, uint32_t type, uint32_t binding) {
    nlExtAddSymbol(static_cast<vmiProcessorP>(processor->vmiProc), name, value, size, type,
                   binding);
}

// Zero stands for an application with no object file attached, as in the offset and entry queries
// below.
uint16_t opiApplicationElfCode(nlApplicationP application) {
    auto desc = static_cast<ofdObjDescP>(application->objfile);
    return desc ? nlExtObjFileArch(desc) : 0;
}

uint64_t opiApplicationOffset(nlApplicationP application) {
    return application->objfile ? application->offset : 0;
}

// The reader's endian code is translated into the platform's; NL_ENDIAN_NONE marks an application
// with no object file.
uint32_t opiApplicationEndian(nlApplicationP application) {
    auto desc = static_cast<ofdObjDescP>(application->objfile);
    return desc ? nlEndianFromOrd(nlExtObjFileEndian(desc)) : NL_ENDIAN_NONE;
}

uint64_t opiApplicationEntry(nlApplicationP application) {
    auto desc = static_cast<ofdObjDescP>(application->objfile);
    return desc ? nlExtObjFileEntry(desc) : 0;
}

const char *opiApplicationPath(nlApplicationP application) { return application->path; }
uint32_t opiApplicationControls(nlApplicationP application) { return application->controls; }

// Makes no application record and looks at none of the processor root's parameters. With loadAll
// false just the symbols are read, yet the initial PC is set from the entry point in both cases.
void *nlProcessorLoadProgram(vmiProcessorP vmiProc, const char *path, void *, bool physical,
                             bool loadAll) {
    const char *target = nlObjectHierName(nlProcessorFromVmiProc(vmiProc));
    uint32_t physicalFlag = physical ? uint32_t(LOAD_PHYSICAL) : 0;
    ofdObjDescP desc = loadAll ? nlExtReadObjectFile(nullptr, vmiProc, path, target, "application",
                                                     LOAD_VERBOSER | READ_FRAMES | physicalFlag,
                                                     nullptr, 0, nullptr)
                               : nlExtReadSymbols(vmiProc, path, target, 0, physicalFlag);
    if (!desc) {
        return nullptr;
    }
    nlExtSetPCInitial(vmiProc, nlExtObjFileEntry(desc));
    return desc;
}

bool opiApplicationLoaderInstall(const char *path) {
    // RTLD_NOW makes an unresolved function fail here, with a message, and not at the first call
    // into the reader. RTLD_GLOBAL lets libraries opened later resolve against its symbols.
    void *handle = tosDLOpen(path, RTLD_NOW | RTLD_GLOBAL);
    if (!handle) {
        iMessage("E", "OP_FOR", "Failed to open object reader file '%s' (%s)", path, tosDLError());
        return false;
    }
    auto *attrs = static_cast<const readerAttrs *>(tosDLSym(handle, "modelAttrs"));
    if (!attrs) {
        iMessage("E", "OP_ORE", "Failed to find symbol '%s' in object reader file '%s'",
                 "modelAttrs", path);
        return false;
    }
    // strcmp and the message need a real string, so a null version is replaced first.
    const char *version = attrs->version ? attrs->version : "";
    if (strcmp(version, READER_VERSION)) {
        iMessage("E", "OP_ORV", "Version mismatch in object reader file '%s'. Expected %s. Got %s.",
                 path, READER_VERSION, version);
        return false;
    }
    // The reader functions live in the plug-in, which therefore has to stay open after this.
    nlExtInstallReader(attrs->format, attrs->reader, attrs->debugReader);
    return true;
}

// The load functions above do not call this, so it has to run before the first load.
void nlApplicationReadersInstall(void) {
    if (readersInstalled) {
        return;
    }
    // Set before the work, so a plug-in that fails is not tried again by a later call.
    readersInstalled = true;
    const char *path = nullptr;
    // A null cursor starts the walk. The result of each install is ignored: a plug-in that fails
    // has printed its error, and the remaining ones and the built-in readers are still installed.
    for (void *cursor = nullptr; nlExtNextFlagValue(NL_FLAGS_OBJECT_LOADER, &cursor, &path);) {
        opiApplicationLoaderInstall(path);
    }
    nlExtInstallBuiltinReaders();
}

bool opiApplicationHeaderRead(const char *path, ofdHeaderInfo *header) {
    return nlExtReadHeader(path, header);
}
}
