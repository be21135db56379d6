// Small platforms for the session tests, built from platform objects the way the constructors
// build them, with the engine's built-in formals; processors are fake core processors.
#pragma once

#include <deque>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/arg_parser.h"
#include "fake_session_ext.h"
#include "platform/nl_object.h"
#include "platform/nl_root.h"

struct TestPlatform {
    nlModuleP holder;
    std::deque<vmiProcessorS> cores;

    TestPlatform();
    // A root module under the holder with its root record and built-in formals.
    nlModuleP root(const char *name);
    nlModuleP module(nlModuleP parent, const char *name);
    // A processor instance with one processor whose core is named coreName.
    nlProcessorP processor(nlModuleP module, const char *name, const char *coreName = nullptr);
    nlPeripheralP peripheral(nlModuleP module, const char *name);
    // Recomputes the root's flags word from its formals (after the flags were read).
    static void updateFlags(nlModuleP root);
};

// Parses the arguments (after a program name) with a parser carrying the standard flags.
class Flags {
  public:
    Flags();
    ~Flags();
    bool parse(std::vector<const char *> args);

  private:
    argParserP parser_;
};

// Runs fn with standard output captured and returns what it printed.
std::string output(const std::function<void()> &fn);
