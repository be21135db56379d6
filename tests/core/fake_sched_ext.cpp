// Fakes of the forwarders that exceptions and commands reach: a division decoder for the one
// division form the tests fault with (DIV/IDIV of RCX), the privileges of a test domain, and a
// record of the commands processors install.
#include "fake_sched_ext.h"

#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_ext.h"
#include "host/tos_signal.h"
#include "vmi/ext/harness_extern.h"
#include "vmi/vmi_arith_except.h"

namespace coretest {

// Records what the core installs or triggers and answers its division and privilege queries from
// values the tests control. The commands, view events and net writes live in function-local
// statics handed out by reference, and nothing here empties them, so entries carry over between
// tests in one process unless a test clears them. The division fakes read and write registers
// straight in the signal context through reg().
std::vector<FakeCommand> &fakeCommands() {
    static std::vector<FakeCommand> commands;
    return commands;
}

// The reference lets a test assign the answer. It starts at 0, so no access is granted until a
// test sets some bits.
uint32_t &fakePrivileges() {
    static uint32_t privileges = 0;
    return privileges;
}

} // namespace coretest

using namespace coretest;

namespace {

// Returns a reference into the saved context, so an assignment changes the register the
// interrupted code resumes with.
uint64_t &reg(void *context, uint32_t n) {
    return *static_cast<uint64_t *>(tosGetSigRegRef(static_cast<tosSigContextP>(context), n));
}

} // namespace

bool pcExtFillDivideInfo(void *context, void *info, const uint8_t *, void *, uint32_t) {
    // The third byte holds the form: 0xf1 is 11 110 001, a register operand with /6 and RCX, and
    // 0xf9 is 11 111 001, the same with /7.
    const auto *code = reinterpret_cast<const uint8_t *>(reg(context, TOS_REG_RIP));
    // REX.W F7 /6 (DIV) or /7 (IDIV) with RCX.
    if (code[0] != 0x48 || code[1] != 0xf7 || (code[2] != 0xf1 && code[2] != 0xf9)) {
        ZLK_ABORT("%s", "fake division decoder: expected div/idiv rcx");
    }
    auto *i = static_cast<vmiArithExceptInfo *>(info);
    i->bits = 64;
    i->isSigned = code[2] == 0xf9;
    // Registers go by their hardware numbers: 0 is RAX, 1 is RCX and 2 is RDX. A 64-bit division
    // takes its 128-bit dividend from RDX:RAX.
    i->dividendLow = reg(context, 0);
    i->dividendHigh = reg(context, 2);
    i->divisor = reg(context, 1);
    return true;
}

void pcExtSetDivRemResults(void *context, void *, uint64_t quotient, uint64_t remainder) {
    reg(context, 0) = quotient;
    reg(context, 2) = remainder;
}

bool pcExtInFloatEmulationIntrinsic(const uint8_t *) { return false; }
bool pcExtIsMorphedIntrinsic(vmiProcessorP) { return false; }
const uint8_t *pcExtNextNativeTarget(const uint8_t *address) { return address; }

uint32_t pcExtGetDomainPrivilegesRangeTBI(memDomain *, uint64_t, uint64_t, const uint64_t *) {
    return fakePrivileges();
}

vmiCommandP pcExtInstallCommand(vmiProcessorP processor, void *, const char *name,
                                const char *help, void *raw, void *parsed, vmiProcessorP,
                                uint32_t flags) {
    fakeCommands().push_back({processor, name, help, raw, parsed, flags, {}});
    // The handle is the command's position counted from 1, so the first is 1 and not null.
    // pcExtInstallCommandArg subtracts the 1 again, and its at() throws for a handle that was not
    // given out.
    return reinterpret_cast<vmiCommandP>(fakeCommands().size());
}

vmiCommandArgP pcExtInstallCommandArg(vmiCommandP command, const char *name, const char *help,
                                      uint32_t type, uint32_t flags, bool mandatory,
                                      void *accessor) {
    FakeCommand &c = fakeCommands().at(reinterpret_cast<uintptr_t>(command) - 1);
    c.args.push_back({name, help, type, flags, mandatory, accessor});
    return reinterpret_cast<vmiCommandArgP>(c.args.size());
}

void pcExtInstallCommandArgEnum(vmiCommandArgP, const char *, const char *, uint32_t) {}

std::vector<coretest::FakeViewEvent> &coretest::fakeViewEvents() {
    static std::vector<FakeViewEvent> events;
    return events;
}

void pcExtTriggerViewEvent(vmiViewEventP event) {
    coretest::fakeViewEvents().push_back({event, pcGetCurrentProcessor()});
}

std::vector<coretest::FakeNetWrite> &coretest::fakeNetWrites() {
    static std::vector<FakeNetWrite> writes;
    return writes;
}
std::function<void()> &coretest::netWriteHook() {
    static std::function<void()> hook;
    return hook;
}

// The nesting is read before the hook can change it, and is 0 when no processor is current. The
// record is added before the hook runs, so the hook finds its own write last in the list.
void pcExtWriteNet(vmiProcessorP processor, uint32_t port, uint64_t value, void *) {
    vmiProcessorP current = pcGetCurrentProcessor();
    uint32_t nesting = current ? pcGetProcCore(current)->resumeNesting : 0;
    coretest::fakeNetWrites().push_back({processor, port, value, current, nesting});
    if (coretest::netWriteHook()) {
        coretest::netWriteHook()();
    }
}

// No platform: a checkpoint has no nets or FIFOs.
bool pcExtNetSaveAll(void *, vmiSchedRootP) { return true; }
bool pcExtNetRestoreAll(void *, vmiSchedRootP) { return true; }
bool pcExtConnSaveAll(void *, vmiSchedRootP) { return true; }
bool pcExtConnRestoreAll(void *, vmiSchedRootP) { return true; }
