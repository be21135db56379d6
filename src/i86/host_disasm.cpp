// Disassembler of host code (AT&T-style text), call iteration, branch re-targeting and stepping.
#include "i86/host_decoder.h"
#include "i86/host_decoder_tables.h"

#include "i86/i86_support.h"

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstring>

// Each operand code is a literal of its own, so a hex escape cannot swallow the character after
// it; adjacent literals then join into one format string.
#define G0 "\x01"
#define G1 "\x02"
#define X0 "\x03"
#define X1 "\x04"
#define V0 "\x05"
#define V1 "\x06"
#define V2 "\x07"
#define IM "\x08"
#define BR "\x09"
#define RP "\x0a"
#define VS "\x0b"

// Sources come before the destination, as AT&T syntax wants, so the decoder's operand 0 is
// normally a source and the last operand the destination.
#define F_IMM "$" IM "," G0
#define F_TWO G0 "," G1
#define F_ONE G0
#define F_X2 X0 "," X1
// The VEX source is operand 0, printed through code 11 instead of 5, so that it disappears
// together with its comma when it adds nothing to the text.
#define F_SSE3 VS "," V1 "," V2
#define F_CMP VS "," V1 "," V2 "," IM
#define F_V2 V0 "," V1
#define F_VIMM V0 "," V1 "," IM

