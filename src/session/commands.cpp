// Model command calls by path, listings of commands and the command walk for the debugger.
#include "session/commands.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/strings.h"
#include "platform/nl_lookup.h"
#include "platform/nl_names.h"
#include "session/flags_apply.h"
#include "session/session_internal.h"

namespace {

// Gathers the commands below a module into a vector, which the other functions filter by path,
// sort by name, call, print or hand to callbacks. Calls by path run in tree order through
// callMatching, while listings and visits go through sortedByName first. The isNew mark on a
// command is shared state: nlCommandMakeNew sets it, and a walk with onlyNew visits marked
// commands and clears the mark, so a second such walk finds nothing until it is set again. The
// debugger walk also works out the place of each command in the platform.
std::vector<nlCommandP> commandsBelow(nlModuleP module) {
    std::vector<nlCommandP> commands;
    nlModuleCommandIterAll(
        module,
        [](nlCommandP c, void *user) {
            static_cast<std::vector<nlCommandP> *>(user)->push_back(c);
        },
        &commands);
    return commands;
}

// Sorted by the byte order of their hierarchical names.
std::vector<nlCommandP> sortedByName(std::vector<nlCommandP> commands) {
    // Pairs each command with a copy of its name, so names are built once per command and not at
    // every comparison.
    std::vector<std::pair<std::string, nlCommandP>> named;
    for (nlCommandP c : commands) {
        named.emplace_back(nlObjectHierName(c), c);
    }
    // Commands with equal names keep their tree order. Byte order puts "cpu10" before "cpu2".
    std::stable_sort(named.begin(), named.end(),
                     [](const auto &a, const auto &b) { return a.first < b.first; });
    std::vector<nlCommandP> sorted;
    for (auto &n : named) {
        sorted.push_back(n.second);
    }
    return sorted;
}

cmdSpecP specOf(nlCommandP command) {
    auto spec = static_cast<cmdSpecP>(command->spec);
    // A command must have its spec attached before it is called or listed; the callers use the
    // result without a test.
    ZLK_ASSERT(spec, "No spec on command %s", command->name ? command->name : "");
    return spec;
}

const char *callMatching(nlModuleP module, const char *path, int argc, const char *const *argv,
                         bool relative) {
    const char *first = nullptr;
    for (nlCommandP c : commandsBelow(module)) {
        // A relative name starts below module, a full one at the top of the hierarchy, so the same
        // path text can match in one form and not in the other.
        const char *name = relative ? nlObjectLimitedHierName(c, module) : nlObjectHierName(c);
        if (!strGlob(name, path)) {
            continue;
        }
        // A match does not end the loop: the remaining matching commands are called too, and their
        // results are dropped once one has been kept.
        const char *result = nlCommandCall(c, argc, const_cast<const char **>(argv));
        if (!first && result) {
            first = result;
        }
    }
    return first;
}

// Where a command sits: the owner (processor, memory-model component or peripheral), the
// extension it came with (or NULL), and the module holding the owner.
struct commandPlace {
    nlObjectP owner;
    nlExtElabP extension;
    nlObjectP module;
};

commandPlace placeOf(nlCommandP command) {
    commandPlace place{command->parent, nullptr, nullptr};
    // An extension sits between the command and its owner, so one more step up reaches the object
    // that the extension belongs to.
    if (opiObjectType(place.owner) == NL_OBJ_EXTELAB) {
        place.extension = static_cast<nlExtElabP>(place.owner);
        place.owner = place.owner->parent;
    }
    uint32_t kind = opiObjectType(place.owner);
    // A peripheral is accepted as owner just for commands that came with an extension; a command
    // placed directly on a peripheral fails the assertion below. Processors and memory-model
    // components may also hold commands directly.
    bool fromExtension = place.extension && (kind == NL_OBJ_PERIPHERAL || kind == NL_OBJ_PROCESSOR);
    ZLK_ASSERT(kind == NL_OBJ_PROCESSOR || kind == NL_OBJ_MMC || fromExtension,
               "OP: Command found on neither proc or library");
    place.module = nlGetParentForName(place.owner);
    ZLK_ASSERT(opiObjectType(place.module) == NL_OBJ_MODULE, "OP: Command %s incorrectly installed",
               command->name ? command->name : "");
    return place;
}

void walkCommands(nlCommandInfoFn command, cmdArgsFn argument, void *user, bool onlyNew,
                  bool compressed) {
    nlModuleP root = nlDebugRootModule();
    // Without a root module to debug the callbacks are simply not called.
    if (!root) {
        return;
    }
    for (nlCommandP c : sortedByName(commandsBelow(root))) {
        if (onlyNew) {
            if (!c->isNew) {
                continue;
            }
            // Cleared before the callbacks run, so a mark that a callback sets again survives for
            // the next walk.
            c->isNew = 0;
        }
        commandPlace place = placeOf(c);
        // A processor with a group reference is represented by another one, so its commands are
        // left out. Commands owned by other kinds of object are still listed.
        if (compressed && opiObjectType(place.owner) == NL_OBJ_PROCESSOR &&
            cfGetProcessorGroupReference(static_cast<nlProcessorP>(place.owner))) {
            continue;
        }
        cmdSpecP spec = specOf(c);
        // Either callback may be NULL. The command is announced before its arguments, so the
        // receiver can attach the arguments to the command it saw last.
        if (command) {
            command(spec, nlObjectHierName(place.module), nlObjectHierName(place.owner),
                    place.extension ? place.extension->name : nullptr, c->name, cmdSpecHelp(spec),
                    cmdSpecId(spec), cmdSpecFlags(spec), user);
        }
        if (argument) {
            cmdCallOnArgs(spec, argument, user);
        }
    }
}

uint32_t iterate(const std::vector<nlCommandP> &commands, nlCommandVisitFn function, void *user,
                 bool onlyNew) {
    uint32_t result = 0;
    for (nlCommandP c : commands) {
        if (onlyNew) {
            if (!c->isNew) {
                continue;
            }
            c->isNew = 0;
        }
        // Each visit overwrites the result, so an early non-zero value does not stop the walk or
        // survive it. Commands skipped as not new leave the result alone.
        result = function(c, user);
    }
    return result;
}

} // namespace

