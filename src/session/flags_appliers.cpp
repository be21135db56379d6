// The flags applied by name at fixed moments: extension libraries, programs and symbol files,
// the settings after the build, register settings, debug selections and groups, listings, model
// commands and net monitors.
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "common/arg_parser.h"
#include "common/log.h"
#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_formal.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_pool.h"
#include "session/cf_internal.h"
#include "session/commands.h"
#include "session/debug_attach.h"
#include "session/flags_apply.h"
#include "session/session.h"
#include "session/session_ext.h"
#include "session/session_internal.h"
#include "session/unbuilt_flags.h"

namespace {

constexpr uint32_t MDL_EXTENSION = 1;
// uniqueName tries the suffixes 0 to 99 before it gives up.
constexpr uint32_t UNIQUE_NAMES = 100;
// Size of the buffers on the stack for register values; registerValue refuses a wider register, so
// a value of up to 2048 bits fits.
constexpr uint32_t REGISTER_BYTES = 256;

// The following entry is looked up before fn runs, so the walk does not depend on what fn does to
// the current one. A return inside fn ends the work on that entry only, and the walk goes on.
template <class F> void eachEntry(uint32_t type, F &&fn) {
    for (cfEntryP e = cfNextEntryOfType(nullptr, type), next; e; e = next) {
        next = cfNextEntryOfType(e, type);
        fn(e);
    }
}

struct targetParts {
    const char *const *parts = nullptr;
    uint32_t count = 0;
};

targetParts procTarget(cfEntryP entry) {
    targetParts t;
    t.parts = cfProcTargetArgs(entry, &t.count);
    return t;
}

bool matches(nlObjectP object, const targetParts &t, bool inside = false) {
    return cfMatchProcPeriph(object, t.parts, t.count, inside);
}

// ---------------------------------------------------------------------------------------------
// Extension libraries.

bool extensionNamed(nlObjectP head, const char *name) {
    // Extensions without a name are passed over and never clash.
    for (nlObjectP e = head; e; e = e->next) {
        const char *own = static_cast<nlExtensionP>(e)->name;
        if (own && !strcmp(own, name)) {
            return true;
        }
    }
    return false;
}

// Appends the first free number: with "_intercept_0" already among the extensions, the base
// "_intercept" gives "_intercept_1".
const char *uniqueName(nlObjectP extensions, const char *base) {
    for (uint32_t i = 0; i < UNIQUE_NAMES; i++) {
        const char *name = opiSprintf2("%s_%u", base, i);
        if (!extensionNamed(extensions, name)) {
            return name;
        }
    }
    ZLK_ASSERT(false, "Error while trying to make a unique name");
    return nullptr;
}

// The library of an extlib entry: its path, or the model its VLNV names.
const char *libraryOf(cfEntryP entry) {
    if (const char *path = cfProcValue(entry)) {
        return path;
    }
    const cfVlnv *v = cfProcVLNV(entry);
    return cfExtVLNVString(v->vendor, v->library, v->name, v->version, MDL_EXTENSION);
}

// The VLNV name serves as base only when the entry gives no path, the same choice libraryOf makes.
// In other cases the base is the fixed "_intercept", which uniqueName then numbers.
const char *baseName(cfEntryP entry) {
    const cfVlnv *v = cfProcVLNV(entry);
    return !cfProcValue(entry) && v && v->name ? v->name : "_intercept";
}

// The instance name a target gives: its last part, the rest naming the object.
bool matchesInside(nlObjectP object, const targetParts &t) { return matches(object, t, true); }

void addToProcessor(cfEntryP entry, nlProcessorP processor, const char *name) {
    const char *library = libraryOf(entry);
    if (library) {
        sessExtProcessorExtensionNew(processor, library, name);
    }
    // Marked as used even when no library was found, so the entry does not show up as unused as
    // well.
    cfUse(entry);
}

// ---------------------------------------------------------------------------------------------
// Programs.

uint32_t loadControls(cfEntryP entry, nlProcRootP procRoot, nlObjectP object) {
    uint32_t type = cfTypeOfEntry(entry);
    uint32_t controls = NL_LDR_FAIL_IS_ERROR;
    // Only this type sets the start address; other object files are loaded without touching it.
    if (type == CFC_OBJFILE_E) {
        controls |= NL_LDR_SET_START;
    }
    if (type == CFC_SYMBOLS) {
        controls |= NL_LDR_SYMBOLS_ONLY;
    }
    if (argVerbose()) {
        controls |= NL_LDR_VERBOSE;
    }
    static const struct {
        const char *formal;
        uint32_t control;
    } bools[] = {
        {"elfusevma", NL_LDR_ELF_USE_VMA},           {"loadphysical", NL_LDR_PHYSICAL},
        {"loadsignextend", NL_LDR_SIGN_EXTEND_ADDR}, {"setprotection", NL_LDR_SET_PROTECTION},
        {"readframeinfo", NL_LDR_READ_FRAME_INFO},
    };
    for (const auto &b : bools) {
        // The formal is looked up first, so a parameter is read only on processor roots that
        // declare it.
        if (opiObjectFormalByName(procRoot, b.formal) &&
            opiObjectParamBoolValue(procRoot, b.formal, nullptr)) {
            controls |= b.control;
        }
    }
    for (auto [limitType, control] : {std::pair{CFC_LOAD_LIMIT_32, NL_LDR_LIMIT_32},
                                      std::pair{CFC_LOAD_LIMIT_64, NL_LDR_LIMIT_64}}) {
        // A limit is marked as used once a program is loaded onto an object it matches; one that
        // matches no loaded program stays unused.
        eachEntry(limitType, [&, control = control](cfEntryP limit) {
            if (matches(object, procTarget(limit))) {
                cfUse(limit);
                controls |= control;
            }
        });
    }
    return controls;
}

// A program built for another machine, or of the other class, than the processor runs would
// only go astray once started: it is refused before anything of it is loaded.
bool programFits(nlProcessorP processor, const char *path) {
    auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
    uint16_t machine = 0;
    uint32_t elfClass = 0;
    sessProgramArch arch = {};
    // Without a processor, its architecture or a readable header there is nothing to compare, and
    // the program passes on to the loader.
    if (!vmiProc || !sessExtProcessorProgramArch(vmiProc, &arch) ||
        !sessExtProgramHeader(path, &machine, &elfClass)) {
        return true;
    }
    // An elfCode of 0 accepts any machine. Otherwise the program's machine must equal elfCode or
    // one of otherCodes, a list that ends at 0.
    bool accepted = !arch.elfCode || machine == arch.elfCode;
    for (const uint32_t *other = arch.otherCodes; !accepted && other && *other; other++) {
        accepted = machine == *other;
    }
    const char *name = nlObjectHierName(processor);
    if (!accepted) {
        iMessage("E", "OP_PNM",
                 "Program '%s' is for ELF machine %u, which processor '%s' (variant %s, ELF "
                 "machine %u) cannot run",
                 path, unsigned(machine), name, arch.variant, arch.elfCode);
        return false;
    }
    // The ELF header gives class 1 for 32-bit and 2 for 64-bit files. Class 2 on a processor with
    // pcBits 32 is refused, while an unknown class or a pcBits of 0 skips the test.
    uint32_t bits = elfClass == 1 ? 32 : elfClass == 2 ? 64 : 0;
    if (bits && arch.pcBits && bits != arch.pcBits) {
        iMessage("E", "OP_PNC",
                 "Program '%s' is a %u-bit ELF file, which the %u-bit processor '%s' (variant %s) "
                 "cannot run",
                 path, bits, arch.pcBits, name, arch.variant);
        return false;
    }
    return true;
}

// What a loaded program gives its processor to run: some contents, and (when it sets the start)
// an entry the processor can start from. Neither is worth running without; both are errors.
void checkLoaded(cfEntryP entry, nlProcessorP processor, const char *path, void *objfile,
                 std::map<nlProcessorP, std::string> &started) {
    // A load that gave no object file has nothing to check, and a symbol file brings nothing to
    // run.
    if (!objfile || cfTypeOfEntry(entry) == CFC_SYMBOLS) {
        return;
    }
    const char *name = nlObjectHierName(processor);
    if (!sessExtProgramHasContents(objfile)) {
        iMessage("E", "OP_PNL",
                 "Program '%s' has no loadable segment with contents: processor '%s' would run "
                 "memory that holds nothing",
                 path, name);
    }
    if (cfTypeOfEntry(entry) != CFC_OBJFILE_E) {
        return;
    }
    uint64_t start = sessExtProgramEntry(objfile);
    auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
    if (vmiProc && !sessExtProcessorTakesPC(vmiProc, start)) {
        iMessage("E", "OP_PSA",
                 "Program '%s' starts at 0x%llx, an address processor '%s' cannot run from", path,
                 (unsigned long long)start, name);
    }
    // emplace keeps the path already stored, so with a third program the warning still names the
    // first one as the one that set the start.
    auto [first, added] = started.emplace(processor, path);
    if (!added) {
        iMessage("W", "OP_PTW",
                 "Programs '%s' and '%s' are both loaded onto processor '%s', which starts at "
                 "the entry of '%s' (load further files with --objfilenoentry)",
                 first->second.c_str(), path, name, first->second.c_str());
    }
}

// Checks, loads and marks one program for one processor. The order matters: programFits must pass
// before memory is written, and checkLoaded needs the object file that the load returns.
void loadOn(cfEntryP entry, nlProcessorP processor, nlObjectP matched,
            std::map<nlProcessorP, std::string> &started) {
    auto procRoot = static_cast<nlProcRootP>(processor->parent);
    uint64_t offset = 0;
    if (const char *text = cfFindOption(entry, "offset")) {
        cfGetUns64(text, &offset);
    }
    const char *path = cfProcValue(entry);
    // Symbol files are exempt from the check, as nothing in them is run. A refused program is
    // marked as used, since its error has already been reported.
    if (cfTypeOfEntry(entry) != CFC_SYMBOLS && !programFits(processor, path)) {
        cfUse(entry);
        return;
    }
    void *objfile = sessExtProcessorApplicationLoad(processor, path,
                                                    loadControls(entry, procRoot, matched), offset);
    cfUse(entry);
    checkLoaded(entry, processor, path, objfile, started);
    const char *scope = cfFindOption(entry, "scope");
    // Only symbol files take a scope, and only when the load succeeded.
    if (objfile && scope && cfTypeOfEntry(entry) == CFC_SYMBOLS) {
        sessExtUpdateObjectScope(objfile, scope);
    }
}

// Processor roots are tried first, and each match loads the program once, through its first
// processor. Single processors are tried only when no root took the program, so a target that
// matches on both levels does not load it twice.
void offerProgram(nlModuleP root, cfEntryP entry, std::map<nlProcessorP, std::string> &started) {
    targetParts t = procTarget(entry);
    bool taken = false;
    NL_EACH(ProcRoot, root, [&](nlProcRootP procRoot) {
        if (matches(procRoot, t) && procRoot->processors) {
            loadOn(entry, static_cast<nlProcessorP>(procRoot->processors), procRoot, started);
            taken = true;
        }
    });
    if (taken) {
        return;
    }
    NL_EACH(Processor, root, [&](nlProcessorP processor) {
        if (matches(processor, t)) {
            loadOn(entry, processor, processor, started);
        }
    });
}

// ---------------------------------------------------------------------------------------------
// Register settings.

// The entry's value as the bytes of a register of that size: a number for up to 8 bytes, a
// "0x" hex value for wider ones (OP_RVA when it is neither).
bool registerValue(cfEntryP entry, const char *value, uint32_t bytes, uint8_t *buffer) {
    bool readable = false;
    // The first bytes of the number are copied, which on a little-endian host are the low ones:
    // 0x1234 for a 2-byte register becomes 34 12.
    if (bytes <= 8) {
        uint64_t number = 0;
        readable = cfGetUns64(value, &number);
        memcpy(buffer, &number, bytes);
    } else {
        // The size is tested before the conversion, so that a register wider than the caller's
        // buffer cannot be written past its end.
        readable = bytes <= REGISTER_BYTES && cfGetLargeValue(value, buffer, bytes);
    }
    if (!readable) {
        iMessage("E", "OP_RVA", "In command '%s' register value '%s' is not valid",
                 cfEntryString(entry), value);
    }
    return readable;
}

// Each failure reports its own error and returns false, on which cfRegisterSet leaves the entry
// unused.
bool writeRegisterValue(cfEntryP entry, vmiProcessorP vmiProc, void *reg, uint32_t bytes,
                        const char *value) {
    uint8_t buffer[REGISTER_BYTES] = {};
    if (!registerValue(entry, value, bytes, buffer)) {
        return false;
    }
    if (!sessExtWriteRegister(vmiProc, reg, buffer)) {
        iMessage("E", "OP_UWR", "Command '%s' was unable to write the register",
                 cfEntryString(entry));
        return false;
    }
    return true;
}

// Searches the ports in list order and returns the first register of that name, so a name used on
// two ports means the one on the earlier port.
nlMMRegisterP peripheralRegister(nlPeripheralP peripheral, const char *name) {
    for (nlObjectP port = peripheral->busPorts; port; port = port->next) {
        for (nlObjectP r = static_cast<nlBusPortP>(port)->mmRegisters; r; r = r->next) {
            auto reg = static_cast<nlMMRegisterP>(r);
            if (reg->name && !strcmp(reg->name, name)) {
                return reg;
            }
        }
    }
    return nullptr;
}

bool writePeripheralRegister(cfEntryP entry, nlPeripheralP peripheral, const char *regName) {
    nlMMRegisterP reg = peripheralRegister(peripheral, regName);
    if (!reg) {
        iMessage("E", "OP_PRNF", "In command '%s' register '%s' was not found",
                 cfEntryString(entry), regName);
        return false;
    }
    uint8_t buffer[REGISTER_BYTES] = {};
    // The width is rounded up to whole bytes: a 12-bit register takes (12 + 7) / 8 = 2 bytes.
    if (!registerValue(entry, cfProcValue(entry), (reg->bits + 7) / 8, buffer)) {
        return false;
    }
    // A register without a handle cannot be reached and is reported like a failed write.
    if (!reg->handle || !sessExtPSERegisterWrite(reg->handle, buffer)) {
        iMessage("E", "OP_UWPR", "Command '%s' was unable to write the register",
                 cfEntryString(entry));
        return false;
    }
    return true;
}

// ---------------------------------------------------------------------------------------------
// Debug groups.

cfDebugGroup *groupNamed(nlDriverRoot *driver, const char *name) {
    for (cfDebugGroup *g = driver->groups; g; g = g->next) {
        if (!strcmp(g->name, name)) {
            return g;
        }
    }
    auto group = static_cast<cfDebugGroup *>(
        memoryCalloc(nlAcctStructs(), sizeof(cfDebugGroup), alignof(cfDebugGroup)));
    group->name = memoryStralloc(nlAcctStructs(), name);
    group->next = driver->groups;
    driver->groups = group;
    return group;
}

// ---------------------------------------------------------------------------------------------
// Listings.

template <class Show>
// The object a show flag names by its [module] argument; without one, the root module.
void showByName(nlModuleP root, uint32_t type, nlObjectTypeMask mask, Show &&show) {
    eachEntry(type, [&](cfEntryP entry) {
        // A feature that this build lacks is refused for each entry, before its target is looked
        // at.
        if (const char *missing = cfUnbuiltFeature(type)) {
            cfRefuseUnbuilt(entry, missing);
            return;
        }
        const char *name = cfRootTarget(entry);
        cfRootValue(entry);
        // A name that finds no object of the allowed types shows nothing and leaves the entry
        // unused.
        if (nlObjectP object = name && *name ? opiObjectByName(root, name, mask) : root) {
            show(object);
            cfUse(entry);
        }
    });
}

void showVariantsOf(nlProcRootP procRoot, bool several) {
    nlObjectP processor = procRoot->processors;
    nlFormalP formal = processor ? opiObjectFormalByName(processor, "variant") : nullptr;
    // The first processor's own variant list takes precedence, and the root's is used when there
    // is no processor or it has no such formal.
    if (!formal) {
        formal = opiObjectFormalByName(procRoot, "variant");
    }
    if (several) {
        iPrintf("%s:\n", nlObjectHierName(procRoot));
    }
    for (nlFormalEnumP v = formal ? opiFormalEnumNext(formal, nullptr) : nullptr; v;
         v = opiFormalEnumNext(formal, v)) {
        // Variants whose name starts with a dot are left out of the listing.
        if (v->name && v->name[0] != '.') {
            iPrintf("    %s\n", v->name);
        }
    }
    if (several) {
        iPrintf("\n");
    }
}

void showVariants(nlModuleP root, cfEntryP entry) {
    targetParts t = procTarget(entry);
    // The matches are collected before anything is printed, because the names of the processors
    // are shown as headings only when there is more than one.
    std::vector<nlProcRootP> found;
    NL_EACH(ProcRoot, root, [&](nlProcRootP procRoot) {
        if (matches(procRoot, t)) {
            found.push_back(procRoot);
        }
    });
    iMessage("I", "CF_VARS", "Processor variants:");
    if (found.empty()) {
        iMessage("W", "CF_VARNM", "No processors found matching '%s'",
                 cfProcTargetString(entry) ? cfProcTargetString(entry) : "");
        // Returns before cfUse, so an entry that matched no processor stays unused.
        return;
    }
    for (nlProcRootP procRoot : found) {
        showVariantsOf(procRoot, found.size() > 1);
    }
    cfUse(entry);
}

// ---------------------------------------------------------------------------------------------
// Net monitors.

bool monitorNet(nlNetP net) {
    sessExtNetEnableMonitor(net);
    if (argVerbose()) {
        iMessage("I", "CF_NETM", "Monitoring net '%s'", nlObjectHierName(net));
    }
    return true;
}

} // namespace

