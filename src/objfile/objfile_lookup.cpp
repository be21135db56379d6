// Questions about loaded programs: which file holds an address, labels by address and by name,
// source lines, and the accessors over a descriptor's label and line tables.
#include <algorithm>

#include "common/message.h"
#include "objfile/objfile_ext.h"
#include "objfile/objfile_internal.h"

////////////////////////////////////////////////////////////////////////////////////////////////////
// Range lists
////////////////////////////////////////////////////////////////////////////////////////////////////

void ofdRangeAdd(ofdRangeList *list, uint64_t low, uint64_t high, bool isCode) {
    // The new range goes in first and then absorbs its followers. With code ranges [0x100, 0x1ff]
    // and [0x300, 0x3ff] present, adding code [0x180, 0x300] puts it in front of both, grows it to
    // [0x100, 0x300] and then to [0x100, 0x3ff], leaving one range.
    auto *added =
        static_cast<ofdUnitBounds *>(memoryCalloc(ofdAccount(), sizeof(ofdUnitBounds), 8));
    added->low = low;
    added->high = high;
    added->isCode = isCode;
    ofdUnitBounds **slot = &list->head;
    // Bounds are inclusive, so a range ending exactly at low stops the walk as an overlap, while
    // one ending just below is passed. Ranges that merely touch, such as [0x100, 0x1ff] and
    // [0x200, 0x2ff], therefore stay separate.
    while (*slot && (*slot)->high < low) {
        slot = &(*slot)->next;
    }
    added->next = *slot;
    *slot = added;
    while (ofdUnitBounds *following = added->next) {
        // Tested against the grown high on each round, so a merge that extends the range can bring
        // the next one into reach. Code and data are kept apart because symbol lookup by name
        // picks its domain from isCode.
        if (following->low > added->high || following->isCode != added->isCode) {
            break;
        }
        added->low = std::min(added->low, following->low);
        added->high = std::max(added->high, following->high);
        added->next = following->next;
        // The follower is about to be freed, and ofdRangeFind reads lastHit before anything else,
        // so a pointer left here would be followed into freed memory.
        if (list->lastHit == following) {
            list->lastHit = nullptr;
        }
        memoryFree(ofdAccount(), following, sizeof(ofdUnitBounds));
    }
}

ofdUnitBounds *ofdRangeFind(ofdRangeList *list, uint64_t address) {
    // Repeated queries near one address are answered without walking the list. A miss leaves
    // lastHit as it was, so a failed query does not cost the next one its shortcut.
    ofdUnitBounds *last = list->lastHit;
    if (last && last->low <= address && address <= last->high) {
        return last;
    }
    for (ofdUnitBounds *range = list->head; range; range = range->next) {
        if (range->low <= address && address <= range->high) {
            list->lastHit = range;
            return range;
        }
    }
    return nullptr;
}

