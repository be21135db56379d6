// The scheduler's diagnosis aids: the self-profiler's context and its fixed nodes, hot-block
// counting per leaf, and the quantum trace, a value-change dump written (or compared with an
// earlier one) at every slice.
#include "core/sched_quantum.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/env.h"
#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "core/pc_core.h"
#include "core/pc_count.h"
#include "core/pc_ext.h"
#include "core/pc_query.h"
#include "core/profile.h"
#include "core/sched_internal.h"
#include "host/tos_time.h"

namespace {

// ---------------------------------------------------------------------------------------------
// The self-profiler.

prfContext *contextOf(pcSchedRoot *root) {
    // A root without platform data has no place to hold a profile, so the result is null, which
    // callers take as "not profiled".
    return root->platformData ? static_cast<prfContext *>(pcExtGetPlatformProfile(root->platformData))
                              : nullptr;
}

} // namespace

// Does nothing without a profile setting or platform data. The context is kept in the platform
// data, where contextOf finds it, until pcSchedProfileEnd frees it.
void pcSchedProfileCreate(pcSchedRoot *root) {
    if (!root->profile || !root->platformData) {
        return;
    }
    int32_t setting = root->profile;
    // The size of the setting is the hot count and its sign a separate flag: -20 gives 20 with the
    // flag true. Subtracting in unsigned arithmetic also handles INT32_MIN, whose negation would
    // overflow as a signed value.
    uint32_t hot = setting < 0 ? 0u - (uint32_t)setting : (uint32_t)setting;
    prfContext *context = prfNewContext("(unallocated)", hot, setting < 0);
    pcExtSetPlatformProfile(root->platformData, context);
}

// Fills the three nodes that the other profile functions enter. Without a context they are not set
// here, and a null first node is how those functions recognise a run that is not profiled.
void pcSchedProfileStartSampling(pcSchedRoot *root) {
    prfContext *context = contextOf(root);
    if (!context) {
        return;
    }
    root->profileNodes[0] = prfGetDefaultNode(context);
    root->profileNodes[1] = prfGetNode(context, "(JIT translation)", nullptr, false);
    root->profileNodes[2] = prfGetNode(context, "(sleeping)", nullptr, false);
    prfProfileOn(context, 10000000);
}

void pcSchedProfileSleep(pcSchedRoot *root, bool sleeping) {
    prfEnterContext(static_cast<prfNode *>(root->profileNodes[sleeping ? 2 : 0]), 0);
}

// Sampling stops before the report is printed. The nodes and the platform's pointer are cleared
// before the context is freed, so that neither contextOf nor a later test of the first node finds
// freed memory.
void pcSchedProfileEnd(pcSchedRoot *root) {
    prfContext *context = contextOf(root);
    if (!context) {
        return;
    }
    prfProfileOff(context);
    prfProfilePrint(context, prfNameCB, nullptr);
    root->profileNodes[0] = root->profileNodes[1] = root->profileNodes[2] = nullptr;
    pcExtSetPlatformProfile(root->platformData, nullptr);
    prfFreeContext(context);
}

void *pcSchedRootGetProfile(pcSchedRoot *root) {
    // Tests the node rather than the context, so the result stays null between
    // pcSchedProfileCreate and pcSchedProfileStartSampling, when a context exists but nothing is
    // sampled yet.
    return root->profileNodes[0] ? contextOf(root) : nullptr;
}

void *pcSchedRootGetRunNode(pcSchedRoot *root) { return root->profileNodes[0]; }

void pcEnterProfileNode(void *node, uint32_t count) {
    prfEnterContext(static_cast<prfNode *>(node), count);
}

void pcEnterFetchExceptionNode(vmiProcessorP processor) {
    pcSchedRoot *root = pcGetSchedRoot(processor);
    // The node test comes first because contextOf may be null in a run that is not profiled. PSE
    // processors are not counted.
    if (!root->profileNodes[0] || pcIsPSE(processor)) {
        return;
    }
    prfNode *node = prfGetNode(contextOf(root), "(fetch exception)", pcGetProfileRoot(processor), true);
    prfEnterContext(node, 1);
}

