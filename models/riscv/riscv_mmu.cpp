#include "riscv_mmu.h"

#include "riscv_exception.h"
#include "vmi/vmi_rt.h"

#include <algorithm>
#include <vector>

/*
 * While satp selects Sv32 or Sv39, supervisor and user mode fetch and access data through
 * virtual domains of their own (machine mode too for data, with MPRV). A virtual domain starts
 * empty: the first access of a page misses, the engine asks the model, and the walk below maps
 * the page into the domain with the privileges the PTE gives that mode and with the ASID of
 * satp (none for global pages). The engine keeps the pages of other ASIDs inactive, so code
 * translated for one address space never runs in another. A page whose D bit is clear is
 * mapped without write permission, so that the first store walks again and sets D; A is set
 * by the walk that maps the page, except a debugger's walk, which writes nothing and maps a page
 * whose A is clear without any permission. SFENCE.VMA and changes of SUM, MXR or the translation mode
 * unmap what they make stale. A superpage is mapped whole, so a fence of one of its addresses
 * unmaps all of it: the superpages mapped are remembered for that (a superset of those still
 * mapped; some may have been unmapped for one ASID only).
 */

struct riscvSuperpages {
    struct range {
        Uns32 domain; // index into the four virtual domains
        Addr low, high;
    };
    std::vector<range> mapped;
};

