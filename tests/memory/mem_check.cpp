/*
 * Walks a domain's region list from first to last, then the pages and host reservations of a
 * domain that is not native, and returns text for the first disagreement it meets. For a region
 * the links, liveness, bounds and order come first, then table lookup, cached class, rights and
 * fast ranges, and then the ties between a slave and its master. A failed test returns at once, so
 * a later one may rely on what the earlier ones established. An empty string means that no test
 * failed.
 */
#include "mem_check.h"

#include <cstdio>

#include "memory/mem_internal.h"

namespace {

std::string fault(const memRegion *r, const char *what) {
    char text[200];
    snprintf(text, sizeof text, "region 0x%lx:0x%lx: %s", r->low, r->high, what);
    return text;
}

} // namespace

std::string memCheckDomain(memDomain *domain) {
    memRegion *prev = nullptr;
    for (memRegion *r = domain->firstRegion; r; prev = r, r = r->next) {
        if (r->prev != prev) {
            return fault(r, "bad prev link");
        }
        if (isDead(r)) {
            return fault(r, "freed record in list");
        }
        // Bounds are inclusive, so low == high is a region of one byte. With low <= high settled,
        // testing high against the mask covers both ends.
        if (r->low > r->high || r->high > domain->addressMask) {
            return fault(r, "bad bounds");
        }
        // Touching regions pass and sharing one byte does not: after 0x1000:0x1fff a region may
        // start at 0x2000, but not at 0x1fff.
        if (prev && prev->high >= r->low) {
            return fault(r, "overlaps or out of order");
        }
        if (r->domain != domain) {
            return fault(r, "wrong domain");
        }
        if (tableFindRegion(domain, r->low) != r || tableFindRegion(domain, r->high) != r) {
            return fault(r, "not in table under its bounds");
        }
        if (computeRegionClass(r) != regionClass(r)) {
            return fault(r, "access class out of date");
        }
        if (effPriv(r) != effectiveFromRaw(regionType(r), rawPriv(r)) && isMaster(r)) {
            return fault(r, "effective privileges disagree with raw privileges and type");
        }
        bool readable = isMapped(r) && isActive(r) && (effPriv(r) & MEM_PRIV_R);
        bool writable = isMapped(r) && isActive(r) && (effPriv(r) & MEM_PRIV_W) && !hasCode(r);
        if (readable != (r->readLow == r->low && r->readHigh == r->high)) {
            return fault(r, "optimised read range wrong");
        }
        // The equality above lets a partial range through, such as 0x1000:0x17ff in an unreadable
        // 0x1000:0x1fff. Off has to mean low above high, which no address can match.
        if (!readable && !(r->readLow > r->readHigh)) {
            return fault(r, "optimised read range not off");
        }
        if (writable != (r->writeLow == r->low && r->writeHigh == r->high)) {
            return fault(r, "optimised write range wrong");
        }
        if (hasCode(r) != (blockNum(r) != 0) && isMaster(r)) {
            return fault(r, "flag C disagrees with the block count");
        }
        if (isSlave(r)) {
            memRegion *m = getSlaveWords(r)->master;
            if (!m) {
                // An unresolved alias holds nothing of its masters yet, and is on the list of
                // every master whose low it covers.
                if (isMapped(r) || hasCode(r) || blockNum(r) || r->device) {
                    return fault(r, "unresolved slave mapped, with code or a device");
                }
                if (!getSlaveWords(r)->parent) {
                    return fault(r, "unresolved slave without parent");
                }
                // The iterator takes a plain function and a void pointer, so this object carries
                // the slave in and the verdict out; one master that does not list the slave clears
                // ok for good.
                struct listing {
                    memRegion *slave;
                    bool ok = true;
                    static void check(memRegion *master, uint64_t low, uint64_t, void *data) {
                        listing *l = static_cast<listing *>(data);
                        if (low != master->low) {
                            return;
                        }
                        bool listed = false;
                        uint64_t address;
                        for (memRegion *s = memGetFirstSlaveRegion(master, &address); s;
                             s = memGetNextSlaveRegion(s, &address)) {
                            listed |= s == l->slave;
                        }
                        l->ok &= listed;
                    }
                } l{r};
                iterMasterRegionsRangeMod(r, r->low, r->high, listing::check, &l);
                if (!l.ok) {
                    return fault(r, "unresolved slave missing from a master's list");
                }
                // Still runs the loop's prev and r step, and skips the master tests below, which
                // would read through the null m.
                continue;
            }
            // Comparing high - low instead of a byte count avoids the overflow to 0 for a region
            // that spans all 64 address bits.
            if (isDead(m) || m->high - m->low != r->high - r->low) {
                return fault(r, "master freed or of another size");
            }
            // The XOR keeps the flag bits that differ; MR_ISVMX_OPT_BIT is masked out because it
            // may differ between the two.
            if (regionType(m) != regionType(r) || r->device != m->device ||
                ((regionFlags(m) ^ regionFlags(r)) & (MR_FLAG_MASK & ~MR_ISVMX_OPT_BIT))) {
                return fault(r, "slave does not follow its master");
            }
            // Fewer rights are fine: r-x under an rwx master leaves nothing, while rw- under r-x
            // leaves w and fails.
            if ((effPriv(r) & ~effPriv(m)) & MEM_PRIV_RWX) {
                return fault(r, "slave has rights its master lacks");
            }
            if (isMapped(r) && hostAddress(r, r->low) != hostAddress(m, m->low)) {
                return fault(r, "slave host memory differs from its master's");
            }
            uint64_t address;
            bool listed = false;
            for (memRegion *s = memGetFirstSlaveRegion(m, &address); s;
                 s = memGetNextSlaveRegion(s, &address)) {
                listed |= s == r;
            }
            if (!listed) {
                return fault(r, "slave missing from its master's list");
            }
        }
        if (isMaster(r) && isMapped(r)) {
            uint64_t low, high;
            memGetMappedPageBounds(domain, r->low, &low, &high);
            if (low > r->low || high < r->high) {
                return fault(r, "not on one page");
            }
            // The first test keeps high + 1 from wrapping to 0 at the top of the address space.
            if (r->high != MEM_ALL_ONES && r->next && r->next->low == r->high + 1 &&
                isMapped(r->next) && !atHostUnitBoundary(r->next->low) &&
                (hostAddress(r, r->high) + 1 != hostAddress(r->next, r->next->low))) {
                return fault(r, "touching mapped regions of one unit apart on the host");
            }
        }
    }
    if (prev != domain->lastRegion) {
        return "last region link wrong";
    }
    // Every page lies in host space set aside for it, at its own simulated offset, and each
    // reservation counts the pages in it.
    if (!isNativeDomain(domain)) {
        for (memReserve *res = domain->reserves; res; res = res->next) {
            uint32_t pages = 0;
            for (memPage *page = domain->firstPage; page; page = page->next) {
                pages += page->reserve == res;
            }
            if (pages != res->pages || !pages) {
                return "host reservation page count wrong";
            }
        }
        for (memPage *page = domain->firstPage; page; page = page->next) {
            if (!page->mapped) {
                continue;
            }
            // Looks the reservation up by address in the domain's list before reading through it,
            // so a stale page->reserve is reported and not followed.
            memReserve *res = domain->reserves;
            while (res && res != page->reserve) {
                res = res->next;
            }
            if (!res) {
                return "page outside every host reservation";
            }
            uint8_t *start = page->block + page->hostOffset;
            // With res->low 0x10000 and a page at 0x13000, start must be base + 0x3000. The low
            // test comes first because the unsigned subtraction would wrap; high is inclusive, so
            // its offset must stay below bytes.
            if (page->low < res->low || start != res->base + (page->low - res->low) ||
                page->high - res->low >= res->bytes) {
                return "page not at its offset in its host reservation";
            }
        }
    }
    return "";
}
