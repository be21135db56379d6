// Memory windows, one rule at a time: a node list in, the node list out. The passes run in the
// pipeline's order (replay marks, the first pass, the second pass, base updates, kills).
#include <algorithm>

#include "nmi/nmi_fixture.h"
#include "nmi/nmi_opt.h"
#include "nmi/nmi_services.h"

namespace {

constexpr int64_t X = 0x10, Y = 0x18, Z = 0x20, V = 0x28, W = 0x30;
constexpr uint64_t PC = 0x1000;

// One step of a block: each is an instruction of its own unless told.
enum Kind {
    LOAD_X,   // V := [X + n] (32 bits)
    LOAD_Y,   // V := [Y + n]
    STORE_X,  // [X + n] := W
    ADD_X,    // X += n
    SUB_X,    // X -= n
    MOVE_X,   // X := Z
    BRANCH,   // to label n when Z
    JUMP,     // to label n
    LABEL,    // label n
    BE_LOAD_X, // V := [X + n] (32 bits big-endian, zero-extended to 64)
    EXIT,     // leave the block for address n when Z
    DIVIDE    // V := V / Z
};
struct Step {
    Kind kind;
    int64_t n = 0;
};

class WindowTest : public NmiTest {
  protected:
    void TearDown() override {
        nmiState.memWindowLevel = 2;
        NmiTest::TearDown();
    }
    void clear() {
        while (cxt->lastNode) {
            nmiFreeNodeNoOptOk(cxt->lastNode);
        }
        cxt->curPC = PC;
        labels.clear();
    }
    nmiLabel *label(int64_t n) {
        while (labels.size() <= (size_t)n) {
            labels.push_back(nmiNewLabel(0));
        }
        return labels[n];
    }
    nmiNode *load(nmiReg base, int64_t off, uint32_t endian = 0) {
        return nmiAlloc_LOAD_RRC(cxt->curPC, nullptr, off, R(V), nullptr, base, endian, 0, 0,
                                 endian ? 64 : 32, 32);
    }
    void build(const std::vector<Step> &steps) {
        clear();
        bool first = true;
        for (const Step &s : steps) {
            if (!first) {
                nextInstruction();
            }
            first = false;
            switch (s.kind) {
            case LOAD_X: load(R(X), s.n); break;
            case LOAD_Y: load(R(Y), s.n); break;
            case BE_LOAD_X: load(R(X), s.n, 1); break;
            case STORE_X: nmiAlloc_STORE_RRC(cxt->curPC, nullptr, s.n, R(X), nullptr, R(W), 0, 0, 32); break;
            case ADD_X: nmiAlloc_BINOP_RRC(cxt->curPC, nullptr, NMI_ADD, R(X), s.n, R(X), 32); break;
            case SUB_X: nmiAlloc_BINOP_RRC(cxt->curPC, nullptr, NMI_SUB, R(X), s.n, R(X), 32); break;
            case MOVE_X: nmiAlloc_MOVE_RR(cxt->curPC, nullptr, R(X), R(Z), 64); break;
            case BRANCH: nmiAlloc_B_LABEL(cxt->curPC, nullptr, R(Z), 1, label(s.n)); break;
            case JUMP: nmiAlloc_J_LABEL(cxt->curPC, nullptr, label(s.n)); break;
            case LABEL: nmiResolveLabel(cxt->curPC, nullptr, label(s.n)); break;
            case EXIT:
                nmiAlloc_B(cxt->curPC, nullptr, R(Z), 1, cxt->curPC + 4, (uint64_t)s.n, ~0ull,
                           cxt->curPC + 4, NMI_NOREG, 0, 0);
                break;
            case DIVIDE: nmiAlloc_BINOP_RRR(cxt->curPC, nullptr, NMI_DIV, R(V), 64, R(V), R(Z)); break;
            }
        }
    }
    // The window passes as the pipeline runs them; whether any window is left.
    bool windows(uint32_t level = 2) {
        nmiState.memWindowLevel = level;
        optimizationPassLabels();
        optimizationPassMemWindowReplay();
        optimizationPassMemWindows();
        return doMemWindowSecondPass();
    }
    size_t count(nmiType t) const {
        std::vector<nmiType> all = types();
        return (size_t)std::count(all.begin(), all.end(), t);
    }
    std::vector<nmiNode *> windowNodes() const {
        std::vector<nmiNode *> w;
        for (nmiNode *n : nodes()) {
            if (n->type == NMI_OPT_MEM_WINDOW) {
                w.push_back(n);
            }
        }
        return w;
    }
    size_t pendingLoads() const {
        size_t p = 0;
        for (nmiNode *n : nodes()) {
            p += n->type == NMI_LOAD_RRC && (n->u.mem.lsi.flags & NMI_LSF_PENDING);
        }
        return p;
    }
    std::vector<nmiLabel *> labels;
};

// Which accesses share a window, and the window's bytes relative to the address register.
TEST_F(WindowTest, AccessesShareAWindowWithinItsSpanAndAlignment) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        size_t windows;
        int64_t low, high; // of the first window
    } cases[] = {
        {"offsets 0 and 252", {{LOAD_X, 0}, {LOAD_X, 252}}, 1, 0, 255},
        {"offsets 0 and 256", {{LOAD_X, 0}, {LOAD_X, 256}}, 0, 0, 0},
        {"a misaligned access between ends the region",
         {{LOAD_X, 0}, {LOAD_X, 2}, {LOAD_X, 4}}, 0, 0, 0},
        {"an addition to the register moves later offsets",
         {{LOAD_X, 0}, {ADD_X, 8}, {LOAD_X, 0}}, 1, 0, 11},
        {"a negative addition", {{LOAD_X, 8}, {ADD_X, -8}, {LOAD_X, 4}}, 1, -4, 11},
        {"a subtraction", {{LOAD_X, 0}, {SUB_X, 8}, {LOAD_X, 0}}, 1, -8, 3},
        {"a move into the register ends the window", {{LOAD_X, 0}, {MOVE_X}, {LOAD_X, 4}}, 0, 0, 0},
        {"a single access keeps no window", {{LOAD_X, 0}}, 0, 0, 0},
        {"below the register the lowest offset is the base", {{LOAD_X, -8}, {LOAD_X, -4}}, 1, -8, -1},
        {"beyond 255 the lowest offset is the base", {{LOAD_X, 8}, {LOAD_X, 260}}, 1, 8, 263},
    };
    for (const Case &c : cases) {
        build(c.steps);
        size_t loads = count(NMI_LOAD_RRC);
        bool left = windows();
        std::vector<nmiNode *> w = windowNodes();
        ASSERT_EQ(w.size(), c.windows) << c.name;
        EXPECT_EQ(left, c.windows > 0) << c.name;
        if (!c.windows) {
            EXPECT_EQ(count(NMI_LOAD_RRC), loads) << c.name << ": the accesses stay";
            continue;
        }
        EXPECT_EQ(count(NMI_LOAD_RRC), 0u) << c.name;
        EXPECT_EQ(w[0]->u.window.low, c.low) << c.name;
        EXPECT_EQ(w[0]->u.window.high, c.high) << c.name;
        EXPECT_EQ(w[0]->u.window.windowBits, 32u) << c.name;
    }
}