// ---------------------------------------------------------------------------------------------
// Hot blocks.

namespace {

// The samples of one processor: hits maps a block's simulated low address to the number of slices
// that found the processor in that block, and n is how many blocks the report shows.
// hotBlockReport deletes the object.
struct HotBlocks {
    vmiProcessorP processor;
    std::unordered_map<uint64_t, uint64_t> hits;
    uint64_t lastExact;
    uint32_t n;
};

// Takes one sample per slice, so the hits count slices and not executions of the block. A
// processor whose exact count has not moved since the last sample is skipped; otherwise one that
// is halted would keep adding hits to the block where it stopped.
void hotBlockUpdate(uint32_t, void *user) {
    auto *h = static_cast<HotBlocks *>(user);
    uint64_t exact = pcGetExactICount(h->processor);
    if (exact == h->lastExact) {
        return;
    }
    h->lastExact = exact;
    if (amBlock *block = pcGetBlock(h->processor)) {
        h->hits[pcExtGetCodeBlockSimLow(block)]++;
    }
}

void hotBlockReport(void *user) {
    auto *h = static_cast<HotBlocks *>(user);
    std::vector<std::pair<uint64_t, uint64_t>> entries(h->hits.begin(), h->hits.end());
    // Pairs sort by address first. The selection below relies on this order to settle equal
    // counts.
    std::sort(entries.begin(), entries.end());
    // Ascending by count; an entry of a count already kept goes below it, so that among equal
    // counts the lowest address is shown first.
    std::vector<std::pair<uint64_t, uint64_t>> kept;
    for (const auto &e : entries) {
        auto at = std::lower_bound(kept.begin(), kept.end(), e.second,
                                   [](const auto &k, uint64_t c) { return k.second < c; });
        // Once n entries are kept, a newcomer must beat the smallest count. With n = 2 and hits
        // 0x100:5, 0x200:5, 0x300:7, the first two are kept as 0x200, 0x100; then 0x300 goes to
        // the end and 0x200 is dropped, so 0x300 and 0x100 are printed.
        if (kept.size() == h->n) {
            if (at == kept.begin()) {
                continue;
            }
            // Insert before erasing: erasing the front first would invalidate the position found
            // by lower_bound.
            kept.insert(at, e);
            kept.erase(kept.begin());
        } else {
            kept.insert(at, e);
        }
    }
    iPrintf("%s HOT BLOCKS:\n", pcGetName(h->processor));
    unsigned rank = 1;
    for (auto it = kept.rbegin(); it != kept.rend(); ++it) {
        if (!it->second) {
            continue;
        }
        iPrintf("    %3u: 0x%016lx: %8lu hit%s\n", rank++, (unsigned long)it->first,
                (unsigned long)it->second, it->second == 1 ? "" : "s");
    }
    // The notifier's user data is owned here, so no update may follow the report.
    delete h;
}

void addHotBlocks(pcSchedRoot *root, vmiProcessorP processor) {
    if (!processor) {
        return;
    }
    // Starting from the present exact count means a processor that never runs collects no hits.
    auto *h = new HotBlocks{processor, {}, pcGetExactICount(processor), root->hotBlockCount};
    pcSchedSliceNotifierNew(root, hotBlockUpdate, hotBlockReport, h);
}

} // namespace

void pcSchedHotBlocksStart(pcSchedRoot *root) {
    if (!root->hotBlockCount) {
        return;
    }
    // A scheduled leaf is sampled itself; for any other object its direct children are sampled,
    // one level down and no deeper.
    for (pcSchedObject *o = root->scheduleHead; o; o = o->nextScheduled) {
        if (o->kind == PC_SO_LEAF) {
            addHotBlocks(root, o->processor);
        } else {
            for (pcSchedObject *c = o->childHead; c; c = c->nextSibling) {
                addHotBlocks(root, c->processor);
            }
        }
    }
}

// ---------------------------------------------------------------------------------------------
// The quantum trace.

