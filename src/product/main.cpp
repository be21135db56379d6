// riscvZLKsim: one RISC-V processor on one bus with memory, configured from the command line.
#include <cstdlib>
#include <initializer_list>

#include "platform/op.h"
#include "product/doc_writer.h"
#include "product/fixed_platform.h"
#include "product/model_images.h"
#include "product/model_dir_guard.h"
#include "product/product_interpreter.h"
#include "product/product_options.h"
#include "session/control_file.h"
#include "session/debugger_state.h"
#include "session/op_session.h"
#include "session/save_restore.h"
#include "vmi/vfs.h"

namespace {

// The %E markers are handed to opCmdUsageMessage as they stand; nothing in this code replaces
// them.
constexpr const char *USAGE =
    "\nTo see commonly used command line options:\n    %E --help\nTo see all command line "
    "options:\n    %E --helpall\nTo see the list of processor variants:\n    %E "
    "--showvariants\nTo run a program:\n    %E --variant <processor variant> --program <path to "
    "program>\nTo see a trace of each instruction add\n           --trace\nTo see more detailed "
    "trace options\n     %E    --helpall.\n";

constexpr const char *SIGNATURE_DUMP_HELP =
    "\nThis is the signature dump extension library.\n\nSignature dumping is controlled by "
    "parameters. These are the command line options used to control them:\n\n  --override "
    "riscvZLKsim/cpu/sigdump/SignatureFile=<Name of the signature file>\n  --override "
    "riscvZLKsim/cpu/sigdump/SignatureAtEnd   [Generate a Signature file at the end of "
    "simulation (generate on detection of call to write_tohost())]\n  --override "
    "riscvZLKsim/cpu/sigdump/SignatureGranularity   [Signature file line granularity, either 4 "
    "or 16 bytes]\n  --override riscvZLKsim/cpu/sigdump/StartAddress=<Address of the Start "
    "Symbol>\n  --override riscvZLKsim/cpu/sigdump/StartSymbol=<Name of the Start Symbol>\n  "
    "--override riscvZLKsim/cpu/sigdump/EndAddress<Address of the End Symbol>\n  --override "
    "riscvZLKsim/cpu/sigdump/EndSymbol=<Name of the End Symbol>\n  --override "
    "riscvZLKsim/cpu/sigdump/ByteCount=<Size of region in bytes (must be granularity byte "
    "blocks)\n";

bool used(argParserP parser, const char *name) { return opCmdArgUsed(parser, name) != 0; }

// Stops at the first name that was given. An empty list yields false.
bool anyUsed(argParserP parser, std::initializer_list<const char *> names) {
    for (const char *name : names) {
        if (used(parser, name)) {
            return true;
        }
    }
    return false;
}

// Records whether an option was given, not its value, so --finishonaddress 0 still sets its flag.
// That matters where a value cannot tell: --exitonaddress and --finishonaddress store into the
// same option field. It needs the parser after opCmdParseArgs has run.
productRequests requestsOf(argParserP parser) {
    productRequests r{};
    r.writer = anyUsed(parser, {"readmefile", "versionsfile"});
    r.exitonsymbol = used(parser, "exitonsymbol");
    r.exitonaddress = used(parser, "exitonaddress");
    r.finishonsymbol = used(parser, "finishonsymbol");
    r.finishonaddress = used(parser, "finishonaddress");
    r.finishonopcode = used(parser, "finishonopcode");
    r.finishonterminate = used(parser, "finishonterminate");
    r.finishonwritetohost = used(parser, "finishonwritetohost");
    r.ecallresultreg = used(parser, "ecallresultreg");
    // Derived from the flags above, so it has to come after them. ecallresultreg is left out:
    // given alone, it leaves exitLibrary false.
    r.exitLibrary = r.exitonsymbol || r.exitonaddress || r.finishonsymbol || r.finishonaddress ||
                    r.finishonopcode || r.finishonterminate || r.finishonwritetohost;
    r.cover = used(parser, "cover");
    r.countthreshold = used(parser, "countthreshold");
    r.extensions = used(parser, "extensions");
    r.finishcover = used(parser, "finishcover");
    r.instructions = used(parser, "instructions");
    r.inputfiles = used(parser, "inputfiles");
    r.outputfile = used(parser, "outputfile");
    r.reportfile = used(parser, "reportfile");
    r.showuncovered = used(parser, "showuncovered");
    r.startcover = used(parser, "startcover");
    return r;
}

// The status of every end: 1 when any error was counted.
[[noreturn]] void finish(void) {
    // opErrors is read after the session has ended, so an error that termination adds to the count
    // still reaches the exit status.
    opSessionTerminate();
    exit(opErrors() ? 1 : 0);
}

// Each path is tested on its own, so one run can write both documents, and a null path skips its
// document.
void writeDocuments(const productOptions &options, nlProcessorP cpu) {
    if (const char *path = options.cover.readmefile) {
        opMessage("I", "RMW_WF", "Writing 'readme' file '%s'", path);
        productWriteReadme(path, cpu);
        opMessage("I", "RMW_FN", "Written 'readme' file '%s'", path);
    }
    if (const char *path = options.cover.versionsfile) {
        opMessage("I", "RMW_WVF", "Writing 'versions' file '%s'", path);
        productWriteVersions(path, cpu);
        opMessage("I", "RMW_FVN", "Written 'versions' file '%s'", path);
    }
}

// --restorestate: the platform continues from a saved state; a state it cannot take ends the run
// before any instruction executes.
void restoreState(const productOptions &options, const productPlatform &platform) {
    const char *path = options.state.restorestate;
    if (!path) {
        return;
    }
    // The F message is relied on not to return; if it did, the line after this block would report
    // a failed restore as a success.
    if (opRootModuleStateRestoreFile(platform.root, path) != NL_SAVE_OK) {
        opMessage("F", "FP_RSF", "Could not restore the platform state from '%s'", path);
    }
    opMessage("I", "FP_RSD", "Platform state restored from '%s'", path);
}

// The save options belong together; a combination that cannot be served ends the run at once.
void checkStateOptions(const productOptions &options, bool after, bool atTime) {
    // The two flags say that an option was given, whatever its value, so --saveafter 0 without
    // --savestate is refused as well. --savestate alone passes, and saveState then uses the value
    // that options.state.saveafter holds.
    if (!options.state.savestate && (after || atTime)) {
        opMessage("F", "FP_SNF", "--%s needs --savestate <file>", after ? "saveafter" : "savetime");
    }
    if (after && atTime) {
        opMessage("F", "FP_STA", "--saveafter and --savetime cannot be given together");
    }
    // Written as a negated >= so that a NaN is refused too: every comparison with NaN is false,
    // and a plain "< 0" test would let it through. Exactly 0 is accepted.
    if (atTime && !(options.state.savetime >= 0)) {
        opMessage("F", "FP_STN", "--savetime must be a time of 0 seconds or later");
    }
}

// --savestate: runs to the instruction count (or the time), saves and lets the simulation go on.
void saveState(const productOptions &options, const productPlatform &platform, bool atTime) {
    const char *path = options.state.savestate;
    if (!path) {
        return;
    }
    // A time is first turned into an instruction count of this processor, so both ways of choosing
    // the save point share the run below and the messages can name the count.
    uint64_t count = atTime ? nlProcessorICountAtTime(platform.cpu, options.state.savetime)
                            : options.state.saveafter;
    if (!nlRootModuleSimulateToICount(platform.root, platform.cpu, count)) {
        opMessage("W", "FP_SNR",
                  "The simulation ended before instruction %llu: no state saved to '%s'",
                  (unsigned long long)count, path);
        return;
    }
    // A failed save is reported and returns to main like the other outcomes, so the interpreter or
    // the simulation still follows.
    if (opRootModuleStateSaveFile(platform.root, path) != NL_SAVE_OK) {
        opMessage("E", "FP_SSF", "Could not save the platform state to '%s'", path);
        return;
    }
    opMessage("I", "FP_SSD", "Platform state saved to '%s' after %llu instructions", path,
              (unsigned long long)count);
}

// A run that ends before the program does says why: interrupted by control-C (an error, so that
// the status is not that of a finished program), or at the limit --finishafter or --finishtime
// set (what was asked for).
void reportEnd(nlModuleP root, nlProcessorP stopped, bool finishAfter, bool finishTime) {
    // Interruption is tested first and reported whether or not a limit was given. The limit
    // message needs a scheduler stop with no stopped processor and at least one limit option;
    // other ends are left without a message here.
    uint32_t reason = opRootModuleStopReason(root);
    if (reason == NL_SR_INTERRUPT) {
        opMessage("E", "FP_INT", "The simulation was interrupted before the program finished");
    } else if (reason == NL_SR_SCHED && !stopped && (finishAfter || finishTime)) {
        // With both limits given, the stop reason does not tell which one was reached, so the text
        // names both. With --finishtime alone it names just that one.
        const char *limit = finishAfter && finishTime ? "--finishafter or --finishtime"
                            : finishAfter             ? "--finishafter"
                                                      : "--finishtime";
        opMessage("I", "FP_LIM",
                  "The simulation ended at the limit %s set, before the program finished", limit);
    }
}

} // namespace

