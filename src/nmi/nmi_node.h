// Intermediate nodes: the opcodes (nmiType), the opcode attribute table (nmiOpAttrs), the node
// record and its per-opcode operand layouts, labels, the code-generation context and the global
// state of the component. The node record and the opcode order are shared with the code
// generator, which reads operands through the structures below.
#pragma once

#include <cstddef>
#include <cstdint>

#include "nmi/nmi_reg.h"

struct memDomain;
struct amBlock;
struct amBlockRequest;
struct pcFPUConfig;
struct i86RACxt;
struct i86PlatformData;
struct memoryAccountS;
struct memoryPoolS;
typedef struct vmiProcessorS *vmiProcessorP;

struct nmiNode;
struct nmiContext;
struct nmiRWMasks;      // dataflow read/write masks of one node
struct nmiDFAMasks;     // dataflow state carried backwards
struct nmiScratchState; // compound floating-point remapping state
struct nmiFetchRecord;
struct nmiInstructionAttrs;

// ---------------------------------------------------------------------------------------------
// Opcodes.

enum nmiType : uint8_t {
#define NMI_OP(name, ...) NMI_##name,
#include "nmi/nmi_ops.def"
    NMI_LAST
};
static_assert(NMI_LAST == 107, "the opcode list has 107 entries");
constexpr uint32_t NMI_TYPE_COUNT = NMI_LAST;

// ---------------------------------------------------------------------------------------------
// Attribute table.

// Register effect: whether the node writes or may write any byte of the range.
typedef bool (*nmiKillFn)(nmiNode *node, int64_t offset, uint64_t info, uint32_t bytes);
// One-line description written into buf (at most size bytes including the NUL); returns the
// length of the description (not cut by size).
typedef int (*nmiInfoFn)(nmiNode *node, char *buf, size_t size);
// Dataflow transfer function: 0 no decision, 1 removable, 2 keep, 3 keep (memory, not a fence).
typedef int32_t (*nmiMaskFn)(nmiNode *node, nmiRWMasks *rw, nmiDFAMasks *state);
// Compound floating-point scratch remapping.
typedef void (*nmiFPScratchFn)(nmiNode *node, nmiScratchState *state);

struct nmiOpAttrs {
    const char *name;
    uint32_t index;
    nmiKillFn kill;
    nmiInfoFn info;
    nmiMaskFn mask;
    nmiFPScratchFn fpScratch;
    uint8_t isPreDS;
    uint8_t isPostDS;
    uint8_t okInSpinLoop;
    uint32_t exitKind;
    uint8_t noFallThrough;
    uint8_t killMeaningful;
    uint32_t replaySafe;
};

// 107 rows in nmiType order and an all-zero terminator.
extern nmiOpAttrs nmiOpAttrsTable[NMI_TYPE_COUNT + 1];

constexpr uint32_t NMI_EXIT_NONE = 0;
constexpr uint32_t NMI_EXIT_COND = 1;
constexpr uint32_t NMI_EXIT_UNCOND = 2;

// ---------------------------------------------------------------------------------------------
// Shared operand records.

// Floating-point configuration of FP nodes.
struct nmiFPConfig {
    nmiReg flags;        // FP status flags the operation updates
    nmiReg perElemFlags; // one byte per element, after the flags register; or none
    const pcFPUConfig *config;
    uint32_t count;    // elements (1 for scalars)
    uint32_t rounding; // nmiFPRC
    uint8_t bits;      // NMI_FPC_*
    void *cgOp;        // the code generator's operation record while it emits a slow path
};
constexpr uint8_t NMI_FPC_COMPOUND = 0x1; // between FSTART and FEND
constexpr uint8_t NMI_FPC_PERELEM = 0x2;  // compound whose FEND has a per-element flags register
constexpr uint8_t NMI_FPC_LOOP = 0x4;     // emitted as one loop over the elements

