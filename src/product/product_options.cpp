// The product's option tables.
#include "product/product_options.h"

#include <cstdlib>
#include <cstring>

#include "platform/op.h"

namespace {

// The object that memoryValue and privValue write to. Their signature has no room for a user
// pointer, so productOptionsDeclare sets this before parsing. A second declaration redirects both
// callbacks to the newer object.
productOptions *current;

// Appends one value to an accumulated option text; the first value and later ones report
// allocation failure under their own identifiers.
void append(char **text, const char *value, const char *option) {
    // The text must be null or a block from this heap, since it goes to realloc here and to free
    // in productOptionsRelease; a string literal as a starting value would break both. An empty
    // text counts as none and gets no comma.
    size_t used = *text ? strlen(*text) : 0;
    // Room for the old text, a comma if there is old text, the new value and the terminator. With
    // "1:2" held and "3:4" added that is 3 + 1 + 3 + 1 = 8 bytes, for "1:2,3:4".
    size_t size = used + (used ? 1 : 0) + strlen(value) + 1;
    // The result is kept apart from *text because a failed realloc leaves the old block valid: the
    // values gathered so far survive and can still be released.
    auto grown = static_cast<char *>(realloc(*text, size));
    if (!grown) {
        opMessage("E", used ? "FP_MRF" : "FP_MMF", "Failed to allocate memory while parsing %s command",
                  option);
        return;
    }
    if (used) {
        // The comma takes the place of the old terminator, and the increment makes the copy below
        // start just after it.
        grown[used++] = ',';
    }
    strcpy(grown + used, value);
    *text = grown;
}

// Called with each value of its option, so repeated options add up instead of replacing one
// another: two --memory options give the same text as one with a comma between the values. The two
// numbers are not used.
void memoryValue(const char *value, uint32_t, uint32_t) { append(&current->memory, value, "memory"); }
void privValue(const char *value, uint32_t, uint32_t) { append(&current->priv, value, "priv"); }

// Covers the common case, with both arguments after the name null. An option that needs one of
// them, as --script does, calls opCmdParserAdd itself.
void add(argParserP parser, const char *name, const char *group, nlFlagType type, argTarget target,
         const char *description, uint32_t classes = NL_AC_ALL) {
    opCmdParserAdd(parser, name, nullptr, nullptr, group, type, target, description, classes, 0,
                   false);
}

} // namespace

