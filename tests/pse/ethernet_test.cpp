// Ethernet devices of peripheral programs on the whole engine: a peripheral (programs/ether.S on
// the tests' small peripheral-program model) exchanges frames built here with the user-mode
// network, which reaches services the test runs on 127.0.0.1; the device's capture file holds
// the frames both ways. Packet networks write capture files of their own.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "builtin_images.h"
#include "common/save_restore.h"
#include "common/strings.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "pcap_reader.h"
#include "platform/nl_formal.h"
#include "platform/nl_object.h"
#include "platform/nl_param.h"
#include "platform/op.h"
#include "pse/pse.h"
#include "pse/pse_ethernet.h"
#include "session/nets.h"
#include "session/op_net.h"
#include "session/op_session.h"
#include "session/runtime_control.h"
#include "tiny_pse_model.h"

namespace {

const std::string programs = ZLK_PSE_PROGRAMS;

const vfsImage *images() {
    static std::vector<vfsImage> rows;
    if (rows.empty()) {
        for (const vfsImage *i = tinyPseImages; i->name; i++) {
            rows.push_back(*i);
        }
        for (const vfsImage *i = zlkBuiltinImages; i->name; i++) {
            rows.push_back(*i);
        }
        rows.push_back({});
    }
    return rows.data();
}

using Bytes = std::string;

const Bytes guestMac("\x52\x54\x00\x12\x34\x56", 6);
const Bytes broadcast(6, '\xff');

Bytes be16(uint32_t v) { return {char(v >> 8), char(v)}; }
Bytes ip(const char *dotted) {
    in_addr a;
    inet_aton(dotted, &a);
    return Bytes(reinterpret_cast<const char *>(&a), 4);
}
uint32_t at16(const Bytes &b, size_t i) { return uint8_t(b[i]) << 8 | uint8_t(b[i + 1]); }

Bytes arpRequest(const char *target) {
    return broadcast + guestMac + be16(0x0806) + be16(1) + be16(0x0800) + "\x06\x04" + be16(1) +
           guestMac + ip("10.0.2.15") + Bytes(6, '\0') + ip(target);
}

Bytes udpFrame(const Bytes &destinationMac, const char *destination, uint32_t sourcePort,
               uint32_t destinationPort, const Bytes &payload) {
    Bytes udp = be16(sourcePort) + be16(destinationPort) + be16(8 + uint32_t(payload.size())) +
                be16(0) + payload;
    Bytes header = "\x45" + Bytes(1, '\0') + be16(20 + uint32_t(udp.size())) + be16(1) +
                   be16(0x4000) + "\x40\x11" + be16(0) + ip("10.0.2.15") + ip(destination);
    uint32_t sum = 0;
    for (size_t i = 0; i < header.size(); i += 2) {
        sum += at16(header, i);
    }
    while (sum >> 16) {
        sum = (sum & 0xffff) + (sum >> 16);
    }
    Bytes checksum = be16(~sum & 0xffff);
    header[10] = checksum[0];
    header[11] = checksum[1];
    return destinationMac + guestMac + be16(0x0800) + header + udp;
}

// Echoes every datagram it receives on 127.0.0.1 until stopped.
struct UdpEcho {
    int fd = socket(AF_INET, SOCK_DGRAM, 0);
    uint16_t port = 0;
    std::atomic<bool> stop{false};
    std::thread thread;

    UdpEcho() {
        sockaddr_in a = {};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a);
        getsockname(fd, reinterpret_cast<sockaddr *>(&a), &length);
        port = ntohs(a.sin_port);
        thread = std::thread([this] {
            char buffer[2048];
            while (!stop) {
                pollfd p = {fd, POLLIN, 0};
                if (poll(&p, 1, 20) <= 0) {
                    continue;
                }
                sockaddr_in from = {};
                socklen_t fromLength = sizeof from;
                ssize_t n = recvfrom(fd, buffer, sizeof buffer, 0,
                                     reinterpret_cast<sockaddr *>(&from), &fromLength);
                if (n > 0) {
                    sendto(fd, buffer, size_t(n), 0, reinterpret_cast<sockaddr *>(&from),
                           fromLength);
                }
            }
        });
    }
    ~UdpEcho() {
        stop = true;
        thread.join();
        close(fd);
    }
};