// Memory operand of loads, stores, probes and hints.
struct nmiLoadStoreInfo {
    int64_t offset; // sign-extended from the address width
    nmiReg base;    // address = base + offset (no register: absolute)
    memDomain *domain;
    uint64_t cgWord; // for the code generator
    uint32_t flags;  // NMI_LSF_*
    uint32_t memBits;
    uint32_t dstBits;
    uint8_t addrBits;
    uint8_t fence;    // bit 0: memory-fence mode access
    uint8_t marks;    // NMI_LSM_*: shown as SPY/SPN and MSY/MSN
    nmiNode *mruNode; // the MRU_SET node the access is tied to, or null
    // Memory windows: the OPT_MEM_WINDOW serving the access, or null, and the sum of the
    // in-place updates of the address register between that window and the access.
    nmiNode *window;
    int64_t windowDelta;
};
// Bits of `fence` that the memory-window passes set.
constexpr uint8_t NMI_LSL_WINDOW_END = 0x2; // the access's window ends after it
constexpr uint8_t NMI_LSL_REPLAY = 0x4;     // its instruction may run again from its start
constexpr uint8_t NMI_LSL_STICKY_FP = 0x8;  // follows an FP operation with sticky flags in memory
// Fenced only so that a fault finds every register stored: no callback may change them.
constexpr uint8_t NMI_LSL_LIGHT = 0x10;
// `cgWord` of an access in the straight body of a host loop whose base register the body writes
// once, adding a positive constant or a register it does not write: the step.
constexpr uint64_t NMI_LSC_STEP = 1ull << 63;      // the base steps up once per iteration
constexpr uint64_t NMI_LSC_STEP_REG = 1ull << 62;  // by the register at the low word's offset
constexpr uint64_t NMI_LSC_STEP_VALUE = 0xffffffffull; // the constant, or the register's offset
// The base steps down by the constant in the low word, once per iteration (NMI_LSC_STEP clear).
constexpr uint64_t NMI_LSC_STEP_DOWN = 1ull << 61;
// With NMI_LSC_STEP and a step of 0: the base holds the same value at the access in every
// iteration (the body never writes it, or writes it once before the access from registers that
// the body never writes).
constexpr uint64_t NMI_LSC_INVARIANT = 1ull << 60;
constexpr uint32_t NMI_LSF_ADDR64 = 0x1;   // address wider than 32 bits
constexpr uint32_t NMI_LSF_ALIGN = 0x2;    // caller access flag bit 0: check alignment
constexpr uint32_t NMI_LSF_CALLER1 = 0x4;  // caller access flag bit 1
constexpr uint32_t NMI_LSF_CALLER2 = 0x8;  // caller access flag bit 2
constexpr uint32_t NMI_LSF_ATTR27 = 0x10;  // block attribute bit 27 (default domain only)
constexpr uint32_t NMI_LSF_DOMAIN = 0x20;  // an explicit domain was given
constexpr uint32_t NMI_LSF_PENDING = 0x40; // set by the memory-window pass
constexpr uint32_t NMI_LSF_BIGENDIAN = 0x80;
constexpr uint32_t NMI_LSF_SIGNEXT = 0x100;
constexpr uint8_t NMI_LSM_SP = 0x1; // stack-pointer access
constexpr uint8_t NMI_LSM_MS = 0x2; // second access mark

// Link record at the head of every jump's operands.
struct nmiLinkRecord {
    uint64_t addressMask; // 0 = none
    uint64_t returnAddr;  // 0 = none
    nmiReg linkReg;       // kind 0 = none
    uint32_t hint;        // NMI_HINT_*
    uint64_t linkValue;
    uint32_t spinICount;
    uint32_t addICount;
};
constexpr uint32_t NMI_HINT_CALL = 0x1;
constexpr uint32_t NMI_HINT_RETURN = 0x2;
constexpr uint32_t NMI_HINT_INT = 0x4;
constexpr uint32_t NMI_HINT_RELATIVE = 0x8;

// ---------------------------------------------------------------------------------------------
// Labels.

struct nmiLabel {
    uint32_t id;
    uint32_t refCount; // label jumps that target the label
    uint32_t position; // code generator's placement, NMI_LABEL_UNPLACED* until placed
    uint32_t addICount;
    i86RACxt *raCxt;
    uint8_t flags;      // NMI_LF_*
    nmiNode *djnz;      // the DJNZ_B_LABEL that loops back to it, or null
    nmiDFAMasks *masks; // dataflow state at the label
    // The memory window that the jumps to the label offer: unset, none, or a window and the
    // address register's delta from it.
    uint8_t windowAssumed; // NMI_LWA_*
    nmiNode *window;
    int64_t windowDelta;
};
constexpr uint8_t NMI_LWA_UNSET = 0;
constexpr uint8_t NMI_LWA_SET = 1;
constexpr uint32_t NMI_LABEL_UNPLACED = 0xF0000000;      // short jumps allowed
constexpr uint32_t NMI_LABEL_UNPLACED_LONG = 0xF0000001; // 4-byte displacements required
constexpr uint8_t NMI_LF_START_BASIC = 0x1;
constexpr uint8_t NMI_LF_RESOLVED = 0x2;
constexpr uint8_t NMI_LF_LONG = 0x4;
constexpr uint8_t NMI_LF_BACKWARD = 0x8;
constexpr uint8_t NMI_LF_PASS = 0x10;
constexpr uint8_t NMI_LF_CONFLICT = 0x20; // no memory window continues across the label