namespace {

constexpr Uns64 PTE_V = 1, PTE_R = 2, PTE_W = 4, PTE_X = 8, PTE_U = 16, PTE_G = 32, PTE_A = 64,
                PTE_D = 128;
constexpr Uns64 PAGE_SIZE = 4096;

// The translation scheme of the XLEN.
struct scheme {
    Uns32 levels;
    Uns32 pteBytes;
    Uns32 vpnBits;
    Uns64 ppnMask;      // PPN field of a PTE, after shifting right by 10
    Uns64 reservedMask; // PTE bits that must be zero
    Uns64 asidMask;     // the ASID field of satp, after shifting
};

const scheme SV32 = {2, 4, 10, (1ull << 22) - 1, 0, 0x1ff};
const scheme SV39 = {3, 8, 9, (1ull << 44) - 1, 0xffc0000000000000ull, 0xffff};

const scheme &schemeOf(riscvP cpu) { return cpu->xlen == 64 ? SV39 : SV32; }

Bool hasS(riscvP cpu) { return (cpu->extensions & EXT_S) != 0; }

Uns64 satpMode(riscvP cpu) {
    return cpu->xlen == 64 ? cpu->satp >> 60 : (cpu->satp >> 31) & 1;
}
Uns64 satpASID(riscvP cpu) {
    return cpu->xlen == 64 ? (cpu->satp >> 44) & 0xffff : (cpu->satp >> 22) & 0x1ff;
}
Uns64 satpPPN(riscvP cpu) {
    return cpu->xlen == 64 ? cpu->satp & ((1ull << 44) - 1) : cpu->satp & ((1ull << 22) - 1);
}
Bool translationOn(riscvP cpu) { return hasS(cpu) && satpMode(cpu) != 0; }

Bool withinDomain(memDomainP domain, Addr address) {
    Uns32 bits = vmirtGetDomainAddressBits(domain);
    return bits >= 64 || (address >> bits) == 0;
}

void makeDomains(riscvP cpu) {
    if (cpu->virtCode[0])
        return;
    vmiProcessorP processor = processorOf(cpu);
    cpu->physCode = vmirtGetProcessorCodeDomain(processor);
    cpu->physData = vmirtGetProcessorDataDomain(processor);
    Uns32 bits = cpu->xlen;
    cpu->virtCode[0] = vmirtNewDomain("supervisor code", bits);
    cpu->virtData[0] = vmirtNewDomain("supervisor data", bits);
    cpu->virtCode[1] = vmirtNewDomain("user code", bits);
    cpu->virtData[1] = vmirtNewDomain("user data", bits);
    cpu->appliedSumMxr = cpu->mstatus & (MSTATUS_SUM | MSTATUS_MXR);
}

// The four virtual domains, in the order superpage records number them.
void virtualDomains(riscvP cpu, memDomainP domains[4]) {
    domains[0] = cpu->virtCode[0];
    domains[1] = cpu->virtCode[1];
    domains[2] = cpu->virtData[0];
    domains[3] = cpu->virtData[1];
}

void rememberSuperpage(riscvP cpu, memDomainP domain, Addr low, Addr high) {
    memDomainP domains[4];
    virtualDomains(cpu, domains);
    Uns32 index = (Uns32)(std::find(domains, domains + 4, domain) - domains);
    if (!cpu->superpages)
        cpu->superpages = new riscvSuperpages;
    std::vector<riscvSuperpages::range> &mapped = cpu->superpages->mapped;
    for (const riscvSuperpages::range &r : mapped)
        if (r.domain == index && r.low == low && r.high == high)
            return;
    mapped.push_back({index, low, high});
}

// Forgets the superpages of the domains selected by mask (bit n: domain n) that lie in
// [low, high].
void forgetSuperpages(riscvP cpu, Uns32 mask, Addr low, Addr high) {
    if (!cpu->superpages)
        return;
    std::vector<riscvSuperpages::range> &mapped = cpu->superpages->mapped;
    mapped.erase(std::remove_if(mapped.begin(), mapped.end(),
                                [&](const riscvSuperpages::range &r) {
                                    return (mask >> r.domain & 1) && r.low >= low &&
                                           r.high <= high;
                                }),
                 mapped.end());
}

// Unmaps every page of the given domains (all ASIDs).
void unmapAll(riscvP cpu, memDomainP *domains, Uns32 count) {
    memDomainP all[4];
    virtualDomains(cpu, all);
    for (Uns32 i = 0; i < count; i++)
        if (domains[i]) {
            vmirtUnaliasMemory(domains[i], 0, ~0ull, 1, 0);
            Uns32 index = (Uns32)(std::find(all, all + 4, domains[i]) - all);
            forgetSuperpages(cpu, 1u << index, 0, ~0ull);
        }
}

void unmapEverything(riscvP cpu) {
    unmapAll(cpu, cpu->virtCode, 2);
    unmapAll(cpu, cpu->virtData, 2);
}

// A PTE read or written by the walk: false when the address holds no memory with the access.
Bool readPte(riscvP cpu, Addr address, Uns64 *pte) {
    memDomainP domain = cpu->physData;
    if (!withinDomain(domain, address) || !(vmirtGetDomainPrivileges(domain, address) & VMI_PRIV_R))
        return false;
    if (schemeOf(cpu).pteBytes == 8)
        *pte = vmirtRead8ByteDomain(domain, address, VMI_ENDIAN_LITTLE, VMI_AA_ARTEFACT);
    else
        *pte = vmirtRead4ByteDomain(domain, address, VMI_ENDIAN_LITTLE, VMI_AA_ARTEFACT);
    return true;
}

Bool writePte(riscvP cpu, Addr address, Uns64 pte) {
    memDomainP domain = cpu->physData;
    if (!(vmirtGetDomainPrivileges(domain, address) & VMI_PRIV_W))
        return false;
    if (schemeOf(cpu).pteBytes == 8)
        vmirtWrite8ByteDomain(domain, address, VMI_ENDIAN_LITTLE, pte, VMI_AA_ARTEFACT);
    else
        vmirtWrite4ByteDomain(domain, address, VMI_ENDIAN_LITTLE, (Uns32)pte, VMI_AA_ARTEFACT);
    return true;
}

enum accessKind : Uns32 { ACC_FETCH, ACC_LOAD, ACC_STORE };

Uns32 pageFault(accessKind kind) {
    return kind == ACC_FETCH  ? CAUSE_FETCH_PAGE_FAULT
           : kind == ACC_LOAD ? CAUSE_LOAD_PAGE_FAULT
                              : CAUSE_STORE_PAGE_FAULT;
}
Uns32 accessFault(accessKind kind) {
    return kind == ACC_FETCH  ? CAUSE_FETCH_ACCESS
           : kind == ACC_LOAD ? CAUSE_LOAD_ACCESS
                              : CAUSE_STORE_ACCESS;
}

struct translation {
    Addr vaBase, paBase;
    Uns64 size;
    Uns64 pte;
};

// The walk of the privileged architecture for an access of mode (MODE_S or MODE_U) to va.
// Returns NO_EXCEPTION with the leaf in out, or the cause of the fault. Without update the walk
// only reads the tables: the leaf comes back with its A and D bits as they are.
Uns32 walk(riscvP cpu, Addr va, Uns32 mode, accessKind kind, translation *out, Bool update) {
    const scheme &s = schemeOf(cpu);
    if (cpu->xlen == 64 && (Uns64)(((Int64)va << 25) >> 25) != va)
        return pageFault(kind);
    Addr table = satpPPN(cpu) * PAGE_SIZE;
    Uns64 pte = 0;
    Addr pteAddress = 0;
    Int32 level = (Int32)s.levels - 1;
    for (;; level--) {
        Uns64 vpn = (va >> (12 + s.vpnBits * level)) & ((1ull << s.vpnBits) - 1);
        pteAddress = table + vpn * s.pteBytes;
        if (!readPte(cpu, pteAddress, &pte))
            return accessFault(kind);
        if (!(pte & PTE_V) || (!(pte & PTE_R) && (pte & PTE_W)) || (pte & s.reservedMask))
            return pageFault(kind);
        if (pte & (PTE_R | PTE_X))
            break;
        // A pointer to the next level has no A, D or U bit.
        if (level == 0 || (pte & (PTE_A | PTE_D | PTE_U)))
            return pageFault(kind);
        table = ((pte >> 10) & s.ppnMask) * PAGE_SIZE;
    }
    Uns64 ppn = (pte >> 10) & s.ppnMask;
    Uns64 lowPpn = (1ull << (s.vpnBits * level)) - 1;
    if (ppn & lowPpn)
        return pageFault(kind); // misaligned superpage
    Bool user = (pte & PTE_U) != 0;
    if (mode == MODE_U ? !user : user && (kind == ACC_FETCH || !(cpu->mstatus & MSTATUS_SUM)))
        return pageFault(kind);
    Bool allowed = kind == ACC_FETCH  ? (pte & PTE_X) != 0
                   : kind == ACC_LOAD ? (pte & PTE_R) || ((cpu->mstatus & MSTATUS_MXR) &&
                                                          (pte & PTE_X))
                                      : (pte & PTE_W) != 0;
    if (!allowed)
        return pageFault(kind);
    Uns64 updated = pte | PTE_A | (kind == ACC_STORE ? PTE_D : 0);
    if (updated != pte && update) {
        if (!writePte(cpu, pteAddress, updated))
            return accessFault(kind);
        pte = updated;
    }
    out->size = PAGE_SIZE << (s.vpnBits * level);
    out->vaBase = va & ~(out->size - 1);
    out->paBase = ppn * PAGE_SIZE;
    out->pte = pte;
    return NO_EXCEPTION;
}

// The privileges a data page gives the mode of its domain; a page without D is not writable yet.
vmiPriv dataPrivileges(riscvP cpu, Uns64 pte) {
    vmiPriv priv = VMI_PRIV_NONE;
    if ((pte & PTE_R) || ((cpu->mstatus & MSTATUS_MXR) && (pte & PTE_X)))
        priv |= VMI_PRIV_R;
    if ((pte & PTE_W) && (pte & PTE_D))
        priv |= VMI_PRIV_W;
    return priv;
}

} // namespace