struct Ethernet : ::testing::Test {
    nlModuleP root = nullptr;
    nlPeripheralP p = nullptr;
    vmiProcessorP base = nullptr;
    std::string capture = "/tmp/zlk_eth_" + std::to_string(getpid()) + ".pcap";

    void SetUp() override {
        opSessionInit2(NL_OP_VERSION, images());
        root = opRootModuleNew(nullptr, "top", nullptr);
        p = opPeripheralNew(root, (programs + "/ether.elf").c_str(), "eth", nullptr, nullptr);
        ASSERT_TRUE(p);
        base = static_cast<vmiProcessorP>(p->vmiProc);
    }
    void TearDown() override {
        opSessionTerminate();
        unlink(capture.c_str());
    }

    uint64_t symbol(const char *name) {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(base, nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    }
    uint32_t word(const char *name, uint32_t index = 0) {
        uint32_t value = 0;
        uint64_t address = symbol(name) + 4 * index;
        memReadNByteDomain(pcGetDataDomain(base), address, &value, 4, nullptr, address, 0);
        return value;
    }
    double time(uint32_t index) {
        uint64_t bits = word("rxTimes", 2 * index) | uint64_t(word("rxTimes", 2 * index + 1)) << 32;
        double d;
        memcpy(&d, &bits, sizeof d);
        return d;
    }
    void put(uint64_t address, const Bytes &bytes) {
        memWriteNByteDomain(pcGetDataDomain(base), address, bytes.data(), uint32_t(bytes.size()),
                            nullptr, address, 0);
    }
    uint32_t call(const char *function, std::vector<uint32_t> args = {}) {
        return pseInvokeUserFunction(base, uint32_t(symbol(function)), args.data(),
                                     uint32_t(args.size()));
    }
    uint32_t send(const Bytes &frame) {
        put(symbol("txFrame"), frame);
        return call("send", {uint32_t(frame.size())});
    }
    // The next frame for the guest, read explicitly; empty when none came within two seconds.
    Bytes receive(uint32_t size = 2048) {
        for (int i = 0; i < 2000; i++) {
            uint32_t n = call("recv", {size});
            if (n) {
                Bytes frame(n, '\0');
                uint64_t address = symbol("rxFrame");
                memReadNByteDomain(pcGetDataDomain(base), address, frame.data(), n, nullptr,
                                   address, 0);
                return frame;
            }
            usleep(1000);
        }
        return {};
    }
    // Opens through the program's own bhmEthernetOpen with these strings (null: none).
    uint32_t openInProgram(const char *tap, const char *redir, const char *tftp) {
        uint64_t strings = symbol("strings");
        uint32_t addresses[3] = {};
        const char *texts[3] = {tap, redir, tftp};
        for (uint32_t i = 0; i < 3; i++) {
            if (texts[i]) {
                addresses[i] = uint32_t(strings + 64 * i);
                put(addresses[i], Bytes(texts[i]) + '\0');
            }
        }
        return call("open", {addresses[0], addresses[1], addresses[2]});
    }
};

// The packetnet port (handle 7) a program would declare, joined to a packetnet with a shared
// buffer of 2048 bytes.
void joinPackets(nlPeripheralP peripheral, nlPacketnetP net, const char *name) {
    nlPacketnetPortP port = nlPacketnetPortNewObject();
    nlPacketnetPortSetName(port, name);
    port->handle = 7;
    nlPeripheralAddPacketnetPort(peripheral, port);
    nlPacketnetPortConnP conn = opiPeripheralPacketnetConnect(peripheral, net, name);
    conn->handle = 7;
    nlFlatPacketnetSetData(conn, 2048);
}

int listeningPort(const std::string &out, const char *protocol) {
    std::smatch m;
    std::regex line(std::string("Info \\(PSE_SLIRP\\) top/eth Listening on host ") + protocol +
                    " port:([0-9]+)\\. Redirecting to guest port:[0-9]+");
    return std::regex_search(out, m, line) ? std::stoi(m[1]) : -1;
}

// The guest resolves the host's address, sends a datagram to a UDP echo service on the host's
// loopback and gets it back; connections to the forwarded host ports reach the guest; every
// frame both ways is in the capture file, which tcpdump reads.
TEST_F(Ethernet, AGuestExchangesFramesWithLoopbackServices) {
    UdpEcho echo;
    std::string out = captureStdout([&] {
        pseEthernetOpenWith(base, "bhmEthernetOpenAuto", nullptr, "tcp:0::7,udp:0:10.0.2.15:9",
                            nullptr, capture.c_str());
    });
    int tcpPort = listeningPort(out, "tcp");
    int udpPort = listeningPort(out, "udp");
    ASSERT_GT(tcpPort, 0) << out;
    ASSERT_GT(udpPort, 0) << out;

    // ARP: the host's address is resolved, and the guest's is learnt.
    EXPECT_EQ(send(arpRequest("10.0.2.2")), 42u);
    Bytes reply = receive();
    ASSERT_GE(reply.size(), 42u);
    EXPECT_EQ(reply.substr(0, 6), guestMac);
    EXPECT_EQ(at16(reply, 12), 0x0806u);
    EXPECT_EQ(at16(reply, 20), 2u) << "an ARP reply";
    EXPECT_EQ(reply.substr(28, 4), ip("10.0.2.2"));
    Bytes hostMac = reply.substr(22, 6);

    // UDP to 10.0.2.2, which the user-mode network maps to the host's loopback.
    const Bytes payload = "ping through the user-mode network";
    send(udpFrame(hostMac, "10.0.2.2", 5555, echo.port, payload));
    Bytes answer = receive();
    ASSERT_GT(answer.size(), 42u) << "no echo";
    EXPECT_EQ(at16(answer, 12), 0x0800u);
    EXPECT_EQ(uint8_t(answer[23]), 17u) << "UDP";
    EXPECT_EQ(at16(answer, 34), echo.port);
    EXPECT_EQ(at16(answer, 36), 5555u);
    EXPECT_EQ(answer.substr(42, payload.size()), payload);

    // A frame longer than the space the program offers is cut to it, with a warning.
    Bytes big(1472, 'x');
    send(udpFrame(hostMac, "10.0.2.2", 5556, echo.port, big));
    Bytes cut;
    out = captureStdout([&] { cut = receive(1000); });
    EXPECT_EQ(cut.size(), 1000u);
    EXPECT_NE(out.find("Warning (PSE_ETH_OVR) Reading a frame of 1514 bytes which is too large "
                       "for the allocated space of 1000"),
              std::string::npos)
        << out;

    // A datagram to the forwarded UDP port reaches guest port 9.
    int u = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in to = {};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(udpPort));
    ASSERT_EQ(sendto(u, "fwd", 3, 0, reinterpret_cast<sockaddr *>(&to), sizeof to), 3);
    Bytes forwarded = receive();
    close(u);
    ASSERT_GT(forwarded.size(), 42u);
    EXPECT_EQ(forwarded.substr(30, 4), ip("10.0.2.15"));
    EXPECT_EQ(at16(forwarded, 36), 9u);
    EXPECT_EQ(forwarded.substr(42, 3), "fwd");

