// Morph-time services: intercept brackets, intercept and fault calls, post-morph callbacks, flag
// and carry nodes driven by the flag-effect tables, node printing, and node-list queries.
#include "nmi/nmi_services.h"

#include <initializer_list>

#include "common/message.h"
#include "nmi/block_request.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_debug.h"
#include "nmi/nmi_ext.h"

// ---------------------------------------------------------------------------------------------
// Flag-effect tables.

namespace {

// Adds and edits nodes at the end of the current context's list while an instruction is morphed.
// The flag-effect tables are filled during static initialization; setFlags reads a row to decide
// which SET_FLAG nodes an operation needs, and nmiAfterFlagNode decides where they go. An
// intercept bracket saves the last node at its start and compares it at its end, so the start call
// has to come first. The queries and the printer treat neighbouring nodes with the same thisPC as
// one instruction.
struct BinopRow {
    std::initializer_list<nmiBinop> ops;
    uint32_t carryIn, signedConst;
    uint32_t effect[5];
};

constexpr uint32_t C0 = NMI_FE_CLEAR, RS = NMI_FE_RESULT, UD = NMI_FE_UNDEF;

} // namespace

static nmiBinopAttr makeBinop(uint32_t carryIn, uint32_t signedConst, const uint32_t (&e)[5]) {
    return {carryIn, signedConst, {e[0], e[1], e[2], e[3], e[4]}, {}};
}

// An opcode that no row lists keeps the zeros of static storage, which read as no carry input and
// NMI_FE_CLEAR for all five flags, so a new opcode needs a row.
nmiBinopAttr nmiBinopAttrs[NMI_BINOP_COUNT];
nmiUnopAttr nmiUnopAttrs[NMI_UNOP_COUNT];

namespace {

// Fills both tables from the constructor of a static object. A static initializer in another
// source file may run earlier and would still see zeros.
struct TableInit {
    TableInit() {
        // carryIn 2 marks shifts and rotates that need a carry node only when the carry flag is an
        // output; nmiGetBinopCarry makes that choice.
        const BinopRow binops[] = {
            {{NMI_ADD, NMI_SUB, NMI_RSUB, NMI_IMUL, NMI_MUL, NMI_CMP, NMI_ADDSQ, NMI_SUBSQ,
              NMI_RSUBSQ, NMI_ADDUQ, NMI_SUBUQ, NMI_RSUBUQ, NMI_SHLSQ, NMI_SHLUQ, NMI_IMULSU,
              NMI_IMULUS},
             0,
             1,
             {RS, RS, RS, RS, RS}},
            {{NMI_ADC, NMI_SBB, NMI_RSBB, NMI_ADCSQ, NMI_SBBSQ, NMI_RSBBSQ, NMI_ADCUQ, NMI_SBBUQ,
              NMI_RSBBUQ},
             1,
             1,
             {RS, RS, RS, RS, RS}},
            {{NMI_IDIV, NMI_DIV, NMI_IREM, NMI_REM, NMI_IMIN, NMI_MIN, NMI_IMAX, NMI_MAX},
             0,
             1,
             {UD, RS, RS, RS, UD}},
            {{NMI_ADDSH, NMI_SUBSH, NMI_RSUBSH, NMI_ADDUH, NMI_SUBUH, NMI_RSUBUH, NMI_ADDSHR,
              NMI_SUBSHR, NMI_RSUBSHR, NMI_ADDUHR, NMI_SUBUHR, NMI_RSUBUHR, NMI_SHRR, NMI_SARR},
             0,
             1,
             {RS, RS, RS, RS, UD}},
            {{NMI_OR, NMI_AND, NMI_XOR, NMI_ORN, NMI_ANDN, NMI_XORN, NMI_NOR, NMI_NAND, NMI_XNOR},
             0,
             0,
             {C0, RS, RS, RS, C0}},
            {{NMI_ROL, NMI_ROR, NMI_SHL, NMI_SHR, NMI_SAR}, 2, 1, {RS, RS, RS, RS, UD}},
            {{NMI_RCL, NMI_RCR}, 1, 1, {RS, RS, RS, RS, UD}},
            {{NMI_PMUL, NMI_AESENC1, NMI_AESENC1L, NMI_AESDEC1, NMI_AESDEC1L, NMI_AESENC2,
              NMI_AESENC2L, NMI_AESDEC2, NMI_AESDEC2L},
             0,
             1,
             {UD, UD, UD, UD, UD}},
        };
        for (const BinopRow &row : binops) {
            for (nmiBinop op : row.ops) {
                nmiBinopAttrs[op] = makeBinop(row.carryIn, row.signedConst, row.effect);
            }
        }
        struct UnopRow {
            std::initializer_list<nmiUnop> ops;
            uint32_t signedConst;
            uint32_t effect[5];
        };
        const UnopRow unops[] = {
            {{NMI_MOV, NMI_SWP}, 1, {UD, RS, RS, RS, UD}},
            {{NMI_NEG, NMI_ABS, NMI_NEGSQ, NMI_ABSSQ}, 1, {RS, RS, RS, RS, RS}},
            {{NMI_NOT}, 0, {UD, RS, RS, RS, UD}},
            {{NMI_RBIT}, 0, {C0, RS, RS, RS, C0}},
            {{NMI_CNTZ, NMI_CNTO, NMI_CLS, NMI_CLZ, NMI_CLO, NMI_CTZ, NMI_CTO, NMI_BSFZ, NMI_BSFO,
              NMI_BSRZ, NMI_BSRO},
             0,
             {C0, RS, RS, C0, C0}},
            {{NMI_AESMC, NMI_AESIMC}, 0, {UD, UD, UD, UD, UD}},
        };
        for (const UnopRow &row : unops) {
            for (nmiUnop op : row.ops) {
                nmiUnopAttrs[op] = {
                    row.signedConst,
                    {row.effect[0], row.effect[1], row.effect[2], row.effect[3], row.effect[4]},
                    {}};
            }
        }
    }
} tableInit;

nmiContext &cxt() { return *nmiState.current; }

const char *const flagNames[NMI_FLAG_COUNT] = {"CF", "PF", "ZF", "SF", "OF"};

} // namespace