// The order matters: the session opens before the parser is made, options are parsed and checked
// before the platform is built, and a restore precedes a save. Each path that reaches the end
// leaves through finish, which does not return.
int main(int argc, char **argv) {
    opSessionInit2(NL_OP_VERSION, productModelImages());
    // Comes after opSessionInit2 because the session makes the directory that is guarded. A null
    // or empty name starts no guard.
    productGuardModelDirectory(vfsTempDirectory());
    opProductSet("riscvZLKsimDRAVO");

    argParserP parser = opCmdParserNew("riscvZLKsim", NL_AC_EXT1);
    opCmdUsageMessage(parser, USAGE);
    // The parser is given addresses inside this object, so it has to stay in place until parsing
    // is done.
    productOptions options;
    productOptionsDeclare(parser, &options);
    if (!opCmdParseArgs(parser, argc, argv)) {
        opMessage("E", "FP_PE", "Command Line Parse Error");
    }

    bool nosimulation = used(parser, "nosimulation");
    bool program = anyUsed(parser, {"objfile", "objfilenoentry", "objfileuseentry", "program"});
    bool variant = used(parser, "variant");
    // These requests, like the document writers and --nosimulation, lift the demand for a program
    // and a variant below. For example, --showvariants can be given alone.
    bool information = anyUsed(parser, {"showvariants", "showinstances", "showoverrides",
                                        "showmodeloverrides", "showsystemoverrides"});
    productRequests asked = requestsOf(parser);

    if (options.platform.signaturedumphelp) {
        opPrintf("%s", SIGNATURE_DUMP_HELP);
        // Only the help was asked for: the program and variant given with it are not unused.
        for (cfEntryP e = cfNextEntry(nullptr); e; e = cfNextEntry(e)) {
            cfUse(e);
        }
        finish();
    }
    if (!information && !asked.writer && !nosimulation) {
        // The program is checked first, so when both are missing the run ends with the message
        // about the program.
        if (!program) {
            opMessage("F", "FP_NPRG", "No program was specified. Suggest --program <your program>");
        }
        if (!variant) {
            opMessage("F", "FP_NVAR",
                      "No variant was specified. Suggest --variant <chosen variant>. Use "
                      "-showvariants to see a list.");
        }
    }
    // Checked before the platform is built, so a bad combination costs no setup and no
    // instructions.
    checkStateOptions(options, used(parser, "saveafter"), used(parser, "savetime"));
    sessSetDebuggerStatePolicy(options.state.rspstatedir, options.state.rspstatereplace);
    opBanner();

    productPlatform platform = productPlatformBuild(options, asked);
    opRootModulePreSimulate(platform.root);
    // Document runs stop right after this step, with the platform built but nothing restored,
    // saved or simulated.
    writeDocuments(options, platform.cpu);
    if (asked.writer) {
        finish();
    }
    restoreState(options, platform);
    // Runs after the restore, so with both options the saved state is one that continues from the
    // restored state. It also precedes the interpreter, so a script finds the processor already
    // advanced to the save point.
    saveState(options, platform, used(parser, "savetime"));
    if (options.interpreter.script || options.interpreter.console) {
        productInterpreterRun(argv[0], options.interpreter.script, options.interpreter.console,
                              platform);
        productOptionsRelease(&options);
        finish();
    }
    // Continues from wherever saveState left the processor. The call is made with --nosimulation
    // too; that option just leaves out the report of the end.
    nlProcessorP stopped = opRootModuleSimulate(platform.root);
    if (!nosimulation) {
        reportEnd(platform.root, stopped, used(parser, "finishafter"), used(parser, "finishtime"));
    }
    // Has to stand before finish, which never returns, and after the simulation, since it frees
    // the memory and priv texts.
    productOptionsRelease(&options);
    finish();
}
