// Helpers of the model-interface tests.
#pragma once

#include <string>
#include <vector>

#include "../common/test_support.h"
#include "common/pool.h"
#include "common/symtab.h"
#include "vmi/vmi_stubs.h"

// Lines printed through the message system while the object lives.
class MessageLog {
  public:
    MessageLog();
    ~MessageLog();
    MessageLog(const MessageLog &) = delete;
    MessageLog &operator=(const MessageLog &) = delete;
    const std::vector<std::string> &lines() const { return lines_; }
    // Whether some line holds text.
    bool contains(const std::string &text) const;
    std::string all() const;

  private:
    static void notify(void *user, const char *text);
    std::vector<std::string> lines_;
};

// The path of a test model built next to the tests.
std::string fixturePath(const std::string &name);

// The fake forwarders (fake_vmi_ext.cpp).
// Every slot of vmiEngineBindings starts as a recorder of its slot number that returns zero.
extern std::vector<int> slotCalls;
void resetEngineBindings();
extern std::vector<int> runTimeCalls;
extern std::vector<std::string> harExtCalls;
extern symbolTableP fakeSharedTable;
extern memoryAccountP fakeSharedAccount;
extern bool fakeVerboseListeners;

// A death test that ends with status 1 printing a match of regex on standard output or error.
#define EXPECT_DIES_SAYING(statement, regex)                                                       \
    EXPECT_EXIT(                                                                                   \
        {                                                                                          \
            stdoutToStderr();                                                                      \
            statement;                                                                             \
        },                                                                                         \
        testing::ExitedWithCode(1), regex)
