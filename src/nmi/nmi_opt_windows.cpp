// Memory windows: a run of loads and stores through one address register at nearby constant
// offsets is served by one OPT_MEM_WINDOW node, which checks the whole byte range against the
// region cache once and leaves a host pointer to it in the window base slot; each access becomes
// a move to or from a window pseudo-register (an offset from that pointer). If the range cannot
// be mapped the block leaves for its translation without windows.
//
// This builds the straight-line form: a window opens at the start of an instruction (so that
// running that instruction again from its start is always safe) and ends before anything but a plain
// register operation, an access that joins it, or an in-place addition of a constant to the
// address register (which only moves the later accesses' offsets). Labels, jumps, calls, other
// memory accesses, faulting divisions and fences all end it, so that nothing can see memory
// while window values are held in host registers, and nothing can change the mapping.
#include <vector>

#include "nmi/block_request.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

using namespace nmiopt;

namespace {

constexpr uint32_t REQ_NO_WINDOWS = 0x80;
constexpr uint32_t FETCH_DEVICE = 2;
constexpr uint32_t BA_STORES_NOOPT = 0x1000000;
constexpr int64_t WINDOW_SPAN = 256;
// Load/store flag bits that every access of a window shares.
constexpr uint32_t SHARED_LSF = 0x1 | 0x4 | 0x8 | 0x10 | 0x20;

struct Access {
    nmiNode *node;
    int64_t offset; // from the address register's value at the window node
    uint32_t bytes;
};

struct Window {
    nmiNode *first = nullptr; // first access
    nmiReg addr{};
    uint32_t addrBits = 0;
    uint32_t lsFlags = 0;
    memDomain *domain = nullptr;
    int64_t delta = 0;
    int64_t low = 0, high = 0;
    std::vector<Access> accesses;
};

bool isAccess(const nmiNode *n) {
    if (n->type != NMI_LOAD_RRC && n->type != NMI_STORE_RRC && n->type != NMI_STORE_CRC) {
        return false;
    }
    const nmiLoadStoreInfo &l = n->u.mem.lsi;
    uint32_t bits = l.memBits;
    return nmiRegIsReg(l.base) && !nmiRegKey(l.base) && (bits == 8 || bits == 16 || bits == 32 ||
                                                         bits == 64) &&
           !(l.flags & NMI_LSF_BIGENDIAN) && !(l.fence & 1) && l.addrBits >= 32 &&
           (n->type == NMI_STORE_CRC || nmiRegIsReg(n->u.mem.r)) && optimisable(n);
}

// Register operations that cannot fault, call out or see memory.
bool isPlain(const nmiNode *n) {
    switch (n->type) {
    case NMI_NOP:
    case NMI_MOVE_RR:
    case NMI_MOVE_EXTEND_RR:
    case NMI_MOVE_RC:
    case NMI_MOVE_COND_RRR:
    case NMI_MOVE_COND_RRC:
    case NMI_MOVE_COND_RCC:
    case NMI_UNOP_RR:
    case NMI_MULOP_RRR:
    case NMI_COMPARE_RR:
    case NMI_COMPARE_RC:
    case NMI_COMPARE_CR:
    case NMI_TEST_RR:
    case NMI_TEST_RC:
    case NMI_SET_FLAG:
    case NMI_CLEAR_CARRY:
    case NMI_GET_CARRY:
    case NMI_LEA_RRRC:
        return true;
    case NMI_BINOP_RRR:
    case NMI_BINOP_RRC:
    case NMI_BINOP_RCR:
    case NMI_BINOP_RCC:
        // Divisions may fault.
        return binopClass(n->u.binop.op) != 0 || n->u.binop.op == NMI_ADC ||
               n->u.binop.op == NMI_SBB;
    default:
        return false;
    }
}

bool writesReg(nmiNode *n, nmiReg r, uint32_t bits) {
    return nmiAttrs(n).kill(n, r.offset, r.info, (bits + 7) / 8);
}

// An in-place addition or subtraction of a constant on the address register; its signed amount.
bool baseUpdate(nmiNode *n, const Window &w, int64_t *amount) {
    if (n->type != NMI_BINOP_RRC || (n->u.binop.op != NMI_ADD && n->u.binop.op != NMI_SUB)) {
        return false;
    }
    const nmiOpsBinop &b = n->u.binop;
    if (!nmiRegSame(b.rd, w.addr) || !nmiRegSame(b.rs1, w.addr) || b.bits != w.addrBits ||
        setFlagFollows(n)) {
        return false;
    }
    int64_t c = b.c2;
    if (b.bits < 64) {
        c = (int64_t)((uint64_t)c << (64 - b.bits)) >> (64 - b.bits);
    }
    *amount = b.op == NMI_ADD ? c : -c;
    return true;
}

bool mayJoin(const Window &w, const nmiNode *n) {
    const nmiLoadStoreInfo &l = n->u.mem.lsi;
    uint32_t bytes = l.memBits / 8;
    int64_t off = l.offset + w.delta;
    if (!nmiRegSame(l.base, w.addr) || l.addrBits != w.addrBits || l.domain != w.domain ||
        (l.flags & SHARED_LSF) != (w.lsFlags & SHARED_LSF) || (off & (bytes - 1))) {
        return false;
    }
    int64_t low = off < w.low ? off : w.low;
    int64_t high = off + bytes - 1 > w.high ? off + bytes - 1 : w.high;
    return high - low < WINDOW_SPAN;
}

void join(Window &w, nmiNode *n) {
    const nmiLoadStoreInfo &l = n->u.mem.lsi;
    uint32_t bytes = l.memBits / 8;
    int64_t off = l.offset + w.delta;
    if (w.accesses.empty()) {
        w.low = off;
        w.high = off + bytes - 1;
    } else {
        w.low = off < w.low ? off : w.low;
        w.high = off + bytes - 1 > w.high ? off + bytes - 1 : w.high;
    }
    w.accesses.push_back({n, off, bytes});
}

// The node before which the window goes: the start of the instruction holding the first access
// (after the bookkeeping that must come first in a block: count and masks). A window that cannot
// be mapped sends the processor to the block's translation without windows at the start of that
// instruction, which runs it again; so every node from there to the first access must be a plain
// operation that leaves the address register alone. Earlier instructions have run and written
// back their registers by then.
nmiNode *windowPoint(nmiNode *access, nmiReg addr, uint32_t bits) {
    nmiNode *start = access;
    while (start->prev && start->prev->thisPC == access->thisPC) {
        start = start->prev;
    }
    while (start != access && (start->type == NMI_COUNTDOWN || start->type == NMI_BLOCKMASK ||
                               start->type == NMI_PARENTMASK)) {
        start = start->next;
    }
    for (nmiNode *n = start; n != access; n = n->next) {
        if (!isPlain(n) || writesReg(n, addr, bits)) {
            return nullptr;
        }
    }
    return start;
}

nmiReg pseudoReg(int64_t k) { return nmiRegMake(k, NMI_INFO_REG | 1); }

// Turns the window's accesses into moves on its pseudo-registers.
void build(Window &w) {
    if (w.accesses.size() < 2) {
        return;
    }
    nmiNode *point = windowPoint(w.first, w.addr, w.addrBits);
    if (!point) {
        return;
    }
    uint32_t widest = 0, align = w.lsFlags & 0x3f;
    bool loads = false, stores = false;
    for (const Access &a : w.accesses) {
        widest = a.bytes > widest ? a.bytes : widest;
        align |= a.node->u.mem.lsi.flags & NMI_LSF_ALIGN;
        loads |= a.node->type == NMI_LOAD_RRC;
        stores |= a.node->type != NMI_LOAD_RRC;
    }
    nmiNode *wn = nmiAlloc_OPT_MEM_WINDOW(point->thisPC, point, w.addr, widest * 8, w.low,
                                          w.high, nullptr, (uint8_t)align);
    nmiOpsWindow &win = wn->u.window;
    win.domain = w.domain;
    win.addrBits = (uint8_t)w.addrBits;
    win.windowFlags = (uint8_t)((loads ? 1 : 0) | (stores ? 2 : 0));
    bool storesNoOpt = nmipass::cxt().blockAttrs & BA_STORES_NOOPT;
    nmiNode *last = nullptr;
    for (const Access &a : w.accesses) {
        nmiNode *n = a.node;
        const nmiOpsMem m = n->u.mem;
        nmiReg p = pseudoReg(a.offset - w.low);
        uint32_t bits = m.lsi.memBits;
        nmiNode *r = nullptr;
        if (n->type == NMI_STORE_RRC) {
            r = nmiAlloc_MOVE_RR(n->thisPC, n, p, m.r, bits);
        } else if (n->type == NMI_STORE_CRC) {
            r = nmiAlloc_MOVE_RC(n->thisPC, n, p, m.c, bits);
        } else if (m.lsi.dstBits > bits) {
            r = nmiAlloc_MOVE_EXTEND_RR(n->thisPC, n, m.r, p,
                                        (m.lsi.flags & NMI_LSF_SIGNEXT) ? 1 : 0, m.lsi.dstBits,
                                        bits);
        } else {
            r = nmiAlloc_MOVE_RR(n->thisPC, n, m.r, p, bits);
        }
        if (r && n->type != NMI_LOAD_RRC && storesNoOpt) {
            r->flags |= NMI_NF_NOOPT;
        }
        last = r ? r : last;
        dropNode(n);
    }
    if (last) {
        nmiAlloc_OPT_MEM_KILL(last->thisPC, last->next);
    }
}

} // namespace

