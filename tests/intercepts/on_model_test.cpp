// The intercept libraries with the RISC-V model on the model tests' stand-in engine, running
// the programs of tests/libraries: each exit condition stops the run at its instruction, the
// result register's verdict, the signature written at write_tohost(), and custom-0 output.
// exitControl is attached before pk, as the engine asks the newest library first.
#include "models/model_harness.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <unistd.h>

namespace {

const std::string models = ZLK_MODELS_DIR;
const std::string programs = ZLK_LIBRARY_PROGRAMS_DIR;

// One complete run: the constructor loads the model, then the program, then the libraries, and
// runs to the stop, so a test only reads results afterwards. The checks are EXPECT because gtest's
// ASSERT needs a function returning void, which a constructor is not; later steps therefore still
// run after a failed one.
struct ModelRun {
    ModelHarness h;
    StopReason stop = StopReason::None;

    ModelRun(const std::string &program, const std::string &arch,
             const std::vector<std::pair<std::string, std::map<std::string, std::string>>> &libs) {
        std::string error;
        EXPECT_TRUE(h.loadModel(models + "/riscv.so", error)) << error;
        HarnessOptions o;
        // Any arch other than "rv64" selects the 32-bit variant. The same string is part of the
        // program's file name, as in exit_points.rv64.elf.
        o.variant = arch == "rv64" ? "RV64GC" : "RV32GC";
        h.construct(o);
        EXPECT_TRUE(h.loadProgram(programs + "/" + program + "." + arch + ".elf", error)) << error;
        for (auto &[name, params] : libs)
            EXPECT_TRUE(h.attachLibrary(models + "/" + name + ".so", name, params, {}, error))
                << error;
        EXPECT_TRUE(h.attachLibrary(models + "/pk.so", "pk", {}, {}, error)) << error;
        stop = h.run(100000);
    }
    uint64_t symbol(const std::string &name) { return h.program().symbols.at(name); }
    uint64_t s0() { return h.reg("s0"); }
};

TEST(LibrariesOnModel, EachExitConditionStopsTheProgramWhereItSays) {
    // s0 counts the increments the program made before the instruction where the run ends;
    // that instruction may still run (one more) except at an opcode, which never runs.
    struct Case {
        const char *what;
        std::map<std::string, std::string> params;
        uint64_t s0;
        bool mayRun;
    } cases[] = {
        {"symbol", {{"symbol", "marker"}}, 1, true},
        {"opcode", {{"onOpcode", "0x12300013"}}, 2, false},
        {"terminate", {{"onTerminate", "1"}}, 2, true},
        {"write_tohost", {{"onWriteToHost", "1"}}, 3, true},
    };
    for (const char *arch : {"rv64", "rv32"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(arch) + " " + c.what);
            // Each case gets a fresh model and program, so s0 and the messages never carry over
            // from an earlier case.
            ModelRun r("exit_points", arch, {{"exitControl", c.params}});
            EXPECT_EQ(r.stop, StopReason::Finish) << r.h.messages;
            EXPECT_EQ(r.h.exitStatus, 0);
            EXPECT_EQ(r.h.errors, 0) << r.h.messages;
            EXPECT_NE(r.h.messages.find("EXIT_AT"), std::string::npos) << r.h.messages;
            EXPECT_GE(r.s0(), c.s0);
            // mayRun adds 0 or 1 to the limit: "symbol" accepts s0 of 1 or 2, while "opcode"
            // accepts exactly 2.
            EXPECT_LE(r.s0(), c.s0 + c.mayRun);
        }
        SCOPED_TRACE(std::string(arch) + " none");
        // The control run: the program's own exit status is 1, so the 0 seen in the cases above
        // comes from the exit condition and not from the program finishing by itself.
        ModelRun none("exit_points", arch, {});
        EXPECT_EQ(none.h.exitStatus, 1) << "without a condition the program exits with 1";
    }
}

// The register is given by number as text: 3 is gp, 28 is t3 and 10 is a0. The passing value
// depends on the register: 1 for gp and t3, but 0 for a0.
TEST(LibrariesOnModel, TheResultRegisterDecidesAtTheEcallBeforePk) {
    struct Case {
        const char *program;
        const char *reg;
        bool pass;
    } cases[] = {
        {"result_gp_1", "3", true},   {"result_gp_7", "3", false}, {"result_t3_1", "28", true},
        {"result_t3_7", "28", false}, {"result_a0_0", "10", true}, {"result_a0_1", "10", false},
    };
    for (const char *arch : {"rv64", "rv32"}) {
        for (const Case &c : cases) {
            SCOPED_TRACE(std::string(arch) + " " + c.program);
            ModelRun r(c.program, arch,
                       {{"exitControl", {{"ecallResultReg", c.reg}, {"onTerminate", "1"}}}});
            EXPECT_EQ(r.stop, StopReason::Finish) << r.h.messages;
            // The status is 0 for a failing verdict as well; pass and fail differ in the error
            // count and in the message id.
            EXPECT_EQ(r.h.exitStatus, 0);
            EXPECT_EQ(r.h.errors, c.pass ? 0 : 1) << r.h.messages;
            // pk is attached too, so a PK_EXIT message would mean the ecall had reached it instead
            // of ending the run first.
            EXPECT_EQ(r.h.messages.find("PK_EXIT"), std::string::npos) << "pk saw the ecall";
            EXPECT_NE(r.h.messages.find(c.pass ? "EXIT_PASS" : "EXIT_FAIL"), std::string::npos)
                << r.h.messages;
        }
    }
}

TEST(LibrariesOnModel, TheSignatureIsTakenAtTheWriteToHostCall) {
    for (const char *arch : {"rv64", "rv32"}) {
        for (const char *granule : {"4", "16"}) {
            SCOPED_TRACE(std::string(arch) + " granularity " + granule);
            // The process id keeps test processes running at the same time from sharing a file.
            // The four combinations here reuse the name one after another, which is why each
            // removes it at the end.
            std::filesystem::path file = std::filesystem::temp_directory_path() /
                                         ("sig-" + std::to_string(getpid()) + ".out");
            ModelRun r("signature", arch,
                       {{"signatureDump",
                         {{"SignatureFile", file.string()}, {"SignatureGranularity", granule}}}});
            EXPECT_EQ(r.h.exitStatus, 0) << r.h.messages;
            // The expected file is chosen by granularity alone, so rv64 and rv32 must produce the
            // same signature.
            std::ifstream got(file),
                want(std::string(ZLK_LIBRARY_EXPECTED_DIR) + "/signature." + granule);
            std::stringstream g, w;
            g << got.rdbuf();
            w << want.rdbuf();
            // A signature file that was never written reads as empty text, so it fails here
            // against a non-empty expected file.
            EXPECT_EQ(g.str(), w.str());
            std::filesystem::remove(file);
        }
    }
}

TEST(LibrariesOnModel, CustomZeroPrintsThroughCustomControl) {
    ModelRun r("custom", "rv64", {{"customControl", {}}});
    EXPECT_EQ(r.h.exitStatus, 0) << r.h.messages;
    // The stand-in puts what a library prints among the messages.
    EXPECT_NE(r.h.messages.find("Hello from custom-0\n"), std::string::npos) << r.h.messages;
    // The same program without the library shows that the status 0 above depends on customControl
    // handling the instruction.
    ModelRun without("custom", "rv64", {});
    EXPECT_EQ(without.h.exitStatus, 2) << "illegal without the library: the handler exits 2";
}

} // namespace
