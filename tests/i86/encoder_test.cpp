// Encoder primitives checked against binutils: every row's bytes are disassembled by objdump and
// compared with the instruction text we meant to produce; rows with fixed byte expectations check
// those too.
#include "i86/encoder.h"
#include "i86/reg_alloc.h"
#include "i86/statics.h"

#include "nmi/nmi_node.h"

#include "i86_test_util.h"

#include <gtest/gtest.h>

namespace {

// Each row pairs a closure that emits instructions with the text and, optionally, the bytes it
// must produce; one table test assembles the rows separately, joins their bytes and matches the
// disassembly back to the rows by offset. The remaining tests call the encoder directly, for
// behaviour a single instruction cannot show: how labels settle jump sizes, how R15's known
// literal survives a label, how bytes are grouped into buffer entries and which marker follows a
// call. The feature bits in i86Statics and the flags in fakeMorphlib and fakeExt outlive a test,
// so a test that depends on one has to set it, and a changed mode flag is put back before other
// code is assembled.
struct Row {
    const char *name;
    // Runs inside assemble(), which collects what it emits; building the table does not emit
    // anything.
    std::function<void()> emit;
    // One element per expected instruction, in order. An empty list demands that the row emits no
    // instruction, as for a shift by 0.
    std::vector<std::string> text; // objdump lines, "#" comments removed
    // Null skips the byte comparison and leaves the row to the text check alone. Text cannot tell
    // two encodings of the same instruction apart, so rows about the shortest form need bytes
    // here.
    const char *bytes;             // exact bytes, or null
};

// objdump annotates RIP-relative operands with the computed address. That address depends on where
// the row lands in the joined code, so it cannot be part of a fixed expectation.
std::string stripComment(std::string s) {
    size_t h = s.find(" #");
    if (h != std::string::npos)
        s.resize(h);
    return s;
}

// Branch targets as offsets from the start of the row ("je 0x12").
std::string relativeTarget(const std::string &line, size_t rowStart) {
    // Rows are disassembled at their place in the joined code, so direct jump targets shift
    // whenever an earlier row changes length. Other instructions pass through untouched.
    if (line[0] != 'j')
        return line;
    // Indirect jumps have no " 0x": in "jmp *0x20(%rax)" a star stands before the number, so the
    // displacement is not mistaken for a target.
    size_t sp = line.find(" 0x");
    if (sp == std::string::npos)
        return line;
    // The search position is the space, so parsing starts one further on; base 16 accepts the 0x
    // prefix. For a row starting at 0x300, "je 0x312" becomes "je 0x12".
    unsigned long target = strtoul(line.c_str() + sp + 1, nullptr, 16);
    char buf[32];
    snprintf(buf, sizeof buf, "0x%lx", target - rowStart);
    // Keeps the mnemonic with its space and drops whatever followed the old target.
    return line.substr(0, sp + 1) + buf;
}

i86Mem M(int64_t d, i86Reg b) { return newMemRef(d, b); }
// Arguments follow the order of the assembler text (displacement, base, index, scale), while
// newMemRefSIB takes the scale second. Swapping them here would silently change the operands of
// the indexed rows.
i86Mem MS(int64_t d, i86Reg b, i86Reg i, unsigned s) { return newMemRefSIB(d, s, b, i); }

// Byte registers 4 to 7 mean AH, CH, DH and BH unless a REX prefix is present, so SPL, SIL and DIL
// force a prefix even when it carries no bits: "mov $0x12,%sil" is 40 b6 12. Registers 8 and up
// need REX for their fourth number bit.
const i86Reg SIL = i86Gpr8(I86_RSI_N), R8B = i86Gpr8(8), R9W = i86Gpr16(9), R10D = i86Gpr32(10),
             R12D = i86Gpr32(12), R13B = i86Gpr8(13), SPL = i86Gpr8(4), DIL = i86Gpr8(7);

// The closures capture nothing, so the table can be built before any code buffer is in use. Rows
// may be added anywhere, because offsets are computed from the assembled lengths.
std::vector<Row> rows() {
    // Literal rows sit on the borders between encodings. 0xFFFFFFFF into RAX takes 5 bytes because
    // a 32-bit write clears the upper half, -1 takes 7 with a sign-extended immediate, and 1<<32
    // needs the 10-byte movabs. ALU and test operations have no 64-bit immediate, so their large
    // literals are expected to pass through R15; a 64-bit store of a large literal is split into
    // two 32-bit stores instead.
    return {
        // Literals into registers: shortest forms.
        {"mov 0xffffffff rax",
         [] { I86_mov_literal_gpr(0xFFFFFFFF, I86_RAX); },
         {"mov $0xffffffff,%eax"},
         "b8 ff ff ff ff"},
        {"mov -1 rax",
         [] { I86_mov_literal_gpr(-1, I86_RAX); },
         {"mov $0xffffffffffffffff,%rax"},
         "48 c7 c0 ff ff ff ff"},
        {"mov 1<<32 rax",
         [] { I86_mov_literal_gpr(0x100000000, I86_RAX); },
         {"movabs $0x100000000,%rax"},
         "48 b8 00 00 00 00 01 00 00 00"},
        {"mov r15 imm32",
         [] { I86_mov_literal_gpr(0x12345, I86_R15); },
         {"mov $0x12345,%r15d"},
         "41 bf 45 23 01 00"},
        {"mov imm16 r9w", [] { I86_mov_literal_gpr(0x1234, R9W); }, {"mov $0x1234,%r9w"}, nullptr},
        {"mov imm8 sil", [] { I86_mov_literal_gpr(0x12, SIL); }, {"mov $0x12,%sil"}, "40 b6 12"},
        {"mov imm8 r13b", [] { I86_mov_literal_gpr(0x80, R13B); }, {"mov $0x80,%r13b"}, nullptr},
        {"mov opt zero", [] { I86_mov_literal_gpr_opt(0, I86_RDX); }, {"sub %edx,%edx"}, "2b d2"},
        {"zero r10", [] { I86_zero_gpr_opt(I86_R10); }, {"sub %r10d,%r10d"}, "45 2b d2"},
        // ALU with literals.
        {"add 0x80 eax",
         [] { I86_binop_literal_gpr(I86_OP_ADD, 0x80, I86_EAX); },
         {"add $0x80,%eax"},
         "05 80 00 00 00"},
        {"add 0x7f eax",
         [] { I86_binop_literal_gpr(I86_OP_ADD, 0x7F, I86_EAX); },
         {"add $0x7f,%eax"},
         "83 c0 7f"},
        {"and imm32 r12d",
         [] { I86_binop_literal_gpr(I86_OP_AND, 0xFF00, R12D); },
         {"and $0xff00,%r12d"},
         nullptr},
        {"cmp imm8 al",
         [] { I86_binop_literal_gpr(I86_OP_CMP, 5, I86_AL); },
         {"cmp $0x5,%al"},
         "80 f8 05"},
        {"sub ffffffff ecx",
         [] { I86_binop_literal_gpr(I86_OP_SUB, 0xFFFFFFFF, I86_ECX); },
         {"sub $0xffffffff,%ecx"},
         "83 e9 ff"},
        {"xor imm16 ax",
         [] { I86_binop_literal_gpr(I86_OP_XOR, 0x1234, I86_AX); },
         {"xor $0x1234,%ax"},
         "66 35 34 12"},
        {"or large rbx",
         [] { I86_binop_literal_gpr(I86_OP_OR, 0x123456789, I86_RBX); },
         {"movabs $0x123456789,%r15", "or %r15,%rbx"},
         nullptr},
        {"adc mem imm8",
         [] { I86_binop_literal_mem(I86_OP_ADC, 1, M(8, I86_RBP), 32); },
         {"adcl $0x1,0x8(%rbp)"},
         nullptr},
        {"sbb mem64 imm32",
         [] { I86_binop_literal_mem(I86_OP_SBB, 0x1000, M(-0x100, I86_R14), 64); },
         {"sbbq $0x1000,-0x100(%r14)"},
         nullptr},
        {"cmp mem8",
         [] { I86_binop_literal_mem(I86_OP_CMP, 0xFF, M(0, I86_RAX), 8); },
         {"cmpb $0xff,(%rax)"},
         nullptr},
        {"add mem large",
         [] { I86_binop_literal_mem(I86_OP_ADD, -0x200000000ll, M(16, I86_RBP), 64); },
         {"movabs $0xfffffffe00000000,%r15", "add %r15,0x10(%rbp)"},
         nullptr},
        // Register forms and memory operands.
        {"add r r",
         [] { I86_binop_gpr_gpr(I86_OP_ADD, I86_RAX, I86_R9); },
         {"add %r9,%rax"},
         "49 03 c1"},
        {"add sil al",
         [] { I86_binop_gpr_gpr(I86_OP_ADD, I86_AL, SIL); },
         {"add %sil,%al"},
         "40 02 c6"},
        {"sub spl dil",
         [] { I86_binop_gpr_gpr(I86_OP_SUB, SPL, DIL); },
         {"sub %dil,%spl"},
         nullptr},
        {"xor r8b r8b",
         [] { I86_binop_gpr_gpr(I86_OP_XOR, R8B, R8B); },
         {"xor %r8b,%r8b"},
         nullptr},
        {"or to mem",
         [] { I86_binop_gpr_mem(I86_OP_OR, I86_ECX, M(0x12345, I86_RBP)); },
         {"or %ecx,0x12345(%rbp)"},
         nullptr},
        {"and from mem",
         [] { I86_binop_mem_gpr(I86_OP_AND, MS(4, I86_RBX, I86_R12, 8), R10D); },
         {"and 0x4(%rbx,%r12,8),%r10d"},
         nullptr},
        {"mov rbp disp0",
         [] { I86_mov_mem_gpr(M(0, I86_RBP), I86_RAX); },
         {"mov 0x0(%rbp),%rax"},
         "48 8b 45 00"},
        {"mov r13 disp0",
         [] { I86_mov_mem_gpr(M(0, I86_R13), I86_RAX); },
         {"mov 0x0(%r13),%rax"},
         "49 8b 45 00"},
        {"mov r12 base",
         [] { I86_mov_mem_gpr(M(0, I86_R12), I86_RAX); },
         {"mov (%r12),%rax"},
         "49 8b 04 24"},
        {"mov rsp base",
         [] { I86_mov_gpr_mem(I86_EDX, M(0x100, I86_RSP)); },
         {"mov %edx,0x100(%rsp)"},
         "89 94 24 00 01 00 00"},
        {"mov rip",
         [] { I86_mov_mem_gpr(newMemRefRIP(0x10), I86_RAX); },
         {"mov 0x10(%rip),%rax"},
         "48 8b 05 10 00 00 00"},
        {"mov index no base",
         [] { I86_mov_mem_gpr(MS(0, 0, I86_RCX, 4), I86_RAX); },
         {"mov 0x0(,%rcx,4),%rax"},
         "48 8b 04 8d 00 00 00 00"},
        {"mov rbp+index disp0",
         [] { I86_mov_mem_gpr(MS(0, I86_RBP, I86_RSI, 2), I86_EAX); },
         {"mov 0x0(%rbp,%rsi,2),%eax"},
         "8b 44 75 00"},
        {"mov r13+r12",
         [] { I86_mov_gpr_mem(R8B, MS(-8, I86_R13, I86_R12, 1)); },
         {"mov %r8b,-0x8(%r13,%r12,1)"},
         nullptr},
        {"mov large disp",
         [] { I86_mov_mem_gpr(M(0x123456789, I86_RBP), I86_RCX); },
         {"movabs $0x123456789,%r15", "mov 0x0(%rbp,%r15,1),%rcx"},
         nullptr},
        {"mov large disp index",
         [] { I86_mov_mem_gpr(MS(0x223456789, I86_RBX, I86_RDX, 8), I86_ECX); },
         {"movabs $0x223456789,%r15", "lea (%r15,%rdx,8),%r15", "mov (%rbx,%r15,1),%ecx"},
         nullptr},
        {"mov literal mem8",
         [] { I86_mov_literal_mem(0x7f, M(3, I86_RBP), 8); },
         {"movb $0x7f,0x3(%rbp)"},
         nullptr},
        {"mov literal mem16",
         [] { I86_mov_literal_mem(0x1234, M(4, I86_RBP), 16); },
         {"movw $0x1234,0x4(%rbp)"},
         nullptr},
        {"mov literal mem64",
         [] { I86_mov_literal_mem(-5, M(8, I86_RBP), 64); },
         {"movq $0xfffffffffffffffb,0x8(%rbp)"},
         nullptr},
        {"mov literal mem64 halves",
         [] { I86_mov_literal_mem(0x1122334455667788, M(8, I86_RBP), 64); },
         {"movl $0x55667788,0x8(%rbp)", "movl $0x11223344,0xc(%rbp)"},
         nullptr},
        {"mov reg reg", [] { I86_mov_reg_reg(I86_R14, I86_RDI); }, {"mov %rdi,%r14"}, "4c 8b f7"},
        {"mov r8 r8 dh", [] { I86_mov_r8_r8(I86_AL, I86_DH); }, {"mov %dh,%al"}, "8a c6"},
        {"movzx b", [] { I86_movzx_gpr_gpr(I86_RAX, SIL); }, {"movzbl %sil,%eax"}, "40 0f b6 c6"},
        {"movzx w r9", [] { I86_movzx_gpr_gpr(I86_R9, I86_DX); }, {"movzwl %dx,%r9d"}, nullptr},
        {"movzx 32 to 64", [] { I86_movzx_gpr_gpr(I86_RAX, R10D); }, {"mov %r10d,%eax"}, nullptr},
        {"movzx mem8",
         [] { I86_movzx_mem_gpr(M(-1, I86_RBP), 8, I86_ECX); },
         {"movzbl -0x1(%rbp),%ecx"},
         nullptr},
        {"movzx mem16",
         [] { I86_movzx_mem_gpr(M(2, I86_R11), 16, I86_R12); },
         {"movzwl 0x2(%r11),%r12d"},
         nullptr},
        {"movsx b", [] { I86_movsx_gpr_gpr(I86_RDX, I86_CL); }, {"movsbq %cl,%rdx"}, nullptr},
        {"movsx w", [] { I86_movsx_gpr_gpr(I86_ECX, R9W); }, {"movswl %r9w,%ecx"}, nullptr},
        {"movsxd", [] { I86_movsx_gpr_gpr(I86_R8, I86_EAX); }, {"movslq %eax,%r8"}, "4c 63 c0"},
        {"movsxd mem",
         [] { I86_movsx_mem_gpr(M(8, I86_RBP), 32, I86_RAX); },
         {"movslq 0x8(%rbp),%rax"},
         nullptr},
        {"movsx mem8",
         [] { I86_movsx_mem_gpr(M(8, I86_RBP), 8, I86_EAX); },
         {"movsbl 0x8(%rbp),%eax"},
         nullptr},
        {"lea",
         [] { I86_lea_mem_gpr(MS(0x10, I86_RAX, I86_RBX, 2), I86_ECX); },
         {"lea 0x10(%rax,%rbx,2),%ecx"},
         nullptr},
        {"xchg", [] { I86_xchg_gpr_gpr(I86_EDX, R12D); }, {"xchg %edx,%r12d"}, nullptr},
        {"setcc reg", [] { I86_setcc_gpr(I86_CC_NE, DIL); }, {"setne %dil"}, nullptr},
        {"setcc mem", [] { I86_setcc_mem(I86_CC_B, M(5, I86_RBP)); }, {"setb 0x5(%rbp)"}, nullptr},
        {"test acc",
         [] { I86_test_literal_gpr(0x100, I86_EAX); },
         {"test $0x100,%eax"},
         "a9 00 01 00 00"},
        {"test reg8", [] { I86_test_literal_gpr(1, I86_BL); }, {"test $0x1,%bl"}, "f6 c3 01"},
        {"test large",
         [] { I86_test_literal_gpr(0x8000000000, I86_RSI); },
         {"movabs $0x8000000000,%r15", "test %r15,%rsi"},
         nullptr},
        {"test mem",
         [] { I86_test_literal_mem(0x40, M(0x20, I86_RBP), 16); },
         {"testw $0x40,0x20(%rbp)"},
         nullptr},
        {"test r r", [] { I86_test_gpr_gpr(I86_RAX, I86_RCX); }, {"test %rcx,%rax"}, nullptr},
        // Unary, multiply, divide and shifts.
        {"neg", [] { I86_unop_gpr(I86_OP_NEG, I86_R11); }, {"neg %r11"}, nullptr},
        {"not mem",
         [] { I86_unop_mem(I86_OP_NOT, M(8, I86_RBP), 32); },
         {"notl 0x8(%rbp)"},
         nullptr},
        {"mul", [] { I86_mulop_gpr_gpr(I86_OP_MULOP_MUL, I86_RCX); }, {"mul %rcx"}, nullptr},
        {"idiv 8", [] { I86_mulop_gpr_gpr(I86_OP_MULOP_IDIV, I86_BL); }, {"idiv %bl"}, nullptr},
        {"prep div8",
         [] { I86_prepare_mulop_high(I86_OP_MULOP_DIV, I86_AH); },
         {"sub %ah,%ah"},
         "2a e4"},
        {"prep div32",
         [] { I86_prepare_mulop_high(I86_OP_MULOP_DIV, I86_EDX); },
         {"sub %edx,%edx"},
         nullptr},
        {"prep idiv8",
         [] { I86_prepare_mulop_high(I86_OP_MULOP_IDIV, I86_AH); },
         {"cbtw"},
         "66 98"},
        {"prep idiv16",
         [] { I86_prepare_mulop_high(I86_OP_MULOP_IDIV, I86_DX); },
         {"cwtd"},
         "66 99"},
        {"prep idiv32", [] { I86_prepare_mulop_high(I86_OP_MULOP_IDIV, I86_EDX); }, {"cltd"}, "99"},
        {"prep idiv64",
         [] { I86_prepare_mulop_high(I86_OP_MULOP_IDIV, I86_RDX); },
         {"cqto"},
         "48 99"},
        {"prep mul", [] { I86_prepare_mulop_high(I86_OP_MULOP_MUL, I86_RDX); }, {}, ""},
        {"shl cl", [] { I86_shiftop_cl_gpr(I86_OP_SHL, I86_R8); }, {"shl %cl,%r8"}, nullptr},
        {"sar 1", [] { I86_shiftop_literal_gpr(I86_OP_SAR, 1, I86_EDX); }, {"sar %edx"}, "d1 fa"},
        {"ror 5",
         [] { I86_shiftop_literal_gpr(I86_OP_ROR, 5, I86_AX); },
         {"ror $0x5,%ax"},
         nullptr},
        {"shr 0", [] { I86_shiftop_literal_gpr(I86_OP_SHR, 0, I86_EDX); }, {}, ""},
        {"rorx low", [] { I86_rorx_literal_gpr_gpr(2, I86_RBX, I86_RAX); }, {"rorx $0x2,%rbx,%rax"},
         "c4 e3 fb f0 c3 02"},
        {"rorx high",
         [] {
             // Both registers need an extension bit here, so this instruction alone would still
             // pass if the bits for source and destination were exchanged.
             I86_rorx_literal_gpr_gpr(3, I86_R13, I86_R12);
             // Extends the destination alone, which sits in the ModRM reg field and uses VEX.R.
             I86_rorx_literal_gpr_gpr(1, I86_RSI, I86_R15);
             // Extends the source alone, which sits in the rm field and uses VEX.B. Together with
             // the line before it pins each bit to its operand.
             I86_rorx_literal_gpr_gpr(2, I86_R9, I86_RDX);
         },
         {"rorx $0x3,%r13,%r12", "rorx $0x1,%rsi,%r15", "rorx $0x2,%r9,%rdx"},
         nullptr},
        {"bswap 16 low", [] { I86_bswap_gpr(i86Gpr16(I86_RBX_N)); }, {"xchg %bl,%bh"}, "86 df"},
        {"bswap 16 high", [] { I86_bswap_gpr(i86Gpr16(I86_RSI_N)); }, {"rol $0x8,%si"}, nullptr},
        {"bswap 32", [] { I86_bswap_gpr(R10D); }, {"bswap %r10d"}, "41 0f ca"},
        {"bswap 64", [] { I86_bswap_gpr(I86_RDI); }, {"bswap %rdi"}, "48 0f cf"},
        // Stack, calls and returns.
        {"push pop",
         [] {
             // Push and pop default to 64 bits in long mode, so RBP needs no prefix and encodes as
             // the single byte 55.
             I86_push_gpr(I86_RBP);
             // R13 still needs a REX prefix for its high bit, hence 41 5d.
             I86_pop_gpr(I86_R13);
         },
         {"push %rbp", "pop %r13"},
         "55 41 5d"},
        {"call r15", [] { I86_call_gpr(I86_R15); }, {"call *%r15"}, "41 ff d7"},
        {"jmp rax", [] { I86_jmp_gpr(I86_RAX); }, {"jmp *%rax"}, "ff e0"},
        {"jmp mem", [] { I86_jmp_mem(M(32, I86_RAX)); }, {"jmp *0x20(%rax)"}, "ff 60 20"},
        {"jmp mem r11", [] { I86_jmp_mem(M(0, I86_R11)); }, {"jmp *(%r11)"}, "41 ff 23"},
        {"ret nop",
         [] {
             I86_ret();
             I86_nop();
         },
         {"ret", "nop"},
         "c3 90"},
        // Backward jumps to a known offset: the short form reaches -128.
        {"jcc rel8", [] { I86_jmp_cond_relative_to_next(I86_CC_E, 0x10); }, {"je 0x12"}, "74 10"},
        {"jcc rel32",
         [] { I86_jmp_cond_relative_to_next(I86_CC_G, 0x1000); },
         {"jg 0x1006"},
         "0f 8f 00 10 00 00"},
        // x87 and MXCSR forms.
        {"fld", [] { emitEscapeSubopMem(0xDD, 0, M(8, I86_RBP)); }, {"fldl 0x8(%rbp)"}, nullptr},
        {"fxch", [] { emitEscapeSubopReg(0xD9, 1, 1); }, {"fxch %st(1)"}, "d9 c9"},
        {"movbe", [] { emitOp3GPRMemREX(I86_R9, M(0, I86_RBX)); }, {"movbe (%rbx),%r9"}, nullptr},
        {"ldmxcsr",
         [] { emitOp2SubopMem(2, M(-16, I86_RBP)); },
         {"ldmxcsr -0x10(%rbp)"},
         "0f ae 55 f0"},
        // VEX: two-byte form when W is clear, the map is 0F and no base/index needs bit 3.
        {"vex2",
         [] {
             // In the result c5 f3 58 c2, the byte f3 holds the inverted R bit (1), the inverted
             // number of xmm1 (1110), a clear length bit and 11 for the F2 prefix.
             emitPrefixAndOpVEX(0x58, seedVEX(0xF2, 0, 0, i86Xmm(0), i86Xmm(1), i86Xmm(2), 0));
             // The VEX helper stops after the opcode, so the ModRM byte is added by hand: C2 is
             // register form, reg 0, rm 2. It has to agree with the registers given to seedVEX.
             emit1(0xC2);
         },
         {"vaddsd %xmm2,%xmm1,%xmm0"},
         "c5 f3 58 c2"},
        {"vex2 R",
         [] {
             // The two-byte form does have an R bit, so a high destination register alone does not
             // force the longer prefix.
             emitPrefixAndOpVEX(0x59, seedVEX(0, 0, 0, i86Xmm(10), i86Xmm(1), i86Xmm(2), 0));
             // D2 carries reg 2, the low three bits of 10; the fourth bit travels in the prefix.
             emit1(0xD2);
         },
         {"vmulps %xmm2,%xmm1,%xmm10"},
         nullptr},
        {"vex3 B",
         [] {
             // ymm9 is the rm operand and needs B, which exists only in the three-byte form. The
             // width of 256 must set the length bit, or objdump would show xmm registers.
             emitPrefixAndOpVEX(
                 0x5C, seedVEX(0x66, 0, 0, i86Xmm(0, 256), i86Xmm(3, 256), i86Xmm(9, 256), 0));
             // C1 has rm 1, the low three bits of 9.
             emit1(0xC1);
         },
         {"vsubpd %ymm9,%ymm3,%ymm0"},
         nullptr},
        {"vex3 map38 W",
         [] {
             // The 0F38 map and W each require the three-byte prefix. W also selects the
             // double-precision instruction; with W clear the same opcode is vfmadd132ss.
             emitPrefixAndOpVEX(0x99, seedVEX(0x66, 0x38, 1, i86Xmm(0), i86Xmm(1), i86Xmm(2), 0));
             emit1(0xC2);
         },
         {"vfmadd132sd %xmm2,%xmm1,%xmm0"},
         "c4 e2 f1 99 c2"},
    };
}

// The third argument of i86Xmm counts elements, so the prefix follows from width divided by count:
// 128/4 gives 32-bit elements and no prefix, 256/4 gives 64-bit elements and 66. The scalar forms
// use F3 for 32 bits and F2 for 64.
TEST(EncoderVector, SizePrefixAndVexMxcsr) {
    EXPECT_EQ(getSizePrefix(i86Xmm(0, 32)), 0xF3u);
    EXPECT_EQ(getSizePrefix(i86Xmm(0, 64)), 0xF2u);
    EXPECT_EQ(getSizePrefix(i86Xmm(0, 128, 4)), 0u);
    EXPECT_EQ(getSizePrefix(i86Xmm(0, 256, 4)), 0x66u);
    // 128/8 would be 16-bit elements, which have no prefix here and must stop with a message, not
    // yield a wrong encoding.
    I86_EXPECT_DEATH(getSizePrefix(i86Xmm(0, 128, 8)),
                     "unimplemented combination bits=128 elements=8");
    // VEX has two bits for the prefix, enough for none, 66, F3 and F2, so 67 cannot be expressed.
    I86_EXPECT_DEATH(seedVEX(0x67, 0, 0, i86Xmm(0), 0, 0, 0), "unimplemented prefix 1 67");
    // The helper chooses between the legacy and the VEX form from this feature bit at emission
    // time, so it must be set before assemble() runs.
    i86Statics.features = I86_FEAT_AVX;
    EXPECT_EQ(objdump(assemble([] { emitOp2SubopMem(3, newMemRef(8, I86_R12)); })),
              std::vector<std::string>{"vstmxcsr 0x8(%r12)"});
    // Cleared again because the feature word is global and later tests would otherwise emit VEX
    // forms.
    i86Statics.features = 0;
}

class EncoderTable : public ::testing::Test {
  protected:
    // The table expects legacy text such as "ldmxcsr", which the AVX feature would turn into a VEX
    // form, so the result must not depend on which test ran before.
    void SetUp() override { i86Statics.features = 0; }
};

TEST_F(EncoderTable, PrimitivesMatchObjdump) {
    // All rows are disassembled in one objdump run and split again by their byte offsets.
    std::vector<Row> table = rows();
    std::vector<uint8_t> all;
    // starts[r] is where row r begins in the joined bytes. One extra entry at the end closes the
    // last row.
    std::vector<size_t> starts;
    for (auto &row : table) {
        std::vector<uint8_t> bytes = assemble(row.emit);
        // Tests the pointer, not the string, so an expectation of no bytes is still compared.
        if (row.bytes) {
            EXPECT_EQ(hexBytes(bytes), row.bytes) << row.name;
        }
        // Must come before the append, while the size still equals this row's first offset. The
        // first two rows take 5 and 7 bytes, giving starts of 0, 5 and 12.
        starts.push_back(all.size());
        all.insert(all.end(), bytes.begin(), bytes.end());
    }
    // Lets the splitting loop read starts[r + 1] for the last row too.
    starts.push_back(all.size());
    std::vector<unsigned> offsets;
    std::vector<std::string> text = objdump(all, &offsets);
    // Moves forward across all rows and is not reset, since the disassembly is in address order.
    size_t line = 0;
    for (size_t r = 0; r < table.size(); r++) {
        std::vector<std::string> got;
        // A row owns the lines that begin before the next row's start. A row without bytes has
        // equal starts and takes no line. If a wrong encoding makes the disassembler run on into
        // the next row, that row can fail as well, so look at the first failing row first.
        while (line < offsets.size() && offsets[line] < starts[r + 1])
            got.push_back(relativeTarget(stripComment(text[line++]), starts[r]));
        // Comparing whole lists also catches missing and surplus instructions.
        EXPECT_EQ(got, table[r].text) << table[r].name;
    }
}

nmiLocalLabel newLabel() {
    // Zeroes the other fields, so that no state is left over from another label; the position is
    // then marked unplaced, which is what makes a jump to it a forward jump.
    nmiLocalLabel l{};
    l.position = NMI_LABEL_UNPLACED_LONG;
    return l;
}

// A nop is the single byte 90, so n is also the distance in bytes that a jump has to cover.
void nops(unsigned n) {
    for (unsigned i = 0; i < n; i++)
        I86_nop();
}

// An 8-bit displacement counts from the end of the jump and reaches at most +127, so this gap is
// the last one the 2-byte form can span.
TEST(EncoderLabels, ShortForwardJumpReachesExactly127) {
    nmiLocalLabel l = newLabel();
    std::vector<uint8_t> b = assemble([&] {
        I86_jmp_label(&l);
        nops(127);
        // Placing the label fills in the displacement of the jump emitted earlier.
        insertLocalLabel(&l);
    });
    EXPECT_EQ(b[0], 0xEB);
    EXPECT_EQ(b[1], 127);
    // A helper function cannot be emitted again: its forward jumps are 32-bit, however far.
    nmiLocalLabel far = newLabel();
    // Has to be set before emission, because the jump size is chosen when the jump is emitted,
    // before the distance is known.
    fakeMorphlib.inMorphlib = true;
    b = assemble([&] {
        I86_jmp_cond_label(I86_CC_E, &far);
        nops(128);
        insertLocalLabel(&far);
        I86_jmp_label(&far); // placed: backward jumps keep the shortest form
    });
    // Restored before the checks, so a failing ASSERT cannot leave the flag set for later tests.
    fakeMorphlib.inMorphlib = false;
    // 6 bytes of 32-bit conditional jump, 128 nops and a 2-byte backward jump. The slices below
    // depend on this size, so a mismatch ends the test.
    ASSERT_EQ(b.size(), 6u + 128 + 2);
    EXPECT_EQ(hexBytes({b.begin(), b.begin() + 6}), "0f 84 80 00 00 00");
    // The label sits at 134, where this jump itself begins; from its end at 136 the distance is
    // -2, or fe.
    EXPECT_EQ(hexBytes({b.end() - 2, b.end()}), "eb fe");
}

// In a block, a short jump that misses its label asks for the instruction again; the second
// emission, from the same checkpoint, uses 32-bit jumps, and the next instruction short ones again.
TEST(EncoderLabels, ShortJumpTooFarFallsBackTo32Bits) {
    // Cleared first so that the check inside the block proves the request came from this jump.
    fakeExt.longLabels = false;
    // The retry needs a label of its own, since a label that has been inserted cannot be inserted
    // again.
    nmiLocalLabel first = newLabel(), second = newLabel(), third = newLabel();
    std::vector<uint8_t> b = assemble([&] {
        // Marks offset 0 as the start of the instruction, the point to which the retry returns.
        i86LocalLabelsCheckpoint(0);
        I86_jmp_cond_label(I86_CC_E, &first);
        nops(128);
        // The distance is known here at last: 128 is one more than a short jump can reach, so the
        // retry is requested at this call and not at the jump.
        insertLocalLabel(&first);
        EXPECT_TRUE(fakeExt.longLabels);
        // The translator rolls the instruction back and emits it again.
        i86CodeBuffer *cb = i86GetCodeBuffer();
        i86FreeCodeEntryList(cb->first, cb->last);
        // The entries have just been freed, so the list must be emptied before more code is
        // appended to it.
        cb->first = cb->last = nullptr;
        // Offsets count from here, so the second emission must start at 0 again to match the
        // rollback and its checkpoint.
        cb->nativeSize = 0;
        i86LocalLabelsRollback(0);
        // A checkpoint at the same offset as the failed attempt is what identifies the retry and
        // selects 32-bit jumps.
        i86LocalLabelsCheckpoint(0);
        I86_jmp_cond_label(I86_CC_E, &second);
        nops(128);
        insertLocalLabel(&second);
        // A checkpoint at a new offset, 134, starts the next instruction and ends the use of
        // 32-bit jumps.
        i86LocalLabelsCheckpoint(i86NativeOffset());
        I86_jmp_label(&third);
        insertLocalLabel(&third);
    });
    // The request flag is still set at the end, so the short third jump was decided by the new
    // checkpoint and not by this flag.
    EXPECT_TRUE(fakeExt.longLabels);
    // Just the second emission and the third jump remain; leftovers of the first attempt would
    // make the block longer.
    ASSERT_EQ(b.size(), 6u + 128 + 2);
    EXPECT_EQ(hexBytes({b.begin(), b.begin() + 6}), "0f 84 80 00 00 00");
    // The label follows the jump directly, so the displacement is 0.
    EXPECT_EQ(hexBytes({b.end() - 2, b.end()}), "eb 00");
}

TEST(EncoderLabels, LongForwardJump) {
    nmiLocalLabel l = newLabel();
    std::vector<uint8_t> b = assemble([&] {
        // This variant takes the 32-bit form regardless of distance and needs no checkpoint or
        // retry; 300 is 0x12c, stored low byte first.
        I86_jmp_cond_label_32(I86_CC_NE, &l);
        nops(300);
        insertLocalLabel(&l);
    });
    EXPECT_EQ(hexBytes(std::vector<uint8_t>(b.begin(), b.begin() + 6)), "0f 85 2c 01 00 00");
}

TEST(EncoderLabels, BackwardJumpsPickTheShortestForm) {
    for (unsigned gap : {126u, 127u}) {
        nmiLocalLabel l = newLabel();
        std::vector<uint8_t> b = assemble([&] {
            // With the label placed first, the distance is known when the jump is emitted and the
            // form can be chosen at once.
            insertLocalLabel(&l);
            nops(gap);
            I86_jmp_label(&l);
        });
        // Skips the nops, leaving just the jump.
        std::vector<uint8_t> jump(b.begin() + gap, b.end());
        // -128 from the end of the 2-byte form still fits; -129 takes E9 with the 5-byte distance.
        EXPECT_EQ(hexBytes(jump), gap == 126 ? "eb 80" : "e9 7c ff ff ff");
    }
    nmiLocalLabel l = newLabel();
    std::vector<uint8_t> b = assemble([&] {
        insertLocalLabel(&l);
        nops(200);
        I86_jmp_cond_label(I86_CC_L, &l);
    });
    // The 6-byte form ends at 206, so the displacement is -206, or ffffff32. The distance depends
    // on the length of the chosen form.
    EXPECT_EQ(hexBytes(std::vector<uint8_t>(b.begin() + 200, b.end())), "0f 8c 32 ff ff ff");
}

// Code after a label can be reached from several places, so R15's content is known there only if
// the paths agree; assuming one path's value would make later code use a wrong literal.
TEST(EncoderLabels, R15LiteralAcrossLabels) {
    // Every jump and the fall-through carry the same literal: it stays known.
    nmiLocalLabel same = newLabel();
    assemble([&] {
        raTmpGPRLiteral(0x123456789);
        // The jump carries the literal known at this point to the label.
        I86_jmp_cond_label(I86_CC_E, &same);
        insertLocalLabel(&same);
        EXPECT_EQ(raCurrent.r15Literal, 0x123456789u);
    });
    // A jump with another literal makes it unknown after the label.
    nmiLocalLabel differs = newLabel();
    assemble([&] {
        raTmpGPRLiteral(0x123456789);
        I86_jmp_cond_label(I86_CC_E, &differs);
        // Changes R15 between the two jumps, so the first one arrives with 0x123456789 while the
        // second and the fall-through arrive with 0x223456789.
        raTmpGPRLiteral(0x223456789);
        I86_jmp_cond_label(I86_CC_E, &differs);
        insertLocalLabel(&differs);
        // Zero stands for an unknown literal.
        EXPECT_EQ(raCurrent.r15Literal, 0u);
    });
    nmiLocalLabel unused = newLabel();
    assemble([&] {
        raTmpGPRLiteral(0x323456789);
        // No jump leads to this label, so the fall-through alone decides: the literal is stored in
        // the label and stays current.
        insertLocalLabel(&unused);
        EXPECT_EQ(unused.literal, 0x323456789u);
        EXPECT_EQ(raCurrent.r15Literal, 0x323456789u);
    });
    // The label keeps its placed state across assemble() calls, so inserting it in a new block is
    // refused too.
    I86_EXPECT_DEATH(assemble([&] { insertLocalLabel(&unused); }),
                     "Assertion failure : label already inserted");
}

// Jumps to a label that was not inserted have no displacement to write. Each jump size has its own
// message, so both forms are tried.
TEST(EncoderLabels, UnplacedLabelAtPlacement) {
    nmiLocalLabel l = newLabel();
    I86_EXPECT_DEATH(assemble([&] { I86_jmp_label(&l); }), "unexpected unresolved 1-byte target");
    I86_EXPECT_DEATH(assemble([&] { I86_jmp_cond_label_32(0, &l); }),
                     "unexpected unresolved 4-byte target");
}

TEST(EncoderEntries, LiteralBytesShareEntries) {
    // A buffer of the test's own, used without assemble(), gives access to the entries before they
    // are turned into bytes.
    i86CodeBuffer cb{};
    i86SetCodeBuffer(&cb);
    emit4(0x11223344);
    emit1(0x55);
    EXPECT_EQ(cb.first, cb.last);
    // For literal entries the kind is also the number of bytes held: 4 from emit4 and 1 from emit1
    // share one entry.
    EXPECT_EQ(cb.last->kind, 5u);
    for (int i = 0; i < 3; i++)
        emit1(0x66);
    // Three more bytes fill the entry to its limit of 8.
    EXPECT_EQ(cb.last->kind, 8u);
    emit1(0x77); // a full entry: a new one
    EXPECT_NE(cb.first, cb.last);
    // The current entry holds one byte and has room left, so without this call the next byte would
    // join it.
    i86CloseLiteral();
    emit1(0x88); // after a closed entry: a new one
    EXPECT_EQ(cb.last->kind, 1u);
    // The size counts bytes across entries: 8 + 1 + 1.
    EXPECT_EQ(cb.nativeSize, 10u);
    std::vector<uint8_t> b(10);
    emitCode(&cb, b.data(), nullptr);
    // Entry borders leave no trace in the output, and emit4 stores its value low byte first.
    EXPECT_EQ(hexBytes(b), "44 33 22 11 55 66 66 66 77 88");
    // The buffer is a local variable, so the encoder must let go of it before the test returns.
    i86SetCodeBuffer(nullptr);
}

// The marker is a move of a byte register to itself, 8a c0 or 8a db, placed directly after the
// call. The cases show that 0x40 takes precedence when both flags are set, and that suppression or
// clear flags leave the call bare.
TEST(EncoderCalls, MarkersFromTheNode) {
    static nmiNode n{};
    struct Case {
        uint8_t flags;
        bool suppress;
        const char *tail;
    } cases[] = {{0x40, false, "8a c0"},
                 {0x80, false, "8a db"},
                 {0xC0, false, "8a c0"},
                 {0x40, true, ""},
                 {0, false, ""}};
    for (const Case &c : cases) {
        n.flags = c.flags;
        std::vector<uint8_t> b = assemble(
            [&] { I86_call_absolute_morph(&n, nullptr, (void *)0x123456789, 0, c.suppress); });
        // Without platform data the target goes through R15: 13 bytes, then the marker.
        std::vector<uint8_t> tail(b.begin() + 13, b.end());
        EXPECT_EQ(hexBytes(tail), c.tail) << (int)c.flags;
    }
    n.flags = 0x80;
    // Indirect calls follow the same flags: ff d0 is the call through RAX, then the marker for
    // 0x80.
    EXPECT_EQ(hexBytes(assemble([&] { I86_call_indirect_model(&n, I86_RAX); })), "ff d0 8a db");
    // The two absolute call functions belong to opposite contexts, and each must refuse to run in
    // the other's.
    fakeMorphlib.inMorphlib = true;
    I86_EXPECT_DEATH(
        assemble([&] { I86_call_absolute_morph(&n, nullptr, (void *)0x1000, 0, false); }),
        "use I86_call_absolute_morphlib in morphlib context");
    // Back to the morph context, which the last check needs in order to see the morphlib variant
    // refused.
    fakeMorphlib.inMorphlib = false;
    I86_EXPECT_DEATH(assemble([&] { I86_call_absolute_morphlib(nullptr, (void *)0x1000); }),
                     "use I86_call_absolute_morph in morph context");
}

} // namespace
