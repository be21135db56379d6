// Forwarders of the harness initialisation to the subsystems it brings up.
#include "common/lut_table.h"
#include "common/message.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_except.h"
#include "core/pc_sched.h"
#include "core/pc_stop.h"
#include "core/pc_trace.h"
#include "dict/dict.h"
#include "fp/fp_emulate.h"
#include "i86/i86_init.h"
#include "memory/memory.h"
#include "nmi/dec_table.h"
#include "nmi/nmi_alloc.h"
#include "session/nets.h"
#include "vmi/har_ext.h"

namespace {

// Turns a function of whatever signature into a table entry. The template deduces the type, and
// reinterpret_cast is needed because static_cast does not convert a function pointer to void *.
template <class F> void *routine(F *function) { return reinterpret_cast<void *>(function); }

// The engine routines translated code calls directly: the code generator's run-time callbacks,
// in its slot order, then the translator's breakpoint trigger and volatile fetches. Each is
// reached through a thunk that gives it the simulator's FP environment when translated code
// changed it.
constexpr unsigned CALLBACK_COUNT = sizeof(i86Callbacks) / sizeof(void *);
// Must match the entries nmi[0] to nmi[8] filled below and the nine arguments that harExtNmiInit
// passes on. Change all three together.
constexpr unsigned NMI_ROUTINES = 9;
// Stops the build when the combined table outgrows the number of thunks, instead of letting the
// wrapping run past it.
static_assert(CALLBACK_COUNT + NMI_ROUTINES <= PC_FP_SAFE_THUNKS);

// Two arrays with one numbering: plain[i] is the routine itself and wrapped[i] its thunk. The code
// generator's callbacks come first and the nine translator routines follow.
struct engineRoutines {
    void *plain[CALLBACK_COUNT + NMI_ROUTINES];
    void *wrapped[CALLBACK_COUNT + NMI_ROUTINES];