    // A connection to the forwarded TCP port becomes a SYN to guest port 7.
    int t = socket(AF_INET, SOCK_STREAM, 0);
    to.sin_port = htons(uint16_t(tcpPort));
    ASSERT_EQ(connect(t, reinterpret_cast<sockaddr *>(&to), sizeof to), 0);
    Bytes syn = receive();
    close(t);
    ASSERT_GT(syn.size(), 54u);
    EXPECT_EQ(uint8_t(syn[23]), 6u) << "TCP";
    EXPECT_EQ(at16(syn, 36), 7u);
    EXPECT_TRUE(syn[47] & 0x02) << "SYN";

    // A wild length from the program is refused, not allocated.
    out = captureStdout([&] { EXPECT_EQ(call("send", {0xffffffffu}), 0u); });
    EXPECT_NE(out.find("Warning (PSE_ETH_LEN) top/eth: bhmEthernetWriteFrameN of 4294967295 "
                       "bytes is too long for a frame; not sent"),
              std::string::npos)
        << out;
    EXPECT_EQ(call("recv", {0xffffffffu}), 0u) << "nothing queued";

    EXPECT_EQ(call("shut"), 0u);
    EXPECT_EQ(pseEthernetQueued(base), 0u);

    PcapFile f = readPcap(readFile(capture));
    ASSERT_TRUE(f.complete);
    EXPECT_EQ(f.link, 1u);
    ASSERT_GE(f.records.size(), 7u) << "sent: ARP, 2 UDP; read: ARP, 2 UDP, forwarded UDP, SYN";
    EXPECT_EQ(f.records[0].bytes, arpRequest("10.0.2.2"));
    EXPECT_EQ(f.records[1].bytes, reply);
    bool bigSeen = false;
    for (const PcapRecord &r : f.records) {
        bigSeen |= r.original == 1514;
    }
    EXPECT_TRUE(bigSeen) << "the frame sent whole";