// At level 2 an access through another register waits inside the open window (and keeps the
// host registers, fenced against the window's bytes); it opens the next window when an access
// needs it. Level 1 has no waiting accesses.
TEST_F(WindowTest, PendingAccessesOnlyAtLevelTwo) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        uint32_t level;
        size_t windows, loadsLeft, pending;
    } cases[] = {
        {"waits inside", {{LOAD_X, 0}, {LOAD_Y, 0}, {LOAD_X, 4}}, 2, 1, 1, 1},
        {"level 1 ends the window", {{LOAD_X, 0}, {LOAD_Y, 0}, {LOAD_X, 4}}, 1, 0, 3, 0},
        {"opens the next window", {{LOAD_X, 0}, {LOAD_X, 4}, {LOAD_Y, 0}, {LOAD_Y, 4}}, 2, 2, 0, 0},
        {"level 1 alike", {{LOAD_X, 0}, {LOAD_X, 4}, {LOAD_Y, 0}, {LOAD_Y, 4}}, 1, 2, 0, 0},
        {"opens a window when its register changes",
         {{LOAD_X, 0}, {LOAD_Y, 0}, {MOVE_X}, {LOAD_Y, 8}}, 2, 1, 1, 0},
    };
    for (const Case &c : cases) {
        build(c.steps);
        windows(c.level);
        EXPECT_EQ(windowNodes().size(), c.windows) << c.name;
        EXPECT_EQ(count(NMI_LOAD_RRC), c.loadsLeft) << c.name;
        EXPECT_EQ(pendingLoads(), c.pending) << c.name;
        for (nmiNode *n : nodes()) {
            if (n->type == NMI_LOAD_RRC && (n->u.mem.lsi.flags & NMI_LSF_PENDING)) {
                ASSERT_TRUE(n->prev && n->prev->type == NMI_OPTFENCE) << c.name;
                EXPECT_EQ(n->prev->u.fence.kind, 0u) << "window values go to memory first";
            }
        }
    }
}

