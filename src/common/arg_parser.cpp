/*
 * Turns a command line, or the text of an argument file, into values stored in variables and calls
 * to callbacks. argParseInit makes a parser holding the standard flags, argAddFlag and argAddFlags
 * register more, and argParseVector then runs parseArgv over the arguments. For each flag,
 * parseArgv looks up its record and dispatchFlag uses the record's type to decide how many tokens
 * to take and where they go. Afterwards doStandardFlags acts on flags such as help, version and
 * logfile, and checks the mandatory ones. Results of the standard flags live in the static S,
 * which every parser shares, while registered flags, use counts and errors belong to one parser.
 */
#include "common/arg_parser.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>
#include <vector>

#include "common/arg_parser_internal.h"
#include "common/env.h"
#include "common/help.h"
#include "common/log.h"
#include "common/message.h"

namespace {

// A word accepted after -verbose. The name is a copy made by argAddVerboseOption, and given
// becomes true once setVerbose has seen the word.
struct verboseOption {
    char *name;
    bool given;
};

// Process-wide: shared by every parser, so a log file or verbose option set by one stays set.
struct flagsStatics {
    // The pool and account are created by the first call of argAccount, and the account then
    // serves every parser.
    memoryPoolP pool;
    memoryAccountP account;
    bool builddate;
    bool builddateenglish;
    bool version;
    bool help;
    bool helpall;
    bool html;
    bool tex;
    bool showenvvars;
    bool logflush;
    // Written by both logfile and output, so whichever comes later wins. The two have separate use
    // counts, so giving one of each does not raise the repeated-flag warning.
    char *logFile;
    // Turned on by -verbose without words, by the word "all", by ARG_MASK_VERBOSE or by
    // argSetVerbose. While it is true, argVerboseOption answers true for every name.
    bool verbose;
    std::vector<verboseOption> verboseOptions;
} S;

char *copyString(const char *text) { return text ? memoryStralloc(argAccount(), text) : nullptr; }

// Gets null from callers too, for instance for the name of a token without '=' or for a flag
// without a short name.
void freeString(char *text) { memoryStrFree(argAccount(), text); }

// ---- standard flags -----------------------------------------------------------------------------

void debugFlag(int32_t value, uint32_t, uint32_t) { iSetDebugMask(static_cast<uint32_t>(value)); }
void excludeFlag(const char *value, uint32_t, uint32_t) { iMessageIgnore(value); }
void plimmInfoFlag(const char *value, uint32_t, uint32_t) { iSetPlimmInfo(value); }
void noWarningsFlag(uint32_t, uint32_t) { iMessageSetNoWarn(true); }
void quietFlag(uint32_t, uint32_t) { iMessageSetQuiet(true); }
void werrorFlag(uint32_t, uint32_t) { iMessageSetWarnError(true); }

// The result points into S.verboseOptions, so it must not be kept across argAddVerboseOption,
// whose push_back may move the elements. The comparison is case sensitive.
verboseOption *findVerboseOption(const char *name) {
    for (verboseOption &option : S.verboseOptions)
        if (strcmp(option.name, name) == 0)
            return &option;
    return nullptr;
}

// Receives the words up to the next flag: "-verbose stats -quiet" arrives as count 1 with "stats",
// and "-verbose -quiet" as count 0, which turns everything on. A word is only known if
// argAddVerboseOption registered it beforehand; argParseInit itself registers just "all".
void setVerbose(uint32_t count, const char **values, uint32_t, uint32_t) {
    if (count == 0)
        S.verbose = true;
    for (uint32_t i = 0; i < count; i++) {
        verboseOption *option = findVerboseOption(values[i]);
        if (!option)
            iMessage("F", "CMD_VOP", "-verbose %s is not recognised", values[i]);
        // A single word marks only its own option and leaves S.verbose alone, so argVerbose stays
        // false after "-verbose stats" unless something else turned it on.
        option->given = true;
        if (strcmp(option->name, "all") == 0)
            S.verbose = true;
    }
}

// The value flags write straight into S, while the callback flags change the message settings at
// the moment they are parsed. The empty last row has no name, which is what ends the loop in
// argAddFlags.
void addStandardFlags(argParserP parser) {
    const argFlagSpec table[] = {
        {"builddate", nullptr, nullptr, "diagnostics", NL_FT_BOOLVAL, &S.builddate,
         "Build date and days since the epoch", 0, 0, false},
        {"builddateenglish", nullptr, nullptr, "diagnostics", NL_FT_BOOLVAL, &S.builddateenglish,
         "Build date in English", 0, 0, false},
        {"debug", "integer", "d", "diagnostics", NL_FT_FC_INT32, debugFlag, "Debug mask", 32, 0,
         false},
        {"excludem", "string", "x", "log", NL_FT_FC_STRING, excludeFlag,
         "Exclude this message prefix (can be repeated)", 8, 0, false},
        {"plimminfo", "string", nullptr, "control", NL_FT_FC_STRING, plimmInfoFlag,
         "(For testing only)", 0, 0, false},
        {"help", nullptr, "h", "diagnostics", NL_FT_BOOLVAL, &S.help, "Print list of flags", 0x58,
         0, false},
        {"helpall", nullptr, nullptr, "diagnostics", NL_FT_BOOLVAL, &S.helpall,
         "Print complete list of flags", 0x58, 0, false},
        {"html", nullptr, nullptr, "diagnostics", NL_FT_BOOLVAL, &S.html,
         "(with -help) Output in HTML", 0, 0, false},
        {"tex", nullptr, nullptr, "diagnostics", NL_FT_BOOLVAL, &S.tex,
         "(with -help) Output in LaTeX", 0, 0, false},
        {"logfile", "filename", nullptr, "log", NL_FT_STRINGVAL, &S.logFile, "Output log file", 1,
         0, false},
        {"logflush", nullptr, nullptr, "log", NL_FT_BOOLVAL, &S.logflush,
         "Flush data to the log file after each write", 8, 0, false},
        {"nowarnings", nullptr, "w", "log", NL_FT_FC_BOOLEAN, noWarningsFlag, "Suppress warnings",
         8, 0, false},
        {"output", "filename", "o", "log", NL_FT_STRINGVAL, &S.logFile, "Output log file", 1, 0,
         false},
        {"quiet", nullptr, "q", "log", NL_FT_FC_BOOLEAN, quietFlag, "Suppress information messages",
         8, 0, false},
        {"showenvvars", nullptr, nullptr, "diagnostics", NL_FT_BOOLVAL, &S.showenvvars,
         "List all environment variables read by Corvane products", 8, 0, false},
        {"verbose", "[options]", "v", "log", NL_FT_FC_ARGV, setVerbose,
         "Write extra information. Options are:  commands, debugger, network, program, stats "
         "(with no options, all are written)",
         0x40000005, 0, false},
        {"version", nullptr, nullptr, "log", NL_FT_BOOLVAL, &S.version, "Print version information",
         1, 0, false},
        {"werror", nullptr, "W", "log", NL_FT_FC_BOOLEAN, werrorFlag, "Treat warnings as errors", 8,
         0, false},
        {},
    };
    argAddFlags(parser, table);
}

// A '-' followed by a digit counts as a value, so "-5" can stand in a list of values, and so does
// a lone "-". "-.5" does count as a flag here; takeNumber still accepts it because takeValue does
// not ask this question.
bool isFlagText(const char *arg) {
    return arg[0] == '-' && arg[1] && !isdigit(static_cast<unsigned char>(arg[1]));
}

// The log records the flags of each parse when verbose output is on.
void recordFlags(argParserP parser, const char *source) {
    iLogOnly("-------- FLAGS (from %s)\n", source);
    bool lineOpen = false;
    // Starts at 1 because argv[0] is the program name. Each flag opens a new line and the values
    // after it are appended, so "-output a.log -q" gives "Info -output  a.log" and then "Info -q".
    for (int i = 1; i < parser->argc; i++) {
        const char *arg = parser->argv[i];
        if (isFlagText(arg)) {
            if (lineOpen)
                iLogOnlyPrintf("\n");
            iLogOnlyPrintf("Info %s", arg);
        } else {
            // Reached only when a value comes before any flag, since from then on a line is always
            // open.
            if (!lineOpen)
                iLogOnlyPrintf("Info");
            iLogOnlyPrintf("  %s", arg);
        }
        lineOpen = true;
    }
    if (lineOpen)
        iLogOnlyPrintf("\n");
    iLogOnly("--------------------------------------\n");
}

// Carries the count through the symbol table walk, which hands its callback only a single user
// pointer.
struct mandatoryWalk {
    uint32_t missing;
};

// Relies on dispatchFlag raising useCount before it reads the value: a mandatory flag given with a
// bad value is reported for that value and not also as missing.
int checkMandatory(symbolEntryP entry, void *user) {
    argFlag *flag = static_cast<argFlag *>(symbolValue(entry));
    // Short-name entries lead to the same flag; it is reported under its name only.
    if (flag->nameEntry == entry && flag->mandatory && flag->useCount == 0) {
        iMessage("E", "CM_AMM", "Required command line argument '%s' was not supplied.",
                 symbolName(entry));
        static_cast<mandatoryWalk *>(user)->missing++;
    }
    return 1;
}

// Runs at the end of every argParseVector call, including one for an argument file. A help or
// version flag inside a file therefore acts when that file has been read, before the rest of the
// outer command line is looked at.
void doStandardFlags(argParserP parser, const char *source) {
    if (S.logflush)
        iLogFlushSet();
    // S.logFile is known only after the whole vector has been parsed, so the flags are recorded
    // here in one go from parser->argv and not as they are met.
    if (S.logFile) {
        iOpenLogFile(S.logFile, S.verbose);
        if (S.verbose) {
            iLogRecordEnvironment();
            if (parser->argc > 1)
                recordFlags(parser, source);
        }
    }
    if (S.version)
        iPrintf("%s\n", iGetVersion());
    if (S.builddate)
        iPrintf("%s\n", iBuildDate());
    if (S.builddateenglish)
        iPrintf("%s\n", iBuildDateEnglish());
    if (S.showenvvars)
        iPrintEnv(S.html);
    // tex wins over html when both are given, and neither does anything for help unless help or
    // helpall is set. helpall wins over help, as it is the value passed on.
    if (S.help || S.helpall) {
        if (S.tex)
            printTexHelp(parser, S.helpall);
        else if (S.html)
            printHTMLHelp(parser, S.helpall);
        else
            printTextHelp(parser, S.helpall);
    }
    // Leaves before the mandatory check below, so that asking for help or the version works
    // without supplying the mandatory flags.
    if (S.builddate || S.builddateenglish || S.version || S.showenvvars || S.help || S.helpall) {
        onExitCall(nullptr);
        iExit(0);
    }
    mandatoryWalk walk{};
    symbolFindAllSorted(parser->flags, checkMandatory, &walk);
    // checkMandatory runs after argParseVector has taken its second iErrors reading, so these
    // errors must be added to the parser by hand.
    parser->errors += walk.missing;
}

// ---- tokens -------------------------------------------------------------------------------------

const char *flagWritten(argParserP parser) {
    // Before the first flag of a parse flagText is null, and messages then name the program
    // instead.
    return parser->flagText ? parser->flagText : parser->program;
}

// Takes the next token from the current index. A value may open a quote that closes in a later
// argument; the parts are joined by one blank. False when there is no token; an unmatched quote
// reported with warn also stops the parse.
bool getNextToken(argParserP parser, bool warn, bool flagsAllowed) {
    if (parser->index >= parser->argc)
        return false;
    // Remembered so that popValue can put a flag back and parseArgv can find the flag's original
    // spelling in argv.
    parser->tokenStart = parser->index;
    stringVar token = parser->token;
    // There is one token buffer per parse and parser->current points into it. A value is therefore
    // valid only until the next call, and whoever needs it longer has to copy it.
    svTruncate(token, 0);
    const char *arg = parser->argv[parser->index];

    // The test looks at the raw argument. If the quote characters themselves reach the parser, as
    // in "-x" read from an argument file, the argument starts with a quote and is taken as the
    // value -x.
    if (flagsAllowed && isFlagText(arg)) {
        parser->dashes = arg[1] == '-' ? 2 : 1;
        const char *name = arg + parser->dashes;
        // One-letter names keep their case because -w and -W are different flags. Longer ones are
        // lowered to match the keys argAddFlag makes, so "--Help" and "-help" both look up "help".
        bool keepCase = strlen(name) == 1;
        for (const char *c = name; *c; c++)
            svAppendC(token,
                      keepCase ? *c : static_cast<char>(tolower(static_cast<unsigned char>(*c))));
        parser->current = svString(token);
        parser->index++;
        return true;
    }

    parser->dashes = 0;
    char quote = 0;
    // Each round reads one argument, and a further round follows only while a quote is open. The
    // arguments "a and b" (one quote at each end) become the single token a b, and the index ends
    // up behind the second.
    for (;;) {
        for (const char *c = parser->argv[parser->index]; *c; c++) {
            // A backslash is dropped only in front of a quote character, which is then taken
            // literally. Any other backslash stays in the token, so paths and patterns written
            // with backslashes pass unchanged.
            if (*c == '\\' && (c[1] == '"' || c[1] == '\'')) {
                svAppendC(token, *++c);
            } else if (!quote && (*c == '"' || *c == '\'')) {
                quote = *c;
            } else if (quote && *c == quote) {
                // The token ends at the closing quote even in the middle of an argument: name="a
                // b"x gives name=a b and the x is dropped. Text before the opening quote is kept.
                if (c[1] && warn)
                    iMessage("W", "CM_AD",
                             "Following %s, characters after the closing '%c' were discarded",
                             flagWritten(parser), quote);
                parser->index++;
                parser->current = svString(token);
                return true;
            } else {
                svAppendC(token, *c);
            }
        }
        parser->index++;
        if (!quote)
            break;
        // The arguments ran out with the quote still open. Without warn, the text collected so far
        // is accepted as the token, which is how takeRemaining can pass on arguments holding a
        // single apostrophe.
        if (parser->index >= parser->argc) {
            if (!warn)
                break;
            if (parser->flagText)
                iMessage("E", "CM_UQF", "Unmatched delimiter (%c) found in arguments to %s", quote,
                         parser->flagText);
            else
                iMessage("E", "CM_UQ", "Unmatched delimiter (%c) found on command line", quote);
            parser->stop = true;
            return false;
        }
        svAppendC(token, ' ');
    }
    parser->current = svString(token);
    return true;
}

// The next value up to the next flag, or NULL (a flag stays for the caller).
const char *popValue(argParserP parser) {
    if (!getNextToken(parser, true, true))
        return nullptr;
    if (parser->dashes) {
        // Stepping back to tokenStart makes parseArgv read the same argument again as the next
        // flag. By now token and current hold that flag's name, so an earlier value is gone from
        // the buffer.
        parser->index = parser->tokenStart;
        return nullptr;
    }
    return parser->current;
}

// ---- values -------------------------------------------------------------------------------------

const char *flagName(argFlag *flag) { return symbolName(flag->nameEntry); }

// The format in missingValue has no blank in front of the article, so the empty string gives
// "expects [options]" with a single blank.
const char *article(const char *description) {
    if (description[0] == '[')
        return "";
    return strAAn(description);
}

void missingValue(argParserP parser, argFlag *flag) {
    const char *description = argFlagArgDescription(parser, flag);
    iMessage("E", "CM_AM", "Command line argument '%s' expects%s %s", parser->flagText,
             article(description), description);
}

// A value taken whatever it looks like (the next argument even when it begins with '-').
const char *takeValue(argParserP parser, argFlag *flag) {
    if (getNextToken(parser, true, false))
        return parser->current;
    // When stop is set, getNextToken has already reported an unmatched quote, and a second message
    // about a missing value would mislead.
    if (!parser->stop)
        missingValue(parser, flag);
    return nullptr;
}

// The warning does not reject anything: "-output -q" uses "-q" as the file name and the quiet flag
// is not set.
const char *takeString(argParserP parser, argFlag *flag, const char *expecting) {
    const char *value = takeValue(parser, flag);
    if (value && value[0] == '-')
        iMessage("W", "CM_AIF", "Value '%s' looks like a command line argument, expecting %s",
                 value, expecting);
    return value;
}

// Holds one converted number; the flag's type tells which member takeNumber wrote, and storeNumber
// and dispatchFlag must choose by the same type.
union numberValue {
    int64_t i;
    uint64_t u;
    double d;
};

// Converts in base 0. A number must use the whole token and fit the flag's width; anything else
// ends the parse.
bool takeNumber(argParserP parser, argFlag *flag, numberValue *out) {
    const char *text = takeValue(parser, flag);
    if (!text)
        return false;
    nlFlagType type = flag->type;
    char *end = nullptr;
    // The conversions set errno on a range error but do not clear it on success, so a value left
    // by an earlier call would make a good number look illegal.
    errno = 0;
    bool fits = true;
    switch (type) {
    case NL_FT_INT32VAL:
    case NL_FT_FC_INT32:
    case NL_FT_INT64VAL:
    case NL_FT_FC_INT64: {
        // Base 0 takes the base from the prefix: "0x20" is 32 and "010" is 8. For a 32-bit flag,
        // 0xffffffff is read as 4294967295 and becomes -1 when it is narrowed.
        long long value = strtoll(text, &end, 0);
        out->i = value;
        // A 32-bit value is converted as a 64-bit one and keeps its low 32 bits, so that a mask
        // may be written as an unsigned number (0xffffffff).
        break;
    }
    case NL_FT_UNS32VAL:
    case NL_FT_FC_UNS32:
    case NL_FT_UNS64VAL:
    case NL_FT_FC_UNS64: {
        // The host conversion would accept "-1" as its negation modulo 2^64.
        const char *digits = text;
        // strtoull skips leading white space before it accepts a sign, so the same white space has
        // to be skipped to find the '-' in " -1".
        while (isspace(static_cast<unsigned char>(*digits)))
            digits++;
        unsigned long long value = strtoull(text, &end, 0);
        out->u = value;
        fits = *digits != '-';
        if (type == NL_FT_UNS32VAL || type == NL_FT_FC_UNS32)
            fits = fits && value <= UINT32_MAX;
        break;
    }
    default:
        out->d = strtod(text, &end);
        break;
    }
    // A number that converts but does not fit has left errno at 0. Setting ERANGE makes it fail
    // the test below and gives the message a reason; 4294967296 for a 32-bit unsigned flag takes
    // this path.
    if (!fits && errno == 0)
        errno = ERANGE;
    // end equal to text means nothing was converted, as for an empty token, and *end not 0 means
    // characters were left over, as in "12abc".
    if (end != text && *end == 0 && errno == 0)
        return true;

    const char *hostError = errno ? strerror(errno) : "";
    switch (type) {
    case NL_FT_INT32VAL:
    case NL_FT_FC_INT32:
    case NL_FT_INT64VAL:
    case NL_FT_FC_INT64:
        iMessage("E", "CM_NAN", "'%s' given illegal number '%s' %s", parser->flagText, text,
                 hostError);
        break;
    case NL_FT_UNS32VAL:
    case NL_FT_FC_UNS32:
        iMessage("E", "CM_NAN", "%s given illegal number '%s' %s", parser->flagText, text,
                 hostError);
        break;
    case NL_FT_UNS64VAL:
    case NL_FT_FC_UNS64:
        iMessage("E", "CM_NAN64", "%s given illegal number '%s' %s", parser->flagText, text,
                 hostError);
        break;
    default:
        iMessage("E", "CM_NAND", "%s given illegal number '%s' %s", parser->flagText, text,
                 hostError);
        break;
    }
    // Whatever follows an illegal number cannot be told apart from its value, so parseArgv ends
    // here instead of reporting follow-on errors.
    parser->stop = true;
    return false;
}

// Splits name=value at the first '='; a token without '=' is a value without name. A pair
// without name or without value is reported and skipped.
bool splitPair(argParserP parser, const char *token, char **name, char **value) {
    // Only the first '=' splits: "a=b=c" gives name "a" and value "b=c", "x" gives a null name and
    // value "x", and "=5" and "a=" are refused. On refusal neither output is written, which is why
    // the callers start them at null.
    const char *equals = strchr(token, '=');
    if (!equals) {
        *name = nullptr;
        *value = copyString(token);
        return true;
    }
    if (equals == token || equals[1] == 0) {
        iMessage("E", "CM_EQE", "%s Expected <name>=<value> but found '%s'", parser->flagText,
                 token);
        return false;
    }
    stringVar head = svTemp();
    svAppendSN(head, token, static_cast<uint32_t>(equals - token));
    *name = copyString(svString(head));
    *value = copyString(equals + 1);
    return true;
}

// Every remaining argument, none treated as a flag; a token naming a known flag is suspicious.
void takeRemaining(argParserP parser, argFlag *flag, std::vector<const char *> *values) {
    // Flags are not recognised and unmatched quotes are accepted here, so this loop ends only at
    // the end of the arguments and never sets stop.
    while (getNextToken(parser, false, false)) {
        const char *token = parser->current;
        if (token[0] == '-') {
            const char *name = token + (token[1] == '-' ? 2 : 1);
            if (symbolFind(parser->flags, name))
                iMessage("W", "CM_FA",
                         "Command line flag '%s' was followed by '%s' which looks like a "
                         "simulator flag. Note that '%s' must be the LAST simulator flag, "
                         "everything following it will be processed as one of its arguments.",
                         flagName(flag), name, flagName(flag));
        }
        values->push_back(copyString(token));
    }
}

// The loop ends at a flag, at the end of the arguments or on an unmatched quote, so the caller has
// to look at stop before it uses the values.
void takeUpToNextFlag(argParserP parser, std::vector<const char *> *values) {
    while (const char *value = popValue(parser))
        values->push_back(copyString(value));
}

// The closing null is not counted in the number the callbacks receive, and it makes an empty list
// a valid one-element vector. Neither the vector nor its strings are freed after the callback.
const char **vectorCopy(const std::vector<const char *> &values) {
    size_t bytes = (values.size() + 1) * sizeof(const char *);
    const char **vector =
        static_cast<const char **>(memoryAlloc(argAccount(), bytes, alignof(const char *)));
    for (size_t i = 0; i < values.size(); i++)
        vector[i] = values[i];
    vector[values.size()] = nullptr;
    return vector;
}

// A flag stores a single address, and its type alone says whether that is a variable or a function
// and with which signature. A type that does not match the target would call or write through the
// wrong type.
template <class Fn> Fn callbackOf(argFlag *flag) { return reinterpret_cast<Fn>(flag->target); }

argRepStringP listOf(argFlag *flag) { return static_cast<argRepStringP>(flag->target); }

// Compares ranges, so it depends on the order of the enumerators in nlFlagType: a type inserted
// between these bounds gets the warning as well.
bool warnsWhenRepeated(nlFlagType type) {
    return (type >= NL_FT_INT32VAL && type <= NL_FT_STRINGVAL) ||
           (type >= NL_FT_FC_INT32 && type <= NL_FT_FC_DOUBLE);
}

// Handles only the types that write to a variable. The callback types share the conversion in
// takeNumber but are called from dispatchFlag, where user data and position are at hand.
void storeNumber(argFlag *flag, const numberValue &value) {
    void *target = flag->target;
    switch (flag->type) {
    case NL_FT_INT32VAL:
        *static_cast<int32_t *>(target) = static_cast<int32_t>(value.i);
        break;
    case NL_FT_INT64VAL:
        *static_cast<int64_t *>(target) = value.i;
        break;
    case NL_FT_UNS32VAL:
        *static_cast<uint32_t *>(target) = static_cast<uint32_t>(value.u);
        break;
    case NL_FT_UNS64VAL:
        *static_cast<uint64_t *>(target) = value.u;
        break;
    case NL_FT_DOUBLEVAL:
        *static_cast<double *>(target) = value.d;
        break;
    default:
        break;
    }
}

// The flag whose value a callback is handed, for its messages: flags of one kind share a
// callback.
const char *dispatching;

// Takes the values that belong to one flag from the parser and delivers them. On entry the index
// stands just behind the flag. A missing value or a malformed pair is reported but lets the parse
// go on, while an illegal number or an unmatched quote sets stop.
void dispatchFlag(argParserP parser, argFlag *flag) {
    struct current {
        const char *saved = dispatching;
        ~current() { dispatching = saved; }
    } restore;
    // Must come after restore is constructed, since its initialiser saves the previous name. If
    // the callback reads an argument file, the flags in it change this variable, and each
    // destructor puts back the name of the flag around it.
    dispatching = flagName(flag);
    nlFlagType type = flag->type;
    if (flag->useCount && warnsWhenRepeated(type))
        iMessage("W", "CM_MF", "flag '%s' specified more than once (last value accepted).",
                 flagName(flag));
    // Counts the use even if the value turns out to be bad, and before the callback runs, so
    // argUsed already answers 1 when a callback asks about its own flag.
    flag->useCount++;
    uint32_t user = flag->userData;
    uint32_t position = parser->position;
    numberValue number{};

    switch (type) {
    // These types take no value and call nothing; their only trace is the use count.
    case NL_FT_NONE:
    case NL_FT_FC_ATPAIR:
        break;
    case NL_FT_BOOLVAL:
        *static_cast<bool *>(flag->target) = true;
        flag->last.number = 1;
        break;
    case NL_FT_FC_BOOLEAN:
        flag->last.number = 1;
        callbackOf<argBoolFn>(flag)(user, position);
        break;
    case NL_FT_INT32VAL:
    case NL_FT_INT64VAL:
    case NL_FT_UNS32VAL:
    case NL_FT_UNS64VAL:
    case NL_FT_DOUBLEVAL:
    case NL_FT_FC_INT32:
    case NL_FT_FC_INT64:
    case NL_FT_FC_UNS32:
    case NL_FT_FC_UNS64:
    case NL_FT_FC_DOUBLE:
        if (!takeNumber(parser, flag, &number))
            break;
        // Recorded before the callback or store, and skipped when the number was illegal, so the
        // last good value stays.
        flag->last.number = number.u;
        switch (type) {
        case NL_FT_FC_INT32:
            callbackOf<argInt32Fn>(flag)(static_cast<int32_t>(number.i), user, position);
            break;
        case NL_FT_FC_INT64:
            callbackOf<argInt64Fn>(flag)(number.i, user, position);
            break;
        case NL_FT_FC_UNS32:
            callbackOf<argUns32Fn>(flag)(static_cast<uint32_t>(number.u), user, position);
            break;
        case NL_FT_FC_UNS64:
            callbackOf<argUns64Fn>(flag)(number.u, user, position);
            break;
        case NL_FT_FC_DOUBLE:
            callbackOf<argDoubleFn>(flag)(number.d, user, position);
            break;
        default:
            storeNumber(flag, number);
            break;
        }
        break;
    case NL_FT_STRINGVAL:
    case NL_FT_FC_STRING: {
        const char *value =
            takeString(parser, flag, type == NL_FT_STRINGVAL ? "STRINGVAL" : "STRING");
        if (!value)
            break;
        // value points into the token buffer, which the next token overwrites. The target variable
        // and last.text then share this one copy, so freeing it through the variable would leave
        // argValueString with a dead pointer.
        char *copy = copyString(value);
        flag->last.text = copy;
        if (type == NL_FT_STRINGVAL)
            *static_cast<char **>(flag->target) = copy;
        else
            callbackOf<argStringFn>(flag)(copy, user, position);
        break;
    }
    case NL_FT_FC_PAIR: {
        const char *token = takeString(parser, flag, "FC_PAIR");
        char *name = nullptr;
        char *value = nullptr;
        // The callback is handed a null name when the token had no '='. A pair that splitPair
        // refused is already reported, and the callback is then not called.
        if (token && splitPair(parser, token, &name, &value))
            callbackOf<argPairFn>(flag)(name, value, user, position);
        break;
    }
    case NL_FT_STRINGLIST:
    case NL_FT_GLOBSTRING:
    case NL_FT_PAIRLIST: {
        // These types need at least one value, unlike the ARGV callbacks, which are also called
        // with a count of 0. The first value is fetched outside the loop so that its absence can
        // be reported.
        const char *value = popValue(parser);
        if (!value) {
            if (!parser->stop)
                missingValue(parser, flag);
            break;
        }
        do {
            if (type == NL_FT_STRINGLIST) {
                argRepeatedStringAdd(listOf(flag), flagName(flag), value);
            } else if (type == NL_FT_GLOBSTRING) {
                argRepeatedGlobAdd(listOf(flag), flagName(flag), value);
            } else {
                char *name = nullptr;
                char *pairValue = nullptr;
                // A malformed pair is skipped on its own and the pairs around it are still added,
                // in contrast to NL_FT_FC_ARGVPAIR below.
                if (splitPair(parser, value, &name, &pairValue)) {
                    argRepeatedStringAddPair(listOf(flag), name, pairValue);
                    freeString(name);
                    freeString(pairValue);
                }
            }
        } while ((value = popValue(parser)));
        break;
    }
    case NL_FT_STRINGSLAST: {
        std::vector<const char *> values;
        takeRemaining(parser, flag, &values);
        for (const char *value : values) {
            argRepeatedStringAdd(listOf(flag), flagName(flag), value);
            // The string is released as soon as it is added, so this depends on
            // argRepeatedStringAdd keeping its own copy.
            freeString(const_cast<char *>(value));
        }
        break;
    }
    case NL_FT_FC_ARGV:
    case NL_FT_FC_ARGVLAST: {
        std::vector<const char *> values;
        if (type == NL_FT_FC_ARGV)
            takeUpToNextFlag(parser, &values);
        else
            takeRemaining(parser, flag, &values);
        // Only the FC_ARGV branch can get here with stop set, after an unmatched quote; the
        // callback must not see a list that was cut short.
        if (parser->stop)
            break;
        callbackOf<argArgvFn>(flag)(static_cast<uint32_t>(values.size()), vectorCopy(values), user,
                                    position);
        break;
    }
    case NL_FT_FC_ARGVPAIR: {
        // A malformed pair spoils the whole use: the flag's remaining values are consumed and
        // the callback is not called.
        std::vector<const char *> names;
        // Runs parallel to names: entry i of both comes from the same token. A token without '='
        // puts a null into names, so a callback has to go by the count and not look for the
        // closing null.
        std::vector<const char *> values;
        bool good = true;
        while (const char *token = popValue(parser)) {
            char *name = nullptr;
            char *value = nullptr;
            if (!good)
                continue;
            if (splitPair(parser, token, &name, &value)) {
                names.push_back(name);
                values.push_back(value);
                continue;
            }
            // From here on the loop only pops values. Leaving it early would hand the remaining
            // ones to parseArgv as arguments without a flag.
            good = false;
            for (size_t i = 0; i < names.size(); i++) {
                freeString(const_cast<char *>(names[i]));
                freeString(const_cast<char *>(values[i]));
            }
        }
        if (good && !parser->stop)
            callbackOf<argArgvPairFn>(flag)(static_cast<uint32_t>(values.size()), vectorCopy(names),
                                            vectorCopy(values), user, position);
        break;
    }
    }
}

// The handler sees a flag with its dashes and original case, or a bare argument with its quotes
// resolved. Only an accepted argument advances position.
bool offerUnknown(argParserP parser, const char *text) {
    if (parser->unknown && parser->unknown(text, parser->unknownUser, parser->position)) {
        parser->position++;
        return true;
    }
    return false;
}

// An unknown flag is reported and the loop goes on, but a bare argument that nobody takes ends the
// parse. An unknown flag followed by a value therefore gives two messages and leaves the rest
// unread.
void parseArgv(argParserP parser) {
    while (!parser->stop && getNextToken(parser, true, true)) {
        if (!parser->dashes) {
            if (offerUnknown(parser, parser->current))
                continue;
            iMessage("E", "CM_AI", "Commandline argument '%s' was not preceded by a valid flag.",
                     parser->current);
            return;
        }
        // Keeps the argument as it was typed for the messages, since parser->current has lost its
        // dashes and perhaps its case.
        parser->flagText = parser->argv[parser->tokenStart];
        symbolEntryP entry = symbolFind(parser->flags, parser->current);
        if (!entry) {
            if (!offerUnknown(parser, parser->flagText))
                iMessage("E", "CM_FNR", "Flag '%s' not recognised.", parser->flagText);
            continue;
        }
        dispatchFlag(parser, static_cast<argFlag *>(symbolValue(entry)));
        // position numbers the uses in the order given, starting at 1, and is what callbacks
        // receive to compare the order of flags. Nested argument files continue the same
        // numbering.
        if (!parser->stop)
            parser->position++;
    }
}

// ---- adding flags -------------------------------------------------------------------------------

[[noreturn]] void duplicateFlag(argParserP parser, const char *name) {
    // Ends the program, and argAddFlag counts on that: after a clash it has no path of its own for
    // giving up.
    iMessage("E", "CM_DF",
             "This program is trying to install command line flag '%s' which is already in "
             "use.\nPlease study the list below then select another name.\n",
             name);
    printTextHelp(parser, true);
    iExit(1);
}

const char *lowerCase(const char *text) {
    stringVar sv = svTemp();
    for (const char *c = text; *c; c++)
        svAppendC(sv, static_cast<char>(tolower(static_cast<unsigned char>(*c))));
    return svString(sv);
}

const char *presentOrNull(const char *text) { return text && *text ? text : nullptr; }

void clearFlag(argParserP parser, argFlag *flag) {
    if (flag->shortName) {
        symbolEntryP entry = symbolFind(parser->flags, flag->shortName);
        // The entry is removed only if it leads to this flag, so a name held by another flag is
        // left in place.
        if (entry && symbolValue(entry) == flag)
            symbolRemove(parser->flags, flag->shortName);
    }
    freeString(flag->argText);
    freeString(flag->shortName);
    freeString(flag->description);
    // The reset also returns useCount to 0, so a replaced flag counts as not yet used. nameEntry
    // has to survive because flagName and the tests for a flag's own entry depend on it.
    symbolEntryP nameEntry = flag->nameEntry;
    *flag = {};
    flag->nameEntry = nameEntry;
}

void freeFlagRecord(argFlag *flag) {
    freeString(flag->argText);
    freeString(flag->shortName);
    freeString(flag->description);
    memoryFree(argAccount(), flag, sizeof(argFlag));
}

// A group's unions cover the flags it holds now: a replaced flag may have left it.
void recomputeGroup(argParserP parser, argGroup *group) {
    // Unions can grow but not shrink by adding, so they are rebuilt from nothing. If a flag with
    // mask 1 leaves a group whose other flags have mask 8, the group goes from 9 back to 8.
    group->enabled = false;
    group->classMask = 0;
    symbolFindAll(
        parser->flags,
        [](symbolEntryP entry, void *user) {
            argGroup *group = static_cast<argGroup *>(user);
            argFlag *flag = static_cast<argFlag *>(symbolValue(entry));
            if (flag->nameEntry == entry && flag->group == group) {
                group->enabled |= flag->enabled;
                group->classMask |= flag->classMask;
            }
            return 1;
        },
        group);
}

int freeFlagEntry(symbolEntryP entry, void *) {
    argFlag *flag = static_cast<argFlag *>(symbolValue(entry));
    if (flag->nameEntry == entry)
        freeFlagRecord(flag);
    return 1;
}

int freeGroupEntry(symbolEntryP entry, void *) {
    memoryFree(argAccount(), symbolValue(entry), sizeof(argGroup));
    return 1;
}

} // namespace