namespace {

// These values index vcdTypeInfo, so both must keep the same order.
enum : uint32_t { VCD_INT32 = 0, VCD_INT64 = 1, VCD_STRING = 2, VCD_REAL = 3 };

const struct {
    const char *name;
    uint32_t width;
} vcdTypeInfo[] = {{"integer", 32}, {"integer", 64}, {"string", 0}, {"real", 64}};

// Units with their number of ticks per second, from coarse to fine. The search in declare depends
// on this order.
const struct {
    const char *name;
    double ticks;
} timescales[] = {{"1s", 1},       {"100ms", 10},    {"10ms", 100},    {"1ms", 1000},
                  {"100us", 1e4},  {"10us", 1e5},    {"1us", 1e6},     {"100ns", 1e7},
                  {"10ns", 1e8},   {"1ns", 1e9},     {"100ps", 1e10},  {"10ps", 1e11},
                  {"1ps", 1e12},   {"100fs", 1e13},  {"10fs", 1e14},   {"1fs", 1e15}};

// One declared variable and its change detection. The "last" members hold the value last written
// and "current" the one last offered, which readThreadCount may also set from the recorded file.
// "written" makes the first value go out even when it equals the initial zero or empty text.
struct VcdVar {
    uint32_t id; // identifier number
    bool compared;
    bool written;
    uint32_t type;
    uint64_t last, current;
    double lastReal, currentReal;
    std::string lastText;
};

// One module scope of the dump. Here object is null for a leaf that is not itself a scheduled
// object with a PC; such an entry has only PC and symbol. The last two counts are those of the
// previous update, from which the quantum's utilisation is taken.
struct VcdObject {
    pcSchedObject *object;
    vmiProcessorP processor;
    VcdVar quantumUtil, cumulativeUtil;
    bool hasPC;
    VcdVar pc, symbol;
    bool hasThreadCounts; // in parallel runs: the instructions run on the object's own thread
    VcdVar quantumThread, cumulativeThread;
    uint64_t lastExact, lastExecuted;
};

// The state of one trace, from pcSchedQuantumTraceStart to vcdTraceDestructor. The line member is
// the text being built, which writeLine consumes. The unchecked table holds the identifiers of
// variables whose values are not compared, and it lives in pool.
struct Vcd {
    pcSchedRoot *root;
    FILE *file;
    std::string line;
    double ticks;
    int32_t depth;
    int32_t counter;
    symbolTableP unchecked;
    memoryPoolP pool;
    std::vector<VcdObject *> objects;
    VcdVar dictUsage, activeBlocks, quantumAllocs, quantumFrees, cumulativeAllocs, cumulativeFrees;
    VcdVar currentMemory, quantumMemAlloc, quantumMemFree, cumulativeMemAlloc, cumulativeMemFree;
    VcdVar quantumSize;
    long double compareTime;
    long double previousTime;
    bool updated;
};

// Writes number - 1 in base 94 with the characters 33 to 126, so an identifier never contains a
// blank and lineIdentifier can split at the last one. Number 1 gives "!", 94 gives "~" and 95
// gives two characters, "\"!". Numbers start at 1, since 0 would wrap around.
std::string vcdIndexName(uint32_t number) {
    std::string text;
    uint32_t v = number - 1;
    do {
        text.insert(text.begin(), char(33 + v % 94));
        v /= 94;
    } while (v);
    return text;
}

// Timestamps start with '#' and declarations with '$' or a tab, so neither counts as a value. An
// empty text is not a value either, which ends the skipping loop in writeLine at the end of the
// file.
bool isValueLine(const char *text) { return text[0] == 'b' || text[0] == 'r' || text[0] == 's'; }

// The identifier after the last blank of a line (without its newline).
std::string lineIdentifier(const char *text) {
    std::string s(text);
    while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) {
        s.pop_back();
    }
    size_t blank = s.rfind(' ');
    return blank == std::string::npos ? std::string() : s.substr(blank + 1);
}