// An instruction may run again from its start when nothing in it before the access reads a
// register that a later node writes, and nothing before it reaches beyond registers.
TEST_F(WindowTest, ReplayNeedsAnInstructionThatCanRunTwice) {
    enum Before { NOTHING, PLAIN, READ_THEN_WRITTEN, STORE };
    struct Case {
        Before before;
        bool replay;
    } cases[] = {{NOTHING, true}, {PLAIN, true}, {READ_THEN_WRITTEN, false}, {STORE, false}};
    for (const Case &c : cases) {
        clear();
        nmiReg base = R(X);
        switch (c.before) {
        case NOTHING:
            break;
        case PLAIN:
            nmiAlloc_MOVE_RC(PC, nullptr, R(Z), 1, 64);
            break;
        case READ_THEN_WRITTEN:
            // t := X; X := Z; V := [t]: running it again reads the new X.
            nmiAlloc_MOVE_RR(PC, nullptr, T(-64), R(X), 64);
            nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Z), 64);
            base = T(-64);
            break;
        case STORE:
            nmiAlloc_STORE_RRC(PC, nullptr, 0, R(Y), nullptr, R(Z), 0, 0, 32);
            break;
        }
        nmiNode *access = load(base, 0);
        EXPECT_EQ(validateReplay(access), c.replay) << c.before;
        optimizationPassMemWindowReplay();
        EXPECT_EQ((access->u.mem.lsi.fence & NMI_LSL_REPLAY) != 0, c.replay || c.before == NOTHING)
            << c.before;
    }
}

// A window goes just after the last write of its register: inside the access's instruction
// only when that instruction may run again, otherwise at the start of the next instruction;
// never between a node and the flags it leaves.
TEST_F(WindowTest, WindowOpensAfterTheLastWriteOfItsRegister) {
    enum Before { STORE_BEFORE, WRITE_EARLIER, WRITE_IN_SAME, WRITE_IN_SAME_NO_REPLAY, FLAGS };
    struct Case {
        Before before;
        bool window;
        uint64_t pc;       // the instruction the window is in
        bool firstOfIt;    // and whether it is its first node
    } cases[] = {
        {STORE_BEFORE, true, PC + 4, true},
        {WRITE_EARLIER, true, PC + 4, true},
        {WRITE_IN_SAME, true, PC, false},
        {WRITE_IN_SAME_NO_REPLAY, false, 0, false},
        {FLAGS, true, PC, false},
    };
    for (const Case &c : cases) {
        clear();
        switch (c.before) {
        case STORE_BEFORE:
            nmiAlloc_STORE_RRC(PC, nullptr, 0, R(Y), nullptr, R(Z), 0, 0, 32);
            nextInstruction();
            break;
        case WRITE_EARLIER:
            nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Z), 64);
            nmiAlloc_MOVE_RC(PC, nullptr, R(Y), 3, 64);
            nextInstruction();
            break;
        case WRITE_IN_SAME:
            nmiAlloc_MOVE_RR(PC, nullptr, R(X), R(Z), 64);
            break;
        case WRITE_IN_SAME_NO_REPLAY:
            // Z := X; X := Z + 1 reads Z after... X is read first and written later.
            nmiAlloc_MOVE_RR(PC, nullptr, R(Z), R(X), 64);
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 1, R(Z), 64);
            break;
        case FLAGS:
            nmiAlloc_BINOP_RRC(PC, nullptr, NMI_ADD, R(X), 1, R(Z), 64);
            nmiAlloc_SET_FLAG(PC, nullptr, R(Y), NMI_COND_Z, 0, 0, nullptr, nullptr, 0);
            break;
        }
        load(R(X), 8);
        nextInstruction();
        load(R(X), 16);
        windows();
        std::vector<nmiNode *> w = windowNodes();
        ASSERT_EQ(w.size(), c.window ? 1u : 0u) << c.before;
        if (!c.window) {
            continue;
        }
        EXPECT_EQ(w[0]->thisPC, c.pc) << c.before;
        EXPECT_EQ(!w[0]->prev || w[0]->prev->thisPC != w[0]->thisPC, c.firstOfIt) << c.before;
        EXPECT_NE(w[0]->next->type, NMI_SET_FLAG) << c.before;
        if (c.before == FLAGS) {
            EXPECT_EQ(w[0]->prev->type, NMI_SET_FLAG);
        }
    }
}

