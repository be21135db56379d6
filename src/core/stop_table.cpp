// The properties of the stop reasons.
#include "core/pc_stop.h"

namespace {

// Defines, for each stop reason, its printable name and the set of property flags that describe
// it, with one-letter aliases to keep the rows short.
constexpr uint16_t T = PC_RS_TERMINAL, R = PC_RS_RUN_NOW, I = PC_RS_IDLE, D = PC_RS_DBG_YIELD,
                   H = PC_RS_HAND_DBG, W = PC_RS_WAIT_HALT, C = PC_RS_CONTINUE,
                   P = PC_RS_PSE_YIELD, B = PC_RS_BREAKPOINT;
// An exception stop that a debugger may take over and resume.
constexpr uint16_t EXC = T | R | D | H | C | P;

} // namespace

// Rows are matched to reasons by position, so a new reason needs its row at the same place as its
// enumerator. A missing row would shift the later ones and leave a null name at the end. The two
// SNAP rows and ARITH_SKIP carry T | H instead of EXC, so they lack its run, debugger-yield,
// continue and PSE-yield flags.
const pcStopReasonInfo rsInfo[PC_SR_LAST + 1] = {
    {"SCHED", R},
    {"RUN", R | C},
    {"YIELD_DELTA", R},
    {"INTERRUPT_CONTROL", R | H},
    {"INTERRUPT_CONTROL_HALT", I | H | W},
    {"YIELD_CONTROL", R | H},
    {"WATCHPOINT_PRE", R | D | H | P | B},
    {"WATCHPOINT_POST", R | D | H | P | B},
    {"EVENTPOINT", R | D | H | C | P | B},
    {"EVENTPOINT_HALT", I | D | H | W | C | P | B},
    {"BP_ICOUNT", R | D | H | C | P | B},
    {"BP_ADDRESS", R | D | H | C | P | B},
    {"FREEZE", I},
    {"INTERRUPT_RSP", R | D | H | C | P},
    {"INTERRUPT_RSP_HALT", I | D | H | W | C | P},
    {"RESTART_SLICE", I},
    {"HALT", I | W},
    {"EXIT", T},
    {"FINISH", T | P},
    {"RD_PRIV", EXC},
    {"WR_PRIV", EXC},
    {"RD_ALIGN", EXC},
    {"WR_ALIGN", EXC},
    {"RD_ALIGN_SNAP", T | H},
    {"WR_ALIGN_SNAP", T | H},
    {"FE_PRIV", EXC},
    {"FE_UNMAPPED", EXC},
    {"FE_UNINIT", EXC},
    {"ARITH", EXC},
    {"ARITH_SKIP", T | H},
    {"RD_DEVICE", EXC},
    {"WR_DEVICE", EXC},
    {"RD_ABORT", EXC},
    {"WR_ABORT", EXC},
    {"FE_ABORT", EXC},
    {"LAST", 0},
};