Bool riscvMmuIsVirtual(riscvP cpu, memDomainP domain) {
    return domain && (domain == cpu->virtCode[0] || domain == cpu->virtCode[1] ||
                      domain == cpu->virtData[0] || domain == cpu->virtData[1]);
}

Bool riscvMmuFetchTranslated(riscvP cpu) { return cpu->mode != MODE_M && translationOn(cpu); }

Uns32 riscvMmuProbeFetch(riscvP cpu, Addr target) {
    if (!riscvMmuFetchTranslated(cpu))
        return NO_EXCEPTION;
    memDomainP domain = cpu->virtCode[cpu->mode == MODE_S ? 0 : 1];
    if (vmirtGetDomainPrivileges(domain, target) & VMI_PRIV_X)
        return NO_EXCEPTION;
    return riscvMmuMap(cpu, domain, target, true, false);
}

namespace {

Uns32 mapPage(riscvP cpu, memDomainP domain, Addr address, Bool isFetch, Bool isStore,
              Bool update) {
    Bool isCode = domain == cpu->virtCode[0] || domain == cpu->virtCode[1];
    Uns32 mode = domain == cpu->virtCode[0] || domain == cpu->virtData[0] ? MODE_S : MODE_U;
    accessKind kind = isFetch ? ACC_FETCH : isStore ? ACC_STORE : ACC_LOAD;
    address = riscvXlenValue(cpu, address);
    translation t;
    Uns32 cause = walk(cpu, address, mode, kind, &t, update);
    if (cause != NO_EXCEPTION)
        return cause;
    vmiPriv priv = isCode ? VMI_PRIV_X : dataPrivileges(cpu, t.pte);
    // Only a walk without update leaves A clear: the page is mapped for artefact accesses,
    // which need no rights, and the first access of the program misses and walks again.
    if (!(t.pte & PTE_A))
        priv = VMI_PRIV_NONE;
    Uns64 asidMask = (t.pte & PTE_G) ? 1 : schemeOf(cpu).asidMask;
    Uns64 asid = (t.pte & PTE_G) ? 0 : satpASID(cpu);
    memDomainP physical = isCode ? cpu->physCode : cpu->physData;
    Addr paHigh = t.paBase + t.size - 1;
    if (!withinDomain(physical, paHigh) ||
        !vmirtAliasMemory(physical, domain, t.paBase, paHigh, t.vaBase, priv, asidMask, asid))
        return accessFault(kind);
    if (t.size > PAGE_SIZE)
        rememberSuperpage(cpu, domain, t.vaBase, t.vaBase + t.size - 1);
    return NO_EXCEPTION;
}

} // namespace