extern "C" {

const char *nlCommandCall(nlCommandP command, int argc, const char **argv) {
    return cmdCall(specOf(command), argc, argv);
}

const char *opiCommandCall(nlCommandP command, int argc, const char **argv) {
    return nlCommandCall(command, argc, argv);
}

const char *nlCommandFullStringCall(nlModuleP module, const char *path, int argc,
                                    const char *const *argv) {
    return callMatching(module, path, argc, argv, false);
}

const char *nlCommandCallByName(nlModuleP module, const char *object, const char *sub,
                                const char *command, int argc, const char *const *argv) {
    // The joined path goes through glob matching, so wildcards in object, sub or command widen the
    // call: "cpu*" with command "dump" reaches that command on each object whose full name fits.
    stringVar path = svTemp();
    if (sub) {
        svPrintf(path, "%s/%s/%s", object, sub, command);
    } else {
        svPrintf(path, "%s/%s", object, command);
    }
    return nlCommandFullStringCall(module, svString(path), argc, argv);
}

const char *opiCommandCallByName(nlModuleP module, const char *object, const char *sub,
                                 const char *command, int argc, const char *const *argv) {
    return nlCommandCallByName(module, object, sub, command, argc, argv);
}

const char *opiCommandStringCall(nlModuleP module, const char *path, int argc,
                                 const char *const *argv) {
    const char *result = callMatching(module, path, argc, argv, true);
    // A command that ran but returned no text looks the same as no match here, so the warning and
    // the list appear in both cases and NULL is returned.
    if (!result) {
        iMessage("W", "OP_FCCMD", "opCommandStringCall() failed to correctly call '%s'", path);
        iMessage("I", "OP_CCAL", "These are the commands available at this level:");
        for (nlCommandP c : sortedByName(commandsBelow(module))) {
            iMessage("I", "OP_CCAL", "    %s", nlObjectLimitedHierName(c, module));
        }
    }
    return result;
}

uint32_t opiCommandIterAll(nlModuleP module, nlCommandVisitFn function, void *user, bool onlyNew) {
    return iterate(sortedByName(commandsBelow(module)), function, user, onlyNew);
}

void nlCommandMakeNew(nlModuleP module) {
    for (nlCommandP c : commandsBelow(module)) {
        c->isNew = 1;
    }
}

uint32_t opiProcessorCommandIterAll(nlProcessorP processor, nlCommandVisitFn function, void *user) {
    std::vector<nlCommandP> commands;
    nlProcessorCmdIterAll(
        processor,
        [](nlCommandP c, void *u) { static_cast<std::vector<nlCommandP> *>(u)->push_back(c); },
        &commands);
    // Passes onlyNew as false, so the new marks are neither tested nor cleared.
    return iterate(sortedByName(commands), function, user, false);
}

void opiModuleCommandsShow(nlModuleP module) {
    for (nlCommandP c : sortedByName(commandsBelow(module))) {
        // A command without help is printed without the brackets instead of passing NULL to the
        // format.
        const char *help = cmdSpecHelp(specOf(c));
        if (help) {
            iPrintf("--callcommand %s [%s]\n", nlObjectHierName(c), help);
        } else {
            iPrintf("--callcommand %s\n", nlObjectHierName(c));
        }
    }
}

void nlAllCommands(nlCommandInfoFn command, cmdArgsFn argument, void *user, bool onlyNew) {
    // Lists identical processors in full; the compressed form below ignores the new marks instead,
    // so the two filters are not combined.
    walkCommands(command, argument, user, onlyNew, false);
}

void nlAllCommandsCompressed(nlCommandInfoFn command, cmdArgsFn argument, void *user) {
    walkCommands(command, argument, user, false, true);
}
}
