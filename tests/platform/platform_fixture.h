// Small platforms built the way the constructors build them, for the platform tests.
#pragma once

#include <functional>
#include <string>

#include "platform/nl_object.h"
#include "platform/nl_root.h"

// Links a named child under owner (parent, root module) and appends it with add.
template <class T, class O>
T *newChild(T *object, const char *(*setName)(T *, const char *), O *owner, const char *name,
            void (*add)(O *, T *)) {
    if (setName) {
        setName(object, name);
    }
    object->parent = owner;
    object->rootModule = owner->rootModule;
    add(owner, object);
    return object;
}

struct Platform {
    nlModuleP holder;
    Platform();
    // A root module under the holder, with its root record.
    nlModuleP root(const char *name);
    nlModuleP module(nlModuleP parent, const char *name);
    nlBusP bus(nlModuleP module, const char *name, uint32_t bits = 32);
    // A processor instance whose port lists count as already copied from the model.
    nlProcRootP procRoot(nlModuleP module, const char *name);
    // A processor whose core is named coreName.
    nlProcessorP processor(nlProcRootP procRoot, const char *coreName);
    nlFormalP formal(nlObjectP owner, const char *name, uint32_t type = NL_PARAM_UNS32);
    nlFormalEnumP enumValue(nlFormalP formal, const char *name, uint32_t value);
    // A parameter list: its cursor followed by Params of the given names.
    nlParamP paramList(std::initializer_list<const char *> names);
};

// Runs fn with standard output captured and returns what it printed.
std::string captureStdout(const std::function<void()> &fn);
// Sends standard output to standard error, for death tests matching what a child printed.
void stdoutToStderr();

// A death test that ends with status 1 printing a match of regex on standard output or error.
#define EXPECT_DIES_SAYING(statement, regex)                                                       \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(1), regex)