memoryAccountP argAccount(void) {
    if (!S.account) {
        S.pool = memoryPoolCreate("commandLine", 8192);
        memoryPoolSetBucket(S.pool, 256);
        S.account = memoryAccountCreate(S.pool, "general");
    }
    return S.account;
}

// The standard flags go in first, so a program that adds a flag under one of their names ends in
// duplicateFlag unless it asks for replacement. The parser is zeroed memory, which leaves the
// error count, usage text and unknown handler empty.
argParserP argParseInit(const char *programName, uint32_t usageMask) {
    argParserP parser = static_cast<argParserP>(
        memoryCalloc(argAccount(), sizeof(argParserS), alignof(argParserS)));
    parser->flags = symbolTableCreate(argAccount());
    parser->groups = symbolTableCreate(argAccount());
    parser->program = copyString(programName ? programName : "");
    parser->usageMask = usageMask;
    parser->position = 1;
    if (usageMask & ARG_MASK_VERBOSE)
        S.verbose = true;
    addStandardFlags(parser);
    argAddVerboseOption("all");
    return parser;
}

// Accepts null. The contents of S, including the account and the verbose options, outlast the
// parser.
void argParseOld(argParserP parser) {
    if (!parser)
        return;
    symbolFindAll(parser->flags, freeFlagEntry, nullptr);
    symbolTableDestroy(parser->flags);
    symbolFindAll(parser->groups, freeGroupEntry, nullptr);
    symbolTableDestroy(parser->groups);
    freeString(parser->program);
    if (parser->usage)
        svOld(parser->usage);
    memoryFree(argAccount(), parser, sizeof(argParserS));
}

