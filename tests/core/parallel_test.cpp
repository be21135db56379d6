// Platforms of several built-in RISC-V processors sharing one memory, run serially and on host
// threads (programs/harts.S). Each run happens in a child process, as a process holds one
// session, and reports the shared words it ends with and everything it printed.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "core/pc_ext.h"
#include "platform/nl_query.h"
#include "platform/op.h"
#include "vmi/model_attrs.h"
#include "session/op_session.h"

namespace {

const std::string programs = ZLK_PARALLEL_PROGRAMS;

// Addresses fixed by the link (-Tdata=0x8000).
constexpr uint64_t LOCK = 0x8000, COUNTER = 0x8004, AMOCOUNT = 0x8008, RESULTS = 0x8020;
constexpr uint32_t MAX_HARTS = 8;

struct Outcome {
    bool ok = false;
    uint32_t counter = 0, amocount = 0, lock = 0;
    uint32_t results[MAX_HARTS] = {};
    uint64_t icounts[MAX_HARTS] = {};
    std::string output;
};

struct Platform {
    std::string program;
    uint32_t harts;
    uint32_t threads; // 0: serial
    uint32_t options = 0;
    bool races = false; // detect races between the processors
    bool isync = false; // every processor's program code runs synchronously
    std::string vcd = {};    // the quantum trace written, or compared with
    double diffTime = -1;    // with the trace: the slice whose run is compared for races
};

struct Raw {
    uint32_t counter, amocount, lock;
    uint32_t results[MAX_HARTS];
    uint64_t icounts[MAX_HARTS];
};

[[noreturn]] void runChild(const Platform &s, int resultFd) {
    // The suspension counts, printed when the scheduler is freed, show the threads at work.
    setenv("CORVANE_DBG_THREAD", "4", 1);
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlParamP rootParams = nullptr;
    if (s.threads) {
        rootParams = opParamUns32Set(rootParams, "parallelthreads", s.threads);
        rootParams = opParamUns32Set(rootParams, "parallelopt", s.options);
    }
    if (!s.vcd.empty()) {
        rootParams = opParamStringSet(rootParams, "quantumtracefile", s.vcd.c_str());
    }
    if (s.diffTime >= 0) {
        rootParams = opParamDoubleSet(rootParams, "quantumdifftime", s.diffTime);
    }
    nlModuleP root = opRootModuleNew(nullptr, "top", rootParams);
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    const opBusConnection ramBuses[] = {{bus, "sp1", 0, 0xfffff, 1, 0}, {}};
    const opConnections ramConnections = {ramBuses, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, 0xfffff, &ramConnections, nullptr);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    std::vector<nlProcessorP> cpus;
    for (uint32_t i = 0; i < s.harts; i++) {
        const opBusConnection cpuBuses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections cpuConnections = {cpuBuses, nullptr, nullptr, nullptr};
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32IMAC");
        params = opParamBoolSet(params, "defaultsemihost", true);
        params = opParamUns32Set(params, "mhartid", i);
        std::string name = "cpu" + std::to_string(i);
        nlProcessorP cpu = opProcessorNew(root, model, name.c_str(), &cpuConnections, params);
        opProcessorApplicationLoad(cpu, (programs + "/" + s.program).c_str(),
                                   NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0);
        cpus.push_back(cpu);
    }
    opRootModulePreSimulate(root);
    if (s.isync) {
        for (uint32_t i = 0; i < s.harts; i++) {
            std::string path = "cpu" + std::to_string(i) + "/isync";
            const char *argv[] = {"isync", "-addresslo", "0x1000", "-addresshi", "0x1fff"};
            opCommandStringCall(root, path.c_str(), 5, argv);
        }
    }
    if (s.races) {
        pcExtAddRaceCheckCallbacks(reinterpret_cast<pcSchedRoot *>(nlModuleSchedRoot(root)));
    }
    opRootModuleSimulate(root);
    Raw raw = {};
    opBusRead(bus, nullptr, COUNTER, &raw.counter, 4);
    opBusRead(bus, nullptr, AMOCOUNT, &raw.amocount, 4);
    opBusRead(bus, nullptr, LOCK, &raw.lock, 4);
    opBusRead(bus, nullptr, RESULTS, raw.results, sizeof raw.results);
    for (uint32_t i = 0; i < s.harts; i++) {
        raw.icounts[i] = opProcessorICount(cpus[i]);
    }
    fflush(stdout);
    if (write(resultFd, &raw, sizeof raw) != (ssize_t)sizeof raw) {
        _exit(3);
    }
    opSessionTerminate();
    fflush(stdout);
    _exit(0);
}

std::string drain(int fd) {
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) {
        text.append(buffer, (size_t)n);
    }
    return text;
}

