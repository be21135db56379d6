// Helpers shared by the command-line parser, help and argument-file tests.
#pragma once

#include <cstdlib>
#include <gtest/gtest.h>
#include <initializer_list>
#include <string>
#include <vector>

#include "common/arg_parser.h"
#include "common/message.h"
#include "common/strings.h"

// Every test starts from the default message switches and no debugger wait loop.
class ArgTest : public testing::Test {
  protected:
    void SetUp() override {
        unsetenv("CORVANE_LOOP_ON_FAULT");
        unsetenv("CORVANE_BACKTRACE");
        iInit();
        resetSwitches();
    }
    void TearDown() override { resetSwitches(); }

    static void resetSwitches() {
        iMessageSetQuiet(false);
        iMessageSetNoWarn(false);
        iMessageSetWarnError(false);
        iSetDebugMask(0);
        iResetErrors(0);
    }
};

// Parses the arguments after a program name "prog".
inline bool parseArgs(argParserP parser, std::initializer_list<const char *> args) {
    std::vector<const char *> argv{"prog"};
    argv.insert(argv.end(), args);
    return argParse(parser, static_cast<int>(argv.size()), argv.data());
}

inline std::vector<std::string> listValues(const argRepString &head, bool withNames = false) {
    std::vector<std::string> values;
    for (argRepStringP node = head.next; node; node = node->next) {
        std::string value = node->value;
        if (withNames)
            value = std::string(node->name ? node->name : "(none)") + "=" + value;
        values.push_back(value);
    }
    return values;
}
