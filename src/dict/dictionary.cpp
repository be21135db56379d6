// Dictionaries: one per processor mode, grouped per processor, with a physical partner made on
// demand when the code domain uses virtual memory. Any change of a dictionary's simulation
// attributes or code domain flushes it.
#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "dict/dict_ext.h"
#include "dict/dict_internal.h"

// Creates, reconfigures, reports on and deletes dictionaries, the containers of translated code
// blocks. Creation enters a dictionary in three places: the list of its scheduler root, a group
// reached through groupFirst, and its code domain. A virtual and a physical dictionary point at
// each other through vmPair once amGetAllocationDict has been asked for the other mode. Attribute
// and code domain changes go through flushDict, which ejects blocks but leaves one-shot ones to
// finish. amInit must run before dictionaries are made, because amDictionaryCreate reads the debug
// flags.
uint32_t amDebugFlags;

namespace {

void deregister(amDict *dict) { amExtMemRemoveDictFromDomain(dict->codeDomain, dict); }

// Each list is popped from its head, which moves on before the record is freed, because the link
// lives inside that record. The dictionary itself goes last, since all these lists hang from it.
void freeDictRecords(amDict *dict) {
    amAccounts *accounts = dict->accounts;
    for (amBlock *&list : dict->freeBlocks) {
        while (amBlock *block = list) {
            list = block->chainNext;
            memoryFree(accounts->block, block, sizeof(amBlock));
        }
    }
    while (amProcEntry *entry = dict->processors) {
        dict->processors = entry->next;
        memoryFree(accounts->dict, entry, sizeof(amProcEntry));
    }
    memoryFree(accounts->dict, dict, sizeof(amDict));
}

// link points at the pointer that leads to the entry, so the head and a later entry are unlinked
// the same way. Just the first entry for the processor goes; false means there was none.
bool removeProcessor(amDict *dict, vmiProcessorP processor) {
    for (amProcEntry **link = &dict->processors; *link; link = &(*link)->next) {
        amProcEntry *entry = *link;
        if (entry->processor == processor) {
            *link = entry->next;
            memoryFree(dict->accounts->dict, entry, sizeof(amProcEntry));
            return true;
        }
    }
    return false;
}

// Ejects the mode-dependent blocks of a dictionary whose group has just got a VM pair.
void amFreeSetModeBlocks(amDict *dict) {
    amBlock *block = dict->lastBlock;
    while (block) {
        amBlock *prev = block->chainPrev;
        if (block->attrs & AM_BA_MODE) {
            amFreeCodeBlock(block, AM_EJ_ATTR_FLUSH);
        }
        block = prev;
    }
}

// Makes the partner for the other mode and links the two both ways, so that the next request finds
// it through vmPair. On the first pairing in a group, its members are marked and lose their
// mode-dependent blocks.
amDict *makeVMPair(amDict *dict) {
    uint32_t attrs = dict->simAttrs;
    if (!(attrs & AM_DA_PAIRED_GROUP)) {
        for (amDict *d = dict->groupFirst; d; d = d->nextInGroup) {
            d->simAttrs |= AM_DA_PAIRED_GROUP;
            amFreeSetModeBlocks(d);
        }
    }
    // The partner carries the negated mode index, so mode 2 gets a partner with index -2 and
    // amGetDictName gives both the same name. It joins the same group but takes the physical code
    // domain, while the data domain is shared.
    amDict *pair = amDictionaryCreate(dict->root, dict->accounts, dict->groupFirst,
                                      -dict->modeIndex, amExtGetPhysicalDomain(dict->codeDomain),
                                      dict->dataDomain, attrs | AM_DA_PHYSICAL, dict->modelAttrs,
                                      dict->bpDict);
    dict->vmPair = pair;
    pair->vmPair = dict;
    if (dict->processors) {
        amAddProcessorToDict(pair, dict->processors->processor);
    }
    return pair;
}

// Walks the whole group, whichever member is passed in. A dictionary whose bits already have the
// wanted value keeps its blocks; otherwise they are ejected before the new value is stored, as
// they were made under the old one.
void changeGroupAttrs(amDict *dict, uint32_t bits, bool add) {
    for (amDict *d = dict->groupFirst; d; d = d->nextInGroup) {
        uint32_t attrs = add ? d->simAttrs | bits : d->simAttrs & ~bits;
        if (attrs != d->simAttrs) {
            flushDict(d, AM_EJ_ATTR_FLUSH);
            d->simAttrs = attrs;
        }
    }
}

// Totals of one dictionary for the statistics report.
struct DictStats {
    uint64_t active, alias, aliasNative, relocatable, simBytes, natBytes;
    uint64_t smallFrag, largeFrag, largeCount;
};

// Walks the chain and at each block goes round its ring until it is back at that block. A ring of
// three adds one to active and two to alias; a ring of one adds no alias.
DictStats gatherStats(amDict *dict) {
    DictStats s = {};
    auto addFragment = [&](amBlock *block) {
        uint32_t length = fragLength(block);
        if (length > AM_INLINE_BYTES) {
            s.largeFrag += length;
            s.largeCount++;
        } else {
            s.smallFrag += length;
        }
    };
    for (amBlock *block = dict->firstBlock; block; block = block->chainNext) {
        s.active++;
        if (isPhysicalDict(dict) && block->attrs & AM_BA_RELOCATABLE) {
            s.relocatable++;
        }
        s.simBytes += simSize(block);
        s.natBytes += natSize(block);
        addFragment(block);
        for (amBlock *m = block->ringNext; m != block; m = m->ringNext) {
            s.alias++;
            s.aliasNative += natSize(m);
        }
    }
    return s;
}

// Null is accepted because amShowDictMorphStats passes the partner without testing it. The blocks
// are searched only if nothing was ever ejected, and the first one with simulated bytes ends the
// search.
bool hasStatistics(amDict *dict) {
    if (!dict) {
        return false;
    }
    if (dict->ejectCounts[AM_EJ_TOTAL]) {
        return true;
    }
    for (amBlock *block = dict->firstBlock; block; block = block->chainNext) {
        if (simSize(block)) {
            return true;
        }
    }
    return false;
}

void reportDict(amDict *dict) {
    DictStats s = gatherStats(dict);
    const char *name = amGetDictName(dict);
    if (isPhysicalDict(dict)) {
        iMessage("I", nullptr, "DICTIONARY '%s' STATISTICS (PHYSICAL MODE)", name);
    } else if (dict->vmPair) {
        iMessage("I", nullptr, "DICTIONARY '%s' STATISTICS (VIRTUAL MODE)", name);
    } else {
        iMessage("I", nullptr, "DICTIONARY '%s' STATISTICS", name);
    }
    // The test also guards the division: 100 simulated and 350 native bytes print a bloat factor
    // of 3.5, and zero simulated bytes skip the group.
    if (s.simBytes) {
        iMessage("I", nullptr, "Simulated code size     : %s bytes", tcfUns64String(s.simBytes));
        iMessage("I", nullptr, "Native code size        : %s bytes", tcfUns64String(s.natBytes));
        iMessage("I", nullptr, "    bloat factor        : %.1f",
                 double(s.natBytes) / double(s.simBytes));
        if (s.smallFrag || s.largeFrag) {
            iMessage("I", nullptr, "Writeback fragment size : %s bytes",
                     tcfUns64String(s.smallFrag + s.largeFrag));
            iMessage("I", nullptr, "    of which small      : %s bytes",
                     tcfUns64String(s.smallFrag));
            iMessage("I", nullptr, "    of which large      : %s bytes",
                     tcfUns64String(s.largeFrag));
            iMessage("I", nullptr, "    large fragments     : %s", tcfUns64String(s.largeCount));
        }
    }
    iMessage("I", nullptr, "Active code blocks      : %s", tcfUns64String(s.active));
    if (isPhysicalDict(dict)) {
        iMessage("I", nullptr, "    relocatable         : %s", tcfUns64String(s.relocatable));
        iMessage("I", nullptr, "    not relocatable     : %s",
                 tcfUns64String(s.active - s.relocatable));
    }
    if (s.alias) {
        iMessage("I", nullptr, "Alias code blocks       : %s (%.1f%% of active)",
                 tcfUns64String(s.alias), s.active ? 100.0 * double(s.alias) / double(s.active) : 0.0);
        iMessage("I", nullptr, "Alias native code size  : %s bytes",
                 tcfUns64String(s.aliasNative));
    }
    amReportEjectReasons(dict);
    if (dict->blocksEnabled || dict->blocksDisabled || dict->xrefsCut) {
        iMessage("I", nullptr, "Modified execute permissions");
        if (dict->blocksEnabled) {
            iMessage("I", nullptr, "    block +exec         : %s",
                     tcfUns32String(dict->blocksEnabled));
        }
        if (dict->blocksDisabled) {
            iMessage("I", nullptr, "    block -exec         : %s",
                     tcfUns32String(dict->blocksDisabled));
        }
        if (dict->xrefsCut) {
            iMessage("I", nullptr, "    xRef -exec (range)  : %s", tcfUns32String(dict->xrefsCut));
        }
    }
    if (dict->mispredicted) {
        iMessage("I", nullptr, "Mispredicted branches   : %s", tcfUns64String(dict->mispredicted));
    }
}

} // namespace