// Finishes the line in v->line according to the trace mode: 0 writes it, 1 checks it against the
// next recorded line, and the other modes drop it. An uncompared line in mode 1 reads nothing, so
// its recorded counterpart is still in the file and is passed over by the next compared line.
void writeLine(Vcd *v, bool compared) {
    pcSchedRoot *root = v->root;
    v->line += '\n';
    if (root->quantumTraceMode == 0) {
        fputs(v->line.c_str(), v->file);
    } else if (root->quantumTraceMode == 1 && compared) {
        char buffer[1025];
        bool match = false;
        if (fgets(buffer, sizeof buffer, v->file)) {
            match = v->line == buffer;
            if (!match && isValueLine(buffer)) {
                // Skips recorded values of unchecked variables, however many there are, as this
                // run may have produced a different number of them. It stops at the first compared
                // value or at a line that is no value, such as the next timestamp.
                while (isValueLine(buffer) && symbolFind(v->unchecked, lineIdentifier(buffer).c_str())) {
                    if (!fgets(buffer, sizeof buffer, v->file)) {
                        // An emptied buffer cannot equal v->line, which has at least its newline,
                        // so a recording that ends early counts as a mismatch.
                        buffer[0] = 0;
                        break;
                    }
                }
                match = v->line == buffer;
            }
        }
        if (!match) {
            iMessage("E", "PC_QTCF",
                     "Quantum compare failed: rerun using --quantumdifftime %.16g to analyze race "
                     "conditions",
                     (double)root->quantumStart);
            pcSchedRootSimulationFinishAll(root);
            // In mode 3 lines are neither written nor compared, so the first difference is the
            // only one reported.
            root->quantumTraceMode = 3;
        }
    }
    v->line.clear();
}

void writeHeader(Vcd *v, const char *text) {
    v->line = text;
    writeLine(v, true);
}

void tabs(Vcd *v) { v->line.append(size_t(std::max(v->depth, 0)), '\t'); }

void writeScope(Vcd *v, const std::string &text) {
    tabs(v);
    v->line += text;
    writeLine(v, true);
    v->depth++;
}

void writeScopeEnd(Vcd *v) {
    v->depth--;
    tabs(v);
    v->line += "$upscope $end";
    writeLine(v, true);
}

// Resets the variable and gives it the next number. Identifiers follow from the order of
// declaration, so a comparing run must declare the same variables in the same order as the
// recording one. The declaration line itself is compared even when the values are not.
void writeVar(Vcd *v, VcdVar &var, const char *name, uint32_t type, bool compared) {
    var = VcdVar{};
    var.id = uint32_t(++v->counter);
    var.compared = compared;
    var.type = type;
    std::string id = vcdIndexName(var.id);
    if (!compared) {
        symbolFindAdd(v->unchecked, id.c_str(), nullptr);
    }
    tabs(v);
    char text[256];
    snprintf(text, sizeof text, "$var %s %u %s %s $end", vcdTypeInfo[type].name,
             vcdTypeInfo[type].width, id.c_str(), name);
    v->line += text;
    writeLine(v, true);
}

// Writes only a changed value, in binary without leading zeros: 6 becomes "b110", and the do loop
// gives 0 its one digit. The current member is set even when nothing is written, because the
// thread counts are computed from it.
void writeValueUns(Vcd *v, VcdVar &var, uint64_t value) {
    var.current = value;
    if (var.written && var.last == value) {
        return;
    }
    var.written = true;
    var.last = value;
    std::string bits;
    do {
        bits.insert(bits.begin(), char('0' + (value & 1)));
        value >>= 1;
    } while (value);
    v->line = "b" + bits + " " + vcdIndexName(var.id);
    writeLine(v, var.compared);
}

void writeValueReal(Vcd *v, VcdVar &var, double value) {
    var.currentReal = value;
    // The change test uses the full double while %g prints six significant digits, so two
    // successive lines may show the same text.
    if (var.written && var.lastReal == value) {
        return;
    }
    var.written = true;
    var.lastReal = value;
    char text[64];
    snprintf(text, sizeof text, "r%g ", value);
    v->line = text + vcdIndexName(var.id);
    writeLine(v, var.compared);
}

