// Processor commands and documentation: the built-in commands itrace, isync and icountceiling,
// the command operations models use, and a processor's documentation tree.
#include <cstring>

#include "common/message.h"
#include "common/model_command.h"
#include "common/pool.h"
#include "core/pc_commands.h"
#include "core/pc_core.h"
#include "core/pc_core_info.h"
#include "core/pc_count.h"
#include "vmi/ext/harness_extern.h"

// Tracing switches (instruction tracing).
void pcSetTraceOn(vmiProcessorP processor, uint64_t after, uint32_t flags);
void pcSetTraceOff(vmiProcessorP processor, uint64_t after);

namespace {

// Trace attributes the itrace arguments stand for.
constexpr uint32_t TA_ENABLE = 0x8;
constexpr uint32_t TA_ICOUNT = 0x20;
constexpr uint32_t TA_REGISTERS = 0x80;
// 0xA8 is TA_REGISTERS with TA_ICOUNT and TA_ENABLE (0x80 + 0x20 + 0x8), so asking for registers
// also turns on tracing and instruction numbers. TA_CHANGE holds the last two as well, plus 0x400,
// the bit itraceAccessor tests for registerchange.
constexpr uint32_t TA_REGISTERS_BASE = 0xA8;
constexpr uint32_t TA_CHANGE = 0x428;
constexpr uint32_t TA_MEM_ACCESS = 0x1000;
constexpr uint32_t TA_MEM_EXECUTE = 0x2000;
constexpr uint32_t TA_MEM_SYSTEM = 0x4000;

struct ItraceArg {
    const char *name;
    uint32_t type;
    uint32_t flags;
    const char *help;
};

// Row order matters: itraceAccessor receives an index, and its cases 0 to 4 follow the first five
// rows. A row inserted among them needs the same change there.
const ItraceArg itraceArgs[] = {
    {"enable", PC_CMD_ARG_BOOL, 0x31, "enable instruction tracing"},
    {"instructioncount", PC_CMD_ARG_BOOL, 0x21, "include the instruction number in each trace"},
    {"registers", PC_CMD_ARG_BOOL, 0x21, "show registers after each trace"},
    {"registerchange", PC_CMD_ARG_BOOL, 0x21, "show registers changed by this instruction"},
    {"memory", PC_CMD_ARG_STRING, 0x21,
     "show memory accesses by this instruction. Argument can be any combination of X (execute), "
     "A (load or store access) and S (system)"},
    {"on", PC_CMD_ARG_BOOL, 0, "enable instruction tracing"},
    {"off", PC_CMD_ARG_BOOL, 0, "disable instruction tracing"},
    {"after", PC_CMD_ARG_UNS64, 0, "apply after this many instructions"},
};

// Finds an argument by name, not by position, and returns the first match or null; entries without
// a name are passed over. The three tests below accept the null, so callers can chain them.
const vmiCommandArgValue *arg(Uns32 argc, vmiCommandArgValueP values, const char *name) {
    for (Uns32 i = 0; i < argc; i++) {
        if (values[i].name && !strcmp(values[i].name, name)) {
            return &values[i];
        }
    }
    return nullptr;
}

bool given(const vmiCommandArgValue *v) { return v && v->given; }
bool isTrue(const vmiCommandArgValue *v) { return given(v) && v->value.b; }
// An argument left out is neither true nor false here, so a plain itrace does not count as
// switching tracing off.
bool givenFalse(const vmiCommandArgValue *v) { return given(v) && !v->value.b; }

// The current value of an itrace argument, from the processor's trace attributes.
void itraceAccessor(vmiProcessorP processor, uint32_t, uint32_t index, cmdValue *value,
                    cmdSpecP) {
    uint32_t attrs = pcGetSimAttrs(processor);
    static const uint32_t masks[] = {TA_ENABLE, TA_ICOUNT, TA_REGISTERS, 0x400};
    if (index < 4) {
        value->b = (attrs & masks[index]) != 0;
    } else if (index == 4) {
        // Four bytes hold the longest answer, "XAS" and its terminator. The buffer is static
        // because the caller reads it after the return, so the next query overwrites it.
        static char text[4];
        char *p = text;
        if (attrs & TA_MEM_EXECUTE) {
            *p++ = 'X';
        }
        if (attrs & TA_MEM_ACCESS) {
            *p++ = 'A';
        }
        if (attrs & TA_MEM_SYSTEM) {
            *p++ = 'S';
        }
        *p = 0;
        value->s = text;
    }
}

} // namespace