// Dictionaries keep a pointer to this structure and not a copy, so it has to outlive them and must
// be filled before the first amDictionaryCreate.
void amCreateAccounts(memoryPoolS *pool, amAccounts *accounts) {
    accounts->dict = memoryAccountCreate(pool, "amDict");
    accounts->block = memoryAccountCreate(pool, "amBlock");
    accounts->xref = memoryAccountCreate(pool, "amXRef");
    accounts->map = memoryAccountCreate(pool, "amMap");
    accounts->wbFrag = memoryAccountCreate(pool, "amWBFrag");
    accounts->fBytes = memoryAccountCreate(pool, "amFBytes");
}

// The mask keeps bits 2 to 9 of the environment value and drops the rest, so 0x405 is stored as 4.
void amInit(void) { amDebugFlags = iGetEnvUns32(CORVANE_DBG_MORPH) & 0x3fc; }

uint32_t amGetDebugFlags(void) { return amDebugFlags; }

// ---------------------------------------------------------------------------------------------
// Life.

amDict *amDictionaryCreate(pcSchedRoot *root, amAccounts *accounts, amDict *groupFirst,
                           int32_t modeIndex, memDomain *codeDomain, memDomain *dataDomain,
                           uint32_t attrs, const pcIASAttrs *modelAttrs, amBPDict *bpDict) {
    auto *dict = static_cast<amDict *>(memoryCalloc(accounts->dict, sizeof(amDict), 8));
    dict->root = root;
    dict->accounts = accounts;
    dict->modeIndex = modeIndex;
    dict->modelAttrs = modelAttrs;
    dict->codeDomain = codeDomain;
    dict->dataDomain = dataDomain;
    dict->bpDict = bpDict;
    dict->iBusBits = uint8_t(amExtMemGetAddressBits(codeDomain));
    dict->dBusBits = uint8_t(amExtMemGetAddressBits(dataDomain));
    // A dictionary made after amEnableMemFence picks the fence up here, which keeps it in line
    // with the earlier ones. AM_DA_NO_FENCE opts out in both places.
    if (!(attrs & AM_DA_NO_FENCE) && amExtMemGetFence(root)) {
        attrs |= AM_DA_MEM_FENCE;
    }
    if (amDebugFlags & AM_DBG_NEW_TRACE) {
        attrs |= AM_DA_TRACE_BUFFER;
    }
    dict->simAttrs = attrs;
    // A new member is appended at the tail, so groupFirst must be the real head of the group. With
    // null the dictionary starts a group of its own.
    if (groupFirst) {
        amDict *last = groupFirst;
        while (last->nextInGroup) {
            last = last->nextInGroup;
        }
        last->nextInGroup = dict;
        dict->groupFirst = groupFirst;
    } else {
        dict->groupFirst = dict;
    }
    // The table is sized by the code address width, so iBusBits has to be set before this.
    lut256AddrAlloc(&dict->unresolved, dict->iBusBits);
    amDict **head = amExtGetDictList(root);
    dict->nextInRoot = *head;
    *head = dict;
    amExtMemAddDictToDomain(codeDomain, dict);
    return dict;
}