Uns32 riscvMmuMap(riscvP cpu, memDomainP domain, Addr address, Bool isFetch, Bool isStore) {
    return mapPage(cpu, domain, address, isFetch, isStore, true);
}

Bool riscvMmuMapDebug(riscvP cpu, memDomainP domain, Addr address, Bool isStore) {
    // Code domains hold what fetches may reach: a debugger reads them with a fetch's rights.
    Bool isCode = domain == cpu->virtCode[0] || domain == cpu->virtCode[1];
    return mapPage(cpu, domain, address, isCode, isStore && !isCode, false) == NO_EXCEPTION;
}

void riscvWriteSatp(riscvP cpu, Uns64 value) {
    if (cpu->xlen == 64) {
        Uns64 mode = value >> 60;
        if (mode != 0 && mode != 8)
            return;
    } else {
        value &= 0xffffffffull;
    }
    Uns64 oldMode = satpMode(cpu);
    cpu->satp = value;
    // The ASID tags only translated pages: the engine needs it while translation is on.
    if (translationOn(cpu))
        vmirtSetProcessorASID(processorOf(cpu), satpASID(cpu));
    if (satpMode(cpu) != oldMode) {
        // Pages mapped under an earlier period of translation do not survive a mode change.
        unmapEverything(cpu);
    }
    riscvMmuRefresh(cpu);
}