void ofdRangeFree(ofdRangeList *list) {
    for (ofdUnitBounds *range = list->head, *next; range; range = next) {
        // The link has to be read before the record holding it is freed.
        next = range->next;
        memoryFree(ofdAccount(), range, sizeof(ofdUnitBounds));
    }
    // Clearing both pointers leaves an empty list that can be filled or freed again.
    list->head = nullptr;
    list->lastHit = nullptr;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Lookups
////////////////////////////////////////////////////////////////////////////////////////////////////

labSimLabelP ofdProgramSymbolVA(ofdObjDescP descriptor, uint64_t address, uint64_t *offset) {
    if (!descriptor || !descriptor->labels) {
        return nullptr;
    }
    // The nearest label at or below the address is taken with no check of sections or of the
    // label's size, unlike the load-address lookup. For a label at 0x1000, address 0x1010 gives
    // offset 0x10. Without a label *offset is untouched.
    labSimLabelP label = labSimProgLookupByAddr(descriptor->labels, address);
    if (label && offset) {
        *offset = address - labSimLabelAddr(label);
    }
    return label;
}

namespace {

// The label for a pair of virtual and load addresses, and whether it came from the virtual one.
labSimLabelP symbolLA(ofdObjDescP descriptor, uint64_t virtualAddress, uint64_t loadAddress,
                      uint64_t *offset, bool *fromVirtual) {
    *fromVirtual = false;
    // Only the load address has to lie in a section; the virtual address is not checked against
    // the ranges.
    if (!descriptor || !descriptor->labels || !ofdRangeFind(&descriptor->sections, loadAddress)) {
        return nullptr;
    }
    constexpr uint64_t NONE = ~uint64_t(0);
    // Both addresses are looked up in the same address index, which works for load addresses
    // because labels are entered with the two equal.
    labSimLabelP byLoad = labSimProgLookupByAddr(descriptor->labels, loadAddress);
    uint64_t loadDistance = byLoad ? loadAddress - labSimLabelAddr(byLoad) : NONE;
    labSimLabelP byVirtual = labSimProgLookupByAddr(descriptor->labels, virtualAddress);
    labSimLabelP chosen;
    uint64_t distance;
    if (!byVirtual) {
        chosen = byLoad;
        // When neither address finds a label this is NONE, which is never reported: *offset is
        // written only along with a chosen label.
        distance = loadDistance;
        *fromVirtual = !byLoad;
    } else {
        // The nearer label wins. Take labels at 0x1000 and 0x8000, virtual address 0x1010 and load
        // address 0x8004: the distances are 0x10 and 4, so the load side is chosen. At equal
        // distances the load side needs the strictly higher type, for instance a function against
        // an object; otherwise the virtual side is kept.
        uint64_t virtualDistance = virtualAddress - labSimLabelAddr(byVirtual);
        if (byLoad && (loadDistance < virtualDistance ||
                       (loadDistance == virtualDistance &&
                        labSimLabelType(byVirtual) < labSimLabelType(byLoad)))) {
            chosen = byLoad;
            distance = loadDistance;
        } else {
            chosen = byVirtual;
            distance = virtualDistance;
            *fromVirtual = true;
        }
    }
    if (chosen && offset) {
        *offset = distance;
    }
    return chosen;
}

// Whether the descriptor's sections hold the address once it is mapped into its code domain.
bool holdsAddress(ofdObjDescP descriptor, memDomain *domain, uint64_t *address) {
    // Mapping works on a copy, so a descriptor that fails leaves the caller's address intact for
    // the next one in the chain. Only a hit stores the mapped value.
    uint64_t mapped = *address;
    // Without a domain on either side there is nothing to translate, and the address is compared
    // with the sections as given.
    if (domain && descriptor->codeDomain &&
        !ofdExtMapToDomain(descriptor->codeDomain, domain, &mapped)) {
        return false;
    }
    if (!ofdRangeFind(&descriptor->sections, mapped)) {
        return false;
    }
    *address = mapped;
    return true;
}

} // namespace

labSimLabelP ofdProgramSymbolLA(ofdObjDescP descriptor, uint64_t virtualAddress,
                                uint64_t loadAddress, uint64_t *offset) {
    bool fromVirtual;
    return symbolLA(descriptor, virtualAddress, loadAddress, offset, &fromVirtual);
}

// Equal addresses find the same label, and that tie goes to the virtual side, giving true. The
// answer is also true when neither address finds a label, as long as the load address lies in a
// section.
bool ofdMatchVA(ofdObjDescP descriptor, uint64_t virtualAddress, uint64_t loadAddress) {
    bool fromVirtual;
    symbolLA(descriptor, virtualAddress, loadAddress, nullptr, &fromVirtual);
    return fromVirtual;
}

ofdObjDescP ofdObjFileByAddressDomain(memDomain *domain, ofdObjDescP first, uint64_t *address,
                                      bool wantSymbols) {
    for (ofdObjDescP descriptor = first; descriptor; descriptor = descriptor->nextDomain) {
        // wantSymbols selects one of two groups and does not widen the search: false finds only
        // files without code or data symbols. Such a file still needs a label table. holdsAddress
        // stands last because it rewrites *address on success.
        if (descriptor->labels && bool(descriptor->hasCodeOrDataSymbols) == wantSymbols &&
            holdsAddress(descriptor, domain, address)) {
            return descriptor;
        }
    }
    return nullptr;
}

ofdObjDescP ofdObjFileByAddressProcessor(vmiProcessorP processor, memDomain *domain,
                                         ofdObjDescP first, uint64_t *address, bool wantSymbols,
                                         bool noDomainOnly) {
    for (ofdObjDescP descriptor = first; descriptor; descriptor = descriptor->nextProcessor) {
        // With noDomainOnly set, descriptors that have a code domain are passed over, leaving
        // those tied to the processor chain alone.
        if (!ofdMatchScope(processor, descriptor) || (noDomainOnly && descriptor->codeDomain)) {
            continue;
        }
        if (descriptor->labels && bool(descriptor->hasCodeOrDataSymbols) == wantSymbols &&
            holdsAddress(descriptor, domain, address)) {
            return descriptor;
        }
    }
    return nullptr;
}

labSimLabelP ofdProgramSymbolByName(memDomain **domain, ofdObjDescP descriptor, const char *name) {
    if (!descriptor || !descriptor->labels) {
        return nullptr;
    }
    labSimLabelP label = labSimProgGetByName(descriptor->labels, name);
    if (label && domain) {
        // A label outside every section counts as code; only one found in a non-code range yields
        // the data domain. *domain is not written when the name is unknown.
        ofdUnitBounds *range = ofdRangeFind(&descriptor->sections, labSimLabelAddr(label));
        *domain = (range && !range->isCode) ? descriptor->dataDomain : descriptor->codeDomain;
    }
    return label;
}

labSimLabelP ofdProgramSymbolByNameDomain(memDomain **domain, ofdObjDescP first, const char *name) {
    for (ofdObjDescP descriptor = first; descriptor; descriptor = descriptor->nextDomain) {
        // The first descriptor in chain order that knows the name wins, even if a later one
        // defines it too, and *domain then belongs to that descriptor.
        if (labSimLabelP label = ofdProgramSymbolByName(domain, descriptor, name)) {
            return label;
        }
    }
    return nullptr;
}

labSimLabelP ofdProgramSymbolByNameProcessor(vmiProcessorP processor, memDomain **domain,
                                             ofdObjDescP first, const char *name) {
    for (ofdObjDescP descriptor = first; descriptor; descriptor = descriptor->nextProcessor) {
        // Scope is tested before the name, so a match in a file outside the processor's scope
        // cannot hide one further down the chain.
        if (!ofdMatchScope(processor, descriptor)) {
            continue;
        }
        if (labSimLabelP label = ofdProgramSymbolByName(domain, descriptor, name)) {
            return label;
        }
    }
    return nullptr;
}

labSimLabelP ofdGetSymbolByAddr(ofdObjDescP descriptor, uint64_t address) {
    // Finds the nearest label at or below the address, not just an exact match; callers needing
    // the distance use ofdProgramSymbolVA.
    return descriptor && descriptor->labels ? labSimProgLookupByAddr(descriptor->labels, address)
                                            : nullptr;
}

labSimLabelP ofdGetSymbolByName(ofdObjDescP descriptor, const char *name) {
    return descriptor && descriptor->labels ? labSimProgGetByName(descriptor->labels, name)
                                            : nullptr;
}

labSimLineP ofdProgramLine(ofdObjDescP descriptor, uint64_t address) {
    // The line table answers with the nearest record below, however far away. The unit check keeps
    // an address beyond all compile units from being given the last line before it.
    if (!descriptor || !ofdRangeFind(&descriptor->units, address)) {
        return nullptr;
    }
    return labSimProgLineByAddr(descriptor->lines, address, nullptr);
}

uint32_t ofdProgramLineByFL(ofdObjDescP descriptor, const char *file, uint32_t line,
                            uint64_t *addresses, uint32_t *actualLine, uint32_t maximum) {
    // Without a descriptor neither addresses nor *actualLine is written, so the count has to be
    // checked first.
    return descriptor ? labSimProgLineByFileLine(descriptor->lines, file, line, addresses,
                                                 actualLine, maximum)
                      : 0;
}

////////////////////////////////////////////////////////////////////////////////////////////////////
// Accessors and iteration
////////////////////////////////////////////////////////////////////////////////////////////////////

uint16_t ofdGetObjDescArch(ofdObjDescP descriptor) { return descriptor->machine; }
// The descriptor accessors read through the pointer without a test and need a real descriptor,
// unlike the label and line accessors further down.
uint32_t ofdGetObjDescEndian(ofdObjDescP descriptor) { return descriptor->endian; }
uint64_t ofdGetObjDescEntry(ofdObjDescP descriptor) { return descriptor->entry; }
// The conversion to bool makes any nonzero byte count true, whatever its size.
bool ofdObjDescHasContents(ofdObjDescP descriptor) { return descriptor->loadedBytes; }
uint64_t ofdGetObjDescOffset(ofdObjDescP descriptor) { return descriptor->loadOffset; }
const char *ofdGetObjDescFileName(ofdObjDescP descriptor) { return descriptor->path; }
// Steps along the domain chain with no scope test, which the processor walk below does apply.
ofdObjDescP ofdGetObjDescNextDomain(ofdObjDescP descriptor) { return descriptor->nextDomain; }

// The given descriptor is itself a candidate, so a chain head can be passed directly.
ofdObjDescP ofdGetObjDescFirstProcessor(vmiProcessorP processor, ofdObjDescP chain) {
    ofdObjDescP descriptor = chain;
    while (descriptor && !ofdMatchScope(processor, descriptor)) {
        descriptor = descriptor->nextProcessor;
    }
    return descriptor;
}

ofdObjDescP ofdGetObjDescNextProcessor(vmiProcessorP processor, ofdObjDescP descriptor) {
    // Starting at the successor keeps the walk moving. In a chain A, B, C with only B out of
    // scope, the first call gives A, the next C, and the one after that NULL.
    return descriptor ? ofdGetObjDescFirstProcessor(processor, descriptor->nextProcessor) : nullptr;
}

namespace {

labSimProgTableP labelsOf(ofdObjDescP descriptor) {
    // NULL has two causes here: no descriptor, or one whose table was never made because no symbol
    // was added.
    return descriptor ? descriptor->labels : nullptr;
}

labSimProgLineTableP linesOf(ofdObjDescP descriptor) {
    return descriptor ? descriptor->lines : nullptr;
}

} // namespace

labSimLabelP ofdNextLabelByName(ofdObjDescP descriptor, labSimLabelP label) {
    return labSimProgNextName(labelsOf(descriptor), label);
}

labSimLabelP ofdNextLabelByAddr(ofdObjDescP descriptor, labSimLabelP label) {
    labSimProgTableP table = labelsOf(descriptor);
    // A missing table gives the same NULL as the end of the walk, so a loop over the labels simply
    // runs zero times.
    return table ? labSimProgNextAddr(table, label) : nullptr;
}

labSimLabelP ofdPrevLabelByAddr(ofdObjDescP descriptor, labSimLabelP label) {
    labSimProgTableP table = labelsOf(descriptor);
    return table ? labSimProgPrevAddr(table, label) : nullptr;
}

labSimLineP ofdNextLineByAddr(ofdObjDescP descriptor, labSimLineP line) {
    return labSimProgNextLine(linesOf(descriptor), line);
}

labSimLineP ofdPrevLineByAddr(ofdObjDescP descriptor, labSimLineP line) {
    return labSimProgPrevLine(linesOf(descriptor), line);
}

void ofdAllFileNames(ofdObjDescP descriptor, labFileFn function, void *user) {
    labSimProgAllFiles(linesOf(descriptor), function, user);
}

// The label table's own accessors assert on NULL, so the test here is what lets a failed lookup be
// passed straight in.
const char *ofdGetLabelName(labSimLabelP label) { return label ? labSimLabelName(label) : nullptr; }
// 0 is also a possible address, so a caller that must tell the cases apart has to test the label
// itself.
uint64_t ofdGetLabelAddr(labSimLabelP label) { return label ? labSimLabelAddr(label) : 0; }
uint64_t ofdGetLabelLoadAddr(labSimLabelP label) { return label ? labSimLabelLoadAddr(label) : 0; }
// The 0 for no label equals OFD_ST_ILLEGAL, and in the binding accessor OFD_SB_ILLEGAL.
uint32_t ofdGetLabelType(labSimLabelP label) { return label ? labSimLabelType(label) : 0; }
uint32_t ofdGetLabelBinding(labSimLabelP label) { return label ? labSimLabelBinding(label) : 0; }
uint64_t ofdGetLabelSize(labSimLabelP label) { return label ? labSimLabelSize(label) : 0; }
const char *ofdGetLineFileName(labSimLineP line) { return line ? labSimLineFile(line) : nullptr; }
uint32_t ofdGetLineNumber(labSimLineP line) { return line ? labSimLineNumber(line) : 0; }
uint64_t ofdGetLineAddr(labSimLineP line) { return line ? labSimLineAddr(line) : 0; }