// A label of the code generator inside one node's code.
struct nmiLocalLabel {
    nmiLocalLabel *next;
    uint64_t literal;  // R15 literal at the label
    uint32_t position; // NMI_LABEL_UNPLACED_LONG until placed
    uint8_t referenced;
    uint8_t literalMismatch;
};

// ---------------------------------------------------------------------------------------------
// Operand layouts, one per opcode family. Widths are bit counts.

struct nmiOpsReg { // TOUCH_R, KILL_R, WBI_R
    nmiReg r;
    uint32_t bits;
};
struct nmiOpsWrap { // WRAP_R
    nmiReg base;
    uint32_t bits;       // 64
    uint32_t vectorSize; // bytes
    uint8_t wrapLow, wrapHigh;
    uint64_t wrapEnd; // processor structure address + vector size
};
struct nmiOpsMove { // MOVE_RR, MOVE_RC, MOVE_RPC, MOVE_RPROC
    nmiReg rd;
    nmiReg rs;
    int64_t c;
    uint32_t bits;
};
struct nmiOpsMoveExtend { // MOVE_EXTEND_RR
    nmiReg rd;
    nmiReg rs;
    uint8_t sext;
    uint32_t dstBits;
    uint32_t srcBits;
    uint8_t optimizedAway;
};
struct nmiOpsMoveCond { // MOVE_COND_RRR, MOVE_COND_RRC, MOVE_COND_RCC
    nmiReg rd;
    nmiReg flag;
    nmiReg rsEq, rsNe; // the register values (RRR: both, RRC: rsEq)
    int64_t cEq, cNe;  // the constant values (RRC: cNe, RCC: both)
    uint32_t bits;
    uint8_t select; // rd = (flag == select) ? eq : ne
};
struct nmiOpsVector { // ZERO_RV, MOVE_RRV
    nmiReg rd;
    nmiReg rs; // MOVE_RRV
    nmiReg index;
    int32_t offset;
    uint32_t scale;
    uint32_t check; // 0 none, 1 check == 0, 2 check <= 0
    uint32_t bits;
    uint32_t indexBits;
};
struct nmiOpsUnop { // UNOP_RR, UNOP_RC
    uint32_t op;    // nmiUnop
    nmiReg rd;
    nmiReg rs;
    int64_t c;
    uint32_t bits;
};
struct nmiOpsBinop { // BINOP_RRR, BINOP_RRC, BINOP_RCR, BINOP_RCC
    uint32_t op;     // nmiBinop
    nmiReg rd;
    nmiReg rs1, rs2; // register sources of the form
    int64_t c1, c2;  // constant sources of the form
    uint32_t bits;
    uint8_t shiftMask;  // RRR, RCR: mask of a register shift count
    uint8_t windowBase; // RRC: the constant is a memory-window base
    // RRR division: gives all ones (quotient) or the dividend (remainder) for a zero divisor and
    // the dividend (quotient) or zero (remainder) for the signed overflow; never traps.
    uint8_t definedResults;
};
struct nmiOpsMulop { // MULOP_RRR
    uint32_t op;
    nmiReg rdH, rdL;
    nmiReg rs1, rs2;
    uint32_t bits;
};
struct nmiOpsDivop { // DIVOP_RRR
    uint32_t op;
    nmiReg rdQ, rdR;
    nmiReg rsH, rsL, rsD;
    uint32_t bits;
};
struct nmiOpsCompare { // COMPARE_RR/RC/CR, TEST_RR/RC
    nmiReg rs1, rs2;
    int64_t c1, c2;
    uint32_t bits;
};
struct nmiOpsLea { // LEA_RRRC
    nmiReg rd, base, index;
    uint32_t disp;
    uint8_t scale;
    uint32_t bits;
};
struct nmiOpsBitop { // BITOP_VR
    uint32_t op;     // nmiBitop
    nmiReg rv;
    uint32_t vbits;
    nmiReg ri;
    uint32_t ibits;
};
struct nmiOpsBaseOffset { // BASE_OFFSET
    nmiReg rd, base;
    uint32_t bits;
};
struct nmiOpsFP { // MOVE_FP_RR, FUNOP_RR, FBINOP_RRR, FTERNOP_RRRR, FCOMPARE_RR
    uint32_t op;  // nmiFUnop / nmiFBinop / nmiFTernop
    nmiReg rd;
    nmiReg rs1, rs2, rs3;
    uint32_t type;      // nmiFType of the operation (MOVE_FP_RR: destination)
    uint32_t srcType;   // MOVE_FP_RR
    uint32_t option;    // FTERNOP_RRRR, FCOMPARE_RR: the model's option byte
    uint32_t dstBits;   // FCOMPARE_RR result width
    uint32_t values[4]; // FCOMPARE_RR results: unordered, equal, less, greater
    nmiFPConfig cfg;
};
struct nmiOpsFStart { // FSTART
    nmiReg flags;
    nmiFPConfig *cfg; // the FEND's configuration, filled by the compound pass
};
struct nmiOpsFEnd { // FEND
    nmiReg flags;
    nmiFPConfig cfg;
};
struct nmiOpsMem { // STORE_RRC, STORE_CRC, LOAD_RRC, TRYSTORE_RC, TRYLOAD_RC, NOFLUSH_RC
    nmiReg r;      // the value stored (STORE_RRC) or loaded (LOAD_RRC)
    int64_t c;     // STORE_CRC constant
    nmiLoadStoreInfo lsi;
};
struct nmiOpsPreload { // PRELOAD_RC
    int64_t offset;
    nmiReg base;
    memDomain *domain;
    uint32_t kind; // 0 load, 1 store, 2 fetch
    uint8_t addrBits;
};
struct nmiOpsWindow { // OPT_MEM_WINDOW, OPT_MEM_KILL
    nmiReg base;      // memory-window base register (key 1)
    nmiReg addrReg;   // register the window is relative to
    uint32_t windowBits;
    int64_t low, high;
    const void *region;  // region descriptor
    uint8_t align;       // 6 bits
    uint8_t flags;       // bit 0 attr 29, bit 1 attr 23, bit 3 base write-back
    uint8_t windowFlags; // L, S, 1B (bits 0-2)
    uint8_t addrBits;
    memDomain *domain;
    // Kept by the memory-window passes.
    nmiNode *firstAccess, *lastAccess;
    nmiNode *pending;     // a replayable access that may open the next window
    uint8_t accessFlags;  // NMI_WAF_*
};
constexpr uint8_t NMI_WAF_STORE = 0x1; // holds a plain store
constexpr uint8_t NMI_WAF_MANY = 0x4;  // holds more than one access
struct nmiOpsPrepareDS { // PREPARE_DS
    uint64_t addressMask;
    uint8_t dsState;
};
struct nmiOpsJump { // J ... BR_POST_DS, J_ENTER_DSC/DSR, J_EXIT_DS
    nmiLinkRecord link;
    nmiReg flag;      // conditional forms
    nmiReg targetReg; // register forms; J_ENTER_DSR continuation
    uint64_t target;
    uint64_t next;  // next / fall-through / continuation address
    uint8_t select; // taken when flag == select
    uint8_t exitDS; // the jump leaves a delay slot
    uint8_t loopBack; // J or B to the block's own start, looping in the block's host code
};
// The address a direct jump goes to, within the processor's address mask where it has one.
inline uint64_t nmiJumpTarget(const nmiOpsJump &j) {
    return j.link.addressMask ? j.target & j.link.addressMask : j.target;
}
struct nmiOpsDSTarget { // DS_TARGET
    nmiReg rd;
    uint32_t kind; // 0 delay-slot target, else next PC
};
struct nmiOpsSkip { // SKIP_J, SKIP_B, SKIP_ANNUL
    nmiReg flag;
    uint64_t target;
    uint8_t select;
    uint8_t exitDS;
};
struct nmiOpsLabelJump { // J_LABEL ... DJNZ_B_LABEL
    nmiLabel *label;
    nmiReg rs1; // flag, first operand, vector or counter register
    nmiReg rs2; // second operand or index register
    int64_t c;
    uint32_t bits;      // operation / vector / counter width
    uint32_t indexBits; // TESTBIT_B_LABEL
    uint8_t cond;       // nmiCondition of the TEST/COMPARE forms
    uint8_t select;
    uint8_t nextFlag;     // printed "next:%c"
    uint8_t branchFlag;   // printed "branch:%c"
    uint8_t branchCxt[2]; // memory-window branch context
};
struct nmiOpsCarry { // GET_CARRY
    nmiReg r;
    uint8_t invert;
};
struct nmiOpsSetFlag { // SET_FLAG
    nmiReg flag;
    uint8_t cond;
    uint8_t constFlag; // the flag gets `value`
    uint8_t value;
    nmiNode *link1, *link2; // SET_FLAG nodes combined by the composite-flags pass
    uint32_t replacedOp;
    uint32_t refCount; // other SET_FLAG nodes that refer to this one
};
struct nmiOpsArg {      // ARG_P ... ARG_PTR
    uint32_t argIndex;  // argument slot, filled by the code generator
    uint32_t argFlags;  // bit 1: passed in a register
    uint32_t slotClass; // 0 integer, 1 floating point
    nmiReg r;           // ARG_REG, ARG_REG_PTR
    uint64_t u64;       // ARG_C32, ARG_C64, ARG_ADDR
    double f64;         // ARG_F64
    const void *ptr;    // ARG_PTR
    uint32_t bits;      // ARG_REG register width, ARG_REG_PTR width, ARG_PC width
    uint32_t argBits;   // ARG_REG second copy of the width
    uint32_t usage;     // ARG_REG_PTR: 1 R, 2 W, 3 RW
    uint8_t domain;     // ARG_DOMAIN: 0 code, 1 data
    uint8_t simAddress; // ARG_REG: widen the value to a simulated address
    uint8_t pcOffset;   // ARG_PC
    uint8_t ibusBits;   // ARG_PC: instruction-bus width at allocation
    uint8_t sext;       // ARG_REG: sign-extend
};
struct nmiOpsCall { // CALL
    const void *function;
    nmiReg result;
    uint32_t resultBits;
    uint32_t callFlags; // NMI_CALL_*
    uint8_t marker;     // 1: an intercept-library function
};
constexpr uint32_t NMI_CALL_PURE = 0x1;      // changes no register except the result
constexpr uint32_t NMI_CALL_NORETURN = 0x2;  // does not return to the instruction
constexpr uint32_t NMI_CALL_NOINVAL = 0x4;   // cannot invalidate the block
constexpr uint32_t NMI_CALL_INTERCEPT = 0x8; // a call of an intercept
struct nmiOpsReturn {                        // RETURN_I, RETURN_D
    uint32_t code;                           // a stop reason
};
// Guest registers a self-looping block keeps in host registers across its back edge: five host
// registers always, two more where the body asks none of its host registers by name.
constexpr unsigned NMI_LOOP_PINS = 7;
constexpr unsigned NMI_LOOP_BASE_PINS = 5;
struct nmiOpsCountdown { // COUNTDOWN
    nmiReg keyReg;
    uint32_t keyBits;
    uint32_t count;
    uint8_t dsFlag;
    uint32_t checkMode;
    uint8_t attrFlags; // bit 0 attr 16|18, bit 1 attr 12-14, bit 2 attr 8 (first node)
    uint32_t spare;
    uint8_t branchMarked; // marked by the branch-information pass
    // A block that loops to its own start: the guest registers it keeps in host registers from
    // one iteration to the next, loaded after the checks.
    uint8_t loopHead;
    uint8_t pinCount;
    uint8_t pinBytes[NMI_LOOP_PINS];
    nmiReg pins[NMI_LOOP_PINS];
    // Kept registers the body writes (bit i: pins[i]): they stay dirty in their host registers
    // from one iteration to the next and reach memory only where the loop is left.
    uint8_t pinWritten;
    // The back edge tests the block masks again: the body calls the run-time (which may change
    // the processor's mode).
    uint8_t loopMaskCheck;
    // A block whose back edge goes to a later instruction than its first (the code before it
    // runs once, on the way into the loop): that instruction's address, and the instructions
    // from there to the end, which each iteration counts. 0 for a loop of the whole block.
    uint64_t loopStartPC;
    uint32_t loopCount;
};
struct nmiOpsCountup { // COUNTUP1
    nmiReg flag;
    uint8_t select;
};
struct nmiOpsBlockMask { // BLOCKMASK, PARENTMASK
    uint32_t bits;
    nmiReg reg;
    uint32_t mask;
    uint32_t value;
};
struct nmiOpsICount { // ICOUNT
    uint32_t bits;
    nmiReg rd;
    int32_t sub;
};
struct nmiOpsNoMerge { // NOMERGE
    // A loop starts here (the block's back edge comes here): nothing known of the registers
    // before it holds after it.
    uint8_t loopStart;
};
struct nmiOpsFence { // OPTFENCE
    uint32_t kind;   // 0 writeback, 1 writeback-not-temp, 2 invalidate, 3 invalidate-tgt
};
struct nmiOpsConn { // CONN_GET_RB, CONN_GET_RNB, CONN_PUT_RB, CONN_PUT_RNB
    uint32_t bits;
    nmiReg r; // destination (GET) or value (PUT)
    nmiReg conn;
    nmiReg flag; // non-blocking forms
    uint32_t peek;
    const void *ptr; // blocking forms: the model's pointer
};
struct nmiOpsMRU {   // MRU_SET
    const void *set; // the memory model's MRU set {next-state table, state word}
};