// The memory features of itrace's "memory" argument.
uint32_t pcTraceMemoryFeatures(const char *text) {
    uint32_t flags = 0;
    // A single digit is read as a bit mask: "5" has bits 1 and 4 and gives TA_MEM_ACCESS |
    // TA_MEM_SYSTEM, 0x5000. A longer string of digits goes to the letter loop and is reported
    // there.
    if (text[0] >= '0' && text[0] <= '7' && !text[1]) {
        uint32_t bits = (uint32_t)(text[0] - '0');
        return (bits & 1 ? TA_MEM_ACCESS : 0) | (bits & 2 ? TA_MEM_EXECUTE : 0) |
               (bits & 4 ? TA_MEM_SYSTEM : 0);
    }
    for (const char *c = text; *c; c++) {
        switch (*c) {
        case 'S': flags |= TA_MEM_SYSTEM; break;
        case 'X': flags |= TA_MEM_EXECUTE; break;
        case 'A': flags |= TA_MEM_ACCESS; break;
        // Each wrong character is reported, lower-case letters included, and the loop goes on, so
        // the valid letters still count: "XqA" gives 0x3000.
        default:
            iMessage("E", "PC_MFI",
                     "Memory features string '%s' must only include X(execute) S(system) and "
                     "A(load/store access)",
                     text);
            break;
        }
    }
    return flags;
}

// Decides between off and on before it looks at the details: a true off, or enable or on set to
// false, wins over everything else given. In any other case tracing is switched on, even with no
// arguments, and the features are gathered into one flag word.
const char *pcItraceCommand(vmiProcessorP processor, Uns32 argc, vmiCommandArgValueP values) {
    const vmiCommandArgValue *after = arg(argc, values, "after");
    uint64_t a = given(after) ? after->value.u64 : 0;
    if (givenFalse(arg(argc, values, "enable")) || isTrue(arg(argc, values, "off")) ||
        givenFalse(arg(argc, values, "on"))) {
        pcSetTraceOff(processor, a);
        return "";
    }
    // registerchange wins when both register arguments are true; with neither, the flags start
    // from TA_ENABLE alone.
    uint32_t flags = isTrue(arg(argc, values, "registerchange")) ? TA_CHANGE
                     : isTrue(arg(argc, values, "registers"))    ? TA_REGISTERS_BASE
                                                                 : TA_ENABLE;
    if (isTrue(arg(argc, values, "instructioncount"))) {
        flags |= TA_ICOUNT;
    }
    const vmiCommandArgValue *memory = arg(argc, values, "memory");
    if (given(memory) && memory->value.s) {
        flags |= pcTraceMemoryFeatures(memory->value.s);
    }
    // The off request goes first and both carry the same count; in reverse order the off would
    // follow the new setting.
    pcSetTraceOff(processor, a);
    pcSetTraceOn(processor, a, flags);
    return "";
}

// addresshi defaults to addresslo, so a lone addresslo of 0x1000 marks just that one address, as
// both ends belong to the range. A reversed range is reported and dropped, yet the command still
// returns the empty string.
const char *pcIsyncCommand(vmiProcessorP processor, Uns32 argc, vmiCommandArgValueP values) {
    const vmiCommandArgValue *lo = arg(argc, values, "addresslo");
    const vmiCommandArgValue *hi = arg(argc, values, "addresshi");
    uint64_t low = given(lo) ? lo->value.u64 : 0;
    uint64_t high = given(hi) ? hi->value.u64 : low;
    if (high < low) {
        iMessage("W", "PC_BISC", "isync: illegal address range 0x%lx:0x%lx ignored", low, high);
    } else {
        pcAddAtomicRange(processor, low, high);
    }
    return "";
}

const char *pcICountCeilingCommand(vmiProcessorP processor, Uns32 argc,
                                   vmiCommandArgValueP values) {
    const vmiCommandArgValue *v = arg(argc, values, "value");
    pcSchedSetICountCeiling(processor, given(v) ? v->value.u64 : 0);
    return "";
}

// ---------------------------------------------------------------------------------------------
// Commands.

vmiCommandP pcAddCommand(vmiProcessorP processor, const char *name, const char *help,
                         vmiCommandFn callback, uint32_t flags) {
    // The callback type is lost in the cast, so the slot alone tells the two kinds of command
    // apart: plain callbacks go here, in the fifth argument, and parsing ones in the sixth.
    return pcExtInstallCommand(processor, nullptr, name, help, (void *)callback, nullptr,
                               processor, flags);
}

vmiCommandP pcAddCommandParse(vmiProcessorP processor, const char *name, const char *help,
                              vmiCommandParseFn callback, uint32_t flags) {
    return pcExtInstallCommand(processor, nullptr, name, help, nullptr, (void *)callback,
                               processor, flags);
}

