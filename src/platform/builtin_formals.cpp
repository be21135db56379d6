// The system formals of each kind of object, and the flag words made from the boolean ones.
#include <cstring>

#include "common/env.h"
#include "common/message.h"
#include "platform/nl_builtin.h"
#include "platform/nl_formal.h"
#include "platform/nl_param.h"
#include "platform/nl_root.h"

namespace {

// Row 0 of the environment registry is not a switch, so index 0 stands for "no variable".
static_assert(CORVANE_ARCH == 0, "environment row 0");
constexpr uint32_t NO_ENV = 0;

// The 64-bit literal matters because root flag masks are 64 bits wide: with a plain int, positions
// from 32 up could not be formed. n must stay below 64, since a larger shift is undefined. For
// example, bit(3) gives 0x8.
constexpr uint64_t bit(uint32_t n) { return 1ull << n; }

// A boolean formal of the root module and the root flag it sets.
struct nlModuleBoolRow {
    // A null name ends the table, so the loops below need no row count. The same text both creates
    // the formal and looks up its value later, so changing it here changes both.
    const char *name;
    // Kept as a byte and compared as a boolean: nlModuleBoolsUpdate sets the flag when the current
    // value differs from this one.
    uint8_t dflt;
    const char *description;
    const char *group;
    // Zero is allowed: the formal then exists and can be read by name, but it contributes nothing
    // to the root's flag word, as with "qdxfullnames".
    uint64_t rootMask;
    // NO_ENV, or the registry row of a switch that can turn the flag on without the parameter
    // being set.
    uint32_t envIndex;
};
// With 8-byte pointers the members and their padding come to 48: five 8-byte slots, the byte dflt
// padded to one of them, plus envIndex padded to the sixth. Adding a member, or building with
// 4-byte pointers, stops the compilation here.
static_assert(sizeof(nlModuleBoolRow) == 48, "root boolean row");

// A boolean formal of a processor instance or processor, with the simulation attribute and the
// root flag it sets.
struct nlProcessorBoolRow {
    // As in the module table, a null name marks the end, and the text is the key simAttrs uses to
    // read the value back.
    const char *name;
    uint8_t dflt;
    const char *description;
    const char *group;
    // Bits ORed into the 32-bit attribute word that simAttrs returns. One row may carry several:
    // 0x20080000 sets bits 29 and 19 together.
    uint32_t attrMask;
    uint32_t envIndex;
    // Bits ORed into the flags of the root module that owns the object. When this and attrMask are
    // both zero, simAttrs does not look at the row at all.
    uint64_t rootMask;
};
// The two 4-byte members attrMask and envIndex share one 8-byte slot, so this row is also 48 bytes
// although it has one member more than the module row.
static_assert(sizeof(nlProcessorBoolRow) == 48, "processor boolean row");

const char *const INTERNAL_ONLY = "For internal use only";
const char *const INTERNAL = "For internal use";

// clang-format off
const nlModuleBoolRow moduleBoolFormals[] = {
    {"debugpseconstructors", 0, "Allow a debugger to connect before peripheral models are constructed", "debugger", bit(NL_RF_DEBUG_PSE_CONSTRUCTORS), NO_ENV},
    {"idebug", 0, "Discontinued integrated debugger. Please use qdxconsole", "debugger", bit(NL_RF_IDEBUG), NO_ENV},
    {"mimode", 0, "Accept a debugger speaking the GDB machine interface", "debugger", bit(NL_RF_MI_MODE), NO_ENV},
    {"interactive", 0, "Discontinued integrated debugger. Please use qdxconsole", "debugger", bit(NL_RF_INTERACTIVE), NO_ENV},
    {"cgen", 0, INTERNAL_ONLY, "internal", bit(NL_RF_CGEN), NO_ENV},
    {"olmmode", 0, INTERNAL_ONLY, "internal", bit(NL_RF_OLM_MODE), NO_ENV},
    {"kelt", 0, INTERNAL_ONLY, "internal", bit(NL_RF_KELT), NO_ENV},
    {"iss", 0, INTERNAL_ONLY, "internal", bit(NL_RF_ISS), NO_ENV},
    {"enablecorvaneintercepts", 0, "The simulator will intercept calls to Corvane special functions", "intercept", bit(NL_RF_ENABLE_INTERCEPTS), NO_ENV},
    {"gdbconsole", 0, "start a GDB in a console window", "debugger", bit(NL_RF_GDB_CONSOLE), NO_ENV},
    {"gdbtavlin", 0, "Start a GDB inside the graphical debugger", "debugger", bit(NL_RF_GDB_TAVLIN), NO_ENV},
    {"httpvis", 0, "Enable HTTP visualization", "visualisation", bit(NL_RF_HTTP_VIS), CORVANE_HTTP},
    {"qdxconsole", 0, "Start the multiprocessor debugger in a console window", "debugger", bit(NL_RF_QDX_CONSOLE), NO_ENV},
    {"qdxfullnames", 0, "Show full hierarchical processor names in the multiprocessor debugger", "debugger", 0, NO_ENV},
    {"qdxtavlin", 0, "Start the multiprocessor debugger inside the graphical debugger", "debugger", bit(NL_RF_QDX_TAVLIN), NO_ENV},
    {"rspnowait", 0, "Listen for, but do not wait for a debugger connection", "debugger", bit(NL_RF_RSP_NO_WAIT), CORVANE_NO_WAIT},
    {"volatilenativememcheck", 0, "Check that the JIT cache has not been left invalid when native memory is changed without notification.", "internal", bit(NL_RF_VOLATILE_NATIVE_MEM_CHECK), CORVANE_VOLATILENATIVEMEMCHECK},
    {"nosimulation", 0, "The simulator will exit before simulation begins (use when checking the design).", "control", bit(NL_RF_NO_SIMULATION), NO_ENV},
    {"nooptimize", 0, "Translate code without optimisation", "internal", bit(NL_RF_NO_OPTIMIZE), NO_ENV},
    {"parallel", 0, "Enable limited parallel simulation", "parallel", bit(NL_RF_PARALLEL), NO_ENV},
    {"parallelperipherals", 0, "Enable parallel peripheral simulation using any number of concurrent host threads", "parallel", bit(NL_RF_PARALLEL_PERIPHERALS), NO_ENV},
    {"parallelmax", 0, "Enable unlimited parallel simulation", "parallel", bit(NL_RF_PARALLEL_MAX), NO_ENV},
    {"showbuses", 0, "Show the buses of the platform and what is connected to them", "show", 0, CORVANE_PRINT_BUSES},
    {"showcommands", 0, "Show the commands that models publish", "show", bit(NL_RF_SHOW_COMMANDS), CORVANE_PRINT_COMMANDS},
    {"showdomains", 0, "Show the memory domains of the platform", "show", bit(NL_RF_SHOW_DOMAINS), CORVANE_PRINT_DOMAINS},
    {"showformals", 0, "Show every formal parameter of the platform", "show", bit(NL_RF_SHOW_FORMALS), CORVANE_PRINT_FORMALS},
    {"showload", 0, "Show where each model is loaded from", "show", bit(NL_RF_SHOW_LOAD), NO_ENV},
    {"showmodelformals", 0, "Show the formal parameters of the models", "show", bit(NL_RF_SHOW_MODEL_FORMALS), CORVANE_PRINT_MODEL_FORMALS},
    {"showsystemformals", 0, "Show the formal parameters the simulator gives every object", "show", bit(NL_RF_SHOW_SYSTEM_FORMALS), CORVANE_PRINT_SYSTEM_FORMALS},
    {"readframeinfo", 0, INTERNAL, "internal", bit(NL_RF_READ_FRAME_INFO), NO_ENV},
    {"memorystats", 0, INTERNAL, "internal", bit(NL_RF_MEMORY_STATS), NO_ENV},
    {"multiprocess", 0, "Support multiple processes", "parallel", bit(NL_RF_MULTIPROCESS), NO_ENV},
    {"stoponcontrolc", 0, "Allow the control-C signal to stop the simulator (note that under Windows the correct behavior of this feature relies on the command shell)", "control", bit(NL_RF_STOP_ON_CONTROL_C), NO_ENV},
    {"traceshareddata", 0, "Trace accesses to data shared between models", "trace", bit(NL_RF_TRACE_SHARED_DATA), NO_ENV},
    {"suppressbanner", 0, "Suppress the product banner", "log", bit(NL_RF_SUPPRESS_BANNER), NO_ENV},
    {"systemc", 0, INTERNAL, "internal", bit(NL_RF_SYSTEMC), NO_ENV},
    {"verbose", 0, "Enable verbose mode. The simulator will print more information during start up and shutdown", "log", bit(NL_RF_VERBOSE), NO_ENV},
    {"verbosedictionary", 0, INTERNAL, "internal", bit(NL_RF_VERBOSE_DICTIONARY), NO_ENV},
    {"wallclock", 0, "Set the simulator wallclock factor to 1.0", "scheduling", bit(NL_RF_WALLCLOCK), NO_ENV},
    {"restartyield", 0, "Yield to control API when awoken by timer expiry", "scheduling", bit(NL_RF_RESTART_YIELD), NO_ENV},
    {"legacyscheduling", 0, "Use legacy scheduling algorithm (PSE events before processors in each quantum)", "scheduling", bit(NL_RF_LEGACY_SCHEDULING), NO_ENV},
    {"deferhaltedprocessors", 0, "Update halted processors only in a quantum delta cycle (so all non-halted processors execute first)", "scheduling", bit(NL_RF_DEFER_HALTED), NO_ENV},
    {"logfileflush", 0, "Flush the log file after every write (slow on some systems)", "log", 0, NO_ENV},
    {"tracemem", 0, "Trace memory accesses", "trace", 0, NO_ENV},
    {"systemverilog", 0, INTERNAL, "internal", bit(NL_RF_SYSTEMVERILOG), NO_ENV},
    {},
};
// The count includes the empty last row, hence 46 for 45 formals. Adding or removing a row means
// changing this number too.
static_assert(sizeof moduleBoolFormals / sizeof *moduleBoolFormals == 46, "45 root booleans");

// Read by nlProcRootSimAttrsGet from the processor root. Most rows have both masks zero and just
// declare a formal. The root masks are written as plain numbers here, not through bit():
// 0x40000000 is bit 30 and 0x80000000 is bit 31, so they must be kept in step with the root flag
// positions by hand.
const nlProcessorBoolRow processorFormalBools[] = {
    {"debugbasic", 0, "The multiprocessor debugger will use no gdb or other debug aid for this processor and will work with reduced functionality", "debugger", 0, NO_ENV, 0},
    {"defaultsemihost", 0, "This processor will load its default semihost library, specified in the processor model.", "intercept", 0, NO_ENV, 0},
    {"enablecorvaneintercepts", 0, "The simulator will intercept calls to Corvane special functions", "intercept", 0, NO_ENV, 0},
    {"enabletools", 0, "Load QEV tools for this processor", "intercept", 0, NO_ENV, 0x40000000},
    {"enableSMPTools", 0, "Enable QEV tools to do SMP analysis", "intercept", 0, NO_ENV, 0},
    {"fetchvalidate", 0, INTERNAL, "internal", 0x4000000, NO_ENV, 0},
    {"loadphysical", 0, "Load programs using the physical rather than logical addresses from the program file", "loader", 0x2000000, NO_ENV, 0},
    {"loadsignextend", 0, "When loading programs sign-extend 32 bit addresses from the ELF file to 64 bits", "loader", 0, NO_ENV, 0},
    {"simulateexceptions", 0, "When the processor encounters an exception, it will execute the exception. If this parameter is not set, the simulator will stop with the appropriate stop reason", "intercept", 0x20080000, NO_ENV, 0},
    {"systemc", 0, INTERNAL, "internal", 0, NO_ENV, 0x80000000},
    {"readframeinfo", 0, INTERNAL, "internal", 0, NO_ENV, 0},
    {"tracenoannul", 0, INTERNAL, "internal", 0, NO_ENV, 0},
    {"elfusevma", 0, "When loading an ELF file use VMA rather than LMA", "loader", 0, NO_ENV, 0},
    {"setprotection", 0, "When loading an ELF file set memory protection according to the program headers", "loader", 0, NO_ENV, 0},
    {},
};
// Fourteen formals plus the empty row that ends the table.
static_assert(sizeof processorFormalBools / sizeof *processorFormalBools == 15, "14 rows");

// One root flag shared by nine of the ten rows below, "tracebuffer" being the exception. Turning
// on any of the nine, on any processor, therefore sets it, not just the instruction count option
// whose constant it uses.
constexpr uint64_t TRACE_ROOT = bit(NL_RF_TRACE_SHOW_ICOUNT);

// Read by nlProcessorSimAttrsGet. Each row owns a different attribute bit, and none of them
// overlaps SIM_ATTRS_BASE, so the resulting word tells exactly which options were on.
// nlPELBuiltinFormals picks the rows by name, so a row added here also needs a pelBool call there,
// or simAttrs would look up a formal that was not created.
const nlProcessorBoolRow pelFormalBools[] = {
    {"trace", 0, "Enable instruction tracing.", "trace", 0x8, CORVANE_DBG_TRACE, TRACE_ROOT},
    {"tracebuffer", 0, "Enable 256-entry trace buffer", "trace", 0x100, NO_ENV, 0},
    {"tracechange", 0, "Turn on the trace of register changes", "trace", 0x400, CORVANE_DBG_TRACE_CHANGE, TRACE_ROOT},
    {"tracemode", 0, "Show the current processor mode when tracing instructions", "trace", 0x200, NO_ENV, TRACE_ROOT},
    {"traceshowcpuname", 0, "Include the CPU name with every trace line including register and memory tracing", "trace", 0x10, NO_ENV, TRACE_ROOT},
    {"traceshowicount", 0, "Include a per-processor instruction count in the trace output", "trace", 0x20, CORVANE_DBG_TRACE_SHOW_ICOUNT, TRACE_ROOT},
    {"traceregsafter", 0, "Print processor register contents after each instruction", "trace", 0x80, CORVANE_DBG_TRACE_REGS, TRACE_ROOT},
    {"traceregsbefore", 0, "Print processor register contents before each instruction", "trace", 0x40, NO_ENV, TRACE_ROOT},
    {"traceintercept", 0, "Trace calls of intercepted functions defined using processor ABI", "trace", 0x8000, NO_ENV, TRACE_ROOT},
    {"tracewrite", 0, "Trace register writes even if the value does not change", "trace", 0x800, NO_ENV, TRACE_ROOT},
    {},
};
// Ten formals plus the empty row that ends the table.
static_assert(sizeof pelFormalBools / sizeof *pelFormalBools == 11, "10 rows");
// clang-format on

constexpr uint32_t SIM_ATTRS_BASE = 0x200000;
// The largest 64-bit value. As a default for a count or an upper address it amounts to "no limit".
constexpr uint64_t ALL_ONES = ~0ull;

// The index is tested first because row 0 is a real registry entry (CORVANE_ARCH) that is not a
// switch. Without the test, every row marked NO_ENV would read that entry.
bool envOn(uint32_t index) { return index != NO_ENV && iGetEnvBool(static_cast<envIndex>(index)); }

// A template because the two row types are unrelated structures that merely share the names of
// their first four members. The table must end in a row with a null name, otherwise the loop runs
// past its end.
template <class Row> void boolFormals(nlObjectP object, const Row *rows) {
    for (const Row *row = rows; row->name; row++) {
        nlObjectFormalBoolNew(object, row->name, row->description, row->group, row->dflt, true);
    }
}

// Compares names exactly, including case, and returns a reference into the table itself, so no row
// is copied. There is no return after the loop: the function counts on ZLK_ABORT not coming back.
template <class Row> const Row &rowNamed(const Row *rows, const char *name) {
    for (const Row *row = rows; row->name; row++) {
        if (!strcmp(row->name, name)) {
            return *row;
        }
    }
    // Reached when a name passed to pelBool has no row, for instance after a row was renamed in
    // the table but not in nlPELBuiltinFormals.
    ZLK_ABORT("No built-in boolean '%s'", name);
}

// Creates a single formal from its table row, which lets nlPELBuiltinFormals place numeric and
// string formals between the boolean ones while text and default stay in the table.
void pelBool(nlProcessorP processor, const char *name) {
    const nlProcessorBoolRow &row = rowNamed(pelFormalBools, name);
    nlObjectFormalBoolNew(processor, row.name, row.description, row.group, row.dflt, true);
}

// The attribute word of the rows' formals on object; their root flags go to the root record.
uint32_t simAttrs(nlObjectP object, const nlProcessorBoolRow *rows) {
    // The base bit is in every result, so the word is never zero. With "trace" and "tracechange"
    // on, and nothing else, the result is 0x200000 | 0x8 | 0x400 = 0x200408.
    uint32_t attrs = SIM_ATTRS_BASE;
    nlModuleP root = object->rootModule;
    for (const nlProcessorBoolRow *row = rows; row->name; row++) {
        // Rows without any mask cannot change either word, so their parameter is not looked up
        // here.
        if (!row->attrMask && !row->rootMask) {
            continue;
        }
        // The environment can only add to the parameter. Setting "trace" to false on a processor
        // does not stop the bit from being set while CORVANE_DBG_TRACE is on, and that then
        // applies to every processor asked.
        if (opiObjectParamBoolValue(object, row->name, nullptr) || envOn(row->envIndex)) {
            attrs |= row->attrMask;
            // The attribute word is still built when the object has no root module or the module
            // carries no root record; only the root flags are left out.
            if (root && root->rootData) {
                // ORed in, so one processor with the option on is enough and a later one with it
                // off does not clear the flag. nlModuleBoolsUpdate assigns the whole word, so it
                // has to run before this for the bits to survive.
                root->rootData->flags |= row->rootMask;
            }
        }
    }
    return attrs;
}

} // namespace

