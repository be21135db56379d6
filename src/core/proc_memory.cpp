// Address spaces, modes and dictionaries of processors: the lazy set-up of domains and of one
// dictionary per mode, the current, internal and external domains, the address-space
// identifier, mode switches, and the discarding of translations.
#include <alloca.h>

#include "common/message.h"
#include "common/pool.h"
#include "core/pc_ext.h"
#include "core/pc_stop.h"
#include "core/proc_internal.h"
#include "core/pc_trace.h"
#include "dict/dict.h"
#include "vmi/vmi_ports.h"

namespace {

pcSchedRoot *rootOf(vmiProcessorP processor) { return pcGetSchedRoot(processor); }

// Calls fn for each processor that pcGetNextHierProcessor yields, starting from null. The next one
// is looked up from p after fn(p) has run, so fn must leave p in place in the hierarchy.
template <typename F> void forHierarchy(vmiProcessorP processor, F fn) {
    for (vmiProcessorP p = pcGetNextHierProcessor(processor, nullptr); p;
         p = pcGetNextHierProcessor(processor, p)) {
        fn(p);
    }
}

// The same walk as forHierarchy, but over the leaf processors, which are the ones that get
// dictionaries in initLeafDictionaries.
template <typename F> void forLeaves(vmiProcessorP processor, F fn) {
    for (vmiProcessorP p = pcGetNextLeafProcessor(processor, nullptr); p;
         p = pcGetNextLeafProcessor(processor, p)) {
        fn(p);
    }
}

// Counts the model's modes by walking dictNames up to its null entry. It needs only the model, so
// it works before the processor has any dictionaries.
uint32_t modelModeCount(const pcIASAttrs *model) {
    uint32_t n = 0;
    while (model->dictNames[n]) {
        n++;
    }
    return n;
}

// The widest default address width of the model's code and data bus ports, 0 when none.
uint32_t busPortAddressBits(vmiProcessorP processor) {
    const pcIASAttrs *model = pcAttrs(processor);
    uint32_t bits = 0;
    if (!model->busPortCB) {
        return 0;
    }
    for (vmiBusPortP port = model->busPortCB(processor, nullptr); port;
         port = model->busPortCB(processor, port)) {
        // Ports with a domain type of vmi_DOM_OTHER or above are ignored. A port without a default
        // width counts with its minimum: a port with default 0 and minimum 32 next to one with
        // default 40 gives 40.
        if (port->domainType < vmi_DOM_OTHER) {
            uint32_t width = port->defaultAddrBits ? port->defaultAddrBits : port->minAddrBits;
            bits = width > bits ? width : bits;
        }
    }
    return bits;
}

// Stores the domain before publishing it. It touches the processor's current domain alone; the
// domain recorded in the mode's dictionary stays as it was.
void setCodeDomainInt(vmiProcessorP processor, memDomain *domain) {
    pcGetProcCore(processor)->codeDomain = domain;
    publishDomainChange(processor, domain);
}

void setDataDomainInt(vmiProcessorP processor, memDomain *domain) {
    pcGetProcCore(processor)->dataDomain = domain;
    publishDomainChange(processor, domain);
}

// The site ranges of inline accesses carry no domain: each is filled in the data domain its
// block runs in, which is its mode's, so that a mode switch needs nothing. When a mode's domain
// is replaced, or a processor runs in a domain set for it alone, ranges filled in the old one
// must not serve the new one.
void dataDomainReplaced() { pcExtInvalidateMemTags(); }

// Switches to the mode's dictionary and to the domains that belong to it. Returns false, with
// nothing changed, when the mode is out of range, which includes the case where modeCount is still
// 0.
bool setModeInt(vmiProcessorP processor, uint32_t mode) {
    pcProcCore *core = pcGetProcCore(processor);
    pcCoreInfo *info = core->coreInfo;
    if (mode >= info->modeCount) {
        return false;
    }
    // Selecting the mode that is already current does nothing, so a domain set through
    // pcSetCodeDomain or pcSetDataDomain stays in force. A switch to another mode replaces it with
    // that mode's domain.
    if (mode == info->currentMode) {
        return true;
    }
    // Whether the processor ran in its mode's own data domain (not one set for it alone).
    bool ownData = info->currentMode < info->modeCount &&
                   core->dataDomain == pcExtGetDictDataDomain(info->dicts[info->currentMode + 1]);
    // The test for the old mode's own data domain had to come before this line, since it looks up
    // the dictionary through currentMode. The running block is then invalidated while core->dict
    // is still the old dictionary.
    info->currentMode = mode;
    validateSetModeBlock(processor);
    core->dict = info->dicts[mode + 1];
    amSwitchModeInfo switchInfo;
    pcExtFillSwitchModeInfo(core->dict, &switchInfo);
    if (switchInfo.codeDomain != core->codeDomain) {
        setCodeDomainInt(processor, switchInfo.codeDomain);
    }
    if (switchInfo.dataDomain != core->dataDomain) {
        setDataDomainInt(processor, switchInfo.dataDomain);
        // Suppose mode 0 owns D0 but the processor was running in X. Blocks of mode 0 then hold
        // ranges filled in X, and a later return to mode 0 would use them with D0, so they are
        // dropped. Had it been running in D0, the ranges would still fit their blocks and could
        // stay.
        if (!ownData) {
            dataDomainReplaced();
        }
    }
    return true;
}

// Builds the leaf's dictionaries: one at index 0 and one per mode at index mode + 1. The domains
// come from the core, then from the model's memory callback, and the starting mode is selected
// last.
void initLeafDictionaries(vmiProcessorP leaf) {
    pcProcCore *core = pcGetProcCore(leaf);
    pcCoreInfo *info = core->coreInfo;
    const pcIASAttrs *model = info->modelAttrs;
    // Set before the model's callback runs, so that a domain query on this leaf from inside the
    // callback returns the core's domain instead of starting the set-up again.
    info->stateFlags |= PC_STATE_MEMORY_INIT;

    uint32_t n = modelModeCount(model);
    auto **code = static_cast<memDomain **>(alloca((n + 1) * sizeof(memDomain *)));
    auto **data = static_cast<memDomain **>(alloca((n + 1) * sizeof(memDomain *)));
    // Every slot starts with the core's own domains, so a mode that the model's callback leaves
    // alone still has a valid pair.
    for (uint32_t i = 0; i <= n; i++) {
        code[i] = core->codeDomain;
        data[i] = core->dataDomain;
    }
    if (model->memoryCB) {
        // While the callback runs, the leaf is both the create-domain context and the current
        // processor. Afterwards the previous current processor is put back and the context is
        // cleared, so pcGetCreateDomainContext falls back to the current processor again.
        pcSetCreateDomainContext(leaf);
        vmiProcessorP previous = pcGetCurrentProcessor();
        pcSetCurrentProcessorRaw(leaf);
        // The callback sees arrays indexed by mode, from 0. Slot 0 of the local arrays is out of
        // its view and keeps the core's domains for the dictionary at index 0.
        model->memoryCB(leaf, code + 1, data + 1);
        pcSetCurrentProcessorRaw(previous);
        *pcSchedRootCreateDomainContext(rootOf(leaf)) = nullptr;
    }
    // Each entry is unlinked before it is applied, and the list head is read again on every pass,
    // so an entry queued during apply is handled too. The internal domains are read at the time of
    // the call. The entry is freed here, after its use.
    while (pcPendingMemCallback *pending = info->pendingMemCallbacks) {
        info->pendingMemCallbacks = pending->next;
        pending->apply(leaf, pending->internalData ? info->internalData : info->internalCode,
                       pending->data);
        memoryFree(info->account, pending, sizeof(*pending));
    }

    pcSchedRoot *root = rootOf(leaf);
    uint32_t simAttrs = pcGetSimAttrs(leaf);
    info->dicts = static_cast<amDict **>(memoryCalloc(info->account, (n + 1) * sizeof(amDict *), 8));
    // Index 0 must be created first, because the dictionaries of the modes are given it as an
    // argument. With two modes the indices are 0, 1 and 2, and mode 1 is found at index 2.
    for (uint32_t i = 0; i <= n; i++) {
        info->dicts[i] = pcExtDictionaryCreate(root, pcSchedRootGetAMAccounts(root),
                                               i ? info->dicts[0] : nullptr, int32_t(i), code[i],
                                               data[i], simAttrs, model, info->bpDict);
    }
    info->modeCount = n;
    pcExtSetBPMasterDict(info->bpDict, info->dicts[0]);
    for (uint32_t i = 0; i <= n; i++) {
        pcExtAddProcessorToDict(info->dicts[i], leaf);
    }

    // Setting currentMode to n, which is no valid mode, keeps setModeInt from returning early when
    // the wanted mode equals the current one. Without this, core->dict would never be set. The
    // wanted mode may have been stored unchecked by pcSetMode, so its range is tested here: with n
    // = 2, a mode of 2 is reported as exceeding 1.
    uint32_t mode = info->currentMode;
    info->currentMode = n;
    if (!setModeInt(leaf, mode)) {
        iMessage("F", "PC_IIM", "Processor '%s' illegal initial mode %u (must not exceed %u)",
                 pcGetName(leaf), mode, n - 1);
    }
}

// Turns on native-memory checking once a data domain is replaced.
void enableNativeMemCheck(vmiProcessorP processor, bool checkRunningBlock) {
    // The attribute also marks the work as done: once it is set, later domain replacements return
    // here.
    if (pcGetSimAttrs(processor) & PC_SA_NATIVE_MEM_CHECK) {
        return;
    }
    pcAddSimAttrs(processor, PC_SA_NATIVE_MEM_CHECK);
    // The block at the resume address was translated before the attribute was set, so its native
    // code range is handed over separately. There may be no such block, in which case nothing more
    // is needed.
    if (checkRunningBlock) {
        if (amBlock *block = pcResumeBlockOwner(processor)) {
            pcExtEnableCheckDomain(pcInfo(processor)->platformData, pcExtGetCodeBlockNatMem(block),
                                   pcExtGetCodeBlockNatSize(block));
        }
    }
}

// Flushes a dictionary together with its paired one, if it has one. Null is accepted because
// pcGetCurrentDict returns null until the dictionaries exist.
void flushWithPair(amDict *dict) {
    if (!dict) {
        return;
    }
    pcExtFlushDict(dict);
    if (amDict *pair = pcExtGetVMPairDict(dict)) {
        pcExtFlushDict(pair);
    }
}

void flushAddress(amDict *dict, memDomain *code, uint64_t address, const amTagFilter *filter) {
    if (!dict) {
        return;
    }
    pcExtFlushAddress(dict, address, filter);
    if (amDict *pair = pcExtGetVMPairDict(dict)) {
        // The paired dictionary is flushed by physical address, so the address is first mapped
        // through the code domain, in place in the copy. When there is no mapping, the pair is
        // left as it is.
        uint64_t physical = address;
        if (pcExtMapVAToPA(code, &physical)) {
            pcExtFlushAddress(pair, physical, filter);
        }
    }
}

void flushTargetMode(vmiProcessorP processor, uint64_t address, uint32_t mode,
                     const amTagFilter *filter) {
    pcCoreInfo *info = pcInfo(processor);
    if (mode >= info->modeCount) {
        return;
    }
    // The code domain is taken from the mode's dictionary and not from the core, because the mode
    // need not be the current one and may map the address differently. A mode out of range is
    // ignored.
    amDict *dict = info->dicts[mode + 1];
    flushAddress(dict, pcExtGetDictCodeDomain(dict), address, filter);
}

bool changeBlockMask(vmiProcessorP processor, bool changed) {
    // Writing the same mask again leaves the running block valid, so repeated writes of one value
    // cost no invalidation.
    if (changed) {
        validateTagLastBlock(processor);
    }
    return changed;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Publishing and set-up.

void publishDomainChange(vmiProcessorP processor, memDomain *domain) {
    vmiProcessorP current = pcGetCurrentProcessor();
    // With no current processor, or a peripheral one, a refresh is requested from the scheduler
    // root. When the processor itself is current, the domain is given a pointer to its ASID field
    // at once. When another processor is current, nothing is done here.
    if (!current || pcIsPSE(current)) {
        pcSchedRootRequestASIDRefresh(rootOf(processor));
    } else if (current == processor && domain) {
        pcExtSetDomainASID(domain, &pcGetProcCore(processor)->asid);
    }
}

// Settles the domains of the whole hierarchy below this processor, then builds the dictionaries of
// its leaves. The flag is set first, so a nested call returns at once.
void pcInitMemory(vmiProcessorP processor) {
    pcProcCore *core = pcGetProcCore(processor);
    pcCoreInfo *info = core->coreInfo;
    if (info->stateFlags & PC_STATE_MEMORY_INIT) {
        return;
    }
    info->stateFlags |= PC_STATE_MEMORY_INIT;

    memDomain *code = core->codeDomain;
    memDomain *data = core->dataDomain;
    // A processor with one of the two domains uses it for both. If neither is set, both stay null
    // here and a shared domain is created below.
    if (!code || !data) {
        code = code ? code : data;
        data = data ? data : code;
    }
    if (!code) {
        // The width is taken from addressBits, then from the model's bus ports, then from a
        // fallback of 32 with a warning.
        uint32_t bits = info->addressBits ? info->addressBits : busPortAddressBits(processor);
        if (!bits) {
            bits = 32;
            iMessage("W", "PC_NDBW",
                     "Unable to determine default bus width for processor '%s'. Check the code "
                     "and data port specifications in the model. Proceeding with a value of %u",
                     pcGetName(processor), bits);
        }
        code = data = pcExtDomainCreate(rootOf(processor), pcGetName(processor), uint8_t(bits),
                                        pcIsPSE(processor));
    }

    // Processors that already have a domain keep it; the others share the one settled above. The
    // external and internal domains must be recorded before the leaves are set up, since the
    // pending memory callbacks are given the internal ones.
    forHierarchy(processor, [&](vmiProcessorP p) {
        pcProcCore *c = pcGetProcCore(p);
        if (!c->codeDomain) {
            setCodeDomainInt(p, code);
        }
        if (!c->dataDomain) {
            setDataDomainInt(p, data);
        }
        pcCoreInfo *i = c->coreInfo;
        i->externalCode = i->internalCode = c->codeDomain;
        i->externalData = i->internalData = c->dataDomain;
    });
    forLeaves(processor, initLeafDictionaries);
}

// Set-up starts at the topmost parent, whichever processor was asked about, so the hierarchy is
// initialised as a whole and once. The MMC initialisation, needed when the root's list is not
// empty, comes before any domain is settled.
void pcInitMemoryRoot(vmiProcessorP processor) {
    vmiProcessorP top = processor;
    while (vmiProcessorP parent = pcGetProcCore(top)->parent) {
        top = parent;
    }
    if (pcInfo(top)->stateFlags & PC_STATE_MEMORY_INIT) {
        return;
    }
    pcSchedRoot *root = rootOf(top);
    if (*pcSchedRootGetMMCList(root)) {
        pcExtMMCInitialize(root);
    }
    pcInitMemory(top);
}

namespace {

// The field is passed as a member pointer and read after the set-up, because pcInitMemory is what
// fills it in.
memDomain *initialisedDomain(vmiProcessorP processor, memDomain *pcCoreInfo::*field) {
    if (!(pcInfo(processor)->stateFlags & PC_STATE_MEMORY_INIT)) {
        pcInitMemoryRoot(processor);
    }
    return pcInfo(processor)->*field;
}

} // namespace

// The first query triggers the set-up of the whole hierarchy, so the caller may run the model's
// memory callback through it.
memDomain *pcGetCodeDomain(vmiProcessorP processor) {
    if (!(pcInfo(processor)->stateFlags & PC_STATE_MEMORY_INIT)) {
        pcInitMemoryRoot(processor);
    }
    return pcGetProcCore(processor)->codeDomain;
}

memDomain *pcGetDataDomain(vmiProcessorP processor) {
    if (!(pcInfo(processor)->stateFlags & PC_STATE_MEMORY_INIT)) {
        pcInitMemoryRoot(processor);
    }
    return pcGetProcCore(processor)->dataDomain;
}

memDomain *pcGetExternalCodeDomain(vmiProcessorP processor) {
    return initialisedDomain(processor, &pcCoreInfo::externalCode);
}
memDomain *pcGetExternalDataDomain(vmiProcessorP processor) {
    return initialisedDomain(processor, &pcCoreInfo::externalData);
}
memDomain *pcGetInternalCodeDomain(vmiProcessorP processor) {
    return initialisedDomain(processor, &pcCoreInfo::internalCode);
}
memDomain *pcGetInternalDataDomain(vmiProcessorP processor) {
    return initialisedDomain(processor, &pcCoreInfo::internalData);
}
void pcSetInternalCodeDomain(vmiProcessorP processor, memDomain *domain) {
    pcInfo(processor)->internalCode = domain;
}
void pcSetInternalDataDomain(vmiProcessorP processor, memDomain *domain) {
    pcInfo(processor)->internalData = domain;
}

// Sets one code domain for each processor of the hierarchy, outside the per-mode records. The
// return statements skip one processor, and the walk goes on with the next.
void pcSetCodeDomain(vmiProcessorP processor, memDomain *domain, const char *name) {
    forHierarchy(processor, [&](vmiProcessorP p) {
        pcProcCore *core = pcGetProcCore(p);
        if (core->codeDomain == domain ||
            !pcExtValidateDomainPhysicalPair(core->codeDomain, domain, name)) {
            return;
        }
        // Existing translations were made from the old domain's code, so the running block is
        // invalidated and the virtual dictionary flushed before the new domain takes effect.
        // Without a dictionary there is nothing to discard.
        if (core->dict) {
            validateSetModeBlock(p);
            pcExtFlushDict(pcExtGetVirtualDict(core->dict));
        }
        setCodeDomainInt(p, domain);
    });
}

void pcSetDataDomain(vmiProcessorP processor, memDomain *domain, const char *name) {
    forHierarchy(processor, [&](vmiProcessorP p) {
        pcProcCore *core = pcGetProcCore(p);
        memDomain *previous = core->dataDomain;
        if (previous == domain) {
            return;
        }
        // Inline ranges filled in the previous domain are dropped right after the change.
        // Native-memory checking is turned on when a domain is really replaced, not when a
        // processor gets its first one.
        setDataDomainInt(p, domain);
        dataDomainReplaced();
        if (previous) {
            enableNativeMemCheck(p, true);
        }
    });
}

// Replaces the code domains mode by mode. The array is indexed by mode and must hold modeCount
// entries for each processor of the hierarchy; a null entry leaves that mode unchanged. Processors
// without a dictionary are skipped.
void pcSetCodeDomains(vmiProcessorP processor, memDomain **domains, const char *name) {
    forHierarchy(processor, [&](vmiProcessorP p) {
        pcProcCore *core = pcGetProcCore(p);
        pcCoreInfo *info = core->coreInfo;
        if (!core->dict) {
            return;
        }
        for (uint32_t m = 0; m < info->modeCount; m++) {
            memDomain *domain = domains[m];
            amDict *dict = info->dicts[m + 1];
            memDomain *previous = pcExtGetDictCodeDomain(dict);
            if (!domain || domain == previous ||
                !pcExtValidateDomainPhysicalPair(previous, domain, name)) {
                continue;
            }
            pcExtSetDictCodeDomain(dict, domain);
            // A mode that is not current needs its dictionary updated and no more, since
            // setModeInt picks the domain up on the switch. The current mode's domain is also held
            // in the core, so that copy has to follow.
            if (m == info->currentMode) {
                validateSetModeBlock(p);
                setCodeDomainInt(p, domain);
            }
        }
    });
}

// Works like pcSetCodeDomains, with the same indexing and null entries. Each replacement also
// drops the inline ranges, even for a mode that is not current, because its blocks keep ranges
// from their earlier runs.
void pcSetDataDomains(vmiProcessorP processor, memDomain **domains) {
    forHierarchy(processor, [&](vmiProcessorP p) {
        pcProcCore *core = pcGetProcCore(p);
        pcCoreInfo *info = core->coreInfo;
        if (!core->dict) {
            return;
        }
        for (uint32_t m = 0; m < info->modeCount; m++) {
            memDomain *domain = domains[m];
            amDict *dict = info->dicts[m + 1];
            memDomain *previous = pcExtGetDictDataDomain(dict);
            if (!domain || domain == previous) {
                continue;
            }
            pcExtSetDictDataDomain(dict, domain);
            dataDomainReplaced();
            if (m == info->currentMode) {
                setDataDomainInt(p, domain);
            }
            if (previous) {
                enableNativeMemCheck(p, false);
            }
        }
    });
}

uint64_t pcGetASID(vmiProcessorP processor) { return pcGetProcCore(processor)->asid; }
// A write through this pointer skips the block invalidation and the publishing that pcSetASID
// performs.
uint64_t *pcGetASIDP(vmiProcessorP processor) { return &pcGetProcCore(processor)->asid; }

void pcSetASID(vmiProcessorP processor, uint64_t asid) {
    forHierarchy(processor, [&](vmiProcessorP p) {
        pcProcCore *core = pcGetProcCore(p);
        if (core->asid == asid) {
            return;
        }
        // The new value is stored first, because publishing passes the address of this field. A
        // domain used for both code and data is published once.
        core->asid = asid;
        validateSetModeBlock(p);
        publishDomainChange(p, core->codeDomain);
        if (core->dataDomain != core->codeDomain) {
            publishDomainChange(p, core->dataDomain);
        }
    });
}

void pcSetCreateDomainContext(vmiProcessorP processor) {
    *pcSchedRootCreateDomainContext(rootOf(processor)) = processor;
}

// The context is set during the model's memory callback; outside it the current processor stands
// in, which may be null.
vmiProcessorP pcGetCreateDomainContext(pcSchedRoot *root) {
    vmiProcessorP context = *pcSchedRootCreateDomainContext(root);
    return context ? context : pcGetCurrentProcessor();
}

// Moves the root's active MMC processor to this one. The external domains of the processor being
// left are refreshed with true as the last argument, and then those of the new one with false.
// Nothing happens when it is already active.
void pcRefreshMMC(vmiProcessorP processor) {
    vmiProcessorP *active = pcSchedRootActiveMMC(rootOf(processor));
    if (*active == processor) {
        return;
    }
    if (vmiProcessorP previous = *active) {
        pcCoreInfo *info = pcInfo(previous);
        pcExtMMCRefreshPair(info->externalCode, info->externalData, true);
    }
    pcCoreInfo *info = pcInfo(processor);
    pcExtMMCRefreshPair(info->externalCode, info->externalData, false);
    *active = processor;
}

// Changes the parent link and then brings dependent state up to date. A last-switched record that
// names this processor is cleared. Before the dictionaries exist, the link is all that changes.
void pcSetProcessorParentRaw(vmiProcessorP processor, vmiProcessorP parent) {
    pcSchedRoot *root = rootOf(processor);
    vmiProcessorP *last = pcSchedRootLastSwitched(root);
    if (*last == processor) {
        *last = nullptr;
    }
    pcGetProcCore(processor)->parent = parent;
    if (!pcGetProcCore(processor)->dict) {
        return;
    }
    forLeaves(processor, [](vmiProcessorP leaf) { pcAddSimAttrs(leaf, PC_SA_REPARENTED); });
    vmiProcessorP current = pcGetCurrentProcessor();
    // A running processor that is not a peripheral one has its timeouts recomputed at once;
    // otherwise an ASID refresh is requested from the root.
    if (current && !pcIsPSE(current)) {
        refreshModelTimeout(current);
        recalculateTimeoutCore(current);
    } else {
        pcSchedRootRequestASIDRefresh(root);
    }
}

// ---------------------------------------------------------------------------------------------
// Modes and dictionaries.

uint32_t pcGetMode(vmiProcessorP processor) { return pcInfo(processor)->currentMode; }

const char *pcGetModeName(vmiProcessorP processor, uint32_t mode) {
    const pcIASAttrs *model = pcAttrs(processor);
    return mode < modelModeCount(model) ? model->dictNames[mode] : nullptr;
}

amDict *pcGetNthDict(vmiProcessorP processor, uint32_t mode) {
    pcCoreInfo *info = pcInfo(processor);
    // Mode 0 is at index 1. The dictionary at index 0 belongs to no mode and cannot be reached
    // through this function.
    return info->dicts && mode < info->modeCount ? info->dicts[mode + 1] : nullptr;
}

// Returns the virtual dictionary that belongs to the active one, whereas pcGetDict returns the
// active one as stored.
amDict *pcGetCurrentDict(vmiProcessorP processor) {
    amDict *dict = pcGetProcCore(processor)->dict;
    return dict ? pcExtGetVirtualDict(dict) : nullptr;
}

amDict *pcGetDict(vmiProcessorP processor) { return pcGetProcCore(processor)->dict; }
void pcSetDict(vmiProcessorP processor, amDict *dict) { pcGetProcCore(processor)->dict = dict; }

// The processor must have the physical-info header. The offset is stored as signed, so
// 0xFFFFFFFFFFFFF000 is kept as -0x1000.
void pcSetPhysicalWindow(vmiProcessorP processor, uint64_t low, uint64_t high, uint64_t offset) {
    pcPhysicalInfo *physical = pcGetPhysicalInfo(processor);
    physical->low = low;
    physical->high = high;
    physical->offset = int64_t(offset);
}

bool pcSetMode(vmiProcessorP processor, uint32_t mode) {
    pcCoreInfo *info = pcInfo(processor);
    // Before the dictionaries exist the mode is just remembered, without a range check;
    // initLeafDictionaries checks it when it selects the starting mode.
    if (!pcGetProcCore(processor)->dict) {
        info->currentMode = mode;
        return true;
    }
    if (!setModeInt(processor, mode)) {
        return false;
    }
    // Runs after the switch, so the watchpoint check and the event see the new mode. Both also
    // happen when the mode was already current, because setModeInt reports success for that too.
    pcCheckModeWatchpoints(processor);
    if (info->modeSwitchEvent) {
        pcTriggerViewEvent(info->modeSwitchEvent);
    }
    return true;
}

void pcFlushDict(vmiProcessorP processor) { flushWithPair(pcGetCurrentDict(processor)); }

void pcFlushAllDicts(vmiProcessorP processor) {
    forHierarchy(processor, [](vmiProcessorP p) {
        pcCoreInfo *info = pcInfo(p);
        if (info->dicts) {
            // The bound is inclusive because there are modeCount + 1 dictionaries, counting the
            // one at index 0.
            for (uint32_t i = 0; i <= info->modeCount; i++) {
                flushWithPair(info->dicts[i]);
            }
        }
    });
}

// Uses the core's code domain for the physical lookup, so a domain set for this processor alone is
// respected.
void pcFlushTarget(vmiProcessorP processor, uint64_t address) {
    flushAddress(pcGetCurrentDict(processor), pcGetProcCore(processor)->codeDomain, address,
                 nullptr);
}

void pcFlushTargetMode(vmiProcessorP processor, uint64_t address, uint32_t mode) {
    flushTargetMode(processor, address, mode, nullptr);
}

void pcFlushTargetModeTagged(vmiProcessorP processor, uint64_t address, uint32_t mode,
                             uint32_t tag) {
    // The tag is split into its three low bytes, lowest first: 0x030201 becomes 1, 2, 3. Bits 24
    // and up are dropped.
    amTagFilter filter = {uint8_t(tag), uint8_t(tag >> 8), uint8_t(tag >> 16)};
    flushTargetMode(processor, address, mode, &filter);
}

// Changes the one flag bit and keeps the other mode flags. No block is invalidated here.
void pcSetPhysicalMode(vmiProcessorP processor, bool on) {
    pcCoreInfo *info = pcInfo(processor);
    info->modeFlags = on ? uint8_t(info->modeFlags | PC_MODE_PHYSICAL)
                         : uint8_t(info->modeFlags & ~PC_MODE_PHYSICAL);
}

void pcSetBlockMask(vmiProcessorP processor, uint32_t mask) {
    pcProcCore *core = pcGetProcCore(processor);
    bool changed = core->blockMask != mask;
    core->blockMask = mask;
    changeBlockMask(processor, changed);
}

// The mask lives in a cell supplied by the caller. It is compared before the write, since the old
// value is needed to tell whether the running block must be invalidated.
void pcSetBlockMask32(vmiProcessorP processor, uint32_t *cell, uint32_t value) {
    bool changed = *cell != value;
    *cell = value;
    changeBlockMask(processor, changed);
}

void pcSetBlockMask64(vmiProcessorP processor, uint64_t *cell, uint64_t value) {
    bool changed = *cell != value;
    *cell = value;
    changeBlockMask(processor, changed);
}

uint32_t pcGetBlockMask(vmiProcessorP processor) { return pcGetProcCore(processor)->blockMask; }

void pcShowDictStats(vmiProcessorP processor) {
    pcCoreInfo *info = pcInfo(processor);
    if (!info->dicts) {
        return;
    }
    for (uint32_t i = 0; i <= info->modeCount; i++) {
        if (info->dicts[i]) {
            pcExtShowDictMorphStats(info->dicts[i]);
        }
    }
}
