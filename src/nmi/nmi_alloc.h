// Contexts, the node allocator, labels and base keys, and the node constructors. Every
// constructor takes the instruction address and the node before which the new node goes (null:
// append), then its operands, and returns the node (null where a simplification made none).
#pragma once

#include <cstdint>

#include "nmi/nmi_node.h"

// ---------------------------------------------------------------------------------------------
// Component state and contexts.

void nmiInit(memoryPoolS *pool, void *triggerBreakpoint, void *fetchVolatile1, void *fetchVolatile2,
             void *fetchVolatile4, void *fetchVolatile8, void *checkVolatileFetch1,
             void *checkVolatileFetch2, void *checkVolatileFetch4, void *checkVolatileFetch8);
// The opcode-table order check of nmiInit, on any table (ends the run at the first wrong row).
void nmiCheckOpAttrs(const nmiOpAttrs *table);

// The new context is returned and also stored through out when out is not null. It does not become
// current; nmiSetContext does that, and until then the node functions do not see it.
nmiContext *nmiAllocNMIContext(nmiContext **out);
// Sets the caller's pointer to null, so a second call on the same variable does nothing; a null
// argument is accepted too. Nodes still linked to the context are not released with it.
void nmiFreeNMIContext(nmiContext **context);
// Returns the context that was current, so a caller that switches for a while can put it back
// afterwards. Null is accepted and leaves no current context, after which the node functions
// assert.
nmiContext *nmiSetContext(nmiContext *context);

// ---------------------------------------------------------------------------------------------
// Node allocator and list discipline.

nmiNode *allocNode(nmiType type);
// Allocates a node and inserts it at once. allocNode alone gives a node on no list, for a caller
// that holds it back for a while, as is done with labels.
nmiNode *newNode(uint64_t thisPC, nmiNode *before, nmiType type);
// Expects a node that is on no list. Its address must lie between those of its neighbours in the
// order the code runs, equality included; otherwise an assertion fails.
nmiNode *insertNode(nmiNode *node, uint64_t thisPC, nmiNode *before);
// Asserts that the node is not marked NMI_NF_NOOPT before freeing it, so removals made as an
// optimisation belong here.
void nmiFreeNode(nmiNode *node);
// Skips that check. Either way the node is recycled, so pointers to it must be dropped: a later
// allocNode, in whichever context, may return the same memory.
void nmiFreeNodeNoOptOk(nmiNode *node);
// The moved node takes the address of its new neighbour. The two arguments must be different
// nodes, because the node is unlinked before it is inserted again.
nmiNode *nmiRepositionNodeBefore(nmiNode *node, nmiNode *before);
nmiNode *nmiRepositionNodeAfter(nmiNode *node, nmiNode *after);
// The result can be passed on as the before argument, where null means append. It lies behind the
// starting node, or in front of it if that node is an exit belonging to thisPC.
nmiNode *getInsertPointMASK(nmiNode *after, uint64_t thisPC);

// ---------------------------------------------------------------------------------------------
// Base keys.

int64_t nmiGetKeyIndexContext(nmiContext *context, uint32_t key);
// The reverse of nmiGetIndexKey in the current context. Keys belong to one context: the same
// number may stand for another offset in a different one.
int64_t nmiGetKeyIndex(uint32_t key);
// Gives the same key for a repeated offset and claims a free one for a new offset. Offset 0 cannot
// be held, because zero marks a free entry.
uint32_t nmiGetIndexKey(int64_t offset);
// The memory-window base slot's offset from the processor structure (base key 1).
constexpr int64_t NMI_WINDOW_BASE_OFFSET = -8;

// ---------------------------------------------------------------------------------------------
// Labels.

nmiLabel *nmiNewLabel(uint32_t addICount);
// Differs from nmiNewLabel in the NMI_LF_LONG flag and the placeholder position. Both return a
// label that exists before it has a place in the code; nmiResolveLabel gives it one, once.
nmiLabel *nmiNewLongLabel(uint32_t addICount);
nmiNode *nmiResolveLabel(uint64_t thisPC, nmiNode *before, nmiLabel *label);
nmiNode *nmiLabelToNode(nmiLabel *label);
// The label belongs to the node and goes back to the shared free list when the node is freed, so
// it must not be kept longer than the node.
nmiLocalLabel *nmiNewLocalLabel(nmiNode *node);
void nmiFreeLocalLabels(nmiNode *node);

