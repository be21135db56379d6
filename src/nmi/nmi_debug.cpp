// Node printers: one line of text per node, used by translation debugging and by the
// diagnostics of the passes and the code generator. Texts are built in growable strings, so no
// operand, however nested, can overrun a buffer; the printer copies the line into the caller's
// buffer with truncation.
#include "nmi/nmi_debug.h"

#include <cstdarg>
#include <cstdio>

#include "common/message.h"
#include "nmi/nmi_alloc.h"
#include "nmi/nmi_table.h"

namespace {

// Formats in two passes: the first vsnprintf has no buffer and only returns the length, the second
// writes into a string of exactly that size. A zero or negative length, for an empty result or a
// formatting error, gives an empty string.
std::string fmt(const char *format, ...) ZLK_PRINTF(1, 2);
std::string fmt(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    va_list copy;
    // The measuring pass consumes the argument list it is given, so it works on a copy and the
    // original stays intact for the writing pass.
    va_copy(copy, ap);
    int n = vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string out(n > 0 ? (size_t)n : 0, '\0');
    if (n > 0) {
        // The size passed is one more than the string's length because vsnprintf also writes a
        // terminator, which lands on the string's own terminating null.
        vsnprintf(out.data(), (size_t)n + 1, format, ap);
    }
    va_end(ap);
    return out;
}

template <size_t N> const char *tableText(const char *const (&table)[N], uint32_t index) {
    return index < N && table[index] ? table[index] : "???";
}

// Indexed directly by the opcode value, so entries must stand in the order of the opcode
// numbering; op 2 prints NEG, for example. A new opcode needs its name at the same position here.
const char *const unopText[] = {"MOV",  "SWP",  "NEG",  "ABS",  "NEGSQ", "ABSSQ", "NOT",
                                "RBIT", "CNTZ", "CNTO", "CLS",  "CLZ",   "CLO",   "CTZ",
                                "CTO",  "BSFZ", "BSFO", "BSRZ", "BSRO",  "AESMC", "AESIMC"};
const char *const binopText[] = {
    "ADD",     "ADC",      "SUB",     "SBB",      "RSBB",    "RSUB",     "IMUL",    "MUL",
    "IDIV",    "DIV",      "IREM",    "REM",      "CMP",     "ADDSQ",    "ADCSQ",   "SUBSQ",
    "SBBSQ",   "RSUBSQ",   "RSBBSQ",  "ADDUQ",    "ADCUQ",   "SUBUQ",    "SBBUQ",   "RSUBUQ",
    "RSBBUQ",  "ADDSH",    "SUBSH",   "RSUBSH",   "ADDUH",   "SUBUH",    "RSUBUH",  "ADDSHR",
    "SUBSHR",  "RSUBSHR",  "ADDUHR",  "SUBUHR",   "RSUBUHR", "OR",       "AND",     "XOR",
    "ORN",     "ANDN",     "XORN",    "NOR",      "NAND",    "XNOR",     "ROL",     "ROR",
    "RCL",     "RCR",      "SHL",     "SHR",      "SAR",     "SHLSQ",    "SHLUQ",   "SHRR",
    "SARR",    "IMIN",     "MIN",     "IMAX",     "MAX",     "IMULSU",   "IMULUS",  "PMUL",
    "AESENC1", "AESENC1L", "AESDEC1", "AESDEC1L", "AESENC2", "AESENC2L", "AESDEC2", "AESDEC2L"};
// These checks compare lengths only. Two names swapped within a table still compile, so the order
// has to be kept by hand.
static_assert(sizeof(unopText) / sizeof(unopText[0]) == NMI_UNOP_COUNT);
static_assert(sizeof(binopText) / sizeof(binopText[0]) == NMI_BINOP_COUNT);
const char *const funopText[] = {"FMOV",    "FABS",   "FQABS", "FNEG",   "FQNEG",    "FRECIP",
                                 "FSQRT",   "FRSQRT", "FCEIL", "FFLOOR", "FNEAREST", "FTRUNC",
                                 "FROUNDC", "FAWAY",  "FSIN",  "FCOS",   "LOG2",     "FUNUD"};
const char *const fbinopText[] = {
    "FADD",     "FSUB",     "FMUL",     "FDIV",     "FMIN",     "FMAX",     "FSCALEF",
    "FSCALEI",  "FQCMPEQ",  "FQCMPNEQ", "FQCMPLT",  "FQCMPNLT", "FQCMPLE",  "FQCMPNLE",
    "FQCMPGT",  "FQCMPNGT", "FQCMPGE",  "FQCMPNGE", "FQCMPOR",  "FQCMPNOR", "FSCMPEQ",
    "FSCMPNEQ", "FSCMPLT",  "FSCMPNLT", "FSCMPLE",  "FSCMPNLE", "FSCMPGT",  "FSCMPNGT",
    "FSCMPGE",  "FSCMPNGE", "FSCMPOR",  "FSCMPNOR", "FBINUD"};
const char *const fternopText[] = {"FMADD",  "FMSUB",  "FNMADD",  "FNMSUB", "FMSUBR",
                                   "FMADDH", "FMSUBH", "FMSUBRH", "FTERNUD"};
static_assert(sizeof(funopText) / sizeof(funopText[0]) == NMI_FUNOP_COUNT);
static_assert(sizeof(fbinopText) / sizeof(fbinopText[0]) == NMI_FBINOP_COUNT);
static_assert(sizeof(fternopText) / sizeof(fternopText[0]) == NMI_FTERNOP_COUNT);
// Conditions come in pairs, an even index followed by its negation: 4 is Z and 5 is NZ.
const char *const condText[] = {"O", "NO", "B", "NB", "Z", "NZ", "BE", "NBE",
                                "S", "NS", "P", "NP", "L", "NL", "LE", "NLE"};
const char *const rcText[] = {"NEAREST", "NEG_INF", "POS_INF", "ZERO",  "AWAY",  "ODD",
                              "CURRENT", nullptr,   nullptr,   nullptr, nullptr, nullptr,
                              nullptr,   nullptr,   nullptr,   nullptr, "USER"};
const char *const bitopText[] = {"bt", "btr", "bts", "btc"};
// The table is shifted by two against the preload kind: the printer looks up kind + 2, so kind 0
// reads index 2, "load", and kind 2 reads index 4, "fetch".
const char *const preloadText[] = {nullptr, nullptr, "load", "store", "fetch"};
const char *const checkCountText[] = {"", " (check == 0)", " (check <= 0)"};
const char *const usageText[] = {nullptr, "R", "W", "RW"};
const char *const fenceText[] = {"writeback", "writeback-not-temp", "invalidate", "invalidate-tgt"};

char yn(bool b) { return b ? 'Y' : 'N'; }
char tf(bool b) { return b ? 'T' : 'F'; }

// Looks the key up in the context that is current when the text is made, so the same register can
// print another base offset later. Without a current context, or with a key outside the table, the
// offset is 0.
int64_t keyOffset(uint32_t key) {
    nmiContext *cxt = nmiState.current;
    return cxt && key < NMI_MAX_KEYS ? cxt->baseKeys[key] : 0;
}

// Collects the marks that stand before the register name: '-' for the negative mark, then '#' for
// class 1 or '~' for class 2. Other classes add nothing, so an unmarked register gets an empty
// prefix.
std::string regPrefix(nmiReg r) {
    std::string s;
    if (r.info & NMI_REG_NEG_MARK) {
        s += '-';
    }
    uint32_t useClass = nmiRegClass(r);
    if (useClass == 1) {
        s += '#';
    } else if (useClass == 2) {
        s += '~';
    }
    return s;
}

// Key 0 means that the register has no base and gets no suffix. Any other key prints the current
// offset of its base and the part delta, such as "(B:64,S:1)".
std::string baseSuffix(nmiReg r) {
    uint32_t key = nmiRegKey(r);
    return key ? fmt("(B:%ld,S:%u)", keyOffset(key), nmiRegPartDelta(r)) : std::string();
}

uint32_t ibusBits() { return nmiGetIBusBitsVA(); }

// Writes an address as offset and base: offset 8 gives "8(R64:16)", offset 0 gives "(R64:16)", and
// without a base register the offset stands alone as "(4096)".
std::string addressText(const nmiLoadStoreInfo &lsi) {
    if (nmiRegIsReg(lsi.base)) {
        std::string reg = nmiRegText(lsi.base, lsi.addrBits);
        return lsi.offset ? fmt("%ld(%s)", lsi.offset, reg.c_str()) : "(" + reg + ")";
    }
    return fmt("(%ld)", lsi.offset);
}

std::string accessText(const nmiLoadStoreInfo &lsi) {
    std::string s = fmt("%s/%s", lsi.marks & NMI_LSM_SP ? "SPY" : "SPN",
                        lsi.marks & NMI_LSM_MS ? "MSY" : "MSN");
    // This makes printing recursive, since the linked node is printed in full, including any node
    // that it links to in turn. The chain of mruNode links must therefore end and never lead back
    // to a node already being printed.
    if (lsi.mruNode) {
        s += " (" + nmiNodeText(lsi.mruNode) + ")";
    }
    return s;
}

// A link register is shown with the return address it receives. Without one, the return address
// appears only for calls, and other jumps print no link part. Hint and instruction counts follow
// only when nonzero, each with its own leading space, as in "link:0x1004 hint:call spinICount:2".
std::string linkText(const nmiLinkRecord &link) {
    std::string s;
    if (nmiRegIsReg(link.linkReg)) {
        s = "link:" + nmiRegText(link.linkReg, ibusBits()) + fmt("=0x%lx", link.returnAddr);
    } else if (link.hint & NMI_HINT_CALL) {
        s = fmt("link:0x%lx", link.returnAddr);
    }
    if (link.hint) {
        // The hint was tested as nonzero above, so nmiHintText does not return null here, and fmt
        // copies its shared buffer at once.
        s += fmt(" %s", nmiHintText(link.hint));
    }
    if (link.spinICount) {
        s += fmt(" spinICount:%u", link.spinICount);
    }
    if (link.addICount) {
        s += fmt(" addICount:%u", link.addICount);
    }
    return s;
}

const char *exitText(const nmiOpsJump &j) { return j.exitDS ? " exit-delay-slot" : ""; }

// The plus sign is added by hand for offsets of zero and above, while a negative offset brings its
// own minus. Index R32:8, offset 4 and scale 8 give "[((R32:8+4)*8)*8:0]".
std::string vectorText(const nmiOpsVector &v) {
    return fmt("[((%s%s%d)*%u)*8:0]", nmiRegText(v.index, v.indexBits).c_str(),
               v.offset >= 0 ? "+" : "", v.offset, v.scale);
}

std::string ynText(const nmiOpsLabelJump &j) {
    return fmt("next:%c branch:%c", yn(j.nextFlag), yn(j.branchFlag));
}

// The rounding mode is always printed; the flag registers appear only if they are set.
std::string fpSuffix(const nmiFPConfig &cfg) {
    std::string s = fmt(" rc:%s", nmiRCText(cfg.rounding));
    if (nmiRegIsReg(cfg.flags)) {
        s += " flags:" + nmiRegText(cfg.flags, 8);
    }
    if (nmiRegIsReg(cfg.perElemFlags)) {
        // The per-element flags take one byte per element, so a count of 4 prints a 32-bit
        // register.
        s += " per-elem:" + nmiRegText(cfg.perElemFlags, 8 * cfg.count);
    }
    return s;
}

// A count other than 1 puts the element operation in braces, as in "4 * {...} rc:NEAREST". The
// suffix stays outside them because the configuration applies to the whole node.
std::string fpWrap(const nmiFPConfig &cfg, const std::string &text) {
    std::string s = cfg.count != 1 ? fmt("%u * {", cfg.count) + text + "}" : text;
    return s + fpSuffix(cfg);
}

// Bit value 2 of argFlags selects the letter, so index 0 prints as "ARG[R0]" with the bit set and
// "ARG[S0]" without it.
std::string argHead(const nmiOpsArg &a) {
    return fmt("ARG[%c%u]", (a.argFlags & 2) ? 'R' : 'S', a.argIndex);
}

// Follows the snprintf convention: the result is the full length of the text even when the copy
// was cut to size - 1 characters. A size of 0 leaves buf untouched, so it may be null, which
// nmiNodeText uses to measure.
int put(char *buf, size_t size, const std::string &text) {
    if (size) {
        snprintf(buf, size, "%s", text.c_str());
    }
    return (int)text.size();
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Names.

const char *nmiUnopText(uint32_t op) { return tableText(unopText, op); }
const char *nmiBinopText(uint32_t op) { return tableText(binopText, op); }
const char *nmiFUnopText(uint32_t op) { return tableText(funopText, op); }
const char *nmiFBinopText(uint32_t op) { return tableText(fbinopText, op); }
const char *nmiFTernopText(uint32_t op) { return tableText(fternopText, op); }
const char *nmiCondText(uint32_t cond) { return tableText(condText, cond); }
const char *nmiRCText(uint32_t rounding) { return tableText(rcText, rounding); }
const char *nmiFenceText(uint32_t kind) { return tableText(fenceText, kind); }

// Returns null for no hint, otherwise a buffer owned by the calling thread that the next call on
// that thread overwrites. Copy the text before asking for another one.
const char *nmiHintText(uint32_t hint) {
    // The longest text, with all four parts present, has 5 + 4 + 6 + 3 + 11 = 29 characters and
    // fits with its terminator. A new hint word would need this size checked again.
    thread_local char text[32];
    if (!hint) {
        return nullptr;
    }
    snprintf(text, sizeof(text), "hint:%s%s%s%s", hint & NMI_HINT_CALL ? "call" : "",
             hint & NMI_HINT_RETURN ? "return" : "", hint & NMI_HINT_INT ? "int" : "",
             hint & NMI_HINT_RELATIVE ? " (relative)" : "");
    return text;
}

// Builds marks, kind, width, offset and base suffix, for example "R64:16" for a fixed register or
// "T32:8" for a temporary. The width comes from the caller, so one register can print with
// different widths in different operands.
std::string nmiRegText(nmiReg r, uint32_t bits) {
    if (nmiRegIsFuncResult(r)) {
        return "VMI_FUNCRESULT";
    }
    if (!nmiRegIsReg(r)) {
        return "VMI_NOREG";
    }
    return regPrefix(r) +
           fmt("%s%c%u:%ld", (r.info & NMI_REG_PREFER_B) ? "@" : "", nmiRegIsTemp(r) ? 'T' : 'R',
               bits, r.offset) +
           baseSuffix(r);
}

// Like nmiRegText, but the type supplies both the family name and the width, as in
// "IEEE754_R64:16". The '@' mark is not printed in this form.
std::string nmiFPRegText(nmiReg r, uint32_t type) {
    if (nmiRegIsFuncResult(r)) {
        return "VMI_FUNCRESULT";
    }
    if (!nmiRegIsReg(r)) {
        return "VMI_NOREG";
    }
    const char *family;
    // This one type is recognised by its complete value before the family field is looked at.
    if (type == NMI_FT_BFLOAT16) {
        family = "BFLOAT";
    } else {
        // Bits 12 to 15 hold the family: for 0x2050 the shift and mask give 2, so X87 is printed.
        switch ((type >> 12) & 0xf) {
        case 1:
            family = "IEEE754";
            break;
        case 2:
            family = "X87";
            break;
        case 3:
            family = "INT";
            break;
        case 4:
            family = "UNS";
            break;
        default:
            family = "???";
            break;
        }
    }
    return regPrefix(r) +
           fmt("%s_%c%u:%ld", family, nmiRegIsTemp(r) ? 'T' : 'R', nmiFTypeBits(type), r.offset) +
           baseSuffix(r);
}

// Calls the node's info function twice, first with size 0 to learn the length and then to fill a
// string of that length. Both calls must produce the same text, so info functions may not change
// the node or other state they print from.
std::string nmiNodeText(nmiNode *node) {
    // The flag prefix is added only here; a direct call of an nmiInfo function returns the text
    // without it. If both flags are set, SM wins.
    std::string prefix = (node->flags & NMI_NF_SM)   ? "SM : "
                         : (node->flags & NMI_NF_TL) ? "TL : "
                                                     : "";
    int n = nmiAttrs(node).info(node, nullptr, 0);
    std::string text((size_t)n, '\0');
    // The extra byte is for the terminator that put writes; it falls on the string's own null and
    // is not part of the returned length.
    nmiAttrs(node).info(node, text.data(), (size_t)n + 1);
    return prefix + text;
}

// ---------------------------------------------------------------------------------------------
// Printers.

#define INFO(name)                                                                                 \
    static std::string text_##name(nmiNode *node);                                                 \
    int nmiInfo_##name(nmiNode *node, char *buf, size_t size) {                                    \
        ZLK_ASSERT(node->type == NMI_##name, "wrong node type");                                   \
        return put(buf, size, text_##name(node));                                                  \
    }                                                                                              \
    static std::string text_##name([[maybe_unused]] nmiNode *node)

// The pointer belongs to a temporary string that lives until the end of the full expression. It
// may be used as an argument of fmt, but must not be stored in a variable.
#define R(reg, bits) nmiRegText(reg, bits).c_str()

// Each INFO body becomes the text function of one node type, and the macro adds the nmiInfo
// function that checks the type and hands the text to put. The type check matters because a body
// reads the union member belonging to its own type.
INFO(NOP) { return "nop"; }
INFO(TOUCH_R) { return fmt("touch %s", R(node->u.reg.r, node->u.reg.bits)); }
INFO(KILL_R) { return fmt("kill %s", R(node->u.reg.r, node->u.reg.bits)); }
INFO(WBI_R) { return fmt("write back & invalidate %s", R(node->u.reg.r, node->u.reg.bits)); }
INFO(WRAP_R) {
    const nmiOpsWrap &w = node->u.wrap;
    return fmt("wrap %s low=%c high=%c (vector size %u)", R(w.base, 64), yn(w.wrapLow),
               yn(w.wrapHigh), w.vectorSize);
}
INFO(MOVE_RR) {
    const nmiOpsMove &m = node->u.move;
    return fmt("%s = %s", R(m.rd, m.bits), R(m.rs, m.bits));
}
// Source and destination have their own widths, so the extension is visible in the operands:
// "R64:0 = sext(R32:8)". The optimizedAway mark adds words but keeps the rest of the line.
INFO(MOVE_EXTEND_RR) {
    const nmiOpsMoveExtend &m = node->u.moveExtend;
    return fmt("%s = %s%s(%s)", R(m.rd, m.dstBits), m.optimizedAway ? "optimized away " : "",
               m.sext ? "sext" : "zext", R(m.rs, m.srcBits));
}
INFO(MOVE_RC) { return fmt("%s = %ld", R(node->u.move.rd, node->u.move.bits), node->u.move.c); }
INFO(MOVE_RPC) { return fmt("%s = simPC", R(node->u.move.rd, node->u.move.bits)); }
INFO(MOVE_RPROC) { return fmt("%s = processor", R(node->u.move.rd, node->u.move.bits)); }
// The flag is compared with select instead of being tested for nonzero. With select 0 the first
// value is therefore the one taken when the flag is clear.
INFO(MOVE_COND_RRR) {
    const nmiOpsMoveCond &m = node->u.moveCond;
    return fmt("%s = (%s==%u) ? %s : %s", R(m.rd, m.bits), R(m.flag, 8), m.select,
               R(m.rsEq, m.bits), R(m.rsNe, m.bits));
}
INFO(MOVE_COND_RRC) {
    const nmiOpsMoveCond &m = node->u.moveCond;
    return fmt("%s = (%s==%u) ? %s : %ld", R(m.rd, m.bits), R(m.flag, 8), m.select,
               R(m.rsEq, m.bits), m.cNe);
}
INFO(MOVE_COND_RCC) {
    const nmiOpsMoveCond &m = node->u.moveCond;
    return fmt("%s = (%s==%u) ? %ld : %ld", R(m.rd, m.bits), R(m.flag, 8), m.select, m.cEq, m.cNe);
}
INFO(ZERO_RV) {
    const nmiOpsVector &v = node->u.vector;
    return fmt("%s%s = 0%s", R(v.rd, v.bits), vectorText(v).c_str(),
               tableText(checkCountText, v.check));
}
// One index expression serves both sides, so it is built once. It is kept in a named string
// because its pointer is used twice in the call.
INFO(MOVE_RRV) {
    const nmiOpsVector &v = node->u.vector;
    std::string vec = vectorText(v);
    return fmt("%s%s = %s%s%s", R(v.rd, v.bits), vec.c_str(), R(v.rs, v.bits), vec.c_str(),
               tableText(checkCountText, v.check));
}
INFO(UNOP_RR) {
    const nmiOpsUnop &u = node->u.unop;
    return fmt("%s = unop(%s, %s)", R(u.rd, u.bits), nmiUnopText(u.op), R(u.rs, u.bits));
}
INFO(UNOP_RC) {
    const nmiOpsUnop &u = node->u.unop;
    return fmt("%s = unop(%s, %ld)", R(u.rd, u.bits), nmiUnopText(u.op), u.c);
}
INFO(BINOP_RRR) {
    const nmiOpsBinop &b = node->u.binop;
    return fmt("%s = binop(%s, %s, %s%s)", R(b.rd, b.bits), nmiBinopText(b.op), R(b.rs1, b.bits),
               R(b.rs2, b.bits), b.definedResults ? ", DEFINED" : "");
}
INFO(BINOP_RRC) {
    const nmiOpsBinop &b = node->u.binop;
    return fmt("%s = binop(%s, %s, %ld%s)", R(b.rd, b.bits), nmiBinopText(b.op), R(b.rs1, b.bits),
               b.c2, b.windowBase ? ", WINDOW BASE" : "");
}
INFO(BINOP_RCR) {
    const nmiOpsBinop &b = node->u.binop;
    return fmt("%s = binop(%s, %ld, %s)", R(b.rd, b.bits), nmiBinopText(b.op), b.c1,
               R(b.rs2, b.bits));
}
INFO(BINOP_RCC) {
    const nmiOpsBinop &b = node->u.binop;
    return fmt("%s = binop(%s, %ld, %ld)", R(b.rd, b.bits), nmiBinopText(b.op), b.c1, b.c2);
}
// The destination is a register pair, printed high half first, and both halves have the operand
// width. The operation name comes from the binop table, so these nodes share its numbering.
INFO(MULOP_RRR) {
    const nmiOpsMulop &m = node->u.mulop;
    return fmt("%s:%s = mulop(%s, %s, %s)", R(m.rdH, m.bits), R(m.rdL, m.bits), nmiBinopText(m.op),
               R(m.rs1, m.bits), R(m.rs2, m.bits));
}
// Reads as rdQ:rdR = divop(op, rsH:rsL, rsD): two results on the left and a two-register operand
// before the last one, all with the same width.
INFO(DIVOP_RRR) {
    const nmiOpsDivop &d = node->u.divop;
    return fmt("%s:%s = divop(%s, %s:%s, %s)", R(d.rdQ, d.bits), R(d.rdR, d.bits),
               nmiBinopText(d.op), R(d.rsH, d.bits), R(d.rsL, d.bits), R(d.rsD, d.bits));
}
// The compare and test nodes print operands only and show no destination. Whichever operand is a
// constant is printed as a signed decimal.
INFO(COMPARE_RR) {
    const nmiOpsCompare &c = node->u.compare;
    return fmt("compare(%s, %s)", R(c.rs1, c.bits), R(c.rs2, c.bits));
}
INFO(COMPARE_RC) {
    const nmiOpsCompare &c = node->u.compare;
    return fmt("compare(%s, %ld)", R(c.rs1, c.bits), c.c2);
}
INFO(COMPARE_CR) {
    const nmiOpsCompare &c = node->u.compare;
    return fmt("compare(%ld, %s)", c.c1, R(c.rs2, c.bits));
}
INFO(TEST_RR) {
    const nmiOpsCompare &c = node->u.compare;
    return fmt("test(%s, %s)", R(c.rs1, c.bits), R(c.rs2, c.bits));
}
INFO(TEST_RC) {
    const nmiOpsCompare &c = node->u.compare;
    return fmt("test(%s, %ld)", R(c.rs1, c.bits), c.c2);
}
INFO(LEA_RRRC) {
    const nmiOpsLea &l = node->u.lea;
    return fmt("%s = lea(%s, %s, %d)", R(l.rd, l.bits), R(l.base, l.bits), R(l.index, l.bits),
               l.scale);
}
// The bit index has a width of its own, independent of the operand that holds the bits.
INFO(BITOP_VR) {
    const nmiOpsBitop &b = node->u.bitop;
    return fmt("%s(%s, %s)", tableText(bitopText, b.op), R(b.rv, b.vbits), R(b.ri, b.ibits));
}
INFO(BASE_OFFSET) {
    const nmiOpsBaseOffset &b = node->u.baseOffset;
    return fmt("%s = offset(%s)", R(b.rd, b.bits), R(b.base, 64));
}

// The same lifetime rule as for R applies: use the result only within the expression that creates
// it.
#define FR(reg, type) nmiFPRegText(reg, type).c_str()

// The source has its own type, so a conversion shows as two families or widths, such as
// "IEEE754_R64:0 = INT_R32:8 rc:ZERO".
INFO(MOVE_FP_RR) {
    const nmiOpsFP &f = node->u.fp;
    return fpWrap(f.cfg, fmt("%s = %s", FR(f.rd, f.type), FR(f.rs1, f.srcType)));
}
INFO(FUNOP_RR) {
    const nmiOpsFP &f = node->u.fp;
    return fpWrap(
        f.cfg, fmt("%s = unop(%s, %s)", FR(f.rd, f.type), nmiFUnopText(f.op), FR(f.rs1, f.type)));
}
INFO(FBINOP_RRR) {
    const nmiOpsFP &f = node->u.fp;
    return fpWrap(f.cfg, fmt("%s = binop(%s, %s, %s)", FR(f.rd, f.type), nmiFBinopText(f.op),
                             FR(f.rs1, f.type), FR(f.rs2, f.type)));
}
INFO(FTERNOP_RRRR) {
    const nmiOpsFP &f = node->u.fp;
    return fpWrap(f.cfg, fmt("%s = ternop(%s, %s, %s, %s)", FR(f.rd, f.type), nmiFTernopText(f.op),
                             FR(f.rs1, f.type), FR(f.rs2, f.type), FR(f.rs3, f.type)));
}
INFO(FCOMPARE_RR) {
    const nmiOpsFP &f = node->u.fp;
    // The result is printed as a plain register of dstBits, while the operands are floating-point
    // registers. The four values follow in hexadecimal in index order.
    return fpWrap(f.cfg, fmt("%s = fcompare(%s, %s) [0x%x,0x%x,0x%x,0x%x]", R(f.rd, f.dstBits),
                             FR(f.rs1, f.type), FR(f.rs2, f.type), f.values[0], f.values[1],
                             f.values[2], f.values[3]));
}
INFO(FSTART) { return fmt("fstart flags:%s", R(node->u.fstart.flags, 8)); }
INFO(FEND) { return fmt("fend num:%u flags:%s", node->u.fend.cfg.count, R(node->u.fend.flags, 8)); }

// The value register is printed with the memory width, the number of bits that the store writes,
// as in "STORE 8(R64:16) = R32:0 SPN/MSN".
INFO(STORE_RRC) {
    const nmiOpsMem &m = node->u.mem;
    return "STORE " + addressText(m.lsi) +
           fmt(" = %s %s", R(m.r, m.lsi.memBits), accessText(m.lsi).c_str());
}
INFO(STORE_CRC) {
    const nmiOpsMem &m = node->u.mem;
    // The constant is cast to 64 bits unsigned and shown in decimal and hexadecimal. It is not cut
    // to the memory width, so -1 prints as 0xffffffffffffffff even for a 32-bit store.
    return "STORE " + addressText(m.lsi) +
           fmt("c%u (%lu/0x%lx) %u-bit %s", m.lsi.memBits, (uint64_t)m.c, (uint64_t)m.c,
               m.lsi.memBits, accessText(m.lsi).c_str());
}
INFO(LOAD_RRC) {
    const nmiOpsMem &m = node->u.mem;
    std::string s = fmt("LOAD %s = ", R(m.r, m.lsi.dstBits)) + addressText(m.lsi);
    // The extension is mentioned only when memory and destination widths differ; a 32-bit load
    // into 64 bits adds " sext 32-bit" or " zext 32-bit".
    if (m.lsi.memBits != m.lsi.dstBits) {
        s += fmt(" %cext %u-bit", (m.lsi.flags & NMI_LSF_SIGNEXT) ? 's' : 'z', m.lsi.memBits);
    }
    return s + " " + accessText(m.lsi);
}
// The try and noflush nodes print the access width and address, but neither a data register nor
// the access marks.
INFO(TRYSTORE_RC) {
    return fmt("TRYSTORE %u ", node->u.mem.lsi.memBits) + addressText(node->u.mem.lsi);
}
INFO(TRYLOAD_RC) {
    return fmt("TRYLOAD %u ", node->u.mem.lsi.memBits) + addressText(node->u.mem.lsi);
}
INFO(NOFLUSH_RC) {
    return fmt("NOFLUSH %u ", node->u.mem.lsi.memBits) + addressText(node->u.mem.lsi);
}
INFO(PRELOAD_RC) {
    const nmiOpsPreload &p = node->u.preload;
    // Preload nodes keep their address in a structure of their own. A zeroed temporary with the
    // three fields that addressText reads allows the same address format to be used.
    nmiLoadStoreInfo lsi = {};
    lsi.offset = p.offset;
    lsi.base = p.base;
    lsi.addrBits = p.addrBits;
    return fmt("PRELOAD %s ", tableText(preloadText, p.kind + 2)) + addressText(lsi);
}
// Prints the window with its bounds as low:high. The address register is optional, and a width of
// 0 for it is printed as 64 bits.
INFO(OPT_MEM_WINDOW) {
    const nmiOpsWindow &w = node->u.window;
    std::string s =
        fmt("memWindow bits=%u align=%u window=(%ld:%ld)", w.windowBits, w.align, w.low, w.high);
    if (nmiRegIsReg(w.addrReg)) {
        s += fmt("(%s)%s", R(w.addrReg, w.addrBits ? w.addrBits : 64), (w.flags & 8) ? "!" : "");
    }
    // Bits 1, 2 and 4 of windowFlags are separate booleans, so a value of 3 prints "L=T S=T 1B=F".
    return s + fmt("L=%c S=%c 1B=%c base=%s", tf(w.windowFlags & 1), tf(w.windowFlags & 2),
                   tf(w.windowFlags & 4), R(w.base, 64));
}
INFO(OPT_MEM_KILL) { return fmt("~memWindow base=%s", R(node->u.window.base, 64)); }
// Unpacks one state byte: bits 0 to 3, bits 4 to 5, bit 6 and bit 7. A value of 0x54 prints
// bDelta:4 iDelta:1 annulT:1 annulNT:0.
INFO(PREPARE_DS) {
    uint8_t s = node->u.prepareDS.dsState;
    return fmt("prepare_ds bDelta:%u iDelta:%u annulT:%u annulNT:%u", s & 0xf, (s >> 4) & 3,
               (s >> 6) & 1, (s >> 7) & 1);
}

INFO(J) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmp 0x%lx %s%s", j.target, linkText(j.link).c_str(), exitText(j));
}
// Shows the next field, where the other constant jumps show target.
INFO(J_ENTER_DSC) { return fmt("jmp_enter_ds 0x%lx", node->u.jump.next); }
INFO(J_ENTER_DSR) { return fmt("jmp_enter_ds %s", R(node->u.jump.targetReg, ibusBits())); }
INFO(J_EXIT_DS) { return "jmp_exit_ds"; }
// The pre forms of all jumps leave out the delay-slot exit mark; the post forms print it.
INFO(J_PRE_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmp_pre 0x%lx %s", j.target, linkText(j.link).c_str());
}
INFO(J_POST_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmp_post 0x%lx %s%s", j.target, linkText(j.link).c_str(), exitText(j));
}
INFO(JR) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpi %s %s%s", R(j.targetReg, ibusBits()), linkText(j.link).c_str(), exitText(j));
}
INFO(JR_PRE_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpi_pre %s %s", R(j.targetReg, ibusBits()), linkText(j.link).c_str());
}
INFO(JR_POST_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpi_post %s %s%s", R(j.targetReg, ibusBits()), linkText(j.link).c_str(),
               exitText(j));
}
// The branch is shown as taken when the flag equals select, so select 0 means a jump on a clear
// flag. Here the exit mark comes before the link text, unlike in the unconditional jumps.
INFO(B) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpif %s==%u 0x%lx%s %s", R(j.flag, 8), j.select, j.target, exitText(j),
               linkText(j.link).c_str());
}
INFO(B_PRE_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpif_pre %s==%u 0x%lx %s", R(j.flag, 8), j.select, j.target,
               linkText(j.link).c_str());
}
// The post forms of conditional jumps print only select, without the flag register that the
// matching pre form shows.
INFO(B_POST_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpif_post %u 0x%lx %s%s", j.select, j.target, linkText(j.link).c_str(),
               exitText(j));
}
INFO(BR) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpifi %s==%u %s%s %s", R(j.flag, 8), j.select, R(j.targetReg, ibusBits()),
               exitText(j), linkText(j.link).c_str());
}
INFO(BR_PRE_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpifi_pre %s==%u %s %s", R(j.flag, 8), j.select, R(j.targetReg, ibusBits()),
               linkText(j.link).c_str());
}
INFO(BR_POST_DS) {
    const nmiOpsJump &j = node->u.jump;
    return fmt("jmpifi_post %u %s %s%s", j.select, R(j.targetReg, ibusBits()),
               linkText(j.link).c_str(), exitText(j));
}
// Any nonzero kind prints nextPC, and 0 prints target. The destination has the width of an
// instruction address.
INFO(DS_TARGET) {
    const nmiOpsDSTarget &d = node->u.dsTarget;
    return fmt("%s = %s", R(d.rd, ibusBits()), d.kind ? "nextPC" : "target");
}
INFO(SKIP_J) {
    const nmiOpsSkip &s = node->u.skip;
    return fmt("skip 0x%lx%s", s.target, s.exitDS ? " exit-delay-slot" : "");
}
INFO(SKIP_B) {
    const nmiOpsSkip &s = node->u.skip;
    return fmt("skipif %s==%u 0x%lx%s", R(s.flag, 8), s.select, s.target,
               s.exitDS ? " exit-delay-slot" : "");
}
// No flag register is printed; the word branchflag stands in the text itself, with select as the
// value compared.
INFO(SKIP_ANNUL) {
    const nmiOpsSkip &s = node->u.skip;
    return fmt("skipif branchflag==%u annul 0x%lx", s.select, s.target);
}
// The parenthesis is opened here and closed in the return, so optional fields must be added in
// between. A full line reads "label_3 (refCount:2 startBasic:T backward=F addICount:4)".
INFO(LABEL) {
    const nmiLabel &l = node->u.label;
    std::string s = fmt("label_%u (refCount:%u startBasic:%c backward=%c", l.id, l.refCount,
                        tf(l.flags & NMI_LF_START_BASIC), tf(l.flags & NMI_LF_BACKWARD));
    if (l.addICount) {
        s += fmt(" addICount:%u", l.addICount);
    }
    return s + ")";
}
// This and the other label jumps read the id through the label pointer, so the label must be
// attached before such a node is printed.
INFO(J_LABEL) { return fmt("jmp label_%u", node->u.labelJump.label->id); }
INFO(B_LABEL) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("jmpif %s==%u label_%u %s", R(j.rs1, 8), j.select, j.label->id, ynText(j).c_str());
}
// The condition is the function result, so the text names it directly and does not print rs1.
INFO(B_LABEL_FR) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("jmpif func_result==%u label_%u %s", j.select, j.label->id, ynText(j).c_str());
}
// In the combined nodes '&' stands for a test and '-' for a compare, and the condition after "=>"
// is applied to that result. "R32:0 & R32:4 => Z" jumps if the two have no set bit in common.
INFO(TEST_RR_B_LABEL) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("jmpif %s & %s => %s label_%u %s", R(j.rs1, j.bits), R(j.rs2, j.bits),
               nmiCondText(j.cond), j.label->id, ynText(j).c_str());
}
INFO(TEST_RC_B_LABEL) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("jmpif %s & %ld => %s label_%u %s", R(j.rs1, j.bits), j.c, nmiCondText(j.cond),
               j.label->id, ynText(j).c_str());
}
INFO(COMPARE_RR_B_LABEL) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("jmpif %s - %s => %s label_%u %s", R(j.rs1, j.bits), R(j.rs2, j.bits),
               nmiCondText(j.cond), j.label->id, ynText(j).c_str());
}
INFO(COMPARE_RC_B_LABEL) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("jmpif %s - %ld => %s label_%u %s", R(j.rs1, j.bits), j.c, nmiCondText(j.cond),
               j.label->id, ynText(j).c_str());
}
// The second register is the bit number and is printed with its own width, indexBits.
INFO(TESTBIT_B_LABEL) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("jmpif %s[%s]==%u label_%u %s", R(j.rs1, j.bits), R(j.rs2, j.indexBits), j.select,
               j.label->id, ynText(j).c_str());
}
INFO(DJNZ_B_LABEL) {
    const nmiOpsLabelJump &j = node->u.labelJump;
    return fmt("djnz %s => label_%u %s", R(j.rs1, j.bits), j.label->id, ynText(j).c_str());
}
INFO(CLEAR_CARRY) { return "CY = 0"; }
INFO(GET_CARRY) { return fmt("CY = %s%s", node->u.carry.invert ? "!" : "", R(node->u.carry.r, 8)); }
INFO(SET_FLAG) {
    const nmiOpsSetFlag &f = node->u.setFlag;
    std::string s = fmt("%s = %s", R(f.flag, 8), nmiCondText(f.cond));
    // The condition is printed even for a constant flag, with the known value after it: "R8:40 =
    // Z:1".
    if (f.constFlag) {
        s += fmt(":%c", f.value ? '1' : '0');
    }
    if (f.refCount) {
        s += fmt(" RC:%u", f.refCount);
    }
    return s;
}
INFO(ARG_P) { return argHead(node->u.arg) + " = processor"; }
INFO(ARG_DOMAIN) {
    return argHead(node->u.arg) + fmt(" = %s domain", node->u.arg.domain ? "data" : "code");
}
// Only the low 32 bits are shown, so a stored value of 0x100000005 prints as 5.
INFO(ARG_C32) { return argHead(node->u.arg) + fmt("_32 = %u", (uint32_t)node->u.arg.u64); }
INFO(ARG_C64) { return argHead(node->u.arg) + fmt("_64 = %lu", node->u.arg.u64); }
// The prefix is the same as for a 64-bit integer argument. %g keeps six significant digits, so
// different doubles can give the same text.
INFO(ARG_F64) { return argHead(node->u.arg) + fmt("_64 = %g", node->u.arg.f64); }
// The argument width and the register width are independent: "ARG[S1]_32 = R8:4" passes an 8-bit
// register in a 32-bit argument.
INFO(ARG_REG) {
    const nmiOpsArg &a = node->u.arg;
    return argHead(a) + fmt("_%u = %s", a.argBits, R(a.r, a.bits));
}
// Shows a register passed by address, with the access the callee makes to it: R, W or RW.
INFO(ARG_REG_PTR) {
    const nmiOpsArg &a = node->u.arg;
    return argHead(a) + fmt(" = &%s (%s)", R(a.r, a.bits), tableText(usageText, a.usage));
}
INFO(ARG_ADDR) { return argHead(node->u.arg) + fmt("_64 = 0x%lx", node->u.arg.u64); }
INFO(ARG_PC) {
    const nmiOpsArg &a = node->u.arg;
    // The first width is that of the argument, the second that of the instruction address, and the
    // number after '+' is the offset from the simulated PC.
    return argHead(a) + fmt("_%u = simPC_%u+%u", a.bits, a.ibusBits, a.pcOffset);
}
// Host pointers are printed as they are, so this text can differ from one run to the next, as can
// that of CALL.
INFO(ARG_PTR) { return argHead(node->u.arg) + fmt(" = %p", node->u.arg.ptr); }
INFO(CALL) {
    const nmiOpsCall &c = node->u.call;
    std::string s;
    // A result of kind 0 means that the call has no result to show. For any other kind nmiRegText
    // decides how the register is printed.
    if (nmiRegKind(c.result)) {
        s = fmt("%s = ", R(c.result, c.resultBits));
    }
    return s + fmt("CALL %p", c.function);
}
INFO(IDLE) { return "idle"; }
INFO(ATOMIC) { return "atomic"; }
INFO(RETURN_I) { return fmt("return %u (immediate)", node->u.ret.code); }
INFO(RETURN_D) { return fmt("return %u (deferred)", node->u.ret.code); }
INFO(COUNTDOWN) { return fmt("countdown -= %u", node->u.countdown.count); }
INFO(COUNTUP1) {
    return fmt("countdown++ if(%s==%u)", R(node->u.countup.flag, 8), node->u.countup.select);
}
INFO(BLOCKMASK) {
    const nmiOpsBlockMask &b = node->u.blockMask;
    return fmt("blockmask %s mask=0x%x value=0x%x", R(b.reg, b.bits), b.mask, b.value);
}
// Shares the blockMask member with BLOCKMASK, but uses only its mask field.
INFO(PARENTMASK) { return fmt("parentmask 0x%08x", node->u.blockMask.mask); }
INFO(ICOUNT) {
    return fmt("%s = ICOUNT - %d", R(node->u.icount.rd, node->u.icount.bits), node->u.icount.sub);
}
INFO(OPTFENCE) { return fmt("optfence(%s)", nmiFenceText(node->u.fence.kind)); }
INFO(NOMERGE) { return "nomerge"; }
// The connection is identified by its register offset alone, without width, marks or base suffix.
INFO(CONN_GET_RB) {
    const nmiOpsConn &c = node->u.conn;
    return fmt("%s = GET_B(rConn_%ld, peek=%s)", R(c.r, c.bits), c.conn.offset, c.peek ? "T" : "F");
}
INFO(CONN_GET_RNB) {
    const nmiOpsConn &c = node->u.conn;
    // The flag is shown as a bare unsigned offset, while CONN_PUT_RNB prints its flag as a full
    // 8-bit register.
    return fmt("%s = GET_NB(rConn_%ld, peek=%s, flag(%lu))", R(c.r, c.bits), c.conn.offset,
               c.peek ? "T" : "F", (uint64_t)c.flag.offset);
}
INFO(CONN_PUT_RB) {
    const nmiOpsConn &c = node->u.conn;
    return fmt("PUT_B(rConn_%ld, %s)", c.conn.offset, R(c.r, c.bits));
}
INFO(CONN_PUT_RNB) {
    const nmiOpsConn &c = node->u.conn;
    return fmt("PUT_NB(rConn_%ld, %s, %s)", c.conn.offset, R(c.r, c.bits), R(c.flag, 8));
}
INFO(MRU_SET) {
    // The memory model's MRU set starts with its next-state table and its state-word pointer.
    const void *const *words = (const void *const *)node->u.mru.set;
    // The text puts current first although it is the second word. A null set prints two null
    // pointers and is not read; otherwise both words are fetched at the time of printing.
    return fmt("MRU(current=%p next=%p)", words ? words[1] : nullptr, words ? words[0] : nullptr);
}
