// Host decoder and disassembler: documented cases, instruction boundaries against objdump, and
// round trips from the encoder.
#include "i86/encoder.h"
#include "i86/host_decoder.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "i86_test_util.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <unistd.h>

namespace {

// Checks the decoder's fields, the disassembler's text and the helpers that walk or patch native
// code. Short byte strings are decoded by hand-checked example, while longer streams from the
// encoder or GNU as are compared with objdump, where one wrong length would shift every later
// boundary. Expected text is built by layout(), which includes the address of the bytes, so a test
// must disassemble and lay out the same vector. The last tests step through calls and retarget
// branches, both of which depend on correct instruction lengths.
class Decoder : public ::testing::Test {
  protected:
    // The feature word is global and could carry over from another test, so it is cleared to give
    // the encoder the same starting point each time.
    void SetUp() override {
        ensureHostDecoder();
        i86Statics.features = 0;
    }

    static i86DecodedInstr decode(const std::vector<uint8_t> &bytes) {
        i86DecodedInstr r;
        EXPECT_TRUE(i86Decode(bytes.data(), true, &r)) << hexBytes(bytes);
        return r;
    }

    // The text up to the address column, with the blank padding squeezed.
    static std::string text(const std::vector<uint8_t> &bytes) {
        const uint8_t *p = bytes.data();
        std::string full = i86Disassemble(&p);
        EXPECT_EQ(p, bytes.data() + bytes.size());
        // The line is returned whole, with padding, address and bytes, and has to match layout()
        // exactly.
        return full;
    }
};

// "mnemonic" padded to column 20 then the operands, padded to 60, "; address", padded to 70, the
// bytes.
std::string layout(const std::string &mnemonic, const std::string &operands,
                   const std::vector<uint8_t> &bytes) {
    // Each do loop adds at least one blank, so a field that already passes its column is still
    // separated from the next. With a 14-character address the third field ends at 60 + 2 + 14 =
    // 76, past column 70, and gets a single blank.
    std::string s = mnemonic;
    do
        s += ' ';
    while (s.size() < 20);
    s += operands;
    do
        s += ' ';
    while (s.size() < 60);
    char addr[32];
    // The address is that of this vector's storage; a copy with equal bytes would give different
    // text.
    snprintf(addr, sizeof addr, "; 0x%lx", (unsigned long)(uintptr_t)bytes.data());
    s += addr;
    do
        s += ' ';
    while (s.size() < 70);
    for (uint8_t b : bytes) {
        char h[4];
        snprintf(h, sizeof h, " %02x", b);
        s += h;
    }
    return s;
}

TEST_F(Decoder, MovWithOperandSizeAndRex) {
    std::vector<uint8_t> b = {0x66, 0x41, 0x89, 0xC8};
    // 66 selects 16 bits, and 41 is a REX prefix with only its B bit set, hence rex 1. ModRM C8 is
    // 11 001 000: the reg field gives 1, and rm 0 plus B gives 8. Opcode 89 stores reg into rm, so
    // op[0], the source, is cx and op[1] is r8w.
    i86DecodedInstr r = decode(b);
    EXPECT_EQ(r.type, I86IT_MOV);
    EXPECT_EQ(r.opSize, 16);
    EXPECT_EQ(r.rex, 1);
    EXPECT_EQ(r.length, 4);
    EXPECT_EQ(r.op[0].kind, I86OPK_REG);
    EXPECT_EQ(r.op[0].reg, 1);
    EXPECT_EQ(r.op[1].kind, I86OPK_REG);
    EXPECT_EQ(r.op[1].reg, 8);
    EXPECT_EQ(text(b), layout("mov", "%cx,%r8w", b));
}

TEST_F(Decoder, SignExtendedImmediate) {
    std::vector<uint8_t> b = {0x48, 0xC7, 0xC0, 0xFF, 0xFF, 0xFF, 0xFF};
    i86DecodedInstr r = decode(b);
    // immSize is the width stored in the instruction and opSize the width it is extended to: four
    // FF bytes become the 64-bit value -1, and the text prints all 64 bits.
    EXPECT_EQ(r.imm, -1);
    EXPECT_EQ(r.immSize, 32);
    EXPECT_EQ(r.opSize, 64);
    EXPECT_EQ(text(b), layout("mov", "$0xffffffffffffffff,%rax", b));
}

TEST_F(Decoder, TextSamples) {
    // Several rows differ in one detail. Byte register 6 is dh without a REX prefix and sil with
    // 40. In the two vaddsd rows the VEX vvvv field names xmm1 in the first and xmm0 in the
    // second, which then prints two operands. The W bit turns vfmadd132ss into vfmadd132sd. An
    // immediate to memory needs a size suffix, as in addl, because no register shows the width.
    struct Case {
        const char *bytes, *mnemonic, *operands;
    } cases[] = {
        {"f3 a4", "rep movsb", ""},
        {"a4", "movsb", ""},
        {"48 ab", "stosq", ""},
        {"dd d9", "fstp", "%st(1)"},
        {"de c1", "faddp", "%st(1),%st"},
        {"c5 f3 58 c2", "vaddsd", "%xmm1,%xmm2,%xmm0"},
        {"c5 fb 58 c2", "vaddsd", "%xmm2,%xmm0"},
        {"f2 0f 58 ca", "addsd", "%xmm2,%xmm1"},
        {"66 0f c2 c1 01", "cmppd", "%xmm1,%xmm0,0x1"},
        {"f2 48 0f 2a c7", "cvtsi2sd", "%rdi,%xmm0"},
        {"f2 0f 2d c1", "cvtsd2si", "%xmm1,%eax"},
        {"c4 e2 f1 99 c2", "vfmadd132sd", "%xmm1,%xmm2,%xmm0"},
        {"c4 e2 71 99 c2", "vfmadd132ss", "%xmm1,%xmm2,%xmm0"},
        {"83 45 08 01", "addl", "$0x1,8(%rbp)"},
        {"48 8b 44 8d f8", "mov", "-8(%rbp,%rcx,4),%rax"},
        {"8b 04 8d 10 00 00 00", "mov", "16(,%rcx,4),%eax"},
        {"41 8b 04 24", "mov", "(%r12),%eax"},
        {"0f b6 c6", "movzbl", "%dh,%eax"},
        {"40 0f b6 c6", "movzbl", "%sil,%eax"},
        {"41 0f 9f c0", "setnle", "%r8l"},
        {"d3 e0", "shl", "%cl,%eax"},
        {"d1 f8", "sar", "$0x1,%eax"},
        {"c1 e8 05", "shr", "$0x5,%eax"},
        {"c4 43 fb f0 e5 02", "rorx", "$0x2,%r13,%r12"},
        {"41 ff d7", "call", "*%r15"},
        {"ff 64 24 08", "jmpq", "*8(%rsp)"},
        {"6a ff", "push", "$0xffffffffffffffff"},
        {"6b c1 0a", "imul", "$0xa,%ecx,%eax"},
        {"48 99", "cqo", ""},
        {"98", "cwde", ""},
        {"66 98", "cbw", ""},
        {"0f ae 55 f0", "ldmxcsr", "-16(%rbp)"},
        {"c5 f8 ae 5d f0", "vstmxcsr", "-16(%rbp)"},
        {"df e0", "fnstsw", "%ax"},
        {"dd 45 08", "fldl", "8(%rbp)"},
        {"66 0f 3a 16 c1 01", "pextr", "%xmm0,%ecx,0x1"},
        {"f3 0f b8 c1", "popcnt", "%ecx,%eax"},
        {"f2 0f 38 f1 c1", "crc32", "%ecx,%eax"},
        {"90", "nop", ""},
        {"cc", "int3", ""},
    };
    for (const Case &c : cases) {
        std::vector<uint8_t> b = parseHex(c.bytes);
        EXPECT_EQ(text(b), layout(c.mnemonic, c.operands, b)) << c.bytes;
    }
}

TEST_F(Decoder, BranchesPrintTheirTargets) {
    std::vector<uint8_t> b = {0x0F, 0x85, 0x10, 0x00, 0x00, 0x00};
    i86DecodedInstr r = decode(b);
    EXPECT_EQ(r.type, I86IT_JCC);
    // The condition is the low four bits of the second opcode byte, 0x85. The displacement counts
    // from the end of the 6-byte instruction, so the target is 6 + 0x10 = 22 bytes from its start.
    EXPECT_EQ(r.condition, 5);
    char target[32];
    snprintf(target, sizeof target, "%p", (void *)(b.data() + 6 + 0x10));
    EXPECT_EQ(text(b), layout("jnz", target, b));

    std::vector<uint8_t> rip = {0x48, 0x8B, 0x05, 0x10, 0x00, 0x00, 0x00};
    char abs[32];
    // A RIP-relative operand prints as the absolute address, again counted from the next
    // instruction: 7 + 0x10 = 23 bytes from the start. The doubled percent sign is needed for one
    // to survive snprintf.
    snprintf(abs, sizeof abs, "0x%lx,%%rax", (unsigned long)(uintptr_t)(rip.data() + 7 + 0x10));
    EXPECT_EQ(text(rip), layout("mov", abs, rip));
}

TEST_F(Decoder, PriorityFormsWin) {
    // D9 and the 5D below have the same reg field, 3; only mod tells them apart, 11 for a register
    // and 01 for memory. The register pattern must therefore be tried first.
    EXPECT_EQ(decode({0xDD, 0xD9}).type, I86IT_FSTP); // register form over the memory form fstpl
    EXPECT_EQ(decode({0x90}).type, I86IT_NOP);        // nop over xchg %eax,%eax
    EXPECT_EQ(decode({0xDD, 0x5D, 0x08}).type, 125);  // fstpl with a memory operand
    EXPECT_EQ(decode({0x9B}).type, 135);              // fwait on its own
}

TEST_F(Decoder, UnknownOpcode) {
    std::vector<uint8_t> b = {0x0F, 0x0B};
    i86DecodedInstr r;
    EXPECT_FALSE(i86Decode(b.data(), true, &r));
    // The length is set even on failure, and covers both opcode bytes; type 0 marks that nothing
    // matched.
    EXPECT_EQ(r.length, 2);
    EXPECT_EQ(r.type, 0);
}

TEST_F(Decoder, UndecodableStepAborts) {
    std::vector<uint8_t> b = {0x0F, 0x0B};
    // Stepping has no way to return a failure, so it prints the address and the bytes and aborts.
    // Each message gets its own death test.
    I86_EXPECT_DEATH(i86NextNativeInstruction(b.data()),
                     "Undecoded i86 instruction at 0x[0-9a-f]+:  0f 0b");
    I86_EXPECT_DEATH(i86NextNativeInstruction(b.data()), "Abort reached. exiting");
}

// Instruction boundaries of long random encoder output agree with objdump; every instruction
// decodes.
TEST_F(Decoder, BoundariesAgreeWithObjdump) {
    // A fixed seed gives the same instruction stream on each run, so a reported offset can be
    // found again.
    std::mt19937_64 rng(12345);
    // RSP is drawn again for every width but 8, where register number 4 is allowed.
    auto gpr = [&](unsigned bits) {
        unsigned n;
        do
            n = rng() % 16;
        while (n == I86_RSP_N && bits != 8);
        return i86RegMake(n, bits);
    };
    // Displacements sit on both sides of the one-byte limit: 127 and -128 fit, 128 does not. RBP
    // and R13 get a case of their own because mod 00 with rm 101 means RIP-relative, so these
    // bases need a displacement byte even for 0. RSP and R12 as plain bases need a SIB byte.
    auto mem = [&]() {
        int64_t disps[] = {0, 8, -8, 127, -128, 128, 0x12345, -0x7fffffff};
        int64_t d = disps[rng() % 8];
        switch (rng() % 4) {
        case 0:
            return newMemRef(d, i86Gpr64(rng() % 16));
        case 1: {
            // RSP cannot be an index, since index 100 without REX.X means none; R12 has the same
            // low bits but is valid, so only RSP is redrawn.
            unsigned idx;
            do
                idx = rng() % 16;
            while (idx == I86_RSP_N);
            unsigned scales[] = {1, 2, 4, 8};
            // A base of 0 means no base register, which half of these operands use.
            return newMemRefSIB(d, scales[rng() % 4], rng() % 2 ? i86Gpr64(rng() % 16) : 0,
                                i86Gpr64(idx));
        }
        case 2:
            return newMemRefRIP(d);
        default:
            return newMemRef(d, (rng() % 2) ? I86_RBP : I86_R13);
        }
    };
    unsigned widths[] = {8, 16, 32, 64};
    std::vector<uint8_t> bytes = assemble([&] {
        for (int i = 0; i < 3000; i++) {
            unsigned w = widths[rng() % 4];
            // The values straddle the immediate sizes: 0x7f fits a sign-extended byte and 0x80
            // does not, the two limits of 32 bits follow, and 0x123456789 needs a full 64-bit
            // literal.
            int64_t lits[] = {
                0, 1, -1, 0x7f, 0x80, 0x1234, 0x7fffffff, -0x80000000ll, 0x123456789ll};
            int64_t lit = lits[rng() % 9];
            unsigned binop = I86_OP_ADD + rng() % 8;
            switch (rng() % 16) {
            case 0:
                I86_binop_gpr_gpr(binop, i86RegMake(rng() % 16, w), gpr(w));
                break;
            case 1:
                I86_binop_literal_gpr(binop, lit, gpr(w));
                break;
            case 2:
                // x86 has no arithmetic with a 64-bit immediate, so the literal is cut to a
                // sign-extended 32 bits: 0x123456789 becomes 0x23456789.
                I86_binop_literal_mem(binop, w == 64 ? (int32_t)lit : lit, mem(), w);
                break;
            case 3:
                I86_binop_mem_gpr(binop, mem(), gpr(w));
                break;
            case 4:
                I86_mov_literal_gpr(lit, gpr(w));
                break;
            case 5:
                I86_mov_literal_mem(lit, mem(), w);
                break;
            case 6:
                // A 64-bit source cannot be widened, so an 8-bit one is used; the movsx case below
                // uses 32 for the same reason.
                I86_movzx_gpr_gpr(gpr(64), gpr(w == 64 ? 8 : w));
                break;
            case 7:
                I86_movsx_mem_gpr(mem(), w == 64 ? 32 : w, gpr(64));
                break;
            case 8:
                // There is no 8-bit lea, and no 8-bit bswap further down, so width 8 is replaced
                // by 32.
                I86_lea_mem_gpr(mem(), gpr(w == 8 ? 32 : w));
                break;
            case 9:
                I86_shiftop_literal_gpr(I86_OP_ROL + rng() % 8, rng() % 4, gpr(w));
                break;
            case 10:
                I86_shiftop_cl_gpr(I86_OP_ROL + rng() % 8, gpr(w));
                break;
            case 11:
                I86_unop_gpr(I86_OP_NOT + rng() % 6, gpr(w));
                break;
            case 12:
                I86_test_literal_mem(lit, mem(), w);
                break;
            case 13:
                I86_setcc_mem(rng() % 16, mem());
                break;
            case 14:
                I86_bswap_gpr(gpr(w == 8 ? 32 : w));
                break;
            default:
                // 5 fits a one-byte displacement and 0x1000 does not. The code is only decoded,
                // not run, so the jumps need not land on an instruction.
                I86_jmp_cond_relative_to_next(rng() % 16, (rng() % 2) ? 5 : 0x1000);
                break;
            }
            raResetTmpGPRLiteral();
        }
    });
    std::vector<unsigned> offsets;
    std::vector<std::string> dis = objdump(bytes, &offsets);
    // objdump marks bytes it cannot decode as (bad); this is ruled out first, as its offsets would
    // then be no reference.
    for (const auto &line : dis)
        ASSERT_EQ(line.find("bad"), std::string::npos) << line;
    std::vector<unsigned> ours;
    // Each step starts where the last decoded length ended, so comparing the offsets checks every
    // length in the stream.
    for (unsigned o = 0; o < bytes.size();) {
        ours.push_back(o);
        i86DecodedInstr r;
        ASSERT_TRUE(i86Decode(bytes.data() + o, true, &r))
            << "at " << o << ": "
            << hexBytes(std::vector<uint8_t>(bytes.begin() + o, bytes.begin() + o + 8));
        o += r.length;
    }
    EXPECT_EQ(ours, offsets);
}

// Round trips: what the encoder emits decodes to the same instruction, registers and memory
// operand.
TEST_F(Decoder, EncoderRoundTrip) {
    // Operands are listed in the decoder's order, source first, which can differ from the
    // encoder's arguments: subtracting RDX from R9 is emitted with R9 first but decodes to op[0] =
    // 2 and op[1] = 9. A literal takes no operand slot, so the XOR row has only op[0] and leaves
    // kind 0 in op[1].
    struct Case {
        std::function<void()> emit;
        unsigned type, opSize;
        uint8_t op0Kind, op0Reg, op1Kind, op1Reg;
    } cases[] = {
        {[] { I86_binop_gpr_gpr(I86_OP_SUB, I86_R9, I86_RDX); }, 82, 64, I86OPK_REG, 2, I86OPK_REG,
         9},
        {[] { I86_binop_literal_gpr(I86_OP_XOR, 0x1000, I86_R11); }, 86, 64, I86OPK_REG, 11, 0, 0},
        {[] { I86_mov_gpr_mem(I86_R14, newMemRef(8, I86_RBP)); }, 43, 64, I86OPK_REG, 14,
         I86OPK_BASE, 5},
        {[] { I86_mov_mem_gpr(newMemRefSIB(4, 2, I86_R13, I86_R12), I86_EAX); }, 43, 32, I86OPK_SIB,
         13, I86OPK_REG, 0},
        {[] { I86_lea_mem_gpr(newMemRefRIP(0x40), I86_RBX); }, 41, 64, I86OPK_RIP, 0, I86OPK_REG,
         3},
        {[] { I86_movsx_gpr_gpr(I86_R10, I86_ECX); }, 48, 64, I86OPK_REG, 1, I86OPK_REG, 10},
        {[] { I86_movzx_gpr_gpr(I86_ECX, i86Gpr16(12)); }, 50, 32, I86OPK_REG, 12, I86OPK_REG, 1},
        {[] { I86_mulop_gpr_gpr(I86_OP_MULOP_IDIV, I86_R8); }, I86IT_IDIV, 64, I86OPK_REG, 8, 0, 0},
        {[] { I86_mulop_gpr_gpr(I86_OP_MULOP_DIV, I86_ECX); }, I86IT_DIV, 32, I86OPK_REG, 1, 0, 0},
        {[] { I86_setcc_gpr(I86_CC_L, i86Gpr8(I86_RSI_N)); }, 74, 8, I86OPK_REG, 6, 0, 0},
        {[] { I86_push_gpr(I86_R12); }, 60, 64, I86OPK_REG, 12, 0, 0},
        {[] { I86_call_gpr(I86_R15); }, I86IT_CALL_RM, 64, I86OPK_REG, 15, 0, 0},
        {[] { I86_mov_literal_gpr(0x123456789, I86_R9); }, I86IT_MOV_IMM, 64, I86OPK_REG, 9, 0, 0},
        {[] { emitOp3GPRMemREX(I86_ECX, newMemRef(0, I86_RBX)); }, 45, 32, I86OPK_BASE, 3,
         I86OPK_REG, 1},
        {[] { I86_rorx_literal_gpr_gpr(2, I86_R13, I86_R12); }, I86IT_RORX, 64, I86OPK_REG, 13,
         I86OPK_REG, 12},
        {[] { I86_rorx_literal_gpr_gpr(3, I86_RBX, I86_RAX); }, I86IT_RORX, 64, I86OPK_REG, 3,
         I86OPK_REG, 0},
    };
    for (auto &c : cases) {
        std::vector<uint8_t> b = assemble(c.emit);
        // The rows have no name, so a failure is identified by the bytes the encoder produced.
        SCOPED_TRACE(hexBytes(b));
        i86DecodedInstr r = decode(b);
        EXPECT_EQ(r.length, b.size());
        EXPECT_EQ(r.type, c.type);
        EXPECT_EQ(r.opSize, c.opSize);
        EXPECT_EQ(r.op[0].kind, c.op0Kind);
        EXPECT_EQ(r.op[0].reg, c.op0Reg);
        EXPECT_EQ(r.op[1].kind, c.op1Kind);
        EXPECT_EQ(r.op[1].reg, c.op1Reg);
    }
    i86DecodedInstr r =
        decode(assemble([] { I86_mov_mem_gpr(newMemRefSIB(-0x200, 8, 0, I86_RDI), I86_RAX); }));
    // Without a base the operand still has to be of the SIB kind, with the scale given as the
    // factor 8 and not as its two-bit code.
    EXPECT_EQ(r.op[0].kind, I86OPK_SIB);
    EXPECT_EQ(r.scale, 8);
    EXPECT_EQ(r.index, I86_RDI_N);
    EXPECT_EQ(r.disp, -0x200);
    r = decode(
        assemble([] { I86_binop_literal_mem(I86_OP_CMP, -3, newMemRef(0x1000, I86_RBP), 16); }));
    // -3 fits a byte, so the encoder picks the short form: immSize is 8 while the comparison is 16
    // bits wide.
    EXPECT_EQ(r.imm, -3);
    EXPECT_EQ(r.immSize, 8);
    EXPECT_EQ(r.opSize, 16);
    EXPECT_EQ(r.disp, 0x1000);
}

// Every family of the decode tables, assembled by GNU as: lengths must agree with objdump and each
// instruction must decode to the expected type.
TEST_F(Decoder, AssembledFamiliesDecode) {
    // The second column is the table's base name, to which printing adds the rest: jle is j, seta
    // is set and vaddsd is addsd. Some rows differ only in naming, such as cltq and cdqe. The x87
    // rows with fsubp and fsubrp, and fdivp and fdivrp, look swapped because AT&T syntax exchanges
    // these names. Each row must assemble to exactly one instruction, since rows and instructions
    // are paired by index.
    struct Case {
        const char *asmText, *mnemonic;
    } cases[] = {
        {"adc %ecx,(%rax)", "adc"},
        {"add (%r9,%r10,4),%dl", "add"},
        {"and $0x12,%al", "and"},
        {"cmp $0x1234,%ax", "cmp"},
        {"or %r8,%r9", "or"},
        {"sbb $0x12345678,%eax", "sbb"},
        {"sub %spl,%r15b", "sub"},
        {"xor 0x100(%rip),%rax", "xor"},
        {"mov %al,(%rbx)", "mov"},
        {"mov $0x12,%r10b", "mov"},
        {"movabs $0x1122334455667788,%r11", "mov"},
        {"mov $0x1234,%si", "mov"},
        {"test %ecx,%edx", "test"},
        {"test $0x12,%al", "test"},
        {"test $0x1234,%ax", "test"},
        {"xchg %cl,(%rdx)", "xchg"},
        {"xchg %r8,%rax", "xchg"},
        {"lea 0x8(%rsp),%rbp", "lea"},
        {"imul $0x12,%ecx,%edx", "imul"},
        {"imul $0x12345,%r12,%r13", "imul"},
        {"push %r12", "push"},
        {"pop %rbx", "pop"},
        {"push $0x12", "push"},
        {"push $0x12345", "push"},
        {"call .+0x100", "call"},
        {"jmp .+0x10", "jmp"},
        {"jmp .+0x1000", "jmp"},
        {"jle .+0x10", "j"},
        {"ret", "ret"},
        {"cmpsb", "cmps"},
        {"rep cmpsq", "cmps"},
        {"movsw", "movs"},
        {"rep stosb", "stos"},
        {"cltq", "cdqe"},
        {"cqto", "cqo"},
        {"cwtd", "cwd"},
        {"clc", "clc"},
        {"stc", "stc"},
        {"cmc", "cmc"},
        {"cld", "cld"},
        {"hlt", "hlt"},
        {"int3", "int3"},
        {"nop", "nop"},
        {"fwait", "fwait"},
        {"movslq (%rdi),%rsi", "movsl"},
        {"addb $0x1,(%rax)", "add"},
        {"orl $0x12345,0x10(%rbp)", "or"},
        {"andq $-2,(%rsp)", "and"},
        {"movb $0x1,-0x1(%r13)", "mov"},
        {"movw $0x1234,(%rax)", "mov"},
        {"movq $-1,0x8(%rbp)", "mov"},
        {"testb $0x80,(%rcx)", "test"},
        {"testl $0x10000,%r9d", "test"},
        {"notb %ah", "not"},
        {"negq (%rax)", "neg"},
        {"mulb %cl", "mul"},
        {"imul %r8", "imul"},
        {"divw %cx", "div"},
        {"idivl 0x4(%rbp)", "idiv"},
        {"incb (%rax)", "inc"},
        {"decb %dl", "dec"},
        {"incq %r9", "inc"},
        {"decl (%rsi)", "dec"},
        {"call *(%rax)", "call"},
        {"jmp *%r11", "jmp"},
        {"pushq 0x8(%rsp)", "push"},
        {"popq (%rdi)", "pop"},
        {"rolb %al", "rol"},
        {"rorl %ecx", "ror"},
        {"rclw $0x3,%dx", "rcl"},
        {"rcrq $0x7,%r8", "rcr"},
        {"shlb %cl,%bl", "shl"},
        {"shrq %cl,(%rax)", "shr"},
        {"sarl $0x1f,%eax", "sar"},
        {"bsf %ecx,%eax", "bsf"},
        {"bsr (%rax),%r9", "bsr"},
        {"bswap %r12", "bswap"},
        {"bt %eax,%ecx", "bt"},
        {"btc %rax,(%rbx)", "btc"},
        {"btr %ecx,%edx", "btr"},
        {"bts %r9,%r10", "bts"},
        {"imul (%rax),%ecx", "imul"},
        {"jne .+0x1000", "j"},
        {"seta %al", "set"},
        {"setb (%rax)", "set"},
        {"movsbl %al,%ecx", "movsb"},
        {"movswq (%rax),%r8", "movsw"},
        {"movzbq %r9b,%rax", "movzb"},
        {"movzwl %cx,%edx", "movzw"},
        {"flds (%rax)", "flds"},
        {"fsts 0x4(%rbp)", "fsts"},
        {"fstps (%rsp)", "fstps"},
        {"fldcw (%rax)", "fldcw"},
        {"fnstcw (%rax)", "fnstcw"},
        {"fildl (%rax)", "fildl"},
        {"fistpl (%rax)", "fistpl"},
        {"fldt (%rax)", "fldt"},
        {"fstpt (%rax)", "fstpt"},
        {"fldl (%rax)", "fldl"},
        {"fstl (%rax)", "fstl"},
        {"fstpl (%rax)", "fstpl"},
        {"fnstsw (%rax)", "fnstsw"},
        {"filds (%rax)", "fild"},
        {"fistps (%rax)", "fistp"},
        {"fildll (%rax)", "fildll"},
        {"fistpll (%rax)", "fistpll"},
        {"fcom %st(3)", "fcom"},
        {"fxch %st(2)", "fxch"},
        {"fchs", "fchs"},
        {"fabs", "fabs"},
        {"fld1", "fld1"},
        {"fldz", "fld0"},
        {"fyl2x", "fyl2x"},
        {"fsqrt", "fsqrt"},
        {"frndint", "frndint"},
        {"fscale", "fscale"},
        {"fsin", "fsin"},
        {"fcos", "fcos"},
        {"fcmovb %st(1),%st", "fcmovb"},
        {"fcmovu %st(7),%st", "fcmovu"},
        {"fucompp", "fucompp"},
        {"fcmovnb %st(2),%st", "fcmovnb"},
        {"fcmovnbe %st(3),%st", "fcmovnbe"},
        {"fnclex", "fnclex"},
        {"fucomi %st(1),%st", "fucomi"},
        {"fcomi %st(4),%st", "fcomi"},
        {"ffree %st(5)", "ffree"},
        {"fstp %st(1)", "fstp"},
        {"faddp %st,%st(1)", "faddp"},
        {"fmulp %st,%st(2)", "fmulp"},
        {"fcompp", "fcompp"},
        {"fsubrp %st,%st(1)", "fsubp"},
        {"fsubp %st,%st(1)", "fsubrp"},
        {"fdivrp %st,%st(3)", "fdivp"},
        {"fdivp %st,%st(3)", "fdivrp"},
        {"fnstsw %ax", "fnstsw"},
        {"fucomip %st(1),%st", "fucomip"},
        {"fcomip %st(1),%st", "fcomip"},
        {"addsd %xmm1,%xmm2", "addsd"},
        {"mulsd (%rax),%xmm9", "mulsd"},
        {"cvtsd2ss %xmm1,%xmm2", "cvtsd2ss"},
        {"subsd %xmm3,%xmm4", "subsd"},
        {"minsd %xmm1,%xmm0", "minsd"},
        {"divsd %xmm1,%xmm0", "divsd"},
        {"maxsd %xmm1,%xmm0", "maxsd"},
        {"sqrtsd %xmm1,%xmm0", "sqrtsd"},
        {"cmpsd $0x3,%xmm1,%xmm0", "cmpsd"},
        {"cvtsi2sdq %r9,%xmm0", "cvtsi2sd"},
        {"cvtsd2si %xmm15,%r8", "cvtsd2si"},
        {"cvtpd2dq %xmm1,%xmm0", "cvtpd2dq"},
        {"movsd %xmm0,(%rsp)", "movsd"},
        {"movsd 0x8(%rsp),%xmm1", "movsd"},
        {"addss %xmm1,%xmm2", "addss"},
        {"mulss %xmm1,%xmm2", "mulss"},
        {"cvtss2sd %xmm1,%xmm2", "cvtss2sd"},
        {"subss %xmm1,%xmm2", "subss"},
        {"minss %xmm1,%xmm2", "minss"},
        {"divss %xmm1,%xmm2", "divss"},
        {"maxss %xmm1,%xmm2", "maxss"},
        {"sqrtss %xmm1,%xmm2", "sqrtss"},
        {"cmpss $0x1,%xmm1,%xmm2", "cmpss"},
        {"cvtsi2ssl %eax,%xmm2", "cvtsi2ss"},
        {"cvtss2si %xmm1,%eax", "cvtss2si"},
        {"cvtdq2pd %xmm1,%xmm2", "cvtdq2pd"},
        {"movss %xmm1,(%rax)", "movss"},
        {"movss (%rax),%xmm1", "movss"},
        {"rcpss %xmm1,%xmm2", "rcpss"},
        {"rsqrtss %xmm1,%xmm2", "rsqrtss"},
        {"popcnt %r8,%r9", "popcnt"},
        {"addpd %xmm1,%xmm2", "addpd"},
        {"mulpd %xmm1,%xmm2", "mulpd"},
        {"cvtpd2ps %xmm1,%xmm2", "cvtpd2ps"},
        {"cvtps2dq %xmm1,%xmm2", "cvtps2dq"},
        {"subpd %xmm1,%xmm2", "subpd"},
        {"minpd %xmm1,%xmm2", "minpd"},
        {"divpd %xmm1,%xmm2", "divpd"},
        {"maxpd %xmm1,%xmm2", "maxpd"},
        {"sqrtpd %xmm1,%xmm2", "sqrtpd"},
        {"andpd %xmm1,%xmm2", "andpd"},
        {"andnpd %xmm1,%xmm2", "andnpd"},
        {"orpd %xmm1,%xmm2", "orpd"},
        {"xorpd %xmm1,%xmm2", "xorpd"},
        {"cmppd $0x2,%xmm1,%xmm2", "cmppd"},
        {"ucomisd %xmm1,%xmm2", "ucomisd"},
        {"comisd %xmm1,%xmm2", "comisd"},
        {"movupd %xmm1,(%rax)", "movupd"},
        {"movupd (%rax),%xmm1", "movupd"},
        {"addps %xmm1,%xmm2", "addps"},
        {"mulps %xmm1,%xmm2", "mulps"},
        {"cvtps2pd %xmm1,%xmm2", "cvtps2pd"},
        {"cvtdq2ps %xmm1,%xmm2", "cvtdq2ps"},
        {"subps %xmm1,%xmm2", "subps"},
        {"minps %xmm1,%xmm2", "minps"},
        {"divps %xmm1,%xmm2", "divps"},
        {"maxps %xmm1,%xmm2", "maxps"},
        {"sqrtps %xmm1,%xmm2", "sqrtps"},
        {"andps %xmm1,%xmm2", "andps"},
        {"andnps %xmm1,%xmm2", "andnps"},
        {"orps %xmm1,%xmm2", "orps"},
        {"xorps %xmm1,%xmm2", "xorps"},
        {"cmpps $0x4,%xmm1,%xmm2", "cmpps"},
        {"ucomiss %xmm1,%xmm2", "ucomiss"},
        {"comiss %xmm1,%xmm2", "comiss"},
        {"movups %xmm1,(%rax)", "movups"},
        {"movups (%rax),%xmm1", "movups"},
        {"rcpps %xmm1,%xmm2", "rcpps"},
        {"rsqrtps %xmm1,%xmm2", "rsqrtps"},
        {"movlhps %xmm1,%xmm2", "movlhps"},
        {"movbe (%rax),%ecx", "movbe"},
        {"movbe %r9,(%rax)", "movbe"},
        {"aesimc %xmm1,%xmm2", "aesimc"},
        {"aesenc %xmm1,%xmm2", "aesenc"},
        {"aesenclast %xmm1,%xmm2", "aesenclast"},
        {"aesdec (%rax),%xmm2", "aesdec"},
        {"aesdeclast %xmm1,%xmm2", "aesdeclast"},
        {"roundps $0x1,%xmm1,%xmm2", "roundps"},
        {"roundpd $0x1,%xmm1,%xmm2", "roundpd"},
        {"roundss $0x1,%xmm1,%xmm2", "roundss"},
        {"roundsd $0x9,(%rax),%xmm2", "roundsd"},
        {"pextrb $0x1,%xmm1,%eax", "pextrb"},
        {"pextrw $0x1,%xmm1,(%rax)", "pextrw"},
        {"pextrq $0x1,%xmm1,%rax", "pextr"},
        {"pinsrd $0x1,%eax,%xmm1", "pinsr"},
        {"pclmulqdq $0x11,%xmm1,%xmm2", "pclmulqdq"},
        {"ldmxcsr (%rax)", "ldmxcsr"},
        {"stmxcsr 0x8(%rsp)", "stmxcsr"},
        {"crc32b %al,%ecx", "crc32"},
        {"crc32q %rax,%rcx", "crc32"},
        {"vaddsd %xmm1,%xmm2,%xmm3", "addsd"},
        {"vaddpd %ymm1,%ymm2,%ymm3", "addpd"},
        {"vmulps %xmm9,%xmm10,%xmm11", "mulps"},
        {"vsubsd (%r9,%r10,8),%xmm12,%xmm13", "subsd"},
        {"vcmppd $0x1,%xmm1,%xmm2,%xmm3", "cmppd"},
        {"vsqrtsd %xmm1,%xmm2,%xmm3", "sqrtsd"},
        {"vfmadd132pd %xmm1,%xmm2,%xmm3", "fmadd132pd"},
        {"vfmadd132ps %ymm1,%ymm2,%ymm3", "fmadd132ps"},
        {"vfmsub132sd %xmm1,%xmm2,%xmm3", "fmsub132sd"},
        {"vfmsub132ss %xmm1,%xmm2,%xmm3", "fmsub132ss"},
        {"vfnmadd132pd %xmm1,%xmm2,%xmm3", "fnmadd132pd"},
        {"vfnmadd132ss %xmm1,%xmm2,%xmm3", "fnmadd132ss"},
        {"vfnmsub132sd (%rax),%xmm2,%xmm3", "fnmsub132sd"},
        {"vfnmsub132ps %xmm1,%xmm2,%xmm3", "fnmsub132ps"},
        {"vaesenc %xmm1,%xmm2,%xmm3", "aesenc"},
        {"vroundsd $0x1,%xmm1,%xmm2,%xmm3", "roundsd"},
        {"vpclmulqdq $0x1,%xmm1,%xmm2,%xmm3", "pclmulqdq"},
        {"vldmxcsr (%rax)", "ldmxcsr"},
        {"vstmxcsr (%rax)", "stmxcsr"},
        {"vxorps %ymm8,%ymm9,%ymm10", "xorps"},
        {"vmovupd (%rax),%ymm1", "movupd"},
        {"vcvtsi2sd %rax,%xmm1,%xmm2", "cvtsi2sd"},
        {"vzeroupper", "zeroupper"},
        {"vcvtph2ps %xmm9,%xmm2", "cvtph2ps"},
        {"vcvtps2ph $0x4,%xmm0,%xmm10", "cvtps2ph"},
        {"vcmpltps %ymm0,%ymm0,%ymm2", "cmpps"},
        {"vmovups %ymm0,16(%rsp)", "movups"},
    };
    // One source line per case keeps the instructions in table order. fwait stands before a
    // non-x87 row on purpose of pairing: 9B followed by a store such as fnstcw is the encoding of
    // the waiting form, one instruction to a disassembler.
    std::string source = ".text\n";
    for (const Case &c : cases)
        source += std::string(c.asmText) + "\n";
    // mkdtemp writes the chosen name over the X characters, so this must be a writable array and
    // not a pointer to a literal.
    char dir[] = "/tmp/i86asmXXXXXX";
    ASSERT_TRUE(mkdtemp(dir));
    std::string s = std::string(dir) + "/t.s", o = std::string(dir) + "/t.o",
                bin = std::string(dir) + "/t.bin";
    FILE *f = fopen(s.c_str(), "w");
    fputs(source.c_str(), f);
    fclose(f);
    // objcopy reduces the object file to the raw .text bytes, so offset 0 in the result is the
    // first case.
    std::string cmd =
        "as --64 -o " + o + " " + s + " && objcopy -O binary -j .text " + o + " " + bin;
    ASSERT_EQ(system(cmd.c_str()), 0);
    std::vector<uint8_t> bytes;
    f = fopen(bin.c_str(), "rb");
    // c must be an int: the code contains FF bytes, which a char could not tell from EOF.
    for (int c; (c = fgetc(f)) != EOF;)
        bytes.push_back((uint8_t)c);
    fclose(f);
    unlink(s.c_str());
    unlink(o.c_str());
    unlink(bin.c_str());
    rmdir(dir);

    std::vector<unsigned> offsets;
    objdump(bytes, &offsets);
    // Fatal on purpose, because with a different count every later row would be checked against
    // the wrong instruction.
    ASSERT_EQ(offsets.size(), sizeof cases / sizeof cases[0]);
    // The end of the code serves as one more offset, so the last instruction's length can also be
    // computed as offsets[i + 1] - offsets[i].
    offsets.push_back((unsigned)bytes.size());
    for (size_t i = 0; i < sizeof cases / sizeof cases[0]; i++) {
        i86DecodedInstr r;
        const uint8_t *p = bytes.data() + offsets[i];
        ASSERT_TRUE(i86Decode(p, true, &r)) << cases[i].asmText;
        EXPECT_EQ(r.length, offsets[i + 1] - offsets[i]) << cases[i].asmText;
        EXPECT_STREQ(i86TypeMnemonic(r.type), cases[i].mnemonic) << cases[i].asmText;
        const uint8_t *q = p;
        i86Disassemble(&q); // every decodable instruction also prints
        EXPECT_EQ(q, p + r.length);
    }
}

// The callback gets its state through the untyped user pointer, which must be the vector that the
// caller passed to i86IterateCalls.
void collectCall(const uint8_t *p, void *user) {
    static_cast<std::vector<const uint8_t *> *>(user)->push_back(p);
}

// The bytes are a 4-byte mov at 0, a direct call at 4, nop at 9, call *%r15 at 10, a direct call
// at 13, mov %al,%al at 18 and ret at 20. The iteration reports 4 and 13 but not the register
// call. From 0, one step gives the call at 4, while i86NextNativeTarget passes over that call and
// stops at the nop at 9.
TEST_F(Decoder, IterateCallsAndStepToNop) {
    std::vector<uint8_t> b =
        parseHex("48 8b 45 08 e8 00 00 00 00 90 41 ff d7 e8 10 00 00 00 8a c0 c3");
    std::vector<const uint8_t *> calls;
    i86IterateCalls(collectCall, b.data(), (uint32_t)b.size(), &calls);
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0], b.data() + 4);
    EXPECT_EQ(calls[1], b.data() + 13);
    EXPECT_EQ(i86NextNativeInstruction(b.data()), b.data() + 4);
    EXPECT_EQ(i86NextNativeTarget(b.data()), b.data() + 9);
}

