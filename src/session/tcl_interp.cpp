// The command interpreter layer: the interpreter, registered commands with flag arguments and
// help, model commands under full and short names, evaluation and the interactive loop.
#include "session/tcl_interp.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <csignal>
#include <cstdarg>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <vector>

#include <tcl.h>

#include "common/message.h"
#include "common/strings.h"

namespace {

// One flag of a registered command. The offset is where callRegistered writes the value in the
// block for the handler, and the bit is the flag's position in the given, mandatory and exclusive
// masks. The name keeps its spelling for help output, while the map key that holds the record is
// lower case.
struct tclArgument {
    std::string name;
    uint32_t type;
    std::string description;
    bool mandatory;
    uint16_t offset;
    uint32_t bit;
};

} // namespace

// A registered command. Tcl holds a raw pointer to it as client data, so it must stay at one
// address for as long as the interpreter can call it; layer.commands owns it through a unique_ptr
// for that reason. Both masks are built by tclAddArgument from the bits of the arguments.
struct tclCommandS {
    std::string prefix;
    std::string name;
    std::string fullName;
    bool hidden;
    std::string shortDescription;
    std::string longDescription;
    tclCommandFn handler;
    void *clientData;
    void *userData;
    std::map<std::string, tclArgument> arguments; // by lower-case name
    uint64_t mandatoryMask = 0;
    uint64_t exclusiveMask = 0;
};

