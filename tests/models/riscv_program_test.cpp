// The RISC-V test programs run on the model (with pk), checked for their exit status and
// output; the random programs are checked against qemu's user mode.
#include "model_harness.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

// Each row of programs.tsv becomes a Program, and the test suites are instantiated from those
// rows, so most programs need no test code of their own. manifest picks rows by their needs
// column, optionsFor turns the architecture into a processor variant, and runProgram loads the
// model, pk and the program into a fresh harness and returns a RunResult for the tests to compare.
// runProgram changes the working directory and may redirect standard input for the whole process,
// so two runs must not overlap in one process.
const std::string modelDir = ZLK_MODELS_DIR;

struct Program {
    // expected is the path of a file holding the output, or "-" when the output is not compared.
    std::string name, arch, path, expected;
    int status = 0;
    // args leaves out the program's own path, which runProgram puts in front as argv[0].
    std::vector<std::string> args, env;
    std::string needs;
    std::string input; // the file given as standard input, or empty
};

// Adjacent separators give an empty part, but a separator at the very end does not: "a||b" with
// '|' gives three parts, "a|" only one.
std::vector<std::string> split(const std::string &text, char separator) {
    std::vector<std::string> parts;
    std::string part;
    std::istringstream in(text);
    while (std::getline(in, part, separator))
        parts.push_back(part);
    return parts;
}

std::vector<Program> manifest(const std::string &needs) {
    std::vector<Program> programs;
    std::ifstream in(std::string(ZLK_PROGRAMS_DIR) + "/programs.tsv");
    std::string line;
    while (std::getline(in, line)) {
        auto f = split(line, '\t');
        // Rows with fewer than eight columns are skipped without a message, and needs must match
        // exactly. A manifest that cannot be opened gives an empty list.
        if (f.size() < 8 || f[7] != needs)
            continue;
        Program p;
        p.name = f[0];
        p.arch = f[1];
        p.path = f[2];
        p.expected = f[3];
        p.status = atoi(f[4].c_str());
        if (!f[5].empty())
            p.args = split(f[5], '|');
        if (!f[6].empty())
            p.env = split(f[6], '|');
        p.needs = f[7];
        // The ninth column is optional. split drops an empty last field, so a row that ends in a
        // tab arrives here with eight parts and keeps input empty.
        if (f.size() > 8)
            p.input = f[8];
        programs.push_back(p);
    }
    return programs;
}

// A file that cannot be opened reads as an empty string, not as an error.
std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// A temporary directory the program runs in, removed afterwards.
struct WorkDirectory {
    std::string path, previous;
    WorkDirectory() {
        // mkdtemp writes the chosen name over the X characters, so this must be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/zlk_model_test_XXXXXX";
        path = mkdtemp(pattern);
        previous = std::filesystem::current_path();
        std::filesystem::current_path(path);
    }
    ~WorkDirectory() {
        // The process leaves the directory before it is deleted, so that it never stands in a
        // removed directory.
        std::filesystem::current_path(previous);
        std::filesystem::remove_all(path);
    }
};

struct RunResult {
    StopReason stop;
    std::string output, messages, fault;
    int status;
    int errors;
};

// The order of the tests matters: "rv32e" also starts with "rv32" and would otherwise get RV32GC.
// For "rv32nc" the result is RV32IM plus A, a variant without C. A name that does not start with
// "rv32" is taken as 64-bit.
HarnessOptions optionsFor(const std::string &arch) {
    HarnessOptions o;
    if (arch == "rv32e") {
        // The RV32E programs are built for rv32emac and test the floating-point CSRs too.
        o.variant = "RV32EC";
        o.addExtensions = "MAF";
    } else if (arch.rfind("rv32", 0) == 0) {
        o.variant = arch == "rv32nc" ? "RV32IM" : "RV32GC";
        if (arch == "rv32nc")
            o.addExtensions = "A";
    } else {
        o.variant = arch == "rv64nc" ? "RV64IM" : "RV64GC";
        if (arch == "rv64nc")
            o.addExtensions = "A";
    }
    return o;
}

