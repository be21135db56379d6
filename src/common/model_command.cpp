/*
 * Builds commands with named, typed arguments and runs them from a vector of words. cmdCall hands
 * the words to a raw callback or to the parser, which fills one value slot per argument, checks
 * the mandatory ones, writes accepted values to the variables behind them and then passes the
 * slots to the parsed callback. The listing functions read the same variables back as text and
 * compare them with the value last seen. Records and strings come from the account in C, so
 * cmdInit has to run before a command is created.
 */
#include "common/model_command.h"

#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <strings.h>
#include <vector>

#include "common/message.h"
#include "common/strings.h"
#include "common/symtab.h"

// One name that an enum argument accepts. The entries form a list in the order they were added;
// name and help are copies that freeArg releases.
struct cmdEnumEntry {
    cmdEnumEntry *next;
    cmdArgS *arg;
    char *name;
    char *help;
    uint32_t value;
};

// An argument is found by name through its command's symbol table and by number through byIndex.
// The live value stays in the model's variable; last is only the copy against which changes are
// detected.
struct cmdArgS {
    cmdSpecS *command;
    char *help;
    symbolEntryP nameEntry;
    uint32_t type;
    uint32_t flags;
    void *variable; // or the accessor
    // Position in byIndex and in the value slots of a call, given out from 0 in order of creation.
    uint32_t index;
    uint32_t id;
    cmdValue last; // a string is a copy owned by the argument
    bool mandatory;
    bool ownsString; // the variable holds a string copied by a command
    cmdEnumEntry *enums;
};

// args stays null until the first argument is added, so its readers test for null.
// byIndex[i]->index is i and argCount equals byIndex.size(); cmdArgNew keeps both true.
struct cmdSpecS {
    vmiProcessorP owner;
    char *name;
    char *help;
    uint32_t argCount;
    symbolTableP args;
    uint32_t flags;
    void *user;
    cmdRawFn raw;
    cmdParsedFn parsed;
    // True for a command with a parsed callback; a raw one needs CMD_HANDLES_HELP.
    bool handlesHelp;
    uint32_t id;
    std::vector<cmdArgS *> byIndex;
};

