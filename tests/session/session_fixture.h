// A parser carrying the standard flags, and readers of entries, for the session tests.
#pragma once

#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "common/arg_parser.h"
#include "fake_session_ext.h"
#include "session/control_file.h"

struct Session : testing::Test {
    argParserP parser = nullptr;
    void SetUp() override {
        fakeLibraryCalls.clear();
        parser = argParseInit("test", 0xff);
        cfAddControlFileFlagDefs(parser);
    }
    void TearDown() override {
        cfDestruct();
        argParseOld(parser);
    }
    // Parses the arguments after a program name.
    bool parse(std::vector<const char *> args) {
        args.insert(args.begin(), "test");
        return argParse(parser, static_cast<int>(args.size()), args.data());
    }
    static std::vector<cfEntryP> entries() {
        std::vector<cfEntryP> all;
        for (cfEntryP e = cfNextEntry(nullptr); e; e = cfNextEntry(e)) {
            all.push_back(e);
        }
        return all;
    }
};

// A text or "<none>".
inline std::string str(const char *text) { return text ? text : "<none>"; }

// The pieces a parsed form returns.
template <class Fn> std::vector<std::string> partsOf(Fn fn, cfEntryP entry) {
    uint32_t count = 0;
    const char *const *parts = fn(entry, &count);
    std::vector<std::string> out;
    for (uint32_t i = 0; i < count; i++) {
        out.push_back(parts[i]);
    }
    EXPECT_EQ(parts[count], nullptr);
    return out;
}