// pk's pointer formals come from the program's arguments and environment, or are given.
RunResult runProgram(const Program &p, HarnessOptions options, uint64_t limit = 200000000,
                     const std::map<std::string, const void *> *given = nullptr) {
    // Declared before the harness so that it is destroyed after it. From here on a relative
    // program, input or model path would be looked up in the temporary directory.
    WorkDirectory dir;
    ModelHarness h;
    std::string error;
    RunResult r{};
    // Failures before the run are returned as Abort with the reason in fault, so the stop check in
    // the tests fails and describe prints the reason.
    if (!h.loadModel(modelDir + "/riscv.so", error)) {
        r.fault = error;
        r.stop = StopReason::Abort;
        return r;
    }
    h.construct(options);
    std::vector<std::string> argvStrings;
    // These vectors hold pointers into p, and the map holds pointers to their storage, so all of
    // them must outlive h.run. data() is taken only after the last push_back, which could move the
    // storage.
    std::vector<const char *> argv, envp;
    std::map<std::string, const void *> pointers;
    if (!p.args.empty()) {
        argv.push_back(p.path.c_str());
        for (const auto &a : p.args)
            argv.push_back(a.c_str());
        argv.push_back(nullptr);
        pointers["userargv"] = argv.data();
    }
    if (!p.env.empty()) {
        for (const auto &e : p.env)
            envp.push_back(e.c_str());
        envp.push_back(nullptr);
        pointers["userenvp"] = envp.data();
    }
    // The given map replaces the one built above as a whole; nothing from the program's own
    // arguments or environment is merged into it.
    if (given)
        pointers = *given;
    // If pk cannot be attached the program is not loaded, so error keeps the first failure.
    if (!h.attachLibrary(modelDir + "/pk.so", "pk", {}, pointers, error) ||
        !h.loadProgram(p.path, error)) {
        r.fault = error;
        r.stop = StopReason::Abort;
        return r;
    }
    // The program reads the host's standard input; give it the program's input file meanwhile.
    int savedStdin = -1;
    if (!p.input.empty()) {
        int fd = open(p.input.c_str(), O_RDONLY);
        if (fd < 0) {
            r.fault = "cannot open " + p.input;
            r.stop = StopReason::Abort;
            return r;
        }
        // The duplicate keeps the original standard input for the restore below. After dup2
        // descriptor 0 refers to the file itself, so fd can be closed.
        savedStdin = dup(0);
        dup2(fd, 0);
        close(fd);
    }
    r.stop = h.run(limit);
    // -1 means standard input was not redirected. Otherwise it is put back at once, so that later
    // tests find it unchanged.
    if (savedStdin >= 0) {
        dup2(savedStdin, 0);
        close(savedStdin);
    }
    r.output = h.output;
    r.messages = h.messages;
    r.fault = h.faultText;
    r.status = h.exitStatus;
    r.errors = h.errors;
    return r;
}

std::string describe(const RunResult &r) {
    return "fault: " + r.fault + "\nmessages:\n" + r.messages + "output:\n" + r.output;
}

class UserProgram : public ::testing::TestWithParam<Program> {};

TEST_P(UserProgram, ExitsWithItsStatusAndOutput) {
    const Program &p = GetParam();
    RunResult r = runProgram(p, optionsFor(p.arch));
    // The exit status and output are compared only after a normal finish, so a failed check here
    // ends the test.
    ASSERT_EQ(r.stop, StopReason::Finish) << describe(r);
    EXPECT_EQ(r.status, p.status) << describe(r);
    if (p.expected != "-") {
        EXPECT_EQ(r.output, readFile(p.expected)) << describe(r);
    }
    // A failing status is reported as an error; a passing one is not.
    EXPECT_EQ(r.errors, p.status ? 1 : 0) << describe(r);
}

std::string testName(const ::testing::TestParamInfo<Program> &info) {
    std::string name = info.param.name + "_" + info.param.arch;
    // gtest accepts only letters, digits and underscores in these names: "a-b" for rv64 becomes
    // "a_b_rv64". Names must also stay unique after the replacement. The cast is needed because
    // isalnum is undefined for negative char values.
    for (char &c : name) {
        if (!isalnum((unsigned char)c))
            c = '_';
    }
    return name;
}

INSTANTIATE_TEST_SUITE_P(Programs, UserProgram, ::testing::ValuesIn(manifest("user")), testName);