// ---------------------------------------------------------------------------------------------
// Intercepts, fault calls and post-morph.

nmiNode *nmiMorphAtomic() { return nmiAlloc_ATOMIC(cxt().curPC, nullptr); }

void nmiMorphSegv(const void *handler) {
    nmiContext &c = cxt();
    nmiAlloc_SKIP_ANNUL(c.curPC, nullptr);
    nmiArgProcessor(c.curPC, nullptr);
    nmiCall(c.curPC, nullptr, handler, NMI_NOREG, 0, 0, 0);
    c.endBlock = 1;
    if (c.request) {
        c.request->attrs |= 0x1;
    }
}

void nmiMorphProcessorCall(const void *function) {
    nmiContext &c = cxt();
    nmiArgProcessor(c.curPC, nullptr);
    nmiCall(c.curPC, nullptr, function, NMI_NOREG, 0, 0, 0);
}

void nmiStartIntercept() {
    cxt().interceptStart = cxt().lastNode;
    cxt().interceptStarted = 1;
}

uint32_t nmiEndIntercept(uint32_t result, uint32_t replaces) {
    nmiContext &c = cxt();
    // Copied out first, because both bracket fields are reset on every path, including the early
    // return.
    nmiNode *start = c.interceptStart;
    bool added = c.lastNode != start;
    c.interceptStart = nullptr;
    c.interceptStarted = 0;
    if (!added) {
        return result;
    }
    uint32_t noReplace = c.blockAttrs & NMI_BA_NOREPLACE;
    // With NMI_BA_NOREPLACE clear the right side is 0, so any nonzero replaces takes this path and
    // 0 keeps the nodes.
    if (replaces > noReplace) {
        // Frees from the tail back to the mark, so nodes older than the bracket survive; a null
        // mark means the list was empty and everything goes.
        while (c.lastNode && c.lastNode != start) {
            nmiFreeNodeNoOptOk(c.lastNode);
        }
        c.interceptReturnNode = nmiAlloc_RETURN_I(c.curPC, nullptr, 17);
        return 10;
    }
    if (!noReplace) {
        nmiMorphAtomic();
    }
    if (c.attrsObject && (result & 2)) {
        c.attrsObject->iclass |= NMI_CLASS_OPAQUE_INT;
    }
    return result;
}

// nmiEndInstructionIntercept tests the same attribute bit, so an old mark is not compared as long
// as blockAttrs stays unchanged between the two calls.
void nmiStartInstructionIntercept() {
    if (!(cxt().blockAttrs & NMI_BA_NOREPLACE)) {
        cxt().instrInterceptStart = cxt().lastNode;
    }
}

bool nmiEndInstructionIntercept() {
    nmiContext &c = cxt();
    return !(c.blockAttrs & NMI_BA_NOREPLACE) && c.lastNode != c.instrInterceptStart;
}