namespace {

// One command of one instance, called by its full name or through a short name. tclAddModelCommand
// and tclAddSimpleCommand each fill one of the two callbacks and leave the other NULL, and
// callSimple picks the calling form by testing modelCallback.
struct tclSimpleCommand {
    void *userData;
    tclModelCommandFn modelCallback;
    tclSimpleCommandFn plainCallback;
    cmdSpecP spec;
    std::string nameSpace;
    std::string instance;
    std::string name;
    std::string fullName;
};

// The instances that share a short name. The pointers are borrowed from layer.simple. addInstance
// creates the record together with its first instance, so the list is not empty when ihelp reads
// its front element.
struct tclShortCommand {
    std::string name;
    std::vector<tclSimpleCommand *> instances;
};

struct Layer {
    Tcl_Interp *interp = nullptr;
    bool verbose = false;
    Tcl_AsyncHandler async = nullptr;
    std::map<std::string, std::unique_ptr<tclCommandS>> commands;
    std::map<std::string, std::unique_ptr<tclSimpleCommand>> simple;
    std::map<std::string, std::unique_ptr<tclShortCommand>> shortNames;
    // Least size in bytes of the block a handler receives; callRegistered enlarges it when the
    // arguments reach further.
    uint32_t unionSize = 64;
    FILE *logFile = nullptr;
    bool logging = true;
    tosConsoleP console = nullptr;
    tclInterruptQueryFn interruptQuery = nullptr;
    void *interruptData = nullptr;
    // Number of evaluations now nested; the SIGINT handler is swapped when it leaves zero and
    // again when it returns there.
    uint32_t depth = 0;
    struct sigaction previous {};
    // Cleared by callSimple when a command returns no result. The evaluation functions then report
    // failure even though Tcl itself saw no error.
    bool success = true;
    bool running = false;
    bool exitRequested = false;
    // Backs the pointer tclEvaluate returns, so that text lasts until a later tclEvaluate replaces
    // it.
    std::string result;
};

Layer layer;

std::string format(const char *fmt, ...) ZLK_PRINTF(1, 2);
std::string format(const char *fmt, ...) {
    va_list ap;
    va_start(ap, fmt);
    char *text = nullptr;
    int n = vasprintf(&text, fmt, ap);
    va_end(ap);
    // A failed vasprintf gives an empty string, so callers need no error path.
    std::string s = n >= 0 ? std::string(text) : std::string();
    free(text);
    return s;
}

#define TCL_MESSAGE(sev, id, ...) tclExtMessage(sev, id, format(__VA_ARGS__).c_str())
// The abort after tclExtAbort ensures that execution does not continue past a failed condition,
// even if that function returns.
#define TCL_ASSERT(cond, ...)                                                                      \
    do {                                                                                           \
        if (!(cond)) {                                                                             \
            tclExtAbort(format("%s:%d : Assertion failure : %s", iSourcePath(__FILE__), __LINE__,  \
                               format(__VA_ARGS__).c_str())                                        \
                            .c_str());                                                             \
            std::abort();                                                                          \
        }                                                                                          \
    } while (0)

void print(const std::string &text) { tclExtPrintf(text.c_str()); }

std::string lower(std::string text) {
    for (char &c : text) {
        // tolower is undefined for negative values other than EOF, which a plain char above 127
        // can be, hence the cast to unsigned char.
        c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

// ---------------------------------------------------------------------------------------------
// Argument types.

const char *helpWord(uint32_t type) {
    switch (type) {
    // NULL makes argumentList show the flag without a value: type 1 gives "-all", while type 6
    // falls to the default and gives "-command <string>".
    case 1: case 2: return nullptr;
    case 3: return "optional boolean expression";
    case 14: case 16: case 18: case 19: case 20: return "integer";
    case 15: case 17: return "integer expression";
    case 21: return "address expression";
    case 22: case 23: return "real";
    case 24: return "real expression";
    case 25: return "time";
    default: return "string";
    }
}

const char *exampleWord(uint32_t type) {
    if (type >= 1 && type <= 3) {
        return "boolvalue";
    }
    if (type >= 14 && type <= 19) {
        return "intvalue";
    }
    if (type == 20 || type == 21) {
        return "addressvalue";
    }
    if (type >= 22 && type <= 25) {
        return "realvalue";
    }
    return "stringvalue";
}

// Must agree with what callRegistered stores for the same type, since the block is sized from it.
// The types not listed, among them the expression types and type 3, are handed over as a pointer
// to their text.
size_t valueSize(uint32_t type) {
    switch (type) {
    case 1: case 2: return 1;
    case 14: case 16: return 4;
    case 18: case 19: case 20: return 8;
    case 22: case 23: return sizeof(double);
    case 25: return sizeof(long double);
    default: return sizeof(const char *);
    }
}

// Numbers in C syntax, with an optional "ll" suffix in either case.
bool numberText(const char *text, std::string &digits) {
    digits = text;
    // More than two characters are required, so "10LL" becomes "10" while a bare "ll" is left
    // alone and then fails in the number parser.
    if (digits.size() > 2) {
        std::string tail = lower(digits.substr(digits.size() - 2));
        if (tail == "ll") {
            digits.resize(digits.size() - 2);
        }
    }
    // Empty text has to be refused here: strtoll would stop at its terminator without an error,
    // and the callers would take it for zero.
    return !digits.empty();
}

bool parseInt32(const char *text, int32_t *out) {
    std::string digits;
    if (!numberText(text, digits)) {
        return false;
    }
    char *end;
    // strtoll and strtoull set errno on overflow but do not clear it on success, so an old value
    // would look like a failure of this conversion.
    errno = 0;
    long long v = strtoll(digits.c_str(), &end, 0);
    // The range joins signed and unsigned 32-bit numbers: -1 and 0xffffffff are both accepted and
    // store the same bits. Base 0 above gives C prefixes, so 0x10 is 16 and 010 is 8. Text left
    // after the number, as in 12x, is refused.
    if (*end || errno || v < INT32_MIN || v > static_cast<long long>(UINT32_MAX)) {
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

bool parseUns64(const char *text, uint64_t *out) {
    std::string digits;
    if (!numberText(text, digits)) {
        return false;
    }
    char *end;
    errno = 0;
    // strtoull accepts a minus sign and negates modulo 2^64, so -1 yields 0xffffffffffffffff. The
    // signed reading of a 64-bit argument therefore survives in the bits.
    unsigned long long v = strtoull(digits.c_str(), &end, 0);
    if (*end || errno) {
        return false;
    }
    *out = v;
    return true;
}

bool parseBoolWord(const char *text, uint8_t *out) {
    // Exactly one character is allowed: "y" and "T" pass, "yes" and "true" do not. The output is
    // left untouched on failure.
    if (strlen(text) != 1) {
        return false;
    }
    switch (toupper(static_cast<unsigned char>(text[0]))) {
    case '1': case 'Y': case 'T': *out = 1; return true;
    case '0': case 'N': case 'F': *out = 0; return true;
    default: return false;
    }
}

// ---------------------------------------------------------------------------------------------
// Help.

std::string argumentList(const tclCommandS &command, uint64_t mask) {
    std::string text;
    for (auto &[key, arg] : command.arguments) {
        // The mask selects what is listed: all bits for help, the exclusive group or the absent
        // mandatory flags for an error message. The order is alphabetical by lower-case name, from
        // the map, and not the order of registration.
        if (!(mask & (1ull << arg.bit))) {
            continue;
        }
        if (const char *word = helpWord(arg.type)) {
            text += format("    -%s <%s>\n", arg.name.c_str(), word);
        } else {
            text += format("    -%s\n", arg.name.c_str());
        }
    }
    return text;
}

std::string commandHelp(const tclCommandS &command) {
    std::string text = format("%s\n", command.fullName.c_str());
    if (!command.shortDescription.empty()) {
        text += format("    %s\n", command.shortDescription.c_str());
    }
    if (!command.longDescription.empty()) {
        text += format("    %s\n", command.longDescription.c_str());
    }
    if (!command.arguments.empty()) {
        text += "Arguments:\n" + argumentList(command, ~0ull);
    }
    std::string example = command.fullName;
    // Builds one line with a placeholder for each flag except help. For ihelp it reads "ihelp -all
    // boolvalue -command stringvalue -instances boolvalue". Boolean flags show a value too,
    // because they accept an optional one.
    for (auto &[key, arg] : command.arguments) {
        if (arg.name == "help") {
            continue;
        }
        example += " -" + arg.name + " " + exampleWord(arg.type);
    }
    text += format("Example:\n    %s\n", example.c_str());
    return text;
}

// ---------------------------------------------------------------------------------------------
// Calling a registered command.

void logCommand(int argc, const char **argv) {
    // tclEvaluateResultNoLog turns logging off for the length of its evaluation without touching
    // the file.
    if (!layer.logFile || !layer.logging) {
        return;
    }
    for (int i = 0; i < argc; i++) {
        fprintf(layer.logFile, "%s%s", i ? " " : "", argv[i]);
    }
    fputc('\n', layer.logFile);
    // The callers log before they run the command, so with this flush the log already ends with
    // the command in progress if the process dies inside it.
    fflush(layer.logFile);
}

// Tcl's entry point for registered commands. It turns the flags into a zeroed block laid out by
// the argument offsets and a mask of the flags given, checks the mask, then calls the handler. An
// absent flag reads as zero in the block, so a handler that must tell "absent" from "zero" has to
// look at the mask.
int callRegistered(ClientData data, Tcl_Interp *interp, int argc, const char **argv) {
    auto *command = static_cast<tclCommandS *>(data);
    logCommand(argc, argv);
    // The block must cover the furthest argument even when unionSize is smaller. With 8-byte
    // pointers, ihelp has a pointer at offset 0 and single bytes at 8 and 9, needing 10 bytes, so
    // the default of 64 stands.
    size_t size = layer.unionSize;
    for (auto &[key, arg] : command->arguments) {
        size = std::max(size, static_cast<size_t>(arg.offset) + valueSize(arg.type));
    }
    std::vector<unsigned char> block(size, 0);
    uint64_t given = 0;
    for (int i = 1; i < argc; i++) {
        const char *word = argv[i];
        if (word[0] != '-' || !word[1]) {
            TCL_MESSAGE("E", "TCL_ANR",
                        "Tcl command '%s' argument '%s' must be a flag (which begins with '-')",
                        argv[0], word);
            return TCL_ERROR;
        }
        // The map keys are lower case, so flags match in any case: -Command and -command are the
        // same flag and count as a repetition of each other.
        auto it = command->arguments.find(lower(word + 1));
        if (it == command->arguments.end()) {
            TCL_MESSAGE("E", "TCL_FNR", "Flag %s is not recognised", word);
            return TCL_ERROR;
        }
        const tclArgument &arg = it->second;
        if (given & (1ull << arg.bit)) {
            TCL_MESSAGE("E", "TCL_RA", "Flag %s was repeated", word);
            return TCL_ERROR;
        }
        given |= 1ull << arg.bit;
        unsigned char *slot = block.data() + arg.offset;
        const char *next = i + 1 < argc ? argv[i + 1] : nullptr;
        // Used for flags whose value is optional. A following word that starts with '-' is left
        // for the next round as a flag, so "-all -instances" sets both, and "-all 0" consumes the
        // 0 as the value.
        bool nextIsValue = next && next[0] != '-';
        if (arg.type == 1 || arg.type == 2) {
            uint8_t value = 1;
            if (nextIsValue) {
                if (!parseBoolWord(next, &value)) {
                    TCL_MESSAGE("E", "TCL_IBV", " '%s' expects a boolean (0,1,N,Y,T,F) but found '%s'",
                                word, next);
                    return TCL_ERROR;
                }
                i++;
            }
            *slot = value;
            continue;
        }
        if (arg.type == 3) {
            // The block receives the pointer, not the characters. The literal has static storage,
            // so the default outlives this scope.
            const char *value = "1";
            if (nextIsValue) {
                value = next;
                i++;
            }
            memcpy(slot, &value, sizeof value);
            continue;
        }
        if (!next) {
            TCL_MESSAGE("E", "TCL_MA", "Flag %s requires an argument", word);
            return TCL_ERROR;
        }
        // Only a warning: the word is still taken as the value. A '-' followed by a digit is a
        // negative number and passes quietly, as does a lone '-'; "-.5" draws the warning and is
        // then parsed as usual.
        if (next[0] == '-' && next[1] && !isdigit(static_cast<unsigned char>(next[1]))) {
            TCL_MESSAGE("W", "TCL_LF", "Argument to flag %s looks like a flag", word);
        }
        i++;
        switch (arg.type) {
        case 14: case 16: {
            int32_t v;
            if (!parseInt32(next, &v)) {
                TCL_MESSAGE("E", "TCL_AE", "Error in format of argument to %s. Expected a %s.", word,
                            "integer");
                return TCL_ERROR;
            }
            // The offset comes from the caller of tclAddArgument and need not suit the alignment
            // of the value, so values are copied in bytewise instead of through a typed pointer.
            memcpy(slot, &v, sizeof v);
            break;
        }
        case 18: case 19: case 20: {
            uint64_t v;
            if (!parseUns64(next, &v)) {
                TCL_MESSAGE("E", "TCL_AE", "Error in format of argument to %s. Expected a %s.", word,
                            "long integer");
                return TCL_ERROR;
            }
            memcpy(slot, &v, sizeof v);
            break;
        }
        case 22: case 23: {
            char *end;
            double v = strtod(next, &end);
            if (*end || end == next) {
                TCL_MESSAGE("E", "TCL_AE", "Error in format of argument to %s. Expected a %s.", word,
                            "float");
                return TCL_ERROR;
            }
            memcpy(slot, &v, sizeof v);
            break;
        }
        case 25: {
            std::string digits;
            char *end = nullptr;
            long double v = numberText(next, digits) ? strtold(digits.c_str(), &end) : 0;
            // Three cases are refused: end is still NULL when the text was empty, *end is set when
            // something follows the number, and end equals the start when no number was found.
            // Since numberText ran first, "10ll" is accepted here as 10.
            if (!end || *end || end == digits.c_str()) {
                TCL_MESSAGE("E", "TCL_AE", "Error in format of argument to %s. Expected a %s.", word,
                            "time");
                return TCL_ERROR;
            }
            memcpy(slot, &v, sizeof v);
            break;
        }
        case 13:
            // Type 13 is a name: it may not hold white space, and is otherwise stored like any
            // other string by falling through.
            for (const char *p = next; *p; p++) {
                if (*p == ' ' || *p == '\t' || *p == '\r' || *p == '\n') {
                    TCL_MESSAGE("E", "TCL_NIC", "Name '%s' contains illegal character '%c'", next, *p);
                    return TCL_ERROR;
                }
            }
            [[fallthrough]];
        default:
            // The handler gets a pointer to Tcl's own argument word, which is valid only during
            // this call. A handler that keeps the text longer must copy it.
            memcpy(slot, &next, sizeof next);
            break;
        }
    }
    // Comes before the checks below so that -help works without the mandatory flags. The lookup by
    // name is needed because a hidden command has no automatic help argument and may use bit 0 for
    // something else. Being given is enough, so "-help 0" prints the help too.
    if (given & 1 && command->arguments.count("help")) {
        print(commandHelp(*command));
        return TCL_OK;
    }
    uint64_t exclusive = given & command->exclusiveMask;
    // Subtracting one and masking removes the lowest set bit, so the rest is nonzero when two or
    // more exclusive flags were given. Binary 0110 leaves 0100 and is an error; 0100 leaves 0 and
    // passes, as does no flag at all.
    if (exclusive & (exclusive - 1)) {
        TCL_MESSAGE("E", "TCL_XF", "Command %s; Please specify only one flag from:\n%s",
                    command->fullName.c_str(),
                    argumentList(*command, command->exclusiveMask).c_str());
        return TCL_ERROR;
    }
    // Mandatory 0110 with given 0010 leaves 0100, and that mask also selects the flags listed in
    // the message.
    uint64_t missing = command->mandatoryMask & ~given;
    if (missing) {
        TCL_MESSAGE("E", "TCL_MA", "Command %s expects these arguments:\n%s",
                    command->fullName.c_str(), argumentList(*command, missing).c_str());
        return TCL_ERROR;
    }
    // The reset has to come before the handler, which may set the command's result through
    // tclSetResult.
    Tcl_ResetResult(interp);
    return command->handler(given, block.data(), command->userData, command->clientData)
               ? TCL_OK
               : TCL_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Model and plain commands.

std::string commandString(const std::string &nameSpace, const std::string &instance,
                          const std::string &name) {
    // Builds the full name from a hierarchical one: "top/cpu 0" with instance "ext" and command
    // "dump" gives "::top::cpu_0::ext::dump". Only the namespace part is converted; instance and
    // name go in as they are. The result is also the key in layer.simple.
    std::string ns;
    for (char c : nameSpace) {
        if (c == ' ' || c == '\t') {
            ns += '_';
        } else if (c == '/') {
            ns += "::";
        } else {
            ns += c;
        }
    }
    return "::" + ns + "::" + instance + "::" + name;
}

// Runs one instance and reports failure in two independent ways. A NULL result clears
// layer.success, which fails the evaluation but lets the script go on. A rise in the host's error
// count over the call returns TCL_ERROR, which makes Tcl stop the script unless it catches the
// error.
int callSimple(tclSimpleCommand *command, Tcl_Interp *interp, int argc, const char **argv) {
    uint32_t errors = tclExtErrors();
    const char *result;
    if (command->modelCallback) {
        std::vector<const char *> words(argv, argv + argc);
        // The callback sees the plain command name as its first word, whether it was called by
        // full or short name. The vector also gets a closing NULL that argc does not count.
        words[0] = command->name.c_str();
        words.push_back(nullptr);
        result = command->modelCallback(command->spec, argc, words.data());
    } else {
        result = command->plainCallback(command->userData);
    }
    if (result) {
        // TCL_VOLATILE makes Tcl copy the text, so the result need not outlive this call.
        Tcl_SetResult(interp, const_cast<char *>(result), TCL_VOLATILE);
    } else {
        Tcl_ResetResult(interp);
        layer.success = false;
    }
    return tclExtErrors() > errors ? TCL_ERROR : TCL_OK;
}

int callFullName(ClientData data, Tcl_Interp *interp, int argc, const char **argv) {
    logCommand(argc, argv);
    return callSimple(static_cast<tclSimpleCommand *>(data), interp, argc, argv);
}

// A pattern matches a namespace as a whole or the part after its first '/'.
bool matchesPlace(const std::string &text, const char *pattern) {
    if (strGlob(text.c_str(), pattern)) {
        return true;
    }
    // Lets a pattern leave out the root's name: "cpu0" matches "top/cpu0" through the part after
    // the slash. Only the first slash counts, so "a/b/c" is tried as a whole and as "b/c".
    size_t slash = text.find('/');
    return slash != std::string::npos && strGlob(text.c_str() + slash + 1, pattern);
}

// Resolves a short name to instances. The -proc and -tool options with their patterns are taken
// out of the words and the rest goes to the command. Without a pattern one instance must be
// determined; with one, the command runs on each instance that matches both patterns given.
int callShortName(ClientData data, Tcl_Interp *interp, int argc, const char **argv) {
    auto *shortName = static_cast<tclShortCommand *>(data);
    logCommand(argc, argv);
    const char *procPattern = nullptr;
    const char *toolPattern = nullptr;
    std::vector<const char *> words{argv[0]};
    for (int i = 1; i < argc; i++) {
        std::string word = argv[i];
        bool proc = word == "-proc" || word == "-processor";
        bool tool = word == "-tool" || word == "-plugin";
        // An option as the last word has no pattern to take, so it is passed on to the command
        // like any other word. If an option is repeated, the later pattern wins.
        if ((proc || tool) && i + 1 < argc) {
            (proc ? procPattern : toolPattern) = argv[++i];
        } else {
            words.push_back(argv[i]);
        }
    }
    int count = static_cast<int>(words.size());
    if (!procPattern && !toolPattern) {
        tclSimpleCommand *chosen = nullptr;
        // A single instance needs no further choice. Otherwise the namespace must equal the name
        // of the processor being run, and when several instances share that namespace the one
        // added first is taken. With no current processor the call is ambiguous.
        if (shortName->instances.size() == 1) {
            chosen = shortName->instances.front();
        } else {
            const char *current = tclExtCurrentProcName();
            for (tclSimpleCommand *c : shortName->instances) {
                if (current && c->nameSpace == current) {
                    chosen = c;
                    break;
                }
            }
        }
        if (!chosen) {
            TCL_MESSAGE("E", "TCL_AMB",
                        "Ambiguous command. Suggest using -processor <pattern> and/or -tool "
                        "<pattern>");
            return TCL_ERROR;
        }
        return callSimple(chosen, interp, count, words.data());
    }
    // A failing instance does not stop the others, but makes the whole call an error. If nothing
    // matches, the call succeeds with an empty result.
    int code = TCL_OK;
    std::string results;
    for (tclSimpleCommand *c : shortName->instances) {
        if (procPattern && !matchesPlace(c->nameSpace, procPattern)) {
            continue;
        }
        if (toolPattern && !strGlob(c->instance.c_str(), toolPattern)) {
            continue;
        }
        if (callSimple(c, interp, count, words.data()) != TCL_OK) {
            code = TCL_ERROR;
        }
        // The interpreter has a single result, which the next instance overwrites, so each text is
        // collected at once. Empty results add no blank line.
        const char *r = Tcl_GetStringResult(interp);
        if (*r) {
            results += (results.empty() ? "" : "\n") + std::string(r);
        }
    }
    Tcl_SetResult(interp, const_cast<char *>(results.c_str()), TCL_VOLATILE);
    return code;
}

// Registers one instance under its full name and attaches it to the short name. It returns false
// only when there is no interpreter; a full name that is already present keeps its first
// registration and counts as success.
bool addInstance(const char *nameSpace, const char *instance, const char *name,
                 tclModelCommandFn model, tclSimpleCommandFn plain, void *userData,
                 cmdSpecP spec) {
    if (!layer.interp) {
        return false;
    }
    auto command = std::make_unique<tclSimpleCommand>();
    command->userData = userData;
    command->modelCallback = model;
    command->plainCallback = plain;
    command->spec = spec;
    command->nameSpace = nameSpace ? nameSpace : "";
    command->instance = instance ? instance : "";
    command->name = name;
    command->fullName = commandString(command->nameSpace, command->instance, name);
    if (layer.simple.count(command->fullName)) {
        return true;
    }
    if (layer.verbose) {
        TCL_MESSAGE("I", "TCL_CMD", "Adding command %s", command->fullName.c_str());
    }
    Tcl_CreateCommand(layer.interp, command->fullName.c_str(), callFullName, command.get(),
                      nullptr);
    // Tcl already holds this address. Moving the unique_ptr into the map hands over ownership
    // without moving the object, so the pointer given to Tcl and the one kept by the short name
    // stay valid.
    tclSimpleCommand *added = command.get();
    layer.simple[command->fullName] = std::move(command);

    auto it = layer.shortNames.find(name);
    if (it == layer.shortNames.end()) {
        Tcl_CmdInfo info;
        // Looked up only when the layer has no short name of its own yet, since its own would also
        // be found here. On a clash the existing Tcl command stays and the instance is reachable
        // by its full name alone; a later instance of that name warns again.
        if (Tcl_GetCommandInfo(layer.interp, name, &info)) {
            TCL_MESSAGE("W", "TCL_NSF",
                        "No short form of command '%s' is available because it clashes with a TCL "
                        "command",
                        name);
            return true;
        }
        auto shortName = std::make_unique<tclShortCommand>();
        shortName->name = name;
        Tcl_CreateCommand(layer.interp, name, callShortName, shortName.get(), nullptr);
        it = layer.shortNames.emplace(name, std::move(shortName)).first;
    }
    it->second->instances.push_back(added);
    return true;
}

// ---------------------------------------------------------------------------------------------
// The layer's own commands.

struct ihelpArgs {
    // Filled by callRegistered through the offsets given in tclInit. The field types must match
    // the argument types there: a pointer for type 6 and one byte for type 1.
    const char *command;
    uint8_t all;
    uint8_t instances;
};

bool ihelp(uint64_t given, void *block, void *, void *) {
    auto *args = static_cast<ihelpArgs *>(block);
    // The flags are tried in a fixed order: -all wins over -command, and with neither the summary
    // at the end is printed. -instances has an effect only on the help of a short name.
    if (args->all) {
        std::string text = "\n------------------ Installed commands ------------------\n\n";
        for (auto &[name, c] : layer.commands) {
            if (!c->hidden) {
                text += name + "\n";
            }
        }
        for (auto &[name, c] : layer.simple) {
            text += name + "\n";
        }
        print(text);
        return true;
    }
    if (args->command) {
        std::string name = args->command;
        // Names are sought among registered commands, then short names, then full names, and must
        // match exactly. A hidden command is passed over here, so it ends as not recognised unless
        // a later table has the name.
        if (auto it = layer.commands.find(name); it != layer.commands.end() && !it->second->hidden) {
            print(commandHelp(*it->second));
            return true;
        }
        if (auto it = layer.shortNames.find(name); it != layer.shortNames.end()) {
            tclShortCommand &s = *it->second;
            std::string text =
                format("%s can be applied to %d instances\n", s.name.c_str(),
                       static_cast<int>(s.instances.size()));
            for (tclSimpleCommand *c : s.instances) {
                const char *help = c->spec ? cmdSpecHelp(c->spec) : nullptr;
                // Instances without help text are left out unless -instances asks for them; the
                // count in the heading covers them all the same.
                if (args->instances || help) {
                    text += format("    %s%s%s\n", c->fullName.c_str(), help ? " : " : "",
                                   help ? help : "");
                }
            }
            print(text);
            return true;
        }
        if (auto it = layer.simple.find(name); it != layer.simple.end()) {
            const char *help = it->second->spec ? cmdSpecHelp(it->second->spec) : nullptr;
            print(format("%s%s%s\n", name.c_str(), help ? " : " : "", help ? help : ""));
            return true;
        }
        TCL_MESSAGE("E", "TCL_CNR", "'%s' not recognised. Try ihelp for a full list of commands.",
                    name.c_str());
        return false;
    }
    std::string text;
    for (auto &[name, c] : layer.commands) {
        if (!c->hidden) {
            text += format("%-24s : %s\n", name.c_str(),
                           (c->shortDescription.empty() ? c->longDescription : c->shortDescription)
                               .c_str());
        }
    }
    for (auto &[name, s] : layer.shortNames) {
        // The first instance speaks for the whole short name in the summary.
        const tclSimpleCommand *first = s->instances.front();
        const char *help = first->spec ? cmdSpecHelp(first->spec) : nullptr;
        text += format("%-24s : %s\n", name.c_str(), help ? help : "");
    }
    text += "Use 'ihelp -command <command>'   or   '<command> -help'  for more details.\n";
    print(text);
    (void)given;
    return true;
}

int messageCommand(ClientData, Tcl_Interp *, int argc, const char **argv) {
    // argc counts the command word, so this asks for exactly three arguments. Posting a message of
    // any severity returns TCL_OK and so does not end the script by itself.
    if (argc != 4) {
        TCL_MESSAGE("E", "TCL_MSG", "Usage: %s severity prefix message", argv[0]);
        return TCL_ERROR;
    }
    tclExtMessage(argv[1], argv[2], argv[3]);
    return TCL_OK;
}

int printfCommand(ClientData, Tcl_Interp *, int argc, const char **argv) {
    if (argc != 2) {
        TCL_MESSAGE("E", "TCL_MSG", "Usage: %s message", argv[0]);
        return TCL_ERROR;
    }
    print(argv[1]);
    return TCL_OK;
}

// Replaces Tcl's puts so that plain output goes through the host's print function. Only the forms
// without a channel are handled here; everything else goes to the command that tclInit renamed to
// __puts.
int putsCommand(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc == 2) {
        print(std::string(argv[1]) + "\n");
        return TCL_OK;
    }
    if (argc == 3 && strcmp(argv[1], "-nonewline") == 0) {
        print(argv[2]);
        return TCL_OK;
    }
    // Channels go to the library's own command.
    std::vector<const char *> words(argv, argv + argc);
    words[0] = "__puts";
    // Tcl_Merge quotes each word as a list element, so text with spaces, brackets or dollar signs
    // reaches __puts unchanged and is not substituted a second time. Tcl allocates the string,
    // hence Tcl_Free.
    char *script = Tcl_Merge(argc, words.data());
    int code = Tcl_Eval(interp, script);
    Tcl_Free(script);
    return code;
}

// Ends the script or the interactive loop: the error unwinds the evaluation and is not reported.
int exitCommand(ClientData, Tcl_Interp *interp, int argc, const char **argv) {
    if (argc > 2) {
        TCL_MESSAGE("E", "TCL_ENA", "tcl exit expected zero or one argument");
        return TCL_ERROR;
    }
    int status = 0;
    // A status that is no integer is an ordinary error: Tcl_GetInt leaves its message in the
    // result, and since exitRequested is not set the evaluation reports it.
    if (argc == 2 && Tcl_GetInt(interp, argv[1], &status) != TCL_OK) {
        return TCL_ERROR;
    }
    // The status is not passed on as a process exit code; a nonzero one shows up as an error
    // message.
    if (status) {
        TCL_MESSAGE("E", "TCL_EXE", "tcl exit called with %d", status);
    }
    // Clearing running ends the loop in tclInteractive, and exitRequested makes failed() treat the
    // TCL_ERROR below as a normal end.
    layer.running = false;
    layer.exitRequested = true;
    Tcl_ResetResult(interp);
    return TCL_ERROR;
}

// ---------------------------------------------------------------------------------------------
// Evaluation.

void sigintHandler(int signal, siginfo_t *info, void *context) {
    // A signal handler may do very little, so it just marks the async handler. Tcl calls
    // asyncInterrupt later, at a point where the interpreter can be stopped.
    if (layer.async) {
        Tcl_AsyncMark(layer.async);
    }
    const struct sigaction &previous = layer.previous;
    // The handler that was active before the evaluation is called as well, so an interrupt still
    // reaches it. SA_SIGINFO tells which member of the union is valid, and SIG_DFL and SIG_IGN are
    // markers that must not be called.
    if (previous.sa_flags & SA_SIGINFO) {
        if (previous.sa_sigaction) {
            previous.sa_sigaction(signal, info, context);
        }
    } else if (previous.sa_handler != SIG_DFL && previous.sa_handler != SIG_IGN &&
               previous.sa_handler) {
        previous.sa_handler(signal);
    }
}

// Runs inside Tcl after a marked interrupt. If the query callback returns false, the code is
// passed back unchanged and the script goes on; without a callback the script is stopped. Tcl
// passes a NULL interp when no evaluation is active, so the result is set only when there is one.
int asyncInterrupt(ClientData, Tcl_Interp *interp, int code) {
    if (layer.interruptQuery && !layer.interruptQuery(layer.interruptData)) {
        return code;
    }
    if (interp) {
        Tcl_AddErrorInfo(interp, "\nkeyboard interrupt");
        Tcl_SetResult(interp, const_cast<char *>("keyboard interrupt"), TCL_STATIC);
    }
    return TCL_ERROR;
}

// Brackets every evaluation: the host's command cache is refreshed, and the outermost one holds
// the layer's interrupt handler.
struct Evaluation {
    Evaluation() {
        tclExtCacheCommands();
        // Only the outermost evaluation installs the handler. A nested one would save
        // sigintHandler as its own predecessor, and the handler would then call itself without
        // end. The flags are reset here too, so a failure or exit in a nested evaluation remains
        // visible to the outer one.
        if (layer.depth++ == 0) {
            layer.success = true;
            layer.exitRequested = false;
            struct sigaction action {};
            action.sa_sigaction = sigintHandler;
            action.sa_flags = SA_SIGINFO;
            sigemptyset(&action.sa_mask);
            sigaction(SIGINT, &action, &layer.previous);
        }
    }
    ~Evaluation() {
        // Counterpart of the constructor. The success and exit flags are left alone, because
        // callers read them after the bracket has closed.
        if (--layer.depth == 0) {
            sigaction(SIGINT, &layer.previous, nullptr);
        }
    }
};

// An exit command ends the evaluation through an error that is not one.
bool failed(int code) { return code == TCL_ERROR && !layer.exitRequested; }

int evaluate(const char *script) {
    Evaluation e;
    return Tcl_Eval(layer.interp, script);
}

void requireInterp() { TCL_ASSERT(layer.interp, "No tcl interpreter"); }

} // namespace

extern "C" {

// Creates the interpreter and the layer's own commands. A second call changes the verbose setting
// and leaves the rest as it is.
void tclInit(const char *argv0, bool verbose) {
    layer.verbose = verbose;
    if (layer.interp) {
        return;
    }
    // Tcl expects this before the first interpreter is created, since it uses the path to find its
    // library files.
    Tcl_FindExecutable(argv0);
    layer.interp = Tcl_CreateInterp();
    TCL_ASSERT(layer.interp, "Failed to create a tcl interpreter");
    // The renames must precede the new commands below, which would otherwise replace Tcl's own;
    // putsCommand still needs __puts.
    Tcl_Eval(layer.interp, "rename puts __puts");
    Tcl_Eval(layer.interp, "rename exit __exit");
    Tcl_CreateCommand(layer.interp, "puts", putsCommand, nullptr, nullptr);
    Tcl_CreateCommand(layer.interp, "exit", exitCommand, nullptr, nullptr);
    layer.async = Tcl_AsyncCreate(asyncInterrupt, nullptr);
    tclExtSigHandlerInstall();
    tclCommandP help = tclAddCommand("", "ihelp", "help on commands and argument format", nullptr,
                                     nullptr, ihelp, nullptr);
    // Bits start at 1 because tclAddCommand has already given bit 0 to the help flag.
    tclAddArgument(help, "command", 6, "Show the help of this command", false, false,
                   offsetof(ihelpArgs, command), 1);
    tclAddArgument(help, "all", 1, "List every installed command", false, false,
                   offsetof(ihelpArgs, all), 2);
    tclAddArgument(help, "instances", 1, "List the instances of a short command name", false,
                   false, offsetof(ihelpArgs, instances), 3);
    Tcl_CreateCommand(layer.interp, "::corvane::tclExtMessage", messageCommand, nullptr, nullptr);
    Tcl_CreateCommand(layer.interp, "::corvane::tclExtPrintf", printfCommand, nullptr, nullptr);
}

bool tclInitialised(void) { return layer.interp != nullptr; }

// Frees the records while the interpreter still has commands pointing at them, so it must not be
// called during an evaluation. The commands were created without a delete callback, so deleting
// the interpreter does not touch the freed records. Afterwards tclInit can build a new
// interpreter.
void tclTerminate(void) {
    layer.commands.clear();
    layer.shortNames.clear();
    layer.simple.clear();
    if (layer.async) {
        Tcl_AsyncDelete(layer.async);
        layer.async = nullptr;
    }
    if (layer.interp) {
        Tcl_DeleteInterp(layer.interp);
        layer.interp = nullptr;
    }
}

// Registers a command with flags and returns a handle for tclAddArgument. The layer owns the
// record, and the handle is valid until tclTerminate. Prefix and name are joined without a
// separator, and a full name that is already registered aborts.
tclCommandP tclAddCommand(const char *prefix, const char *name, const char *shortDescription,
                          const char *longDescription, void *userData, tclCommandFn handler,
                          void *clientData) {
    requireInterp();
    TCL_ASSERT(shortDescription || longDescription, "Must supply at least one description");
    std::string fullName = std::string(prefix ? prefix : "") + name;
    TCL_ASSERT(!layer.commands.count(fullName), "Duplicate command name %s", fullName.c_str());
    auto command = std::make_unique<tclCommandS>();
    command->prefix = prefix ? prefix : "";
    command->name = name;
    command->fullName = fullName;
    command->hidden = false;
    command->shortDescription = shortDescription ? shortDescription : "";
    command->longDescription = longDescription ? longDescription : "";
    command->handler = handler;
    command->clientData = clientData;
    command->userData = userData;
    tclCommandP added = command.get();
    layer.commands[fullName] = std::move(command);
    Tcl_CreateCommand(layer.interp, fullName.c_str(), callRegistered, added, nullptr);
    // Takes the name "help" and bit 0, so a caller's own arguments must use other names and bits 1
    // to 63. It shares offset 0 with whatever argument lies there, which does no harm because
    // -help returns before the handler runs.
    tclAddArgument(added, "help", 1, "Print this help message", false, false, 0, 0);
    return added;
}

// Like tclAddCommand but without descriptions or the automatic help flag, so bit 0 is free for the
// caller. The command can be called as usual, but ihelp and tclShowCommand leave it out.
tclCommandP tclAddHiddenCommand(const char *prefix, const char *name, tclCommandFn handler,
                                void *clientData) {
    requireInterp();
    std::string fullName = std::string(prefix ? prefix : "") + name;
    TCL_ASSERT(!layer.commands.count(fullName), "Duplicate command name %s", fullName.c_str());
    auto command = std::make_unique<tclCommandS>();
    command->prefix = prefix ? prefix : "";
    command->name = name;
    command->fullName = fullName;
    command->hidden = true;
    command->handler = handler;
    command->clientData = clientData;
    command->userData = nullptr;
    tclCommandP added = command.get();
    layer.commands[fullName] = std::move(command);
    Tcl_CreateCommand(layer.interp, fullName.c_str(), callRegistered, added, nullptr);
    return added;
}

// Adds a flag to a command. The offset must be that of a field whose size fits the type, as
// callRegistered writes there unseen by the compiler. All arguments marked exclusive form a single
// group per command, of which a call may give at most one.
void tclAddArgument(tclCommandP command, const char *name, uint32_t type, const char *description,
                    bool mandatory, bool exclusive, uint16_t offset, uint32_t bit) {
    TCL_ASSERT(command, "NULL command");
    TCL_ASSERT(type != 0 && type <= 25, "unknown type");
    TCL_ASSERT(!(type == 1 && mandatory), "%s : mandatory boolean?", name);
    std::string key = lower(name);
    TCL_ASSERT(!command->arguments.count(key), "Command %s has duplicate argument name %s",
               command->fullName.c_str(), name);
    // The masks have 64 bits, and a shift by 64 or more would be undefined.
    TCL_ASSERT(bit < 64, "Cmd %s Re-using arg bit #%d", command->fullName.c_str(), bit);
    for (auto &[k, arg] : command->arguments) {
        // A shared bit would make callRegistered report the second of two different flags as a
        // repetition.
        TCL_ASSERT(arg.bit != bit, "Cmd %s Re-using arg bit #%d", command->fullName.c_str(), bit);
    }
    command->arguments[key] = tclArgument{name, type, description ? description : "", mandatory,
                                          offset, bit};
    if (mandatory) {
        command->mandatoryMask |= 1ull << bit;
    }
    if (exclusive) {
        command->exclusiveMask |= 1ull << bit;
    }
}

// The callback receives only userData; words typed after the command name do not reach it.
bool tclAddSimpleCommand(const char *nameSpace, const char *instance, const char *name,
                         tclSimpleCommandFn callback, void *userData) {
    return addInstance(nameSpace, instance, name, nullptr, callback, userData, nullptr);
}

bool tclAddModelCommand(const char *nameSpace, const char *instance, const char *name,
                        tclModelCommandFn callback, cmdSpecP spec) {
    return addInstance(nameSpace, instance, name, callback, nullptr, nullptr, spec);
}

// Returns the result text, or NULL after a Tcl error or when a command gave no result. A script
// ended by exit counts as success and returns an empty string.
const char *tclEvaluate(const char *script) {
    requireInterp();
    Tcl_SetVar(layer.interp, "argv0", "tclsh", TCL_GLOBAL_ONLY);
    int code = evaluate(script);
    if (failed(code)) {
        const char *text = Tcl_GetStringResult(layer.interp);
        if (*text) {
            TCL_MESSAGE("E", "TCL_EVE", "%s", text);
        }
        return nullptr;
    }
    if (!layer.success) {
        return nullptr;
    }
    // Copied because the interpreter's own result changes with the next command.
    layer.result = code == TCL_OK ? Tcl_GetStringResult(layer.interp) : "";
    return layer.result.c_str();
}

bool tclEvaluateResult(const char *script, bool print) {
    requireInterp();
    int code = evaluate(script);
    if (failed(code)) {
        const char *text = Tcl_GetStringResult(layer.interp);
        if (*text) {
            TCL_MESSAGE("E", "TCL_EVE", "%s", text);
        }
        return false;
    }
    // The parameter hides the function of the same name, hence the qualified call below. The text
    // is printed even if the return value will be false because a command gave no result.
    if (print && code == TCL_OK) {
        const char *text = Tcl_GetStringResult(layer.interp);
        if (*text) {
            ::print(std::string(text) + "\n");
        }
    }
    return layer.success;
}

bool tclEvaluateResultNoLog(const char *script, bool print) {
    // Restored to the saved value rather than to true, so that nested calls keep logging off until
    // the outermost one returns.
    bool saved = layer.logging;
    layer.logging = false;
    bool ok = tclEvaluateResult(script, print);
    layer.logging = saved;
    return ok;
}

bool tclEvaluateBool(const char *expression, bool *out) {
    requireInterp();
    // Tcl_ExprBoolean takes an expression rather than a script, so evaluate() cannot be used and
    // the bracket is opened here. The output is written only on success.
    Evaluation e;
    int value = 0;
    if (Tcl_ExprBoolean(layer.interp, expression, &value) != TCL_OK) {
        TCL_MESSAGE("E", "TCL_EBE", "%s", Tcl_GetStringResult(layer.interp));
        return false;
    }
    *out = value != 0;
    return true;
}

bool tclEvaluateFile(const char *path) {
    requireInterp();
    struct stat info;
    // Directories, pipes and devices are refused as well as absent paths; stat follows a symbolic
    // link to its target.
    if (stat(path, &info) != 0 || !S_ISREG(info.st_mode)) {
        TCL_MESSAGE("E", "TCL_FNF", "File '%s' not found", path);
        return false;
    }
    Tcl_SetVar(layer.interp, "argv0", path, TCL_GLOBAL_ONLY);
    int code;
    {
        // The inner scope ends the bracket before errors are reported, so by then an outermost
        // evaluation has put the earlier SIGINT handler back.
        Evaluation e;
        code = Tcl_EvalFile(layer.interp, path);
    }
    if (failed(code)) {
        const char *text = Tcl_GetStringResult(layer.interp);
        int line = Tcl_GetErrorLine(layer.interp);
        // Text and line number may each be absent, and the message uses what there is. With
        // neither, the function fails without a message.
        if (*text && line) {
            TCL_MESSAGE("E", "TCL_EVFLE", "%s:%d: %s", path, line, text);
        } else if (*text) {
            TCL_MESSAGE("E", "TCL_EVFE", "%s", text);
        } else if (line) {
            TCL_MESSAGE("E", "TCL_EVFL", "(%s:%d)", path, line);
        }
        return false;
    }
    return layer.success;
}

bool tclEvaluateFileWithArgs(const char *path, int argc, const char *const *argv) {
    requireInterp();
    // The arguments become elements of an array: two of them give argv(0), argv(1) and an argc of
    // 2. The old variable must go first, because elements of a longer earlier call would remain
    // and a plain variable of that name cannot take elements.
    Tcl_UnsetVar(layer.interp, "argv", TCL_GLOBAL_ONLY);
    for (int i = 0; i < argc; i++) {
        Tcl_SetVar2(layer.interp, "argv", std::to_string(i).c_str(), argv[i], TCL_GLOBAL_ONLY);
    }
    Tcl_SetVar(layer.interp, "argc", std::to_string(argc).c_str(), TCL_GLOBAL_ONLY);
    return tclEvaluateFile(path);
}

void tclInteractive(const char *prompt) {
    requireInterp();
    tosConsoleP console = layer.console;
    bool ownConsole = !console;
    if (ownConsole) {
        console = tosConsoleInitialize(-1, nullptr, false);
    }
    layer.running = true;
    std::string buffer;
    buffer.reserve(1024);
    while (layer.running) {
        // The second prompt shows that the buffer holds an unfinished command, such as one with an
        // open brace; lines are gathered until Tcl finds it complete.
        const char *line = tosConsoleGetLine(console, buffer.empty() ? prompt : "> ");
        // Without a line the unfinished command is dropped and the user is asked. A refusal starts
        // again with an empty buffer and the normal prompt.
        if (!line) {
            buffer.clear();
            if (tosConsoleConfirm(console, "Exit?", true)) {
                break;
            }
            continue;
        }
        buffer += line;
        if (!Tcl_CommandComplete(buffer.c_str())) {
            continue;
        }
        // With trailing white space removed, a blank line leaves an empty buffer and is not
        // evaluated.
        while (!buffer.empty() && isspace(static_cast<unsigned char>(buffer.back()))) {
            buffer.pop_back();
        }
        if (!buffer.empty()) {
            tclEvaluateResult(buffer.c_str(), true);
        }
        buffer.clear();
    }
    layer.running = false;
    // A console set through tclSetConsole belongs to its caller and is not released.
    if (ownConsole) {
        tosConsoleRelease(console);
    }
}

// Meant for use inside a command handler: callRegistered clears the result before calling the
// handler and keeps what is set here. Tcl copies the text.
void tclSetResult(const char *text) {
    requireInterp();
    Tcl_SetResult(layer.interp, const_cast<char *>(text), TCL_VOLATILE);
}

bool tclIsCompleteCommand(const char *text) { return Tcl_CommandComplete(text) != 0; }

const char *tclGetErrorInfo(void) {
    requireInterp();
    // Points at Tcl's own variable, so the text changes with the next error; NULL if the variable
    // is not set.
    return Tcl_GetVar(layer.interp, "errorInfo", TCL_GLOBAL_ONLY);
}

void tclSetVariable(const char *name, const char *value) {
    requireInterp();
    Tcl_SetVar(layer.interp, name, value, TCL_GLOBAL_ONLY);
}

void tclSetArrayElement(const char *array, const char *element, const char *value) {
    requireInterp();
    Tcl_SetVar2(layer.interp, array, element, value, TCL_GLOBAL_ONLY);
}

void tclSetLogfile(FILE *file) { layer.logFile = file; }
void tclSetConsole(tosConsoleP console) { layer.console = console; }
// Read at each call of a registered command, so a new size takes effect with the next call.
void tclSetUnionSize(uint32_t size) { layer.unionSize = size; }

void tclInstallInterruptQueryCallback(tclInterruptQueryFn callback, void *data) {
    // NULL removes the query, after which an interrupt stops the script without asking.
    layer.interruptQuery = callback;
    layer.interruptData = data;
}

void tclShowCommands(const char *title, bool html) { tclShowCommand("all", title, html); }

void tclShowCommand(const char *pattern, const char *title, bool html) {
    std::vector<const tclCommandS *> matched;
    for (auto &[name, c] : layer.commands) {
        if (c->hidden) {
            continue;
        }
        // A pattern matches as "all", as a part of the name or as a glob, so "help" finds "ihelp"
        // without wildcards.
        if (strcmp(pattern, "all") == 0 || name.find(pattern) != std::string::npos ||
            strGlob(name.c_str(), pattern)) {
            matched.push_back(c.get());
        }
    }
    if (matched.empty()) {
        TCL_MESSAGE("E", "TCL_CNF", "'%s' did not match any commands.", pattern);
        return;
    }
    std::string text;
    if (html) {
        text += format("<h2>%s</h2>\n", title ? title : "");
        for (const tclCommandS *c : matched) {
            text += format("<h3>%s</h3>\n<pre>\n%s</pre>\n", c->fullName.c_str(),
                           commandHelp(*c).c_str());
        }
    } else {
        if (title) {
            text += format("%s\n", title);
        }
        for (const tclCommandS *c : matched) {
            text += commandHelp(*c) + "\n";
        }
    }
    print(text);
}

} // extern "C"
