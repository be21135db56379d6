// FIFO accesses of a translated model (model/fifo_processor.cpp) on a platform built in this
// process with the whole engine: a producer puts into a FIFO of depth 2 that a consumer takes
// from, with the blocking and the non-blocking forms. Each processor is run on its own, so that
// every hold and every wake-up is seen where it happens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/test_support.h"
#include "model/fifo_processor.h"
#include "platform/op.h"
#include "session/nets.h"
#include "session/op_session.h"
#include "vmi/vmi_ports.h"

namespace {

const std::string model = ZLK_FIFO_PROCESSOR;
// Where each program stops: a halt completes its instruction, so the next one (after the HALT at
// 0x1028 and 0x2020).
constexpr uint64_t PRODUCER_END = 0x102c, CONSUMER_END = 0x2024;

// One platform for the suite (a process starts one session): the first test runs the programs,
// the other only asks about ports.
struct FifoProcessors : ::testing::Test {
    static nlModuleP root;
    static nlFIFOP fifo;
    static nlProcessorP producer, consumer;

    static nlProcessorP processor(const char *name, const char *port, uint64_t base,
                                  const std::vector<uint32_t> &program) {
        nlBusP bus = opBusNew(root, (std::string(name) + "bus").c_str(), 32, nullptr, nullptr);
        const opBusConnection buses[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opFIFOConnection fifos[] = {{fifo, port}, {}};
        const opConnections connections = {buses, nullptr, nullptr, fifos};
        nlProcessorP cpu = opProcessorNew(root, model.c_str(), name, &connections, nullptr);
        const opBusConnection ram[] = {{bus, "sp1", base, base + 0xfff, 1, 0}, {}};
        const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
        nlMemoryP memory = opMemoryNew(root, (std::string(name) + "ram").c_str(), 7, 0xfff,
                                       &ramConnections, nullptr);
        EXPECT_TRUE(opMemoryWrite(memory, 0, program.data(), uint32_t(4 * program.size())));
        opProcessorPCSet(cpu, base);
        return cpu;
    }

    static void SetUpTestSuite() {
        opSessionInit(NL_OP_VERSION);
        root = opRootModuleNew(nullptr, "top", nullptr);
        fifo = opFIFONew(root, "f", 2, nullptr, nullptr);
        producer = processor(
            "producer", "out", 0x1000,
            {fifoCpuWord(FC_LI, 1, 0, 11), fifoCpuWord(FC_PUT, 1), fifoCpuWord(FC_LI, 1, 0, 22),
             fifoCpuWord(FC_PUT, 1), fifoCpuWord(FC_LI, 1, 0, 33), fifoCpuWord(FC_PUT, 1),
             fifoCpuWord(FC_LI, 1, 0, 44), fifoCpuWord(FC_PUTNB, 1, 1),
             fifoCpuWord(FC_LI, 1, 0, 55), fifoCpuWord(FC_PUTNB, 1, 2), fifoCpuWord(FC_HALT)});
        consumer = processor(
            "consumer", "in", 0x2000,
            {fifoCpuWord(FC_PEEK, 3), fifoCpuWord(FC_GET, 4), fifoCpuWord(FC_GET, 5),
             fifoCpuWord(FC_GETNB, 6, 1), fifoCpuWord(FC_GET, 7), fifoCpuWord(FC_PEEKNB, 2, 2),
             fifoCpuWord(FC_GET, 1), fifoCpuWord(FC_PEEKNB, 0, 3), fifoCpuWord(FC_HALT)});
        ASSERT_TRUE(producer && consumer);
        opRootModulePreSimulate(root);
    }
    static void TearDownTestSuite() { opSessionTerminate(); }

    static const fifoCpuState &state(nlProcessorP cpu) {
        return *static_cast<const fifoCpuState *>(static_cast<void *>(opProcessorData(cpu)));
    }
    static uint32_t filled() {
        nlFIFOInfo info = {};
        nlFIFOPortConnP conn = nullptr;
        for (nlFIFOPortConnP c = opFIFOPortConnNext(fifo, nullptr); c;
             c = opFIFOPortConnNext(fifo, c)) {
            conn = c;
        }
        nlConnGetInfoVMI(conn, &info);
        return info.filled;
    }
    // Runs a processor until it stops; where it stopped.
    static uint64_t run(nlProcessorP cpu) {
        EXPECT_EQ(opProcessorSimulate(cpu, 1000), uint32_t(NL_SR_HALT));
        return opProcessorPC(cpu);
    }
};

nlModuleP FifoProcessors::root;
nlFIFOP FifoProcessors::fifo;
nlProcessorP FifoProcessors::producer;
nlProcessorP FifoProcessors::consumer;

TEST_F(FifoProcessors, TranslatedCodePutsGetsAndPeeksAndWaitsForRoomAndForValues) {
    // Two puts fill the FIFO; the third holds the producer at that instruction.
    EXPECT_EQ(run(producer), 0x1014u);
    EXPECT_EQ(filled(), 2u);
    uint64_t held = opProcessorICount(producer);
    EXPECT_EQ(run(producer), 0x1014u) << "held: a second run does not move on";
    EXPECT_EQ(opProcessorICount(producer), held);

    // The consumer peeks and takes both values, finds the FIFO empty without waiting, and is held
    // at the next get.
    EXPECT_EQ(run(consumer), 0x2010u);
    const fifoCpuState &c = state(consumer);
    EXPECT_EQ(c.r[3], 11u) << "the peek saw the head";
    EXPECT_EQ(c.r[4], 11u) << "and left it for the get";
    EXPECT_EQ(c.r[5], 22u);
    EXPECT_EQ(c.f[1], 0u) << "a get that does not wait fails on an empty FIFO";
    EXPECT_EQ(filled(), 0u);

    // The gets woke the producer: its held put goes through, the next fits, the last does not.
    EXPECT_EQ(run(producer), PRODUCER_END);
    const fifoCpuState &p = state(producer);
    EXPECT_EQ(p.f[1], 1u);
    EXPECT_EQ(p.f[2], 0u) << "a put that does not wait fails on a full FIFO";
    EXPECT_EQ(filled(), 2u);

    // The put woke the consumer at its held get; then a peek that does not wait, a get, and a
    // peek of the empty FIFO.
    EXPECT_EQ(run(consumer), CONSUMER_END);
    EXPECT_EQ(c.r[7], 33u);
    EXPECT_EQ(c.f[2], 1u);
    EXPECT_EQ(c.r[2], 44u);
    EXPECT_EQ(c.r[1], 44u);
    EXPECT_EQ(c.f[3], 0u);
    EXPECT_EQ(filled(), 0u);
    EXPECT_EQ(c.r[6], 0u) << "the failed get wrote nothing";
}

// The platform lists a processor's FIFO ports as the model describes them.
TEST_F(FifoProcessors, ThePlatformFindsTheModelsFifoPorts) {
    std::vector<std::string> names;
    for (vmiFifoPortP p = opiProcessorFIFOPortNext(producer, nullptr); p;
         p = opiProcessorFIFOPortNext(producer, p)) {
        names.push_back(p->name);
    }
    EXPECT_EQ(names, (std::vector<std::string>{"in", "out"}));
    vmiFifoPortP out = opiProcessorFIFOPortByName(consumer, "out");
    ASSERT_TRUE(out);
    EXPECT_EQ(out->type, uint32_t(vmi_FIFO_OUTPUT));
    EXPECT_EQ(out->bits, 32u);
    EXPECT_EQ(opiProcessorFIFOPortByName(consumer, "nosuch"), nullptr);
}

// A platform of two processors whose root asks for gdb under the graphical debugger.
void twoProcessorsUnderTheGraphicalDebugger() {
    stdoutToStderr();
    opSessionInit(NL_OP_VERSION);
    nlModuleP root = opRootModuleNew(nullptr, "top", opParamBoolSet(nullptr, "gdbtavlin", true));
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    const opBusConnection buses[] = {
        {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
    const opConnections connections = {buses, nullptr, nullptr, nullptr};
    opProcessorNew(root, model.c_str(), "cpu0", &connections, nullptr);
    opProcessorNew(root, model.c_str(), "cpu1", &connections, nullptr);
    opRootModulePreSimulate(root);
}

// gdb under the graphical debugger debugs one processor: with two, the run ends listing them.
TEST(FifoProcessorsDeathTest, TheGraphicalDebuggerTakesOneProcessor) {
    EXPECT_EXIT(twoProcessorsUnderTheGraphicalDebugger(), testing::ExitedWithCode(1),
                "Error \\(OP_TMD\\) There are too many processors \\(2 when the maximum "
                "allowed is 1\\) to debug.\n"
                "Suggest using -debugprocessor no more than the maximum.\n"
                "(.|\n)*Candidate processors:\n    top/cpu0\n    top/cpu1\n");
}

} // namespace
