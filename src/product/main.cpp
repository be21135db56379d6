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
#include "session/op_session.h"
#include "vmi/vfs.h"

namespace {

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

bool anyUsed(argParserP parser, std::initializer_list<const char *> names) {
    for (const char *name : names) {
        if (used(parser, name)) {
            return true;
        }
    }
    return false;
}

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
    opSessionTerminate();
    exit(opErrors() ? 1 : 0);
}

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

} // namespace

int main(int argc, char **argv) {
    opSessionInit2(NL_OP_VERSION, productModelImages());
    productGuardModelDirectory(vfsTempDirectory());
    opProductSet("riscvZLKsimDRAVO");

    argParserP parser = opCmdParserNew("riscvZLKsim", NL_AC_EXT1);
    opCmdUsageMessage(parser, USAGE);
    productOptions options;
    productOptionsDeclare(parser, &options);
    if (!opCmdParseArgs(parser, argc, argv)) {
        opMessage("E", "FP_PE", "Command Line Parse Error");
    }

    bool nosimulation = used(parser, "nosimulation");
    bool program = anyUsed(parser, {"objfile", "objfilenoentry", "objfileuseentry", "program"});
    bool variant = used(parser, "variant");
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
        if (!program) {
            opMessage("F", "FP_NPRG", "No program was specified. Suggest --program <your program>");
        }
        if (!variant) {
            opMessage("F", "FP_NVAR",
                      "No variant was specified. Suggest --variant <chosen variant>. Use "
                      "-showvariants to see a list.");
        }
    }
    opBanner();

    productPlatform platform = productPlatformBuild(options, asked);
    opRootModulePreSimulate(platform.root);
    writeDocuments(options, platform.cpu);
    if (asked.writer) {
        finish();
    }
    if (options.interpreter.script || options.interpreter.console) {
        productInterpreterRun(argv[0], options.interpreter.script, options.interpreter.console,
                              platform);
        productOptionsRelease(&options);
        finish();
    }
    opRootModuleSimulate(platform.root);
    productOptionsRelease(&options);
    finish();
}
