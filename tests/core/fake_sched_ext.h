// What the fakes of fake_sched_ext.cpp record and answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "vmi/vmi_types.h"

namespace coretest {

struct FakeCommandArg {
    std::string name, help;
    uint32_t type, flags;
    bool mandatory;
    void *accessor;
};

struct FakeCommand {
    vmiProcessorP processor;
    std::string name, help;
    void *raw, *parsed;
    uint32_t flags;
    std::vector<FakeCommandArg> args;
};

// Commands installed by processors, in order.
std::vector<FakeCommand> &fakeCommands();
// Privileges every test domain reports over any range (bit 0x1 read, 0x2 write, 0x4 execute).
uint32_t &fakePrivileges();
// View events triggered, in order, each with the processor current while it was triggered.
struct FakeViewEvent {
    vmiViewEventP event;
    vmiProcessorP current;
};
std::vector<FakeViewEvent> &fakeViewEvents();

// What pcExtWriteNet was given, the processor current then and the resume nesting it saw; the
// hook runs inside the call (platform code that may switch processors).
struct FakeNetWrite {
    vmiProcessorP processor;
    uint32_t port;
    uint64_t value;
    vmiProcessorP current;
    uint32_t nesting;
};
std::vector<FakeNetWrite> &fakeNetWrites();
std::function<void()> &netWriteHook();

} // namespace coretest