extern "C" {

// Each entry goes to at most one processor of this root. The first pass takes the target as the
// processor itself and makes up a name; only if that fails does the second pass read the last part
// as the instance name. For "top/cpu/log" that is an extension "log" on "top/cpu".
void cfProcRootApplyExtLibs(nlProcRootP procRoot) {
    eachEntry(CFC_EXT_LIB, [&](cfEntryP entry) {
        targetParts t = procTarget(entry);
        for (nlObjectP p = procRoot->processors; p; p = p->next) {
            auto processor = static_cast<nlProcessorP>(p);
            if (matches(processor, t)) {
                addToProcessor(entry, processor,
                               uniqueName(processor->extensions, baseName(entry)));
                return;
            }
        }
        for (nlObjectP p = procRoot->processors; p; p = p->next) {
            auto processor = static_cast<nlProcessorP>(p);
            if (matchesInside(processor, t)) {
                addToProcessor(entry, processor, t.parts[t.count - 1]);
                return;
            }
        }
    });
}

void cfExtLibOnPeripheral(nlPeripheralP peripheral) {
    eachEntry(CFC_EXT_LIB, [&](cfEntryP entry) {
        targetParts t = procTarget(entry);
        const char *name = nullptr;
        if (matches(peripheral, t)) {
            name = uniqueName(peripheral->extensions, baseName(entry));
        } else if (matchesInside(peripheral, t)) {
            name = t.parts[t.count - 1];
        } else {
            return;
        }
        // This can only strike a name given in the target, since uniqueName has already avoided
        // the existing ones. The entry then stays unused.
        if (extensionNamed(peripheral->extensions, name)) {
            iMessage("E", "CF_EXTLE", "An extension library '%s' already exists", name);
            return;
        }
        if (const char *library = libraryOf(entry)) {
            sessExtPeripheralExtensionNew(peripheral, library, name);
        }
        cfUse(entry);
    });
}

// Symbol files are offered before the object files. The map lives across all entries, so that two
// programs that set the start of one processor are noticed even when they come from different
// flags.
void cfApplicationLoad(nlModuleP root) {
    std::map<nlProcessorP, std::string> started; // the program that set each processor's start
    eachEntry(CFC_SYMBOLS, [&](cfEntryP entry) { offerProgram(root, entry, started); });
    for (cfEntryP e = cfNextObjectFile(nullptr); e; e = cfNextObjectFile(e)) {
        offerProgram(root, e, started);
    }
}

void cfApplyPostBuild(nlModuleP root) {
    eachEntry(CFC_SEARCHPATH, [&](cfEntryP entry) {
        targetParts t = procTarget(entry);
        NL_EACH(Processor, root, [&](nlProcessorP processor) {
            if (matches(processor, t)) {
                // Nothing is applied here: the entry is only marked as used once some processor
                // matches its target.
                cfUse(entry);
            }
        });
    });
    uint32_t traceFiles = 0;
    eachEntry(CFC_TRACE_FILE, [&](cfEntryP) { traceFiles++; });
    if (traceFiles > 1) {
        iMessage("W", "OP_PTM", "Only one processor trace file is accepted");
    }
    bool opened = false;
    eachEntry(CFC_SH_FILE, [&](cfEntryP entry) {
        // The first entry opens the log, and each further one gets a warning and is left alone.
        if (opened) {
            iMessage("W", "OP_PTM", "Only one semihost log file is accepted");
            return;
        }
        opened = true;
        iSemihostOpen(cfPlainValue(entry));
    });
}

// The last part of the target is the register and the parts before it name the object. With
// "cpu0/r1" only cpu0 is tried, while a bare "r1" goes to every processor that has such a
// register.
void cfRegisterSet(nlModuleP root) {
    eachEntry(CFC_REGISTERSET, [&](cfEntryP entry) {
        targetParts t = procTarget(entry);
        if (!t.count) {
            return;
        }
        const char *regName = t.parts[t.count - 1];
        bool taken = false;
        NL_EACH(Processor, root, [&](nlProcessorP processor) {
            if (t.count > 1 && !matchesInside(processor, t)) {
                return;
            }
            auto vmiProc = static_cast<vmiProcessorP>(processor->vmiProc);
            uint32_t bytes = 0;
            void *reg = vmiProc ? sessExtRegisterByName(vmiProc, regName, &bytes) : nullptr;
            if (!reg) {
                return;
            }
            // Set as soon as the register exists, even if the write then fails, so that a bad
            // value on a processor does not send the entry on to the peripherals.
            taken = true;
            // Read only once a register took it, so that an entry no register takes stays
            // unused and is reported at the start of simulation.
            if (writeRegisterValue(entry, vmiProc, reg, bytes, cfProcValue(entry))) {
                cfUse(entry);
            }
        });
        if (taken) {
            return;
        }
        NL_EACH(Peripheral, root, [&](nlPeripheralP peripheral) {
            // Peripherals are reached only when no processor has the register, so a processor wins
            // when both know the name.
            if ((t.count == 1 || matchesInside(peripheral, t)) &&
                writePeripheralRegister(entry, peripheral, regName)) {
                cfUse(entry);
            }
        });
    });
}

// Every processor and peripheral that matches is selected, so one entry can pick several.
void cfApplyDebugProcessors(nlModuleP root) {
    bool missing = false;
    eachEntry(CFC_DEBUG_PROC, [&](cfEntryP entry) {
        targetParts t = procTarget(entry);
        bool any = false;
        NL_EACH(Processor, root, [&](nlProcessorP processor) {
            if (matches(processor, t)) {
                opiProcessorDebug(processor);
                any = true;
            }
        });
        NL_EACH(Peripheral, root, [&](nlPeripheralP peripheral) {
            if (matches(peripheral, t)) {
                opiPeripheralDebug(peripheral);
                any = true;
            }
        });
        // Marked as used with or without a match, since a miss gets its own error just below.
        cfUse(entry);
        if (!any) {
            iMessage("E", "OP_DPNF", "No processor matched '%s' for connection to RSP.",
                     cfEntryString(entry) ? cfEntryString(entry) : "");
            missing = true;
        }
    });
    // The list of candidates is shown once, after all entries, however many of them missed.
    if (missing) {
        nlShowDebugCandidates(root, true);
    }
}

void cfApplyDebugProcessorGroups(nlModuleP root) {
    nlDriverRoot *driver = nlDriverOf(root);
    eachEntry(CFC_PROCESSORGROUP, [&](cfEntryP entry) {
        targetParts t = procTarget(entry);
        const char *groupName = cfProcValue(entry);
        bool any = false;
        NL_EACH(ProcRoot, root, [&](nlProcRootP procRoot) {
            if (!matches(procRoot, t)) {
                return;
            }
            any = true;
            // The group is looked up only after a match, so an entry that matches nothing does not
            // leave an empty group behind.
            cfDebugGroup *group = groupNamed(driver, groupName);
            auto old = static_cast<cfDebugGroup *>(procRoot->debugGroup);
            // Naming the same group twice is accepted. For a different one the error is reported
            // and the processor keeps its first group.
            if (old && old != group) {
                iMessage("E", "CF_DGE", "Processor '%s' is in two debug groups: '%s' and '%s'\n",
                         nlObjectHierName(procRoot), group->name, old->name);
                return;
            }
            procRoot->debugGroup = group;
        });
        if (!any) {
            iMessage("E", "OP_PGNF", "No processor matched '%s' ",
                     cfEntryString(entry) ? cfEntryString(entry) : "");
        }
    });
}

// The first processor root to ask becomes the leader of its group, so the order of the calls
// decides. If A asks before B, A gets null and B gets the first processor of A; A still gets null
// when it asks again. Null therefore means either no group or being the leader.
nlProcessorP cfGetProcessorGroupReference(nlProcessorP processor) {
    auto procRoot = static_cast<nlProcRootP>(processor->parent);
    auto group = static_cast<cfDebugGroup *>(procRoot->debugGroup);
    if (!group) {
        return nullptr;
    }
    if (!group->leader) {
        group->leader = procRoot;
    }
    if (group->leader == procRoot) {
        return nullptr;
    }
    return static_cast<nlProcessorP>(group->leader->processors);
}

// The same question for a run-time processor. It gives null for an object that is not a processor,
// and for a processor without a group or in the leading root.
vmiProcessorP cfGetVmiProcessorGroupReference(vmiProcessorP processor) {
    auto object = static_cast<nlObjectP>(sessExtUserObject(processor));
    if (opiObjectType(object) != NL_OBJ_PROCESSOR) {
        return nullptr;
    }
    nlProcessorP leader = cfGetProcessorGroupReference(static_cast<nlProcessorP>(object));
    return leader ? static_cast<vmiProcessorP>(leader->vmiProc) : nullptr;
}

void cfShowHierarchy(nlModuleP root) {
    showByName(root, CFC_SHOW_HIERARCHY, NL_OBJ_MODULE,
               [](nlObjectP module) { sessExtModuleShow(static_cast<nlModuleP>(module)); });
    for (auto [type, kind] :
         {std::pair{CFC_SHOW_NET, NL_OBJ_NET}, std::pair{CFC_SHOW_PACKETNET, NL_OBJ_PACKETNET},
          std::pair{CFC_SHOW_FIFO, NL_OBJ_FIFO}}) {
        // The mask admits a module as well as an object of the kind itself, so the name can pick
        // one net or a module; kind goes along to tell the listing which connections are meant.
        showByName(root, type, kind | NL_OBJ_MODULE,
                   [kind](nlObjectP object) { sessExtObjectConnectionsShow(object, kind); });
    }
    eachEntry(CFC_SHOW_VARIANTS, [&](cfEntryP entry) { showVariants(root, entry); });
    eachEntry(CFC_SHOW_INSTANCES, [&](cfEntryP entry) {
        sessExtShowInstances(root);
        cfUse(entry);
    });
}

// Only looks whether an entry exists and marks nothing as used. The types must be the same as
// those cfShowHierarchy handles, so a listing added there has to be added here too.
bool cfWillShowHierarchy(void) {
    for (uint32_t type : {CFC_SHOW_HIERARCHY, CFC_SHOW_NET, CFC_SHOW_PACKETNET, CFC_SHOW_FIFO,
                          CFC_SHOW_VARIANTS, CFC_SHOW_INSTANCES}) {
        if (cfNextEntryOfType(nullptr, type)) {
            return true;
        }
    }
    return false;
}

// The pattern is tried on full net names and then on full module names. A matching module
// contributes its own nets only; those of a module inside it need a match of their own.
void cfNetMonitor(nlModuleP root) {
    eachEntry(CFC_MONITOR_NETS, [&](cfEntryP entry) {
        const char *pattern = cfPlainValue(entry);
        bool any = false;
        NL_EACH(Net, root, [&](nlNetP net) {
            if (strGlob(nlObjectHierName(net), pattern)) {
                any = monitorNet(net);
            }
        });
        nlEach<nlModuleS>(root, nlModuleIterAll, [&](nlModuleP module) {
            if (!strGlob(nlObjectHierName(module), pattern)) {
                return;
            }
            for (nlObjectP net = module->nets; net; net = net->next) {
                any = monitorNet(static_cast<nlNetP>(net));
            }
        });
        if (!any) {
            iMessage("E", "CF_NETNF", "-monitornets %s did not match anything in the platform",
                     pattern);
        }
    });
}

void cfCallCommands(nlModuleP root) {
    uint32_t failures = 0;
    const char *rootName = root->name;
    bool unnamed = !rootName || !*rootName;
    // A named root is itself the first part of the path, so the lookup starts at its parent:
    // "top/cpu/show" is resolved from the parent of top. An unnamed root has no part in the path
    // and is the starting point.
    nlModuleP from = unnamed ? root : static_cast<nlModuleP>(root->parent);
    eachEntry(CFC_CALL, [&](cfEntryP entry) {
        uint32_t partCount = 0, wordCount = 0;
        const char *const *parts = cfCallTarget(entry, &partCount);
        const char *const *words = cfCallArgs(entry, &wordCount);
        // Entries addressed to another root are passed over without being marked or reported.
        if (!unnamed && !(partCount && strGlob(rootName, parts[0]))) {
            return;
        }
        stringVar path = svTemp();
        for (uint32_t i = 0; i < partCount; i++) {
            if (i) {
                svAppendC(path, '/');
            }
            svAppendS(path, parts[i]);
        }
        if (argVerboseOption("command") || argVerboseOption("commands")) {
            iMessage("I", "CMD_CC", "calling '%s'", svString(path));
        }
        const char *result =
            nlCommandFullStringCall(from, svString(path), static_cast<int>(wordCount), words);
        // Null means that the call failed, while an empty string is a success with nothing to
        // print.
        if (!result) {
            iMessage("E", "CMD_NF",
                     "Unable to call command '%s', suggest '--showcommands' for a list of valid "
                     "commands",
                     svString(path));
            cfReport(entry);
            failures++;
            return;
        }
        cfUse(entry);
        if (*result) {
            iMessage("I", "CMD_CR", "%s\n", result);
        }
    });
    // The calls after a failed one are still made, so each error is reported before this final
    // message gives the count.
    if (failures) {
        iMessage("F", "OP_EI", "%d command error(s)", failures);
    }
}

// Returns the path of the first matching entry, with symbol files ahead of object files. A target
// may match the processor or its root, as in offerProgram, and no entry is marked as used here.
const char *cfProcessorApplication(nlProcessorP processor) {
    for (uint32_t type : {uint32_t(CFC_SYMBOLS), uint32_t(CFC_OBJFILE_E)}) {
        // Object files are walked with cfNextObjectFile, as in cfApplicationLoad, so files loaded
        // without setting the start are found as well.
        for (cfEntryP e = type == CFC_SYMBOLS ? cfNextEntryOfType(nullptr, type)
                                              : cfNextObjectFile(nullptr);
             e; e = type == CFC_SYMBOLS ? cfNextEntryOfType(e, type) : cfNextObjectFile(e)) {
            if (matches(processor, procTarget(e)) || matches(processor->parent, procTarget(e))) {
                return cfProcValue(e);
            }
        }
    }
    return nullptr;
}
}
