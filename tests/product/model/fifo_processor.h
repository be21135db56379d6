// A small translated processor with a FIFO input port "in" and output port "out" (32 bits wide),
// for the tests of FIFO accesses from translated code. Instructions are 32-bit little-endian
// words op << 24 | a << 20 | b << 16 | imm16:
//   LI a,imm        r[a] := imm
//   PUT a           put r[a] to "out"; a full FIFO holds the processor until a get makes room
//   GET a / PEEK a  take (or look at) the head of "in" into r[a]; an empty FIFO holds it
//   PUTNB a,b       put r[a] if there is room; f[b] := 1 when it was put, else 0
//   GETNB a,b       and PEEKNB a,b likewise
//   HALT            stop
#pragma once

#include <cstdint>

#include "vmi/vmi_types.h"

struct fifoCpuState {
    Uns32 r[8];
    Uns8 f[8];
    void *in, *out; // the FIFO connections, written by the platform at its build
};

enum fifoCpuOp : uint32_t {
    FC_LI = 1,
    FC_PUT,
    FC_GET,
    FC_PEEK,
    FC_PUTNB,
    FC_GETNB,
    FC_PEEKNB,
    FC_HALT
};

constexpr uint32_t fifoCpuWord(uint32_t op, uint32_t a = 0, uint32_t b = 0, uint32_t imm = 0) {
    return op << 24 | a << 20 | b << 16 | (imm & 0xffff);
}