// pk's argument and environment lists are host addresses, which an override can set to any
// number: a list pk cannot read is refused with an error, never followed, and the program runs
// with its path as its only argument.
TEST(PkArgumentLists, AListThatCannotBeReadIsRefused) {
    Program program;
    // The program is copied because the manifest's vector is gone after the loop. With no match
    // its path stays empty, which the next check reports.
    for (const Program &p : manifest("user"))
        if (p.name == "argv" && p.arch == "rv64")
            program = p;
    ASSERT_FALSE(program.path.empty()) << "the argv program is not built";
    program.args.clear();
    program.env.clear();
    const char *unreadable = reinterpret_cast<const char *>(0x10);
    // The list itself and its first entry can be read here; only the second entry cannot.
    const char *entryUnreadable[] = {"prog", unreadable, nullptr};
    const char *good[] = {"prog", "one", nullptr};
    struct Case {
        const char *what;
        std::map<std::string, const void *> pointers;
        bool refused;
        const char *argc;
    } cases[] = {
        {"the list", {{"userargv", unreadable}}, true, "argc=1\n"},
        {"an entry", {{"userargv", entryUnreadable}}, true, "argc=1\n"},
        {"the environment", {{"userargv", good}, {"userenvp", unreadable}}, true, "argc=2\n"},
        {"a good list", {{"userargv", good}}, false, "argc=2\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        RunResult r = runProgram(program, optionsFor("rv64"), 200000000, &c.pointers);
        ASSERT_EQ(r.stop, StopReason::Finish) << describe(r);
        // The message must appear exactly when the case is marked as refused. The output only has
        // to begin with the argc line.
        EXPECT_EQ(r.messages.find("PK_LIST") != std::string::npos, c.refused) << describe(r);
        EXPECT_EQ(r.errors, c.refused ? 1 : 0) << describe(r);
        EXPECT_EQ(r.output.rfind(c.argc, 0), 0u) << describe(r);
    }
}

// Programs that need the simulator: machine mode and the privileged architecture, exact
// counting, and (simexc) misaligned accesses as exceptions.
class SimulatorProgram : public ::testing::TestWithParam<Program> {};

TEST_P(SimulatorProgram, PassesItsChecks) {
    const Program &p = GetParam();
    HarnessOptions options = optionsFor(p.arch);
    // Output is not compared in this suite: the programs report through their exit status.
    options.simulateExceptions = p.needs == "simexc";
    RunResult r = runProgram(p, options, 10000000);
    ASSERT_EQ(r.stop, StopReason::Finish) << describe(r);
    EXPECT_EQ(r.status, p.status) << describe(r);
}

std::vector<Program> simulatorPrograms() {
    std::vector<Program> result;
    for (const char *needs : {"priv", "simexc", "sim"})
        for (const Program &p : manifest(needs))
            result.push_back(p);
    return result;
}

INSTANTIATE_TEST_SUITE_P(Programs, SimulatorProgram, ::testing::ValuesIn(simulatorPrograms()),
                         testName);

// The random programs print their registers; qemu's user mode must print the same.
class Differential : public ::testing::TestWithParam<Program> {};

TEST_P(Differential, SameRegistersAsQemu) {
    const Program &p = GetParam();
    // An empty path means that no qemu was configured for this width, and the test is skipped
    // rather than failed.
    std::string qemu = p.arch == "rv64" ? ZLK_QEMU_RISCV64 : ZLK_QEMU_RISCV32;
    if (qemu.empty())
        GTEST_SKIP() << "qemu not found";
    std::string expected;
    {
        FILE *f = popen((qemu + " " + p.path).c_str(), "r");
        ASSERT_NE(f, nullptr);
        char buffer[4096];
        size_t n;
        while ((n = fread(buffer, 1, sizeof buffer, f)) > 0)
            expected.append(buffer, n);
        // pclose returns the exit status, so a qemu run that fails is caught here and not taken as
        // the expected output.
        ASSERT_EQ(pclose(f), 0);
    }
    RunResult r = runProgram(p, optionsFor(p.arch));
    ASSERT_EQ(r.stop, StopReason::Finish) << describe(r);
    EXPECT_EQ(r.output, expected);
}

std::vector<Program> randomPrograms() {
    std::vector<Program> result;
    // These rows also belong to the UserProgram suite, so a random program is run there too,
    // against its manifest entry.
    for (const Program &p : manifest("user"))
        if (p.name.rfind("random", 0) == 0)
            result.push_back(p);
    return result;
}

INSTANTIATE_TEST_SUITE_P(Random, Differential, ::testing::ValuesIn(randomPrograms()), testName);

} // namespace