// Registers one flag under its lower-case name and, if it has one, its short name, both leading to
// the same record. Empty short names and argument texts are treated as absent. With replace, an
// existing record is refilled in place, so its name entry goes on pointing to it.
void argAddFlag(argParserP parser, const char *name, const char *shortName, const char *argText,
                const char *group, nlFlagType type, argTarget target, const char *description,
                uint32_t classMask, uint32_t userData, bool mandatory, bool enabled, bool replace) {
    // Relies on NL_FT_FC_ATPAIR being the last enumerator; a type added behind it would be refused
    // here.
    if (type > NL_FT_FC_ATPAIR)
        ZLK_ABORT("Unexpected flag type");
    ZLK_ASSERT(name && *name, "command line flag without name");
    const char *longName = lowerCase(name);
    shortName = presentOrNull(shortName);
    argText = presentOrNull(argText);

    // Check every clash before anything changes.
    symbolEntryP entry = symbolFind(parser->flags, longName);
    argFlag *flag = entry ? static_cast<argFlag *>(symbolValue(entry)) : nullptr;
    // Replacing works only through a flag's own name. If the name found is the short name of
    // another flag, that is a clash even with replace.
    if (flag && (!replace || flag->nameEntry != entry))
        duplicateFlag(parser, longName);
    if (shortName) {
        symbolEntryP shortEntry = symbolFind(parser->flags, shortName);
        // The short name may already exist if it belongs to the very flag being replaced;
        // clearFlag takes it out before it is added again.
        if (shortEntry && (!flag || symbolValue(shortEntry) != flag))
            duplicateFlag(parser, shortName);
    }

    argGroup *oldGroup = nullptr;
    if (flag) {
        // Has to be read before clearFlag, which wipes the record and with it the group.
        oldGroup = flag->group;
        clearFlag(parser, flag);
    } else {
        flag =
            static_cast<argFlag *>(memoryCalloc(argAccount(), sizeof(argFlag), alignof(argFlag)));
        flag->nameEntry = symbolAdd(parser->flags, longName, flag);
    }
    flag->argText = copyString(argText);
    flag->shortName = copyString(shortName);
    flag->type = type;
    flag->target = target.address;
    flag->description = copyString(description ? description : "");
    flag->classMask = classMask;
    flag->userData = userData;
    flag->mandatory = mandatory;
    flag->enabled = enabled;
    // The name may already be in the table when short and long name are the same; adding it again
    // would make a second entry for one key.
    if (shortName && !symbolFind(parser->flags, shortName))
        symbolAdd(parser->flags, shortName, flag);

    const char *groupName = group ? group : "platform";
    symbolEntryP groupEntry = symbolFind(parser->groups, groupName);
    argGroup *record;
    if (groupEntry) {
        record = static_cast<argGroup *>(symbolValue(groupEntry));
    } else {
        record = static_cast<argGroup *>(
            memoryCalloc(argAccount(), sizeof(argGroup), alignof(argGroup)));
        record->nameEntry = symbolAdd(parser->groups, groupName, record);
    }
    record->enabled |= enabled;
    record->classMask |= classMask;
    flag->group = record;
    // Comes after flag->group is set, because recomputeGroup counts the flags by that field. It
    // also covers a flag that stays in its group but now has a narrower class mask.
    if (oldGroup)
        recomputeGroup(parser, oldGroup);
}