// ---------------------------------------------------------------------------------------------
// Constructors.

typedef nmiNode *nmiNodeP;
// A plain 64-bit integer, so the compiler does not notice an instruction address exchanged with a
// target, mask or return address in the calls below.
typedef uint64_t nmiAddr;

nmiNodeP nmiAlloc_NOP(nmiAddr pc, nmiNodeP before);
nmiNodeP nmiAlloc_TOUCH_R(nmiAddr pc, nmiNodeP before, nmiReg r, uint32_t bits);
nmiNodeP nmiAlloc_KILL_R(nmiAddr pc, nmiNodeP before, nmiReg r, uint32_t bits);
nmiNodeP nmiAlloc_WBI_R(nmiAddr pc, nmiNodeP before, nmiReg r, uint32_t bits);
nmiNodeP nmiAlloc_WRAP_R(nmiAddr pc, nmiNodeP before, nmiReg base, uint32_t vectorSize,
                         uint8_t wrapLow, uint8_t wrapHigh);
nmiNodeP nmiAlloc_MOVE_RR(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg rs, uint32_t bits);
// The destination width comes before the source width: widening 8 bits to 32 ends in 32, 8.
nmiNodeP nmiAlloc_MOVE_EXTEND_RR(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg rs, uint8_t sext,
                                 uint32_t dstBits, uint32_t srcBits);
nmiNodeP nmiAlloc_MOVE_RC(nmiAddr pc, nmiNodeP before, nmiReg rd, int64_t c, uint32_t bits);
nmiNodeP nmiAlloc_MOVE_RPC(nmiAddr pc, nmiNodeP before, nmiReg rd, uint32_t bits);
nmiNodeP nmiAlloc_MOVE_RPROC(nmiAddr pc, nmiNodeP before, nmiReg rd);
nmiNodeP nmiAlloc_MOVE_COND_RRR(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg rd,
                                uint8_t select, nmiReg rsEq, nmiReg rsNe, nmiReg flag);
// The argument order differs between the conditional moves. Here cNe comes before rsEq and select
// is last; in the RRR form select comes ahead of the sources and rsEq precedes rsNe.
nmiNodeP nmiAlloc_MOVE_COND_RRC(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg rd, int64_t cNe,
                                nmiReg rsEq, nmiReg flag, uint8_t select);
nmiNodeP nmiAlloc_MOVE_COND_RCC(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg rd, int64_t cEq,
                                int64_t cNe, nmiReg flag, uint8_t select);
nmiNodeP nmiAlloc_ZERO_RV(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg index, int32_t offset,
                          uint32_t scale, uint32_t check, uint32_t bits, uint32_t indexBits);
nmiNodeP nmiAlloc_MOVE_RRV(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg rs, nmiReg index,
                           int32_t offset, uint32_t scale, uint32_t check, uint32_t bits,
                           uint32_t indexBits);
nmiNodeP nmiAlloc_UNOP_RR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, uint32_t bits,
                          nmiReg rs);
nmiNodeP nmiAlloc_UNOP_RC(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, int64_t c,
                          uint32_t bits);
// The width stands between the destination and the sources in this form; the forms with a constant
// take it last.
nmiNodeP nmiAlloc_BINOP_RRR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, uint32_t bits,
                            nmiReg rs1, nmiReg rs2);
nmiNodeP nmiAlloc_BINOP_RRC(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, int64_t c,
                            nmiReg rs1, uint32_t bits);
// The constant is the first source here and the second in the RRC form, which matters for
// operations such as subtraction. Both take c ahead of the register, so the function's name tells
// the side, not the argument position.
nmiNodeP nmiAlloc_BINOP_RCR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, int64_t c,
                            nmiReg rs2, uint32_t bits);
nmiNodeP nmiAlloc_BINOP_RCC(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, int64_t c1,
                            int64_t c2, uint32_t bits);
// The width sits between the two destination registers, here and in DIVOP below.
nmiNodeP nmiAlloc_MULOP_RRR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rdH, uint32_t bits,
                            nmiReg rdL, nmiReg rs1, nmiReg rs2);
