// Writes a RISC-V assembly program of random user-level instructions for the differential test:
// registers start from random and boundary values, a long random sequence of integer, M, A and
// memory instructions (with short forward branches and jumps) runs, and the program then
// prints every register and a checksum of its data area. Two simulators that run it must print
// the same text.
//
//   randgen <seed> <32|64> <instruction count> <output.S>
#include <cinttypes>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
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
    int range(int low, int high) { return low + (int)below((unsigned)(high - low + 1)); }
};

// x3 and x2 (sp) hold the base of the data area and are never written, so that loads and
// stores reach it (through sp they have compressed forms); every other register is fair game.
const int dataBase = 3;
const int stackBase = 2;
const unsigned dataBytes = 512;

struct Generator {
    Random rnd;
    unsigned xlen;
    std::string out;
    unsigned label = 0;
    // Registers a loop counts in: the loop body neither writes nor reads them.
    uint32_t reserved = 0;

    void line(const char *format, ...) __attribute__((format(printf, 2, 3))) {
        char buffer[256];
        va_list ap;
        va_start(ap, format);
        vsnprintf(buffer, sizeof buffer, format, ap);
        va_end(ap);
        out += "    ";
        out += buffer;
        out += "\n";
    }

    int reg() {
        for (;;) {
            int r = rnd.range(1, 31);
            if (r != dataBase && r != stackBase && !(reserved >> r & 1))
                return r;
        }
    }
    // Sources sometimes are x0, and so are destinations (the result is then dropped).
    int src() { return rnd.below(16) == 0 ? 0 : reg(); }
    int dst() { return rnd.below(24) == 0 ? 0 : reg(); }

    uint64_t boundaryValue() {
        static const uint64_t values[] = {0,
                                          1,
                                          2,
                                          0xffffffffffffffffull,
                                          0x8000000000000000ull,
                                          0x7fffffffffffffffull,
                                          0x80000000ull,
                                          0x7fffffffull,
                                          0xffffffff80000000ull,
                                          0xffffffffull,
                                          0x100000000ull,
                                          31,
                                          32,
                                          63,
                                          64};
        uint64_t v = values[rnd.below(sizeof values / sizeof values[0])];
        return xlen == 32 ? v & 0xffffffffull : v;
    }
    uint64_t value() {
        uint64_t v = rnd.below(3) == 0 ? boundaryValue() : rnd.next();
        if (rnd.below(4) == 0)
            v = (uint64_t)(int64_t)(int8_t)v; // small numbers, positive and negative
        return xlen == 32 ? v & 0xffffffffull : v;
    }

    void rtype() {
        static const char *base[] = {"add",    "sub",   "sll", "slt",  "sltu", "xor",
                                     "srl",    "sra",   "or",  "and",  "mul",  "mulh",
                                     "mulhsu", "mulhu", "div", "divu", "rem",  "remu"};
        static const char *wide[] = {"addw", "subw", "sllw",  "srlw", "sraw",
                                     "mulw", "divw", "divuw", "remw", "remuw"};
        const char *op = (xlen == 64 && rnd.below(3) == 0)
                             ? wide[rnd.below(sizeof wide / sizeof wide[0])]
                             : base[rnd.below(sizeof base / sizeof base[0])];
        line("%s x%d, x%d, x%d", op, dst(), src(), src());
    }

    void itype() {
        static const char *ops[] = {"addi", "slti", "sltiu", "xori", "ori", "andi"};
        unsigned kind = rnd.below(xlen == 64 ? 10 : 8);
        if (kind < 5) {
            line("%s x%d, x%d, %d", ops[rnd.below(6)], dst(), src(), rnd.range(-2048, 2047));
        } else if (kind < 7) {
            static const char *shifts[] = {"slli", "srli", "srai"};
            line("%s x%d, x%d, %u", shifts[rnd.below(3)], dst(), src(), rnd.below(xlen));
        } else if (kind == 7) {
            if (rnd.below(2))
                line("lui x%d, 0x%x", reg(), rnd.below(1u << 20));
            else
                line("auipc x%d, 0x%x", reg(), rnd.below(1u << 20));
        } else if (kind == 8) {
            line("addiw x%d, x%d, %d", reg(), src(), rnd.range(-2048, 2047));
        } else {
            static const char *shifts[] = {"slliw", "srliw", "sraiw"};
            line("%s x%d, x%d, %u", shifts[rnd.below(3)], reg(), src(), rnd.below(32));
        }
    }