// Jumps inside the block offer the open window to their labels: a label that every path
// reaches with the same window keeps it; different windows (here another offset of the
// register) or a backward jump end it there.
TEST_F(WindowTest, WindowsAcrossLabels) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        size_t windows, loadsLeft;
        bool conflict; // label 0
    } cases[] = {
        {"the same window on both paths",
         {{LOAD_X, 0}, {BRANCH, 0}, {LOAD_X, 4}, {LABEL, 0}, {LOAD_X, 8}}, 1, 0, false},
        {"an unconditional jump too",
         {{LOAD_X, 0}, {BRANCH, 1}, {LOAD_X, 4}, {JUMP, 0}, {LABEL, 1}, {LOAD_X, 8}, {LABEL, 0},
          {LOAD_X, 12}},
         1, 0, false},
        {"another offset on one path",
         {{LOAD_X, 0}, {LOAD_X, 4}, {BRANCH, 0}, {ADD_X, 8}, {LOAD_X, 0}, {LABEL, 0}, {LOAD_X, 12},
          {LOAD_X, 16}},
         2, 0, true},
        {"a loop", {{LABEL, 0}, {LOAD_X, 0}, {LOAD_X, 4}, {BRANCH, 0}, {LOAD_X, 8}}, 1, 0, false},
    };
    for (const Case &c : cases) {
        build(c.steps);
        windows();
        EXPECT_EQ(windowNodes().size(), c.windows) << c.name;
        EXPECT_EQ(count(NMI_LOAD_RRC), c.loadsLeft) << c.name;
        EXPECT_EQ((labels[0]->flags & NMI_LF_CONFLICT) != 0, c.conflict) << c.name;
        // After a label that ends windows no window byte is used before a new window opens.
        bool ended = false;
        for (nmiNode *n : nodes()) {
            if (n->type == NMI_LABEL) {
                ended = ended || (n->u.label.flags & (NMI_LF_CONFLICT | NMI_LF_BACKWARD));
            } else if (n->type == NMI_OPT_MEM_WINDOW) {
                ended = false;
            } else if (ended && n->type == NMI_MOVE_RR) {
                EXPECT_NE(nmiRegKey(n->u.move.rs), 1u) << c.name;
            }
        }
    }
}

// In-place updates of the address register after the window's accesses move up to the window;
// one by the window's lowest offset is made by the window itself.
TEST_F(WindowTest, BaseUpdatesFoldIntoTheWindow) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
        bool windowUpdates;  // the window writes its register
        bool updateAfterWindow; // the update stands right after the window
        int64_t amount;         // as an addition
    } cases[] = {
        {"by the lowest offset", {{STORE_X, -8}, {STORE_X, -4}, {ADD_X, -8}}, true, false, 0},
        {"by another amount", {{LOAD_X, 0}, {LOAD_X, 4}, {ADD_X, 8}}, false, true, 8},
        {"a subtraction", {{LOAD_X, 0}, {LOAD_X, 4}, {SUB_X, 8}}, false, true, -8},
        {"two updates add up", {{LOAD_X, 0}, {ADD_X, 4}, {LOAD_X, 0}, {ADD_X, 4}}, false, true, 8},
    };
    for (const Case &c : cases) {
        build(c.steps);
        ASSERT_TRUE(windows()) << c.name;
        optimizationPassHoistBinops();
        optimizationPassMemWindowBaseUpdates();
        nmiNode *wn = windowNodes().at(0);
        EXPECT_EQ((wn->u.window.flags & 8) != 0, c.windowUpdates) << c.name;
        EXPECT_EQ(count(NMI_BINOP_RRC), c.windowUpdates ? 0u : 1u) << c.name;
        if (c.updateAfterWindow) {
            ASSERT_EQ(wn->next->type, NMI_BINOP_RRC) << c.name;
            EXPECT_EQ(wn->next->u.binop.op, NMI_ADD) << c.name;
            EXPECT_EQ(wn->next->u.binop.c2, c.amount) << c.name;
        }
    }
}