namespace {

// State shared by all commands. nextId numbers commands and arguments from one sequence, so a
// command and an argument do not share an id.
struct cmdStatics {
    memoryAccountP account;
    stringVar tclText;
    uint32_t nextId;
    bool mightHaveChanged;
} C;

char *copyString(const char *text) { return text ? memoryStralloc(C.account, text) : nullptr; }
void freeString(const char *text) { memoryStrFree(C.account, text); }

// The parentheses in T() zero the plain fields, which is what gives new records their null
// pointers and a zero last value. The vector in cmdSpecS also needs the constructor to run.
template <class T> T *newRecord() {
    return new (memoryCalloc(C.account, sizeof(T), alignof(T))) T();
}

// T must be the type the record was created with, because its size is handed back to the account.
// The destructor call releases the storage of the vector in cmdSpecS.
template <class T> void freeRecord(T *record) {
    record->~T();
    memoryFree(C.account, record, sizeof(T));
}

const char *argName(const cmdArgS *arg) { return symbolName(arg->nameEntry); }

bool isAccessor(const cmdArgS *arg) { return arg->flags & CMD_ARG_ACCESSOR; }

// Bytes of a variable of each type.
size_t valueSize(uint32_t type) {
    // This is the number of bytes copied between a variable and a cmdValue, so the model's
    // variable must have exactly this width. An unknown type gives 0 and nothing is copied.
    switch (type) {
    case CMD_AT_BOOL:
        return 1;
    case CMD_AT_INT64:
    case CMD_AT_UNS64:
    case CMD_AT_DOUBLE:
    case CMD_AT_POINTER:
    case CMD_AT_STRING:
        return 8;
    case CMD_AT_INT32:
    case CMD_AT_UNS32:
    case CMD_AT_ENUM:
    case CMD_AT_ENDIAN:
        return 4;
    default:
        return 0;
    }
}

// Returns false for an argument without a variable, and *value is then not to be used. A string
// read from a plain variable is the variable's own pointer, not a copy.
bool currentValue(cmdArgS *arg, cmdValue *value) {
    *value = {};
    if (!arg->variable)
        return false;
    if (isAccessor(arg)) {
        // With CMD_ARG_ACCESSOR the pointer is a function, so it is called instead of read as
        // storage.
        reinterpret_cast<cmdAccessFn>(arg->variable)(arg->command->owner, arg->type, arg->index,
                                                     value, arg->command);
        return true;
    }
    memcpy(value, arg->variable, valueSize(arg->type));
    return true;
}

// Compares only the member that belongs to the type, because reading a 4-byte variable leaves the
// rest of the union unset.
bool valuesDiffer(uint32_t type, const cmdValue &a, const cmdValue &b) {
    switch (type) {
    case CMD_AT_BOOL:
        return a.b != b.b;
    case CMD_AT_INT64:
    case CMD_AT_UNS64:
    case CMD_AT_POINTER:
        return a.u64 != b.u64;
    case CMD_AT_DOUBLE:
        return a.d != b.d;
    case CMD_AT_STRING:
        // The null tests protect strcmp; a null on either side counts as a difference.
        return !a.s || !b.s || strcmp(a.s, b.s) != 0;
    default:
        return a.u32 != b.u32;
    }
}

// The form depends on the type: an uns64 of 255 gives "ff", in hex without a prefix, while an
// uns32 of 255 gives "255". Enum and endian values appear as their numbers, not their names.
const char *valueText(uint32_t type, const cmdValue &value) {
    stringVar sv = svTemp();
    switch (type) {
    case CMD_AT_BOOL:
        svPrintf(sv, "%u", static_cast<unsigned>(value.b));
        break;
    case CMD_AT_INT32:
        svPrintf(sv, "%d", value.i32);
        break;
    case CMD_AT_INT64:
        svPrintf(sv, "%" PRId64, value.i64);
        break;
    case CMD_AT_UNS32:
    case CMD_AT_ENUM:
    case CMD_AT_ENDIAN:
        svPrintf(sv, "%u", value.u32);
        break;
    case CMD_AT_UNS64:
        svPrintf(sv, "%" PRIx64, value.u64);
        break;
    case CMD_AT_DOUBLE:
        svPrintf(sv, "%e", value.d);
        break;
    case CMD_AT_STRING:
        svAppendS(sv, value.s);
        break;
    case CMD_AT_POINTER:
        svPrintf(sv, "%p", value.p);
        break;
    default:
        break;
    }
    return svString(sv);
}

// Whether the current value differs from the one last seen; it becomes the one last seen, so a
// change is reported once.
bool changeTest(cmdArgS *arg) {
    cmdValue current;
    // A new argument starts with a zero last value, so an int32 variable holding 5 is reported as
    // changed at the first test and not at the second, while one holding 0 is not reported at all.
    if (!currentValue(arg, &current) || !valuesDiffer(arg->type, current, arg->last))
        return false;
    if (arg->type == CMD_AT_STRING) {
        // last keeps a private copy because applyValues may free the variable's text later.
        // current.s still points at the variable's text here, so releasing the old copy first does
        // not disturb it.
        freeString(arg->last.s);
        current.s = copyString(current.s);
    }
    arg->last = current;
    return true;
}

void printHelp(cmdSpecS *spec) {
    if (spec->help)
        iPrintf("%-16s : %s\n", spec->name, spec->help);
    else
        iPrintf("%s\n", spec->name);
    // The walk is by name, so the help order can differ from the index order used for the value
    // slots.
    if (spec->args)
        symbolFindAllSorted(
            spec->args,
            [](symbolEntryP entry, void *) {
                cmdArgS *arg = static_cast<cmdArgS *>(symbolValue(entry));
                iPrintf("    -%-11s : %-9s %11s %s\n", argName(arg), cmdArgTypeString(arg->type),
                        arg->mandatory ? "(mandatory)" : "", arg->help ? arg->help : "");
                return 1;
            },
            nullptr);
    if (!spec->argCount && !spec->owner)
        iPrintf("    (takes no arguments)\n");
    // These two options are printed for a command with an owner and are not taken from spec->args.
    if (spec->owner) {
        iPrintf("    -processor   : <pattern>\n        Select which processor(s) to apply to\n");
        iPrintf("    -tool        : <pattern>\n        Select which tools(s) to apply to\n");
        iPrintf("                   <pattern> can contain wildcard characters * and ?\n");
    }
}

// Lives for one call. values has a slot for each argument, addressed by arg->index.
struct callState {
    cmdSpecS *spec;
    std::vector<cmdArgValue> values;
};

// Reports every mandatory argument (in name order) that was not given; true when all were.
bool mandatoryGiven(callState *state) {
    // The callback is a plain function pointer, which a lambda with captures cannot become, so the
    // state and the result travel through the user pointer.
    struct walk {
        callState *state;
        bool ok;
    } w{state, true};
    symbolFindAllSorted(
        state->spec->args,
        [](symbolEntryP entry, void *user) {
            walk *w = static_cast<walk *>(user);
            cmdArgS *arg = static_cast<cmdArgS *>(symbolValue(entry));
            if (arg->mandatory && !w->state->values[arg->index].given) {
                iMessage("E", "CMD_MNS", "Command argument : '%s/%s' must be supplied",
                         w->state->spec->name, argName(arg));
                // The walk goes on after a miss, so one call names all the missing arguments.
                w->ok = false;
            }
            return 1;
        },
        &w);
    return w.ok;
}

// Writes one group per argument in index order: name, type, whether it has a value, the value and
// the changed mark. An int32 argument "count" holding 5 gives "{ count int32 1 { 5 } 0 } ". The
// text sits in a buffer shared by all commands and lasts until the next such request.
const char *tclArguments(callState *state) {
    if (!C.tclText)
        C.tclText = svNew(128);
    svTruncate(C.tclText, 0);
    for (cmdArgS *arg : state->spec->byIndex) {
        cmdValue current;
        bool has = currentValue(arg, &current);
        svPrintf(C.tclText, "{ %s %s %d { %s } %d } ", argName(arg), cmdArgTypeString(arg->type),
                 has ? 1 : 0, has ? valueText(arg->type, current) : "",
                 state->values[arg->index].changed);
    }
    return svString(C.tclText);
}

// Converts a number word in base 0; it must be used whole and fit the argument's width.
bool convertNumber(uint32_t type, const char *word, cmdValue *value) {
    char *end = nullptr;
    // The strto functions set errno on a range error but do not clear it on success, so an older
    // error would otherwise fail a good number.
    errno = 0;
    bool fits = true;
    switch (type) {
    case CMD_AT_INT32:
    case CMD_AT_INT64: {
        long long n = strtoll(word, &end, 0);
        if (type == CMD_AT_INT32) {
            // The range is tested on the wide value before it is narrowed: 2147483648 fits a long
            // long but is refused for an int32.
            fits = n >= INT32_MIN && n <= INT32_MAX;
            value->i32 = static_cast<int32_t>(n);
        } else {
            value->i64 = n;
        }
        break;
    }
    case CMD_AT_UNS32:
    case CMD_AT_UNS64:
    case CMD_AT_POINTER: {
        // strtoull accepts a minus sign and wraps the result, so "-1" would become
        // 18446744073709551615. The first character after the blanks is examined to refuse it.
        const char *digits = word;
        while (*digits == ' ' || *digits == '\t')
            digits++;
        unsigned long long n = strtoull(word, &end, 0);
        fits = *digits != '-';
        if (type == CMD_AT_UNS32) {
            fits = fits && n <= UINT32_MAX;
            value->u32 = static_cast<uint32_t>(n);
        } else {
            value->u64 = n;
        }
        break;
    }
    default:
        value->d = strtod(word, &end);
        break;
    }
    // Base 0 reads "0x10" as 16 and "010" as 8. "12k" fails because end stops at the k, and an
    // empty word fails because end never moves.
    return fits && errno == 0 && end != word && *end == 0;
}

// Pointers are parsed as uns64 and share its wording through the default case.
const char *expectedNumber(uint32_t type) {
    switch (type) {
    case CMD_AT_INT32:
        return "an int32";
    case CMD_AT_INT64:
        return "an int64";
    case CMD_AT_UNS32:
        return "an uns32";
    case CMD_AT_DOUBLE:
        return "an flt64";
    default:
        return "an uns64";
    }
}

// failed means that the error was already printed. help and tcl end the walk at that word, so
// later words are not examined.
enum class walkResult { done, failed, help, tcl };

// Parses the words from argv[1] into the value slots.
walkResult walkArguments(callState *state, int argc, const char **argv) {
    cmdSpecS *spec = state->spec;
    const char *command = spec->name;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        size_t length = strlen(word);
        const char *name;
        // "--name" and "-name" mean the same. A bare "--" falls to the second branch and gives the
        // name "-", while a bare "-" is refused.
        if (length > 2 && word[0] == '-' && word[1] == '-')
            name = word + 2;
        else if (length >= 2 && word[0] == '-')
            name = word + 1;
        else {
            iMessage("E", "CMD_ANR", "Command '%s' : '%s' must begin with '-'", command, word);
            return walkResult::failed;
        }
        // Tested before the table lookup, so these two words win over arguments of the same name.
        if (spec->handlesHelp && strcmp(name, "help") == 0)
            return walkResult::help;
        if (strcmp(name, "get_tcl_arguments") == 0)
            return walkResult::tcl;

        symbolEntryP entry = spec->args ? symbolFind(spec->args, name) : nullptr;
        if (!entry) {
            iMessage("E", "CMD_FNR", "Command '%s : Flag -%s is not recognised", command, name);
            return walkResult::failed;
        }
        cmdArgS *arg = static_cast<cmdArgS *>(symbolValue(entry));
        cmdArgValue *slot = &state->values[arg->index];
        if (slot->given) {
            iMessage("E", "CMD_RA", "Command '%s' : argument '%s' was repeated", command, name);
            return walkResult::failed;
        }
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;

        if (arg->type == CMD_AT_BOOL) {
            slot->value.b = true;
            // The value of a boolean is optional: "-flag" alone means true and "-flag 0" means
            // false. A next word that starts with '-' is left for the next round as a flag of its
            // own.
            if (next && next[0] != '-') {
                bool valid = false;
                slot->value.b = strBoolean(next, &valid);
                if (!valid) {
                    iMessage("E", "CMD_IBV",
                             "Command '%s' : '%s' expects a boolean (0,1,N,Y,T,F) but found '%s'",
                             command, name, next);
                    return walkResult::failed;
                }
                i++;
            }
            slot->given = true;
            continue;
        }

        if (!next) {
            iMessage("E", "CMD_MA", "Flag %s for command %s requires an argument", name, command);
            return walkResult::failed;
        }
        i++;
        switch (arg->type) {
        case CMD_AT_STRING:
        case CMD_AT_ENUM:
        case CMD_AT_ENDIAN:
        case CMD_AT_POINTER:
            // Only a warning, since the word is still taken as the value. Signed and other number
            // types are left out because "-5" can be a proper value or is judged by convertNumber.
            if (next[0] == '-')
                iMessage("W", "CMD_LF", "Argument '%s' for flag %s of command %s looks like a flag",
                         next, name, command);
            break;
        default:
            break;
        }
        switch (arg->type) {
        case CMD_AT_STRING:
            // Points into argv without a copy, so a callback that wants to keep the text must copy
            // it.
            slot->value.s = next;
            break;
        case CMD_AT_ENUM: {
            cmdEnumEntry *e = arg->enums;
            // Enum names must match in case, unlike the endian words below.
            while (e && strcmp(e->name, next) != 0)
                e = e->next;
            if (!e) {
                iMessage("E", "CMD_AEE",
                         "Error in format of argument (%s) to %s/%s. Expected an enum.", next,
                         command, name);
                return walkResult::failed;
            }
            slot->value.u32 = e->value;
            break;
        }
        case CMD_AT_ENDIAN:
            if (strcasecmp(next, "big") == 0)
                slot->value.u32 = CMD_ENDIAN_BIG;
            else if (strcasecmp(next, "little") == 0)
                slot->value.u32 = CMD_ENDIAN_LITTLE;
            else if (strcasecmp(next, "either") == 0)
                slot->value.u32 = CMD_ENDIAN_EITHER;
            else {
                iMessage("E", "CMD_EEV",
                         "Illegal endian value (%s) : expected big, little or either", next);
                return walkResult::failed;
            }
            break;
        case CMD_AT_INT32:
        case CMD_AT_INT64:
        case CMD_AT_UNS32:
        case CMD_AT_UNS64:
        case CMD_AT_DOUBLE:
        case CMD_AT_POINTER:
            if (!convertNumber(arg->type, next, &slot->value)) {
                iMessage("E", "CMD_AE", "Error in format of argument (%s) to '%s/%s'. Expected %s.",
                         next, command, name, expectedNumber(arg->type));
                return walkResult::failed;
            }
            break;
        default:
            break;
        }
        slot->given = true;
    }
    return walkResult::done;
}