Outcome run(const Platform &s) {
    int results[2], output[2];
    EXPECT_EQ(pipe(results), 0);
    EXPECT_EQ(pipe(output), 0);
    fflush(stdout);
    pid_t child = fork();
    if (child == 0) {
        close(results[0]);
        close(output[0]);
        dup2(output[1], 1);
        dup2(output[1], 2);
        runChild(s, results[1]);
    }
    close(results[1]);
    close(output[1]);
    Outcome o;
    o.output = drain(output[0]);
    std::string bytes = drain(results[0]);
    close(results[0]);
    close(output[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Raw raw = {};
    if (bytes.size() == sizeof raw && WIFEXITED(status) && WEXITSTATUS(status) == 0) {
        memcpy(&raw, bytes.data(), sizeof raw);
        o.ok = true;
        o.counter = raw.counter;
        o.amocount = raw.amocount;
        o.lock = raw.lock;
        memcpy(o.results, raw.results, sizeof o.results);
        memcpy(o.icounts, raw.icounts, sizeof o.icounts);
    }
    return o;
}

TEST(ParallelSimulation, IndependentProgramsGiveTheSerialResults) {
    struct Case {
        uint32_t harts, threads, options;
    } cases[] = {{2, 2, 0}, {4, 4, 0}, {8, 0xffffffffu, 0}, {4, 2, 4}, {3, 2, 2}, {8, 4, 1}};
    for (const Case &c : cases) {
        SCOPED_TRACE("harts " + std::to_string(c.harts) + " threads " +
                     std::to_string(c.threads) + " options " + std::to_string(c.options));
        Outcome serial = run({"independent.elf", c.harts, 0});
        Outcome parallel = run({"independent.elf", c.harts, c.threads, c.options});
        ASSERT_TRUE(serial.ok) << serial.output;
        ASSERT_TRUE(parallel.ok) << parallel.output;
        // Translation asked for by the threads ran alone.
        EXPECT_NE(parallel.output.find("REASON PCTSR_MORPH "), std::string::npos)
            << parallel.output;
        EXPECT_EQ(serial.output.find("REASON PCTSR_MORPH "), std::string::npos) << serial.output;
        for (uint32_t i = 0; i < c.harts; i++) {
            EXPECT_NE(serial.results[i], 0u) << "hart " << i;
            EXPECT_EQ(parallel.results[i], serial.results[i]) << "hart " << i;
            EXPECT_EQ(parallel.icounts[i], serial.icounts[i]) << "hart " << i;
        }
        for (uint32_t i = c.harts; i < MAX_HARTS; i++) {
            EXPECT_EQ(parallel.results[i], 0u);
        }
    }
}

TEST(ParallelSimulation, LockProtectedCounterHasTheRightTotal) {
    for (uint32_t harts : {2u, 4u, 8u}) {
        SCOPED_TRACE("harts " + std::to_string(harts));
        Outcome o = run({"counter.elf", harts, 0xffffffffu});
        ASSERT_TRUE(o.ok) << o.output;
        // The atomics of the threads were run one thread at a time.
        EXPECT_NE(o.output.find("REASON PCTSR_ATOMIC_ASYNC"), std::string::npos) << o.output;
        EXPECT_EQ(o.counter, harts * ZLK_PARALLEL_ITER);
        EXPECT_EQ(o.amocount, harts * ZLK_PARALLEL_ITER);
        EXPECT_EQ(o.lock, 0u);
    }
}

// Branches resolved while the other thread runs: resolving patches translated code, which the
// thread does alone.
TEST(ParallelSimulation, UnsynchronisedSharingRunsAsSerially) {
    Outcome serial = run({"sharing.elf", 2, 0});
    Outcome parallel = run({"sharing.elf", 2, 2});
    ASSERT_TRUE(serial.ok) << serial.output;
    ASSERT_TRUE(parallel.ok) << parallel.output;
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(parallel.icounts[i], serial.icounts[i]) << "hart " << i;
    }
}

TEST(ParallelSimulation, SerialLockProtectedCounterHasTheRightTotal) {
    Outcome o = run({"counter.elf", 4, 0});
    ASSERT_TRUE(o.ok) << o.output;
    EXPECT_EQ(o.counter, 4u * ZLK_PARALLEL_ITER);
    EXPECT_EQ(o.amocount, 4u * ZLK_PARALLEL_ITER);
}

std::string readFileText(const std::string &path) {
    std::ifstream in(path);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

size_t occurrences(const std::string &text, const std::string &what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) {
        n++;
    }
    return n;
}

TEST(RaceDetection, ReportsTheUnsynchronisedPairsOnce) {
    for (uint32_t threads : {0u, 2u}) {
        SCOPED_TRACE("threads " + std::to_string(threads));
        Platform s{"races.elf", 2, threads};
        s.races = true;
        Outcome o = run(s);
        ASSERT_TRUE(o.ok) << o.output;
        // Each access is made three times; the pairs are reported at their first meeting.
        // cpu1 writes `shared` after cpu0 did: both writers are suggested.
        EXPECT_EQ(occurrences(o.output, "Found W/W race between:"), 1u) << o.output;
        // cpu1 reads `flag` that cpu0 wrote: only the writer is suggested.
        EXPECT_EQ(occurrences(o.output, "Found R/W race between:"), 1u) << o.output;
        EXPECT_EQ(occurrences(o.output, "    or:"), 1u) << o.output;
        EXPECT_NE(o.output.find("(accesses 0x800c:0x800f)"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("(accesses 0x8010:0x8013)"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(": sw "), std::string::npos) << o.output;
        EXPECT_NE(o.output.find(": lw "), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("icountceiling --value"), std::string::npos) << o.output;
        EXPECT_NE(o.output.find("isetmessagepoint -message \"Found R/W race between\""),
                  std::string::npos)
            << o.output;
    }
}

TEST(RaceDetection, LockProtectedProgramIsSilentOnceItsCodeIsSynchronous) {
    Platform plain{"counter.elf", 2, 0xffffffffu};
    plain.races = true;
    Outcome o = run(plain);
    ASSERT_TRUE(o.ok) << o.output;
    EXPECT_NE(o.output.find("race between"), std::string::npos)
        << "the detector sees the lock and the counter shared by both processors";
    // A suggestion already made is marked as such.
    EXPECT_NE(o.output.find("(already reported)"), std::string::npos) << o.output;

    Platform synced = plain;
    synced.isync = true;
    o = run(synced);
    ASSERT_TRUE(o.ok) << o.output;
    EXPECT_EQ(o.output.find("race between"), std::string::npos) << o.output;
    EXPECT_EQ(o.counter, 2u * ZLK_PARALLEL_ITER);
}

// The instructions each processor ran on its own thread in each slice, as the quantum trace of a
// parallel run records them: the values of Quantum_Thread_IC by processor, one list per slice.
std::map<std::string, std::vector<uint64_t>> threadCounts(const std::string &path) {
    std::ifstream in(path);
    std::map<std::string, std::string> idOf; // identifier -> processor
    std::map<std::string, std::vector<uint64_t>> counts;
    std::string line, scope;
    while (std::getline(in, line)) {
        std::istringstream words(line);
        std::string first;
        words >> first;
        if (first == "$scope") {
            std::string kind;
            words >> kind >> scope;
        } else if (first == "$var") {
            std::string type, width, id, name;
            words >> type >> width >> id >> name;
            if (name == "Quantum_Thread_IC") {
                idOf[id] = scope;
            }
        } else if (first[0] == '#') {
            for (auto &c : counts) {
                c.second.push_back(c.second.empty() ? 0 : c.second.back());
            }
            for (auto &[id, cpu] : idOf) {
                counts.try_emplace(cpu, std::vector<uint64_t>{0});
            }
        } else if (first[0] == 'b') {
            std::string id;
            words >> id;
            if (idOf.count(id)) {
                counts[idOf[id]].back() = std::stoull(first.substr(1), nullptr, 2);
            }
        }
    }
    return counts;
}

// A parallel run records the instructions each processor ran on its own thread; a run compared
// with the trace ends once the chosen slice has been analysed, where it matches or where it
// first differs, however many slices the trace holds.
TEST(QuantumTrace, ParallelRunsRecordThreadCountsAndCompareRunsEnd) {
    char dir[] = "/tmp/zlk_quantum_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string vcd = std::string(dir) + "/q.vcd";
    Platform writing{"independent.elf", 2, 2};
    writing.vcd = vcd;
    Outcome w = run(writing);
    ASSERT_TRUE(w.ok) << w.output;
    auto counts = threadCounts(vcd);
    ASSERT_EQ(counts.size(), 2u) << readFileText(vcd);
    for (auto &[cpu, perSlice] : counts) {
        ASSERT_GT(perSlice.size(), 8u) << cpu;
        uint64_t total = 0;
        for (uint64_t n : perSlice) {
            total += n;
        }
        // Slices of 1 ms at 100 MIPS: a full slice on the thread is 100,000 instructions.
        EXPECT_EQ(perSlice[3], 100000u) << cpu;
        EXPECT_GE(total, w.icounts[0] - 100000) << cpu;
    }

    Platform same = writing;
    same.diffTime = 0.005;
    Outcome c = run(same);
    ASSERT_TRUE(c.ok) << c.output;
    EXPECT_NE(c.output.find("(PC_QTCB) Quantum compare started for quantum at 0.005"),
              std::string::npos)
        << c.output;
    EXPECT_NE(c.output.find("(PC_QTCS) Quantum compare succeeded"), std::string::npos)
        << c.output;
    // Each processor stopped at the count recorded for the slice under analysis.
    for (uint32_t i = 0; i < 2; i++) {
        EXPECT_EQ(c.icounts[i], 600000u) << "hart " << i << "\n" << c.output;
    }

    Platform other{"sharing.elf", 2, 2};
    other.vcd = vcd;
    other.diffTime = 0.005;
    Outcome d = run(other);
    EXPECT_NE(d.output.find("(PC_QTCF) Quantum compare failed"), std::string::npos) << d.output;

    remove(vcd.c_str());
    rmdir(dir);
}

// Processors that share memory without synchronising, compared with their own trace in a slice
// where both store: each runs to the count the trace recorded for it in the slice while the
// other waits at its own, so that the accesses of both are seen, and the analysis of the slice
// ends the run.
TEST(RaceDetection, AnalysedSliceSeesEveryProcessorUpToItsRecordedCount) {
    char dir[] = "/tmp/zlk_quantum_XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    Platform sharing{"sharing.elf", 2, 2};
    sharing.vcd = std::string(dir) + "/q.vcd";
    Outcome s = run(sharing);
    ASSERT_TRUE(s.ok) << s.output;
    sharing.diffTime = 0.002;
    Outcome r = run(sharing);
    ASSERT_TRUE(r.ok) << r.output;
    EXPECT_NE(r.output.find("(PC_QTCB) Quantum compare started for quantum at 0.002"),
              std::string::npos)
        << r.output;
    // cpu0 and cpu1 both store `shared`; cpu0 stores `flag`, which cpu1 reads.
    EXPECT_EQ(occurrences(r.output, "Found W/W race between:"), 1u) << r.output;
    EXPECT_EQ(occurrences(r.output, "Found R/W race between:"), 1u) << r.output;
    EXPECT_NE(r.output.find("(accesses 0x800c:0x800f)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("(accesses 0x8010:0x8013)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Info (PC_QTCR) 2 race conditions detected"), std::string::npos)
        << r.output;
    EXPECT_EQ(r.output.find("(PC_QTCS)"), std::string::npos) << r.output;
    for (uint32_t i = 0; i < 2; i++) {
        // Slices of 100,000 instructions; the analysed one is the third.
        EXPECT_EQ(r.icounts[i], 300000u) << "hart " << i << "\n" << r.output;
        EXPECT_LT(r.icounts[i], s.icounts[i]) << "the run ends after the analysed slice";
    }
    remove(sharing.vcd.c_str());
    rmdir(dir);
}

TEST(RaceDetection, OneProcessorAloneNeverRaces) {
    Platform s{"races.elf", 1, 0};
    s.races = true;
    Outcome o = run(s);
    ASSERT_TRUE(o.ok) << o.output;
    EXPECT_EQ(o.output.find("race between"), std::string::npos) << o.output;
}

} // namespace