void writeValueText(Vcd *v, VcdVar &var, const char *value) {
    if (var.written && var.lastText == value) {
        return;
    }
    var.written = true;
    var.lastText = value;
    v->line = std::string("s") + value + " " + vcdIndexName(var.id);
    writeLine(v, var.compared);
}

void declarePC(Vcd *v, VcdObject *o) {
    writeVar(v, o->pc, "PC", VCD_INT64, true);
    writeVar(v, o->symbol, "Symbol", VCD_STRING, true);
    o->hasPC = true;
}

// Takes the present counts as the base, so the first quantum's utilisation covers only what runs
// after the declaration.
VcdObject *newObject(pcSchedObject *object, vmiProcessorP processor) {
    auto *o = new VcdObject{};
    o->object = object;
    o->processor = processor;
    if (processor) {
        o->lastExact = pcGetExactICount(processor);
        o->lastExecuted = pcGetExecutedICount(processor);
    }
    return o;
}

// Writes the header and builds the list of objects. In mode 1 these lines are compared too, so a
// different platform name, precision or set of processors already ends the comparison here.
void declare(Vcd *v) {
    pcSchedRoot *root = v->root;
    writeHeader(v, "$version");
    writeHeader(v, "Corvane Quantum Trace");
    writeHeader(v, "$end");
    std::string comment = std::string("$comment corvane platform ") + svString(root->name) + " $end";
    writeHeader(v, comment.c_str());

    double precision = (double)root->precision;
    size_t count = sizeof timescales / sizeof timescales[0];
    size_t use = count - 1;
    for (size_t i = 0; i < count; i++) {
        double n = timescales[i].ticks * precision;
        // Finds the coarsest unit in which the precision is a whole number of at least one,
        // allowing for rounding error, then takes the next finer unit. A precision of 1e-6 is one
        // tick at 1us, so 100ns is used with 1e7 ticks per second. If nothing fits, or 1fs itself
        // is the match, 1fs is used.
        if (n >= 1 - 1e-9 && std::fabs(n - std::rint(n)) <= 1e-9) {
            use = std::min(i + 1, count - 1);
            break;
        }
    }
    v->ticks = timescales[use].ticks;
    std::string timescale = std::string("$timescale ") + timescales[use].name + " $end";
    writeHeader(v, timescale.c_str());

    for (pcSchedObject *s = root->scheduleHead; s; s = s->nextScheduled) {
        VcdObject *o = newObject(s, s->processor);
        v->objects.push_back(o);
        writeScope(v, std::string("$scope module ") + (s->processor ? pcGetName(s->processor) : "") +
                          " $end");
        writeVar(v, o->quantumUtil, "Quantum_Utilization", VCD_REAL, true);
        writeVar(v, o->cumulativeUtil, "Cumulative_Utilization", VCD_REAL, true);
        // An object with threads of its own gets no PC here unless it is a leaf; its leaves get
        // their own scopes below.
        if (s->processor && (s->kind == PC_SO_LEAF || !s->threadCount)) {
            declarePC(v, o);
            if (root->parallel) {
                writeVar(v, o->quantumThread, "Quantum_Thread_IC", VCD_INT64, true);
                writeVar(v, o->cumulativeThread, "Cumulative_Thread_IC", VCD_INT64, true);
                o->hasThreadCounts = true;
            }
        }
        writeScopeEnd(v);
    }
    struct Leaves {
        Vcd *v;
        std::vector<vmiProcessorP> list;
    } leaves{v, {}};
    sched::forEachLeafProcessor(
        root, [](vmiProcessorP p, void *user) { static_cast<Leaves *>(user)->list.push_back(p); },
        &leaves);
    // Adds a scope for each leaf that has no PC yet. It has no scheduled object, so vcdTraceUpdate
    // writes no utilisation or thread count for it.
    for (vmiProcessorP p : leaves.list) {
        bool has = false;
        for (VcdObject *o : v->objects) {
            has = has || (o->processor == p && o->hasPC);
        }
        if (has) {
            continue;
        }
        VcdObject *o = newObject(nullptr, p);
        v->objects.push_back(o);
        writeScope(v, std::string("$scope module ") + pcGetName(p) + " $end");
        declarePC(v, o);
        writeScopeEnd(v);
    }
    writeScope(v, "$scope module JIT_Statistics $end");
    // The JIT values are declared as not compared, so a difference in them does not fail the
    // comparison, unlike the memory values below.
    writeVar(v, v->dictUsage, "Dictionary_Usage", VCD_REAL, false);
    writeVar(v, v->activeBlocks, "Active_Blocks", VCD_INT32, false);
    writeVar(v, v->quantumAllocs, "Quantum_Block_Allocations", VCD_INT32, false);
    writeVar(v, v->quantumFrees, "Quantum_Block_Deallocations", VCD_INT32, false);
    writeVar(v, v->cumulativeAllocs, "Cumulative_Block_Allocations", VCD_INT64, false);
    writeVar(v, v->cumulativeFrees, "Cumulative_Block_Deallocations", VCD_INT64, false);
    writeScopeEnd(v);
    writeScope(v, "$scope module Memory_Statistics $end");
    writeVar(v, v->currentMemory, "Current_Memory_Usage", VCD_INT64, true);
    writeVar(v, v->quantumMemAlloc, "Quantum_Memory_Allocation", VCD_INT64, true);
    writeVar(v, v->quantumMemFree, "Quantum_Memory_Free", VCD_INT64, true);
    writeVar(v, v->cumulativeMemAlloc, "Cumulative_Memory_Allocation", VCD_INT64, true);
    writeVar(v, v->cumulativeMemFree, "Cumulative_Memory_Free", VCD_INT64, true);
    writeScopeEnd(v);
    // This adds lines to the header, so the recording and the comparing run need the same
    // quantumSizeTrace setting.
    if (root->quantumSizeTrace) {
        writeScope(v, "$scope module Simulation_Statistics $end");
        writeVar(v, v->quantumSize, "Quantum_Size", VCD_REAL, true);
        writeScopeEnd(v);
    }
    writeHeader(v, "$enddefinitions $end");
}