void argAddFlag(argParserP parser, const char *name, const char *shortName, const char *argText,
                const char *group, nlFlagType type, argTarget target, const char *description,
                uint32_t classMask, uint32_t userData, bool mandatory, bool replace) {
    argAddFlag(parser, name, shortName, argText, group, type, target, description, classMask,
               userData, mandatory, true, replace);
}

void argAddFlags(argParserP parser, const argFlagSpec *table) {
    // The final false is replace, and the overload without an enabled argument turns each flag on.
    // A table can thus neither replace a flag nor add a disabled one.
    for (const argFlagSpec *row = table; row->name; row++)
        argAddFlag(parser, row->name, row->shortName, row->argText, row->group, row->type,
                   row->target, row->description, row->classMask, row->userData, row->mandatory,
                   false);
}

// The handler is offered bare arguments and unknown flags, and returns true to claim one. There is
// a single slot, so a second call replaces the first handler.
void argAddErrorHandler(argParserP parser, argUnknownFn handler, void *user) {
    parser->unknown = handler;
    parser->unknownUser = user;
}

// Repeated calls append to one text, which argParseVector prints when a parse has failed. "%E"
// becomes the base name of the running executable, so for /opt/bin/sim the text "Usage: %E" reads
// "Usage: sim". Any other '%' is copied as it is.
void argAddUsageMessage(argParserP parser, const char *text) {
    if (!parser->usage)
        parser->usage = svNew(128);
    char path[PATH_MAX];
    // readlink does not terminate the text, hence the byte kept free for the 0. If it fails, path
    // becomes empty and "%E" expands to nothing.
    ssize_t length = readlink("/proc/self/exe", path, sizeof(path) - 1);
    path[length > 0 ? length : 0] = 0;
    const char *slash = strrchr(path, '/');
    if (!slash)
        slash = strrchr(path, '\\');
    const char *base = slash ? slash + 1 : path;
    for (const char *c = text; *c; c++) {
        if (c[0] == '%' && c[1] == 'E') {
            svAppendS(parser->usage, base);
            c++;
        } else {
            svAppendC(parser->usage, *c);
        }
    }
}

