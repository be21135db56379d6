// The command-line parser of platforms: the engine's parser with the simulator's standard flags,
// usage classes mapped onto the parser's class mask, and control files read after each parse.
#pragma once

#include <stdint.h>

#include "platform/op_types.h"
#ifdef __cplusplus
#include "common/arg_parser.h"
#endif

NL_EXTERN_C_BEGIN

// The parser's class mask for the interface's usage classes (NL_AC_*): each extended class
// includes the lower ones, and bit 0x40 (the platform's own flags) is always present.
uint32_t opiCmdClassMask(uint32_t usageClasses);

argParserP opiCmdParserNew(const char *programName, uint32_t usageClasses);
void opiCmdParserAdd(argParserP parser, const char *name, const char *shortName,
                     const char *argText, const char *group, nlFlagType type, argTarget target,
                     const char *description, uint32_t usageClasses, uint32_t userData,
                     bool mandatory);
void opiCmdParserReplace(argParserP parser, const char *name, const char *shortName,
                         const char *argText, const char *group, nlFlagType type, argTarget target,
                         const char *description, uint32_t usageClasses, uint32_t userData,
                         bool mandatory);
void opiCmdErrorHandler(argParserP parser, argUnknownFn handler, void *user);
void opiCmdUsageMessage(argParserP parser, const char *text);
uint32_t opiCmdArgUsed(argParserP parser, const char *name);
void opiCmdParserDelete(argParserP parser);

// Parse, then read the control files the parse named and carry out the immediate actions of the
// standard flags (library listings end the process). True when all of it succeeded.
bool opiCmdParseArgs(argParserP parser, int argc, const char *const *argv);
bool opiCmdParseFile(argParserP parser, const char *path);
// The program file named on the command line, or NULL.
const char *opiCmdDefaultApplication(void);
// A parser with the standard flags for one parse; a failed parse ends the process (status 1).
void opiCmdParseStd(const char *programName, uint32_t usageClasses, int argc,
                    const char *const *argv);
NL_EXTERN_C_END
