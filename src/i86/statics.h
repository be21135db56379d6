// Process-wide state of the code generator, set once by i86Init.
#pragma once

#include <cstdint>

struct nmiMorphlib;
struct i86PlatformData;

// Host feature word bits (CPUID leaf 1: ECX in bits 0-31, EDX in bits 32-63).
enum : uint64_t {
    I86_FEAT_SSE3 = 1ull << 0,
    I86_FEAT_PCLMULQDQ = 1ull << 1,
    I86_FEAT_FMA = 1ull << 12,
    I86_FEAT_SSE4_1 = 1ull << 19,
    I86_FEAT_SSE4_2 = 1ull << 20,
    I86_FEAT_MOVBE = 1ull << 22,
    I86_FEAT_POPCNT = 1ull << 23,
    I86_FEAT_AES = 1ull << 25,
    I86_FEAT_OSXSAVE = 1ull << 27,
    I86_FEAT_AVX = 1ull << 28,
    I86_FEAT_F16C = 1ull << 29,
    I86_FEAT_SSE = 1ull << 57,
    I86_FEAT_SSE2 = 1ull << 58,
};

enum : unsigned { I86_NUM_CALLBACK_SLOTS = 89, I86_NUM_PRIMLIB = 24 };

struct i86StaticsInst {
    nmiMorphlib *morphTimeLib;               // "morph-time intrisics"
    void *callbacks[I86_NUM_CALLBACK_SLOTS]; // slots 2-88
    void *primLib[I86_NUM_PRIMLIB];
    uint8_t optLevel;
    uint8_t forceIndirectTarget;
    uint8_t forceFPEmulate;
    uint8_t callReturnDebug;
    uint8_t ymmAllowed;
    uint8_t fmaAllowed;
    uint8_t inlineMemory; // loads and stores check plain RAM inline, keeping registers cached
    uint8_t memoryTags;   // inline accesses first try their site's range of plain RAM
    uint8_t joinedTags;   // a site's range goes on through neighbouring regions served alike
    uint8_t inlineDomainCheck; // accesses with the current-domain check take the inline path too
    uint8_t inlineWindows; // window sites first try their range of window starts inline
    uint8_t inlinePending; // accesses inside a memory window take the inline path too
    uint8_t inlinePageCheck; // indirect jumps of paged code test the cached page inline first
    uint8_t wordExtendLookahead; // a word result extended a few plain operations later skips its write-back
    uint8_t wordMoveLookahead;   // register moves count among those plain operations
    uint8_t peepholes;    // compares and moves of registers not in host registers use memory forms
    uint8_t loopCountReg; // host loops count down in a host register
    uint8_t loopExtraPins; // host loops also keep registers (or the count) in RDX and RCX
    uint8_t loopLabelCount; // a loop whose labels give back count may count in RDX or RCX
    uint8_t linkPastMask; // direct jumps between blocks of the same mask enter past its test
    uint8_t adoptedMask;  // blocks without a mask test take on the one their neighbours test
    uint8_t loopStoreCarry; // a store that may change code leaves a loop's carried registers dirty
    uint8_t windowLoadPin; // a window access's load into a loop's register goes straight to its host register
    uint8_t loopLoadPin; // a load into a register a host loop keeps goes straight to its host register
    uint8_t coldPaths;   // rarely taken paths of inline accesses go after the block's last instruction
    uint8_t rorxChecks;  // range entry checks rotate a copy of the address with RORX (BMI2 hosts)
    uint8_t coldCount;   // a block's count check jumps to its expiry path in the cold area
    uint8_t coldExits;   // exits from a block's middle go to the cold area, the staying path falling through
    uint8_t wholeStoreConstants; // narrow constants for stores are set in a whole 32-bit register
    uint8_t loopWindowIndex; // a loop's register is the index of a window on it (no copy in RBX)
    uint8_t windowIndex; // window accesses add the window's address in their addressing mode
    uint8_t wholeHintPointer; // calls advance the return-hint ring's pointer in a register
    uint8_t inlineSiteJumps; // indirect exits test their cell or hint in the block itself
    uint8_t siteCells; // those of jumps and calls keep four targets where the object map allows
    uint8_t wholeConstants; // 64-bit constants of registers in memory are stored in one piece
    uint8_t loopAccessLimits; // loop accesses whose address steps up compare it with a limit set at the loop's entry
    uint8_t invariantLoopAccesses; // loop accesses whose address stays the same compare it with a bound set by the loop's first access
    uint8_t keptLoopLimits; // such a limit for a constant step stays from one entry into the loop to the next
    uint8_t downLoopLimits; // loop accesses whose address steps down by a constant compare it with a lower bound
    uint8_t loopDeferredExtends; // a loop's check-free copy extends word results only where it leaves
    uint8_t loopVersions; // straight loops of stepping loads run a check-free copy where the entry proves the run's accesses in bounds
    uint8_t loopStoreVersions; // the check-free copy also serves loops whose stepping accesses include stores
    uint8_t pendingStoreRegisters; // a store inside a memory window leaves registers other than window values in host registers
    uint8_t wordRegisterResults; // word operations extended a few nodes later work in a host register, also across window stores
    uint8_t nearPendingStores; // registers stay in host registers across stores inside memory windows
    uint8_t wordChainLookahead; // further word operations on the same register count among those plain operations
    uint8_t keptDividend; // a dividend in a host register stays there; the division divides a copy
    uint8_t pendingPointers; // temporaries and window pointers stay in host registers across accesses inside memory windows
    uint8_t reciprocalDivisions; // unsigned word divisions by a register multiply by a reciprocal kept at the site
    uint8_t fpRegisterForm; // scalar FP operations in XMM registers, flags accruing in MXCSR over a run
    uint8_t fpPendingBlocks; // a run's flags stay pending in MXCSR from block to block
    uint8_t fpChainedRuns; // an operation right after another of its run has no ready test
    uint8_t fpRegisterMoves; // an operand a general register holds goes to its XMM register directly
    uint64_t optAfter;
    uint64_t features; // after the masks
};

extern i86StaticsInst i86Statics;

inline bool i86HasFeature(uint64_t bit) { return (i86Statics.features & bit) != 0; }