void argParseSetArgDescCB(argParserP parser, argDescFn callback) { parser->descCB = callback; }

bool argParseVector(argParserP parser, int argc, const char *const *argv, const char *source) {
    // An argument file may be read from inside a flag's callback, on the same parser: the outer
    // parse resumes where it was.
    struct {
        int index, tokenStart, argc;
        const char *const *argv;
        stringVar token;
        uint32_t dashes;
        const char *current, *flagText;
        bool stop;
    } outer = {parser->index,  parser->tokenStart, parser->argc,     parser->argv, parser->token,
               parser->dashes, parser->current,    parser->flagText, parser->stop};

    // Index 0 is the program name and is skipped. With an argc of 0 or 1 there are no tokens, and
    // only the standard flags are processed.
    parser->index = 1;
    parser->argc = argc;
    parser->argv = argv;
    // A nested parse needs its own buffer, as the outer parse may still be using the value in its
    // token. position and errors are not saved, so they run on through the nested parse.
    parser->token = svNew(64);
    parser->flagText = nullptr;
    parser->stop = false;

    uint32_t errorsBefore = iErrors();
    parseArgv(parser);
    uint32_t errorsAfter = iErrors();
    // The counts are unsigned, so if the total was reset to a lower value during the parse, the
    // difference would wrap to a huge number without this test.
    if (errorsAfter > errorsBefore)
        parser->errors += errorsAfter - errorsBefore;
    doStandardFlags(parser, source);

    svOld(parser->token);
    parser->index = outer.index;
    parser->tokenStart = outer.tokenStart;
    parser->argc = outer.argc;
    parser->argv = outer.argv;
    parser->token = outer.token;
    parser->dashes = outer.dashes;
    parser->current = outer.current;
    parser->flagText = outer.flagText;
    parser->stop = outer.stop;

    // errors is never set back to 0 here, so once a parse has failed, later ones on the same
    // parser return false as well.
    if (!parser->errors)
        return true;
    iResetErrors(iErrors() + 1);
    if (parser->usage)
        iPrintf("\n%s\n", svString(parser->usage));
    return false;
}