nmiNodeP nmiAlloc_DIVOP_RRR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rdQ, uint32_t bits,
                            nmiReg rdR, nmiReg rsH, nmiReg rsL, nmiReg rsD);
nmiNodeP nmiAlloc_COMPARE_RR(nmiAddr pc, nmiNodeP before, nmiReg rs1, nmiReg rs2, uint32_t bits);
nmiNodeP nmiAlloc_COMPARE_RC(nmiAddr pc, nmiNodeP before, nmiReg rs, int64_t c, uint32_t bits);
nmiNodeP nmiAlloc_COMPARE_CR(nmiAddr pc, nmiNodeP before, int64_t c, nmiReg rs, uint32_t bits);
nmiNodeP nmiAlloc_TEST_RR(nmiAddr pc, nmiNodeP before, nmiReg rs1, nmiReg rs2, uint32_t bits);
nmiNodeP nmiAlloc_TEST_RC(nmiAddr pc, nmiNodeP before, nmiReg rs, int64_t c, uint32_t bits);
// disp is unsigned, so a negative displacement arrives as its 32-bit two's complement: -8 becomes
// 0xfffffff8.
nmiNodeP nmiAlloc_LEA_RRRC(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg base, nmiReg index,
                           uint32_t disp, uint8_t scale, uint32_t bits);
nmiNodeP nmiAlloc_BITOP_VR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rv, uint32_t vbits,
                           nmiReg ri, uint32_t ibits);
nmiNodeP nmiAlloc_BASE_OFFSET(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg base, uint32_t bits);
nmiNodeP nmiAlloc_MOVE_FP_RR(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg rs, uint32_t dstType,
                             uint32_t srcType, uint32_t count, uint32_t rounding, nmiReg flags,
                             const pcFPUConfig *cfg, uint8_t loop);
nmiNodeP nmiAlloc_FUNOP_RR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, nmiReg rs,
                           uint32_t type, uint32_t count, uint32_t rounding, nmiReg flags,
                           const pcFPUConfig *cfg, uint8_t loop);
nmiNodeP nmiAlloc_FBINOP_RRR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, nmiReg rs1,
                             nmiReg rs2, uint32_t type, uint32_t count, uint32_t rounding,
                             nmiReg flags, const pcFPUConfig *cfg, uint8_t loop);
nmiNodeP nmiAlloc_FTERNOP_RRRR(nmiAddr pc, nmiNodeP before, uint32_t op, nmiReg rd, nmiReg rs1,
                               nmiReg rs2, nmiReg rs3, uint32_t type, uint32_t count,
                               uint32_t rounding, nmiReg flags, uint32_t option,
                               const pcFPUConfig *cfg, uint8_t loop);
// The four values come in the order UN, EQ, LT, GT and share the type of option in front of them,
// so exchanged arguments still compile.
nmiNodeP nmiAlloc_FCOMPARE_RR(nmiAddr pc, nmiNodeP before, nmiReg rd, nmiReg rs1, nmiReg rs2,
                              uint32_t dstBits, uint32_t type, uint32_t count, nmiReg flags,
                              uint32_t option, uint32_t valueUN, uint32_t valueEQ, uint32_t valueLT,
                              uint32_t valueGT, const pcFPUConfig *cfg, uint8_t loop);
nmiNodeP nmiAlloc_FSTART(nmiAddr pc, nmiNodeP before);
nmiNodeP nmiAlloc_FEND(nmiAddr pc, nmiNodeP before, uint32_t count, nmiReg flags,
                       const pcFPUConfig *cfg);
nmiNodeP nmiAlloc_STORE_RRC(nmiAddr pc, nmiNodeP before, int64_t offset, nmiReg base,
                            memDomain *domain, nmiReg value, uint32_t endian, uint32_t accessFlags,
                            uint32_t bits);
// The stored constant comes ahead of domain, whereas the register form takes its value after
// domain.
nmiNodeP nmiAlloc_STORE_CRC(nmiAddr pc, nmiNodeP before, int64_t offset, nmiReg base, int64_t value,
                            memDomain *domain, uint32_t endian, uint32_t accessFlags,
                            uint32_t bits);
