/*
 * Saving and restoring a hart. The engine saves every readable and writable register and the
 * core's own state; the model adds what registers do not show and what register writes would
 * not put back exactly: the variant (checked first, so that a state of another variant is
 * refused before anything changes), the raw CSR fields and counter offsets, the privilege mode,
 * the interrupt inputs and the LR/SC reservation. After restoring them it brings the states
 * that translations depend on (mode dictionary, block mask, FP control, address translation)
 * up to date.
 */
#include "riscv_save.h"

#include <cstring>

#include "riscv_csr.h"
#include "riscv_exception.h"
#include "riscv_fp.h"
#include "riscv_mmu.h"
#include "riscv_variant.h"
#include "vmi/vmi_message.h"
#include "vmi/vmi_rt.h"

namespace {

constexpr Uns32 NAME_BYTES = 16;

void nameOf(riscvP cpu, char (&name)[NAME_BYTES]) {
    memset(name, 0, NAME_BYTES);
    strncpy(name, cpu->config->name, NAME_BYTES - 1);
}

void lettersOf(Uns32 extensions, char *text) {
    for (char c = 'A'; c <= 'Z'; c++)
        if (extensions & riscvExt(c))
            *text++ = c;
    *text = 0;
}

// Every field the model keeps beyond the registers, in one fixed order.
template <typename Fn> void eachField(riscvP cpu, Fn fn) {
    fn("X", cpu->x, sizeof cpu->x);
    fn("F", cpu->f, sizeof cpu->f);
    fn("MSTATUS", &cpu->mstatus, 8);
    fn("MISA", &cpu->misa, 8);
    fn("MEDELEG", &cpu->medeleg, 8);
    fn("MIDELEG", &cpu->mideleg, 8);
    fn("MIE", &cpu->mie, 8);
    fn("MIP", &cpu->mip, 8);
    fn("MTVEC", &cpu->mtvec, 8);
    fn("MSCRATCH", &cpu->mscratch, 8);
    fn("MEPC", &cpu->mepc, 8);
    fn("MCAUSE", &cpu->mcause, 8);
    fn("MTVAL", &cpu->mtval, 8);
    fn("STVEC", &cpu->stvec, 8);
    fn("SSCRATCH", &cpu->sscratch, 8);
    fn("SEPC", &cpu->sepc, 8);
    fn("SCAUSE", &cpu->scause, 8);
    fn("STVAL", &cpu->stval, 8);
    fn("SATP", &cpu->satp, 8);
    fn("MCOUNTEREN", &cpu->mcounteren, 4);
    fn("SCOUNTEREN", &cpu->scounteren, 4);
    fn("MCOUNTINHIBIT", &cpu->mcountinhibit, 4);
    fn("FFLAGS", &cpu->fflags, 4);
    fn("FRM", &cpu->frm, 4);
    fn("FP_FLAGS", &cpu->fpFlags, 1);
    fn("CYCLE_OFFSET", &cpu->cycleOffset, 8);
    fn("INSTRET_OFFSET", &cpu->instretOffset, 8);
    fn("MODE", &cpu->mode, 1);
    fn("NET_LEVELS", cpu->netLevel, sizeof cpu->netLevel);
    fn("RESERVATION", &cpu->reservation, 8);
    fn("RESERVATION_VALID", &cpu->reservationValid, 1);
    fn("RESERVATION_VALUE", &cpu->reservationValue, 8);
    fn("LAST_EXCEPTION", &cpu->lastException, 4);
}

void saveVariant(riscvP cpu, vmiSaveContextP cxt) {
    char name[NAME_BYTES];
    nameOf(cpu, name);
    vmirtSave(cxt, "VARIANT", name, NAME_BYTES);
    vmirtSave(cxt, "XLEN", &cpu->xlen, 4);
    vmirtSave(cxt, "EXTENSIONS", &cpu->extensions, 4);
}

// A state of another variant, width or extension set is refused before it changes anything.
void checkVariant(riscvP cpu, vmiRestoreContextP cxt) {
    char own[NAME_BYTES], saved[NAME_BYTES + 1] = {};
    Uns32 xlen = 0, extensions = 0;
    nameOf(cpu, own);
    if (!vmirtRestore(cxt, "VARIANT", saved, NAME_BYTES) || !vmirtRestore(cxt, "XLEN", &xlen, 4) ||
        !vmirtRestore(cxt, "EXTENSIONS", &extensions, 4))
        return;
    if (memcmp(own, saved, NAME_BYTES) || xlen != cpu->xlen) {
        vmiMessage("F", "RISCV_SRV",
                   "The saved state is of variant %s (RV%u), but this processor is variant %s "
                   "(RV%u) - terminating restore",
                   saved, xlen, cpu->config->name, cpu->xlen);
    }
    if (extensions != cpu->extensions) {
        char savedLetters[27], ownLetters[27];
        lettersOf(extensions, savedLetters);
        lettersOf(cpu->extensions, ownLetters);
        vmiMessage("F", "RISCV_SRE",
                   "The saved state has extensions %s, but this processor has %s - terminating "
                   "restore",
                   savedLetters, ownLetters);
    }
}

} // namespace

void riscvSave(vmiProcessorP processor, vmiSaveContextP cxt, Uns32 phase) {
    riscvP cpu = riscvOf(processor);
    if (phase == 0) {
        saveVariant(cpu, cxt);
    } else if (phase == 2) {
        eachField(cpu, [cxt](const char *name, const void *field, Uns32 bytes) {
            vmirtSave(cxt, name, field, bytes);
        });
    }
}

void riscvRestore(vmiProcessorP processor, vmiRestoreContextP cxt, Uns32 phase) {
    riscvP cpu = riscvOf(processor);
    if (phase == 0) {
        checkVariant(cpu, cxt);
    } else if (phase == 2) {
        eachField(cpu, [cxt](const char *name, void *field, Uns32 bytes) {
            vmirtRestore(cxt, name, field, bytes);
        });
        cpu->x[0] = 0;
        riscvSetMode(cpu, cpu->mode);
        riscvUpdateBlockMask(cpu);
        riscvUpdateFPControl(cpu);
        riscvMmuRestored(cpu);
    }
}
