// Node dumps: one golden per family of nodes, as the translator prints a block.
#include <cstring>

#include "common/test_support.h"
#include "nmi/nmi_fixture.h"
#include "nmi/nmi_services.h"
#include "nmi/nmimt.h"

namespace {

using NmiDumpTest = NmiTest;

// Returns a copy with the extra bits ORed in: the offset and any bits already set stay, and the
// caller's register is unchanged.
nmiReg marked(nmiReg r, uint64_t marks) { return {r.offset, r.info | marks}; }

TEST_F(NmiDumpTest, MovesAndIntegerOperations) {
    uint32_t key = nmiGetIndexKey(200);
    // The dump shows both parts of this register after its own offset: B:200 is the number the key
    // was made from, S:8 the delta applied here.
    nmiReg keyed = nmiRegWithPartDelta({16, NMI_INFO_REG | key}, 8);
    nmiAlloc_NOP(0x1000, nullptr);
    // The marks change only the printed prefix: the destination's two marks come out as -# and the
    // source's two as ~@, in front of the usual width and offset.
    nmiAlloc_MOVE_RR(0x1000, nullptr, marked(R(8), NMI_REG_NEG_MARK | (1 << NMI_REG_CLASS_SHIFT)),
                     marked(T(-40), NMI_REG_PREFER_B | (2 << NMI_REG_CLASS_SHIFT)), 32);
    nmiAlloc_MOVE_RR(0x1000, nullptr, keyed, NMI_FUNCRESULT, 64);
    nmiAlloc_MOVE_EXTEND_RR(0x1000, nullptr, R(8), R(16), 1, 64, 16);
    // Compared with the line above, the 0 selects zext instead of sext. Setting optimizedAway does
    // not hide the node; it is still printed, with that note in front.
    nmiAlloc_MOVE_EXTEND_RR(0x1000, nullptr, R(8), R(16), 0, 32, 8)->u.moveExtend.optimizedAway = 1;
    nmiAlloc_MOVE_RPC(0x1000, nullptr, R(8), 32);
    nmiAlloc_MOVE_RPROC(0x1000, nullptr, R(40));
    // The constant comes before the register in the argument list, but it is the value for the
    // false outcome: the golden reads (R8:1==1) ? R32:16 : -3.
    nmiAlloc_MOVE_COND_RRC(0x1000, nullptr, 32, R(8), -3, R(16), R(1), 1);
    nmiAlloc_MOVE_COND_RCC(0x1000, nullptr, 16, R(8), 1, 2, R(1), 0);
    nmiAlloc_UNOP_RC(0x1000, nullptr, NMI_CLZ, R(8), 12, 32);
    nmiAlloc_CLEAR_CARRY(0x1000, nullptr);
    nmiAlloc_GET_CARRY(0x1000, nullptr, R(0), 1);
    nmiAlloc_BINOP_RCC(0x1000, nullptr, NMI_RCL, R(8), 5, 7, 8);
    nmiAlloc_BINOP_RRC(0x1000, nullptr, NMI_ADD, R(8), 16, R(8), 64)->u.binop.windowBase = 1;
    nmiNode *z = nmiAlloc_SET_FLAG(0x1000, nullptr, R(2), NMI_COND_NZ, 0, 0, nullptr, nullptr, 0);
    // This node takes z as an argument, and the golden then shows RC:1 on the line of z and no
    // count on this one.
    nmiAlloc_SET_FLAG(0x1000, nullptr, R(3), NMI_COND_S, 1, 1, z, nullptr, NMI_SUB);
    nmiAlloc_LEA_RRRC(0x1000, nullptr, R(8), R(16), R(24), 0, 8, 64);
    nmiAlloc_BITOP_VR(0x1000, nullptr, NMI_BTC, R(64), 128, R(8), 8);
    nmiAlloc_BASE_OFFSET(0x1000, nullptr, R(8), marked(R(200), 2 << NMI_REG_BASEKEY_SHIFT), 32);
    nmiAlloc_COMPARE_CR(0x1000, nullptr, -1, R(8), 64);
    nmiAlloc_TEST_RC(0x1000, nullptr, R(8), 0x80, 8);
    // The raw string opens with a newline because the dump puts one before each block header. The
    // header also ends in a space after the colon, so an editor that strips trailing blanks breaks
    // these tests.
    EXPECT_EQ(dump(), R"(
0x1000: 
    nop
    -#R32:8 = ~@T32:-40
    R64:16(B:200,S:8) = VMI_FUNCRESULT
    R64:8 = sext(R16:16)
    R32:8 = optimized away zext(R8:16)
    R32:8 = simPC
    R64:40 = processor
    R32:8 = (R8:1==1) ? R32:16 : -3
    R16:8 = (R8:1==0) ? 1 : 2
    R32:8 = unop(CLZ, 12)
    CY = 0
    CY = !R8:0
    R8:8 = binop(RCL, 5, 7)
    R64:8 = binop(ADD, R64:8, 16, WINDOW BASE)
    R8:2 = NZ RC:1
    R8:3 = S:1
    R64:8 = lea(R64:16, R64:24, 8)
    btc(R128:64, R8:8)
    R32:8 = offset(R64:200)
    compare(-1, R64:8)
    test(R8:8, 128)
)");
}

TEST_F(NmiDumpTest, MemoryAccesses) {
    // The domain is a made-up address and not an object, so nothing reached from this test may
    // read through it.
    cxt->dataDomain = (memDomain *)0x20;
    nmiAlloc_NOP(0x1000, nullptr);
    nmiNode *store = nmiAlloc_STORE_RRC(0x1000, nullptr, -8, R(8), nullptr, R(16), 0, 0, 32);
    store->u.mem.lsi.marks = NMI_LSM_SP;
    // Without a base register the address prints as (0). The constant -1 is printed at its full 64
    // bits, in decimal and hex, although the access is 16 bits wide.
    nmiAlloc_STORE_CRC(0x1000, nullptr, 0, NMI_NOREG, -1, nullptr, 0, 0, 16);
    // The last two arguments are the register width and the memory width: 32 and 8 print a zext
    // from 8 bits, while the tied load below, with 32 and 32, prints no extension.
    nmiAlloc_LOAD_RRC(0x1000, nullptr, 4, R(24), nullptr, R(8), 0, 0, 0, 32, 8);
    nmiAlloc_TRYSTORE_RC(0x1000, nullptr, 0, R(8), nullptr, 0, 64);
    nmiAlloc_NOFLUSH_RC(0x1000, nullptr, 12, R(8), nullptr, 32);
    nmiAlloc_PRELOAD_RC(0x1000, nullptr, 0, R(8), nullptr, 1);
    static const uint32_t table[4] = {};
    static uint32_t state;
    // Entry 0 prints as next and entry 1 as current, which is why the snprintf arguments below
    // name state before table.
    static const void *set[2] = {table, &state};
    nmiNode *mru = nmiAlloc_MRU_SET(0x1000, nullptr, set);
    nmiNode *tied = nmiAlloc_LOAD_RRC(0x1000, nullptr, 0, R(24), nullptr, R(8), 0, 0, 0, 32, 32);
    tied->u.mem.lsi.mruNode = mru;
    tied->u.mem.lsi.marks = NMI_LSM_MS;
    nmiNode *window = nmiAlloc_OPT_MEM_WINDOW(0x1000, nullptr, R(8), 32, -16, 240, nullptr, 2);
    // 5 is 101 in binary and appears in the golden as L=T S=F 1B=T.
    window->u.window.windowFlags = 5;
    window->u.window.flags |= 8;
    window->u.window.addrBits = 32;
    nmiAlloc_OPT_MEM_KILL(0x1000, nullptr);
    // The MRU addresses are known only at run time, so this golden is a format string: a literal
    // percent sign in it would have to be doubled, and text beyond 1023 characters would be cut
    // and fail the comparison.
    char expected[1024];
    snprintf(expected, sizeof(expected), R"(
0x1000: 
    nop
    STORE -8(R32:8) = R32:16 SPY/MSN
    STORE (0)c16 (18446744073709551615/0xffffffffffffffff) 16-bit SPN/MSN
    LOAD R32:24 = 4(R32:8) zext 8-bit SPN/MSN
    TRYSTORE 64 (R32:8)
    NOFLUSH 32 12(R32:8)
    PRELOAD store (R32:8)
    MRU(current=%p next=%p)
    LOAD R32:24 = (R32:8) SPN/MSY (MRU(current=%p next=%p))
    memWindow bits=32 align=2 window=(-16:240)(R32:8)!L=T S=F 1B=T base=R64:-8
    ~memWindow base=~T64:-8
)",
             (void *)&state, (void *)table, (void *)&state, (void *)table);
    EXPECT_EQ(dump(), expected);
}

