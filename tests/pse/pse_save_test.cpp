// Checkpoints of a platform with a peripheral built with the kit beside the RISC-V processor: the
// peripheral's threads wait for simulated time and on events, a delayed trigger is pending, the
// processor is held by a bus read that the peripheral answers late, and the model saves values of
// its own. A run saved in the middle and restored into a fresh platform must end as the run that
// was never interrupted.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include <unistd.h>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "core/pc_sched.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_construct.h"
#include "platform/nl_object.h"
#include "platform/op.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "session/save_restore.h"
#include "vmi/model_attrs.h"

namespace {

const std::string programs = ZLK_PSE_PROGRAMS;
const std::string peripherals = ZLK_PSE_PERIPHERALS;
constexpr uint64_t REGS = 0x10000000;

// The callback form of the stream kept in memory.
struct byteStream {
    std::string bytes;
    size_t at = 0;
};

bool writeBytes(const void *data, uint32_t count, void *handle) {
    auto *s = static_cast<byteStream *>(handle);
    s->bytes.append(static_cast<const char *>(data), count ? count : 1);
    return true;
}

bool readBytes(void *buffer, uint32_t count, void *handle) {
    auto *s = static_cast<byteStream *>(handle);
    uint32_t n = count ? count : 1;
    if (s->at + n > s->bytes.size()) {
        return false;
    }
    s->bytes.copy(static_cast<char *>(buffer), n, s->at);
    s->at += n;
    return true;
}

// What a run leaves behind.
struct Outcome {
    std::vector<uint32_t> peripheral; // the variables below, in order
    std::vector<uint32_t> cpu;        // rounds and results
    long double time = 0;
};

const char *const variables[] = {"ticks", "wakesA", "wakesB", "lateWakes", "slowReads", "stamp"};

// One platform: the processor with its memory, and the peripheral on the same bus.
struct Platform {
    nlModuleP root = nullptr;
    nlBusP bus = nullptr;
    nlProcessorP cpu = nullptr;
    nlPeripheralP saver = nullptr;

    std::string program;

    explicit Platform(const char *peripheralName = "saver", bool second = false,
                      const char *programName = "saver32")
        : program(peripherals + "/" + programName) {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        const opBusConnection ports[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections connections = {ports, nullptr, nullptr, nullptr};
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
        cpu = opProcessorNew(root, model, "cpu", &connections, params);
        const opBusConnection ram[] = {{bus, "sp1", 0, REGS - 1, 1, 0}, {}};
        const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ram", 7, REGS - 1, &ramConnections, nullptr);
        opProcessorApplicationLoad(cpu, (programs + "/save_cpu.elf").c_str(),
                                   NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0);
        saver = addSaver(peripheralName, REGS);
        if (second) {
            // Another of the same: its events have the same handles as the first's.
            addSaver("second", REGS + 0x100);
        }
        opRootModulePreSimulate(root);
    }
    ~Platform() { opSessionTerminate(); }

    nlPeripheralP addSaver(const char *name, uint64_t low) {
        nlPeripheralP p =
            opPeripheralNew(root, program.c_str(), name, nullptr, nullptr);
        bool declared = false;
        for (nlObjectP o = p->busPorts; o; o = o->next) {
            declared = declared || !strcmp(static_cast<nlBusPortP>(o)->name, "bport1");
        }
        if (!declared) {
            nlBusPortP port = nlBusPortNewObject();
            nlBusPortSetName(port, "bport1");
            port->type = NL_SLAVE;
            port->addrHi = 0xf;
            nlPeripheralAddBusPort(p, port);
        }
        opiPeripheralBusConnectSlave(p, bus, "bport1", low, low + 0xf);
        return p;
    }

    vmiProcessorP pse() { return static_cast<vmiProcessorP>(saver->vmiProc); }
    vmiProcessorP cpuCore() { return static_cast<vmiProcessorP>(cpu->vmiProc); }

    static uint64_t symbol(vmiProcessorP processor, const char *name) {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(processor, nullptr), name);
        return label ? ofdGetLabelAddr(label) : 0;
    }
    static uint32_t word(memDomain *domain, uint64_t address) {
        uint32_t value = 0;
        memReadNByteDomain(domain, address, &value, 4, nullptr, address, 0);
        return value;
    }
    uint32_t peripheralWord(const char *name) {
        uint64_t address = symbol(pse(), name);
        EXPECT_NE(address, 0u) << name;
        return word(pcGetDataDomain(pse()), address);
    }

    std::string runTo(double seconds) {
        return captureStdout([&] {
            opRootModuleSetSimulationStopTime(root, seconds);
            opRootModuleSimulate(root);
        });
    }

