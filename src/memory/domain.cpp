// Domains: creation, deletion, accessors and the dictionaries that hold code fetched from them.

#include <cstring>

#include "common/hash_table.h"
#include "common/pool.h"
#include "common/strings.h"
#include "memory/mem_internal.h"
#include "memory/watchpoint.h"

namespace {

// Takes each list head by reference, so popping a region updates domain->regionFree itself and
// leaves every list empty. memDomainDelete calls this after the regions are deleted, so records
// put on these lists during that deletion are released too.
void freeFreeLists(memDomain *domain) {
    memAccounts *accounts = domain->accounts;
    for (memRegion *&list : domain->regionFree) {
        while (memRegion *region = list) {
            list = region->next;
            memoryFree(accounts->regions, region, sizeof(memRegion));
        }
    }
}

// Moves each list head on before freeing the record, because next can't be read afterwards.
// Regions hold pointers to devices, so the regions must be gone before this runs.
void freeDomainRecords(memDomain *domain) {
    memAccounts *accounts = domain->accounts;
    while (memDevice *device = domain->devices) {
        domain->devices = device->next;
        memoryFree(accounts->devices, device, sizeof(memDevice));
    }
    while (memASIDRecord *record = domain->asidList) {
        domain->asidList = record->next;
        memoryFree(accounts->asids, record, sizeof(memASIDRecord));
    }
    // Only the links are released here; the dictionaries they point to are left alone.
    while (memDictLink *link = domain->dictList) {
        domain->dictList = link->next;
        memoryFree(accounts->dictLinks, link, sizeof(memDictLink));
    }
    hash64TableDelete(domain->cbListTable);
    hash64TableDelete(domain->cbDescTable);
}

} // namespace

// With a null root the domain joins the current scheduler root and may belong to the processor
// whose creation context is active there. With an explicit root no processor is looked up, so the
// name is taken unprefixed.
memDomain *memDomainCreate(pcSchedRoot *root, const char *name, uint32_t addressBits, bool quiet) {
    memEnsureInit();
    vmiProcessorP processor = nullptr;
    if (!root) {
        root = memExtSchedRootCurrent();
        processor = memExtGetCreateDomainContext(root);
    }
    ZLK_ASSERT(addressBits >= 1 && addressBits <= 64, "bad address bits %u", addressBits);
    memAccounts *accounts = memExtGetAccounts(root);
    // Zeroed memory matters: the lists must start out null, and wpInitializeList asserts that the
    // links of the watchpoint head are null.
    memDomain *domain =
        static_cast<memDomain *>(memoryCalloc(accounts->domains, sizeof(memDomain), 8));
    // Inside a processor's context the name is prefixed: processor "cpu0" and name "bus" give
    // "cpu0/bus".
    if (processor) {
        domain->name = svDup(memExtGetProcessorName(processor));
        svAppendC(domain->name, '/');
        svAppendS(domain->name, name);
        domain->processor = processor;
    } else {
        domain->name = svDup(name);
    }
    domain->addressBits = uint8_t(addressBits);
    // Shifting a 64-bit value by 64 is undefined, so the full width is handled apart. For 32 bits,
    // (1 << 32) - 1 gives 0xffffffff.
    domain->addressMask = addressBits >= 64 ? MEM_ALL_ONES : (uint64_t(1) << addressBits) - 1;
    domain->modeFlags = uint8_t((MEM_AA_PROCESSOR << MEM_MODE_ACCESS_SHIFT) | (quiet ? MEM_MODE_QUIET : 0));
    domain->accounts = accounts;
    domain->root = root;
    domain->cbListTable = hash64TableCreate(accounts->hashTables);
    domain->cbDescTable = hash64TableCreate(accounts->hashTables);
    uint64_t ***freeAttrs = memExtGetFreeAttrs(root);
    // The attribute free lists are shared by the domains of one root: the first domain allocates
    // them, later ones only take the pointer, and memDomainDelete doesn't release them.
    if (!*freeAttrs) {
        *freeAttrs = static_cast<uint64_t **>(
            memoryCalloc(accounts->attrs, MEM_ATTR_FREE_LISTS * sizeof(uint64_t *), 8));
    }
    domain->attrFree = *freeAttrs;
    memRegionAllocTable(domain);
    memPageAllocTable(domain);
    wpInitializeList(&domain->watchpoints);
    memDomain **list = memExtGetDomainList(root);
    domain->next = *list;
    *list = domain;
    if (!quiet) {
        memAddTracing(domain);
    }
    return domain;
}