TEST_F(NmiDumpTest, JumpsAndLabels) {
    nmiAlloc_NOP(0x1000, nullptr);
    nmiNode *j =
        nmiAlloc_J(0x1000, nullptr, 0x2000, 0, 0x1004, NMI_HINT_CALL | NMI_HINT_RELATIVE, R(4), 0);
    j->u.jump.link.spinICount = 2;
    j->u.jump.link.addICount = 3;
    j->u.jump.exitDS = 1;
    // The link address is 0 and there is no link register, yet the golden has link:0x0. The three
    // jumps after it, which lack the call hint, print no link at all.
    nmiAlloc_J_PRE_DS(0x1000, nullptr, 0x2000, 0, 0, NMI_HINT_RETURN | NMI_HINT_CALL, NMI_NOREG);
    nmiAlloc_JR_PRE_DS(0x1000, nullptr, R(8), 0, 0, NMI_NOREG, NMI_HINT_INT);
    nmiAlloc_B_PRE_DS(0x1000, nullptr, R(1), 1, 0x2000, 0, 0, NMI_NOREG, 0);
    nmiAlloc_BR_PRE_DS(0x1000, nullptr, R(1), 0, 0, R(8), 0, NMI_NOREG, 0);
    nmiAlloc_DS_TARGET(0x1000, nullptr, R(8), 0);
    // 0xd3 is 1101 0011 in binary: the low digit gives bDelta 3, the 01 above it iDelta 1, and the
    // two top bits the annul flags.
    nmiAlloc_PREPARE_DS(0x1000, nullptr, 0, 0xd3);
    nmiAlloc_SKIP_B(0x1000, nullptr, R(1), 0, 0x1004)->u.skip.exitDS = 1;
    nmiAlloc_J_ENTER_DSR(0x1000, nullptr, R(8), 0);
    // curPC and the address given to the nodes move on together, and the dump starts a second
    // block at 0x1004.
    cxt->curPC = 0x1004;
    nmiAlloc_NOP(0x1004, nullptr);
    nmiLabel *label = nmiNewLabel(4);
    // The label is printed before its jumps but with refCount:4, the number of label jumps
    // allocated below, because the dump is taken once all nodes exist. Adding or removing such a
    // jump changes this line of the golden.
    nmiResolveLabel(0x1004, nullptr, label);
    label->flags |= NMI_LF_BACKWARD;
    nmiNode *b = nmiAlloc_B_LABEL(0x1004, nullptr, R(1), 1, label);
    b->u.labelJump.nextFlag = 1;
    nmiAlloc_COMPARE_RR_B_LABEL(0x1004, nullptr, NMI_COND_LE, R(8), label, R(16), 32);
    nmiAlloc_TEST_RR_B_LABEL(0x1004, nullptr, NMI_COND_NZ, R(8), label, R(16), 16);
    nmiAlloc_J_LABEL(0x1004, nullptr, label);
    nmiAlloc_SKIP_J(0x1004, nullptr, 0x1008);
    nmiAlloc_J_POST_DS(0x1004, nullptr, 0x2000, 0, 0, 0, 0);
    EXPECT_EQ(dump(), R"(
0x1000: 
    nop
    jmp 0x2000 link:R32:4=0x1004 hint:call (relative) spinICount:2 addICount:3 exit-delay-slot
    jmp_pre 0x2000 link:0x0 hint:callreturn
    jmpi_pre R32:8  hint:int
    jmpif_pre R8:1==1 0x2000 
    jmpifi_pre R8:1==0 R32:8 
    R32:8 = target
    prepare_ds bDelta:3 iDelta:1 annulT:1 annulNT:1
    skipif R8:1==0 0x1004 exit-delay-slot
    jmp_enter_ds R32:8

0x1004: 
    nop
    label_0 (refCount:4 startBasic:F backward=T addICount:4)
    jmpif R8:1==1 label_0 next:Y branch:N
    jmpif R32:8 - R32:16 => LE label_0 next:N branch:N
    jmpif R16:8 & R16:16 => NZ label_0 next:N branch:N
    jmp label_0
    skip 0x1008
    jmp_post 0x2000 
)");
}