// Only a command whose arguments were all accepted changes the variables behind them.
void applyValues(callState *state) {
    for (cmdArgS *arg : state->spec->byIndex) {
        cmdArgValue *slot = &state->values[arg->index];
        cmdValue current;
        // An argument without a variable is skipped here, yet its given value still reaches the
        // callback in the slot. A value equal to the current one is neither written nor marked as
        // changed.
        if (!slot->given || !currentValue(arg, &current) ||
            !valuesDiffer(arg->type, current, slot->value))
            continue;
        slot->changed = true;
        C.mightHaveChanged = true;
        // There is no storage to write behind an accessor; the callback gets the new value from
        // the slot.
        if (isAccessor(arg))
            continue;
        if (arg->type == CMD_AT_STRING) {
            const char **variable = static_cast<const char **>(arg->variable);
            // The first string found in the variable was not allocated here and must not be freed.
            // From the first assignment on, the variable holds our copy, which the next assignment
            // or freeArg releases.
            if (arg->ownsString)
                freeString(*variable);
            *variable = copyString(slot->value.s);
            arg->ownsString = true;
        } else {
            memcpy(arg->variable, &slot->value, valueSize(arg->type));
        }
    }
}

const char *callParsed(cmdSpecS *spec, int argc, const char **argv) {
    // A lone help word is handled before parsing, so it works for a command without arguments and
    // does not complain about missing mandatory ones.
    bool helpWord = argc == 2 && (strcmp(argv[1], "-help") == 0 || strcmp(argv[1], "--help") == 0);
    if (helpWord) {
        printHelp(spec);
        return "";
    }
    if (!spec->argCount) {
        if (argc < 2) {
            C.mightHaveChanged = true;
            return spec->parsed(spec->user, 0, nullptr);
        }
        iMessage("E", "CMD_NAR", "Command '%s' expects no arguments", spec->name);
        return "";
    }

    // Each slot gets its name and type before parsing, so the callback can look up arguments that
    // were not given as well; given tells the two apart.
    callState state{spec, std::vector<cmdArgValue>(spec->argCount)};
    for (cmdArgS *arg : spec->byIndex)
        state.values[arg->index] = {argName(arg), arg->type, 0, 0, {}};

    switch (walkArguments(&state, argc, argv)) {
    case walkResult::failed:
        // Called only for its messages, so that one failed attempt also lists the mandatory
        // arguments not yet seen.
        mandatoryGiven(&state);
        return nullptr;
    case walkResult::help:
        printHelp(spec);
        // Help asked for among other words still counts as a failed call when a mandatory argument
        // is missing.
        return mandatoryGiven(&state) ? "" : nullptr;
    case walkResult::tcl: {
        const char *text = tclArguments(&state);
        return mandatoryGiven(&state) ? text : nullptr;
    }
    case walkResult::done:
        break;
    }
    if (!mandatoryGiven(&state))
        return nullptr;
    // Must come before the callback, which may read the variables directly, and after all checks,
    // so that a refused command leaves them as they were.
    applyValues(&state);
    C.mightHaveChanged = true;
    // The slots belong to this call and are gone when it returns; the callback must not keep
    // pointers to them.
    return spec->parsed(spec->user, spec->argCount, state.values.data());
}

