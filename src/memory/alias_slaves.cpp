// The slave side of the alias graph: resolving aliases onto their masters, removing slave
// regions from a range and bridges between domains. Until bridges exist no slave region can be
// created, so these only meet masters; a slave reaching them ends the run.

#include "memory/mem_internal.h"

void resolveSlaveRegionsDomainRange(uint64_t low, uint64_t high, memDomain *domain, bool) {
    for (memRegion *r = getFirstRegionInRange(low, high, domain); r && r->low <= high; r = r->next) {
        if (isSlave(r) && !getSlaveWords(r)->master) {
            ZLK_ABORT("%s", "alias resolution not available");
        }
        if (r->high >= high) {
            break;
        }
    }
}

void undefineSlaveRegions(memDomain *, uint64_t, uint64_t) {
    ZLK_ABORT("%s", "removing alias regions not available");
}

bool memDefineBridge(memDomain *, memDomain *, uint64_t, uint64_t, uint64_t, memMRUSet *, bool,
                     uint32_t, uint64_t, uint64_t, const char *) {
    ZLK_ABORT("%s", "bridges between domains not available");
}