// ---------------------------------------------------------------------------------------------
// The node.

struct nmiNode {
    nmiNode *next, *prev;
    uint64_t thisPC;
    i86PlatformData *platformData;
    nmiLocalLabel *localLabels;
    struct nmiLinkInfo *linkInfo;
    uint32_t nativeOffset;
    nmiType type;
    uint8_t flags;     // NMI_NF_*
    uint8_t modeFlags; // NMI_NM_*
    union {
        nmiOpsReg reg;
        nmiOpsWrap wrap;
        nmiOpsMove move;
        nmiOpsMoveExtend moveExtend;
        nmiOpsMoveCond moveCond;
        nmiOpsVector vector;
        nmiOpsUnop unop;
        nmiOpsBinop binop;
        nmiOpsMulop mulop;
        nmiOpsDivop divop;
        nmiOpsCompare compare;
        nmiOpsLea lea;
        nmiOpsBitop bitop;
        nmiOpsBaseOffset baseOffset;
        nmiOpsFP fp;
        nmiOpsFStart fstart;
        nmiOpsFEnd fend;
        nmiOpsMem mem;
        nmiOpsPreload preload;
        nmiOpsWindow window;
        nmiOpsPrepareDS prepareDS;
        nmiOpsJump jump;
        nmiOpsDSTarget dsTarget;
        nmiOpsSkip skip;
        nmiLabel label;
        nmiOpsLabelJump labelJump;
        nmiOpsCarry carry;
        nmiOpsSetFlag setFlag;
        nmiOpsArg arg;
        nmiOpsCall call;
        nmiOpsReturn ret;
        nmiOpsCountdown countdown;
        nmiOpsCountup countup;
        nmiOpsBlockMask blockMask;
        nmiOpsICount icount;
        nmiOpsFence fence;
        nmiOpsNoMerge noMerge;
        nmiOpsConn conn;
        nmiOpsMRU mru;
    } u;
};