    Outcome outcome() {
        Outcome o;
        for (const char *v : variables) {
            o.peripheral.push_back(peripheralWord(v));
        }
        memDomain *domain = static_cast<memDomain *>(bus->domain);
        uint64_t rounds = symbol(cpuCore(), "rounds");
        for (uint32_t i = 0; i < 17; i++) {
            o.cpu.push_back(word(domain, rounds + 4 * i));
        }
        o.time = opiModuleCurrentTime(root);
        return o;
    }

    nlSaveRestoreStatus save(byteStream &stream) {
        nlSaveRestoreStatus status = NL_SAVE_ERROR;
        captureStdout([&] { status = opiRootModuleStateSave(root, writeBytes, &stream); });
        return status;
    }
    std::string restore(byteStream &stream, nlSaveRestoreStatus *status) {
        stream.at = 0;
        return captureStdout([&] { *status = opiRootModuleStateRestore(root, readBytes, &stream); });
    }
};

constexpr double SAVE_AT = 0.00045; // the processor waits for the second answer of SLOW
constexpr double END_AT = 0.003;

// The uninterrupted run, and the output of the run that is saved, up to the save and after it.
struct Reference {
    std::string whole, before, after;
    Outcome outcome;
    byteStream checkpoint;
    long double savedAt = 0;
    bool heldAtSave = false;
    // One file per process: ctest runs each test of this file as its own process, in parallel,
    // and each computes this reference.
    std::string file = ::testing::TempDir() + "pse_save_test." + std::to_string(getpid()) + ".state";
    ~Reference() { std::remove(file.c_str()); }
};

const Reference &reference() {
    static Reference r = [] {
        Reference r;
        {
            Platform p;
            r.whole = p.runTo(END_AT);
            r.outcome = p.outcome();
        }
        Platform p;
        r.before = p.runTo(SAVE_AT);
        r.savedAt = opiModuleCurrentTime(p.root);
        EXPECT_EQ(p.save(r.checkpoint), NL_SAVE_OK);
        r.heldAtSave = r.checkpoint.bytes.find("PSE_INITIATOR") != std::string::npos;
        captureStdout([&] {
            EXPECT_EQ(opRootModuleStateSaveFile(p.root, r.file.c_str()), NL_SAVE_OK);
        });
        r.after = p.runTo(END_AT);
        EXPECT_EQ(p.outcome().peripheral, r.outcome.peripheral) << "saving changes nothing";
        return r;
    }();
    return r;
}

TEST(PeripheralCheckpoint, ARestoredRunEndsAsTheRunThatWasNeverInterrupted) {
    const Reference &r = reference();
    ASSERT_NE(r.whole.find("tick 20 at 2000"), std::string::npos) << r.whole;
    EXPECT_EQ(r.before + r.after, r.whole);
    EXPECT_TRUE(r.heldAtSave) << "the save falls while the processor waits for the peripheral";
    ASSERT_GE(r.outcome.cpu[0], 3u) << "rounds of the processor";

    Platform fresh;
    nlSaveRestoreStatus status = NL_SAVE_ERROR;
    byteStream checkpoint = r.checkpoint;
    std::string restored = fresh.restore(checkpoint, &status);
    ASSERT_EQ(status, NL_SAVE_OK) << restored;
    EXPECT_EQ(opiModuleCurrentTime(fresh.root), r.savedAt);
    std::string after = fresh.runTo(END_AT);
    EXPECT_EQ(after, r.after) << "the same output from the save on";
    Outcome o = fresh.outcome();
    EXPECT_EQ(o.peripheral, r.outcome.peripheral) << "the same peripheral state";
    EXPECT_EQ(o.cpu, r.outcome.cpu) << "the same answers to the processor";
    EXPECT_EQ(o.time, r.outcome.time) << "the same simulated time";
}

// Runs a platform to the end; runs another, saving it on the way; restores the save into a third
// and runs that to the end. The output after the save must be the same from either.
void expectTheSameRunFromTheSave(bool second, const char *program) {
    std::string whole, after;
    byteStream checkpoint;
    {
        Platform p("saver", second, program);
        whole = p.runTo(END_AT);
    }
    {
        Platform p("saver", second, program);
        std::string before = p.runTo(SAVE_AT);
        ASSERT_EQ(p.save(checkpoint), NL_SAVE_OK);
        after = p.runTo(END_AT);
        ASSERT_EQ(before + after, whole);
    }
    Platform fresh("saver", second, program);
    nlSaveRestoreStatus status = NL_SAVE_ERROR;
    std::string restored = fresh.restore(checkpoint, &status);
    ASSERT_EQ(status, NL_SAVE_OK) << restored;
    EXPECT_NE(restored.find("results 1 2"), std::string::npos)
        << "the model's element and absent element came back\n"
        << restored;
    EXPECT_EQ(fresh.runTo(END_AT), after);
}

// Two peripherals of one program: each gets its own threads back on its own events.
TEST(PeripheralCheckpoint, EachPeripheralGetsItsOwnEventsBack) {
    expectTheSameRunFromTheSave(true, "saver32");
}

// A 64-bit peripheral program: addresses and sizes of the calls are 64 bits wide.
TEST(PeripheralCheckpoint, A64BitPeripheralIsRestoredAlike) {
    expectTheSameRunFromTheSave(false, "saver64");
}

// The platform interface's file form: a second save at the same point, restored from its file.
TEST(PeripheralCheckpoint, AStateFileCarriesThePeripheralToo) {
    const Reference &r = reference();
    Platform fresh;
    nlSaveRestoreStatus status = NL_SAVE_ERROR;
    std::string restored =
        captureStdout([&] { status = opRootModuleStateRestoreFile(fresh.root, r.file.c_str()); });
    ASSERT_EQ(status, NL_SAVE_OK) << restored;
    EXPECT_EQ(fresh.runTo(END_AT), r.after);
    EXPECT_EQ(fresh.outcome().peripheral, r.outcome.peripheral);
}

// The model's callbacks: the first phase before the memories are restored, the second after;
// an element saved without data comes back absent and leaves the program's buffer alone.
TEST(PeripheralCheckpoint, TheModelGetsBackWhatItSaved) {
    const Reference &r = reference();
    Platform fresh;
    nlSaveRestoreStatus status = NL_SAVE_ERROR;
    byteStream checkpoint = r.checkpoint;
    std::string restored = fresh.restore(checkpoint, &status);
    ASSERT_EQ(status, NL_SAVE_OK) << restored;
    uint32_t ticksAtSave = fresh.peripheralWord("ticks");
    EXPECT_EQ(ticksAtSave, 4u);
    EXPECT_NE(restored.find("restore first: 4 ticks (result 1)"), std::string::npos) << restored;
    uint32_t stamp = fresh.peripheralWord("stamp");
    EXPECT_NE(stamp, 0u);
    EXPECT_EQ(fresh.peripheralWord("restoredStamp"), stamp);
    EXPECT_EQ(fresh.peripheralWord("restoredTicks"), ticksAtSave);
    EXPECT_EQ(fresh.peripheralWord("presentResult"), 1u);
    EXPECT_EQ(fresh.peripheralWord("absentResult"), 2u);
    EXPECT_EQ(fresh.peripheralWord("absentBuffer"), 0xabcdu);
}

// Outside the model's callbacks the calls are refused with an error naming the function.
TEST(PeripheralCheckpoint, SavingOutsideTheCallbacksIsRefused) {
    const Reference &r = reference();
    EXPECT_NE(r.before.find("(PP_SNA) bhmSave must be called when context save is active"),
              std::string::npos)
        << r.before;
    EXPECT_NE(r.before.find("(PP_RNA) bhmRestore must be called when context restore is active"),
              std::string::npos);
    Platform p;
    p.runTo(0.0002);
    EXPECT_EQ(p.peripheralWord("outsideSave"), 0u);
    EXPECT_EQ(p.peripheralWord("outsideRestore"), 0u);
}

// A checkpoint cut short fails the restore; nothing crashes.
TEST(PeripheralCheckpoint, ACheckpointCutShortIsRefused) {
    const Reference &r = reference();
    size_t peripheralPart = r.checkpoint.bytes.find("PSE_NO_INITIATOR");
    ASSERT_NE(peripheralPart, std::string::npos);
    for (size_t cut : {peripheralPart, r.checkpoint.bytes.size() - 20}) {
        Platform fresh;
        byteStream checkpoint;
        checkpoint.bytes = r.checkpoint.bytes.substr(0, cut);
        nlSaveRestoreStatus status = NL_SAVE_OK;
        fresh.restore(checkpoint, &status);
        EXPECT_EQ(status, NL_SAVE_ERROR) << "cut at " << cut;
    }
}

// A checkpoint of another peripheral ends the restore with a message naming what differs.
TEST(PeripheralCheckpoint, ACheckpointOfAnotherPeripheralIsRefused) {
    const Reference &r = reference();
    EXPECT_EXIT(
        {
            stdoutToStderr();
            Platform other("other");
            byteStream checkpoint = r.checkpoint;
            nlSaveRestoreStatus status = NL_SAVE_OK;
            opiRootModuleStateRestore(other.root, readBytes, &checkpoint);
            (void)status;
        },
        ::testing::ExitedWithCode(1), "Expected .* but found .*saver");
}

} // namespace
