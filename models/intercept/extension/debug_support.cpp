/*
 * Debug support of the extension: a debugger of the extended protocol asks it to step by source
 * line, for the call stack and to evaluate expressions.
 *
 * Line steps follow the program's line table one instruction at a time. Calls and returns are
 * recognised from the instruction just executed (jal/jalr that link ra or t0; jalr x0 through ra
 * or t0), so stepping over a call waits for its return however deep it goes, and a step out ends
 * when the function returns. Stacks are unwound by reading each function's prologue: the frame
 * size from its stack adjustment and where it saved ra, so no frame pointer is needed.
 */
#include <cctype>
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "debug_support.h"

#include "../common/riscv_lib.h"

namespace {

Addr currentPC(vmiProcessorP processor) {
    Uns8 delay = 0;
    return vmirtGetPC(processor, &delay);
}

Uns64 reg(vmiProcessorP processor, debugObject *d, Uns32 n) {
    return d->x[n] ? riscvlib::readRegister(processor, d->x[n]) : 0;
}

bool readMemory(debugObject *d, Addr address, Uns32 bytes, Uns64 *value) {
    Uns8 buffer[8] = {};
    if (bytes > 8 || vmirtReadNByteDomain(d->domain, address, buffer, bytes, nullptr,
                                          VMI_AA_ARTEFACT) != VMI_MAP_FULL) {
        return false;
    }
    Uns64 v = 0;
    for (Uns32 i = bytes; i-- > 0;) {
        v = v << 8 | buffer[i];
    }
    *value = v;
    return true;
}

// ---------------------------------------------------------------------------------------------
// Instructions that matter for control flow.

enum class flow { OTHER, CALL, RETURN };

bool linkRegister(Uns32 r) { return r == 1 || r == 5; }

flow flowOf(vmiProcessorP processor, debugObject *d, Addr address) {
    Uns32 bytes = 0;
    Uns32 insn = riscvlib::instructionAt(processor, address, &bytes);
    if (bytes == 4) {
        Uns32 opcode = insn & 0x7f, rd = (insn >> 7) & 31, rs1 = (insn >> 15) & 31;
        if (opcode == 0x6f) {
            return linkRegister(rd) ? flow::CALL : flow::OTHER;
        }
        if (opcode == 0x67 && ((insn >> 12) & 7) == 0) {
            if (linkRegister(rd)) {
                return flow::CALL;
            }
            return rd == 0 && linkRegister(rs1) ? flow::RETURN : flow::OTHER;
        }
        return flow::OTHER;
    }
    if (bytes != 2) {
        return flow::OTHER;
    }
    Uns32 op = insn & 3, funct3 = (insn >> 13) & 7;
    if (op == 1 && funct3 == 1 && d->xlenBytes == 4) {
        return flow::CALL; // c.jal (RV32 only; RV64 has c.addiw there)
    }
    if (op == 2 && funct3 == 4 && ((insn >> 2) & 31) == 0) {
        Uns32 rs1 = (insn >> 7) & 31;
        bool link = (insn >> 12) & 1;
        if (rs1 == 0) {
            return flow::OTHER; // c.ebreak or reserved
        }
        if (link) {
            return flow::CALL; // c.jalr
        }
        return linkRegister(rs1) ? flow::RETURN : flow::OTHER; // c.jr
    }
    return flow::OTHER;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Line stepping.

Bool debugStepLineBegin(vmiProcessorP processor, debugObject *d, void *context) {
    debugInit(processor, d);
    const vmiosStepLineInfo *info = static_cast<const vmiosStepLineInfo *>(context);
    if (!info->file) {
        return info->kind <= 2; // only asked which kinds of step exist
    }
    d->kind = info->kind;
    snprintf(d->file, sizeof d->file, "%s", info->file);
    d->line = info->line;
    d->previousPC = currentPC(processor);
    d->depth = 0;
    d->returned = false;
    return true;
}

// Called after each instruction of the step with the line the PC now stands on: true to step on.
Bool debugStepLineIterate(vmiProcessorP processor, debugObject *d, void *context) {
    debugInit(processor, d);
    const vmiosStepLineInfo *info = static_cast<const vmiosStepLineInfo *>(context);
    Addr pc = currentPC(processor);
    flow last = flowOf(processor, d, d->previousPC);
    d->previousPC = pc;
    if (last == flow::CALL) {
        d->depth++;
    } else if (last == flow::RETURN) {
        if (d->depth == 0) {
            d->returned = true;
        } else {
            d->depth--;
        }
    }
    if (d->returned) {
        return false; // back in the caller, as a finish would stop
    }
    if (d->kind == 2 || (d->kind == 0 && d->depth > 0)) {
        return true; // stepping out, or over a call that has not returned yet
    }
    if (d->kind == 1 && last == flow::CALL) {
        return false; // stepped into a function: stop at its first instruction
    }
    if (!info->file || (info->line == d->line && !strcmp(d->file, info->file))) {
        return true;
    }
    // Another line: stop at its start; from its middle (a jump into it) finish that line first.
    vmiFileLineCP row = vmirtGetFLByAddr(processor, pc);
    if (row && vmirtGetFLAddr(row) != pc) {
        snprintf(d->file, sizeof d->file, "%s", info->file);
        d->line = info->line;
        return true;
    }
    return false;
}

namespace {

// ---------------------------------------------------------------------------------------------
// The call stack.

struct prologue {
    Uns64 frameSize = 0; // bytes the function took off sp
    bool raSaved = false;
    Int64 raOffset = 0; // from sp after the adjustment
};

Int64 signExtend(Uns64 value, Uns32 bits) {
    return Int64(value << (64 - bits)) >> (64 - bits);
}

// The prologue from the function start up to (not including) pc: stack adjustment and ra save.
prologue readPrologue(vmiProcessorP processor, debugObject *d, Addr start, Addr pc) {
    prologue p;
    Addr a = start;
    for (Uns32 n = 0; n < 32 && a < pc; n++) {
        Uns32 bytes = 0;
        Uns32 insn = riscvlib::instructionAt(processor, a, &bytes);
        if (!bytes) {
            break;
        }
        if (bytes == 4) {
            Uns32 opcode = insn & 0x7f, rd = (insn >> 7) & 31, funct3 = (insn >> 12) & 7,
                  rs1 = (insn >> 15) & 31;
            if (opcode == 0x13 && funct3 == 0 && rd == 2 && rs1 == 2) { // addi sp, sp, imm
                Int64 imm = signExtend(insn >> 20, 12);
                if (imm < 0 && !p.frameSize) {
                    p.frameSize = Uns64(-imm);
                }
            } else if (opcode == 0x23 && rs1 == 2 && ((insn >> 20) & 31) == 1 &&
                       (funct3 == 2 || funct3 == 3)) { // sw/sd ra, imm(sp)
                p.raSaved = true;
                p.raOffset = signExtend(((insn >> 25) << 5) | ((insn >> 7) & 31), 12);
            } else if (opcode == 0x6f || opcode == 0x67 || opcode == 0x63) {
                break; // the prologue ends at the first jump or branch
            }
        } else {
            Uns32 op = insn & 3, funct3 = (insn >> 13) & 7;
            if (op == 1 && funct3 == 3 && ((insn >> 7) & 31) == 2) { // c.addi16sp
                Uns32 imm = ((insn >> 12) & 1) << 9 | ((insn >> 3) & 3) << 7 |
                            ((insn >> 5) & 1) << 6 | ((insn >> 2) & 1) << 5 |
                            ((insn >> 6) & 1) << 4;
                Int64 value = signExtend(imm, 10);
                if (value < 0 && !p.frameSize) {
                    p.frameSize = Uns64(-value);
                }
            } else if (op == 1 && funct3 == 0 && ((insn >> 7) & 31) == 2) { // c.addi sp, imm
                Int64 value = signExtend(((insn >> 12) & 1) << 5 | ((insn >> 2) & 31), 6);
                if (value < 0 && !p.frameSize) {
                    p.frameSize = Uns64(-value);
                }
            } else if (op == 2 && ((insn >> 2) & 31) == 1 && (funct3 == 6 || funct3 == 7)) {
                // c.swsp / c.sdsp ra
                p.raSaved = true;
                p.raOffset = funct3 == 6 ? Int64(((insn >> 9) & 15) << 2 | ((insn >> 7) & 3) << 6)
                                         : Int64(((insn >> 10) & 7) << 3 | ((insn >> 7) & 7) << 6);
            } else if ((op == 1 && (funct3 == 5 || funct3 == 6 || funct3 == 7)) ||
                       (op == 1 && funct3 == 1 && d->xlenBytes == 4) ||
                       (op == 2 && funct3 == 4 && ((insn >> 2) & 31) == 0)) {
                break; // c.j, c.beqz, c.bnez, c.jal, c.jr/c.jalr
            }
        }
        a += bytes;
    }
    return p;
}

} // namespace

Uns32 debugGetStack(vmiProcessorP processor, debugObject *d, void *frames, Uns32 maxFrames) {
    debugInit(processor, d);
    Uns64 *out = static_cast<Uns64 *>(frames);
    Addr pc = currentPC(processor);
    Uns64 sp = reg(processor, d, 2);
    Uns32 n = 0;
    for (bool innermost = true; n < maxFrames; innermost = false) {
        Offset offset = 0;
        if (!vmirtSymbolLookup(processor, pc, &offset)) {
            break;
        }
        out[n++] = pc;
        Addr start = pc - offset;
        Uns64 ra = 0;
        flow here = innermost ? flowOf(processor, d, pc) : flow::OTHER;
        prologue p = readPrologue(processor, d, start, pc);
        if (here == flow::RETURN || (!p.raSaved && innermost)) {
            // At the return, or a function that keeps ra in its register.
            ra = reg(processor, d, 1);
            if (here != flow::RETURN) {
                sp += p.frameSize;
            }
        } else if (p.raSaved) {
            if (!readMemory(d, sp + p.raOffset, d->xlenBytes, &ra)) {
                break;
            }
            sp += p.frameSize;
        } else {
            break; // an outer frame whose return address was never saved
        }
        if (!ra || ra == pc) {
            break;
        }
        pc = ra;
    }
    return n;
}

namespace {

// ---------------------------------------------------------------------------------------------
// Expressions: numbers, program symbols (the value of a data object, the address of anything
// else), registers ($name, or a bare name no symbol has), unary - ~ ! * & and the binary C
// operators with C's precedence, and parentheses. *e reads one word of XLEN bytes.

struct value {
    Uns64 v = 0;
    bool address = false; // shown in hexadecimal
};

// Nesting of parentheses and unary operators that the parser follows: deeper text from a
// debugger is refused, never allowed to exhaust the stack.
constexpr int MAX_NESTING = 256;

struct parser {
    vmiProcessorP processor;
    debugObject *d;
    const char *p;
    bool ok = true;
    int nesting = 0;

    void space() {
        while (isspace((unsigned char)*p)) {
            p++;
        }
    }
    bool take(const char *token) {
        space();
        size_t n = strlen(token);
        if (strncmp(p, token, n)) {
            return false;
        }
        // "<" must not take the first character of "<<" or "<=", and so on.
        if (n == 1 && strchr("<>&|=", token[0]) && p[1] && strchr("<>&|=", p[1])) {
            return false;
        }
        p += n;
        return true;
    }
    value fail() {
        ok = false;
        return {};
    }

    std::string name() {
        std::string out;
        while (isalnum((unsigned char)*p) || *p == '_' || *p == '.' || *p == '$') {
            out += *p++;
        }
        return out;
    }

    value registerValue(const std::string &n) {
        vmiRegInfoCP r = vmirtGetRegByName(processor, n.c_str());
        if (!r || r->bits > 64) {
            return fail();
        }
        Uns32 usage = r->flags & 7;
        return {riscvlib::readRegister(processor, r), usage == vmi_REG_PC || usage == vmi_REG_SP};
    }

    value symbolValue(const std::string &n, bool wantAddress) {
        vmiSymbolCP s = vmirtGetSymbolByName(processor, n.c_str());
        if (!s) {
            return registerValue(n);
        }
        Addr address = vmirtGetSymbolAddr(s);
        Uns64 size = vmirtGetSymbolSize(s);
        bool object = vmirtGetSymbolType(s) == 3;
        if (wantAddress || !object || !size || size > 8 || (size & (size - 1))) {
            return {address, true};
        }
        Uns64 v = 0;
        if (!readMemory(d, address, Uns32(size), &v)) {
            return fail();
        }
        return {v, false};
    }

    value primary() {
        space();
        if (take("(")) {
            value v = binary(0);
            return ok && take(")") ? v : fail();
        }
        if (isdigit((unsigned char)*p)) {
            char *end = nullptr;
            Uns64 v = strtoull(p, &end, 0);
            p = end;
            return {v, false};
        }
        if (*p == '$') {
            p++;
            std::string n = name();
            return n.empty() ? fail() : registerValue(n);
        }
        if (isalpha((unsigned char)*p) || *p == '_') {
            return symbolValue(name(), false);
        }
        return fail();
    }

    value unary() {
        space();
        // Every parenthesis and unary operator passes here.
        struct deeper {
            int &n;
            explicit deeper(int &count) : n(++count) {}
            ~deeper() { n--; }
        } level(nesting);
        if (nesting > MAX_NESTING) {
            return fail();
        }
        if (take("-")) {
            value v = unary();
            return {0 - v.v, false};
        }
        if (take("~")) {
            return {~unary().v, false};
        }
        if (take("!")) {
            return {!unary().v, false};
        }
        if (take("*")) {
            value a = unary();
            Uns64 v = 0;
            if (!ok || !readMemory(d, a.v, d->xlenBytes, &v)) {
                return fail();
            }
            return {v, false};
        }
        if (*p == '&' && p[1] != '&') {
            p++;
            space();
            std::string n = name();
            if (n.empty() || !vmirtGetSymbolByName(processor, n.c_str())) {
                return fail();
            }
            return symbolValue(n, true);
        }
        return primary();
    }

    // Binary operators by precedence level, lowest first.
    value binary(int level) {
        static const char *const levels[][6] = {
            {"||"}, {"&&"}, {"|"}, {"^"}, {"&"}, {"==", "!="}, {"<=", ">=", "<", ">"},
            {"<<", ">>"}, {"+", "-"}, {"*", "/", "%"},
        };
        constexpr int count = sizeof(levels) / sizeof(levels[0]);
        if (level == count) {
            return unary();
        }
        value left = binary(level + 1);
        for (;;) {
            const char *op = nullptr;
            for (const char *candidate : levels[level]) {
                if (candidate && take(candidate)) {
                    op = candidate;
                    break;
                }
            }
            if (!op || !ok) {
                return left;
            }
            value right = binary(level + 1);
            Uns64 a = left.v, b = right.v;
            Int64 sa = Int64(a), sb = Int64(b);
            Uns64 r = 0;
            std::string o = op;
            if (o == "||") r = a || b;
            else if (o == "&&") r = a && b;
            else if (o == "|") r = a | b;
            else if (o == "^") r = a ^ b;
            else if (o == "&") r = a & b;
            else if (o == "==") r = a == b;
            else if (o == "!=") r = a != b;
            else if (o == "<=") r = sa <= sb;
            else if (o == ">=") r = sa >= sb;
            else if (o == "<") r = sa < sb;
            else if (o == ">") r = sa > sb;
            else if (o == "<<") r = b < 64 ? a << b : 0;
            else if (o == ">>") r = b < 64 ? a >> b : 0;
            else if (o == "+") r = a + b;
            else if (o == "-") r = a - b;
            else if (o == "*") r = a * b;
            else if (!b) return fail(); // division by zero
            else if (o == "/") r = (sa == INT64_MIN && sb == -1) ? a : Uns64(sa / sb);
            else r = (sa == INT64_MIN && sb == -1) ? 0 : Uns64(sa % sb);
            bool keepsAddress = (o == "+" || o == "-") && (left.address != right.address);
            left = {r, keepsAddress};
        }
    }
};

} // namespace

Bool debugEvaluate(vmiProcessorP processor, debugObject *d, const char *expression, char *result,
                   Uns32 resultSize) {
    debugInit(processor, d);
    if (!expression) {
        return false;
    }
    parser e{processor, d, expression};
    value v = e.binary(0);
    e.space();
    if (!e.ok || *e.p) {
        return false;
    }
    if (v.address) {
        snprintf(result, resultSize, "0x%" PRIx64, v.v);
    } else {
        snprintf(result, resultSize, "%" PRId64, Int64(v.v));
    }
    return true;
}

void debugInit(vmiProcessorP processor, debugObject *d) {
    if (d->domain) {
        return;
    }
    for (Uns32 n = 0; n < 32; n++) {
        d->x[n] = riscvlib::integerRegister(processor, n);
    }
    d->domain = vmirtGetProcessorDataDomain(processor);
    d->xlenBytes = d->x[2] && d->x[2]->bits == 32 ? 4 : 8;
}
