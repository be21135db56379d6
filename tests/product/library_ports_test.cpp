// Ports an extension library declares are ports of its processor, which a platform wires like
// the model's own: a library's bus port gets the bus's domain, its FIFO port the FIFO and its net
// port the net's writes. The platform is built in this process with the whole engine and the
// built-in RISC-V model; the library reads a word through its bus when its net is written and
// puts it into its FIFO.
#include <gtest/gtest.h>

#include <string>

#include "builtin_images.h"
#include "platform/op.h"
#include "session/nets.h"
#include "session/op_net.h"
#include "session/op_session.h"
#include "vmi/model_attrs.h"

namespace {

template <class Port, class Next> std::string names(nlProcessorP cpu, Next next) {
    std::string all;
    auto object = reinterpret_cast<nlObjectP>(cpu);
    for (Port port = next(object, nullptr); port; port = next(object, port)) {
        all += std::string(opObjectName(reinterpret_cast<nlObjectP>(port))) + " ";
    }
    return all;
}

TEST(LibraryPorts, APlatformWiresTheBusFifoAndNetPortsOfALibrary) {
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
    const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                     MDL_PROCESSOR, 0, NL_VLNV_PRINT);
    // A library with bus ports comes before any bus connection of its processor.
    nlProcessorP cpu =
        opProcessorNew(root, model, "cpu", nullptr, opParamEnumSet(nullptr, "variant", "RV32I"));
    ASSERT_TRUE(cpu);
    ASSERT_TRUE(opProcessorExtensionNew(cpu, ZLK_PORT_LIBRARY, "ports", nullptr));
    EXPECT_TRUE(opProcessorBusConnect(cpu, bus, "INSTRUCTION"));
    EXPECT_TRUE(opProcessorBusConnect(cpu, bus, "DATA"));

    EXPECT_NE(names<nlBusPortP>(cpu, opObjectBusPortNext).find("LibraryBus "), std::string::npos);
    EXPECT_NE(names<nlFIFOPortP>(cpu, opObjectFIFOPortNext).find("LibraryFifo "),
              std::string::npos);
    EXPECT_NE(names<nlNetPortP>(cpu, opObjectNetPortNext).find("LibraryKick "), std::string::npos);

    // The library's bus sees a memory of its own, not the processor's.
    nlBusP side = opBusNew(root, "side", 32, nullptr, nullptr);
    const opBusConnection sideRam[] = {{side, "sp1", 0, 0xfff, 1, 0}, {}};
    const opConnections sideConnections = {sideRam, nullptr, nullptr, nullptr};
    nlMemoryP memory = opMemoryNew(root, "sideram", 7, 0xfff, &sideConnections, nullptr);
    const opBusConnection ram[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
    const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
    opMemoryNew(root, "ram", 7, 0xffffffff, &ramConnections, nullptr);
    EXPECT_TRUE(opProcessorBusConnect(cpu, side, "LibraryBus"));
    nlFIFOP fifo = opFIFONew(root, "words", 4, nullptr, nullptr);
    nlFIFOPortConnP conn = opProcessorFIFOConnect(cpu, fifo, "LibraryFifo");
    EXPECT_TRUE(conn);
    nlNetP kick = opNetNew(root, "kick", nullptr, nullptr);
    EXPECT_TRUE(opObjectNetConnect(reinterpret_cast<nlObjectP>(cpu), kick, "LibraryKick"));
    opRootModulePreSimulate(root);
    EXPECT_EQ(opErrors(), 0u);

    const uint32_t words[2] = {0x600dcafe, 0x12345678};
    ASSERT_TRUE(opMemoryWrite(memory, 0x100, words, sizeof words));
    opNetWrite(kick, 0x104);
    opNetWrite(kick, 0x100);
    uint32_t out = 0;
    ASSERT_TRUE(nlConnGetVMI(conn, &out));
    EXPECT_EQ(out, 0x12345678u);
    ASSERT_TRUE(nlConnGetVMI(conn, &out));
    EXPECT_EQ(out, 0x600dcafeu);
    EXPECT_FALSE(nlConnGetVMI(conn, &out));
    EXPECT_EQ(opErrors(), 0u);
    opSessionTerminate();
}

} // namespace
