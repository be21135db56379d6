// Stand-ins for the engine functions bound into binding tables and for the harness's
// forwarders: each records that it was called.
#include <cstring>

#include "vmi/har_ext.h"
#include "vmi/shd_ext.h"
#include "vmi/vlnv_ext.h"
#include "vmi/vmi_bindings.h"
#include "vmi/vmi_ocl.h"
#include "vmi_test_support.h"

// The logs keep the order of the calls, so a test can check sequence as well as presence.
std::vector<int> slotCalls;
std::vector<int> runTimeCalls;
std::vector<std::string> harExtCalls;
symbolTableP fakeSharedTable;
memoryAccountP fakeSharedAccount;
bool fakeVerboseListeners;

namespace {

// Declared without a body: the specialization below takes the function type apart into result and
// parameters.
template <int Slot, typename F> struct recorder;
template <int Slot, typename R, typename... A> struct recorder<Slot, R(A...)> {
    // Has exactly the slot's signature, so its address fits the table without a cast.
    static R call(A...) {
        slotCalls.push_back(Slot);
        if constexpr (!std::is_void_v<R>) {
            R zero;
            // Clearing the bytes gives one zero result for numbers, pointers and plain structures
            // alike.
            memset(static_cast<void *>(&zero), 0, sizeof zero);
            return zero;
        }
    }
};

template <int Entry> void runTimeRecorder(void) { runTimeCalls.push_back(Entry); }

// The slot's declared function type selects the recorder's signature, and the index is what it
// logs.
#define VMI_BINDING_ENTRY(index, name) &recorder<index, vmiSlotFn_##name>::call
const vmiStubsT recorders = {
#include "vmi/vmi_binding_entries.inc"
};

} // namespace

vmiStubsT vmiEngineBindings = recorders;

// Undoes any slot a test has replaced and empties two of the logs. harExtCalls and the fakeShared
// values are not touched.
void resetEngineBindings() {
    vmiEngineBindings = recorders;
    slotCalls.clear();
    runTimeCalls.clear();
}

// One element longer than the entry count, to hold the closing null.
const vmiRunTimeFn harRunTimeTable[VMI_RUNTIME_COUNT + 1] = {
#define VMI_OCL(index, name, kind, result, params, args) runTimeRecorder<index>,
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
    nullptr,
};

void harExtDecConfigure(memoryPoolP) { harExtCalls.push_back("decConfigure"); }
void harExtLut256Init(memoryPoolP) { harExtCalls.push_back("lut256Init"); }
void harExtLut64kInit(memoryPoolP) { harExtCalls.push_back("lut64kInit"); }
void harExtMemInit(void) { harExtCalls.push_back("memInit"); }
void harExtNmiInit(memoryPoolP) { harExtCalls.push_back("nmiInit"); }
void harExtI86Init(memoryPoolP) { harExtCalls.push_back("i86Init"); }
void harExtI86InitPrimLib(void) { harExtCalls.push_back("i86InitPrimLib"); }
void harExtAmInit(void) { harExtCalls.push_back("amInit"); }
void harExtPcInit(void) { harExtCalls.push_back("pcInit"); }

// The root is ignored: the answer is whatever the test stored, or null by default.
symbolTableP shdExtGetSharedDataTable(vmiSchedRootP) { return fakeSharedTable; }
memoryAccountP shdExtGetAccounts(vmiSchedRootP) { return fakeSharedAccount; }
bool shdExtVerboseListeners(void) { return fakeVerboseListeners; }
vmiSchedRootP shdExtObjectSchedRoot(nlObjectP) { return nullptr; }

// Leaves the four strings as the caller passed them.
void vlnvExtRemap(const char **, const char **, const char **, const char **, bool) {}