// dstBits comes first, then memBits: a byte loaded into 32 bits ends in 32, 8. sext stands between
// endian and accessFlags, and these integer types convert silently into each other.
nmiNodeP nmiAlloc_LOAD_RRC(nmiAddr pc, nmiNodeP before, int64_t offset, nmiReg rd,
                           memDomain *domain, nmiReg base, uint32_t endian, uint8_t sext,
                           uint32_t accessFlags, uint32_t dstBits, uint32_t memBits);
nmiNodeP nmiAlloc_TRYSTORE_RC(nmiAddr pc, nmiNodeP before, int64_t offset, nmiReg base,
                              memDomain *domain, uint32_t accessFlags, uint32_t bits);
nmiNodeP nmiAlloc_TRYLOAD_RC(nmiAddr pc, nmiNodeP before, int64_t offset, nmiReg base,
                             memDomain *domain, uint32_t accessFlags, uint32_t bits);
nmiNodeP nmiAlloc_PRELOAD_RC(nmiAddr pc, nmiNodeP before, int64_t offset, nmiReg base,
                             memDomain *domain, uint32_t kind);
nmiNodeP nmiAlloc_NOFLUSH_RC(nmiAddr pc, nmiNodeP before, int64_t offset, nmiReg base,
                             memDomain *domain, uint32_t bits);
nmiNodeP nmiAlloc_OPT_MEM_WINDOW(nmiAddr pc, nmiNodeP before, nmiReg addrReg, uint32_t windowBits,
                                 int64_t low, int64_t high, const void *region, uint8_t align);
nmiNodeP nmiAlloc_OPT_MEM_KILL(nmiAddr pc, nmiNodeP before);
nmiNodeP nmiAlloc_PREPARE_DS(nmiAddr pc, nmiNodeP before, uint64_t addressMask, uint8_t dsState);
nmiNodeP nmiAlloc_J(nmiAddr pc, nmiNodeP before, uint64_t target, uint64_t addressMask,
                    uint64_t returnAddr, uint32_t hint, nmiReg linkReg, uint64_t linkValue);
nmiNodeP nmiAlloc_J_ENTER_DSC(nmiAddr pc, nmiNodeP before, uint64_t next);
nmiNodeP nmiAlloc_J_ENTER_DSR(nmiAddr pc, nmiNodeP before, nmiReg reg, uint64_t addressMask);
nmiNodeP nmiAlloc_J_EXIT_DS(nmiAddr pc, nmiNodeP before, uint64_t next);
// The PRE_DS and POST_DS pair shares out the operands of J: linkReg goes to this half and
// linkValue to the other, while target, addressMask, returnAddr and hint are given to both.
nmiNodeP nmiAlloc_J_PRE_DS(nmiAddr pc, nmiNodeP before, uint64_t target, uint64_t addressMask,
                           uint64_t returnAddr, uint32_t hint, nmiReg linkReg);
nmiNodeP nmiAlloc_J_POST_DS(nmiAddr pc, nmiNodeP before, uint64_t target, uint64_t addressMask,
                            uint64_t returnAddr, uint32_t hint, uint64_t linkValue);
// linkReg comes before hint here, the reverse of J.
nmiNodeP nmiAlloc_JR(nmiAddr pc, nmiNodeP before, nmiReg target, uint64_t addressMask,
                     uint64_t returnAddr, nmiReg linkReg, uint32_t hint, uint64_t linkValue);
nmiNodeP nmiAlloc_JR_PRE_DS(nmiAddr pc, nmiNodeP before, nmiReg target, uint64_t addressMask,
                            uint64_t returnAddr, nmiReg linkReg, uint32_t hint);
nmiNodeP nmiAlloc_JR_POST_DS(nmiAddr pc, nmiNodeP before, nmiReg target, uint64_t addressMask,
                             uint64_t returnAddr, uint32_t hint, uint64_t linkValue);
nmiNodeP nmiAlloc_B(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t select, uint64_t next,
                    uint64_t target, uint64_t addressMask, uint64_t returnAddr, nmiReg linkReg,
                    uint32_t hint, uint64_t linkValue);
nmiNodeP nmiAlloc_B_PRE_DS(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t select,
                           uint64_t target, uint64_t addressMask, uint64_t returnAddr,
                           nmiReg linkReg, uint32_t hint);
