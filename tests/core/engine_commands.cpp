// The model interface's forwarders of the processor core for processors made without a
// platform: commands are accepted and kept nowhere, nothing else is reached.
#include <cstdio>
#include <cstdlib>

#include "vmi/ext/harness_extern.h"
#include "nmi/nmi_services.h"

namespace {
// Prints the entry's name to stderr and ends the process. Because it is noreturn, callers with a
// result type need no return statement after it.
[[noreturn]] void unreached(const char *name) {
    fprintf(stderr, "%s: not reached by these tests\n", name);
    abort();
}
// Source of made-up command handles, advanced by 0x10 before each use, so the first is 0x1010 and
// the next 0x1020. They are distinct and non-null but point at no object, so they must not be
// dereferenced.
uintptr_t nextCommand = 0x1000;
} // namespace

void *pcExtAddIntercepts(void *, vmiosObjectP, memoryAccountP, void *, const char *, void *) {
    unreached(__func__);
}
// Does real work, unlike its neighbours: it ends the intercept in the nmi layer, then returns
// false regardless.
bool pcExtEndInstructionIntercept(void) {
    nmiEndInstructionIntercept();
    return false;
}
vmiCommandP pcExtInstallCommand(vmiProcessorP, void *, const char *, const char *, void *, void *,
                                vmiProcessorP, uint32_t) {
    return reinterpret_cast<vmiCommandP>(nextCommand += 0x10);
}
// Hands back the command's own handle, so arguments of one command share a single value.
vmiCommandArgP pcExtInstallCommandArg(vmiCommandP command, const char *, const char *, uint32_t,
                                      uint32_t, bool, void *) {
    return reinterpret_cast<vmiCommandArgP>(command);
}
void pcExtInstallCommandArgEnum(vmiCommandArgP, const char *, const char *, uint32_t) {}
// From here on, a call aborts the test instead of continuing with an invented result.
void pcExtTriggerViewEvent(vmiViewEventP) { unreached(__func__); }
void pcExtWriteNet(vmiProcessorP, uint32_t, uint64_t, void *) { unreached(__func__); }
bool pcExtNetSaveAll(void *, vmiSchedRootP) { unreached(__func__); }
bool pcExtNetRestoreAll(void *, vmiSchedRootP) { unreached(__func__); }
bool pcExtConnSaveAll(void *, vmiSchedRootP) { unreached(__func__); }
bool pcExtConnRestoreAll(void *, vmiSchedRootP) { unreached(__func__); }
bool pcExtMMCSaveAll(void *, vmiSchedRootP) { unreached(__func__); }
bool pcExtMMCRestoreAll(void *, vmiSchedRootP) { unreached(__func__); }
bool pcExtRootModuleStateSaveCxt(void *, void *) { unreached(__func__); }
bool pcExtRootModuleStateRestoreCxt(void *, void *) { unreached(__func__); }