// Hands the parser addresses of fields in *options, which must therefore outlive parsing. No field
// of *options is assigned here, so the defaults are those the caller's object already has. The
// names are also looked up as plain strings in main.cpp, so renaming an option means changing both
// places.
void productOptionsDeclare(argParserP parser, productOptions *options) {
    current = options;
    coverOptions &c = options->cover;
    const char *cov = "coverage";
    add(parser, "cover", cov, NL_FT_STRINGVAL, &c.cover,
        "Turn on functional coverage and choose the set of cover points");
    add(parser, "extensions", cov, NL_FT_STRINGVAL, &c.extensions,
        "List of ISA extensions to cover (comma separated list)");
    add(parser, "instructions", cov, NL_FT_STRINGVAL, &c.instructions,
        "List of instructions to cover (comma separated list)");
    add(parser, "countthreshold", cov, NL_FT_UNS32VAL, &c.countthreshold,
        "Number of counts of each cover point required to report 100% coverage");
    add(parser, "reportfile", cov, NL_FT_STRINGVAL, &c.reportfile, "Write a coverage report.");
    add(parser, "outputfile", cov, NL_FT_STRINGVAL, &c.outputfile,
        "Write a coverage output data file.");
    add(parser, "inputfiles", cov, NL_FT_STRINGVAL, &c.inputfiles,
        "Comma separated list of files or directories (a directory is scanned for *.yaml). Used "
        "to accumulate data from other runs");
    add(parser, "showuncovered", cov, NL_FT_BOOLVAL, &c.showuncovered,
        "Show in coverage report the coverpoints not hit");
    add(parser, "startcover", cov, NL_FT_STRINGVAL, &c.startcover,
        "Address of start of code to be covered (label or address)");
    add(parser, "finishcover", cov, NL_FT_STRINGVAL, &c.finishcover,
        "Address of end of code to be covered (label or address)");
    // Just the presence of the variable counts: set to "0" or to nothing, it still declares the
    // two options. Without it their path fields keep the values they had, and a null path makes
    // writeDocuments skip that document.
    if (getenv("CORVANE_FP_ALLOW_WRITER")) {
        add(parser, "readmefile", cov, NL_FT_STRINGVAL, &c.readmefile,
            "Create the readme (MD) file", NL_AC_ENG);
        add(parser, "versionsfile", cov, NL_FT_STRINGVAL, &c.versionsfile,
            "Create the versions (MD) file", NL_AC_ENG);
    }

    platformOptions &p = options->platform;
    const char *plat = "platform";
    const char *exitSymbol = "Specify a symbol that if executed will cause simulation exit";
    const char *exitAddress = "Specify an address that if executed will cause simulation exit";
    add(parser, "signaturedump", plat, NL_FT_BOOLVAL, &p.signaturedump,
        "Load the signature dump utility");
    add(parser, "signaturedumphelp", plat, NL_FT_BOOLVAL, &p.signaturedumphelp,
        "Information about the signature dump utility");
    add(parser, "customcontrol", plat, NL_FT_BOOLVAL, &p.customcontrol,
        "Load the custom control utility - provides character output using custom instruction");
    // The exit and finish forms of the symbol and address options share one field per pair, which
    // holds a single value. Which form was given is seen from the flags that requestsOf collects.
    add(parser, "exitonsymbol", plat, NL_FT_STRINGVAL, &p.exitsymbol, exitSymbol);
    add(parser, "exitonaddress", plat, NL_FT_UNS64VAL, &p.exitaddress, exitAddress);
    add(parser, "finishonsymbol", plat, NL_FT_STRINGVAL, &p.exitsymbol, exitSymbol);
    add(parser, "finishonaddress", plat, NL_FT_UNS64VAL, &p.exitaddress, exitAddress);
    add(parser, "finishonopcode", plat, NL_FT_UNS64VAL, &p.finishonopcode,
        "Specify an opcode that if executed will cause simulation exit");
    add(parser, "finishonterminate", plat, NL_FT_BOOLVAL, &p.finishonterminate,
        "If the function terminate() is called the simulation will exit");
    add(parser, "finishonwritetohost", plat, NL_FT_BOOLVAL, &p.finishonwritetohost,
        "If the function write_to_host() is called the simulation will exit");
    add(parser, "ecallresultreg", plat, NL_FT_UNS32VAL, &p.ecallresultreg,
        "When set the specified register is read on an ecall instruction to specify test "
        "pass/fail (3=GP, 10=A0 or 28=T3)");
    add(parser, "addressbits", plat, NL_FT_UNS32VAL, &p.addressbits,
        "Number of bits on address bus (default=32)");
    // The target is a function here, not a field, so that each value is appended to the text
    // rather than stored over the last one.
    add(parser, "memory", plat, NL_FT_FC_STRING, memoryValue,
        "Add a memory region defined by [<name>:]<low address>:<high address>[:<permission "
        "(rwx-)>][,repeat]. May be added multiple times or as a comma separated list");
    add(parser, "priv", plat, NL_FT_FC_STRING, privValue,
        "Add a privilege region defined by <low address>:<high address>:<permission "
        "(rwx-)>[,repeat]. May be added multiple times or as a comma separated list");

    stateOptions &s = options->state;
    const char *state = "state";
    add(parser, "savestate", state, NL_FT_STRINGVAL, &s.savestate,
        "Save the state of the platform to this file (when --saveafter instructions have run), "
        "then go on");
    add(parser, "saveafter", state, NL_FT_UNS64VAL, &s.saveafter,
        "Number of instructions of the processor after which --savestate saves the platform");
    // An alternative to --saveafter: checkStateOptions refuses the two together, and also a
    // negative time. Parsing here sets no such bounds.
    add(parser, "savetime", state, NL_FT_DOUBLEVAL, &s.savetime,
        "Simulated time in seconds at which --savestate saves the platform (in place of "
        "--saveafter)");
    add(parser, "restorestate", state, NL_FT_STRINGVAL, &s.restorestate,
        "Start the simulation from the platform state saved in this file by --savestate");
    add(parser, "rspstatedir", state, NL_FT_STRINGVAL, &s.rspstatedir,
        "Directory in which a debugger may save and restore the platform state (default: the "
        "working directory)");
    add(parser, "rspstatereplace", state, NL_FT_BOOLVAL, &s.rspstatereplace,
        "Let a debugger replace an existing file when it saves the platform state");

    interpreterOptions &t = options->interpreter;
    const char *tcl = "interpreter";
    opCmdParserAdd(parser, "script", nullptr, "filename", tcl, NL_FT_STRINGVAL, &t.script,
                   "Run this Tcl script once the platform is built, in place of the simulation: "
                   "it may call model commands and ihelp, simulate, readregister and icount",
                   NL_AC_ALL, 0, false);
    // May be combined with --script: either one makes main run the interpreter instead of the
    // simulation, and the script then runs first.
    add(parser, "console", tcl, NL_FT_BOOLVAL, &t.console,
        "Start the interactive command console once the platform is built (after --script), in "
        "place of the simulation");
}

// Frees just the two texts that append built on the heap; the other string fields are not released
// here. Call it once nothing reads those texts any more.
void productOptionsRelease(productOptions *options) {
    free(options->memory);
    free(options->priv);
    // Null pointers make a second release harmless, since free accepts null, and let append start
    // afresh.
    options->memory = options->priv = nullptr;
}