    // An independent reader agrees.
    if (system("command -v tcpdump >/dev/null 2>&1") == 0) {
        std::string listing = "/tmp/zlk_eth_" + std::to_string(getpid()) + ".txt";
        ASSERT_EQ(system(("tcpdump -n -r " + capture + " >" + listing + " 2>&1").c_str()), 0);
        std::string text = readFile(listing);
        unlink(listing.c_str());
        EXPECT_NE(text.find("ARP, Request who-has 10.0.2.2 tell 10.0.2.15"), std::string::npos)
            << text;
        EXPECT_NE(text.find("ARP, Reply 10.0.2.2 is-at"), std::string::npos) << text;
        EXPECT_NE(text.find("10.0.2.15.5555 > 10.0.2.2." + std::to_string(echo.port) +
                            ": UDP, length " + std::to_string(payload.size())),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("10.0.2.2." + std::to_string(echo.port) +
                            " > 10.0.2.15.5555: UDP, length " + std::to_string(payload.size())),
                  std::string::npos)
            << text;
        EXPECT_NE(text.find("> 10.0.2.15.7: Flags [S]"), std::string::npos) << text;
    }
}

// The device's traffic is recorded with the peripheral's "record" parameter: the result of the
// open, every frame sent and the answer to every read. With "replay" the same calls get the same
// answers from the file, with no network behind the device.
TEST_F(Ethernet, RecordedTrafficIsReplayedWithoutTheNetwork) {
    std::string file = "/tmp/zlk_eth_" + std::to_string(getpid()) + ".rec";
    // The program describes no formals: the peripheral gets the two a device's model declares.
    auto session = [&](const char *parameter) {
        TearDown();
        SetUp();
        for (const char *name : {"record", "replay"}) {
            nlObjectFormalStringNew(p, name, "", nullptr, nullptr, 0, false);
        }
        opiParamStringOverride(p, parameter, file.c_str());
    };
    session("record");
    EXPECT_EQ(pseEthernetOpenWith(base, "bhmEthernetOpenAuto", nullptr, nullptr, nullptr,
                                  nullptr),
              1u);
    EXPECT_EQ(send(arpRequest("10.0.2.2")), 42u);
    Bytes reply = receive();
    ASSERT_GE(reply.size(), 42u);
    EXPECT_EQ(call("shut"), 0u);

    session("replay");
    EXPECT_EQ(pseEthernetOpenWith(base, "bhmEthernetOpenAuto", nullptr, nullptr, nullptr,
                                  nullptr),
              1u);
    EXPECT_EQ(send(arpRequest("10.0.2.3")), 42u) << "the recorded result, whatever is sent";
    EXPECT_EQ(receive(), reply);
    EXPECT_EQ(pseEthernetQueued(base), 0u) << "no network queued anything";
    EXPECT_EQ(call("shut"), 0u);
    unlink(file.c_str());
}

// With a receive callback installed, queued frames reach the program one per millisecond of
// simulated time, the first at once.
TEST_F(Ethernet, TheCallbackGetsOneQueuedFramePerMillisecond) {
    ASSERT_EQ(openInProgram(nullptr, nullptr, nullptr), 1u);
    for (int i = 0; i < 3; i++) {
        send(arpRequest("10.0.2.2"));
    }
    EXPECT_EQ(pseEthernetQueued(base), 3u) << "three replies";
    opRootModulePreSimulate(root);
    call("install");
    EXPECT_EQ(word("rxCount"), 8u) << "the first poll is made at once";
    opRootModuleSetSimulationStopTime(root, 0.0035);
    opRootModuleSimulate(root);
    ASSERT_EQ(word("rxCount"), 24u);
    EXPECT_DOUBLE_EQ(time(0), 0.0);
    EXPECT_DOUBLE_EQ(time(1), 1000.0);
    EXPECT_DOUBLE_EQ(time(2), 2000.0);
    EXPECT_EQ(word("rxUser"), 5u);
    EXPECT_EQ(word("rxBytes") % 3, 0u);
    EXPECT_GE(word("rxBytes"), 3 * 42u);
    EXPECT_EQ(pseEthernetQueued(base), 0u);
}

