// The platform interface's layer over the command-line parser.
#include "common/message.h"
#include "platform/nl_cmd.h"
#include "platform/platform_ext.h"

namespace {

// Present in every mask that opiCmdClassMask returns, whatever classes are asked for.
constexpr uint32_t PLATFORM_FLAGS = 0x40;
// Bits that are copied from the request as they are, independent of the level chosen.
constexpr uint32_t CARRIED = NL_AC_LIB | NL_AC_ENG | 0xc0000000u;

// Control files are read only after the main parse has succeeded, and the actions run only once
// both are done, so a failure in either leaves the actions unstarted.
bool afterParse(argParserP parser) {
    if (!nlExtCmdReadControlFiles(parser)) {
        return false;
    }
    nlExtCmdActions();
    return true;
}

} // namespace

extern "C" {

// The levels are cumulative and the highest one requested decides: NL_AC_EXT1 with NL_AC_LIB
// yields PLATFORM_FLAGS, NL_AC_EXT1, NL_AC_BASIC and NL_AC_LIB.
uint32_t opiCmdClassMask(uint32_t classes) {
    uint32_t mask;
    if (classes & NL_AC_SIM) {
        mask = PLATFORM_FLAGS | NL_AC_SIM | NL_AC_EXT2 | NL_AC_EXT1 | NL_AC_BASIC;
    } else if (classes & NL_AC_EXT2) {
        mask = PLATFORM_FLAGS | NL_AC_EXT2 | NL_AC_EXT1 | NL_AC_BASIC;
    } else if (classes & NL_AC_EXT1) {
        mask = PLATFORM_FLAGS | NL_AC_EXT1 | NL_AC_BASIC;
    } else {
        // Without a higher level nothing is implied: a request of 0 gives PLATFORM_FLAGS alone.
        mask = PLATFORM_FLAGS | (classes & NL_AC_BASIC);
    }
    return mask | (classes & CARRIED);
}

// The standard flags are registered before the caller can add any, so opiCmdParserReplace is the
// call for giving one of them a new definition.
argParserP opiCmdParserNew(const char *programName, uint32_t usageClasses) {
    argParserP parser = argParseInit(programName, opiCmdClassMask(usageClasses));
    nlExtCmdAddStandardFlags(parser);
    return parser;
}

void opiCmdParserAdd(argParserP parser, const char *name, const char *shortName,
                     const char *argText, const char *group, nlFlagType type, argTarget target,
                     const char *description, uint32_t usageClasses, uint32_t userData,
                     bool mandatory) {
    argAddFlag(parser, name, shortName, argText, group, type, target, description,
               opiCmdClassMask(usageClasses), userData, mandatory, false);
}

// Differs from opiCmdParserAdd only in the last argument, which asks for an existing flag to be
// replaced.
void opiCmdParserReplace(argParserP parser, const char *name, const char *shortName,
                         const char *argText, const char *group, nlFlagType type, argTarget target,
                         const char *description, uint32_t usageClasses, uint32_t userData,
                         bool mandatory) {
    argAddFlag(parser, name, shortName, argText, group, type, target, description,
               opiCmdClassMask(usageClasses), userData, mandatory, true);
}

void opiCmdErrorHandler(argParserP parser, argUnknownFn handler, void *user) {
    argAddErrorHandler(parser, handler, user);
}

void opiCmdUsageMessage(argParserP parser, const char *text) { argAddUsageMessage(parser, text); }

uint32_t opiCmdArgUsed(argParserP parser, const char *name) { return argUsed(parser, name); }

void opiCmdParserDelete(argParserP parser) { argParseOld(parser); }

bool opiCmdParseArgs(argParserP parser, int argc, const char *const *argv) {
    return argParse(parser, argc, argv) && afterParse(parser);
}

bool opiCmdParseFile(argParserP parser, const char *path) {
    return argParseFile(parser, path) && afterParse(parser);
}

const char *opiCmdDefaultApplication(void) { return nlExtCmdDefaultApplication(); }

// The parser is created and deleted within this call, so a program with flags of its own has to
// use the separate calls. A failed parse goes to iExit with status 1 because there is no result to
// return.
void opiCmdParseStd(const char *programName, uint32_t usageClasses, int argc,
                    const char *const *argv) {
    argParserP parser = opiCmdParserNew(programName, usageClasses);
    if (!opiCmdParseArgs(parser, argc, argv)) {
        iExit(1);
    }
    opiCmdParserDelete(parser);
}
}
