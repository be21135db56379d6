// A UART built with the kit (programs/uart_bus.c) on the bus beside the RISC-V processor: its
// serial channel listens on 127.0.0.1, a client sends a line, and the processor's program
// (programs/uart_echo.S) reads each byte from the UART's registers through the bus and writes it
// back, so the client receives the echo. The session is recorded; replayed without a client it
// gives the same output at the same instruction count and simulated time.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_object.h"
#include "platform/nl_param.h"
#include "platform/op.h"
#include "session/op_session.h"
#include "vmi/model_attrs.h"

namespace {

const std::string uartProgram = std::string(ZLK_PSE_UART) + "/uart_bus/pse.pse";
const std::string echoProgram = std::string(ZLK_PSE_PROGRAMS) + "/uart_echo.elf";
constexpr uint64_t UART = 0x10000000;
constexpr uint64_t STACK = 0x20000000;

// ---------------------------------------------------------------------------------------------
// The client.

uint32_t waitForPortFile(const std::string &path) {
    for (int i = 0; i < 2000; i++) {
        std::string text = readFile(path);
        if (!text.empty()) {
            return uint32_t(std::stoul(text));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return 0;
}

// Connects to the port the channel announces, sends the chunks with a pause between them and
// collects the echo.
struct Client {
    std::thread thread;
    std::string echoed;

    void start(const std::string &portFile, std::vector<std::string> chunks, size_t expect) {
        thread = std::thread([this, portFile, chunks, expect] {
            uint32_t port = waitForPortFile(portFile);
            int fd = socket(AF_INET, SOCK_STREAM, 0);
            sockaddr_in where{};
            where.sin_family = AF_INET;
            where.sin_port = htons(uint16_t(port));
            where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            if (!port || connect(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
                close(fd);
                return;
            }
            // A test that goes wrong fails instead of waiting for ever.
            timeval limit = {20, 0};
            setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
            for (const std::string &chunk : chunks) {
                send(fd, chunk.data(), chunk.size(), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            char buffer[256];
            while (echoed.size() < expect) {
                ssize_t n = recv(fd, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                echoed.append(buffer, size_t(n));
            }
            close(fd);
        });
    }
    void join() {
        if (thread.joinable()) {
            thread.join();
        }
    }
    ~Client() { join(); }
};

// ---------------------------------------------------------------------------------------------
// The platform.

// What one run ended with.
struct Outcome {
    std::string sent;  // what the UART sent, as the peripheral kept it
    uint32_t echoed;   // the program's count
    uint64_t icount;   // the processor's instructions
    double time;       // simulated seconds at the end
    std::string printed;
};

struct UartEcho : ::testing::Test {
    TempDir dir;
    nlModuleP root = nullptr;
    nlProcessorP cpu = nullptr;
    nlPeripheralP uart = nullptr;
    nlBusP bus = nullptr;

    void TearDown() override { end(); }

    // The processor with its program and memory below the UART and its stack above, the UART's
    // slave port on the bus, and the UART's text and boolean parameters.
    void start(const std::vector<std::pair<const char *, std::string>> &texts,
               const std::vector<const char *> &flags = {}) {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        const opBusConnection ports[] = {
            {bus, "INSTRUCTION", 0, 0, 0, 0}, {bus, "DATA", 0, 0, 0, 0}, {}};
        const opConnections connections = {ports, nullptr, nullptr, nullptr};
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        nlParamP params = opParamEnumSet(nullptr, "variant", "RV32I");
        params = opParamBoolSet(params, "defaultsemihost", true);
        cpu = opProcessorNew(root, model, "cpu", &connections, params);
        ASSERT_TRUE(cpu);
        const opBusConnection ram[] = {{bus, "sp1", 0, UART - 1, 1, 0}, {}};
        const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ram", 7, UART - 1, &ramConnections, nullptr);
        // The proxy kernel puts the stack at the top of writable memory: above the UART.
        const opBusConnection stack[] = {{bus, "sp1", STACK, STACK + 0xffff, 1, 0}, {}};
        const opConnections stackConnections = {stack, nullptr, nullptr, nullptr};
        opMemoryNew(root, "stack", 7, 0xffff, &stackConnections, nullptr);
        ASSERT_TRUE(opProcessorApplicationLoad(cpu, echoProgram.c_str(),
                                               NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        uart = opPeripheralNew(root, uartProgram.c_str(), "uart", nullptr, nullptr);
        ASSERT_TRUE(uart);
        ASSERT_TRUE(opPeripheralBusConnectSlave(uart, bus, "bport1", UART, UART + 7));
        for (const auto &[name, value] : texts) {
            opiParamStringOverride(uart, name, value.c_str());
        }
        for (const char *name : flags) {
            opiParamBoolOverride(uart, name, true);
        }
    }
    void end() {
        if (root) {
            opSessionTerminate();
            root = nullptr;
        }
    }

    Outcome run() {
        Outcome o{};
        o.printed = captureStdout([&] {
            opRootModulePreSimulate(root);
            opRootModuleSimulate(root);
        });
        o.icount = opProcessorICount(cpu);
        o.time = opModuleCurrentTime(root);
        vmiProcessorP core = static_cast<vmiProcessorP>(uart->vmiProc);
        uint32_t bytes = symbolWord(core, pcGetDataDomain(core), "sentBytes");
        o.sent.assign(bytes < 256 ? bytes : 256, '\0');
        read(core, pcGetDataDomain(core), "sent", o.sent.data(), o.sent.size());
        vmiProcessorP cpuCore = static_cast<vmiProcessorP>(cpu->vmiProc);
        o.echoed = symbolWord(cpuCore, static_cast<memDomain *>(bus->domain), "echoed");
        return o;
    }

    static void read(vmiProcessorP processor, memDomain *domain, const char *name, void *data,
                     size_t bytes) {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(processor, nullptr), name);
        ASSERT_TRUE(label) << name;
        uint64_t address = ofdGetLabelAddr(label);
        memReadNByteDomain(domain, address, data, bytes, nullptr, address, 0);
    }
    static uint32_t symbolWord(vmiProcessorP processor, memDomain *domain, const char *name) {
        uint32_t value = 0;
        read(processor, domain, name, &value, sizeof value);
        return value;
    }
};

TEST_F(UartEcho, TheProgramEchoesAClientThroughTheBusAndTheReplayMatches) {
    std::string portFile = dir.file("port"), log = dir.file("uart.log");
    start({{"portFile", portFile}, {"record", log}});
    Client client;
    client.start(portFile, {"hel", "lo\n"}, 6);
    Outcome live = run();
    client.join();
    ASSERT_EQ(client.echoed, "hello\n") << live.printed;
    EXPECT_EQ(live.sent, "hello\n");
    EXPECT_EQ(live.echoed, 6u) << "one echo per byte read through the bus";
    EXPECT_GT(live.icount, 0u);
    std::string recorded = readFile(log);
    EXPECT_EQ(recorded.rfind("ZLK2\ntop/uart\n", 0), 0u) << recorded;
    EXPECT_NE(recorded.find(" 78 "), std::string::npos) << recorded;
    end();

    // No client: the input comes from the file, the echo goes to an output file.
    start({{"portFile", dir.file("port2")}, {"replay", log}, {"outfile", dir.file("out")}},
          {"connectnonblocking"});
    Outcome replayed = run();
    EXPECT_EQ(replayed.sent, live.sent) << replayed.printed;
    EXPECT_EQ(readFile(dir.file("out")), "hello\n");
    EXPECT_EQ(replayed.echoed, live.echoed);
    EXPECT_EQ(replayed.icount, live.icount) << "the bytes arrive at the same instructions";
    EXPECT_EQ(replayed.time, live.time);
}

} // namespace