    // Both arrays start as null, so a callback slot that gets no assignment below stays null in
    // plain.
    engineRoutines() : plain{}, wrapped{} {
        // Views the first part of the array as the callback struct, so that slots can be filled by
        // member name. This relies on the struct being nothing but pointer-sized members, as
        // CALLBACK_COUNT does too.
        auto *callbacks = reinterpret_cast<i86Callbacks *>(plain);
        i86Callbacks &c = *callbacks;
// Pastes names together: memRead with 2 sets c.memRead_B2_AL0 and c.memRead_B2_AL1 to the
// functions of the same names.
#define MEM_BOTH_ALIGNMENTS(kind, N)                                                               \
    c.kind##_B##N##_AL0 = routine(kind##_B##N##_AL0);                                              \
    c.kind##_B##N##_AL1 = routine(kind##_B##N##_AL1);
        // One-byte accesses have just the AL0 form, so they are written out instead of going
        // through the macro.
        c.memRead_B1_AL0 = routine(memRead_B1_AL0);
        MEM_BOTH_ALIGNMENTS(memRead, 2)
        MEM_BOTH_ALIGNMENTS(memRead, 4)
        MEM_BOTH_ALIGNMENTS(memRead, 8)
        c.memWrite_B1_AL0 = routine(memWrite_B1_AL0);
        MEM_BOTH_ALIGNMENTS(memWrite, 2)
        MEM_BOTH_ALIGNMENTS(memWrite, 4)
        MEM_BOTH_ALIGNMENTS(memWrite, 8)
        c.memTryRead_B1_AL0 = routine(memTryRead_B1_AL0);
        c.memTryWrite_B1_AL0 = routine(memTryWrite_B1_AL0);
// Each use fills four slots, read and write in both alignment forms, so the seven sizes from 2 to
// 128 fill 28.
#define MEM_TRY(N) MEM_BOTH_ALIGNMENTS(memTryRead, N) MEM_BOTH_ALIGNMENTS(memTryWrite, N)
        MEM_TRY(2)
        MEM_TRY(4)
        MEM_TRY(8)
        MEM_TRY(16)
        MEM_TRY(32)
        MEM_TRY(64)
        MEM_TRY(128)
#undef MEM_TRY
#undef MEM_BOTH_ALIGNMENTS
        c.memReadRegion_B1 = routine(memReadRegion_B1);
        c.memReadRegion_B2 = routine(memReadRegion_B2);
        c.memReadRegion_B4 = routine(memReadRegion_B4);
        c.memReadRegion_B8 = routine(memReadRegion_B8);
        c.memWriteRegion_B1 = routine(memWriteRegion_B1);
        c.memWriteRegion_B2 = routine(memWriteRegion_B2);
        c.memWriteRegion_B4 = routine(memWriteRegion_B4);
        c.memWriteRegion_B8 = routine(memWriteRegion_B8);
        c.memWindowMiss = routine(memWindowMiss);
        c.memWindowMap = routine(memWindowMap);
        c.pcEmulateFU = routine(pcEmulateFU);
        c.pcEmulateFP = routine(pcEmulateFP);
        c.pcResultFU16 = routine(pcResultFU16);
        c.pcResultFU32 = routine(pcResultFU32);
        c.pcResultFU64 = routine(pcResultFU64);
        c.pcResultFUBF16 = routine(pcResultFUBF16);
        c.pcResultFP16 = routine(pcResultFP16);
        c.pcResultFP32 = routine(pcResultFP32);
        c.pcResultFP64 = routine(pcResultFP64);
        c.pcResultFPBF16 = routine(pcResultFPBF16);
        c.pcSetStopNextBreakpoint = routine(pcSetStopNextBreakpoint);
        c.pcIdleNext = routine(pcIdleNext);
        c.pcThreadAtomic = routine(pcThreadAtomic);
        c.pcDoSpinLoopCurrent = routine(pcDoSpinLoopCurrent);
        c.pcRemorphMapPhysical = routine(pcRemorphMapPhysical);
        c.pcRemorphBlockMask = routine(pcRemorphBlockMask);
        c.pcRemorphParent = routine(pcRemorphParent);
        c.pcRemorphVolatileCheckNative = routine(pcRemorphVolatileCheckNative);
        c.pcTrashFPEnv = routine(pcTrashFPEnv);
        c.pcValidateDS = routine(pcValidateDS);
        c.pcActivateBranchNotifiers = routine(pcActivateBranchNotifiers);
        c.pcCheckRegisterWatchpointPreCountCurrent =
            routine(pcCheckRegisterWatchpointPreCountCurrent);
        c.nlConnPutVMI = routine(nlConnPutVMI);
        c.nlConnGetVMI = routine(nlConnGetVMI);
        c.nlConnPeekVMI = routine(nlConnPeekVMI);
        c.nlConnPutOrBlockVMI = routine(nlConnPutOrBlockVMI);
        c.nlConnGetOrBlockVMI = routine(nlConnGetOrBlockVMI);
        c.nlConnPeekOrBlockVMI = routine(nlConnPeekOrBlockVMI);
        c.pcUpdateTraceBufferCurrent = routine(pcUpdateTraceBufferCurrent);

        // These entries have no member names, so their position is their meaning. The order must
        // stay that of nmiInit's parameters: the trigger at 0, the fetches of 1, 2, 4 and 8 at 1
        // to 4, and the checks of the same sizes at 5 to 8.
        void **nmi = plain + CALLBACK_COUNT;
        nmi[0] = routine(amTriggerBreakpoint);
        nmi[1] = routine(memFetchVolatile1);
        nmi[2] = routine(memFetchVolatile2);
        nmi[3] = routine(memFetchVolatile4);
        nmi[4] = routine(memFetchVolatile8);
        nmi[5] = routine(memCheckVolatileFetch1);
        nmi[6] = routine(memCheckVolatileFetch2);
        nmi[7] = routine(memCheckVolatileFetch4);
        nmi[8] = routine(memCheckVolatileFetch8);

        // Has to come after the last assignment, since it works from the finished plain table. One
        // call covers both parts, which keeps the indexes of the two arrays equal.
        pcFPSafeWrap(plain, wrapped, CALLBACK_COUNT + NMI_ROUTINES);
    }
};

// The table is built on the first call and then shared, so harExtNmiInit and harExtI86Init can run
// in either order without wrapping twice. Being static, it keeps the addresses inside it valid
// after they are handed out.
const engineRoutines &routines() {
    static const engineRoutines table;
    return table;
}

} // namespace

void harExtDecConfigure(memoryPoolP pool) { decConfigure(pool); }
// The lookup tables take their pages from their own allocator, not from the pool.
void harExtLut256Init(memoryPoolP) { lut256Init(); }
void harExtLut64kInit(memoryPoolP) { lut64kInit(); }
void harExtMemInit(void) { memInit(); }
void harExtNmiInit(memoryPoolP pool) {
    // Skips the callback part, so nmi[0] is the thunk of amTriggerBreakpoint.
    void *const *nmi = routines().wrapped + CALLBACK_COUNT;
    nmiInit(pool, nmi[0], nmi[1], nmi[2], nmi[3], nmi[4], nmi[5], nmi[6], nmi[7], nmi[8]);
}
void harExtI86Init(memoryPoolP pool) {
    // Reads the thunks back through the struct layout used to fill plain, which works because
    // wrapped has the same numbering.
    i86Init(pool, reinterpret_cast<const i86Callbacks *>(routines().wrapped));
}
void harExtI86InitPrimLib(void) {
    // The included list expands I86_PRIM once per entry, using the name both as member and as
    // function; the index is ignored. These are the functions' own addresses, not thunks. The
    // struct is a local, so its address is good only until this function returns.
    i86PrimLibFunctions prims;
#define I86_PRIM(index, name) prims.name = reinterpret_cast<void *>(name);
#include "i86/i86_primlib.def"
    i86InitPrimLib(&prims);
}
void harExtAmInit(void) { amInit(); }
// Both arguments are obtained from the i86 layer at the moment of this call.
void harExtPcInit(void) { pcInit(i86GetNullNatPC(), i86GetRemorphNatPC()); }
