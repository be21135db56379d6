// Register lists of instruction attributes, and the registers a processor model says it reads
// or writes in its own code while an instruction is morphed for its attributes. Kept apart from
// the computation so that the morph-time interface does not pull in the translation driver.
#include "common/pool.h"
#include "nmi/nmi_attrs.h"
#include "nmi/nmi_ext.h"
#include "nmi/nmimt.h"

namespace {

bool listHas(nmiRegList *list, nmiRegDescCP reg) {
    for (; list; list = list->next) {
        if (list->reg == reg) {
            return true;
        }
    }
    return false;
}

void addRequested(nmiRegDescCP reg, uint32_t bit, nmiRegList *nmiInstructionAttrs::*list) {
    nmiContext *c = nmiState.current;
    nmiInstructionAttrs *attrs = c ? c->attrsObject : nullptr;
    if (attrs && (attrs->requested & bit)) {
        nmiAttrsAddReg(c->processor, &(attrs->*list), reg);
    }
}

} // namespace

void nmiAttrsAddReg(vmiProcessorP processor, nmiRegList **list, nmiRegDescCP reg) {
    if (!reg || listHas(*list, reg)) {
        return;
    }
    auto *entry = static_cast<nmiRegList *>(memoryCalloc(nmiState.account, sizeof(nmiRegList), 8));
    entry->reg = reg;
    entry->interceptContext = processor ? nmiExtGetInterceptContext(processor, reg) : nullptr;
    nmiRegList **at = list;
    if (entry->interceptContext) {
        while (*at) {
            at = &(*at)->next;
        }
    } else {
        while (*at && !(*at)->interceptContext) {
            at = &(*at)->next;
        }
    }
    entry->next = *at;
    *at = entry;
}

void nmiRegReadImpl(nmiRegDescCP reg) {
    addRequested(reg, NMI_IA_READ_REGS, &nmiInstructionAttrs::readRegs);
}

void nmiRegWriteImpl(nmiRegDescCP reg) {
    addRequested(reg, NMI_IA_WRITTEN_REGS, &nmiInstructionAttrs::writtenRegs);
}