bool isOptMemBlock(const amBlockRequest &r, uint32_t fetchType) {
    const nmiContext &c = nmipass::cxt();
    return !(r.attrs & REQ_NO_WINDOWS) && !(fetchType & FETCH_DEVICE) && !c.attrsObject &&
           !r.pair && (!r.key || nmiRegIsReg(c.polyReg));
}

void optimizationPassMemWindows() {
    Window w;
    auto finish = [&] {
        if (w.first) {
            build(w);
        }
        w = Window();
    };
    for (nmiNode *n = nmipass::cxt().firstNode; n;) {
        nmiNode *next = n->next;
        int64_t amount = 0;
        if (isAccess(n)) {
            if (!w.first || !mayJoin(w, n)) {
                finish();
                const nmiLoadStoreInfo &l = n->u.mem.lsi;
                w.first = n;
                w.addr = l.base;
                w.addrBits = l.addrBits;
                w.lsFlags = l.flags;
                w.domain = l.domain;
            }
            join(w, n);
            // A load into its own address register ends the window after it.
            if (n->type == NMI_LOAD_RRC && writesReg(n, w.addr, w.addrBits)) {
                finish();
            }
        } else if (w.first && baseUpdate(n, w, &amount)) {
            w.delta += amount;
        } else if (w.first && (!isPlain(n) || writesReg(n, w.addr, w.addrBits))) {
            finish();
        }
        n = next;
    }
    finish();
}