extern "C" {

// clang-format off
void nlRootModuleBuiltinFormals(nlModuleP root) {
    // rootData is what marks a module as a root. The check comes before anything is created, so an
    // ordinary module never receives these formals.
    if (!root->rootData) {
        ZLK_ABORT("Applying builtins to non-root module");
    }
    // These must exist before nlModuleBoolsUpdate runs, because it looks up every row of the same
    // table by name.
    boolFormals(root, moduleBoolFormals);
    nlObjectFormalStringNew(root, "tracefile", "Processor trace information goes into this file", "trace", nullptr, 0, true);
    nlObjectFormalUns32New(root, "systemcversion", INTERNAL, "internal", 0, 0, 0, true);
    // The three numbers are the default, the lowest and the highest value: 80 columns, settable
    // from 10 to 1024. The other ranged numeric formals follow the same order.
    nlObjectFormalUns32New(root, "debugxchars", "Number of character columns in qdx or GDB console window", "debugger", 80, 10, 1024, true);
    nlObjectFormalUns32New(root, "debugychars", "Number of character rows in qdx or GDB console window", "debugger", 40, 10, 1024, true);
    nlObjectFormalUns32New(root, "consoleport", "Integrated debugger listens for extra MI connections on this port number", "debugger", 0, 0, 32767, true);
    nlObjectFormalStringNew(root, "consoleportfile", "Integrated debugger writes the new port number to this file", "debugger", nullptr, 1024, true);
    // The default is also the lowest value, so the size can be raised, up to 512, but not reduced.
    nlObjectFormalUns32New(root, "dictsize", "Override default dictionary size (in MBytes)", "control", 32, 32, 512, true);
    // The default equals the upper limit, 1e99 seconds, which in practice means no finish time.
    nlObjectFormalDoubleNew(root, "finishtime", "Set the simulation finish time (in seconds)", "scheduling", true, 1e99, 0, 1e99);
    nlObjectFormalStringNew(root, "logfile", "Specify the simulator log file", "log", nullptr, 1024, true);
    nlObjectFormalStringNew(root, "qdxconsolelogfile", "QDX writes its log to this file", "debugger", nullptr, 1024, true);
    nlObjectFormalInt32New(root, "profile", "Enable profiling, showing this number of profile categories", "trace", 0, 0, 0, true);
    // One millisecond by default. At the default "mips" of 100 set in nlProcessorBuiltinFormals,
    // that is nominally 100,000,000 × 0.001 = 100,000 instructions per quantum.
    nlObjectFormalDoubleNew(root, "quantum", "Set the simulator quantum (in seconds)", "scheduling", true, 0.001, 0, 100);
    nlObjectFormalUns32New(root, "quantumseed", "Specify a seed for random number generation", "scheduling", 0, 0, UINT32_MAX, true);
    nlObjectFormalStringNew(root, "quantumtracefile", "Output a VCD (value change dump) file of the quantum trace", "scheduling", nullptr, 1024, true);
    nlObjectFormalDoubleNew(root, "quantumdifftime", "Start of quantum in which to search for non-determinism", "scheduling", true, 0, 0, 1e99);
    // The default is 0, which is also the value that asks for a port from the host pool, so the
    // number alone does not show whether the user set it.
    nlObjectFormalUns32New(root, "remotedebugport", "The simulator will allow a connection to this port by an RSP capable debugger. If the port number is zero, a port will be chosen from the host pool", "debugger", 0, 0, 32767, true);
    nlObjectFormalUns32New(root, "parallelopt", "Parallel simulation options", "parallel", 0, 0, 7, true);
    nlObjectFormalUns32New(root, "parallelthreads", "Set number of parallel threads", "parallel", 0, 0, 0, true);
    nlObjectFormalDoubleNew(root, "timeprecision", "Set the simulator time precision in seconds", "scheduling", true, 0, 0, 1e99);
    nlObjectFormalDoubleNew(root, "wallclockfactor", "Specify set the simulator wallclock factor (a ratio)", "scheduling", true, 1, 1, 100);
    nlObjectFormalStringNew(root, "batch", "Execute this list of batch files in the debugger", "debugger", nullptr, 0, true);
    nlObjectFormalStringNew(root, "recorddir", "Models supporting record/replay will write to this directory a replay file derived from the instance name", "replay", nullptr, 1024, true);
    nlObjectFormalStringNew(root, "replaydir", "Models supporting record/replay will read from this directory a replay file in derived from the instance name", "replay", nullptr, 1024, true);
    nlObjectFormalStringNew(root, "tavlinoptions", "Pass these options onto the command line of GUI when started", "debugger", nullptr, 0, true);
    nlObjectFormalStringNew(root, "tavlincommands", "Pass these commands to the GUI at startup", "debugger", nullptr, 0, true);
}

void nlModuleBuiltinFormals(nlModuleP module) {
    // Has no root check, so it accepts any module. nlRootModuleBuiltinFormals does not create this
    // formal, so a root module needs this call as well to have it.
    nlObjectFormalUns32New(module, "diagnosticlevel", "Set the module diagnostic level to this value", "module", 0, 0, UINT32_MAX, true);
}

void nlBusBuiltinFormals(nlBusP bus) {
    // Created directly rather than from a table because it feeds no flag word. It is the name that
    // exempts a bus from nlBusDecoderOverlapCheck.
    nlObjectFormalBoolNew(bus, "nooverlapcheck", "Suppress checking for devices with overlapping addresses", "bus", false, true);
}

void nlMMCBuiltinFormals(nlMMCP mmc) {
    nlObjectFormalBoolNew(mmc, "transparent", "Put this MMC into transparent mode (see ZLK_VMI_Memory_Model_Component_Function_Reference)", "mmc", false, true);
}

void nlPacketnetBuiltinFormals(nlPacketnetP packetnet) {
    nlObjectFormalStringNew(packetnet, "wiresharkfile", "Write wireshark file for this packetnet", "ethernet", nullptr, 1024, true);
    // Qualifies the file named by "wiresharkfile" and has no meaning of its own without one.
    nlObjectFormalBoolNew(packetnet, "wiresharkrealtime", "Wireshark file has real time stamps", "ethernet", false, true);
}

void nlPeripheralBuiltinFormals(nlPeripheralP peripheral) {
    nlObjectFormalUns32New(peripheral, "diagnosticlevel", "Set the peripheral model diagnostic level to this value", "peripheral", 0, 0, UINT32_MAX, true);
    // Shares its name with the processor formal but is separate from pelFormalBools: the attribute
    // functions below take processors, so setting this one adds no bit to their words.
    nlObjectFormalBoolNew(peripheral, "trace", "Enable instruction tracing", "peripheral", false, true);
    nlObjectFormalBoolNew(peripheral, "tracepseintercept", "Trace calls of intercepted functions defined using PSE ABI", "peripheral", false, true);
    nlObjectFormalBoolNew(peripheral, "enabletoolspse", "Load QEV tools for this PSE", "peripheral", false, true);
}

void nlProcessorBuiltinFormals(nlModuleP rootModule, nlProcRootP procRoot) {
    // The formals belong to the processor root, the same object nlProcRootSimAttrsGet later reads,
    // so this has to be called first.
    boolFormals(procRoot, processorFormalBools);
    // The enumeration starts without values; the returned formal is kept so that the two calls
    // below can add them. A user writes the text "first" or "all", which stands for the NL_EM_
    // constant beside it.
    nlFormalP exitmode = nlObjectFormalEnumNew(procRoot, "exitmode", "Conditions required for a multicore processor to finish simulating: 'first'= when any core exits, 'all'= when all cores have exited", "intercept", true);
    nlFormalEnumValueNew(exitmode, "first", NL_EM_FIRST, "The first processor core to call vmirtExit will finish the simulation");
    nlFormalEnumValueNew(exitmode, "all", NL_EM_ALL, "The last processor core of a cluster to call vmirtExit will finish the simulation");
    // Widths run from 1 to 64 because domain addresses are 64-bit values; 0 is outside the range.
    nlObjectFormalUns32New(procRoot, "addrbits", "If the processor is not connected to a bus, connect using this number of address bits", "platform", 1, 1, 64, true);
    nlObjectFormalUns32New(procRoot, "cpuid", "Set a unique ID for this CPU. The processor can read this value using krvProcessorId() from simulatorIntercepts", "platform", 0, 0, UINT32_MAX, true);
    nlObjectFormalStringNew(procRoot, "gdbcommandfile", "specify a file to be a read by a gdb connected to this processor", "gdb", nullptr, 1024, true);
    nlObjectFormalStringNew(procRoot, "alternategdbflags", "Additional command-line flags for the gdb connected to this processor", "gdb", nullptr, 0, true);
    nlObjectFormalStringNew(procRoot, "gdbinit", "tell gdb to execute this file before the prompt is displayed", "gdb", nullptr, 0, true);
    nlObjectFormalStringNew(procRoot, "alternategdbpath", "override the default path to the gdb connected to this processor", "gdb", nullptr, 1024, true);
    nlObjectFormalDoubleNew(procRoot, "mips", "Specify the MIPS rate of this processor (in MHz)", "platform", true, 100, 0, 1e15);
    nlObjectFormalUns32New(procRoot, "debugflags", "Pass this debug value to the model (The model must be coded to accept it).", "platform", 0, 0, UINT32_MAX, true);
}

void nlPELBuiltinFormals(nlProcessorP processor) {
    // The calls follow the row order of pelFormalBools, with the numeric and string trace formals
    // placed between them. Every row of that table must be named once here.
    pelBool(processor, "trace");
    pelBool(processor, "tracebuffer");
    // Works together with "tracestart": the defaults, all ones and 0, trace from the first
    // instruction without end. Going by their descriptions, a start of 1000 and a count of 50 give
    // fifty traced instructions once a thousand have run.
    nlObjectFormalUns64New(processor, "tracecount", "Trace for this many instructions", "trace", ALL_ONES, 0, ALL_ONES, true);
    nlObjectFormalUns64New(processor, "tracestart", "Turn tracing on after this many instructions", "trace", 0, 0, ALL_ONES, true);
    // With "tracehighpc" this forms an address window. The defaults, 0 and all ones, cover every
    // PC, so nothing is filtered until one of them is set.
    nlObjectFormalUns64New(processor, "tracelowpc", "Trace only instructions with this PC or higher", "trace", 0, 0, 0, true);
    nlObjectFormalUns64New(processor, "tracehighpc", "Trace only instructions with this PC or lower", "trace", ALL_ONES, 0, 0, true);
    pelBool(processor, "tracechange");
    pelBool(processor, "tracemode");
    pelBool(processor, "traceshowcpuname");
    pelBool(processor, "traceshowicount");
    pelBool(processor, "traceregsafter");
    pelBool(processor, "traceregsbefore");
    // A string of access letters here, whereas the root module's formal of the same name is a
    // boolean, so code reading "tracemem" must know which object it is asking.
    nlObjectFormalStringNew(processor, "tracemem", "Print memory accesses by each instruction. Can include values X, S and A", "trace", nullptr, 0, true);
    pelBool(processor, "traceintercept");
    pelBool(processor, "tracewrite");
    // The default of all ones is the largest count that can be given, so in practice there is no
    // limit.
    nlObjectFormalUns64New(processor, "maxinstructions", "Limit the maximum number of instructions to be executed before simulation ends", "simulate", ALL_ONES, 0, ALL_ONES, true);
}

void nlLeafBuiltinFormals(nlProcessorP processor) {
    // The default 0 is also a valid address, so the value alone cannot tell "not set" from "start
    // at 0". nlPELBuiltinFormals does not create this formal; a processor has it only if this
    // function is called for it too.
    nlObjectFormalUns64New(processor, "startaddress", "Set the PC to start at this specified address instead of using the hardware reset value, or the address found in the loaded program", "simulate", 0, 0, ALL_ONES, true);
}

// clang-format on

uint64_t nlModuleBoolsUpdate(nlModuleP root) {
    // The flag word lives in the root record, so without one there is nowhere to store the result.
    if (!root->rootData) {
        ZLK_ABORT("Getting builtins from non-root module");
    }
    // Starts afresh rather than from the stored word, so a flag whose option has gone back to its
    // default is dropped. NL_RF_ALWAYS keeps the result from being zero.
    uint64_t flags = bit(NL_RF_ALWAYS);
    for (const nlModuleBoolRow *row = moduleBoolFormals; row->name; row++) {
        bool value = opiObjectParamBoolValue(root, row->name, nullptr);
        // A flag means "differs from the default", not "is true". Every default in the table is 0
        // now, so the two agree; a row with default 1 would get its flag when switched off. The
        // environment acts in addition: with "httpvis" left false but CORVANE_HTTP on,
        // NL_RF_HTTP_VIS is still set.
        if (value != (row->dflt != 0) || envOn(row->envIndex)) {
            flags |= row->rootMask;
        }
    }
    // Replaces the whole word, including bits simAttrs added for processors. A call after the
    // attribute words were fetched therefore requires fetching them again.
    root->rootData->flags = flags;
    return flags;
}

uint32_t nlProcRootSimAttrsGet(nlProcRootP procRoot) {
    // Besides returning the word, this can set flags on the root module, so it is not a plain
    // query. Calling it again with unchanged parameters gives the same result.
    return simAttrs(procRoot, processorFormalBools);
}

uint32_t nlProcessorSimAttrsGet(nlProcessorP processor) {
    // Covers the trace options of this one processor; the bits from processorFormalBools come
    // separately from nlProcRootSimAttrsGet. Both words carry the base bit, so they are to be
    // combined with OR, not by addition.
    return simAttrs(processor, pelFormalBools);
}
}
