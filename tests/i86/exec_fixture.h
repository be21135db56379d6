// Running translated code in tests: a processor record with its core state, a small dictionary
// of blocks built from hand-made node lists, a stand-in for the core's entry and exit routines
// (fake_core.S) and fakes of the code generator's forwarders that serve them.
#pragma once

#include "i86/code_area.h"

#include "core/pc_proc_core.h"
#include "dict/dict_layout.h"
#include "nmi/nmi_node.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <set>
#include <vector>

extern "C" {
void testEnterASM(void *processor, const void *code);
void fakeReturnImmD0ASM();
void fakeReturnImmDNASM();
void fakeFeatureDisabledASM();
void fakeReturn1ASM();
void fakeReturnNASM();
void fakeSelectPolymorphicASM();
void fakeNoWriteBackASM();
void fakeUnexpectedASM();
void fakeExitMissASM();
void fakeExitCallASM();
void fakeResolveJumpASM();
void fakeResolveJumpCondIASM();
void fakeResolveJumpCondASM();
void fakeJumpIndirectIntASM();
void fakeRestoreFPEnvASM();
void fakeRecordRspASM();
void fakeMapVAToPAASM();
extern int32_t testRspMod;
extern int32_t testMapCalls;
extern uint64_t testMapOffset;

// Why translated code stopped.
enum : uint32_t {
    EXIT_IMM_D0 = 1,
    EXIT_IMM_DN,
    EXIT_FEATURE_DISABLED,
    EXIT_RETURN_1,
    EXIT_RETURN_N,
    EXIT_SELECT_POLYMORPHIC,
    EXIT_NO_WRITE_BACK,
    EXIT_UNEXPECTED,
    EXIT_MISS,
    EXIT_CALL,
};
struct TestExit {
    uint32_t kind;
    uint64_t rax;
    uint8_t *returnAddress;
    uint64_t rdx, rbx;
};
extern TestExit testExit;
}

// C functions that translated code calls note whether the host stack was 16-byte aligned at
// their call, as the ABI asks; a test checks the count of misaligned calls at its end.
extern unsigned testMisalignedCalls;
void noteCallAlignment();

// A list of nodes under construction, linked as the translator links them.
class NodeList {
  public:
    nmiNode *add(nmiType type, uint64_t pc);
    nmiNode *first() { return nodes_.empty() ? nullptr : &nodes_.front(); }
    std::deque<nmiNode> &nodes() { return nodes_; }

  private:
    std::deque<nmiNode> nodes_;
};

// Register operands of the test processor: plain registers at offsets from the handle.
inline nmiReg reg(int64_t offset) { return nmiRegMake(offset); }

// Nodes that most test blocks use.
nmiNode *countdown(NodeList &l, uint64_t pc, uint32_t count);
nmiNode *jump(NodeList &l, uint64_t pc, uint64_t target);
nmiNode *returnI(NodeList &l, uint64_t pc, uint32_t reason);
nmiNode *branch(NodeList &l, uint64_t pc, nmiReg flag, uint8_t select, uint64_t target,
                uint64_t next);

struct ExecFixture {
    static constexpr size_t MODEL_BYTES = 4096;

    i86PlatformData *pd = nullptr;
    amDict dict{};
    uint8_t *record = nullptr; // physical info, core state, then the model's registers
    vmiProcessorP processor = nullptr;
    uint8_t *ring = nullptr; // the return-hint ring

    // Blocks of the dictionary.
    std::deque<amBlock> blocks;
    struct XRef {
        amBlock *from;
        uint32_t offset;
        uint64_t target;
        uint32_t kind;
    };
    std::vector<XRef> xrefs;
    unsigned resolutions = 0;
    unsigned indirectLookups = 0;
    // The run-time jump cache the indirect-jump stubs probe (when probing is on at the time the
    // first stub is generated); the fake lookup neither reads nor fills it.
    std::vector<amBlock *> jumpCache;
    bool stubsProbeJumpCache = true;
    std::set<uint64_t> indirectTargets; // exits to these addresses may not be direct
    std::function<void *(memDomain *, uint64_t)> nativeAddress;
    std::function<memRegion *(memDomain *)> defaultRegion;
    // Whether a domain's memory sits at its own host addresses (unset: it does not).
    std::function<bool(memDomain *)> atHostAddresses;
    memDomain *codeDomain = nullptr;
    uint32_t iBusBits = 32;
    bool linkOnCreate = true;      // a new block links the jumps that wait for it
    bool longLabels = false;       // a short jump of this instruction did not reach its label
    std::vector<void *> ancestors; // by level; 0 is the processor itself
    std::vector<uint8_t> fetched;  // instruction bytes of the block being translated

    ExecFixture();
    ~ExecFixture();

    pcProcCore &core() { return *pcGetProcCore(processor); }
    pcPhysicalInfo &physical() { return *pcGetPhysicalInfo(processor); }
    template <typename T> T &at(int64_t offset) {
        return *reinterpret_cast<T *>(reinterpret_cast<uint8_t *>(processor) + offset);
    }

    // Emits, places and enters a block in the dictionary.
    amBlock *translate(uint64_t start, NodeList &nodes);
    amBlock *find(uint64_t start);
    // A block that stops the processor with a reason.
    amBlock *stopper(uint64_t start, uint32_t reason);
    // Removes a block: every jump into it is unresolved and it can no longer be found.
    void remove(amBlock *block);
    // Runs from a block until translated code leaves; returns the exit kind.
    uint32_t run(amBlock *block);
    uint32_t runAt(const void *code);
    std::vector<XRef> xrefsFrom(amBlock *block) const;
};

// The fixture the fake forwarders serve.
extern ExecFixture *execFixture;

// The primitive library of the fake core, with the memory routines given.
void initExecPrimitives(void *lookupRegion = nullptr, void *refreshASID = nullptr,
                        void *refreshStack = nullptr, void *mapVAToPA = nullptr);
// i86Init with the given callbacks (once per process; later calls only refill the slots).
struct i86Callbacks;
void initExecCodeGenerator(const i86Callbacks *callbacks);