// Indexed directly by instruction type, so row order must match the i86InstrType numbers: "call"
// sits at 14 and 15, "rorx" at 242. A row inserted in the middle shifts every later mnemonic.
const i86DisAttrs disAttrsArray[I86IT_COUNT] = {
    {"none", "", 1},
    {"adc", F_IMM, 0},
    {"adc", F_TWO, 0},
    {"add", F_IMM, 0},
    {"add", F_TWO, 0},
    {"and", F_IMM, 0},
    {"and", F_TWO, 0},
    {"bsf", F_TWO, 0},
    {"bsr", F_TWO, 0},
    {"bswap", F_ONE, 0},
    {"bt", F_TWO, 0},
    {"btc", F_TWO, 0},
    {"btr", F_TWO, 0},
    {"bts", F_TWO, 0},
    {"call", BR, 0},
    {"call", "*" G0, 0}, // 14, 15
    {"cbw", "", 0},
    {"cdq", "", 0},
    {"cdqe", "", 0},
    {"clc", "", 0},
    {"cld", "", 0},
    {"cmc", "", 0},
    {"cmp", F_IMM, 0},
    {"cmp", F_TWO, 0},
    {"cmps", RP, 2},
    {"cqo", "", 0},
    {"crc32", F_TWO, 0},
    {"cwd", "", 0},
    {"cwde", "", 0},
    {"dec", F_ONE, 0},
    {"div", F_ONE, 0},
    {"hlt", "", 0},
    {"idiv", F_ONE, 0},
    {"imul", F_ONE, 0},
    {"imul", "$" IM "," G0 "," G1, 0},
    {"imul", F_TWO, 0}, // 33-35
    {"inc", F_ONE, 0},
    {"int3", "", 0},
    {"j", BR, 0},
    {"jmp", BR, 0},
    {"jmp", "*" G0, 0}, // 36-40
    {"lea", F_TWO, 0},
    {"mov", F_IMM, 0},
    {"mov", F_TWO, 0},
    {"movs", RP, 2},
    {"movbe", F_TWO, 0}, // 41-45
    {"movsb", F_TWO, 2},
    {"movsw", F_TWO, 2},
    {"movsl", F_TWO, 2},
    {"movzb", F_TWO, 2},
    {"movzw", F_TWO, 2},
    {"mul", F_ONE, 0},
    {"neg", F_ONE, 0},
    {"nop", "", 0},
    {"not", F_ONE, 0},
    {"or", F_IMM, 0},
    {"or", F_TWO, 0},
    {"pop", F_ONE, 0},
    {"popcnt", F_TWO, 0},
    {"push", "$" IM, 0},
    {"push", F_ONE, 0}, // 57-60
    {"rcl", F_IMM, 0},
    {"rcl", F_TWO, 0},
    {"rcr", F_IMM, 0},
    {"rcr", F_TWO, 0},
    {"ret", "", 0},
    {"rol", F_IMM, 0},
    {"rol", F_TWO, 0},
    {"ror", F_IMM, 0},
    {"ror", F_TWO, 0},
    {"sar", F_IMM, 0},
    {"sar", F_TWO, 0},
    {"sbb", F_IMM, 0},
    {"sbb", F_TWO, 0},
    {"set", F_ONE, 1}, // 74
    {"shl", F_IMM, 0},
    {"shl", F_TWO, 0},
    {"shr", F_IMM, 0},
    {"shr", F_TWO, 0},
    {"stc", "", 0},
    {"stos", RP, 2},
    {"sub", F_IMM, 0},
    {"sub", F_TWO, 0},
    {"test", F_IMM, 0},
    {"test", F_TWO, 0},
    {"xchg", F_TWO, 0},
    {"xor", F_IMM, 0},
    {"xor", F_TWO, 0}, // 85-87
    {"fabs", "", 1},
    {"faddp", F_X2, 1},
    {"fchs", "", 1},
    {"fcmovb", F_X2, 1},
    {"fcmovnb", F_X2, 1},
    {"fcmovnbe", F_X2, 1},
    {"fcmovu", F_X2, 1},
    {"fcom", X0, 1},
    {"fcomi", X0, 1},
    {"fcomip", X0, 1},
    {"fcompp", "", 1},
    {"fcos", "", 1},
    {"fdivp", F_X2, 1},
    {"fdivrp", F_X2, 1},
    {"ffree", X0, 1},
    {"fild", F_ONE, 1},
    {"fildl", F_ONE, 1},
    {"fildll", F_ONE, 1},
    {"fistp", F_ONE, 1},
    {"fistpl", F_ONE, 1},
    {"fistpll", F_ONE, 1},
    {"fnclex", "", 1},
    {"fnstcw", F_ONE, 1},
    {"fnstsw", F_ONE, 1},
    {"fnstsw", F_ONE, 1},
    {"fld0", "", 1},
    {"fld1", "", 1},
    {"fldcw", F_ONE, 1},
    {"fldl", F_ONE, 1},
    {"flds", F_ONE, 1},
    {"fldt", F_ONE, 1},
    {"fmulp", F_X2, 1},
    {"frndint", "", 1},
    {"fscale", "", 1},
    {"fsin", "", 1},
    {"fsqrt", "", 1},
    {"fstl", F_ONE, 1},
    {"fstpl", F_ONE, 1},
    {"fsts", F_ONE, 1},
    {"fstps", F_ONE, 1},
    {"fstpt", F_ONE, 1},
    {"fstp", X0, 1},
    {"fsubp", F_X2, 1},
    {"fsubrp", F_X2, 1},
    {"fucomi", X0, 1},
    {"fucomip", X0, 1},
    {"fucompp", "", 1},
    {"fwait", "", 1},
    {"fxch", F_X2, 1},
    {"fyl2x", "", 1}, // 137
    {"addpd", F_SSE3, 1},
    {"addps", F_SSE3, 1},
    {"addsd", F_SSE3, 1},
    {"addss", F_SSE3, 1}, // 138-141
    {"aesdec", F_SSE3, 1},
    {"aesdeclast", F_SSE3, 1},
    {"aesenc", F_SSE3, 1},
    {"aesenclast", F_SSE3, 1},
    {"aesimc", F_V2, 1},
    {"andpd", F_SSE3, 1},
    {"andps", F_SSE3, 1},
    {"andnpd", F_SSE3, 1},
    {"andnps", F_SSE3, 1},
    {"cmppd", F_CMP, 1},
    {"cmpps", F_CMP, 1},
    {"cmpsd", F_CMP, 1},
    {"cmpss", F_CMP, 1},
    {"comisd", F_V2, 1},
    {"comiss", F_V2, 1},
    {"cvtps2pd", F_V2, 1},
    {"cvtpd2ps", F_V2, 1},
    {"cvtss2sd", F_V2, 1},
    {"cvtsd2ss", F_V2, 1},
    {"cvtdq2pd", F_V2, 1},
    {"cvtdq2ps", F_V2, 1},
    {"cvtsi2sd", G0 "," V1, 1},
    {"cvtsi2ss", G0 "," V1, 1},
    {"cvtpd2dq", F_V2, 1},
    {"cvtps2dq", F_V2, 1},
    {"cvtsd2si", V0 "," G1, 1},
    {"cvtss2si", V0 "," G1, 1}, // 167, 168
    {"fmadd132pd", F_SSE3, 1},
    {"fmadd132ps", F_SSE3, 1},
    {"fmadd132sd", F_SSE3, 1},
    {"fmadd132ss", F_SSE3, 1},
    {"fmsub132pd", F_SSE3, 1},
    {"fmsub132ps", F_SSE3, 1},
    {"fmsub132sd", F_SSE3, 1},
    {"fmsub132ss", F_SSE3, 1},
    {"fnmadd132pd", F_SSE3, 1},
    {"fnmadd132ps", F_SSE3, 1},
    {"fnmadd132sd", F_SSE3, 1},
    {"fnmadd132ss", F_SSE3, 1},
    {"fnmsub132pd", F_SSE3, 1},
    {"fnmsub132ps", F_SSE3, 1},
    {"fnmsub132sd", F_SSE3, 1},
    {"fnmsub132ss", F_SSE3, 1}, // 184
    {"divpd", F_SSE3, 1},
    {"divps", F_SSE3, 1},
    {"divsd", F_SSE3, 1},
    {"divss", F_SSE3, 1},
    {"ldmxcsr", F_ONE, 1},
    {"maxpd", F_SSE3, 1},
    {"maxps", F_SSE3, 1},
    {"maxsd", F_SSE3, 1},
    {"maxss", F_SSE3, 1},
    {"minpd", F_SSE3, 1},
    {"minps", F_SSE3, 1},
    {"minsd", F_SSE3, 1},
    {"minss", F_SSE3, 1},
    {"movlhps", F_V2, 1},
    {"movsd", F_V2, 1},
    {"movss", F_V2, 1},
    {"movupd", F_V2, 1},
    {"movups", F_V2, 1},
    {"mulpd", F_SSE3, 1},
    {"mulps", F_SSE3, 1},
    {"mulsd", F_SSE3, 1},
    {"mulss", F_SSE3, 1},
    {"orpd", F_SSE3, 1},
    {"orps", F_SSE3, 1},
    {"pclmulqdq", F_VIMM, 1}, // 209
    {"pextrb", V0 "," G1 "," IM, 0},
    {"pextr", V0 "," G1 "," IM, 0},
    {"pextrw", V0 "," G1 "," IM, 0},
    {"pinsr", G0 "," V1 "," IM, 0}, // 213
    {"rcppd", F_V2, 1},
    {"rcpps", F_V2, 1},
    {"rcpsd", F_V2, 1},
    {"rcpss", F_V2, 1},
    {"roundpd", F_VIMM, 1},
    {"roundps", F_VIMM, 1},
    {"roundsd", F_VIMM, 1},
    {"roundss", F_VIMM, 1},
    {"rsqrtpd", F_V2, 1},
    {"rsqrtps", F_V2, 1},
    {"rsqrtsd", F_V2, 1},
    {"rsqrtss", F_V2, 1},
    {"sqrtpd", F_V2, 1},
    {"sqrtps", F_V2, 1},
    {"sqrtsd", F_V2, 1},
    {"sqrtss", F_V2, 1},
    {"stmxcsr", F_ONE, 1},
    {"subpd", F_SSE3, 1},
    {"subps", F_SSE3, 1},
    {"subsd", F_SSE3, 1},
    {"subss", F_SSE3, 1},
    {"ucomisd", F_V2, 1},
    {"ucomiss", F_V2, 1},
    {"xorpd", F_SSE3, 1},
    {"xorps", F_SSE3, 1}, // 238
    {"zeroupper", "", 1},
    {"cvtph2ps", F_V2, 1},
    {"cvtps2ph", F_VIMM, 1}, // 241
    {"rorx", "$" IM "," G0 "," G1, 1},
    {"cvttsd2si", V0 "," G1, 1},
    {"cvttss2si", V0 "," G1, 1}, // 243, 244
    {"cmov", F_TWO, 1},
    {"movd", G0 "," V1, 1},
    {"movd", V0 "," G1, 1}, // 245-247
};