// Node flags.
constexpr uint8_t NMI_NF_MARK = 0x1;    // optimisation passes
constexpr uint8_t NMI_NF_DSMORPH = 0x2; // block attribute bit 28 at allocation
constexpr uint8_t NMI_NF_CG = 0x4;      // code generator
constexpr uint8_t NMI_NF_ATOMICS = 0x8; // block attribute bit 24 at allocation
constexpr uint8_t NMI_NF_ATTR1 = 0x10;  // block attribute bit 1 at allocation
constexpr uint8_t NMI_NF_NOOPT = 0x20;  // must not be optimised away
constexpr uint8_t NMI_NF_SM = 0x40;     // printed "SM : "
constexpr uint8_t NMI_NF_TL = 0x80;     // printed "TL : "
// Mode flags.
constexpr uint8_t NMI_NM_MORPHLIB = 0x1; // node of a morph-library function
constexpr uint8_t NMI_NM_ATTR0 = 0x2;    // block attribute bit 0 at insertion
constexpr uint8_t NMI_NM_DFA = 0x4;      // dataflow mark

// Link-information record of a block translated at physical addresses.
struct nmiLinkInfo {
    uint8_t flags; // bit 0: position-independent
    int64_t delta; // physical -> virtual
};

inline const nmiOpAttrs &nmiAttrs(const nmiNode *node) { return nmiOpAttrsTable[node->type]; }
inline const char *nmiTypeName(uint32_t type) {
    return type < NMI_TYPE_COUNT ? nmiOpAttrsTable[type].name : "???";
}