// The number of a value line "b<binary digits> <identifier>", false for any other line.
bool parseBinaryValue(const char *line, uint64_t *value, std::string *identifier) {
    if (line[0] != 'b') {
        return false;
    }
    uint64_t v = 0;
    const char *p = line + 1;
    for (; *p == '0' || *p == '1'; p++) {
        v = v << 1 | uint64_t(*p - '0');
    }
    // At least one digit and a blank must follow the 'b'. The results are set only on success;
    // "b110 !" gives 6 and "!".
    if (p == line + 1 || *p != ' ') {
        return false;
    }
    *value = v;
    *identifier = lineIdentifier(line);
    return true;
}

// Takes a recorded Quantum_Thread_IC value as the variable's current one.
void readThreadCount(Vcd *v, const char *line) {
    uint64_t value = 0;
    std::string id;
    if (!parseBinaryValue(line, &value, &id)) {
        return;
    }
    for (VcdObject *o : v->objects) {
        if (o->hasThreadCounts && vcdIndexName(o->quantumThread.id) == id) {
            o->quantumThread.current = value;
        }
    }
}

// Reads the rest of the current slice and the slice after it, where parallel runs record the
// instructions each leaf ran on its own thread in the slice under analysis. A value is written
// only when it changes, so a leaf without a line there keeps the last one recorded, which may
// stand in the current slice. Every leaf whose ceiling is not set stops at its exact count plus
// that count.
void setRaceCeilings(Vcd *v) {
    char buffer[1025];
    // The timestamp of the current slice has already been read by writeLine. Each loop therefore
    // ends by consuming the timestamp of the following slice.
    while (fgets(buffer, sizeof buffer, v->file) && buffer[0] != '#') {
        readThreadCount(v, buffer);
    }
    while (fgets(buffer, sizeof buffer, v->file) && buffer[0] != '#') {
        readThreadCount(v, buffer);
    }
    for (VcdObject *o : v->objects) {
        if (o->processor && o->hasPC && pcIsLeaf(o->processor) &&
            !pcSchedGetICountCeiling(o->processor)) {
            uint64_t recorded = o->hasThreadCounts ? o->quantumThread.current : 0;
            // With an exact count of 1000 and a recorded 250 the ceiling is 1250. A leaf without
            // thread counts gets its present count as the ceiling.
            pcSchedSetICountCeiling(o->processor, pcGetExactICount(o->processor) + recorded);
        }
    }
}