TEST_F(Decoder, RetargetEscapeRewritesLongBranchesBeyondTheEscape) {
    // jne +20 (rel32) into the cut part, jmp +0 inside the kept part, then filler up to the old
    // size.
    std::vector<uint8_t> b = parseHex("0f 85 14 00 00 00 e9 00 00 00 00 90");
    b.resize(40, 0x90);
    // Code from offset 11 up to the old size 40 is cut. The jne ends at 6 and aimed at 6 + 20 =
    // 26, inside the cut part, so its displacement becomes 5. The jmp ends at 11 with displacement
    // 0 and already reaches offset 11, so it must stay unchanged.
    i86RetargetEscape(b.data(), 0, 11, 40);
    int32_t d;
    // The displacement starts after the two opcode bytes of jne, and at 7 after the single one of
    // jmp; memcpy is used as neither offset need be aligned.
    memcpy(&d, b.data() + 2, 4);
    EXPECT_EQ(d, 11 - 6); // now reaches the escape point
    memcpy(&d, b.data() + 7, 4);
    EXPECT_EQ(d, 0); // its target, the escape point itself, was not beyond it
}

TEST_F(Decoder, RetargetEscapeRefusesShortBranches) {
    std::vector<uint8_t> b = parseHex("75 10 90");
    b.resize(40, 0x90);
    // The two-byte jne aims at 2 + 0x10 = 18, past the kept 3 bytes. A one-byte displacement is
    // refused instead of being rewritten.
    I86_EXPECT_DEATH(i86RetargetEscape(b.data(), 0, 3, 40),
                     "inter-instruction branches must use 4-byte displacement");
}

// The last argument tells whether a REX prefix is present, which matters for byte registers 4 to
// 7: number 6 is sil with it and dh without. Extended byte registers end in l here, where GNU
// tools print r12b. A width with no general register name, such as 128, aborts.
TEST_F(Decoder, RegisterNames) {
    EXPECT_STREQ(i86GetGPRName(13, 64, false), "r13");
    EXPECT_STREQ(i86GetGPRName(9, 32, true), "r9d");
    EXPECT_STREQ(i86GetGPRName(10, 16, true), "r10w");
    EXPECT_STREQ(i86GetGPRName(6, 8, true), "sil");
    EXPECT_STREQ(i86GetGPRName(6, 8, false), "dh");
    EXPECT_STREQ(i86GetGPRName(12, 8, true), "r12l");
    I86_EXPECT_DEATH(i86GetGPRName(0, 128, false), "unimplemented");
}

} // namespace
