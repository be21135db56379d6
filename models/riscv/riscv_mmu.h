/*
 * Address translation (Sv32 on RV32, Sv39 on RV64): satp, the page-table walk with its A and D
 * updates, page faults, SFENCE.VMA and the virtual domains through which supervisor and user
 * code and data run while translation is on.
 */
#pragma once

#include "riscv_cpu.h"

// satp as software writes it (WARL: an unsupported mode leaves satp as it was).
void riscvWriteSatp(riscvP cpu, Uns64 value);

// Points every mode's code and data domains at the physical or the virtual ones that the
// current satp and mstatus (MPRV, MPP, SUM, MXR) ask for. Cheap when nothing changed.
void riscvMmuRefresh(riscvP cpu);

// Translates a miss of one of the virtual domains at a virtual address: maps the page into the
// domain and returns NO_EXCEPTION, or returns the cause of the page or access fault.
Uns32 riscvMmuMap(riscvP cpu, memDomainP domain, Addr address, Bool isFetch, Bool isStore);

// The same for a debugger's access, which must leave the hart as it was: the walk writes no A
// or D bit and no fault becomes a trap. A page whose A bit is clear is mapped without rights
// (artefact accesses need none; the program's first access still walks and sets A), one whose D
// bit is clear without write; true when the page was mapped.
Bool riscvMmuMapDebug(riscvP cpu, memDomainP domain, Addr address, Bool isStore);

// Whether a domain is one of this hart's virtual domains.
Bool riscvMmuIsVirtual(riscvP cpu, memDomainP domain);

// Whether fetches of the current mode are translated.
Bool riscvMmuFetchTranslated(riscvP cpu);

// Prepares a fetch at target in the current mode as the fetch itself would: NO_EXCEPTION when
// fetches are not translated or the page is (now) mapped, else the cause of the fault the
// fetch will take.
Uns32 riscvMmuProbeFetch(riscvP cpu, Addr target);

// After a restore: the domains for the restored state, with no page mapped (what was mapped
// may have been mapped after the state was saved).
void riscvMmuRestored(riscvP cpu);

// The memory callback: makes the virtual domains with the processor's physical ones, so that
// every run has them in the same place under the same names (a restored state expects them).
void riscvMmuMemory(vmiProcessorP processor, memDomainPP codeDomains, memDomainPP dataDomains);

// Releases what address translation allocated (at the processor's destruction).
void riscvMmuFree(riscvP cpu);

// SFENCE.VMA from translated code: which bit 0 says rs1 (address) is given, bit 1 rs2 (ASID).
void riscvSfenceVmaRT(vmiProcessorP processor, Uns64 address, Uns64 asid, Uns32 which);