// A processor whose count has not moved reports 100, which also avoids dividing by zero. With 50
// executed of 200 the result is 25.
double utilisation(uint64_t executed, uint64_t exact) {
    return exact ? 100.0 * (double)executed / (double)exact : 100.0;
}

// Runs at each slice: timestamp first, then the control of the comparison, then the values. The
// order of the values must stay the same between the recording and the comparing run, since
// writeLine compares line by line.
void vcdTraceUpdate(uint32_t, void *user) {
    auto *v = static_cast<Vcd *>(user);
    pcSchedRoot *root = v->root;
    v->updated = true;
    long double t = root->quantumSizeTrace ? tosGetTimestamp() - root->startElapsedTime
                                           : root->sliceEnd;
    char text[64];
    // With 1e7 ticks per second, a slice ending at 0.001 is written as "#10000".
    snprintf(text, sizeof text, "#%lu", (unsigned long)std::rint((double)(v->ticks * t)));
    v->line = text;
    writeLine(v, true);
    if (root->quantumSizeTrace) {
        writeValueReal(v, v->quantumSize, (double)(t - v->previousTime));
        v->previousTime = t;
    }
    // After the analysed slice the threads leave mode 2 for 3, and this update reports it.
    if (root->quantumTraceMode != 0) {
        // Rounded because it is tested for equality with the end of a slice.
        long double d = sched::roundTime(root, v->compareTime);
        if (d == root->sliceEnd && root->quantumTraceMode == 1) {
            iMessage("I", "PC_QTCB", "Quantum compare started for quantum at %.16g",
                     (double)v->compareTime);
            // Leaving mode 1 stops writeLine from reading, so setRaceCeilings has the file to
            // itself. The compare time moves back to the start of this quantum, so the next update
            // finds it in the past, reports the result and finishes the simulation.
            root->quantumTraceMode = 2;
            v->compareTime = root->quantumStart;
            setRaceCeilings(v);
            pcExtAddRaceCheckCallbacks(root);
        } else if (d < root->sliceEnd && !root->finished) {
            if (root->raceCount) {
                iMessage("I", "PC_QTCR", "%u race condition%s detected", root->raceCount,
                         root->raceCount == 1 ? "" : "s");
            } else {
                iMessage("I", "PC_QTCS",
                         "Quantum compare succeeded: rerun using --quantumdifftime %.16g to "
                         "analyze race conditions in the previous quantum",
                         (double)v->compareTime);
            }
            pcSchedRootSimulationFinishAll(root);
        }
    }
    for (VcdObject *o : v->objects) {
        if (!o->object || !o->processor) {
            continue;
        }
        uint64_t exact = pcGetExactICount(o->processor);
        uint64_t executed = pcGetExecutedICount(o->processor);
        // The differences need the counts of the previous update, so they are taken before those
        // are replaced.
        double quantum = utilisation(executed - o->lastExecuted, exact - o->lastExact);
        o->lastExact = exact;
        o->lastExecuted = executed;
        writeValueReal(v, o->quantumUtil, quantum);
        writeValueReal(v, o->cumulativeUtil, utilisation(executed, exact));
    }
    for (VcdObject *o : v->objects) {
        if (!o->hasPC) {
            continue;
        }
        uint64_t pc = pcGetFullPC(o->processor);
        uint64_t offset = 0;
        const char *symbol = pcSymbolLookup(o->processor, pc, &offset);
        writeValueUns(v, o->pc, pc);
        writeValueText(v, o->symbol, symbol ? symbol : "");
        if (o->hasThreadCounts) {
            uint64_t threaded = o->object->threadedCount;
            // Must come before the cumulative value is written, because that replaces the total of
            // the previous update.
            writeValueUns(v, o->quantumThread, threaded - o->cumulativeThread.current);
            writeValueUns(v, o->cumulativeThread, threaded);
        }
    }
    double usage = root->platformData ? pcExtGetDictUsage(root->platformData) : 0;
    writeValueReal(v, v->dictUsage, usage);
    writeValueUns(v, v->activeBlocks, uint32_t(root->blocksAllocated - root->blocksFreed));
    // Each quantum value is the new total less the last total written, so it must precede the
    // cumulative one: 150 after 120 gives 30. At the first update the last total is 0, so
    // everything allocated before it is included. The memory values work the same way.
    writeValueUns(v, v->quantumAllocs, uint32_t(root->blocksAllocated - v->cumulativeAllocs.last));
    writeValueUns(v, v->quantumFrees, uint32_t(root->blocksFreed - v->cumulativeFrees.last));
    writeValueUns(v, v->cumulativeAllocs, root->blocksAllocated);
    writeValueUns(v, v->cumulativeFrees, root->blocksFreed);
    writeValueUns(v, v->currentMemory, root->bytesAllocated - root->bytesFreed);
    writeValueUns(v, v->quantumMemAlloc, root->bytesAllocated - v->cumulativeMemAlloc.last);
    writeValueUns(v, v->quantumMemFree, root->bytesFreed - v->cumulativeMemFree.last);
    writeValueUns(v, v->cumulativeMemAlloc, root->bytesAllocated);
    writeValueUns(v, v->cumulativeMemFree, root->bytesFreed);
}

