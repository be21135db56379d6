// Instruction attributes: what one simulated instruction reads, writes, fetches and accesses and
// where it may go next, found by morphing it privately and reading the nodes. Address
// expressions are small trees that can be printed and evaluated against the live processor.
#pragma once

#include <cstdint>

#include "nmi/nmi_driver.h"
#include "nmi/nmi_node.h"

struct amBlockRequest;
struct memDomain;
struct vmiRegInfoS;
typedef const struct vmiRegInfoS *nmiRegDescCP;

// Requested-attribute bits.
constexpr uint32_t NMI_IA_NODES = 1u << 0;
constexpr uint32_t NMI_IA_READ_REGS = 1u << 1;
constexpr uint32_t NMI_IA_WRITTEN_REGS = 1u << 2;
constexpr uint32_t NMI_IA_READ_RANGES = 1u << 3;
constexpr uint32_t NMI_IA_WRITTEN_RANGES = 1u << 4;
constexpr uint32_t NMI_IA_FETCH = 1u << 5;
constexpr uint32_t NMI_IA_NEXT_PC = 1u << 6;
constexpr uint32_t NMI_IA_MEM_ACCESS = 1u << 7;

// Memory-access types.
enum nmiMemAccessType : uint32_t {
    NMI_MA_LOAD,
    NMI_MA_STORE,
    NMI_MA_PRELOAD_LOAD,
    NMI_MA_PRELOAD_STORE,
    NMI_MA_PRELOAD_FETCH,
};

// Address-expression kinds.
enum nmiAddrExpKind : uint32_t {
    NMI_AE_UNHANDLED,
    NMI_AE_CONST,
    NMI_AE_REG,
    NMI_AE_EXTEND,
    NMI_AE_UNOP,
    NMI_AE_BINOP,
    NMI_AE_LOAD,
};

struct nmiAddrExp {
    uint32_t kind;
    uint32_t bits;
    uint64_t value;      // constant
    nmiRegDescCP reg;    // register (null: no register at that place)
    uint8_t sext;        // extension
    uint32_t op;         // unary and binary operations
    const char *opName;
    nmiAddrExp *child1;  // extension, operations, load address
    nmiAddrExp *child2;  // binary operations
    memDomain *domain;   // load
};

struct nmiRegList {
    nmiRegList *next;
    nmiRegDescCP reg;
    void *interceptContext;
    void *userData;
};

struct nmiNextPC {
    nmiNextPC *next;
    nmiAddrExp *exp;
    int64_t offset;
    uint32_t hint;
    uint8_t delaySlot;
    void *userData;
};

struct nmiMemAccess {
    nmiMemAccess *next;
    memDomain *domain;
    nmiAddrExp *exp;
    nmiRegList *firstDepend;
    uint32_t type;
    uint32_t memBits;
    void *userData;
};

// Adds a register to a list unless it is there: entries without an intercept context come first,
// those with one stay at the end (processor null: no context is looked up).
void nmiAttrsAddReg(vmiProcessorP processor, nmiRegList **list, nmiRegDescCP reg);

nmiInstructionAttrs *nmiGetInstructionAttrs(vmiProcessorP processor, amBlockRequest *request,
                                            uint32_t requested, bool optimise);
void nmiFreeInstructionAttrs(nmiInstructionAttrs *attrs);
void nmiPrintInstructionAttrs(nmiInstructionAttrs *attrs);
bool nmiEvaluateAddrExp(nmiInstructionAttrs *attrs, nmiAddrExp *exp, void *result);
// The same for a processor given directly (the run-time library's entry has no object).
bool nmiEvaluateAddrExpProcessor(vmiProcessorP processor, nmiAddrExp *exp, void *result);
bool nmiEvaluateInstructionCondition(nmiInstructionAttrs *attrs);

void nmiSetInstructionAttrsUserData(nmiInstructionAttrs *attrs, void *userData);
void *nmiGetInstructionAttrsUserData(nmiInstructionAttrs *attrs);
uint64_t nmiGetInstructionClass(nmiInstructionAttrs *attrs);
uint32_t nmiGetInstructionCondition(nmiInstructionAttrs *attrs);

nmiFetchRecord *nmiGetFirstFetchRecord(nmiInstructionAttrs *attrs);
nmiFetchRecord *nmiGetNextFetchRecord(nmiFetchRecord *record);
uint64_t nmiGetFetchRecordLow(nmiFetchRecord *record);
uint64_t nmiGetFetchRecordHigh(nmiFetchRecord *record);
const uint8_t *nmiGetFetchRecordBytes(nmiFetchRecord *record);
void nmiSetFetchRecordUserData(nmiFetchRecord *record, void *userData);
void *nmiGetFetchRecordUserData(nmiFetchRecord *record);

struct mrRange *nmiGetFirstReadRange(nmiInstructionAttrs *attrs);
struct mrRange *nmiGetFirstWrittenRange(nmiInstructionAttrs *attrs);

nmiRegList *nmiGetFirstReadReg(nmiInstructionAttrs *attrs);
nmiRegList *nmiGetFirstWrittenReg(nmiInstructionAttrs *attrs);
nmiRegList *nmiGetRegListNext(nmiRegList *entry);
nmiRegDescCP nmiGetRegListReg(nmiRegList *entry);
void nmiSetRegListUserData(nmiRegList *entry, void *userData);
void *nmiGetRegListUserData(nmiRegList *entry);

nmiNextPC *nmiGetFirstNextPC(nmiInstructionAttrs *attrs);
nmiNextPC *nmiGetNextNextPC(nmiNextPC *record);
nmiAddrExp *nmiGetNextPCAddrExp(nmiNextPC *record);
int64_t nmiGetNextPCOffset(nmiNextPC *record);
uint32_t nmiGetNextPCHint(nmiNextPC *record);
uint8_t nmiGetNextPCDS(nmiNextPC *record);
void nmiSetNextPCUserData(nmiNextPC *record, void *userData);
void *nmiGetNextPCUserData(nmiNextPC *record);

nmiMemAccess *nmiGetFirstMemAccess(nmiInstructionAttrs *attrs);
nmiMemAccess *nmiGetNextMemAccess(nmiMemAccess *record);
memDomain *nmiGetMemAccessDomain(nmiMemAccess *record);
nmiAddrExp *nmiGetMemAccessAddrExp(nmiMemAccess *record);
nmiRegList *nmiGetMemAccessFirstDepend(nmiMemAccess *record);
uint32_t nmiGetMemAccessLoad(nmiMemAccess *record);
uint32_t nmiGetMemAccessMemBits(nmiMemAccess *record);
void nmiSetMemAccessUserData(nmiMemAccess *record, void *userData);
void *nmiGetMemAccessUserData(nmiMemAccess *record);