// OPT_MEM_KILL follows the last node of each window that uses its bytes.
TEST_F(WindowTest, KillsFollowTheLastUseOfEachWindow) {
    build({{LOAD_X, 0}, {LOAD_X, 4}, {MOVE_X}, {LOAD_X, 0}, {LOAD_X, 4}});
    windows();
    optimizationPassMemWindowKills();
    std::vector<nmiType> t = types();
    std::vector<nmiType> windowsAndKills;
    for (nmiType x : t) {
        if (x == NMI_OPT_MEM_WINDOW || x == NMI_OPT_MEM_KILL) {
            windowsAndKills.push_back(x);
        }
    }
    EXPECT_EQ(windowsAndKills, (std::vector<nmiType>{NMI_OPT_MEM_WINDOW, NMI_OPT_MEM_KILL,
                                                     NMI_OPT_MEM_WINDOW, NMI_OPT_MEM_KILL}));
    EXPECT_EQ(t.back(), NMI_OPT_MEM_KILL);
    for (nmiNode *n : nodes()) {
        if (n->type == NMI_OPT_MEM_KILL) {
            EXPECT_EQ(n->prev->type, NMI_MOVE_RR);
            EXPECT_EQ(nmiRegKey(n->prev->u.move.rs), 1u) << "right after a window byte's use";
        }
    }
}

// Whether some path through the block reads a window byte after an OPT_MEM_KILL before a new
// window opens: following the fall-through and every local jump from each kill.
bool windowReadAfterKill(const std::vector<nmiNode *> &list) {
    for (nmiNode *k : list) {
        if (k->type != NMI_OPT_MEM_KILL) {
            continue;
        }
        std::vector<nmiNode *> work{k->next}, seen;
        while (!work.empty()) {
            nmiNode *n = work.back();
            work.pop_back();
            for (; n && std::find(seen.begin(), seen.end(), n) == seen.end(); n = n->next) {
                seen.push_back(n);
                if (n->type == NMI_OPT_MEM_WINDOW) {
                    break;
                }
                if (n->type == NMI_MOVE_RR &&
                    (nmiRegKey(n->u.move.rs) == 1 || nmiRegKey(n->u.move.rd) == 1)) {
                    return true;
                }
                if (nmiLabel *l = nmiGetTargetLabel(n)) {
                    work.push_back(nmiLabelToNode(l));
                }
                if (nmiAttrs(n).noFallThrough) {
                    break;
                }
            }
        }
    }
    return false;
}

// A window whose accesses a branch inside the block splits, and then a node that no window
// stays open across (a branch out of the block, a division), before the branch's label: the
// window is killed only after its last use on the fall-through path.
TEST_F(WindowTest, KillsAfterAWindowEndsBetweenABranchAndItsLabel) {
    struct Case {
        const char *name;
        std::vector<Step> steps;
    } cases[] = {
        {"a branch out of the block",
         {{LOAD_X, -24}, {BRANCH, 0}, {LOAD_X, -20}, {EXIT, 0x2000}, {LABEL, 0}, {LOAD_X, -24}}},
        {"a division", {{LOAD_X, -24}, {BRANCH, 0}, {LOAD_X, -20}, {DIVIDE}, {LABEL, 0},
                        {LOAD_X, -24}}},
        {"stores", {{LOAD_X, -24}, {BRANCH, 0}, {STORE_X, -16}, {EXIT, 0x2000}, {LABEL, 0},
                    {STORE_X, -12}, {LOAD_X, -24}}},
        {"two branches to the label",
         {{LOAD_X, 0}, {BRANCH, 0}, {LOAD_X, 4}, {BRANCH, 0}, {LOAD_X, 8}, {DIVIDE}, {LABEL, 0},
          {LOAD_X, 0}}},
    };
    for (uint32_t level : {1u, 2u}) {
        for (const Case &c : cases) {
            build(c.steps);
            ASSERT_TRUE(windows(level)) << c.name;
            optimizationPassMemWindowKills();
            std::vector<nmiNode *> list = nodes();
            EXPECT_FALSE(windowReadAfterKill(list)) << c.name << " at level " << level;
            EXPECT_EQ(count(NMI_OPT_MEM_KILL), windowNodes().size()) << c.name;
        }
    }
}

// A big-endian load through a window swaps the bytes of the window register, then extends.
TEST_F(WindowTest, BigEndianAccessesSwapTheirBytes) {
    build({{BE_LOAD_X, 0}, {BE_LOAD_X, 4}});
    windows();
    std::vector<nmiType> t = types();
    EXPECT_EQ(std::count(t.begin(), t.end(), NMI_UNOP_RR), 2);
    EXPECT_EQ(std::count(t.begin(), t.end(), NMI_MOVE_EXTEND_RR), 2);
    for (nmiNode *n : nodes()) {
        if (n->type == NMI_UNOP_RR) {
            EXPECT_EQ(n->u.unop.op, NMI_SWP);
            EXPECT_EQ(n->u.unop.bits, 32u);
            EXPECT_EQ(nmiRegKey(n->u.unop.rs), 1u);
        }
    }
}

} // namespace
