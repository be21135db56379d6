// Test stand-in for the multiprocessor-debug forwarders.
#include "debug/fake_mp_debug_ext.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "common/strings.h"
#include "debug/mp_debug.h"
#include "vmi/ext/mp_debug_extern.h"

namespace mpfake {

namespace {
// Plays the processors, view objects and GDB processes from tables in one global world that a test
// fills before driving the debugger layer. Opaque handles are Proc and Gdb pointers cast to
// another type, and the forwarders cast them back to read or change fields. Many of the GDB
// functions also append a text line to the world's call log, so a test can check which calls were
// made and in what order.
World *theWorld = new World;
Proc *P(vmiProcessorP p) { return reinterpret_cast<Proc *>(p); }
Gdb *G(gdbwProcessP g) { return reinterpret_cast<Gdb *>(g); }
std::string id(gdbwProcessP g) { return std::to_string(G(g)->id); }
void call(const std::string &text) { theWorld->calls.push_back(text); }
// Dummy view objects: the value index plus one.
std::vector<std::string> pendingValues;
// How many values of the current search were already handed out; a search with a null pattern goes
// on from here.
size_t pendingAt;
} // namespace

World &world() { return *theWorld; }
// Frees every Proc and Gdb of the old world, so references and handles taken before this call must
// not be used after it.
void reset() {
    delete theWorld;
    theWorld = new World;
}

// The Proc is allocated on its own, so the returned reference and its handle stay valid when the
// vector grows with later additions.
Proc &World::add(const std::string &name) {
    procs.push_back(std::make_unique<Proc>());
    procs.back()->name = name;
    return *procs.back();
}

std::vector<std::string> World::callsStarting(const std::string &prefix) const {
    std::vector<std::string> out;
    for (const std::string &c : calls) {
        // Plain text comparison, with no regard for word ends: the prefix "exit 1" also selects
        // "exit 10".
        if (c.compare(0, prefix.size(), prefix) == 0) {
            out.push_back(c);
        }
    }
    return out;
}

} // namespace mpfake

using namespace mpfake;

uint32_t qdxExtPmGetStopReason(vmiProcessorP p) { return P(p)->stopReason; }
const char *qdxExtPmGetName(vmiProcessorP p) { return P(p)->name.c_str(); }
const char *qdxExtPmGetGdbPath(vmiProcessorP p) { return P(p)->gdbPath; }
const char *qdxExtPmGetGdbFlags(vmiProcessorP p) { return P(p)->gdbFlags; }
const char *qdxExtPmGetGdbCmds(vmiProcessorP p) { return P(p)->gdbCmds; }
bool qdxExtPmGetGdbBasic(vmiProcessorP p) { return P(p)->basic; }
const char *qdxExtPmGetDebugExe(vmiProcessorP p, uint64_t *loadOffset) {
    *loadOffset = P(p)->loadOffset;
    return P(p)->exe;
}
uint32_t qdxExtPmGetPSEName(vmiProcessorP p, stringVar name) {
    svReplaceS(name, P(p)->name.c_str());
    return svLen(name);
}
vmiProcessorP qdxExtPmGetPSERoot(vmiProcessorP p) {
    // The null check keeps handle() from being called through a null root pointer.
    return P(p)->pseRoot ? P(p)->pseRoot->handle() : nullptr;
}
bool qdxExtPSEIsBase(vmiProcessorP p) { return P(p)->pseBase; }
uint64_t qdxExtPmGetPC(vmiProcessorP p) { return P(p)->pc; }
const char *qdxExtPmGetProcessorType(vmiProcessorP p) { return P(p)->model.c_str(); }
bool qdxExtPmIsFrozen(vmiProcessorP p) { return P(p)->frozen; }
// Each supported run takes one reason off the front of the queue and makes it the current stop
// reason. Once the queue is empty, further runs still count but leave the last reason in place. An
// unsupported run returns false and is not counted.
bool qdxExtPmRunSingleProcessor(vmiProcessorP p) {
    Proc *proc = P(p);
    if (!proc->runSupported) {
        return false;
    }
    proc->runs++;
    if (!proc->runReasons.empty()) {
        proc->stopReason = proc->runReasons.front();
        proc->runReasons.pop_front();
    }
    return true;
}
bool qdxExtPmIsExecuting(vmiProcessorP p) { return P(p)->executing; }
uint32_t qdxExtGetStopReason(void) { return 0; }

namespace {
vmiProcessorP nextOf(vmiProcessorP previous, bool pse) {
    // With a null previous, the first processor of the requested kind is returned at once.
    // Otherwise the loop must first pass the previous one.
    bool seen = previous == nullptr;
    for (auto &proc : world().procs) {
        if (proc->pse != pse) {
            continue;
        }
        if (seen) {
            return proc->handle();
        }
        // Set only after the return above was skipped, so the previous processor itself is not
        // returned again. If it is last, or of the other kind, the walk ends with null.
        seen = proc->handle() == previous;
    }
    return nullptr;
}
} // namespace