// A checkpoint keeps the time of the next poll; restoring it replaces the pending poll, so
// frames still arrive one per millisecond from there.
TEST_F(Ethernet, SaveAndRestoreKeepTheNextPollTime) {
    ASSERT_EQ(openInProgram(nullptr, nullptr, nullptr), 1u);
    opRootModulePreSimulate(root);
    call("install");
    opRootModuleSetSimulationStopTime(root, 0.0025);
    opRootModuleSimulate(root);

    srSaveCxt save;
    ASSERT_TRUE(srStartSaveString(&save, 0));
    pseEthernetSave(&save, base);
    stringVar saved = srEndSaveString(&save);
    ASSERT_TRUE(saved);
    std::string text = svString(saved);
    EXPECT_NE(text.find("top/eth"), std::string::npos) << text;
    EXPECT_NE(text.find("PSE_ETH_POLL"), std::string::npos) << text;

    srRestoreCxt restore;
    ASSERT_TRUE(srStartRestoreString(&restore, saved, 0));
    pseEthernetRestore(&restore, base);
    EXPECT_TRUE(srEndRestoreString(&restore));
    svOld(saved);

    for (int i = 0; i < 3; i++) {
        send(arpRequest("10.0.2.2"));
    }
    opRootModuleSetSimulationStopTime(root, 0.0055);
    opRootModuleSimulate(root);
    ASSERT_EQ(word("rxCount"), 24u);
    EXPECT_DOUBLE_EQ(time(0), 3000.0);
    EXPECT_DOUBLE_EQ(time(1), 4000.0);
    EXPECT_DOUBLE_EQ(time(2), 5000.0);
}

// Misuse of the device ends the run with a message naming the peripheral or the fault.
TEST_F(Ethernet, MisuseIsFatal) {
    struct Case {
        const char *tap, *redir;
        const char *expected;
    } opens[] = {
        {"tap0", "tcp:1::7",
         "Fatal \\(PPM_EM\\) top/eth: Trying to specify too many ethernet modes. Please enable "
         "TAP, user mode or packetnet"},
        {nullptr, "icmp:1::7", "Fatal \\(PSE_SLIRP\\) expected tcp: or udp:"},
        {nullptr, "tcp", "Fatal \\(PSE_SLIRP\\) Error parsing redirection : expected tcp: or udp:"},
        {nullptr, "tcp:x::7",
         "Fatal \\(PSE_SLIRP\\) Error parsing redirection : expected host port number"},
        {nullptr, "udp:1:300.1.2.3:7",
         "Fatal \\(PSE_SLIRP\\) Error parsing redirection : expected guest ip address"},
        {nullptr, "tcp:1::", "Fatal \\(PSE_SLIRP\\) Error parsing redirection : expected guest "
                             "port number"},
    };
    for (const Case &c : opens) {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                openInProgram(c.tap, c.redir, nullptr);
            },
            testing::ExitedWithCode(1), c.expected)
            << (c.redir ? c.redir : "");
    }
    EXPECT_EXIT(
        {
            stdoutToStderr();
            call("install");
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PSE_ETH_CB\\) top/eth: calling bhmEthernetInstallCB before ethernet was "
        "initialised");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            call("recv", {64});
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PSE_ETH_CB\\) top/eth: calling bhmEthernetReadFrameN before ethernet was "
        "initialised");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            call("status");
        },
        testing::ExitedWithCode(1), "Fatal \\(PSE\\) Unsupported call to pseEthernetGetStatus");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            openInProgram(nullptr, nullptr, nullptr);
            openInProgram(nullptr, nullptr, nullptr);
        },
        testing::ExitedWithCode(1), "Fatal \\(PSE_ETH_ONE\\) top/eth: can have only one ethernet "
                                    "device");
}