const char *callRaw(cmdSpecS *spec, int argc, const char **argv) {
    if (spec->handlesHelp) {
        // Unlike the lone-word test in callParsed, this finds the help word at any position, and
        // the callback is then not run.
        for (int i = 1; i < argc; i++) {
            if (strcmp(argv[i], "-help") == 0 || strcmp(argv[i], "--help") == 0) {
                printHelp(spec);
                return "";
            }
        }
    }
    C.mightHaveChanged = true;
    return spec->raw ? spec->raw(spec->user, argc, argv) : nullptr;
}

// Writes through the variable of a string argument that holds our copy, so the model's variable
// must still exist when its command is deleted.
void freeArg(cmdArgS *arg) {
    freeString(arg->help);
    for (cmdEnumEntry *e = arg->enums; e;) {
        // Read before the entry is freed, since the link is part of it.
        cmdEnumEntry *next = e->next;
        freeString(e->name);
        freeString(e->help);
        freeRecord(e);
        e = next;
    }
    if (arg->type == CMD_AT_STRING) {
        freeString(arg->last.s);
        if (arg->ownsString) {
            // The variable must not be left pointing at the freed copy.
            const char **variable = static_cast<const char **>(arg->variable);
            freeString(*variable);
            *variable = nullptr;
        }
    }
    freeRecord(arg);
}

} // namespace