TEST_F(NmiDumpTest, CallsCountersAndBlockControl) {
    nmiAlloc_NOP(0x1000, nullptr);
    // With argFlags cleared the slot prints as S0, while the arguments left alone print as R. The
    // number goes up by one per argument in the order of these calls, so reordering them renumbers
    // the golden.
    nmiArgProcessor(0x1000, nullptr)->u.arg.argFlags = 0;
    nmiArgDomain(0x1000, nullptr, 1);
    nmiArgUns32(0x1000, nullptr, 7);
    nmiArgUns64(0x1000, nullptr, 1ULL << 40);
    nmiArgFlt64(0x1000, nullptr, 0.5);
    nmiArgRegSimAddress(0x1000, nullptr, 32, R(8));
    nmiArgRegP(0x1000, nullptr, 2, 32, R(8));
    nmiArgSimAddress(0x1000, nullptr, 0x8000);
    nmiArgSimPC(0x1000, nullptr, 32, 4);
    nmiArgNatAddress(0x1000, nullptr, (void *)0x4d2);
    // The target is only printed, never called, so any number will do.
    nmiCall(0x1000, nullptr, (void *)0xbeef, NMI_NOREG, 0, 0, 0);
    nmiAlloc_TOUCH_R(0x1000, nullptr, R(8), 16);
    nmiAlloc_KILL_R(0x1000, nullptr, R(8), 16);
    nmiAlloc_WBI_R(0x1000, nullptr, R(8), 16);
    nmiAlloc_WRAP_R(0x1000, nullptr, R(200), 128, 0, 1);
    nmiAlloc_ZERO_RV(0x1000, nullptr, R(64), R(8), 3, 2, 2, 256, 32);
    nmiAlloc_ICOUNT(0x1000, nullptr, 64, R(8));
    nmiAlloc_COUNTUP1(0x1000, nullptr, R(1), 1);
    nmiAlloc_PARENTMASK(0x1000, nullptr, 2);
    nmiAlloc_OPTFENCE(0x1000, nullptr, 1);
    nmiAlloc_NOMERGE(0x1000, nullptr);
    cxt->blockAttrs = NMI_BA_ATOMICS;
    // This node is allocated after nomerge, but the golden has it directly behind the nop: it does
    // not go to the end of the list like its neighbours.
    nmiAlloc_ATOMIC(0x1000, nullptr);
    nmiAlloc_CONN_GET_RB(0x1000, nullptr, 32, R(8), 0, R(200), nullptr);
    nmiAlloc_CONN_PUT_RNB(0x1000, nullptr, 32, R(200), R(8), R(1));
    nmiAlloc_COUNTDOWN(0x1000, nullptr, NMI_NOREG, 0, 3, 0, 0);
    nmiAlloc_RETURN_D(0x1000, nullptr, 2);
    nmiAlloc_IDLE(0x1000, nullptr);
    EXPECT_EQ(dump(), R"(
0x1000: 
    nop
    atomic
    ARG[S0] = processor
    ARG[R1] = data domain
    ARG[R2]_32 = 7
    ARG[R3]_64 = 1099511627776
    ARG[R4]_64 = 0.5
    ARG[R5]_64 = R32:8
    ARG[R6] = &R32:8 (W)
    ARG[R7]_64 = 0x8000
    ARG[R8]_32 = simPC_32+4
    ARG[R9] = 0x4d2
    CALL 0xbeef
    touch R16:8
    kill R16:8
    write back & invalidate R16:8
    wrap R64:200 low=N high=Y (vector size 128)
    R256:64[((R32:8+3)*2)*8:0] = 0 (check <= 0)
    R64:8 = ICOUNT - 0
    countdown++ if(R8:1==1)
    parentmask 0x00000002
    optfence(writeback-not-temp)
    nomerge
    R32:8 = GET_B(rConn_200, peek=F)
    PUT_NB(rConn_200, R32:8, R8:1)
    countdown -= 3
    return 2 (deferred)
    idle
)");
}