vmiProcessorP qdxExtPmGetNextProcessor(vmiProcessorP previous) { return nextOf(previous, false); }
vmiProcessorP qdxExtPmGetNextPSE(vmiProcessorP previous) { return nextOf(previous, true); }
vmiWatchHandleP qdxExtPmGetFirstTriggeredWatchPoint(void) { return nullptr; }

bool qdxExtPmGetProgramAddressVirtual(vmiProcessorP p, const char *name, uint64_t *address) {
    // Both lookups share one symbol table, so a test cannot give a name different virtual and
    // other addresses.
    return qdxExtPmGetProgramAddressByName(p, name, address);
}
bool qdxExtPmGetProgramAddressByName(vmiProcessorP p, const char *name, uint64_t *address) {
    auto found = P(p)->symbols.find(name);
    if (found == P(p)->symbols.end()) {
        // A miss leaves the caller's address untouched.
        return false;
    }
    *address = found->second;
    return true;
}
bool qdxExtPmIsAddressIntercepted(vmiProcessorP p, uint64_t address) {
    auto &list = P(p)->intercepted;
    return std::find(list.begin(), list.end(), address) != list.end();
}
const char *qdxExtPmSymbolLookup(vmiProcessorP p, uint64_t address, uint64_t *offset) {
    // The nearest function at or below the address.
    auto &functions = P(p)->functions;
    // With functions at 0x100 and 0x200, address 0x180 finds 0x200 here and steps back to 0x100,
    // giving offset 0x80. Address 0x50 finds the first entry, which has nothing before it, so the
    // lookup fails.
    auto it = functions.upper_bound(address);
    if (it == functions.begin()) {
        return nullptr;
    }
    --it;
    *offset = address - it->first;
    return it->second.c_str();
}
uint32_t qdxExtFindFileLine(vmiProcessorP p, const char *file, uint32_t line,
                            uint64_t *addresses, uint32_t *actualLine, uint32_t maximum) {
    // The requested file and line must match a key exactly. The table entry says which line has
    // the code, so actualLine can differ from the requested one.
    auto found = P(p)->code.find({file, line});
    if (found == P(p)->code.end()) {
        return 0;
    }
    *actualLine = found->second.first;
    // Counts what was written, not what is known: three addresses with a maximum of 2 return 2.
    uint32_t n = 0;
    for (uint64_t a : found->second.second) {
        if (n < maximum) {
            addresses[n++] = a;
        }
    }
    return n;
}
uint32_t qdxExtObjfileLineByAddr(vmiProcessorP p, const char **file, uint32_t *line,
                                  uint64_t address) {
    auto found = P(p)->lines.find(address);
    *file = found == P(p)->lines.end() ? nullptr : found->second.first.c_str();
    *line = found == P(p)->lines.end() ? 0 : found->second.second;
    return *line;
}
uint32_t qdxExtGetStack(vmiProcessorP p, uint64_t *frames, uint32_t maximum) {
    uint32_t n = 0;
    for (uint64_t a : P(p)->stack) {
        if (n < maximum) {
            frames[n++] = a;
        }
    }
    return n;
}