// Takes the first block until the chain is empty. The reason must be one that ejects one-shot
// blocks too: with another, amFreeCodeBlock would hand such a block back still chained and the
// loop would not end.
void amCodeBlockDeleteAll(amDict *dict) {
    while (dict->firstBlock) {
        amFreeCodeBlock(dict->firstBlock, AM_EJ_DICT_DELETE);
    }
    ZLK_ASSERT(!getBlockNext(dict, 0), "expected no code blocks");
    ZLK_ASSERT(!dict->indexRoot, "failed to flush LUT table");
}

// Empties the root's list from its head. The order within a dictionary matters: blocks go before
// unresolved references, the domain is told while codeDomain can still be read, and the record is
// freed last.
void amDictionaryDeleteAll(pcSchedRoot *root) {
    amDict **head = amExtGetDictList(root);
    while (amDict *dict = *head) {
        amCodeBlockDeleteAll(dict);
        amXRefDeleteUnresolved(dict);
        amDict **link = head;
        while (*link && *link != dict) {
            link = &(*link)->nextInRoot;
        }
        ZLK_ASSERT(*link, "dictionary not found");
        *link = dict->nextInRoot;
        deregister(dict);
        freeDictRecords(dict);
    }
}

// One-shot blocks stay because a stopped processor may still have to finish in them. Partial
// blocks made by this very flush are one-shot as well, so they are not ejected again.
void flushDict(amDict *dict, uint32_t reason) {
    amBlock *block = dict->lastBlock;
    while (block) {
        amBlock *prev = block->chainPrev;
        if (!isOneShot(block)) {
            amFreeCodeBlock(block, reason);
        }
        block = prev;
    }
}