namespace {

// Indexed by the condition number of the instruction and appended to the mnemonic, so "j" with
// condition 5 becomes "jnz". Entry 16 is empty for instructions without a condition.
const char *const condStrings[17] = {"o",  "no", "b",  "nb", "z",  "nz", "be",  "nbe", "s",
                                     "ns", "p",  "np", "l",  "nl", "le", "nle", ""};

// All register tables follow the hardware register numbers, which is why rcx and rdx come before
// rbx.
const char *const gpr64[16] = {"rax", "rcx", "rdx", "rbx", "rsp", "rbp", "rsi", "rdi",
                               "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
const char *const gpr32[16] = {"eax", "ecx", "edx",  "ebx",  "esp",  "ebp",  "esi",  "edi",
                               "r8d", "r9d", "r10d", "r11d", "r12d", "r13d", "r14d", "r15d"};
const char *const gpr16[16] = {"ax",  "cx",  "dx",   "bx",   "sp",   "bp",   "si",   "di",
                               "r8w", "r9w", "r10w", "r11w", "r12w", "r13w", "r14w", "r15w"};
// With a REX prefix, byte registers 4-7 are the low bytes of rsp, rbp, rsi and rdi; without one
// the same numbers mean ah, ch, dh and bh, hence two tables.
const char *const gpr8rex[16] = {"al",  "cl",  "dl",   "bl",   "spl",  "bpl",  "sil",  "dil",
                                 "r8l", "r9l", "r10l", "r11l", "r12l", "r13l", "r14l", "r15l"};
const char *const gpr8[8] = {"al", "cl", "dl", "bl", "ah", "ch", "dh", "bh"};
const char *const x87Names[8] = {"st",    "st(1)", "st(2)", "st(3)",
                                 "st(4)", "st(5)", "st(6)", "st(7)"};

// A bounded line builder over the disassembler's buffer.
struct Line {
    char *buf;
    // cap counts the terminating zero and len does not, so len stays at or below cap - 1.
    size_t cap, len = 0;
    // Text that does not fit is dropped silently, with one byte kept back for the terminator.
    void put(const char *s) {
        while (*s && len + 1 < cap)
            buf[len++] = *s++;
        buf[len] = 0;
    }
    // The format attribute counts the implicit this as argument 1, so fmt is 2 and the variable
    // arguments start at 3.
    void printf(const char *fmt, ...) __attribute__((format(printf, 2, 3))) {
        va_list ap;
        va_start(ap, fmt);
        int n = vsnprintf(buf + len, cap - len, fmt, ap);
        va_end(ap);
        // vsnprintf returns the length it wanted, not what it wrote. With cap 256, len 250 and n
        // 10, the clamp gives 255 rather than 260, so the next write stays inside the buffer.
        if (n > 0)
            len = std::min(cap - 1, len + (size_t)n);
    }
    // Writes at least one space even when the line is already past the column, so neighbouring
    // fields never run together. The capacity test ends the loop once put can no longer advance
    // len.
    void padTo(size_t column) {
        do
            put(" ");
        while (len < column && len + 1 < cap);
    }
    // Returns 0 for an empty line, which matches no real character.
    char last() const { return len ? buf[len - 1] : 0; }
};

[[noreturn]] void undecodedAbort(const uint8_t *address, unsigned length) {
    iPrintf("Undecoded i86 instruction at %p: ", (const void *)address);
    for (unsigned i = 0; i < length; i++)
        iPrintf(" %02x", address[i]);
    iPrintf("\n");
    I86_ABORT("exiting");
}

// Decodes in 64-bit mode and returns only on success, so callers use r->length to step forward
// without checking a result.
void decodeOrAbort(const uint8_t *p, i86DecodedInstr *r) {
    if (!i86Decode(p, true, r))
        undecodedAbort(p, r->length);
}

// Prints AT&T memory syntax, displacement(base,index,scale), leaving out the parts that are
// absent. address is the start of the instruction and matters only for RIP-relative operands.
void putMemory(Line &out, const i86DecodedInstr &r, const i86DecodedOperand &o,
               const uint8_t *address) {
    unsigned aw = r.addrSize;
    switch (o.kind) {
    case I86OPK_BASE:
        if (r.disp)
            out.printf("%d", r.disp);
        // The REX argument affects only 8-bit names, so a constant true does no harm for an
        // address-size register.
        out.printf("(%%%s)", i86GetGPRName(o.reg, aw, true));
        break;
    case I86OPK_SIB:
        if (r.disp)
            out.printf("%d", r.disp);
        out.put("(");
        // In x86 encoding, base 5 with mod 0 means there is no base register, and the mask makes
        // this hold for r13 as well as rbp. Displacement 16 with index rcx and scale 8 then prints
        // as 16(,%rcx,8).
        if (!((o.reg & 7) == 5 && r.mod == 0))
            out.printf("%%%s", i86GetGPRName(o.reg, aw, true));
        // Compared unmasked: 4 means no index, while 12 is r12 and gets printed.
        if (r.index != 4) {
            out.printf(",%%%s", i86GetGPRName(r.index, aw, true));
            if (r.scale != 1)
                out.printf(",%u", r.scale);
        }
        out.put(")");
        break;
    case I86OPK_RIP:
        // RIP-relative displacements count from the end of the instruction. At address 0x1000 with
        // length 7 and displacement 0x20, the operand prints as 0x1027.
        if (aw == 64)
            out.printf("0x%lx", (unsigned long)((uintptr_t)address + r.length + r.disp));
        else
            out.printf("0x%x", (unsigned)r.disp);
        break;
    default:
        I86_ABORT("unimplemented");
    }
}

// Chooses the register file used for naming a register operand; memory operands look the same in
// every style.
enum OperandStyle { GENERAL, X87, VECTOR };

// Prints operand i, or nothing if the slot is empty. The comma between operands is left to the
// format loop in i86Disassemble.
void putOperand(Line &out, const i86DecodedInstr &r, unsigned i, OperandStyle style,
                const uint8_t *address) {
    const i86DecodedOperand &o = r.op[i];
    if (o.kind == I86OPK_NONE)
        return;
    if (o.kind != I86OPK_REG) {
        putMemory(out, r, o, address);
        return;
    }
    switch (style) {
    case GENERAL:
        // Any nonzero REX byte counts as true here, which switches byte registers 4-7 from ah-bh
        // to spl-dil.
        out.printf("%%%s", i86GetGPRName(o.reg, o.width, r.rex));
        break;
    case X87:
        out.printf("%%%s", x87Names[o.reg & 7]);
        break;
    case VECTOR:
        // The letter before "mm" comes from the vector length bit, so register 3 prints as %ymm3
        // when vexL is set and %xmm3 otherwise.
        out.printf("%%%cmm%u", r.vexL ? 'y' : 'x', o.reg);
        break;
    }
}

} // namespace

// Accepts any number: types outside the table give "?" instead of reading past its end.
const char *i86TypeMnemonic(unsigned type) {
    return type < I86IT_COUNT ? disAttrsArray[type].mnemonic : "?";
}

// Width is in bits, and a width other than 8, 16, 32 or 64 aborts. The result points to a constant
// string that the caller must not free.
const char *i86GetGPRName(unsigned reg, unsigned width, bool rex) {
    reg &= 15;
    switch (width) {
    case 64:
        return gpr64[reg];
    case 32:
        return gpr32[reg];
    case 16:
        return gpr16[reg];
    case 8:
        // Register 4 gives "spl" with REX and "ah" without. The short table has eight entries, so
        // the number is masked to three bits.
        return rex ? gpr8rex[reg] : gpr8[reg & 7];
    default:
        I86_ABORT("unimplemented");
    }
}

// Builds one line in fixed columns: mnemonic, operands from column 20, address from 60 and raw
// bytes from 70. The table row for the type supplies mnemonic, format and suffix rule, and
// undecodable bytes abort before any text is made.
const char *i86Disassemble(const uint8_t **code) {
    static char text[256];
    const uint8_t *p = *code;
    i86DecodedInstr r;
    decodeOrAbort(p, &r);
    I86_ASSERT(r.type != 0, "undecoded instruction");
    const i86DisAttrs &t = disAttrsArray[r.type];
    Line out{text, sizeof text};
    text[0] = 0;

    // VEX forms of vector instructions carry a v; the BMI2 rotate names none.
    if (r.vex && r.type != I86IT_RORX)
        out.put("v");
    // String instructions have the repeat code first in their format. The prefix has to precede
    // the mnemonic, so it is written here and code 10 prints nothing in the loop below.
    if (t.format[0] == 10 && r.repeat)
        out.put("rep ");
    out.put(t.mnemonic);
    out.put(condStrings[r.condition <= 16 ? r.condition : 16]);

    bool memory = false, reg = false;
    for (const auto &o : r.op) {
        if (o.kind == I86OPK_REG)
            reg = true;
        // Relies on the enum order, where RIP, BASE and SIB all come after REG.
        if (o.kind >= I86OPK_RIP)
            memory = true;
    }
    // A register name already shows the operand size, but a lone memory operand does not, so
    // increment of a 32-bit memory value prints as "incl". Mode 2 rows need the letter regardless:
    // "movzb" at operand size 32 becomes "movzbl".
    if (t.suffixMode == 2 || (t.suffixMode == 0 && memory && !reg)) {
        switch (r.opSize) {
        case 8:
            out.put("b");
            break;
        case 16:
            out.put("w");
            break;
        case 32:
            out.put("l");
            break;
        case 64:
            out.put("q");
            break;
        default:
            I86_ABORT("unimplemented");
        }
    }
    // Besides aligning the operands, this leaves a space as the last character, which the comma
    // rule below tests to recognise the start of the operand list.
    out.padTo(20);

    // Bytes 1 to 11 are operand codes and the rest are literal text; the codes are control
    // characters, so they cannot clash with printable ones.
    for (const char *f = t.format; *f; f++) {
        switch (*f) {
        case 1:
        case 2:
            putOperand(out, r, (unsigned)(*f - 1), GENERAL, p);
            break;
        case 3:
        case 4:
            putOperand(out, r, (unsigned)(*f - 3), X87, p);
            break;
        case 5:
        case 6:
        case 7:
            putOperand(out, r, (unsigned)(*f - 5), VECTOR, p);
            break;
        case 8:
            // Cuts the immediate to the operand size so that a sign-extended value prints at its
            // own width: -1 shows as 0xff at 8 bits and 0xffff at 16.
            if (r.opSize == 8)
                out.printf("0x%x", (unsigned)(uint8_t)r.imm);
            else if (r.opSize == 16)
                out.printf("0x%x", (unsigned)(uint16_t)r.imm);
            else if (r.opSize == 32)
                out.printf("0x%x", (unsigned)(uint32_t)r.imm);
            else
                out.printf("0x%lx", (unsigned long)r.imm);
            break;
        case 9:
            // Branch displacements are relative to the next instruction, hence the added length.
            out.printf("%p", (const void *)(p + r.length + r.imm));
            break;
        case 10:
            break;
        case 11: {
            const i86DecodedOperand &a = r.op[0], &b = r.op[2];
            // The VEX source is shown only when it differs from the destination in operand 2. With
            // both xmm1 and operand 1 xmm3, a VEX addpd prints as "vaddpd" with %xmm3,%xmm1.
            if (r.vex && (a.kind != b.kind || a.reg != b.reg || a.width != b.width))
                out.printf("%%%cmm%u", r.vexL ? 'y' : 'x', a.reg);
            break;
        }
        case ',':
            // Drops the comma when nothing was printed since the padding or the previous comma, as
            // happens after an omitted VEX source.
            if (out.last() != ' ' && out.last() != ',')
                out.put(",");
            break;
        default: {
            char c[2] = {*f, 0};
            out.put(c);
        }
        }
    }

    out.padTo(60);
    out.printf("; 0x%lx", (unsigned long)(uintptr_t)p);
    out.padTo(70);
    for (unsigned i = 0; i < r.length; i++)
        out.printf(" %02x", p[i]);
    *code = p + r.length;
    return text;
}

// Reports direct relative calls only; calls through a register or memory are passed over. The
// range must start on an instruction boundary and hold nothing but decodable code, because data in
// between would abort or throw the stepping off.
void i86IterateCalls(void (*callback)(const uint8_t *, void *), const uint8_t *code,
                     uint32_t length, void *user) {
    const uint8_t *end = code + length;
    for (const uint8_t *p = code; p < end;) {
        i86DecodedInstr r;
        decodeOrAbort(p, &r);
        if (r.type == I86IT_CALL_REL)
            callback(p, user);
        p += r.length;
    }
}

void i86IterateInstructions(void (*callback)(uint8_t *, void *), uint8_t *code, uint32_t length,
                            void *user) {
    uint8_t *end = code + length;
    for (uint8_t *p = code; p < end;) {
        i86DecodedInstr r;
        decodeOrAbort(p, &r);
        // The length was decoded before the callback runs, so a callback may patch the instruction
        // in place as long as its length stays the same.
        callback(p, user);
        p += r.length;
    }
}

// Redirects jumps located between start and escape that land past the escape point but inside the
// old code, making them land on the escape point. All three numbers are byte offsets from code,
// and start must be an instruction boundary.
void i86RetargetEscape(uint8_t *code, uint32_t start, uint32_t escape, uint32_t oldSize) {
    uint8_t *escapePoint = code + escape;
    for (uint8_t *p = code + start; p < escapePoint;) {
        i86DecodedInstr r;
        decodeOrAbort(p, &r);
        uint8_t *next = p + r.length;
        if (r.type == I86IT_JCC || r.type == I86IT_JMP_REL) {
            uint8_t *target = next + r.imm;
            // Targets at or before the escape point, and those beyond the last old byte, keep
            // their displacement. With escape 100 and oldSize 140, a branch ending at 26 with
            // displacement 94 reaches 120, so it is rewritten to 74.
            if (target > escapePoint && target <= code + oldSize - 1) {
                // A short branch has a one-byte displacement, and writing four bytes there would
                // overwrite its opcode and the bytes before it.
                I86_ASSERT(r.immSize == 32,
                           "inter-instruction branches must use 4-byte displacement");
                int32_t d = (int32_t)(escapePoint - next);
                // The displacement forms the last four bytes of the instruction and may be
                // unaligned, hence memcpy.
                memcpy(next - 4, &d, 4);
            }
        }
        p = next;
    }
}

const uint8_t *i86NextNativeInstruction(const uint8_t *address) {
    i86DecodedInstr r;
    decodeOrAbort(address, &r);
    return address + r.length;
}

// Returns the first one-byte nop (0x90) at or after address, which is address itself if it already
// points to one. Stepping by whole instructions keeps a 0x90 inside an immediate or displacement
// from matching. There is no end limit, so such a nop must lie ahead in decodable code.
const uint8_t *i86NextNativeTarget(const uint8_t *address) {
    while (*address != 0x90)
        address = i86NextNativeInstruction(address);
    return address;
}
