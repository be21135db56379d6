// Writes a C program of random F and D instructions for the differential test against qemu.
// The program is a series of chunks; each loads eight FP registers from values biased to the
// edge cases (NaNs with payloads, signalling NaNs, single values not NaN-boxed in a double
// register, infinities, zeros, subnormals, the limits of every conversion, ties), sets frm, and
// runs a random sequence of arithmetic, square roots, fused and unfused multiply-adds, min/max,
// sign injection, compares, classification, conversions between integers, singles and doubles,
// moves and FP loads and stores, each under a static rounding mode or the dynamic one, with
// frm changed between them. Results that land in integer registers, fflags read on the way and
// the eight registers at the end are stored and printed as bits. Some chunks run their
// sequence as a loop that feeds each round's results to the next.
//
//   fpgen <seed> <32|64> <output.c> [chunks]
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Random {
    uint64_t state;
    uint64_t next() {
        uint64_t z = (state += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    unsigned below(unsigned n) { return (unsigned)(next() % n); }
    bool oneIn(unsigned n) { return below(n) == 0; }
};

const unsigned fpRegs = 8;     // f0-f7 (ft0-ft7): the chunk's working registers
const unsigned intSlots = 64;  // integer results, stored values and flags of a chunk

const char *const roundings[] = {"rne", "rtz", "rdn", "rup", "rmm", "dyn"};

struct Generator {
    Random rnd;
    unsigned xlen;
    std::string body;   // the current chunk's instructions
    unsigned slot = 0;  // next integer result slot
    // What each register was last written as: true for a single (NaN-boxed) value.
    bool single[fpRegs] = {};
    bool inputSingle[fpRegs] = {};

    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[256];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        body += "        \"";
        body += buffer;
        body += "\\n\"\n";
    }

    // A single field of an FP value: sign, exponent and fraction chosen near the edges.
    uint64_t edgeValue(unsigned expBits, unsigned fracBits) {
        uint64_t bias = (1ull << (expBits - 1)) - 1, expMax = (1ull << expBits) - 1;
        uint64_t fracAll = (1ull << fracBits) - 1;
        uint64_t sign = rnd.below(2);
        uint64_t exp;
        switch (rnd.below(14)) {
        case 0: exp = 0; break;                      // zeros and subnormals
        case 1: exp = expMax; break;                 // infinities and NaNs
        case 2: exp = 1 + rnd.below(2); break;       // smallest normals
        case 3: exp = expMax - 1 - rnd.below(2); break;  // largest finite
        case 4: {                                    // near the limits of integer conversions
            static const unsigned powers[] = {0, 1, 15, 16, 23, 24, 30, 31, 32, 52, 53, 62, 63, 64};
            exp = bias + powers[rnd.below(sizeof powers / sizeof powers[0])] - rnd.below(2);
            break;
        }
        case 5: exp = bias - 1 + rnd.below(3); break;  // around one: ties of small integers
        case 6:                                        // the limits of double to single
            exp = expBits == 11 ? 1023 + 127 + rnd.below(3) - 1 : bias;
            if (expBits == 11 && rnd.oneIn(2))
                exp = 1023 - 126 - rnd.below(25);
            break;
        default: exp = rnd.next() % (expMax + 1); break;
        }
        uint64_t frac;
        switch (rnd.below(7)) {
        case 0: frac = 0; break;
        case 1: frac = 1; break;
        case 2: frac = fracAll; break;
        case 3: frac = 1ull << (fracBits - 1); break;          // quiet bit alone, or a half
        case 4: frac = (1ull << (fracBits - 1)) | rnd.below(256); break;  // quiet NaN, payload
        case 5: frac = rnd.next() & fracAll & ~(fracAll >> 1) >> rnd.below(4); break;
        default: frac = rnd.next() & fracAll; break;
        }
        if (exp == expMax && rnd.oneIn(3))
            frac = (frac & (fracAll >> 1)) | 1;  // signalling NaN (a payload, no quiet bit)
        return sign << (expBits + fracBits) | exp << fracBits | frac;
    }

    uint64_t doubleValue() { return edgeValue(11, 52); }
    // A single value as a double register holds it: NaN-boxed, or now and then not.
    uint64_t boxedSingle() {
        uint64_t v = edgeValue(8, 23);
        switch (rnd.below(20)) {
        case 0: return v;                                 // upper half zero
        case 1: return v | 0xfffffffe00000000ull;         // one bit short of a box
        case 2: return v | (rnd.next() << 32);
        default: return v | 0xffffffff00000000ull;
        }
    }

    uint64_t intValue() {
        static const uint64_t values[] = {0, 1, 2, 3, 0xffffffffffffffffull, 0x7fffffff,
                                          0x80000000, 0xffffffff, 0xffffffff80000000ull,
                                          0x100000000ull, 0x7fffffffffffffffull,
                                          0x8000000000000000ull, 0x1000001, 0x20000000000001ull,
                                          0xfffffffffeffffffull, 0x7fffffbf, 0x7ffffc00,
                                          0xffffff7f, 0xfffffffffffffc00ull, 0x7ffffffffffffdffull};
        uint64_t v = rnd.oneIn(3) ? rnd.next() : values[rnd.below(sizeof values / sizeof values[0])];
        if (rnd.oneIn(4))
            v = (uint64_t)(int64_t)(int16_t)v;
        return xlen == 32 ? v & 0xffffffffull : v;
    }

    unsigned reg() { return rnd.below(fpRegs); }
    // A source register, mostly of the type the operation reads.
    unsigned src(bool wantSingle) {
        for (unsigned tries = 0; tries < 8; tries++) {
            unsigned r = reg();
            if (single[r] == wantSingle || rnd.oneIn(16))
                return r;
        }
        return reg();
    }
    const char *rm() { return roundings[rnd.below(6)]; }

    void storeInt(const char *reg) {
        if (slot < intSlots - 1)
            line("%s %s, %u(%%1)", xlen == 64 ? "sd" : "sw", reg, 8 * slot++);
    }
    void loadInt() {
        uint64_t v = intValue();
        if (xlen == 32)
            line("li t2, %" PRId32, (int32_t)(uint32_t)v);
        else
            line("li t2, %" PRId64, (int64_t)v);
    }

    void operation() {
        bool s = rnd.below(2);
        const char *t = s ? "s" : "d";
        unsigned d = reg();
        switch (rnd.below(25)) {
        case 0: case 1: case 2: case 3: {
            static const char *ops[] = {"fadd", "fsub", "fmul", "fdiv"};
            line("%s.%s f%u, f%u, f%u, %s", ops[rnd.below(4)], t, d, src(s), src(s), rm());
            break;
        }
        case 4:
            line("fsqrt.%s f%u, f%u, %s", t, d, src(s), rm());
            break;
        case 5: case 6: {
            static const char *ops[] = {"fmadd", "fmsub", "fnmadd", "fnmsub"};
            line("%s.%s f%u, f%u, f%u, f%u, %s", ops[rnd.below(4)], t, d, src(s), src(s), src(s),
                 rm());
            break;
        }
        case 7: {  // multiply and add as two operations, which must round twice
            const char *mode = rm();
            line("fmul.%s f%u, f%u, f%u, %s", t, d, src(s), src(s), mode);
            line("f%s.%s f%u, f%u, f%u, %s", rnd.below(2) ? "add" : "sub", t, d, d, src(s), mode);
            break;
        }
        case 8:
            line("%s.%s f%u, f%u, f%u", rnd.below(2) ? "fmin" : "fmax", t, d, src(s), src(s));
            break;
        case 9: {
            static const char *ops[] = {"fsgnj", "fsgnjn", "fsgnjx"};
            line("%s.%s f%u, f%u, f%u", ops[rnd.below(3)], t, d, src(s), src(s));
            break;
        }
        case 10: case 11: {
            static const char *ops[] = {"feq", "flt", "fle"};
            line("%s.%s t1, f%u, f%u", ops[rnd.below(3)], t, src(s), src(s));
            storeInt("t1");
            return;
        }
        case 12:
            line("fclass.%s t1, f%u", t, src(s));
            storeInt("t1");
            return;
        case 13: case 14: {  // FP to integer
            static const char *kinds[] = {"w", "wu", "l", "lu"};
            line("fcvt.%s.%s t1, f%u, %s", kinds[rnd.below(xlen == 64 ? 4 : 2)], t, src(s), rm());
            storeInt("t1");
            return;
        }
        case 15: case 16: {  // integer to FP
            static const char *kinds[] = {"w", "wu", "l", "lu"};
            loadInt();
            const char *kind = kinds[rnd.below(xlen == 64 ? 4 : 2)];
            // Words to doubles are exact and take no rounding mode.
            if (!s && kind[0] == 'w')
                line("fcvt.d.%s f%u, t2", kind, d);
            else
                line("fcvt.%s.%s f%u, t2, %s", t, kind, d, rm());
            break;
        }
        case 17: case 18:  // single to double and back
            if (s)
                line("fcvt.s.d f%u, f%u, %s", d, src(false), rm());
            else
                line("fcvt.d.s f%u, f%u", d, src(true));
            break;
        case 19:  // raw moves between the register files
            if (s || xlen == 32) {
                if (rnd.below(2)) {
                    line("fmv.x.w t1, f%u", src(true));
                    storeInt("t1");
                    return;
                }
                loadInt();
                line("fmv.w.x f%u, t2", d);
                s = true;
            } else {
                if (rnd.below(2)) {
                    line("fmv.x.d t1, f%u", src(false));
                    storeInt("t1");
                    return;
                }
                loadInt();
                line("fmv.d.x f%u, t2", d);
            }
            break;
        case 20:  // a single loaded from any of the inputs' halves: boxed whatever it was
            line("flw f%u, %u(%%0)", d, 4 * rnd.below(2 * fpRegs));
            s = true;
            break;
        case 21: {  // the low half of a register stored as a single
            if (slot < intSlots - 1) {
                line("fsw f%u, %u(%%1)", src(true), 8 * slot++);
            }
            return;
        }
        case 22:  // fflags read, and cleared or left to gather
            if (rnd.below(2))
                line("frflags t1");
            else
                line("fsflags t1, zero");
            storeInt("t1");
            return;
        case 23: {  // a fresh input, so that NaNs do not take over
            unsigned r = reg();
            line("fld f%u, %u(%%0)", d, 8 * r);
            s = inputSingle[r];
            break;
        }
        default:  // a new dynamic rounding mode
            line("fsrmi %u", rnd.below(5));
            return;
        }
        single[d] = s;
        // Now and then the result itself, before later operations replace it.
        if (rnd.oneIn(3) && slot < intSlots - 1)
            line("fsd f%u, %u(%%1)", d, 8 * slot++);
    }

    std::string chunk(unsigned index, std::string &data) {
        body.clear();
        slot = 0;
        char buffer[128];
        data += "static const uint64_t in" + std::to_string(index) + "[] = {";
        for (unsigned r = 0; r < fpRegs; r++) {
            single[r] = inputSingle[r] = rnd.below(2);
            snprintf(buffer, sizeof buffer, "%s0x%016" PRIx64 "ull", r ? ", " : "",
                     single[r] ? boxedSingle() : doubleValue());
            data += buffer;
        }
        data += "};\n";
        for (unsigned r = 0; r < fpRegs; r++)
            line("fld f%u, %u(%%0)", r, 8 * r);
        line("fsrmi %u", rnd.below(5));
        line("fsflags zero");
        unsigned rounds = rnd.oneIn(3) ? 2 + rnd.below(4) : 1;
        if (rounds > 1) {
            line("li t3, %u", rounds);
            line("1:");
        }
        unsigned count = 8 + rnd.below(24);
        for (unsigned i = 0; i < count; i++)
            operation();
        if (rounds > 1) {
            line("addi t3, t3, -1");
            line("bnez t3, 1b");
        }
        line("csrr t1, fcsr");
        line("%s t1, %u(%%1)", xlen == 64 ? "sd" : "sw", 8 * (intSlots - 1));
        for (unsigned r = 0; r < fpRegs; r++)
            line("fsd f%u, %u(%%2)", r, 8 * r);
        std::string text = "static void chunk" + std::to_string(index) + "(void) {\n";
        text += "    __asm__ volatile(\n" + body;
        text += "        : : \"r\"(in" + std::to_string(index) + "), \"r\"(ints), \"r\"(regs)\n";
        text += "        : \"memory\", \"t1\", \"t2\", \"t3\", \"ft0\", \"ft1\", \"ft2\", \"ft3\", "
                "\"ft4\", \"ft5\", \"ft6\", \"ft7\");\n}\n";
        return text;
    }
};

const char *const prologue = R"(#include <stdint.h>
#include <stdio.h>
#include <string.h>

static uint64_t ints[64], regs[8];

static void hex(char *out, uint64_t v) {
    for (int i = 15; i >= 0; i--, v >>= 4)
        out[i] = "0123456789abcdef"[v & 15];
}

/* One line per chunk: the eight registers, fcsr, then the integer results in order. */
static void show(unsigned chunk, unsigned used) {
    char line[32 + 17 * 72];
    int n = snprintf(line, sizeof line, "%u:", chunk);
    for (unsigned i = 0; i < 8; i++) {
        line[n++] = ' ';
        hex(line + n, regs[i]);
        n += 16;
    }
    used = used < 63 ? used : 63;
    for (unsigned i = 0; i <= used; i++) {
        line[n++] = ' ';
        hex(line + n, ints[i == used ? 63 : i]);
        n += 16;
    }
    line[n++] = '\n';
    line[n] = 0;
    fputs(line, stdout);
    memset(ints, 0, sizeof ints);
}
)";

}  // namespace

