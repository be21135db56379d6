// Serial channels of a peripheral program on the whole engine: a UART-like program built with the
// kit (kit/uart.c) runs on the built-in peripheral-program model and echoes what it reads. The
// test is the other end: a client on 127.0.0.1, a server the program connects to, a terminal
// program, or files. A session recorded with a client is replayed without one.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "builtin_images.h"
#include "common/file_util.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_formal.h"
#include "platform/nl_object.h"
#include "platform/nl_param.h"
#include "platform/op.h"
#include "pse/pse.h"
#include "session/op_session.h"
#include "vmi/model_attrs.h"

namespace {

const std::string uartProgram = std::string(ZLK_PSE_KIT_PROGRAMS) + "/uart32/pse.pse";

// ---------------------------------------------------------------------------------------------
// The host side.

int connectTo(uint32_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(uint16_t(port));
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr *>(&where), sizeof where) != 0) {
        close(fd);
        return -1;
    }
    // A test that goes wrong fails instead of waiting for ever.
    timeval limit = {20, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    return fd;
}

// The port a channel wrote into its port file, once the file is there.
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

std::string receive(int fd, size_t bytes) {
    std::string got;
    char buffer[256];
    while (got.size() < bytes) {
        ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        got.append(buffer, size_t(n));
    }
    return got;
}

// A client that connects to the port of a port file, sends its chunks with a pause between them
// and collects what comes back.
struct Client {
    std::thread thread;
    std::string echoed;
    uint32_t port = 0;