// Two entries add two forwards to 10.0.2.15 (an empty guest address is the guest's default),
// each reported with the host port bound; ports may be written in hexadecimal.
TEST_F(Ethernet, RedirectionsListenOnTheHostLoopback) {
    std::string out = captureStdout(
        [&] { EXPECT_EQ(openInProgram(nullptr, "tcp:0::0x17,udp:0:10.0.2.15:9", nullptr), 1u); });
    int tcpPort = listeningPort(out, "tcp");
    ASSERT_GT(tcpPort, 0) << out;
    EXPECT_NE(out.find("Redirecting to guest port:23"), std::string::npos) << out;
    EXPECT_GT(listeningPort(out, "udp"), 0) << out;
    // Bound on the loopback only: the port is in use there, not on another address.
    int t = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(uint16_t(tcpPort));
    EXPECT_NE(bind(t, reinterpret_cast<sockaddr *>(&a), sizeof a), 0) << "taken on 127.0.0.1";
    close(t);
    FILE *tcp = fopen("/proc/net/tcp", "r");
    ASSERT_TRUE(tcp);
    char line[512];
    char listening[32];
    snprintf(listening, sizeof listening, "0100007F:%04X", tcpPort);
    bool onLoopback = false;
    while (fgets(line, sizeof line, tcp)) {
        onLoopback |= strstr(line, listening) != nullptr;
    }
    fclose(tcp);
    EXPECT_TRUE(onLoopback) << "listening on 127.0.0.1:" << tcpPort;
}

// A packetnet with "wiresharkfile" records every packet written on it, stamped with the
// simulated time.
TEST_F(Ethernet, APacketnetWritesItsCaptureFile) {
    nlParamP params = opParamStringSet(nullptr, "wiresharkfile", capture.c_str());
    nlPacketnetP net = opPacketnetNew(root, "pn", nullptr, params);
    ASSERT_TRUE(net);
    char first[] = "first packet";
    char second[] = "second";
    opPacketnetWrite(net, first, sizeof first - 1);
    opPacketnetWrite(net, second, sizeof second - 1);
    PcapFile f = readPcap(readFile(capture));
    ASSERT_TRUE(f.complete);
    ASSERT_EQ(f.records.size(), 2u);
    EXPECT_EQ(f.records[0].bytes, "first packet");
    EXPECT_EQ(f.records[1].bytes, "second");
    EXPECT_EQ(f.records[0].seconds, 0u);
    EXPECT_EQ(f.records[0].microseconds, 0u);
}