// Tears down a domain that must be on its root's list. Watchpoints, aliases and regions go before
// the tables and records they may refer to, and the domain itself goes last.
void memDomainDelete(memDomain *domain) {
    pcSchedRoot *root = domain->root;
    memDomain **native = memExtGetNativeDomainHandle(root);
    if (*native == domain) {
        *native = nullptr;
    }
    // Keeps the address of the pointer that leads to the domain, so unlinking works the same for
    // the head and for later entries. The domain stays linked until its regions and pages are
    // gone.
    memDomain **link = memExtGetDomainList(root);
    while (*link && *link != domain) {
        link = &(*link)->next;
    }
    ZLK_ASSERT(*link, "domain not found");
    domain->statusFlags |= MEM_STATUS_DELETING;
    memDeleteDomainWatchPoints(domain);
    deleteAliasesOfDomain(domain);
    memDeleteDomainRegions(domain);
    memRegionFreeTable(domain);
    memDeleteDomainPages(domain);
    memPageFreeTable(domain);
    *link = domain->next;
    freeFreeLists(domain);
    freeDomainRecords(domain);
    svOld(domain->name);
    memoryFree(domain->accounts->domains, domain, sizeof(memDomain));
}

void memDomainDeleteAll(pcSchedRoot *root) {
    memStaticsInst.regionDebug &= ~(MEM_DBG_REPORT_BRIDGES | MEM_DBG_PRINT_CHANGES);
    memDomain **list = memExtGetDomainList(root);
    // Each deletion unlinks the head, so reading the head again reaches the next domain and the
    // loop ends on an empty list.
    while (*list) {
        memDomainDelete(*list);
    }
}

const char *memGetDomainName(const memDomain *domain) { return svString(domain->name); }
vmiProcessorP memGetDomainProcessor(const memDomain *domain) { return domain->processor; }
uint32_t memGetDomainAddressBits(const memDomain *domain) { return domain->addressBits; }
uint64_t memGetDomainAddressMask(const memDomain *domain) { return domain->addressMask; }
uint32_t memGetDomainVMPageSizeM1(const memDomain *domain) { return domain->vmPageSizeM1; }
memDomain *memGetPhysicalDomain(const memDomain *domain) { return domain->physicalDomain; }
memDomain *memGetNextDomain(const memDomain *domain) { return domain->next; }
void memSetDomainMMCSlavePort(memDomain *domain, void *port) { domain->mmcSlavePort = port; }
void *memGetDomainMMCSlavePort(const memDomain *domain) { return domain->mmcSlavePort; }
void memSetDomainMMCMasterPorts(memDomain *domain, void *ports) { domain->mmcMasterPorts = ports; }
void *memGetDomainMMCMasterPorts(const memDomain *domain) { return domain->mmcMasterPorts; }

// Pushes at the front without looking for duplicates; a dictionary added twice has two links and
// must be removed twice.
void memAddDictToDomain(memDomain *domain, amDict *dict) {
    memDictLink *link = static_cast<memDictLink *>(
        memoryAlloc(domain->accounts->dictLinks, sizeof(memDictLink), 8));
    link->dict = dict;
    link->next = domain->dictList;
    domain->dictList = link;
}

// Removes the first matching link only, and asserts when the dictionary isn't on the list.
void memRemoveDictFromDomain(memDomain *domain, amDict *dict) {
    memDictLink **link = &domain->dictList;
    while (*link && (*link)->dict != dict) {
        link = &(*link)->next;
    }
    ZLK_ASSERT(*link, "%s: dictionary unexpectedly absent from domain", "memRemoveDictFromDomain");
    memDictLink *found = *link;
    *link = found->next;
    memoryFree(domain->accounts->dictLinks, found, sizeof(memDictLink));
}

// An empty list is a head linked to itself, so neither direction ever meets null. The head must be
// zeroed beforehand; a second call on the same head trips the assertions.
void wpInitializeList(wpListNode *head) {
    ZLK_ASSERT(!head->next, "next must be NULL");
    ZLK_ASSERT(!head->prev, "prev must be NULL");
    head->owner = nullptr;
    head->next = head->prev = head;
}
