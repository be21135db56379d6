// Commands of extension libraries on a platform built in this process with the whole engine: two
// test processors, each with an instance of the command library. A library's commands are called
// through the platform's command objects with the library's own processor and instance, list
// like a processor's commands, and an instance without a platform object gets none.
#include <gtest/gtest.h>

#include <dlfcn.h>

#include <map>
#include <string>
#include <vector>

#include "common/test_support.h"
#include "core/intercept_internal.h"
#include "core/pc_intercept.h"
#include "model/command_library.h"
#include "platform/op.h"
#include "session/commands.h"
#include "session/op_session.h"

namespace {

const std::string cpuModel = std::string(ZLK_TEST_CPU_DIR) + "/model.so";
const std::string library = std::string(ZLK_COMMAND_LIBRARY);

// One platform for the suite: a session is started once per process.
struct LibraryCommands : ::testing::Test {
    static nlModuleP root;
    static nlProcessorP cpus[2];

    static void SetUpTestSuite() {
        opSessionInit(NL_OP_VERSION);
        root = opRootModuleNew(nullptr, "top", nullptr);
        nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        const opBusConnection buses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections connections = {buses, nullptr, nullptr, nullptr};
        const char *names[2] = {"cpu0", "cpu1"};
        for (int i = 0; i < 2; i++) {
            cpus[i] = opProcessorNew(root, cpuModel.c_str(), names[i], &connections, nullptr);
            ASSERT_TRUE(cpus[i]);
            ASSERT_TRUE(opProcessorExtensionNew(cpus[i], library.c_str(), "lib", nullptr));
        }
        // The debugger's view of the commands is that of the root being debugged.
        const nlDebuggerNotifiers none = {};
        opSessionDebuggerNotifiersAdd(root, &none);
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

    // Every command below the root by hierarchical name.
    static std::map<std::string, nlCommandP> commands() {
        std::map<std::string, nlCommandP> all;
        nlModuleCommandIterAll(
            root,
            [](nlCommandP c, void *user) {
                (*static_cast<std::map<std::string, nlCommandP> *>(user))[nlObjectHierName(c)] = c;
            },
            &all);
        return all;
    }

    // The command's answer; "(null)" when it gave none.
    static std::string call(const std::string &path, std::vector<const char *> words) {
        auto all = commands();
        auto found = all.find(path);
        if (found == all.end()) {
            return "(no command " + path + ")";
        }
        const char *result = opiCommandCall(found->second, int(words.size()), words.data());
        return result ? result : "(null)";
    }
};
nlModuleP LibraryCommands::root;
nlProcessorP LibraryCommands::cpus[2];

TEST_F(LibraryCommands, RawAndParsedCommandsReachTheirOwnProcessorAndInstance) {
    EXPECT_EQ(call("top/cpu0/lib/set", {"set", "-times", "5", "-label", "blue"}),
              "set top/cpu0 times=5 label=blue");
    EXPECT_EQ(call("top/cpu1/lib/set", {"set", "-times", "0x7"}), "set top/cpu1 times=7");
    // The parsed arguments landed in each instance's own variables; the raw command gets its
    // words as given, its name first.
    EXPECT_EQ(call("top/cpu0/lib/show", {"show", "a", "-b"}),
              "show top/cpu0 times=5 label=blue show a -b");
    EXPECT_EQ(call("top/cpu1/lib/show", {"show"}), "show top/cpu1 times=7 label=- show");
}

TEST_F(LibraryCommands, ParsedCommandHelpsAndRefusesBadArguments) {
    std::string result;
    std::string out = captureStdout([&] { result = call("top/cpu0/lib/set", {"set", "-help"}); });
    EXPECT_EQ(result, "");
    for (const char *line : {"set              : set the instance's values\n",
                             "    -label       : string                a label\n",
                             "    -times       : uns32     (mandatory) how many times\n"}) {
        EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
    }

    // Refused arguments never reach the library and leave its variables as they were.
    std::string before = call("top/cpu0/lib/show", {"show"});
    out = captureStdout([&] {
        EXPECT_EQ(call("top/cpu0/lib/set", {"set", "-label", "red"}), "(null)");
        EXPECT_EQ(call("top/cpu0/lib/set", {"set", "-times", "x", "-label", "red"}), "(null)");
    });
    EXPECT_NE(out.find("'set/times' must be supplied"), std::string::npos) << out;
    EXPECT_NE(out.find("Error in format of argument (x) to 'set/times'"), std::string::npos) << out;
    EXPECT_EQ(call("top/cpu0/lib/show", {"show"}), before);
}

TEST_F(LibraryCommands, AreListedAndCalledByPathLikeProcessorCommands) {
    call("top/cpu0/lib/set", {"set", "-times", "5", "-label", "blue"});
    call("top/cpu1/lib/set", {"set", "-times", "7"});
    std::string shown = captureStdout([&] { opiModuleCommandsShow(root); });
    for (const char *line :
         {"--callcommand top/cpu0/isync [",
          "--callcommand top/cpu0/lib/set [set the instance's values]\n",
          "--callcommand top/cpu1/lib/show [show the instance and the words given]\n"}) {
        EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
    }

    // The library's elaboration object holds them, beside the processor's own.
    nlExtElabP elab = opObjectExtElabNext(cpus[1], nullptr);
    ASSERT_TRUE(elab);
    std::vector<std::string> own;
    for (nlCommandP c = opObjectCommandNext(elab, nullptr); c; c = opObjectCommandNext(elab, c)) {
        own.push_back(opObjectName(c));
    }
    EXPECT_EQ(own, (std::vector<std::string>{"show", "set"}));

    // The debugger's walk names the extension each command came with.
    std::vector<std::string> places;
    nlAllCommands(
        [](cmdSpecP, const char *module, const char *owner, const char *extension, const char *name,
           const char *, uint32_t, uint32_t, void *user) {
            if (extension) {
                static_cast<std::vector<std::string> *>(user)->push_back(
                    std::string(module) + " " + owner + " " + extension + " " + name);
            }
        },
        nullptr, &places, false);
    EXPECT_EQ(places, (std::vector<std::string>{"top top/cpu0 lib set", "top top/cpu0 lib show",
                                                "top top/cpu1 lib set", "top top/cpu1 lib show"}));

    const char *words[] = {"show", "x"};
    const char *result = opiCommandCallByName(root, "top/cpu1", "lib", "show", 2, words);
    EXPECT_STREQ(result ? result : "(null)", "show top/cpu1 times=7 label=- show x");
    result = opiCommandStringCall(root, "cpu*/lib/show", 1, words);
    EXPECT_STREQ(result ? result : "(null)", "show top/cpu0 times=5 label=blue show");
}

// The platform goes with its commands first: deleting a command clears the variables it
// filled, which would otherwise be written after the instance holding them was freed.
TEST_F(LibraryCommands, CommandsGoBeforeTheInstancesWhoseVariablesTheyFilled) {
    EXPECT_EXIT(
        {
            stdoutToStderr();
            call("top/cpu0/lib/set", {"set", "-times", "1", "-label", "green"});
            opSessionTerminate();
            exit(0);
        },
        ::testing::ExitedWithCode(0), "top/cpu0: label at destruction: none");
}

TEST_F(LibraryCommands, AnInstanceWithoutPlatformObjectGetsNoCommand) {
    void *handle = dlopen(library.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_TRUE(handle) << dlerror();
    auto attrs = static_cast<const ossAttrs *>(dlsym(handle, "modelAttrs"));
    ASSERT_TRUE(attrs);
    auto vmiProc = static_cast<vmiProcessorP>(cpus[0]->vmiProc);
    size_t before = commands().size();

    vmiosObjectP object =
        ossAlloc(ossAccount(vmiProc), vmiProc, attrs, nullptr, nullptr, "bare", nullptr, nullptr);
    auto *instance = reinterpret_cast<commandLibraryObject *>(object);
    EXPECT_EQ(instance->self, object) << "constructed";
    EXPECT_EQ(instance->show, nullptr);
    EXPECT_EQ(instance->set, nullptr);
    EXPECT_EQ(commands().size(), before);
    ossFree(ossAccount(vmiProc), vmiProc, object);
    dlclose(handle);
}

} // namespace