// Has no flag argument: flag is given to the PRE_DS half and select to both, while fallThrough is
// asked for here and not there.
nmiNodeP nmiAlloc_B_POST_DS(nmiAddr pc, nmiNodeP before, uint8_t select, uint64_t fallThrough,
                            uint64_t target, uint64_t addressMask, uint64_t returnAddr,
                            uint32_t hint, uint64_t linkValue);
nmiNodeP nmiAlloc_BR(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t select, uint64_t next,
                     nmiReg target, uint64_t addressMask, uint64_t returnAddr, nmiReg linkReg,
                     uint32_t hint, uint64_t linkValue);
// addressMask comes before the target register here, unlike in BR and JR_PRE_DS.
nmiNodeP nmiAlloc_BR_PRE_DS(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t select,
                            uint64_t addressMask, nmiReg target, uint64_t returnAddr,
                            nmiReg linkReg, uint32_t hint);
nmiNodeP nmiAlloc_BR_POST_DS(nmiAddr pc, nmiNodeP before, uint8_t select, uint64_t fallThrough,
                             nmiReg target, uint64_t addressMask, uint64_t returnAddr,
                             uint32_t hint, uint64_t linkValue);
nmiNodeP nmiAlloc_DS_TARGET(nmiAddr pc, nmiNodeP before, nmiReg rd, uint32_t kind);
nmiNodeP nmiAlloc_SKIP_J(nmiAddr pc, nmiNodeP before, uint64_t target);
nmiNodeP nmiAlloc_SKIP_B(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t select, uint64_t target);
nmiNodeP nmiAlloc_SKIP_ANNUL(nmiAddr pc, nmiNodeP before);
nmiNodeP nmiAlloc_J_LABEL(nmiAddr pc, nmiNodeP before, nmiLabel *label);
nmiNodeP nmiAlloc_B_LABEL(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t select,
                          nmiLabel *label);
nmiNodeP nmiAlloc_B_LABEL_FR(nmiAddr pc, nmiNodeP before, uint8_t select, nmiLabel *label);
// The label stands between the two registers, and likewise in COMPARE_RR_B_LABEL and
// TESTBIT_B_LABEL; the forms with a constant take it after the constant.
nmiNodeP nmiAlloc_TEST_RR_B_LABEL(nmiAddr pc, nmiNodeP before, uint8_t cond, nmiReg rs1,
                                  nmiLabel *label, nmiReg rs2, uint32_t bits);
nmiNodeP nmiAlloc_TEST_RC_B_LABEL(nmiAddr pc, nmiNodeP before, uint8_t cond, nmiReg rs, int64_t c,
                                  nmiLabel *label, uint32_t bits);
nmiNodeP nmiAlloc_COMPARE_RR_B_LABEL(nmiAddr pc, nmiNodeP before, uint8_t cond, nmiReg rs1,
                                     nmiLabel *label, nmiReg rs2, uint32_t bits);
nmiNodeP nmiAlloc_COMPARE_RC_B_LABEL(nmiAddr pc, nmiNodeP before, uint8_t cond, nmiReg rs,
                                     int64_t c, nmiLabel *label, uint32_t bits);
nmiNodeP nmiAlloc_TESTBIT_B_LABEL(nmiAddr pc, nmiNodeP before, uint8_t select, nmiReg rv,
                                  nmiLabel *label, nmiReg ri, uint32_t vbits, uint32_t ibits);
nmiNodeP nmiAlloc_DJNZ_B_LABEL(nmiAddr pc, nmiNodeP before, nmiReg counter, nmiLabel *label,
                               uint32_t bits);
nmiNodeP nmiAlloc_CLEAR_CARRY(nmiAddr pc, nmiNodeP before);
nmiNodeP nmiAlloc_GET_CARRY(nmiAddr pc, nmiNodeP before, nmiReg r, uint8_t invert);
nmiNodeP nmiAlloc_SET_FLAG(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t cond,
                           uint8_t constFlag, uint8_t value, nmiNodeP link1, nmiNodeP link2,
                           uint32_t replacedOp);