void nmiMorphInterceptOSS(const void *function, uint64_t thisPC, uint32_t flags, const void *object,
                          const char *name, const void *userData, bool async) {
    nmiContext &c = cxt();
    uint64_t pc = c.curPC;
    const void *target = function;
    // The call goes to the common callback instead, and the real function becomes an extra first
    // argument, ahead of the processor. Without bit 0x10, async changes nothing.
    if (async && (flags & 0x10)) {
        nmiArgNatAddress(pc, nullptr, function);
        target = nmiExtGetAsyncInterceptCB();
    }
    nmiArgProcessor(pc, nullptr);
    nmiArgNatAddress(pc, nullptr, object);
    nmiArgUns64(pc, nullptr, thisPC);
    nmiArgNatAddress(pc, nullptr, name ? name : "(anonymous)");
    nmiArgNatAddress(pc, nullptr, userData);
    // Has to stay directly before the call: the node ahead of a marked call is the one
    // nmiMorphInterceptReturn changes to 1.
    nmiArgUns32(pc, nullptr, 0);
    nmiCall(pc, nullptr, target, NMI_NOREG, 0, 0, 1);
    if (flags & 0x2) {
        c.endBlock = 1;
    }
}

// Walks back from the last node and stops at the first one with another thisPC, so marked calls of
// earlier instructions keep their argument.
void nmiMorphInterceptReturn(void *context) {
    nmiContext &c = cxt();
    c.interceptReturn = context;
    c.interceptReturnNode = c.lastNode;
    uint64_t pc = c.curPC;
    for (nmiNode *n = c.lastNode; n && n->thisPC == pc; n = n->prev) {
        if (n->type == NMI_CALL && n->u.call.marker) {
            nmiNode *flag = n->prev;
            ZLK_ASSERT(flag && flag->type == NMI_ARG_C32, "wrong node type");
            flag->u.arg.u64 = 1;
        }
    }
}

void nmiSetPostMorphCxt(void *context) { cxt().postMorphCxt = context; }

void nmiPostMorph() {
    nmiContext &c = cxt();
    void *pending = c.postMorphCxt;
    if (pending) {
        // Cleared before the callback, so the context is delivered once and one set by the
        // callback itself is kept for next time.
        c.postMorphCxt = nullptr;
        nmiExtPostMorph(c.processor, pending, c.lastNode ? c.lastNode->thisPC : c.curPC);
    }
}

// ---------------------------------------------------------------------------------------------
// Flags and carry.

static void setFlags(uint64_t pc, const uint32_t (&effect)[5], uint8_t (&warned)[5],
                     const nmiFlagRegs *flags, const char *apiName, const char *opName) {
    if (!flags) {
        return;
    }
    for (uint32_t i = 0; i < NMI_FLAG_COUNT; i++) {
        nmiReg reg = nmiFlagOut(flags, i);
        if (!nmiRegIsReg(reg)) {
            continue;
        }
        bool negate = flags->negate & nmiNegateMask(i);
        uint8_t cond = nmiMapFlagToCondition(i, negate);
        switch (effect[i]) {
        case NMI_FE_CLEAR:
        case NMI_FE_SET: {
            // A flag stored inverted stores the inverse of the known value.
            uint8_t value = (uint8_t)((effect[i] == NMI_FE_SET) != negate);
            // NMI_AND clears CF, so a plain CF register gets 0 != 0, which is 0, and a negated one
            // gets 0 != 1, which is 1. The position is looked up again for each flag because the
            // previous pass may have added a node.
            nmiAlloc_SET_FLAG(pc, nmiAfterFlagNode(nullptr, reg.offset), reg, cond, 1, value,
                              nullptr, nullptr, 0);
            break;
        }
        case NMI_FE_RESULT:
            nmiAlloc_SET_FLAG(pc, nmiAfterFlagNode(nullptr, reg.offset), reg, cond, 0, 0, nullptr,
                              nullptr, 0);
            break;
        default:
            // warned belongs to the table row, so the message appears once per operation and flag,
            // and later requests are dropped silently.
            if (!warned[i]) {
                warned[i] = 1;
                iMessage("E", "NMI_FNS", "%s: flag %s is not set by %s - ignoring", apiName,
                         flagNames[i], opName);
            }
            break;
        }
    }
}

void nmiSetBinopFlags(uint64_t thisPC, uint32_t binop, const nmiFlagRegs *flags,
                      const char *apiName) {
    nmiBinopAttr &row = nmiBinopAttrs[binop];
    setFlags(thisPC, row.effect, row.warned, flags, apiName, nmiBinopText(binop));
}

void nmiSetUnopFlags(uint64_t thisPC, uint32_t unop, const nmiFlagRegs *flags,
                     const char *apiName) {
    nmiUnopAttr &row = nmiUnopAttrs[unop];
    setFlags(thisPC, row.effect, row.warned, flags, apiName, nmiUnopText(unop));
}

// Emits the node that prepares the carry input, or returns null when none is needed. NMI_ADD gives
// null. NMI_ADC reads the carryIn register if there is one and otherwise starts from a cleared
// carry. NMI_SHL does the same, but only when checkCarry is set and CF has an output register.
nmiNode *nmiGetBinopCarry(uint64_t thisPC, nmiNode *before, uint32_t binop,
                          const nmiFlagRegs *flags, bool checkCarry) {
    uint32_t kind = nmiBinopAttrs[binop].carryIn;
    if (kind == 0) {
        return nullptr;
    }
    if (kind == 2 && !(flags && checkCarry && nmiRegIsReg(flags->cf))) {
        return nullptr;
    }
    if (flags && nmiRegIsReg(flags->carryIn)) {
        return nmiAlloc_GET_CARRY(thisPC, before, flags->carryIn, (uint8_t)(flags->negate & 1));
    }
    return nmiAlloc_CLEAR_CARRY(thisPC, before);
}