vmiCommandArgP pcAddCommandArg(vmiCommandP command, const char *name, const char *help,
                               uint32_t type, uint32_t flags, bool mandatory, void *accessor) {
    return pcExtInstallCommandArg(command, name, help, type, flags, (uint8_t)mandatory, accessor);
}

void pcAddCommandArgEnum(vmiCommandArgP argument, const char *name, const char *help,
                         uint32_t value) {
    pcExtInstallCommandArgEnum(argument, name, help, value);
}

void pcAddBuiltinCommands(vmiProcessorP processor) {
    vmiCommandP itrace = pcAddCommandParse(processor, "itrace",
                                           "enable or disable instruction tracing",
                                           pcItraceCommand, 0x6023);
    for (const ItraceArg &a : itraceArgs) {
        pcAddCommandArg(itrace, a.name, a.help, a.type, a.flags, false,
                        (a.flags & PC_CMD_ARG_ACCESSOR) ? (void *)itraceAccessor : nullptr);
    }
    vmiCommandP isync = pcAddCommandParse(
        processor, "isync", "specify instruction address range for synchronous execution",
        pcIsyncCommand, 0);
    pcAddCommandArg(isync, "addresslo", "start address of synchronous execution range",
                    PC_CMD_ARG_UNS64, 0, true, nullptr);
    pcAddCommandArg(isync, "addresshi", "end address of synchronous execution range",
                    PC_CMD_ARG_UNS64, 0, false, nullptr);
    // icountceiling is added only for a leaf processor whose scheduler root is in quantum trace
    // mode when this runs.
    if (pcIsLeaf(processor) && pcSchedRootGetQuantumTraceMode(pcGetSchedRoot(processor))) {
        vmiCommandP ceiling =
            pcAddCommandParse(processor, "icountceiling",
                              "specify instruction count ceiling for race debug",
                              pcICountCeilingCommand, 0);
        pcAddCommandArg(ceiling, "value", "value of instruction count ceiling", PC_CMD_ARG_UNS64,
                        0, true, nullptr);
    }
}

// ---------------------------------------------------------------------------------------------
// Synchronous-execution ranges.

void pcAddAtomicRange(vmiProcessorP processor, uint64_t low, uint64_t high) {
    // Every leaf under the processor gets its own copy, put at the head of its list. Ranges are
    // neither merged nor checked for overlap, which pcInAtomicRange tolerates because it stops at
    // the first hit.
    for (vmiProcessorP leaf = pcGetNextLeafProcessor(processor, nullptr); leaf;
         leaf = pcGetNextLeafProcessor(processor, leaf)) {
        pcCoreSchedInfo *info = pcGetCoreSchedInfo(leaf);
        pcSchedAccounts *accounts = pcSchedObjectGetAccounts(pcGetSchedObject(leaf));
        // The memory comes from the leaf's own procOther account; pcFreeAtomicRanges must give it
        // back to the same account with the same size.
        auto *r = static_cast<pcAtomicRange *>(
            memoryCalloc(accounts->procOther, sizeof(pcAtomicRange), 8));
        r->low = low;
        r->high = high;
        r->next = info->atomicRanges;
        info->atomicRanges = r;
    }
}

// Both ends are inclusive. pcAddAtomicRange stores ranges on leaves, so the question must be asked
// of a leaf.
bool pcInAtomicRange(vmiProcessorP processor, uint64_t address) {
    for (const pcAtomicRange *r = pcGetCoreSchedInfo(processor)->atomicRanges; r; r = r->next) {
        if (r->low <= address && address <= r->high) {
            return true;
        }
    }
    return false;
}

// Frees the list of this processor alone, not of those below it. The head moves on before its node
// is freed and ends null, so a second call finds nothing to do.
void pcFreeAtomicRanges(vmiProcessorP processor) {
    pcCoreSchedInfo *info = pcGetCoreSchedInfo(processor);
    pcSchedAccounts *accounts = pcSchedObjectGetAccounts(pcGetSchedObject(processor));
    while (pcAtomicRange *r = info->atomicRanges) {
        info->atomicRanges = r->next;
        memoryFree(accounts->procOther, r, sizeof(pcAtomicRange));
    }
}

// ---------------------------------------------------------------------------------------------
// Documentation.

void pcBuildDocNodes(vmiProcessorP processor, void *) {
    if (vmiDocFn cb = pcAttrs(processor)->docCB) {
        cb(processor);
    }
    // Intercept libraries would add their documentation here; a processor has none yet.
}