void riscvMmuRefresh(riscvP cpu) {
    if (!hasS(cpu))
        return;
    Bool on = translationOn(cpu);
    if (!on && !cpu->virtCode[0])
        return;
    makeDomains(cpu);
    Uns64 sumMxr = cpu->mstatus & (MSTATUS_SUM | MSTATUS_MXR);
    if (sumMxr != cpu->appliedSumMxr) {
        unmapAll(cpu, cpu->virtData, 2);
        cpu->appliedSumMxr = sumMxr;
    }
    memDomainP code[3], data[3];
    code[DICT_M] = cpu->physCode;
    code[DICT_S] = on ? cpu->virtCode[0] : cpu->physCode;
    code[DICT_U] = on ? cpu->virtCode[1] : cpu->physCode;
    data[DICT_S] = on ? cpu->virtData[0] : cpu->physData;
    data[DICT_U] = on ? cpu->virtData[1] : cpu->physData;
    Uns32 mpp = (Uns32)((cpu->mstatus & MSTATUS_MPP) >> MSTATUS_MPP_SHIFT);
    data[DICT_M] = on && (cpu->mstatus & MSTATUS_MPRV) && mpp != MODE_M
                       ? cpu->virtData[mpp == MODE_S ? 0 : 1]
                       : cpu->physData;
    vmiProcessorP processor = processorOf(cpu);
    Bool codeChanged = false, dataChanged = false;
    for (Uns32 i = 0; i < 3; i++) {
        codeChanged |= code[i] != cpu->appliedCode[i];
        dataChanged |= data[i] != cpu->appliedData[i];
    }
    if (codeChanged) {
        vmirtSetProcessorCodeDomains(processor, code);
        for (Uns32 i = 0; i < 3; i++)
            cpu->appliedCode[i] = code[i];
    }
    if (dataChanged) {
        vmirtSetProcessorDataDomains(processor, data);
        for (Uns32 i = 0; i < 3; i++)
            cpu->appliedData[i] = data[i];
    }
}

void riscvMmuRestored(riscvP cpu) {
    if (cpu->virtCode[0])
        unmapEverything(cpu);
    riscvMmuRefresh(cpu);
}

void riscvMmuMemory(vmiProcessorP processor, memDomainPP codeDomains, memDomainPP dataDomains) {
    riscvP cpu = riscvOf(processor);
    if (hasS(cpu))
        makeDomains(cpu);
}

void riscvMmuFree(riscvP cpu) {
    delete cpu->superpages;
    cpu->superpages = nullptr;
}

void riscvSfenceVmaRT(vmiProcessorP processor, Uns64 address, Uns64 asid, Uns32 which) {
    riscvP cpu = riscvOf(processor);
    if (!cpu->virtCode[0])
        return;
    Addr low = 0, high = ~0ull;
    if (which & 1) {
        // The page of the address, or every superpage mapped over it.
        Addr va = riscvXlenValue(cpu, address);
        low = va & ~(PAGE_SIZE - 1);
        high = low + PAGE_SIZE - 1;
        if (cpu->superpages)
            for (const riscvSuperpages::range &r : cpu->superpages->mapped)
                if (r.low <= va && va <= r.high) {
                    low = std::min(low, r.low);
                    high = std::max(high, r.high);
                }
    }
    Uns64 mask = 1, value = 0;
    if (which & 2) {
        mask = schemeOf(cpu).asidMask;
        value = asid & mask;
    }
    memDomainP domains[4];
    virtualDomains(cpu, domains);
    for (memDomainP domain : domains)
        vmirtUnaliasMemory(domain, low, high, mask, value);
    // With an ASID, pages of the others (and global ones) may still be mapped there.
    if (!(which & 2))
        forgetSuperpages(cpu, 0xf, low, high);
}