int main(int argc, char **argv) {
    if (argc < 4 || argc > 5 || (strcmp(argv[2], "32") != 0 && strcmp(argv[2], "64") != 0)) {
        fprintf(stderr, "usage: fpgen <seed> <32|64> <output.c> [chunks]\n");
        return 2;
    }
    Generator g;
    g.rnd.state = strtoull(argv[1], nullptr, 0) * 0x2545f4914f6cdd1dull + 0x70f;
    g.xlen = (unsigned)atoi(argv[2]);
    unsigned chunks = argc == 5 ? (unsigned)atoi(argv[4]) : 40;
    std::string data, code, calls;
    for (unsigned c = 0; c < chunks; c++) {
        code += g.chunk(c, data);
        calls += "    chunk" + std::to_string(c) + "();\n    show(" + std::to_string(c) + ", " +
                 std::to_string(g.slot) + ");\n";
    }
    FILE *out = fopen(argv[3], "w");
    if (!out) {
        perror(argv[3]);
        return 1;
    }
    fprintf(out, "/* fpgen %s %s */\n%s\n%s\n%s\nint main(void) {\n%s    return 0;\n}\n", argv[1],
            argv[2], prologue, data.c_str(), code.c_str(), calls.c_str());
    return fclose(out) == 0 ? 0 : 1;
}
