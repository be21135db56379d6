// Model commands by path and the view objects of processors.
#include <gtest/gtest.h>

#include <cstring>

#include "common/model_command.h"
#include "common/test_support.h"
#include "debug/view_object.h"
#include "platform/nl_pool.h"
#include "session/commands.h"
#include "session/flags_apply.h"
#include "session/view_objects.h"
#include "session_platform.h"

namespace {

// Registers commands on test processors and checks how they are found by path, called, listed and
// visited, then checks the view objects that processors and a peripheral publish. Each command
// runs recordCall, which adds its tag and arguments to this list and returns the tag, so a test
// can tell which commands ran, in what order, and whose result came back. The Commands fixture
// empties the list and makes two processors with three commands between them; the Views fixture
// opens the view tree before each of its tests and closes it afterwards.
std::vector<std::string> commandCalls;

// The user pointer is the result string given to addCommand, so it serves both as the tag in the
// record and as the returned result. The loop starts at 1 because argv[0] stands for the command
// itself: tag tlb0 with the argument -all is recorded as "tlb0 -all".
const char *recordCall(void *user, int argc, const char **argv) {
    std::string call = static_cast<const char *>(user);
    for (int i = 1; i < argc; i++) {
        call += std::string(" ") + argv[i];
    }
    commandCalls.push_back(call);
    return static_cast<const char *>(user);
}

// The result is passed on as the user pointer that recordCall gets back, so it must stay valid as
// long as the command can be called; the fixture passes string literals. The cast only removes
// const for the void pointer, and recordCall reads the text as const again.
nlCommandP addCommand(nlProcessorP processor, const char *name, const char *help,
                      const char *result) {
    nlCommandP c = nlCommandNewObject();
    nlCommandSetName(c, name);
    c->parent = processor;
    c->rootModule = processor->rootModule;
    c->spec = cmdSpecNew(static_cast<vmiProcessorP>(processor->vmiProc), name, help, 0, recordCall,
                         nullptr, const_cast<char *>(result));
    nlProcessorAddCommand(processor, c);
    return c;
}

struct Commands : testing::Test {
    TestPlatform p;
    nlModuleP root = nullptr;
    nlProcessorP cpu0 = nullptr, cpu1 = nullptr;
    void SetUp() override {
        fakeSessionReset();
        commandCalls.clear();
        cmdInit(nlAcctStructs());
        root = p.root("top");
        cpu0 = p.processor(root, "cpu0");
        cpu1 = p.processor(root, "cpu1");
        addCommand(cpu0, "dumpTLB", "Show the TLB", "tlb0");
        addCommand(cpu1, "dumpTLB", "Show the TLB", "tlb1");
        // The empty result is an empty tag, so a call with -on is recorded as " -on" with a
        // leading space. The null help leaves this command without bracketed text in the listing.
        addCommand(cpu1, "isync", nullptr, "");
    }
};

TEST_F(Commands, APatternCallsEveryMatchingCommandAndGivesTheFirstResult) {
    const char *argv[] = {"top/cpu*/dumpTLB", "-all"};
    // Both processors match the pattern and both commands run, in the order the processors were
    // made; tlb1 is recorded but its result is dropped.
    EXPECT_STREQ(nlCommandFullStringCall(p.holder, "top/cpu*/dumpTLB", 2, argv), "tlb0");
    EXPECT_EQ(commandCalls, (std::vector<std::string>{"tlb0 -all", "tlb1 -all"}));
    EXPECT_EQ(nlCommandFullStringCall(p.holder, "top/cpu9/dumpTLB", 1, argv), nullptr);
    EXPECT_STREQ(nlCommandCallByName(root, "cpu1", nullptr, "dumpTLB", 1, argv), nullptr)
        << "names by path from the root module are relative to the holder";
    EXPECT_STREQ(nlCommandCallByName(p.holder, "top", "cpu1", "dumpTLB", 1, argv), "tlb1");
}

TEST_F(Commands, AMisspeltRelativeNameListsTheCommandsThere) {
    const char *argv[] = {"cpu0/dumpTBL"};
    std::string out =
        output([&] { EXPECT_EQ(opiCommandStringCall(root, "cpu0/dumpTBL", 1, argv), nullptr); });
    EXPECT_NE(
        out.find(
            "Warning (OP_FCCMD) opCommandStringCall() failed to correctly call 'cpu0/dumpTBL'"),
        std::string::npos)
        << out;
    // The listing starts from the module the call was made on, not from the cpu0 part of the name,
    // so it includes the commands of cpu1 and its paths leave out "top".
    EXPECT_NE(out.find("Info (OP_CCAL) These are the commands available at this level:\n"
                       "Info (OP_CCAL)     cpu0/dumpTLB\n"
                       "Info (OP_CCAL)     cpu1/dumpTLB\n"
                       "Info (OP_CCAL)     cpu1/isync\n"),
              std::string::npos)
        << out;
}

TEST_F(Commands, TheShowCommandsListing) {
    EXPECT_EQ(output([&] { opiModuleCommandsShow(root); }),
              "--callcommand top/cpu0/dumpTLB [Show the TLB]\n"
              "--callcommand top/cpu1/dumpTLB [Show the TLB]\n"
              "--callcommand top/cpu1/isync\n");
}

TEST_F(Commands, OnlyNewCommandsAreVisitedOnce) {
    // The visitor captures nothing, so that it can be passed as a plain function; the list it
    // fills must therefore be static, and is cleared in case the test runs again in the same
    // process.
    static std::vector<std::string> seen;
    seen.clear();
    auto visit = [](nlCommandP c, void *) -> uint32_t {
        seen.push_back(c->name);
        return 1;
    };
    nlCommandMakeNew(root);
    // The last argument limits the pass to commands still marked new, and visiting one removes its
    // mark. Three visits that each return 1 give 1, so the result is not a count; a pass that
    // visits nothing gives 0.
    EXPECT_EQ(opiCommandIterAll(root, visit, nullptr, true), 1u);
    EXPECT_EQ(seen.size(), 3u);
    EXPECT_EQ(opiCommandIterAll(root, visit, nullptr, true), 0u);
    EXPECT_EQ(seen.size(), 3u);
    // Marks all three commands as new again, so the next pass brings the total from 3 to 6.
    nlCommandMakeNew(root);
    opiCommandIterAll(root, visit, nullptr, true);
    EXPECT_EQ(seen.size(), 6u);
}

TEST_F(Commands, CallCommandEntriesAreCalledAndFailuresAreFatal) {
    Flags flags;
    // One flag value holds both the command's path and its arguments, separated by a space.
    ASSERT_TRUE(flags.parse(
        {"--callcommand", "top/cpu1/isync -on", "--callcommand", "other/cpu0/dumpTLB"}));
    output([&] { cfCallCommands(root); });
    EXPECT_EQ(commandCalls, (std::vector<std::string>{" -on"}))
        << "the other platform's entry is left";
    Flags bad;
    ASSERT_TRUE(bad.parse({"--callcommand", "top/cpu7/nothing"}));
    EXPECT_EXIT(
        {
            stdoutToStderr();
            cfCallCommands(root);
        },
        testing::ExitedWithCode(1),
        "Error \\(CMD_NF\\) Unable to call command 'top/cpu7/nothing'(.|\\n)*Fatal \\(OP_EI\\) 1 "
        "command error\\(s\\)");
}

struct Views : testing::Test {
    TestPlatform p;
    void SetUp() override {
        fakeSessionReset();
        dvInit(nlPool());
        dvAddNamedRoot("top");
    }
    void TearDown() override { dvClose(); }
};

TEST_F(Views, AProcessorPublishesItselfOnce) {
    nlModuleP root = p.root("top");
    nlProcessorP cpu = p.processor(root, "cpu");
    auto core = static_cast<vmiProcessorP>(cpu->vmiProc);
    core->type = "riscv";
    core->cpuId = 3;
    // The object returned stands for the parent processor and not for the one passed in. It is
    // null here, while the peripheral in the next test gets an object whose value is "cluster0".
    EXPECT_EQ(opiCreateDVobjects(core), nullptr) << "no parent processor";
    dvObjectP view = opiViewObjectGet(core);
    EXPECT_EQ(opiViewObjectGet(core), view);
    EXPECT_STREQ(dvGetObjectDescription(view), "processor");
    EXPECT_EQ(dvGetObjectClientData(view), core);
    std::vector<std::string> children;
    for (dvObjectP c = dvGetObjectChild(view); c; c = dvGetObjectSibling(c)) {
        children.push_back(dvGetObjectName(c));
    }
    EXPECT_EQ(children, (std::vector<std::string>{"type", "id"}));
    std::vector<std::string> events;
    for (dvEventP e = dvGetNextEvent(view, nullptr); e; e = dvGetNextEvent(view, e)) {
        events.push_back(dvGetEventName(e));
    }
    EXPECT_EQ(events, (std::vector<std::string>{"modeswitch", "exception"}));
    dvEventP modeSwitch = dvGetNextEvent(view, nullptr);
    auto listener = [](dvEventP, void *) {};
    // The core is told when a listener arrives and when it leaves, which the fake records as "on"
    // and "off". Removal names the same function and user pointer as the addition.
    dvAddEventListener(modeSwitch, listener, nullptr);
    dvRemoveEventListener(modeSwitch, listener, nullptr);
    EXPECT_TRUE(called("UpdateModeSwitchEvent cpu on"));
    EXPECT_TRUE(called("UpdateModeSwitchEvent cpu off"));
    opiViewObjectRename(core, "cpu_renamed");
    EXPECT_STREQ(dvGetObjectName(view), "cpu_renamed");
}

TEST_F(Views, APeripheralProgramHasNoEventsAndATooSmallBufferIsRefused) {
    nlModuleP root = p.root("top");
    nlProcessorP cluster = p.processor(root, "cluster0", "top/cluster0");
    nlPeripheralP uart = p.peripheral(root, "uart");
    auto core = static_cast<vmiProcessorP>(uart->vmiProc);
    // The link has to be in place before the view objects are made, because it is what gives the
    // view its "parent" child; the processor without a parent above has only "type" and "id".
    core->parent = static_cast<vmiProcessorP>(cluster->vmiProc);
    dvObjectP parent = opiCreateDVobjects(core);
    ASSERT_NE(parent, nullptr);
    dvObjectP view = opiViewObjectGet(core);
    EXPECT_STREQ(dvGetObjectDescription(view), "pse");
    EXPECT_EQ(dvGetNextEvent(view, nullptr), nullptr);
    EXPECT_STREQ(dvGetObjectName(dvGetObjectChild(view)), "parent");
    char small[4];
    // The size goes in as the buffer's capacity and comes back as the space needed. "cluster0" is
    // 8 characters plus the terminator, so 9: too many for 4 bytes, but fitting in 16. The refused
    // call overwrites the size, so it must be set again before the second try.
    uint32_t size = sizeof small;
    EXPECT_EQ(dvGetObjectValue(parent, small, &size), VMI_VVT_NOSPACE);
    EXPECT_EQ(size, 9u);
    char buffer[16];
    size = sizeof buffer;
    EXPECT_EQ(dvGetObjectValue(parent, buffer, &size), VMI_VVT_STRING);
    EXPECT_STREQ(buffer, "cluster0");
}

} // namespace