void vcdTraceDestructor(void *user) {
    auto *v = static_cast<Vcd *>(user);
    // If no slice has moved the time past zero, one update is made here so that the dump still has
    // a set of values. It needs the file, the objects and the identifier table, so it comes before
    // they are released.
    if (v->root->sliceEnd == 0) {
        vcdTraceUpdate(0, v);
    }
    fclose(v->file);
    for (VcdObject *o : v->objects) {
        delete o;
    }
    memoryPoolDelete(v->pool); // with the identifier table
    delete v;
}

} // namespace

void pcSchedQuantumTraceStart(pcSchedRoot *root) {
    const char *name = root->quantumTraceFile;
    if (!name) {
        return;
    }
    bool writing = root->quantumTraceMode == 0;
    // The mode decides how the file is opened, and the compare time is copied below, so
    // pcSchedRootSetSimulationDiffTime takes effect only when called before this function.
    FILE *file = fopen(name, writing ? "w" : "r");
    if (!file) {
        iMessage("F", "PC_BQTF", "Could not open vcd file '%s' for %s", name,
                 writing ? "write" : "read");
        return;
    }
    iMessage("I", "PC_QTF", "%s quantum trace file '%s'", writing ? "Writing" : "Reading", name);
    auto *v = new Vcd{};
    v->root = root;
    v->file = file;
    v->pool = memoryPoolCreate("quantumTrace", 0);
    v->unchecked = symbolTableCreate(memoryAccountCreate(v->pool, "identifiers"));
    v->compareTime = v->root->quantumTraceCompareTime;
    // The header must be complete before the notifier is registered, as updates use the variables
    // it declares. From then on the notifier's destructor frees the trace and closes the file.
    declare(v);
    pcSchedSliceNotifierNew(root, vcdTraceUpdate, vcdTraceDestructor, v);
}

void pcSchedRootSetSimulationDiffTime(pcSchedRoot *root, long double time) {
    // A refused request leaves the mode and the compare time as they were.
    if (!root->threadLimit || !root->quantumTraceFile) {
        iMessage("E", "PC_BQDT",
                 "Quantum compare requires parallel simulation and VCD file with which to compare");
        return;
    }
    root->quantumTraceMode = 1;
    root->quantumTraceCompareTime = time;
}