// ---------------------------------------------------------------------------------------------
// Printing.

void nmiPrintNode(nmiNode *node) { iPrintf("    %s\n", nmiNodeText(node).c_str()); }

void nmiPrintNodes(bool disassemble) {
    nmiContext &c = cxt();
    nmiNode *node = c.firstNode;
    while (node) {
        uint64_t pc = node->thisPC;
        // The first node of a run shifts the printed address: thisPC 0x1000 with delta 0x20 shows
        // 0x1020. Grouping still goes by thisPC.
        uint64_t shown = pc + (node->linkInfo ? (uint64_t)node->linkInfo->delta : 0);
        const char *text = disassemble ? nmiExtDisassembleSim(c.processor, shown, 0) : "";
        iPrintf("\n0x%lx: %s\n", shown, text ? text : "");
        for (; node && node->thisPC == pc; node = node->next) {
            nmiPrintNode(node);
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Node-list queries.

nmiNode *nmiAfterNode(nmiNode *node) {
    uint64_t pc = node->thisPC;
    for (node = node->next; node && node->thisPC == pc; node = node->next) {
    }
    return node;
}

uint32_t nmiCountAddresses(nmiNode *first) {
    uint32_t count = 0;
    // Counts runs, not distinct values: addresses 0x10, 0x10, 0x14 give 2, but 0x10, 0x14, 0x10
    // give 3. A null list gives 0.
    for (nmiNode *n = first; n; n = nmiAfterNode(n)) {
        count++;
    }
    return count;
}

// The type decides which payload may be read, so a new node type that keeps its label in labelJump
// needs a case here.
nmiLabel *nmiGetTargetLabel(nmiNode *node) {
    switch (node->type) {
    case NMI_J_LABEL:
    case NMI_B_LABEL:
    case NMI_B_LABEL_FR:
    case NMI_TEST_RR_B_LABEL:
    case NMI_TEST_RC_B_LABEL:
    case NMI_COMPARE_RR_B_LABEL:
    case NMI_COMPARE_RC_B_LABEL:
    case NMI_TESTBIT_B_LABEL:
    case NMI_DJNZ_B_LABEL:
        return node->u.labelJump.label;
    default:
        return nullptr;
    }
}

// The result points into the node itself, so it lasts only as long as the node does.
nmiLoadStoreInfo *nmiGetNodeLSI(nmiNode *node) {
    switch (node->type) {
    case NMI_STORE_RRC:
    case NMI_STORE_CRC:
    case NMI_LOAD_RRC:
    case NMI_TRYSTORE_RC:
    case NMI_TRYLOAD_RC:
    case NMI_NOFLUSH_RC:
        return &node->u.mem.lsi;
    default:
        return nullptr;
    }
}

nmiLinkRecord *nmiGetNodeLinkInfo(nmiNode *node) {
    switch (node->type) {
    case NMI_J:
    case NMI_J_POST_DS:
    case NMI_JR:
    case NMI_JR_POST_DS:
    case NMI_B:
    case NMI_B_POST_DS:
    case NMI_BR:
    case NMI_BR_POST_DS:
        return &node->u.jump.link;
    default:
        return nullptr;
    }
}

// Bit 0 turns a condition into its opposite, so the plain codes need that bit clear for negate to
// have an effect.
uint8_t nmiMapFlagToCondition(uint32_t flag, bool negate) {
    static const uint8_t plain[NMI_FLAG_COUNT] = {NMI_COND_B, NMI_COND_P, NMI_COND_Z, NMI_COND_S,
                                                  NMI_COND_O};
    return (uint8_t)(plain[flag] | (negate ? 1 : 0));
}

// CF to OF use masks 2, 4, 8, 16 and 32; bit 0 is left for the carry input.
uint32_t nmiNegateMask(uint32_t flag) { return 2u << flag; }

// Keeps a run of flag nodes in ascending register order. With trailing offsets 1 and 5, offset 3
// returns the node at 5, so the new node lands between them; offset 7 returns before unchanged.
nmiNode *nmiAfterFlagNode(nmiNode *before, int64_t offset) {
    nmiNode *p = before ? before->prev : cxt().lastNode;
    nmiNode *position = before;
    while (p && p->type == NMI_SET_FLAG && p->u.setFlag.flag.offset >= offset) {
        position = p;
        p = p->prev;
    }
    return position;
}