    // Compressed forms, on registers that have them.
    void compressed() {
        int rd = rnd.range(8, 15), rs = rnd.range(8, 15);
        while (reserved >> rd & 1)
            rd = rnd.range(8, 15);
        switch (rnd.below(xlen == 64 ? 11 : 9)) {
        case 0:
            line("c.addi x%d, %d", rd, rnd.range(1, 31) * (rnd.below(2) ? 1 : -1));
            break;
        case 1:
            line("c.li x%d, %d", rd, rnd.range(-32, 31));
            break;
        case 2:
            line("c.slli x%d, %u", rd, rnd.range(1, (int)xlen - 1));
            break;
        case 3:
            line("c.srli x%d, %u", rd, rnd.range(1, (int)xlen - 1));
            break;
        case 4:
            line("c.srai x%d, %u", rd, rnd.range(1, (int)xlen - 1));
            break;
        case 5:
            line("c.andi x%d, %d", rd, rnd.range(-32, 31));
            break;
        case 6: {
            static const char *ops[] = {"c.sub", "c.xor", "c.or", "c.and"};
            line("%s x%d, x%d", ops[rnd.below(4)], rd, rs);
            break;
        }
        case 7:
            line("c.add x%d, x%d", reg(), reg());
            break;
        case 8:
            line("c.addi4spn x%d, sp, %d", rd, rnd.range(1, 255) * 4);
            break;
        case 9:
            line("c.addiw x%d, %d", rd, rnd.range(-32, 31));
            break;
        default:
            line("%s x%d, x%d", rnd.below(2) ? "c.addw" : "c.subw", rd, rs);
            break;
        }
    }

    void memory() {
        unsigned bytes = 1u << rnd.below(xlen == 64 ? 4 : 3);
        if (rnd.below(4) == 0) {
            indexed(bytes);
            return;
        }
        int offset = (int)(rnd.below(dataBytes / bytes) * bytes);
        // Through sp, word and doubleword accesses have compressed forms.
        int base = rnd.below(2) ? stackBase : dataBase;
        if (rnd.below(2)) {
            static const char *stores[] = {"sb", "sh", "sw", "sd"};
            line("%s x%d, %d(x%d)", stores[__builtin_ctz(bytes)], src(), offset, base);
        } else {
            static const char *loads[] = {"lb", "lh", "lw", "ld"};
            static const char *loadsU[] = {"lbu", "lhu", "lwu", "ld"};
            bool u = rnd.below(2) && !(xlen == 32 && bytes == 4);
            line("%s x%d, %d(x%d)", (u ? loadsU : loads)[__builtin_ctz(bytes)], dst(), offset,
                 base);
        }
    }

    // An address computed from a register's value: aligned, inside the data area, reached
    // with a negative offset from past its middle.
    void indexed(unsigned bytes) {
        int address = reg();
        line("andi x%d, x%d, %u", address, src(), (dataBytes / 2 - 1) & ~(bytes - 1));
        line("add x%d, x%d, x%d", address, address, dataBase);
        line("addi x%d, x%d, %u", address, address, dataBytes / 2);
        int offset = -(int)(rnd.below(dataBytes / 2 / bytes) * bytes);
        if (rnd.below(2)) {
            static const char *stores[] = {"sb", "sh", "sw", "sd"};
            line("%s x%d, %d(x%d)", stores[__builtin_ctz(bytes)], src(), offset, address);
        } else {
            static const char *loads[] = {"lb", "lh", "lw", "ld"};
            static const char *loadsU[] = {"lbu", "lhu", "lwu", "ld"};
            bool u = rnd.below(2) && !(xlen == 32 && bytes == 4);
            // The loaded value may replace the address it came from.
            line("%s x%d, %d(x%d)", (u ? loadsU : loads)[__builtin_ctz(bytes)],
                 rnd.below(3) ? dst() : address, offset, address);
        }
    }

    // Atomics need the address in a register: x3 plus an aligned offset, built in a temporary
    // that the instruction then may overwrite.
    void atomic() {
        static const char *ops[] = {"amoswap", "amoadd", "amoxor",  "amoand", "amoor",
                                    "amomin",  "amomax", "amominu", "amomaxu"};
        bool d = xlen == 64 && rnd.below(2);
        unsigned bytes = d ? 8 : 4;
        int addr = reg();
        line("addi x%d, x%d, %u", addr, dataBase, rnd.below(dataBytes / bytes) * bytes);
        if (rnd.below(4) == 0) {
            // The value must not overwrite the address before the store-conditional.
            int value = reg();
            while (value == addr)
                value = reg();
            line("lr.%s x%d, (x%d)", d ? "d" : "w", value, addr);
            line("addi x%d, x%d, %d", value, value, rnd.range(-8, 8));
            line("sc.%s x%d, x%d, (x%d)", d ? "d" : "w", reg(), value, addr);
        } else {
            line("%s.%s x%d, x%d, (x%d)", ops[rnd.below(9)], d ? "d" : "w", reg(), src(), addr);
        }
    }

    // A forward branch or jump over a few instructions.
    void control(unsigned depth) {
        unsigned target = ++label;
        unsigned kind = rnd.below(8);
        if (kind == 0) {
            line("jal x%d, L%u", reg(), target);
        } else if (kind == 1) {
            // An indirect jump: the link register may be the address register.
            int address = reg();
            line("la x%d, L%u", address, target);
            if (rnd.below(2)) {
                line("jalr x%d, 0(x%d)", rnd.below(2) ? address : reg(), address);
            } else {
                // The target's low bit is cleared: 3 - 2 leaves it set.
                line("addi x%d, x%d, 3", address, address);
                line("jalr x%d, -2(x%d)", rnd.below(2) ? address : dst(), address);
            }
        } else {
            static const char *branches[] = {"beq", "bne", "blt", "bge", "bltu", "bgeu"};
            line("%s x%d, x%d, L%u", branches[rnd.below(6)], src(), src(), target);
        }
        unsigned n = rnd.range(1, 4);
        for (unsigned i = 0; i < n; i++)
            instruction(depth + 1);
        out += 'L';
        out += std::to_string(target);
        out += ":\n";
    }

