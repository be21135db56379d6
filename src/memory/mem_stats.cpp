// The memory model's statistics report: mapped memory, region sizes and the counters of the
// access paths of a processor's code and data domains.
#include "common/message.h"
#include "common/strings.h"
#include "memory/mem_internal.h"

namespace {

// Builds the report in one pass over a domain's region list, then prints the totals and the
// domain's counters. Each region adds to the static or dynamic byte total if it is mapped, and to
// one of three size classes, kept apart for masters and slaves. Size tables without regions and
// counters at zero are left out, so a quiet domain gives a short report. memReportMemoryStats
// decides whether one or two domains are reported.
struct SizeCounts {
    uint32_t small = 0, medium = 0, large = 0;
    bool any() const { return small || medium || large; }
};

void countSize(SizeCounts &counts, const memRegion *region) {
    // Both bounds are inclusive, hence the + 1: low 0x1000 and high 0x13ff give 1024 bytes, which
    // is no longer small and counts as medium.
    uint64_t size = region->high - region->low + 1;
    if (size < 1024) {
        counts.small++;
    } else if (size < 4096) {
        counts.medium++;
    } else {
        counts.large++;
    }
}

void reportSizes(const char *kind, const SizeCounts &counts) {
    iMessage("I", nullptr, "%s regions (by size)\n", kind);
    iMessage("I", nullptr, "    smaller than 1Kb    : %s\n", tcfUns64String(counts.small));
    iMessage("I", nullptr, "    smaller than 4Kb    : %s\n", tcfUns64String(counts.medium));
    iMessage("I", nullptr, "    at least 4Kb        : %s\n", tcfUns64String(counts.large));
}

void counterLine(const char *text, uint64_t value) {
    if (value) {
        iMessage("I", nullptr, "%s: %s\n", text, tcfUns64String(value));
    }
}

void reportStatsInt(memDomain *domain, const char *suffix) {
    uint64_t staticBytes = 0, dynamicBytes = 0;
    SizeCounts masters, slaves;
    for (memRegion *region = domain->firstRegion; region; region = region->next) {
        staticBytes += memGetRegionMappedSize(region, false);
        dynamicBytes += memGetRegionMappedSize(region, true);
        // Unmapped regions add nothing to the byte totals but are still counted here by size.
        countSize(isSlave(region) ? slaves : masters, region);
    }
    iMessage("I", nullptr, "MEMORY STATISTICS%s\n", suffix);
    iMessage("I", nullptr, "Static mapped memory    : %s bytes\n", tcfUns64String(staticBytes));
    iMessage("I", nullptr, "Dynamic mapped memory   : %s bytes\n", tcfUns64String(dynamicBytes));
    if (masters.any()) {
        reportSizes("Master", masters);
    }
    if (slaves.any()) {
        reportSizes("Slave", slaves);
    }
    const uint64_t *c = domain->counters;
    bool any = false;
    for (unsigned i = 0; i < MEM_CNT_LAST; i++) {
        any = any || c[i];
    }
    // With every counter at zero, stop before the efficiency heading, which would otherwise stand
    // with no lines under it.
    if (!any) {
        return;
    }
    iMessage("I", nullptr, "Memory model efficiency\n");
    counterLine("    fast region lookups ", c[MEM_CNT_FAST_LOOKUP]);
    counterLine("    uncached reads      ", c[MEM_CNT_UNCACHED_READ]);
    counterLine("    - which set region  ", c[MEM_CNT_READ_SET_REGION]);
    counterLine("    - which set function", c[MEM_CNT_READ_SET_FUNCTION]);
    counterLine("    uncached writes     ", c[MEM_CNT_UNCACHED_WRITE]);
    counterLine("    - which set region  ", c[MEM_CNT_WRITE_SET_REGION]);
    counterLine("    - which set function", c[MEM_CNT_WRITE_SET_FUNCTION]);
    counterLine("    window hits         ", c[MEM_CNT_WINDOW_HIT]);
    counterLine("    - which set region  ", c[MEM_CNT_WINDOW_SET_REGION]);
    counterLine("    - which set function", c[MEM_CNT_WINDOW_SET_FUNCTION]);
    counterLine("    window misses       ", c[MEM_CNT_WINDOW_MISS]);
}

} // namespace

// The flags are reduced to bool first so that demand compares correctly with dynamic, whatever bit
// MR_DEMAND occupies. For a mapped region exactly one of the two dynamic values yields its size
// and the other yields 0, so the static and dynamic totals never count it twice.
uint64_t memGetRegionMappedSize(const memRegion *region, bool dynamic) {
    bool mapped = region->attrs & MR_MAPPED;
    bool demand = region->attrs & MR_DEMAND;
    return mapped && demand == dynamic ? region->high - region->low + 1 : 0;
}

void memReportMemoryStats(memDomain *codeDomain, memDomain *dataDomain) {
    // Equal pointers mean a shared domain, reported once without a suffix, or two nulls, which
    // print nothing.
    if (codeDomain == dataDomain) {
        if (codeDomain) {
            reportStatsInt(codeDomain, "");
        }
        return;
    }
    if (codeDomain) {
        reportStatsInt(codeDomain, " (CODE MEMORY)");
    }
    if (dataDomain) {
        reportStatsInt(dataDomain, " (DATA MEMORY)");
    }
}