// The FP operations: the node kinds whose operands are an nmiOpsFP record.
inline bool nmiIsFPOperation(const nmiNode *node) {
    switch (node->type) {
    case NMI_MOVE_FP_RR:
    case NMI_FUNOP_RR:
    case NMI_FBINOP_RRR:
    case NMI_FTERNOP_RRRR:
    case NMI_FCOMPARE_RR:
        return true;
    default:
        return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Code-generation context.

// Space for the code generator's code buffer, which occupies the start of every context.
struct nmiCodeBufferSpace {
    uint32_t nativeSize;
    void *cb[4]; // object-map and code-entry list ends
};

constexpr uint32_t NMI_MAX_KEYS = 8; // keys 1-7; entry 0 unused
// Code ranges of one block: translation may continue through a few direct jumps.
constexpr uint32_t NMI_MAX_RANGES = 8;

struct nmiContext {
    nmiCodeBufferSpace codeBuffer;
    uint8_t inMorphLib;
    uint8_t inMorph;
    uint8_t endBlock;
    uint8_t morphReturnedTrue;
    uint8_t callEndsInstr;
    uint8_t passFlag; // optimisation has started (once-only)
    uint32_t labelCounter;
    nmiNode *firstNode, *lastNode;
    nmiNode *unresolvedFirst, *unresolvedLast;
    nmiNode *interceptStart;
    uint8_t interceptStarted;
    nmiNode *instrInterceptStart;
    uint32_t inDelaySlot;
    uint32_t dsInstructions;
    uint32_t debugBlocks;
    void *bpList;
    void *interceptReturn;
    nmiNode *interceptReturnNode;
    nmiFetchRecord *fetchFirst, *fetchLast;
    int64_t baseKeys[NMI_MAX_KEYS];
    amBlockRequest *request;
    amBlock *codeBlock;
    uint32_t blockAttrs;
    vmiProcessorP processor;
    uint32_t icount;
    uint64_t curPC;
    uint64_t pcLimit;
    uint64_t dsBasePC;
    uint64_t endPC;
    memDomain *codeDomain, *dataDomain;
    nmiLinkInfo *linkInfoCur;
    i86PlatformData *platformData;
    uint8_t shiftMask;
    uint64_t addressMask;
    uint32_t pendingRounding;
    nmiReg polyReg; // polymorphic-block key register
    uint32_t polyBits;
    uint64_t polyMask;
    uint8_t keepAllNodes;
    uint8_t inCompound;
    int64_t branchInfo; // offset of the branch-information registers, 0 = none
    nmiInstructionAttrs *attrsObject;
    void *postMorphCxt;
    // The block's code ranges in the order they run, [rangeLow, rangeEnd) each: one for a block
    // translated straight through, one more for each direct jump translation continued through.
    uint32_t rangeCount;
    uint64_t rangeLow[NMI_MAX_RANGES];
    uint64_t rangeEnd[NMI_MAX_RANGES];
    uint8_t endRequested; // the model asked for the block to end after this instruction
};
static_assert(offsetof(nmiContext, codeBuffer) == 0);

// Block attribute bits that the node allocator and constructors copy or test.
constexpr uint32_t NMI_BA_NOREPLACE = 1u << 0; // intercepts may not replace instructions
constexpr uint32_t NMI_BA_BIT1 = 1u << 1;
constexpr uint32_t NMI_BA_BIT27 = 1u << 27;
constexpr uint32_t NMI_BA_ATOMICS = 1u << 24;
constexpr uint32_t NMI_BA_DSMORPH = 1u << 28;
constexpr uint32_t NMI_BA_MEMFENCE = 1u << 29;
constexpr uint32_t NMI_BA_PARENTMASK = 1u << 30;

// ---------------------------------------------------------------------------------------------
// Instruction-attributes object: the answers about one instruction, filled while it is morphed
// privately (nmi_attrs.cpp); the morph-time interface adds class bits and the condition.

struct nmiRegList;
struct nmiNextPC;
struct nmiMemAccess;

struct nmiInstructionAttrs {
    vmiProcessorP processor;
    uint32_t requested;
    uint64_t iclass;
    uint32_t condition;
    void *userData;
    nmiNode *firstNode, *lastNode;
    struct nmiFetchRecord *firstFetch, *lastFetch;
    // The registers the instruction writes and those it reads before writing them (range masks).
    struct mrRange *writtenMask, *readMask;
    nmiRegList *writtenRegs, *readRegs;
    nmiNextPC *firstNextPC, *lastNextPC;
    nmiMemAccess *firstMemAccess, *lastMemAccess;
};

// ---------------------------------------------------------------------------------------------
// Global state.

typedef void (*nmiTriggerBreakpointFn)(void);
typedef void (*nmiFetchVolatileFn)(void);

struct nmiStatics {
    memoryAccountS *account;
    uint32_t morphDebug;
    uint64_t optAfter;
    uint32_t optAfterBlocks;
    uint32_t memWindowLevel;
    uint8_t optLevel;
    bool morphLibDebug;
    bool traceBlock;
    bool forceSimdLoops;
    bool noDelaySlotMorph;
    // Loads and stores keep the host registers (the code generator's inline memory path): a
    // register used after an access stays near.
    bool keepNearAcrossMemory;
    // A store inside a memory window keeps the processor record's registers in host registers:
    // a register used after it stays near.
    bool keepNearAcrossPendingStores;
    // Self-looping blocks stay ordinary blocks (no loop in their host code).
    bool noLoops;
    // Loops write their kept registers back at every back edge.
    bool noLoopCarry;
    // Loops test the block masks at every back edge, also where the body cannot change the mode.
    bool loopMaskAlways;
    bool loopMemoryMask; // host loops whose body accesses memory test the block masks at the back edge
    // Loops keep only registers used whole outside address arithmetic and not loaded first, the
    // most read first.
    bool loopFewerPins;
    // Loops may keep more registers than the five host registers they always have.
    bool loopExtraPins;
    // Self-looping blocks that open memory windows stay ordinary blocks.
    bool noWindowLoops;
    // The integer rules that cross an operation and its extension or address use stay off.
    bool noPeepholes;
    // Translation stops at every direct jump (no block continues through one).
    bool noSuperblocks;
    // Nor does a block of code run through a page mapping (translated at physical addresses).
    bool noPagedSuperblocks;
    // A block translated at physical addresses never loops in its own host code.
    bool noPagedLoops;
    // A memory fence that only makes exceptions precise (no callback can change registers at an
    // access) keeps registers near across the access: every register is stored, none forgotten.
    bool lightFence;
    bool noFencedWindows;
    // Divisions keep their fences also where the block has excluded every divisor that traps.
    bool noSafeDivisions;
    // No block continues through a conditional branch (loops of several blocks stay chains).
    bool noBranchSuperblocks;
    // Nor does one that may write code (loops of several blocks that store stay chains).
    bool noStoringBranchLoops;
    // Nor does one into a short fall-through where no loop closes.
    bool noBranchTraces;
    // A block whose last jump goes back to one of its later instructions stays an ordinary block.
    bool noInnerLoops;
    // The accesses of a loop whose body branches inside itself get no step marks.
    bool noBranchingLoopLimits;
    // A block that ends at a forward branch does not go on into a fall-through that soon jumps
    // through a register.
    bool noDispatchTails;
    // Divisions guarded by jumps to the results of a zero divisor stay apart from their guards.
    bool noFusedDivisions;
    // Known register values are not followed through blocks (no jump or OR/AND folded by them).
    bool noKnownValues;
    // FP operations read the temporaries the model fills from registers, not the registers.
    bool noFPOperandMoves;
    // ... and only when no jump or label stands between the copy and the operation.
    bool noFPOperandBranches;
    void *triggerBreakpoint;
    void *fetchVolatile[4]; // 1, 2, 4, 8 bytes
    void *checkVolatileFetch[4];
    uint8_t longLabelsRequested;
    nmiNode *freeNodes;
    nmiLocalLabel *freeLocalLabels;
    nmiFetchRecord *freeFetchRecords;
    void *maskPool;
    void *labelMaskFreeList;
    void *scratchList;
    nmiContext *current;
};

extern nmiStatics nmiState;

inline nmiContext *nmiCurrent() { return nmiState.current; }