void cmdInit(memoryAccountP account) { C.account = account; }

cmdSpecP cmdSpecNew(vmiProcessorP owner, const char *name, const char *help, uint32_t flags,
                    cmdRawFn raw, cmdParsedFn parsed, void *user) {
    cmdSpecS *spec = newRecord<cmdSpecS>();
    spec->owner = owner;
    spec->name = copyString(name);
    spec->help = copyString(help);
    spec->flags = flags;
    spec->user = user;
    spec->raw = raw;
    spec->parsed = parsed;
    spec->handlesHelp = parsed || (flags & CMD_HANDLES_HELP);
    // Taken from the same counter as the argument ids.
    spec->id = C.nextId++;
    C.mightHaveChanged = true;
    return spec;
}

cmdArgP cmdArgNew(cmdSpecP spec, const char *name, const char *help, uint32_t type, uint32_t flags,
                  bool mandatory, void *variable) {
    if (!spec->args)
        spec->args = symbolTableCreate(C.account);
    // The duplicate test comes before anything is allocated or counted, so a refused name leaves
    // the index sequence without a hole.
    if (symbolFind(spec->args, name)) {
        iMessage("E", "CMD_MCA", "Duplicate argument name '%s' added to command '%s'", name,
                 spec->name);
        return nullptr;
    }
    cmdArgS *arg = newRecord<cmdArgS>();
    arg->command = spec;
    arg->help = copyString(help);
    arg->nameEntry = symbolAdd(spec->args, name, arg);
    arg->type = type;
    arg->flags = flags;
    arg->variable = variable;
    // Has to stay in step with the push_back below: the value slots are sized by argCount and
    // filled by walking byIndex.
    arg->index = spec->argCount++;
    arg->id = C.nextId++;
    arg->mandatory = mandatory;
    spec->byIndex.push_back(arg);
    return arg;
}