    void start(const std::string &portFile, std::vector<std::string> chunks, size_t expect) {
        thread = std::thread([this, portFile, chunks, expect] {
            port = waitForPortFile(portFile);
            int fd = connectTo(port);
            if (fd < 0) {
                return;
            }
            for (const std::string &chunk : chunks) {
                send(fd, chunk.data(), chunk.size(), 0);
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
            echoed = receive(fd, expect);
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
// The platform side.

struct Serial : ::testing::Test {
    TempDir dir;
    nlModuleP root = nullptr;
    nlPeripheralP uart = nullptr;

    void SetUp() override { start(); }
    void TearDown() override { opSessionTerminate(); }

    // The peripheral beside a RISC-V processor that spins, so that simulated time goes on while
    // the program waits for input quantum by quantum.
    void start() {
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", nullptr);
        nlBusP bus = opBusNew(root, "bus", 32, nullptr, nullptr);
        const opBusConnection buses[] = {{bus, "INSTRUCTION", 0, 0, 0, 0},
                                         {bus, "DATA", 0, 0, 0, 0},
                                         {}};
        const opConnections connections = {buses, nullptr, nullptr, nullptr};
        const char *model = opVLNVString(nullptr, "partner.zlk.org", nullptr, "riscv", "1.0",
                                         MDL_PROCESSOR, 0, NL_VLNV_PRINT);
        nlProcessorP cpu = opProcessorNew(root, model, "cpu", &connections,
                                          opParamEnumSet(nullptr, "variant", "RV32I"));
        ASSERT_TRUE(cpu);
        const opBusConnection ram[] = {{bus, "sp1", 0, 0xffffffff, 1, 0}, {}};
        const opConnections ramConnections = {ram, nullptr, nullptr, nullptr};
        opMemoryNew(root, "ram", 7, 0xffffffff, &ramConnections, nullptr);
        ASSERT_TRUE(opProcessorApplicationLoad(cpu, ZLK_PSE_SPIN, NL_LDR_FAIL_IS_ERROR | NL_LDR_SET_START, 0));
        uart = opPeripheralNew(root, uartProgram.c_str(), "uart", nullptr, nullptr);
        ASSERT_TRUE(uart);
    }
    void restart() {
        opSessionTerminate();
        start();
    }

    vmiProcessorP core() const { return static_cast<vmiProcessorP>(uart->vmiProc); }
    uint64_t symbol(const char *name) const {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(core(), nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    }
    void poke(const char *name, const void *data, size_t bytes) const {
        uint64_t address = symbol(name);
        memWriteNByteDomain(pcGetDataDomain(core()), address, data, bytes, nullptr, address, 0);
    }
    void set(const char *name, uint32_t value) const { poke(name, &value, sizeof value); }
    void setText(const char *name, const std::string &value) const {
        poke(name, value.c_str(), value.size() + 1);
    }
    void peek(const char *name, void *data, size_t bytes) const {
        uint64_t address = symbol(name);
        memReadNByteDomain(pcGetDataDomain(core()), address, data, bytes, nullptr, address, 0);
    }
    uint32_t word(const char *name) const {
        uint32_t value = 0;
        peek(name, &value, sizeof value);
        return value;
    }
    std::string data() const {
        std::string bytes(word("received"), 0);
        peek("data", bytes.data(), bytes.size());
        return bytes;
    }
    double doneTime() const {
        double value = 0;
        peek("doneTime", &value, sizeof value);
        return value;
    }

    // Parameters the program reads with bhmSerOpenAuto; the program describes no formals of its
    // own, so the test gives the peripheral the ones it sets.
    void param(const char *name, const std::string &value) {
        nlObjectFormalStringNew(uart, name, "", nullptr, nullptr, 0, false);
        opiParamStringOverride(uart, name, value.c_str());
    }
    void param(const char *name, bool value) {
        nlObjectFormalBoolNew(uart, name, "", nullptr, false, false);
        opiParamBoolOverride(uart, name, value);
    }

    std::string run() {
        return captureStdout([&] {
            opRootModulePreSimulate(root);
            opRootModuleSimulate(root);
        });
    }
};

// A server channel on a free port announces it in the port file, waits for the client, echoes what
// the client sends back to it and notes the port written back to the program.
TEST_F(Serial, ServerEchoesToALoopbackClient) {
    std::string portFile = dir.file("port");
    set("mode", 1);
    set("usePort", 1);
    set("port", 0);
    setText("portFile", portFile);
    set("expect", 6);
    Client client;
    client.start(portFile, {"hel", "lo\n"}, 6);
    std::string out = run();
    client.join();
    ASSERT_NE(client.port, 0u) << out;
    EXPECT_EQ(data(), "hello\n");
    EXPECT_EQ(client.echoed, "hello\n");
    EXPECT_EQ(word("port"), client.port) << "the port used is written back";
    EXPECT_EQ(word("lastError"), 0u);
    std::string port = std::to_string(client.port);
    EXPECT_NE(out.find("Info (PSE_SER) Created file '" + portFile + "' for socket " + port),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Info (PSE_SER) 'top/uart' Waiting for connection on port " + port),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Info (PSE_SER) 'top/uart' Server connected to " + port), std::string::npos)
        << out;
    EXPECT_FALSE(ftFileExists((portFile + "__").c_str()));
}

// A client that leaves makes the next read give nothing and close the working socket; a later
// client is accepted and the program goes on where it was.
TEST_F(Serial, AClientThatLeavesIsFollowedByTheNext) {
    std::string portFile = dir.file("port");
    set("mode", 1);
    set("usePort", 1);
    setText("portFile", portFile);
    set("polled", 1);
    Client second;
    std::thread first([&] {
        int fd = connectTo(waitForPortFile(portFile));
        send(fd, "ab", 2, 0);
        EXPECT_EQ(receive(fd, 2), "ab");
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        second.start(portFile, {"cde"}, 3);
    });
    std::string out = run();
    first.join();
    second.join();
    EXPECT_EQ(data(), "abcde");
    EXPECT_EQ(second.echoed, "cde");
    EXPECT_NE(out.find("Info (PSE_SER) 'top/uart' Disconnected from port"), std::string::npos)
        << out;
}

// With finish on disconnect, the client's leaving ends the simulation.
TEST_F(Serial, ADisconnectCanFinishTheSimulation) {
    std::string portFile = dir.file("port");
    set("mode", 1);
    set("usePort", 1);
    setText("portFile", portFile);
    set("finishOnDisconnect", 1);
    std::thread client([&] {
        int fd = connectTo(waitForPortFile(portFile));
        send(fd, "xy", 2, 0);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        close(fd);
    });
    std::string out = run();
    client.join();
    EXPECT_EQ(data(), "xy") << "the program had not finished by itself";
    EXPECT_NE(out.find("Info (PSE_SER) 'top/uart' Socket disconnected - terminating simulation"),
              std::string::npos)
        << out;
}

// A client channel connects to a server of the host at its first transfer.
TEST_F(Serial, ClientChannelConnectsToAHostServer) {
    int server = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(server, reinterpret_cast<sockaddr *>(&where), sizeof where), 0);
    ASSERT_EQ(listen(server, 1), 0);
    socklen_t length = sizeof where;
    getsockname(server, reinterpret_cast<sockaddr *>(&where), &length);
    set("mode", 1);
    set("client", 1);
    set("usePort", 1);
    set("port", ntohs(where.sin_port));
    std::string echoed;
    std::thread host([&] {
        int fd = accept(server, nullptr, nullptr);
        send(fd, "12345", 5, 0);
        echoed = receive(fd, 5);
        close(fd);
    });
    std::string out = run();
    host.join();
    close(server);
    EXPECT_EQ(data(), "12345");
    EXPECT_EQ(echoed, "12345");
    EXPECT_NE(out.find("Info (PSE_SER) 'top/uart' Client connected to " +
                       std::to_string(ntohs(where.sin_port))),
              std::string::npos)
        << out;
}

// A file channel reads its input file and writes what it sends to its output file; with the log
// on, the traffic is echoed in the log made printable.
TEST_F(Serial, FileChannelWithTheLogOn) {
    writeFile(dir.file("in"), std::string("A\r\n\t \x01", 6));
    set("mode", 1);
    setText("infile", dir.file("in"));
    setText("outfile", dir.file("out"));
    set("logOn", 1);
    set("expect", 6);
    std::string out = run();
    EXPECT_EQ(readFile(dir.file("out")), std::string("A\r\n\t \x01", 6));
    EXPECT_NE(out.find("Info (PSE_SERO) Opened PSE serial channel 1\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Info (PSE_SERD) Read: A\\r\\nTABSP\\01\n"), std::string::npos) << out;
    EXPECT_NE(out.find("Info (PSE_SERD) Write: A\\r\\nTABSP\\01\n"), std::string::npos) << out;
}

// In test mode a file channel given no files reads and writes files named after the channel.
TEST_F(Serial, TestModeNamesTheFilesAfterTheChannel) {
    char cwd[4096];
    ASSERT_TRUE(getcwd(cwd, sizeof cwd));
    ASSERT_EQ(chdir(dir.path().c_str()), 0);
    writeFile("top_uart.infile", "xyz");
    set("mode", 1);
    set("expect", 3);
    {
        ScopedEnv testMode("PLIMM_PID", "1");
        run();
    }
    EXPECT_EQ(data(), "xyz");
    EXPECT_EQ(readFile("top_uart.outfile"), "xyz");
    ASSERT_EQ(chdir(cwd), 0);
}

// A console starts the terminal program in a window; it connects to the channel's port.
TEST_F(Serial, ConsoleStartsTheTerminalProgram) {
    std::string xterm = dir.file("xterm"), terminal = dir.file("terminal"),
                seen = dir.file("seen");
    writeFile(xterm, "#!/bin/sh\nwhile [ \"$1\" != \"-e\" ]; do shift; done\nshift\nexec \"$@\"\n");
    writeFile(terminal, "#!/bin/bash\nexec 3<>/dev/tcp/127.0.0.1/$2\nprintf 'hi!!!' >&3\n"
                        "head -c 5 <&3 > " + seen + "\necho \"$1\" >> " + seen + "\n");
    chmod(xterm.c_str(), 0755);
    chmod(terminal.c_str(), 0755);
    ScopedEnv xtermPath("CORVANE_XTERM_PATH", xterm.c_str());
    ScopedEnv command("CORVANE_TERMINAL_COMMAND", terminal.c_str());
    set("mode", 1);
    set("console", 1);
    set("nonBlocking", 1);
    run();
    EXPECT_EQ(data(), "hi!!!");
    for (int i = 0; i < 200 && readFile(seen).size() < 15; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(readFile(seen), "hi!!!localhost\n");
}

// The session recorded with a client, then replayed from the file without one: the program gets
// the same bytes at the same simulated times and ends at the same time. The channel is opened
// from the peripheral's parameters.
TEST_F(Serial, ARecordedSessionReplaysWithoutTheClient) {
    std::string portFile = dir.file("port"), log = dir.file("uart.log");
    param("portFile", portFile);
    param("record", log);
    Client client;
    client.start(portFile, {"abc", "de"}, 5);
    run();
    client.join();
    ASSERT_EQ(data(), "abcde");
    EXPECT_EQ(client.echoed, "abcde");
    uint32_t reads = word("reads");
    double done = doneTime();
    std::string recorded = readFile(log);
    EXPECT_EQ(recorded.substr(0, 14), "ZLK2\ntop/uart\n");
    EXPECT_NE(recorded.find(" 78 "), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(" 78 0\n"), std::string::npos) << "empty reads between the chunks\n"
                                                            << recorded;

    restart();
    param("portFile", dir.file("port2"));
    param("connectnonblocking", true);
    param("replay", log);
    param("outfile", dir.file("out"));
    std::string out = run();
    EXPECT_EQ(data(), "abcde") << out;
    EXPECT_EQ(word("reads"), reads);
    EXPECT_EQ(doneTime(), done);
    EXPECT_EQ(readFile(dir.file("out")), "abcde") << "the echo goes to the output file only";
    EXPECT_NE(out.find("Listening for connection"), std::string::npos) << out;
}

// A program records events of its own and replays them: the time, type and bytes of each, then
// the end of the file, reported once.
TEST_F(Serial, ProgramsRecordAndReplayTheirOwnEvents) {
    std::string log = dir.file("own.log");
    EXPECT_EQ(pseInvokeUserFunction(core(), uint32_t(symbol("recordOwn")), nullptr, 0), 0u)
        << "no record parameter, no recording";
    param("record", log);
    EXPECT_EQ(pseInvokeUserFunction(core(), uint32_t(symbol("recordOwn")), nullptr, 0), 1u);
    EXPECT_EQ(readFile(log), "ZLK2\ntop/uart\n0.0 5 3 616263\n0.0 6 0\n");

    restart();
    param("replay", log);
    std::string out = captureStdout([&] {
        EXPECT_EQ(pseInvokeUserFunction(core(), uint32_t(symbol("replayOwn")), nullptr, 0), 1u);
    });
    uint32_t bytes[3];
    peek("replayBytes", bytes, sizeof bytes);
    EXPECT_EQ(bytes[0], 3u);
    EXPECT_EQ(bytes[1], 0u) << "the empty event";
    EXPECT_EQ(bytes[2], 0xFFFFFFFFu) << "nothing left";
    EXPECT_EQ(word("replayType"), 6u);
    char text[4] = {};
    peek("replayData", text, 3);
    EXPECT_STREQ(text, "abc");
    double time = -1;
    peek("replayTime", &time, sizeof time);
    EXPECT_EQ(time, 0.0);
    EXPECT_EQ(out, "Warning (RR_SEEOF) top/uart : End of replay file at 0.000000e+00 : No more "
                   "events to send\n");
}

// A read asked with a size far beyond the program's buffer moves what there is, without
// exhausting the host.
TEST_F(Serial, AHugeReadSizeMovesWhatThereIs) {
    writeFile(dir.file("in"), "abc");
    setText("infile", dir.file("in"));
    EXPECT_EQ(pseInvokeUserFunction(core(), uint32_t(symbol("hugeRead")), nullptr, 0), 3u);
    char text[4] = {};
    peek("data", text, 3);
    EXPECT_STREQ(text, "abc");
}

// Settings that cannot work end the run with a message naming the peripheral.
TEST_F(Serial, ImpossibleSettingsAreFatal) {
    set("mode", 1);
    set("client", 1);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opRootModulePreSimulate(root);
            opRootModuleSimulate(root);
        },
        testing::ExitedWithCode(1), "Fatal \\(PSE_SER\\) top/uart: Port number must be specified");
    set("client", 0);
    setText("infile", dir.file("missing"));
    EXPECT_EXIT(
        {
            stdoutToStderr();
            opRootModulePreSimulate(root);
            opRootModuleSimulate(root);
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PSE_SER\\) Serial device 'top/uart' cannot find source file '.*missing'");
}

} // namespace