TEST_F(NmiDumpTest, FloatingPoint) {
    nmiAlloc_NOP(0x1000, nullptr);
    // Adds the per-elem part to operations that have a flag register. Its width follows the
    // element count: R8:4 for the single multiplication, R16:4 for the compare of two elements.
    // Operations with NMI_NOREG print neither part.
    fakeNmi.perElementFlags = true;
    // The low byte of a format is the width and the digit above it the kind: 0x1040 prints as
    // IEEE754 at 64 bits, 0x2050 as X87 at 80 and 0x3020 as INT at 32. The exception is 0x1011,
    // which prints as BFLOAT at 16.
    nmiAlloc_FBINOP_RRR(0x1000, nullptr, NMI_FMUL, R(64), R(72), R(80), 0x1040, 1, 0, R(3), nullptr,
                        0);
    nmiAlloc_FUNOP_RR(0x1000, nullptr, NMI_FSQRT, R(64), R(72), 0x1020, 4, 6, NMI_NOREG, nullptr,
                      1);
    nmiAlloc_MOVE_FP_RR(0x1000, nullptr, R(64), R(8), 0x1011, 0x3020, 1, 16, NMI_NOREG, nullptr, 0);
    nmiAlloc_FTERNOP_RRRR(0x1000, nullptr, NMI_FNMSUB, T(-32), R(72), R(80), R(88), 0x2050, 1, 3,
                          NMI_NOREG, 0, nullptr, 0);
    nmiAlloc_FCOMPARE_RR(0x1000, nullptr, R(8), R(72), R(80), 8, 0x1040, 2, R(3), 0, 1, 2, 4, 8,
                         nullptr, 0);
    nmiAlloc_FSTART(0x1000, nullptr);
    nmiAlloc_FEND(0x1000, nullptr, 2, R(3), nullptr);
    EXPECT_EQ(dump(), R"(
0x1000: 
    nop
    IEEE754_R64:64 = binop(FMUL, IEEE754_R64:72, IEEE754_R64:80) rc:NEAREST flags:R8:3 per-elem:R8:4
    4 * {IEEE754_R32:64 = unop(FSQRT, IEEE754_R32:72)} rc:CURRENT
    BFLOAT_R16:64 = INT_R32:8 rc:USER
    X87_T80:-32 = ternop(FNMSUB, X87_R80:72, X87_R80:80, X87_R80:88) rc:ZERO
    2 * {R8:8 = fcompare(IEEE754_R64:72, IEEE754_R64:80) [0x1,0x2,0x4,0x8]} rc:CURRENT flags:R8:3 per-elem:R16:4
    fstart flags:VMI_NOREG
    fend num:2 flags:R8:3
)");
}

