// Fakes of the floating-point emulation's forwarders to the processor core.
#include "fp/fp_ext.h"
#include "fp_fake.h"

namespace {
// Answers the emulation's calls to the processor core from the fields of one FakeFPProcessor,
// whose own address serves as the handle. Exception handling leaves its call count and flags there
// for a test to read back. The descriptor table is created on first use and shared by all fakes in
// the process, so it outlives a single test.
hash64TableP descTable() {
    static hash64TableP table = hash64TableCreate(nullptr);
    return table;
}
} // namespace

FakeFPProcessor::FakeFPProcessor() {}

FakeFPProcessor &fakeOf(vmiProcessorP processor) { return *reinterpret_cast<FakeFPProcessor *>(processor); }

uint32_t fpExtGetFPCSR(vmiProcessorP p) { return fakeOf(p).fpcsr; }
const pcFPUConfig *fpExtGetFPUConfig(vmiProcessorP p) { return &fakeOf(p).config; }
bool fpExtIsPCSet(vmiProcessorP p) { return fakeOf(p).pcSet; }
uint32_t fpExtHandleFPException(vmiProcessorP p, const pcFPUConfig *config, uint32_t flags,
                                uint32_t enabled) {
    FakeFPProcessor &f = fakeOf(p);
    f.exceptionCalls++;
    f.exceptionFlags = flags;
    f.exceptionEnabled = enabled;
    Uns8 raised = (Uns8)flags;
    // The callback sees a copy of the flags. When it returns true, all flags come back, masked or
    // not, and pcSet keeps its earlier value.
    if (config->exceptionCB && config->exceptionCB(p, &raised)) {
        return flags;
    }
    f.pcSet = f.pcSetOnException;
    return flags & enabled;
}
hash64TableP fpExtGetFPOpDescTable(vmiProcessorP) { return descTable(); }
memoryAccountP fpExtGetOtherAccount(vmiProcessorP) { return nullptr; }
// at() throws for a key the test did not register.
int64_t fpExtGetKeyIndex(vmiProcessorP p, uint32_t key) { return fakeOf(p).keys.at(key); }
uint32_t fpExtGetHostFPStatus(vmiProcessorP p) { return fakeOf(p).hostStatus; }
uint8_t fpExtGetFPCheckMask(vmiProcessorP p) { return fakeOf(p).checkMask; }