    // A short loop run a few times: a counter the body leaves alone, and a backward branch, so
    // that the same code runs again with other values.
    void loop(unsigned depth) {
        int counter = reg();
        unsigned target = ++label;
        line("li x%d, %u", counter, rnd.range(1, 5));
        out += 'L';
        out += std::to_string(target);
        out += ":\n";
        reserved |= 1u << counter;
        unsigned n = rnd.range(1, 6);
        for (unsigned i = 0; i < n; i++)
            instruction(depth + 1);
        reserved &= ~(1u << counter);
        line("addi x%d, x%d, -1", counter, counter);
        if (rnd.below(2))
            line("bnez x%d, L%u", counter, target);
        else
            line("blt x0, x%d, L%u", counter, target);
    }

    // Fences, which may end a translated block; the floating-point status registers, whose
    // fields mask what is written; and a store-conditional without reservation.
    void misc() {
        static const char *fences[] = {"fence", "fence rw, rw", "fence.i", "fence r, w",
                                       "fence iorw, iorw", "fence w, r"};
        unsigned kind = rnd.below(4);
        if (kind < 2) {
            line("%s", fences[rnd.below(6)]);
        } else if (kind == 2) {
            static const char *csrs[] = {"fflags", "frm", "fcsr"};
            static const char *ops[] = {"csrrw", "csrrs", "csrrc"};
            const char *csr = csrs[rnd.below(3)];
            if (rnd.below(2))
                line("%s x%d, %s, x%d", ops[rnd.below(3)], dst(), csr, src());
            else
                line("%si x%d, %s, %u", ops[rnd.below(3)], dst(), csr, rnd.below(32));
        } else {
            bool d = xlen == 64 && rnd.below(2);
            int addr = reg();
            line("addi x%d, x%d, %u", addr, dataBase, rnd.below(dataBytes / 8) * 8);
            line("sc.%s x%d, x%d, (x%d)", d ? "d" : "w", dst(), src(), addr);
        }
    }

    void instruction(unsigned depth = 0) {
        unsigned kind = rnd.below(100);
        if (kind < 3 && depth < 2)
            loop(depth);
        else if (kind < 4)
            misc();
        else if (kind < 6)
            // A constant in the middle of the sequence, for the translator to fold.
            line("li x%d, 0x%" PRIx64, reg(), value());
        else if (kind < 35)
            rtype();
        else if (kind < 60)
            itype();
        else if (kind < 72)
            compressed();
        else if (kind < 85)
            memory();
        else if (kind < 92)
            atomic();
        else if (depth < 2)
            control(depth);
        else
            rtype();
    }
};

} // namespace

int main(int argc, char **argv) {
    if (argc != 5) {
        fprintf(stderr, "usage: randgen <seed> <32|64> <count> <output.S>\n");
        return 2;
    }
    Generator g;
    g.rnd.state = strtoull(argv[1], nullptr, 0);
    g.xlen = (unsigned)atoi(argv[2]);
    unsigned count = (unsigned)atoi(argv[3]);
    if (g.xlen != 32 && g.xlen != 64) {
        fprintf(stderr, "randgen: XLEN must be 32 or 64\n");
        return 2;
    }
    g.out += "/* Generated by randgen: seed " + std::string(argv[1]) + ", RV" +
             std::to_string(g.xlen) + ". */\n#include \"sys.h\"\n\n";
    g.out += "    .option rvc\n    .section .text.init, \"ax\"\n    .globl _start\n_start:\n";
    g.line("la x%d, data", dataBase);
    g.line("mv x%d, x%d", stackBase, dataBase);
    for (unsigned i = 0; i < dataBytes; i += 8)
        if (g.rnd.below(2)) {
            int r = g.reg();
            g.line("li x%d, 0x%" PRIx64, r, g.value());
            g.line("%s x%d, %u(x%d)", g.xlen == 64 ? "sd" : "sw", r, i, dataBase);
        }
    for (int r = 1; r < 32; r++)
        if (r != dataBase && r != stackBase)
            g.line("li x%d, 0x%" PRIx64, r, g.value());
    for (unsigned i = 0; i < count; i++)
        g.instruction();
    g.out += "    /* Every register into the dump area, then printed by the common tail. */\n";
    for (int r = 1; r < 32; r++)
        g.line("%s x%d, %u(x%d)", g.xlen == 64 ? "sd" : "sw", r, (unsigned)(dataBytes + r * 8),
               dataBase);
    g.out += "    j dump\n#include \"randdump.S\"\n";
    FILE *f = fopen(argv[4], "w");
    if (!f || fputs(g.out.c_str(), f) < 0 || fclose(f) != 0) {
        fprintf(stderr, "randgen: cannot write %s\n", argv[4]);
        return 1;
    }
    return 0;
}