// The nmiArg functions name neither a call nor an argument number; like the other constructors
// they take the address and the place in the list.
nmiNodeP nmiArgProcessor(nmiAddr pc, nmiNodeP before);
nmiNodeP nmiArgDomain(nmiAddr pc, nmiNodeP before, uint8_t data);
nmiNodeP nmiArgUns32(nmiAddr pc, nmiNodeP before, uint32_t value);
// A negative int passed here is sign-extended first, so -1 becomes 64 one bits; nmiArgUns32
// receives 0xffffffff.
nmiNodeP nmiArgUns64(nmiAddr pc, nmiNodeP before, uint64_t value);
nmiNodeP nmiArgFlt64(nmiAddr pc, nmiNodeP before, double value);
nmiNodeP nmiArgReg(nmiAddr pc, nmiNodeP before, uint32_t bits, uint32_t slotClass, nmiReg r,
                   uint8_t sext);
nmiNodeP nmiArgRegP(nmiAddr pc, nmiNodeP before, uint32_t usage, uint32_t bits, nmiReg r);
nmiNodeP nmiArgRegSimAddress(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg r);
nmiNodeP nmiArgSimAddress(nmiAddr pc, nmiNodeP before, uint64_t address);
// offset is a byte, so a value above 255 is cut to its low 8 bits: 260 becomes 4.
nmiNodeP nmiArgSimPC(nmiAddr pc, nmiNodeP before, uint32_t bits, uint8_t offset);
nmiNodeP nmiArgNatAddress(nmiAddr pc, nmiNodeP before, const void *pointer);
// function is an untyped pointer, so a function needs an explicit cast, and the compiler cannot
// compare its signature with the arguments given.
nmiNodeP nmiCall(nmiAddr pc, nmiNodeP before, const void *function, nmiReg result,
                 uint32_t resultBits, uint32_t callFlags, uint8_t marker);
nmiNodeP nmiAlloc_IDLE(nmiAddr pc, nmiNodeP before);
// Marks the instruction at pc atomic (the node: where to start looking back; null: the last).
nmiNodeP nmiAlloc_ATOMIC(nmiAddr pc, nmiNodeP node);
nmiNodeP nmiAlloc_RETURN_I(nmiAddr pc, nmiNodeP before, uint32_t code);
nmiNodeP nmiAlloc_RETURN_D(nmiAddr pc, nmiNodeP before, uint32_t code);
nmiNodeP nmiAlloc_COUNTDOWN(nmiAddr pc, nmiNodeP before, nmiReg keyReg, uint32_t keyBits,
                            uint32_t count, uint8_t dsFlag, uint32_t checkMode);
nmiNodeP nmiAlloc_COUNTUP1(nmiAddr pc, nmiNodeP before, nmiReg flag, uint8_t select);
// The mask nodes go to the mask insertion point found from `after` (null: the last node).
nmiNodeP nmiAlloc_BLOCKMASK(nmiAddr pc, nmiNodeP after, uint32_t bits, nmiReg reg, uint32_t mask);
nmiNodeP nmiAlloc_PARENTMASK(nmiAddr pc, nmiNodeP after, uint32_t mask);
nmiNodeP nmiAlloc_ICOUNT(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg rd);
nmiNodeP nmiAlloc_OPTFENCE(nmiAddr pc, nmiNodeP before, uint32_t kind);
nmiNodeP nmiAlloc_NOMERGE(nmiAddr pc, nmiNodeP before);
nmiNodeP nmiAlloc_CONN_GET_RB(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg rd, uint32_t peek,
                              nmiReg conn, const void *pointer);
// The RB forms of get and put end in a pointer; the RNB forms take a flag register in its place.
nmiNodeP nmiAlloc_CONN_GET_RNB(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg rd, uint32_t peek,
                               nmiReg conn, nmiReg flag);
nmiNodeP nmiAlloc_CONN_PUT_RB(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg conn, nmiReg value,
                              const void *pointer);
nmiNodeP nmiAlloc_CONN_PUT_RNB(nmiAddr pc, nmiNodeP before, uint32_t bits, nmiReg conn,
                               nmiReg value, nmiReg flag);
nmiNodeP nmiAlloc_MRU_SET(nmiAddr pc, nmiNodeP before, const void *set);

// Instruction-bus widths of the dictionary being translated (64 without one).
uint32_t nmiGetIBusBitsVA();
// Both widths depend on the current context, so the answer can change with nmiSetContext.
uint32_t nmiGetIBusBitsPA();