gdbwProcessP qdxExtGdbCreateProcess(const char *gdbPath, const char *, const char *,
                                    const char *executable, const char *processorName,
                                    uint64_t) {
    // A refused creation leaves no trace in the call log.
    if (world().failCreate) {
        return nullptr;
    }
    auto gdb = std::make_unique<Gdb>();
    // Ids start at 1 and follow the order of creation. They appear in the log lines in place of
    // the handles.
    gdb->id = (uint32_t)world().gdbs.size() + 1;
    gdb->path = gdbPath;
    call("create " + std::to_string(gdb->id) + " " + processorName + " " + executable);
    world().gdbs.push_back(std::move(gdb));
    return world().gdbs.back()->handle();
}
bool qdxExtGdbAttachTarget(gdbwProcessP g, vmiProcessorP p, void *owner) {
    if (world().failAttach) {
        return false;
    }
    // The owner passed along must be the debugger's own record for this same processor. A mismatch
    // fails the test but the attach still goes ahead.
    EXPECT_EQ(static_cast<qdxProcessorP>(owner)->processor, p);
    G(g)->attached = P(p);
    call("attach " + id(g) + " " + P(p)->name);
    return true;
}
void qdxExtGdbDetachTarget(gdbwProcessP g) {
    G(g)->attached = nullptr;
    call("detach " + id(g));
}
// Only logs the exit. The Gdb object stays in the world, so a test can still read its fields
// afterwards.
void qdxExtGdbExit(gdbwProcessP g) { call("exit " + id(g)); }
bool qdxExtGdbIsRunning(gdbwProcessP g) { return G(g)->running; }
void qdxExtGdbStop(gdbwProcessP g, uint32_t reason, bool quiet) {
    Gdb *gdb = G(g);
    gdb->stopTypes.push_back(reason);
    call("stop " + id(g) + " " + std::to_string(reason) + (quiet ? " quiet" : ""));
    // With stopsBeforeIdle at 2, the first two stops leave GDB running and the third makes it
    // idle. With 0, the first stop is enough.
    if (gdb->stopsBeforeIdle) {
        gdb->stopsBeforeIdle--;
    } else {
        gdb->running = false;
    }
}
void qdxExtGdbRefresh(gdbwProcessP g, bool) { call("refresh " + id(g)); }
bool qdxExtGdbContinue(gdbwProcessP g, const char *) {
    // Sets the flag that a later stop clears. Continuing is not logged.
    G(g)->running = true;
    return true;
}
int qdxExtGetPID(gdbwProcessP g) { return 1000 + (int)G(g)->id; }
bool qdxExtExpired(gdbwProcessP g) { return G(g)->expired; }
bool qdxExtGdbEvaluateExpression(gdbwProcessP g, const char *expression, stringVar result,
                                 bool) {
    // Recorded before the lookup, so an expression with no prepared value can still be checked
    // after the failure.
    world().lastExpression = expression;
    call("eval " + id(g) + " " + expression);
    auto found = world().gdbValues.find(expression);
    if (found == world().gdbValues.end()) {
        return false;
    }
    svReplaceS(result, found->second.c_str());
    return true;
}
uint32_t qdxExtGdbEvaluateCodeLocation(gdbwProcessP g, const char *location, uint32_t,
                                       uint64_t *addresses, uint32_t maximum, stringVar fileName,
                                       stringVar, stringVar, uint32_t *line, bool) {
    call("locate " + id(g) + " " + location);
    auto found = world().gdbLocations.find(location);
    // An unknown location returns 0 and leaves the file name and line as they were. A known one
    // reports the fixed file name and line below, whatever its addresses are.
    if (found == world().gdbLocations.end()) {
        return 0;
    }
    uint32_t n = 0;
    for (uint64_t a : found->second) {
        if (n < maximum) {
            addresses[n++] = a;
        }
    }
    if (fileName) {
        svReplaceS(fileName, "from-gdb.c");
    }
    *line = 7;
    return n;
}
bool qdxExtFrameInfo(gdbwProcessP g, gdbwFrameInfoP info) {
    call("frame " + id(g));
    *info = {};
    // The answer is the same for every GDB: this address and function name, with the other fields
    // cleared.
    info->address = 0x4242;
    snprintf(info->function, sizeof info->function, "gdbframe");
    return true;
}
bool qdxExtGdbAddSymbolFile(gdbwProcessP g, const char *path, const char *offset,
                            const char *sections, bool) {
    call("add-symbol-file " + id(g) + " " + path + " " + offset +
         (sections ? std::string(" ") + sections : ""));
    // The attempt is logged first, then fails if "bad" occurs anywhere in the path, directories
    // included.
    return std::string(path).find("bad") == std::string::npos;
}
bool qdxExtGdbLoadSymbolFile(gdbwProcessP g, const char *path, bool) {
    // A null path is logged as empty text, so for GDB 1 the entry is "symbol-file 1 " with its
    // trailing blank.
    call("symbol-file " + id(g) + " " + (path ? path : ""));
    return true;
}
void qdxExtGdbAddSourcePath(gdbwProcessP g, const char *directory) {
    call("dir " + id(g) + " " + directory);
}
void qdxExtGdbClearSourcePath(gdbwProcessP g) { call("dir-clear " + id(g)); }
void qdxExtInstallMemNotifier(gdbwProcessP, gdbwExtMemNotifierFn) {}
void qdxExtGdbSetMemoryAccessMode(gdbwProcessP, uint32_t) {}

dvObjectP qdxExtDvFindObject(const char *pattern) {
    // A pattern starts a new search and replaces the values of the previous one. An unknown
    // pattern leaves an empty list, so the result is null straight away.
    if (pattern) {
        auto found = world().views.find(pattern);
        pendingValues = found == world().views.end() ? std::vector<std::string>{} : found->second;
        pendingAt = 0;
    }
    if (pendingAt >= pendingValues.size()) {
        return nullptr;
    }
    // Incrementing first makes the handle the index plus one: two values give handles 1 and 2,
    // then null.
    return reinterpret_cast<dvObjectP>(++pendingAt);
}
stringVar qdxExtDvGetObjectValueString(dvObjectP object) {
    stringVar value = svTemp();
    // The handle is an index into the current search, so the value has to be read before another
    // pattern is searched for.
    svReplaceS(value, pendingValues[reinterpret_cast<size_t>(object) - 1].c_str());
    return value;
}
void qdxExtDvAddEventNotificationCallback(dvEventNotifyFn, void *) {}
void qdxExtDvRemoveEventNotificationCallback(dvEventNotifyFn, void *) {}
uint32_t qdxExtNextTriggeredFilter(void) { return 0; }
