// The product's fixed platform: root module "riscvZLKsim", bus "bus1", processor "cpu" of the
// built-in RISC-V model, its memories and privilege regions, and the extension libraries the
// options ask for.
#pragma once

#include "platform/nl_object.h"
#include "product/product_options.h"

// What the command line asked for, beside the option values.
struct productRequests {
    bool writer;   // --readmefile or --versionsfile
    bool exitLibrary; // any exit or finish option
    bool exitonsymbol, exitonaddress, finishonsymbol, finishonaddress, finishonopcode,
        finishonterminate, finishonwritetohost, ecallresultreg;
    // Coverage options given (by name), for the checks without --cover.
    bool countthreshold, extensions, finishcover, instructions, inputfiles, outputfile,
        reportfile, showuncovered, startcover;
    bool cover;
};

struct productPlatform {
    nlModuleP root;
    nlBusP bus;
    nlProcessorP cpu;
};

productPlatform productPlatformBuild(const productOptions &options, const productRequests &asked);