// Two peripherals whose "phy" packetnet ports share one packetnet work in packetnet mode: a
// frame one sends reaches the other's receive callback (never its own) and the packetnet's
// capture file; explicit reads are refused and so is a capture file of the device's own.
TEST_F(Ethernet, PeripheralsSharingAPacketnetExchangeFramesOverIt) {
    nlPacketnetP net = opPacketnetNew(
        root, "pn", nullptr, opParamStringSet(nullptr, "wiresharkfile", capture.c_str()));
    nlPeripheralP second =
        opPeripheralNew(root, (programs + "/ether.elf").c_str(), "eth2", nullptr, nullptr);
    ASSERT_TRUE(second);
    joinPackets(p, net, "phy");
    joinPackets(second, net, "phy");
    static std::vector<std::string> monitored;
    monitored.clear();
    opPacketnetWriteMonitorAdd(
        net,
        [](void *data, uint32_t bytes, void *) {
            monitored.emplace_back(static_cast<const char *>(data), bytes);
        },
        nullptr);

    vmiProcessorP first = base;
    vmiProcessorP other = static_cast<vmiProcessorP>(second->vmiProc);
    std::string out = captureStdout([&] {
        pseSetDiagnostics(first, 4);
        EXPECT_EQ(openInProgram(nullptr, nullptr, nullptr), 1u);
        base = other;
        EXPECT_EQ(openInProgram(nullptr, nullptr, nullptr), 1u);
        call("install");
        base = first;
        call("install");
    });
    EXPECT_NE(out.find("Info (PSE_ETHERNET) Ethernet device 'top/eth': using packetnet."),
              std::string::npos)
        << out;

    const Bytes frame = arpRequest("10.0.2.2");
    EXPECT_EQ(send(frame), uint32_t(frame.size()));
    ASSERT_EQ(monitored.size(), 1u);
    EXPECT_EQ(monitored[0], frame);
    EXPECT_EQ(word("rxCount"), 0u) << "the sender does not hear itself";
    base = other;
    EXPECT_EQ(word("rxCount"), 8u);
    EXPECT_EQ(word("rxBytes"), uint32_t(frame.size()));
    EXPECT_EQ(word("rxUser"), 5u);
    base = first;

    PcapFile f = readPcap(readFile(capture));
    ASSERT_EQ(f.records.size(), 1u);
    EXPECT_EQ(f.records[0].bytes, frame);

    EXPECT_EXIT(
        {
            stdoutToStderr();
            call("recv", {64});
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PSE_ETHERNET\\) Ethernet device 'top/eth': packetnet mode does not support "
        "bhmEthernetRead\\(\\)");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            pseEthernetCloseDevice(first);
            pseEthernetOpenWith(first, "bhmEthernetOpenAuto", nullptr, nullptr, nullptr,
                                "/tmp/unused.pcap");
        },
        testing::ExitedWithCode(1),
        "Fatal \\(PPM_PHYLG\\) Ethernet model 'top/eth' is connected to a packetnet. To get a "
        "wireshark log, set the 'wiresharkfile' parameter on the packetnet.  Do not use the "
        "'logfile' parameter on this model");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            pseEthernetCloseDevice(first);
            openInProgram(nullptr, "tcp:1::7", nullptr);
        },
        testing::ExitedWithCode(1), "Fatal \\(PPM_EM\\) top/eth: Trying to specify too many");
}

// ppmPacketnetWrite sends a packet from the program's memory through the packetnet's shared
// buffer, which the receiving port sees in its own memory; the receiver's answer written into
// that buffer comes back to the sender. A packet over the limit is cut.
TEST_F(Ethernet, PacketnetPortsShareTheirBuffer) {
    nlPacketnetP net = opPacketnetNew(root, "pn", nullptr, nullptr);
    nlPeripheralP second =
        opPeripheralNew(root, (programs + "/ether.elf").c_str(), "eth2", nullptr, nullptr);
    joinPackets(p, net, "pkt");
    joinPackets(second, net, "pkt");
    vmiProcessorP first = base;
    vmiProcessorP other = static_cast<vmiProcessorP>(second->vmiProc);
    base = other;
    uint64_t buffer = symbol("pktBuffer");
    nlPeripheralPacketnetConnect(other, 7, 2048, reinterpret_cast<void *>(symbol("pktReceived")),
                                 buffer, reinterpret_cast<void *>(uintptr_t(9)));
    base = first;

    Bytes packet = "ABCDEFGHIJ";
    put(symbol("txFrame"), packet);
    EXPECT_EQ(call("pktsend", {uint32_t(packet.size())}), 1u) << "the receivers visited";
    base = other;
    EXPECT_EQ(word("pktArgs", 0), 0u);
    EXPECT_EQ(word("pktArgs", 1), 10u) << "bytes";
    EXPECT_EQ(word("pktArgs", 2), uint32_t(buffer)) << "the receiver's own buffer";
    EXPECT_EQ(word("pktArgs", 3), 9u) << "user data";
    EXPECT_EQ(word("pktArgs", 4), 0x44434241u) << "the packet is in the receiver's memory";
    EXPECT_EQ(word("pktBuffer", 1), 0x48474645u) << "mapped: the host sees it there too";
    base = first;
    EXPECT_EQ(word("txFrame"), 0x5a5a5a5au) << "the answer reaches the sender";
    EXPECT_EQ(word("pktArgs", 1), 0u) << "the sender does not hear itself";

    std::string out = captureStdout([&] { call("pktsend", {3000}); });
    EXPECT_NE(out.find("Error (OP_PKOVF) Trying to write 3000 bytes to packetnet 'top/pn' which "
                       "has max size 2048. Packet was truncated."),
              std::string::npos)
        << out;
    base = other;
    EXPECT_EQ(word("pktArgs", 1), 2048u);
}

} // namespace