bool argParse(argParserP parser, int argc, const char *const *argv) {
    return argParseVector(parser, argc, argv, argc > 0 && argv[0] ? argv[0] : parser->program);
}

// An unknown name gives 0, the same as a flag that was not used.
uint32_t argUsed(argParserP parser, const char *name) {
    symbolEntryP entry = symbolFind(parser->flags, lowerCase(name));
    return entry ? static_cast<argFlag *>(symbolValue(entry))->useCount : 0;
}

// Gives null for an unknown name, for a flag that is not a string, and for a string flag not yet
// given. The text is the copy made by dispatchFlag and follows the last use.
const char *argValueString(argParserP parser, const char *name) {
    symbolEntryP entry = symbolFind(parser->flags, lowerCase(name));
    if (!entry)
        return nullptr;
    argFlag *flag = static_cast<argFlag *>(symbolValue(entry));
    return flag->type == NL_FT_STRINGVAL || flag->type == NL_FT_FC_STRING ? flag->last.text
                                                                          : nullptr;
}

// Adding a name twice has no effect, so several parsers can each register "all" without losing a
// given mark already set.
void argAddVerboseOption(const char *name) {
    if (!findVerboseOption(name))
        S.verboseOptions.push_back({copyString(name), false});
}

bool argVerboseOption(const char *name) {
    if (S.verbose)
        return true;
    verboseOption *option = findVerboseOption(name);
    return option && option->given;
}

bool argVerbose(void) { return S.verbose; }

void argSetVerbose(void) { S.verbose = true; }

bool argHTMLOption(void) { return S.html; }

// Null unless a flag is being dispatched, so it is of use only inside a callback or something
// called from one.
const char *argDispatchingFlag(void) { return dispatching; }
