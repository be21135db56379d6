// Model command calls: commands that models publish as Command objects in the platform tree,
// called by hierarchical path with string arguments, listed for --showcommands and handed to the
// debugger layer with their place in the platform.
#pragma once

#include <cstdint>

#include "common/model_command.h"
#include "platform/nl_object.h"
#include "platform/nl_session.h"

extern "C" {

// Calls one command; its result text (NULL when it gave none).
const char *nlCommandCall(nlCommandP command, int argc, const char **argv);
const char *opiCommandCall(nlCommandP command, int argc, const char **argv);
// Calls every command below module whose hierarchical name glob-matches path, in tree order;
// the first result, NULL when none matched or none gave a result.
const char *nlCommandFullStringCall(nlModuleP module, const char *path, int argc,
                                    const char *const *argv);
// The path object/sub/command (object/command without sub).
const char *nlCommandCallByName(nlModuleP module, const char *object, const char *sub,
                                const char *command, int argc, const char *const *argv);
const char *opiCommandCallByName(nlModuleP module, const char *object, const char *sub,
                                 const char *command, int argc, const char *const *argv);
// As nlCommandFullStringCall with names relative to module; without result it warns OP_FCCMD
// and lists the commands there.
const char *opiCommandStringCall(nlModuleP module, const char *path, int argc,
                                 const char *const *argv);

// Visits the commands below module in the byte order of their hierarchical names, only those
// marked new (clearing the mark) with onlyNew; the last visit's result, 0 without commands.
uint32_t opiCommandIterAll(nlModuleP module, nlCommandVisitFn function, void *user, bool onlyNew);
void nlCommandMakeNew(nlModuleP module);
uint32_t opiProcessorCommandIterAll(nlProcessorP processor, nlCommandVisitFn function, void *user);
// The --showcommands listing.
void opiModuleCommandsShow(nlModuleP module);

// The commands of the root module being debugged, in name order, with their place: the module
// holding the owner, the owner (processor, memory-model component or peripheral), the extension
// (NULL when directly on the owner), then each argument.
typedef void (*nlCommandInfoFn)(cmdSpecP spec, const char *module, const char *owner,
                                const char *extension, const char *name, const char *help,
                                uint32_t id, uint32_t flags, void *user);
void nlAllCommands(nlCommandInfoFn command, cmdArgsFn argument, void *user, bool onlyNew);
// The same, listing the commands of identical processors once.
void nlAllCommandsCompressed(nlCommandInfoFn command, cmdArgsFn argument, void *user);
}
