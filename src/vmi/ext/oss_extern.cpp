// Forwarders of the intercept libraries.
#include "common/model_command.h"
#include "core/pc_intercept.h"
#include "platform/nl_build.h"
#include "platform/nl_pool.h"
#include "vmi/ext/harness_extern.h"

namespace {

// A command of a library instance. The command layer calls back with one user value; a library
// function needs both its processor and its instance, so each command keeps them here.
struct libraryCommand {
    vmiProcessorP processor;
    vmiosObjectP object;
    vmiosCommandFn raw;
    vmiosCommandParseFn parsed;
};

const char *callRaw(void *user, int argc, const char **argv) {
    auto *command = static_cast<libraryCommand *>(user);
    return command->raw(command->processor, command->object, argc, argv);
}

const char *callParsed(void *user, uint32_t argc, cmdArgValue *values) {
    auto *command = static_cast<libraryCommand *>(user);
    return command->parsed(command->processor, command->object, argc,
                           reinterpret_cast<vmiCommandArgValueP>(values));
}

} // namespace

// The command belongs to the instance's elaboration object, which lists it and calls it like
// any other model command. A raw function comes as the callback, a parsed one as the user
// value. The instance name would name the command's instance in a command interpreter; this
// product runs none, so the platform's command objects are the only way to the command.
vmiCommandP ossExtInstallCommand(vmiProcessorP processor, vmiosObjectP object, const char *name,
                                 const char *help, const char *, vmiCommandFn callback,
                                 void *userData, uint32_t flags) {
    auto elab = static_cast<nlExtElabP>(ossGetPlatformObject(object));
    if (!elab) {
        return nullptr;
    }
    // Kept for the platform's lifetime, as the command objects that call it are.
    auto *command = static_cast<libraryCommand *>(
        memoryCalloc(getAcctCommands(), sizeof(libraryCommand), alignof(libraryCommand)));
    command->processor = processor;
    command->object = object;
    command->raw = reinterpret_cast<vmiosCommandFn>(reinterpret_cast<void *>(callback));
    command->parsed = reinterpret_cast<vmiosCommandParseFn>(userData);
    cmdSpecP spec =
        nlExtElabCommandAdd(processor, elab, name, help, command->raw ? callRaw : nullptr,
                            command->parsed ? callParsed : nullptr, command, flags);
    return reinterpret_cast<vmiCommandP>(spec);
}