// tail points at the link to fill rather than at an entry, so the first entry and later ones are
// appended alike, and previous ends as the last entry.
void cmdArgEnumNew(cmdArgP arg, const char *name, const char *help, uint32_t value) {
    cmdEnumEntry **tail = &arg->enums;
    cmdEnumEntry *previous = nullptr;
    for (; *tail; tail = &(*tail)->next) {
        if (strcmp((*tail)->name, name) == 0) {
            iMessage("E", "CMD_MEN", "Duplicate enum name '%s' added to command argument '%s'",
                     name, argName(arg));
            return;
        }
        previous = *tail;
    }
    cmdEnumEntry *entry = newRecord<cmdEnumEntry>();
    entry->arg = arg;
    entry->name = copyString(name);
    entry->help = copyString(help);
    // A value of 0 after the first entry means one more than the entry before: values given as 0,
    // 0, 5, 0 become 0, 1, 5, 6. An explicit 0 is therefore possible only for the first entry.
    entry->value = (value == 0 && previous) ? previous->value + 1 : value;
    *tail = entry;
}

const char *cmdCall(cmdSpecP spec, int argc, const char **argv) {
    // The earlier processor is put back after the call, so a callback that runs another command
    // finds its own processor current again afterwards.
    vmiProcessorP previous = cmdExtSetCurrentProcessor(spec->owner);
    const char *result = spec->parsed ? callParsed(spec, argc, argv) : callRaw(spec, argc, argv);
    cmdExtSetCurrentProcessor(previous);
    return result;
}