void amFlushDict(amDict *dict) { flushDict(dict, AM_EJ_DICT_FLUSH); }

// ---------------------------------------------------------------------------------------------
// Attributes.

uint32_t amGetDictSimAttrs(amDict *dict) { return dict->simAttrs; }
void amAddDictSimAttrs(amDict *dict, uint32_t bits) { changeGroupAttrs(dict, bits, true); }
void amRemoveDictSimAttrs(amDict *dict, uint32_t bits) { changeGroupAttrs(dict, bits, false); }

void amEnableMemFence(pcSchedRoot *root) {
    if (!amExtEnableMemFence(root)) {
        return;
    }
    // A dictionary already fenced for simulated exceptions alone was translated with registers
    // kept across its accesses, which a callback may now change: it is flushed too.
    for (amDict *dict = *amExtGetDictList(root); dict; dict = dict->nextInRoot) {
        if (!(dict->simAttrs & AM_DA_NO_FENCE)) {
            flushDict(dict, AM_EJ_ATTR_FLUSH);
            dict->simAttrs |= AM_DA_MEM_FENCE;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Virtual and physical dictionaries.

uint32_t amGetDictVMMode(amDict *dict) { return isPhysicalDict(dict) ? 1 : 0; }
amDict *amGetVMPairDict(amDict *dict) { return dict->vmPair; }

amDict *amGetVirtualDict(amDict *dict) {
    return dict && isPhysicalDict(dict) ? dict->vmPair : dict;
}

amDict *amGetAllocationDict(amDict *dict, uint32_t vmMode) {
    // vmMode is 1 for physical and 0 for virtual, as amGetDictVMMode returns. The partner is made
    // at the first request for the other mode; later requests from either side get the stored
    // pointer.
    if (amGetDictVMMode(dict) == vmMode) {
        return dict;
    }
    return dict->vmPair ? dict->vmPair : makeVMPair(dict);
}

// ---------------------------------------------------------------------------------------------
// Domains, widths and names.

memDomain *amGetDictCodeDomain(amDict *dict) { return dict->codeDomain; }
memDomain *amGetDictDataDomain(amDict *dict) { return dict->dataDomain; }

// A model may switch a mode between domains of different widths (physical memory on a 32-bit
// bus, 64-bit virtual addresses): jump targets, the index and the waiting references follow the
// new width. What remains after the flush are the one-shot remainders of code still running. The
// physical pair's blocks were made for the old virtual width, so they go too.
void amSetDictCodeDomain(amDict *dict, memDomain *domain) {
    ZLK_ASSERT(domain, "%s: null domain", "amSetDictCodeDomain");
    amFlushDict(dict);
    // This has to come before the assignment, because deregister finds the domain to leave through
    // codeDomain.
    deregister(dict);
    dict->codeDomain = domain;
    amExtMemAddDictToDomain(domain, dict);
    auto bits = uint8_t(amExtMemGetAddressBits(domain));
    if (bits != dict->iBusBits) {
        // The old width is saved before reindexBlocks gets the new one, because rekeyUnresolved
        // needs both.
        uint8_t old = dict->iBusBits;
        reindexBlocks(dict, bits);
        rekeyUnresolved(dict, old);
        if (dict->vmPair) {
            amFlushDict(dict->vmPair);
        }
    }
}

void amSetDictDataDomain(amDict *dict, memDomain *domain) {
    ZLK_ASSERT(domain, "%s: null domain", "amSetDictDataDomain");
    dict->dataDomain = domain;
}

void amFillSwitchModeInfo(amDict *dict, amSwitchModeInfo *info) {
    info->codeDomain = dict->codeDomain;
    info->dataDomain = dict->dataDomain;
}

uint32_t amGetDictInstructionBusBits(amDict *dict) { return dict->iBusBits; }
uint32_t amGetDictDataBusBits(amDict *dict) { return dict->dBusBits; }

// For a physical dictionary with a partner this is the partner's width: 32-bit physical code
// paired with 64-bit virtual code gives 64 from either side.
uint32_t amGetVirtualDictInstructionBusBits(amDict *dict) {
    return isPhysicalDict(dict) && dict->vmPair ? dict->vmPair->iBusBits : dict->iBusBits;
}

int32_t amGetDictIndex(amDict *dict) { return dict->modeIndex; }

// Index 0 has a fixed name. Otherwise the sign is dropped and the rest counts from 1, so 3 and -3
// both take element 2 of the model's names.
const char *amGetDictName(amDict *dict) {
    if (!dict->modeIndex) {
        return "Physical";
    }
    int32_t n = dict->modeIndex < 0 ? -dict->modeIndex : dict->modeIndex;
    return amExtGetDictNames(dict->modelAttrs)[n - 1];
}

// ---------------------------------------------------------------------------------------------
// Processors.

void amAddProcessorToDict(amDict *dict, vmiProcessorP processor) {
    auto *entry =
        static_cast<amProcEntry *>(memoryAlloc(dict->accounts->dict, sizeof(amProcEntry), 8));
    entry->processor = processor;
    // No duplicate is looked for: a processor added twice has to be removed twice.
    entry->next = dict->processors;
    dict->processors = entry;
}

void amRemoveProcessorFromDict(amDict *dict, vmiProcessorP processor) {
    ZLK_ASSERT(removeProcessor(dict, processor),
               "%s: processor unexpectedly absent from dictionary", "removeProcessorFromDictInt");
    if (dict->vmPair) {
        ZLK_ASSERT(removeProcessor(dict->vmPair, processor),
                   "%s: processor unexpectedly absent from dictionary",
                   "removeProcessorFromDictInt");
    }
}

// ---------------------------------------------------------------------------------------------
// Fracture addresses and VM pages.

uint64_t amGetBlockFractureAddress(amDict *dict, uint64_t address) {
    // The window runs from address up to, but not including, limit. Near the top of the address
    // space the sum wraps and is replaced by the highest address.
    uint64_t limit = address + AM_MAX_SIM_BYTES;
    if (limit < address) {
        limit = ~uint64_t(0);
    }
    uint64_t end = 0;
    bool found = false;
    // Among the marked blocks that start in the window, the lowest last byte wins: blocks ending
    // at 0x10f and 0x107 give 0x108. Zero means that no marked block was found.
    for (amBlock *block = getBlockNext(dict, address); block && block->start < limit;
         block = block->chainNext) {
        if (block->attrs & AM_BA_FRACTURE && (!found || lastByte(block) < end)) {
            end = lastByte(block);
            found = true;
        }
    }
    return found ? end + 1 : 0;
}

// A retranslated block fixes the result at its own size. Otherwise the nearer fracture point of
// the two partners wins, compared by distance because their addresses differ: with 0x4000 mapped
// to 0x9000, results 0x4020 and 0x9010 lie 0x20 and 0x10 away, so 0x4010 is returned.
uint64_t amGetDictFractureAddress(amDict *dict, amBlock *retranslated, uint64_t address) {
    if (retranslated) {
        return address + simSize(retranslated);
    }
    uint64_t f = amGetBlockFractureAddress(dict, address);
    uint64_t physical = address;
    if (!dict->vmPair || !amExtMapVAToPA(dict->codeDomain, &physical)) {
        return f;
    }
    uint64_t g = amGetBlockFractureAddress(dict->vmPair, physical);
    if (g && (!f || g - physical < f - address)) {
        return address + (g - physical);
    }
    return f;
}

// Ejects blocks of the physical partner that span two pages of the new size or refer to another
// page. With pages of 0x1000, a block from 0xff8 to 0x1003 goes, and so does one at 0x1f00 that
// refers to 0x2010. pageSize is a divisor and must not be zero.
void amSetPageSize(amDict *dict, uint32_t pageSize) {
    ZLK_ASSERT(!amGetDictVMMode(dict), "expected virtual dictionary");
    amDict *pair = dict->vmPair;
    if (!pair) {
        return;
    }
    amBlock *block = pair->lastBlock;
    while (block) {
        amBlock *prev = block->chainPrev;
        uint64_t page = block->start / pageSize;
        bool crosses = page != lastByte(block) / pageSize;
        for (amXRef *xref = block->outgoing; xref && !crosses; xref = xref->nextSource) {
            crosses = xref->target / pageSize != page;
        }
        if (crosses) {
            amFreeCodeBlock(block, AM_EJ_PAGE_SIZE);
        }
        block = prev;
    }
}

// Zero stands for no page size: the block is not in a paired physical dictionary, or the partner's
// domain reports zero. The domain gives the size less one, so 0xfff becomes 0x1000.
uint32_t amGetBlockPageSize(amBlock *block) {
    amDict *dict = blockDict(block);
    if (!isPhysicalDict(dict) || !dict->vmPair) {
        return 0;
    }
    uint32_t sizeM1 = amExtGetDomainVMPageSizeM1(dict->vmPair->codeDomain);
    return sizeM1 ? sizeM1 + 1 : 0;
}

uint32_t amGetBlockVMMode(amBlock *block) { return amGetDictVMMode(blockDict(block)); }

// ---------------------------------------------------------------------------------------------
// Statistics.

void amShowDictMorphStats(amDict *dict, amDomainReportFn report) {
    amDict *pair = dict->vmPair;
    // hasStatistics is false for a missing partner, so theirs also shows that pair can be used. If
    // neither side has anything to report, not even the separator line is printed.
    bool mine = hasStatistics(dict), theirs = hasStatistics(pair);
    if (!mine && !theirs) {
        return;
    }
    iMessage("I", nullptr, "---------------------------------------------------");
    if (mine) {
        reportDict(dict);
    }
    if (theirs) {
        reportDict(pair);
    }
    if (report) {
        report(dict->codeDomain, dict->dataDomain);
    }
}