TEST_F(NmiDumpTest, HintTextAndLongDescriptions) {
    // No hints give a null pointer and not an empty string, so a caller has to test the result
    // before printing it.
    EXPECT_EQ(nmiHintText(0), nullptr);
    EXPECT_STREQ(nmiHintText(3), "hint:callreturn");
    EXPECT_STREQ(nmiHintText(15), "hint:callreturnint (relative)");
    // A description longer than the printer's caller buffer is cut, never overrun.
    nmiNode *n = nmiAlloc_MRU_SET(0x1000, nullptr, nullptr);
    nmiNode *load = nmiAlloc_LOAD_RRC(0x1000, nullptr, 0, R(8), nullptr, R(16), 0, 0, 0, 32, 32);
    load->u.mem.lsi.mruNode = n;
    char small[16];
    memset(small, 'x', sizeof(small));
    // A limit of 8 leaves room for seven characters and the terminator, so byte 8 must still hold
    // its fill. The return value is the length of the whole description, as with snprintf, which
    // lets a caller notice the cut.
    int length = nmiAttrs(load).info(load, small, 8);
    EXPECT_EQ(std::string(small), "LOAD R3");
    EXPECT_EQ(small[8], 'x');
    EXPECT_EQ(length, (int)nmiNodeText(load).size());
}

} // namespace