namespace {

// What the kit's guest ended with.
struct GuestOutcome {
    uint32_t done = 0, frames = 0;
    std::string echoed;
    double time = 0;
    std::string printed;
};

// Runs the kit's guest on the real RISC-V peripheral model with these parameters, its datagrams
// going to this UDP port of the host.
GuestOutcome runGuest(uint16_t echoPort,
                      const std::vector<std::pair<const char *, std::string>> &params = {}) {
    GuestOutcome o;
    opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
    nlModuleP root = opRootModuleNew(nullptr, "top", nullptr);
    nlPeripheralP p =
        opPeripheralNew(root, (std::string(ZLK_PSE_KIT_PROGRAMS) + "/ether_guest/pse.pse").c_str(),
                        "guest", nullptr, nullptr);
    EXPECT_TRUE(p);
    if (!p) {
        opSessionTerminate();
        return o;
    }
    for (const auto &[name, value] : params) {
        opiParamStringOverride(p, name, value.c_str());
    }
    auto base = static_cast<vmiProcessorP>(p->vmiProc);
    auto address = [&](const char *name) {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(base, nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    };
    auto read = [&](const char *name, void *buffer, uint32_t bytes) {
        memReadNByteDomain(pcGetDataDomain(base), address(name), buffer, bytes, nullptr,
                           address(name), 0);
    };
    uint32_t port = echoPort;
    memWriteNByteDomain(pcGetDataDomain(base), address("echoPort"), &port, 4, nullptr,
                        address("echoPort"), 0);
    // Simulated time keeps to wall-clock time, so that the host's answer has time to arrive.
    opiRootModuleSetWallClockFactor(root, 1.0);
    opRootModuleSetSimulationStopTime(root, 20.0);
    o.printed = captureStdout([&] {
        opRootModulePreSimulate(root);
        opRootModuleSimulate(root);
    });
    uint32_t bytes = 0;
    read("done", &o.done, 4);
    read("echoedBytes", &bytes, 4);
    read("framesSeen", &o.frames, 4);
    char echoed[64] = {};
    read("echoed", echoed, sizeof echoed);
    o.echoed.assign(echoed, bytes < sizeof echoed ? bytes : sizeof echoed);
    o.time = opModuleCurrentTime(root);
    opSessionTerminate();
    return o;
}

// A peripheral program built with the kit runs on the real RISC-V peripheral model: it sends an
// ARP request and a datagram to a UDP echo service on the host through the user-mode network,
// from its own thread, and its receive callback gets the answers.
TEST(EthernetKit, AKitProgramTalksToAHostService) {
    UdpEcho echo;
    GuestOutcome o = runGuest(echo.port);
    EXPECT_EQ(o.done, 1u) << "the answer came back\n" << o.printed;
    EXPECT_GE(o.frames, 2u) << "the ARP reply and the echo";
    EXPECT_EQ(o.echoed, "hello from a peripheral");
}

// The guest's traffic recorded with its "record" parameter is played back with "replay" when no
// service answers any more: the callback gets the same frames at the same simulated times, the
// writes the recorded results, and the run ends as the recorded one did.
TEST(EthernetKit, ARecordedConversationIsReplayedWithoutTheHost) {
    TempDir dir;
    std::string log = dir.file("guest.log");
    GuestOutcome live;
    uint16_t port = 0;
    {
        UdpEcho echo;
        port = echo.port;
        live = runGuest(port, {{"record", log}});
    }
    ASSERT_EQ(live.done, 1u) << live.printed;
    std::string recorded = readFile(log);
    EXPECT_EQ(recorded.rfind("ZLK2\ntop/guest\n", 0), 0u) << recorded;

    // Nothing listens on the port now: played live, the datagram would get no answer.
    GuestOutcome replayed = runGuest(port, {{"replay", log}});
    EXPECT_EQ(replayed.done, 1u) << replayed.printed;
    EXPECT_EQ(replayed.echoed, "hello from a peripheral");
    EXPECT_EQ(replayed.frames, live.frames);
    EXPECT_EQ(replayed.time, live.time);
    EXPECT_EQ(replayed.printed.find("RR_"), std::string::npos) << "no replay mismatch\n"
                                                               << replayed.printed;
}

} // namespace