void cmdDelete(cmdSpecP spec) {
    // Walks byIndex rather than the table, so the table is still whole while the arguments are
    // released and is destroyed after them.
    for (cmdArgS *arg : spec->byIndex)
        freeArg(arg);
    if (spec->args)
        symbolTableDestroy(spec->args);
    freeString(spec->name);
    freeString(spec->help);
    freeRecord(spec);
}

void cmdCallOnArgs(cmdSpecP spec, cmdArgsFn callback, void *user) {
    if (!spec->args)
        return;
    struct walk {
        cmdArgsFn callback;
        void *user;
    } w{callback, user};
    symbolFindAllSorted(
        spec->args,
        [](symbolEntryP entry, void *u) {
            walk *w = static_cast<walk *>(u);
            cmdArgS *arg = static_cast<cmdArgS *>(symbolValue(entry));
            cmdValue current;
            // The text is made before changeTest replaces the last seen value. An accessor is
            // therefore called twice for each argument, once here and once in the test.
            const char *text = currentValue(arg, &current) ? valueText(arg->type, current) : "";
            w->callback(argName(arg), arg->type, arg->flags, arg->help, arg->id, text,
                        changeTest(arg), w->user);
            return 1;
        },
        &w);
}

void cmdCallOnValues(cmdSpecP spec, cmdValuesFn callback, bool onlyChanged, void *user) {
    for (cmdArgS *arg : spec->byIndex) {
        // The test runs only when onlyChanged is set, so a full listing does not use up changes
        // that a later filtered listing should report.
        if (onlyChanged && !changeTest(arg))
            continue;
        cmdValue current;
        bool has = currentValue(arg, &current);
        callback(argName(arg), arg->help, arg->type, arg->flags, has,
                 has ? valueText(arg->type, current) : "", arg->id, user);
    }
}

// Meant for the slots a parsed callback receives. The result points into that array and is null
// for an unknown name; check given before using the value.
cmdArgValue *cmdFindArgValue(uint32_t count, cmdArgValue *values, const char *name) {
    for (uint32_t i = 0; i < count; i++)
        if (values[i].name && strcmp(values[i].name, name) == 0)
            return &values[i];
    return nullptr;
}

// A hint rather than proof: calls set the flag before their callback runs, whether or not a value
// changes. Reading clears it, so one reader takes the news from any other.
bool cmdMightHaveChanged(void) {
    bool was = C.mightHaveChanged;
    C.mightHaveChanged = false;
    return was;
}

void cmdChanged(void) { C.mightHaveChanged = true; }

const char *cmdArgTypeString(uint32_t type) {
    // Indexed by cmdArgType, so the order must follow that enum. Entry 0 is empty because the
    // types start at 1, and a number past the end also gives "".
    static const char *const names[] = {"",       "boolean", "int32", "int64",  "uns32",  "uns64",
                                        "double", "string",  "enum",  "endian", "pointer"};
    return type < sizeof(names) / sizeof(names[0]) ? names[type] : "";
}

uint32_t cmdSpecId(cmdSpecP spec) { return spec->id; }
const char *cmdSpecName(cmdSpecP spec) { return spec->name; }
const char *cmdSpecHelp(cmdSpecP spec) { return spec->help; }
uint32_t cmdSpecFlags(cmdSpecP spec) { return spec->flags; }
uint32_t cmdArgId(cmdArgP arg) { return arg->id; }
