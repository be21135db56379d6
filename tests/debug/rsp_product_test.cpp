// The GDB remote-serial-protocol server of the product: a table of raw packets with their exact
// replies, framing errors, interrupts and the exit status, the port flags, and gdb-multiarch
// debugging the same program for RV64 and RV32. Every run listens on a port of its own (port 0
// and a port file), so that tests may run in parallel.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "rsp_client.h"

namespace {

using args = std::vector<std::string>;

struct arch {
    const char *name;    // rv64 or rv32
    const char *variant; // the model variant that runs it
    int xlenBytes;
};
const arch RV64 = {"rv64", "RV64GC", 8};
const arch RV32 = {"rv32", "RV32GC", 4};

std::string debuggee(const arch &a) {
    return std::string(ZLK_DEBUGGEES) + "/debuggee." + a.name + ".elf";
}

args productArgs(const arch &a, args extra = {}) {
    args all = {"--variant", a.variant, "--program", debuggee(a), "--port", "0"};
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
}

std::string hex(uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%lx", (unsigned long)value);
    return text;
}

// Register text of a value: little-endian bytes, two hex digits each.
std::string registerText(uint64_t value, int bytes) {
    std::string out;
    for (int i = 0; i < bytes; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", unsigned(value >> (8 * i) & 0xff));
        out += b;
    }
    return out;
}

std::string hexOf(const std::string &text) {
    std::string out;
    for (unsigned char c : text) {
        char b[3];
        snprintf(b, sizeof b, "%02x", c);
        out += b;
    }
    return out;
}

uint64_t symbol(const arch &a, const char *name) {
    return symbolAddress(ZLK_RISCV_NM, debuggee(a), name);
}

// A product waiting for a debugger and a connection to it that has sent the initial '+'.
struct session {
    productProcess product;
    uint32_t port;
    rspClient client;
    session(const arch &a, const std::vector<std::string> &env = {}, args extra = {})
        : product(productArgs(a, extra), env), port(product.port()), client(port) {
        client.sendRaw("+");
    }
};

// ---------------------------------------------------------------------------------------------
// Raw packets.

TEST(RspPackets, GoodPacketsHaveTheirExactReplies) {
    session s(RV64);
    ASSERT_TRUE(s.client.connected()) << s.product.output();
    uint64_t start = symbol(RV64, "_start");
    uint64_t stop = symbol(RV64, "stop");
    uint64_t counter = symbol(RV64, "counter");
    ASSERT_NE(start, 0u);
    ASSERT_NE(stop, 0u);
    const struct {
        std::string packet, reply;
    } cases[] = {
        {"qSupported:multiprocess+;swbreak+;hwbreak+", "QStartNoAckMode+;hwbreak+"},
        {"?", "S05"},
        {"qAttached", "1"},
        {"qSymbol::", "OK"},
        {"vCont?", "vCont;c;C;s;S"},
        {"vMustReplyEmpty", ""},
        {"qTStatus", ""},
        {"Hg0", "OK"},
        {"Hg-1", "OK"},
        {"Hc-1", "OK"},
        {"Hgabcdef", "E00"},
        {"Hx0", ""},
        {"Tabcdef", "E00"},
        {"qfThreadInfo", "m1"},
        {"qC", "QC1"},
        {"T1", "OK"},
        {"Hg1", "OK"},
        {"qsThreadInfo", "l"},
        // pc is register 32, x0 register 0.
        {"p20", registerText(start, 8)},
        {"p0", registerText(0, 8)},
        {"pfffff", std::string(32, '0')},
        {"M" + hex(stop) + ",4:01020304", "OK"},
        {"m" + hex(stop) + ",4", "01020304"},
        {"X" + hex(stop) + ",0:", "OK"},
        {"X" + hex(stop) + ",4:" + std::string("\x7d\x5d\x7d\x03\x05\x06", 6), "OK"},
        {"m" + hex(stop) + ",4", "7d230506"},
        {"M" + hex(stop) + ",4:00000000", "OK"},
        {"M" + hex(stop) + ",2:zz00", ""},
        {"m" + hex(stop) + ",4", "00000000"},
        // Register write and read back (a0 is x10).
        {"Pa=" + registerText(0x1122334455667788ull, 8), "OK"},
        {"pa", registerText(0x1122334455667788ull, 8)},
        {"Z0," + hex(start + 0x100) + ",4", "OK"},
        {"z0," + hex(start + 0x100) + ",4", "OK"},
        {"z0,1234,4", "OK"},
        {"Z1," + hex(start + 0x100) + ",2", "OK"},
        {"z1," + hex(start + 0x100) + ",2", "OK"},
        {"Z2," + hex(counter) + ",4", "OK:1"},
        {"z2," + hex(counter) + ",4", "OK"},
        {"z2," + hex(counter) + ",4", "E00"},
        {"Z2," + hex(counter) + ",0", "E00"},
        {"Z3," + hex(counter) + ",4", "OK:2"},
        {"Z4," + hex(counter) + ",4", "OK:3"},
        {"z3," + hex(counter) + ",4", "OK"},
        {"z4," + hex(counter) + ",4", "OK"},
        {"Z5,1000,4", ""},
        {"Zx,1000,4", ""},
        {"Z0", ""},
        {"vCont;C05", "E00"},
        {"vCont;x", "E00"},
        {"vCont", "E00"},
        {"vCont;c:abcdef", "E22"},
        {"qRcmd," + hexOf("foo"), "E00"},
        {"qRcmd," + hexOf("info"), "E00"},
        {"qRcmd,zz", "E00"},
        {"qRcmd," + hexOf("info memory"), hexOf("Mode is virtual\n")},
        {"qRcmd," + hexOf("set memory physical"), "OK"},
        {"qRcmd," + hexOf("info memory"), hexOf("Mode is physical\n")},
        {"qRcmd," + hexOf("set memory virtual"), "OK"},
        {"qXfer:features:read:target.xml:0,100", ""},
        {"qSomethingElse", ""},
        {"!", "E00"},
        {"y", "E00"},
        {"m" + hex(stop), "E00"},
        {"mzz,4", "E00"},
        {"m" + hex(stop) + ",100000", "E00"},
        {"pzz", "E00"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(s.client.transact(c.packet), c.reply) << c.packet;
    }
    // The general registers: x0..x31 and pc, 8 bytes each.
    std::string g = s.client.transact("g");
    EXPECT_EQ(g.size(), 33u * 16) << g;
    EXPECT_EQ(g.substr(32 * 16), registerText(start, 8));
    // All of them written back with a changed a2 (x12).
    std::string changed = g;
    changed.replace(12 * 16, 16, registerText(0xfeedull, 8));
    EXPECT_EQ(s.client.transact("G" + changed), "OK");
    EXPECT_EQ(s.client.transact("pc"), registerText(0xfeedull, 8));
    EXPECT_EQ(s.client.transact("g"), changed);
    // A register text cut short writes the registers it reaches.
    EXPECT_EQ(s.client.transact("G" + g.substr(0, 13 * 16)), "OK");
    EXPECT_EQ(s.client.transact("pc"), g.substr(12 * 16, 16));
    // x0 stays zero: a changed value is refused.
    EXPECT_EQ(s.client.transact("P0=" + registerText(1, 8)), "E00");
    EXPECT_EQ(s.client.transact("P0=" + registerText(0, 8)), "OK");
    // Leaving the debugger: the program runs on to its end.
    EXPECT_EQ(s.client.transact("D"), "OK");
    EXPECT_EQ(s.product.wait(), 1) << s.product.output();
}

// A monitor command's console output ('O' packets) and its final text, decoded.
std::string monitorLines(rspClient &client, const std::string &command) {
    if (!client.sendRaw(rspClient::frame("qRcmd," + hexOf(command))) || client.readRaw(1) != "+") {
        return "<no ack>";
    }
    std::string text;
    for (;;) {
        std::string frame = client.readFrame();
        if (frame.empty()) {
            return text + "<no reply>";
        }
        client.sendRaw("+");
        std::string body = frame.substr(1, frame.size() - 4);
        bool more = !body.empty() && body[0] == 'O';
        for (size_t i = more ? 1 : 0; i + 1 < body.size(); i += 2) {
            text.push_back(char(std::stoi(body.substr(i, 2), nullptr, 16)));
        }
        if (!more) {
            return text;
        }
    }
}

TEST(RspPackets, MonitorOutputComesAsConsolePacketsBeforeTheFinalReply) {
    session s(RV64);
    ASSERT_TRUE(s.client.connected());
    ASSERT_TRUE(s.client.sendRaw(rspClient::frame("qRcmd," + hexOf("help"))));
    ASSERT_EQ(s.client.readRaw(1), "+");
    std::string text;
    for (;;) {
        std::string frame = s.client.readFrame();
        ASSERT_FALSE(frame.empty());
        s.client.sendRaw("+");
        std::string body = frame.substr(1, frame.size() - 4);
        if (body[0] != 'O') {
            EXPECT_EQ(body, hexOf("\r\n"));
            break;
        }
        for (size_t i = 1; i + 1 < body.size(); i += 2) {
            text.push_back(char(std::stoi(body.substr(i, 2), nullptr, 16)));
        }
    }
    EXPECT_NE(text.find("monitor help : (this command)\n"), std::string::npos) << text;
    EXPECT_NE(text.find("monitor set register : Change the value of a register\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("monitor info command : Model commands\n"), std::string::npos) << text;
    EXPECT_NE(text.find("monitor show net : Get the current value of a net <net name>\n"),
              std::string::npos)
        << text;
    EXPECT_LT(text.find("monitor set memory virtual"), text.find("monitor set net")) << text;
    // Sorted by name at each level.
    EXPECT_LT(text.find("monitor info memory"), text.find("monitor set memory physical")) << text;
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set register a1 0x1234")), "OK");
    EXPECT_EQ(s.client.transact("pb"), registerText(0x1234, 8));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("info register a1")),
              hexOf("a1 0x0000000000001234\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set register nosuch 1")),
              hexOf("Cannot find a register called 'nosuch'\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set register a1 nonumber")),
              hexOf("Unable to write a register of this size"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set register a1")),
              hexOf("Expected : set register <name> <hex value>\n"));
    // Model commands of the processor: the RISC-V model's instruction trace.
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("call itrace -on")), "OK");
    EXPECT_EQ(s.client.transact("s"), "T05");
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("call itrace -off")), "OK");
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("call nosuchcommand")), "E00");
    // Instruction tracing.
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("info itrace status")),
              hexOf("Trace buffer is inactive.\nInstruction tracing is off.\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set itrace on")), "OK");
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("info itrace status")),
              hexOf("Trace buffer is inactive.\nInstruction tracing on.\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set itrace mem on")), "OK");
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set itrace count on")), "OK");
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("info itrace status")),
              hexOf("Trace buffer is inactive.\nInstruction tracing with icount with memory: "
                    "load/store system execute.\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set itrace off")), "OK");
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("info itrace status")),
              hexOf("Trace buffer is inactive.\nInstruction tracing is off.\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set itrace")), "E00");
    // Every model command of the platform, one per line, then an empty line.
    std::string commands = monitorLines(s.client, "info command");
    EXPECT_NE(commands.find(" itrace : "), std::string::npos) << commands;
    EXPECT_NE(commands.find(" isync : "), std::string::npos) << commands;
    EXPECT_EQ(commands.substr(commands.size() - 2), "\n\n") << commands;
    // Nets: a malformed line gets its usage text.
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set net reset")),
              hexOf("expected 'monitor set net <netname> <value>'\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("set net reset 0x1z")),
              hexOf("expected 'monitor set net <netname> <value>'\n"));
    EXPECT_EQ(s.client.transact("qRcmd," + hexOf("show net")),
              hexOf("expected 'monitor get net <netname>'\n"));
    EXPECT_EQ(s.client.transact("k"), "<no reply>");
    s.product.wait();
    EXPECT_NE(s.product.output().find("Info 'riscvZLKsim/cpu', 0x"), std::string::npos)
        << s.product.output();
}

TEST(RspPackets, FramingErrorsGetTheProtocolsRepliesAndNeverStopTheServer) {
    session s(RV64);
    ASSERT_TRUE(s.client.connected());
    // A bad checksum is refused with '-'; the packet sent again is answered.
    ASSERT_TRUE(s.client.sendRaw("$?#00"));
    EXPECT_EQ(s.client.readRaw(1), "-");
    EXPECT_EQ(s.client.transact("?"), "S05");
    // Stray acknowledgements and interrupts between packets are ignored.
    ASSERT_TRUE(s.client.sendRaw("++\x03"));
    EXPECT_EQ(s.client.transact("?"), "S05");
    // A reply refused with '-' is sent again.
    ASSERT_TRUE(s.client.sendRaw(rspClient::frame("?")));
    EXPECT_EQ(s.client.readRaw(1), "+");
    EXPECT_EQ(s.client.readFrame(), "$S05#b8");
    ASSERT_TRUE(s.client.sendRaw("-"));
    EXPECT_EQ(s.client.readFrame(), "$S05#b8");
    ASSERT_TRUE(s.client.sendRaw("+"));
    // An oversized packet is read to its end and refused with an error.
    EXPECT_EQ(s.client.transact("m" + std::string(40000, '1')), "E00");
    EXPECT_EQ(s.client.transact("?"), "S05");
    // A checksum that is no hex number closes the connection; a new one is served.
    ASSERT_TRUE(s.client.sendRaw("$?#zz"));
    EXPECT_EQ(s.client.readRaw(1, 200), "");
    EXPECT_TRUE(s.client.closedByPeer());
    rspClient second(s.port);
    ASSERT_TRUE(second.connected());
    EXPECT_EQ(second.transact("?"), "S05");
    // A packet that does not start with '$' closes the connection too, as does a refusal
    // ('-') when no reply waits for one.
    ASSERT_TRUE(second.sendRaw("x"));
    EXPECT_TRUE(second.closedByPeer());
    rspClient nack(s.port);
    ASSERT_TRUE(nack.sendRaw("-"));
    EXPECT_TRUE(nack.closedByPeer());
    // A packet cut short by the peer closing.
    rspClient third(s.port);
    ASSERT_TRUE(third.sendRaw("$m10"));
    third.close();
    // No-ack mode: neither side acknowledges.
    rspClient fourth(s.port);
    ASSERT_TRUE(fourth.connected());
    EXPECT_EQ(fourth.transact("QStartNoAckMode"), "OK");
    EXPECT_EQ(fourth.transactNoAck("?"), "S05");
    EXPECT_EQ(fourth.transactNoAck("qfThreadInfo"), "m1");
    EXPECT_EQ(fourth.transactNoAck("D"), "OK");
    EXPECT_EQ(s.product.wait(), 1) << s.product.output();
    std::string out = s.product.output();
    EXPECT_NE(out.find("Warning (GDBT_RCC) Corrupt RSP packet received '?'. Retrying."),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning (GDBT_RCH) Invalid RSP packet. Expecting hex checksum digit 1"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning (GDBT_RCS) Invalid RSP packet. Expecting start delimiter '$', "
                       "got 'x' (0x78)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning (GDBT_NAC) Got RSP NACK when expecting start '$'"),
              std::string::npos)
        << out;
}

TEST(RspPackets, APeerThatStallsInsideAPacketIsDropped) {
    session s(RV64);
    ASSERT_TRUE(s.client.connected());
    ASSERT_TRUE(s.client.sendRaw("$m10,"));
    EXPECT_TRUE(s.client.closedByPeer(20000));
    rspClient next(s.port);
    ASSERT_TRUE(next.connected());
    EXPECT_EQ(next.transact("?"), "S05");
    EXPECT_EQ(next.transact("k"), "<no reply>");
    s.product.wait();
}

TEST(RspPackets, RunControlStepInterruptWatchpointAndExit) {
    session s(RV64);
    ASSERT_TRUE(s.client.connected());
    uint64_t start = symbol(RV64, "_start");
    uint64_t main = symbol(RV64, "main");
    uint64_t stop = symbol(RV64, "stop");
    uint64_t counter = symbol(RV64, "counter");
    // One instruction.
    EXPECT_EQ(s.client.transact("s"), "T05");
    EXPECT_NE(s.client.transact("p20"), registerText(start, 8));
    // To a breakpoint.
    EXPECT_EQ(s.client.transact("Z0," + hex(main) + ",2"), "OK");
    EXPECT_EQ(s.client.transact("vCont;c"), "T05");
    EXPECT_EQ(s.client.transact("p20"), registerText(main, 8));
    EXPECT_EQ(s.client.transact("z0," + hex(main) + ",2"), "OK");
    // A write watchpoint stops after the write with the address.
    EXPECT_EQ(s.client.transact("Z2," + hex(counter) + ",4"), "OK:1");
    EXPECT_EQ(s.client.transact("c"), "T05watch:" + hex(counter) + ";wpid:1;");
    EXPECT_EQ(s.client.transact("m" + hex(counter) + ",4"), "05000000");
    EXPECT_EQ(s.client.transact("z2," + hex(counter) + ",4"), "OK");
    // A loop that runs until interrupted.
    EXPECT_EQ(s.client.transact("M" + hex(stop) + ",4:01000000"), "OK");
    ASSERT_TRUE(s.client.sendRaw(rspClient::frame("c")));
    EXPECT_EQ(s.client.readRaw(1), "+");
    EXPECT_EQ(s.client.readFrame(500), "") << "the loop must still run";
    ASSERT_TRUE(s.client.sendRaw("\x03"));
    EXPECT_EQ(s.client.readFrame(), "$S02#b5");
    s.client.sendRaw("+");
    // A packet instead of the interrupt byte stops the run too, and is then answered.
    ASSERT_TRUE(s.client.sendRaw(rspClient::frame("c")));
    EXPECT_EQ(s.client.readRaw(1), "+");
    EXPECT_EQ(s.client.readFrame(300), "");
    ASSERT_TRUE(s.client.sendRaw(rspClient::frame("?")));
    EXPECT_EQ(s.client.readFrame(), "$S02#b5");
    EXPECT_EQ(s.client.readRaw(1), "+");
    EXPECT_EQ(s.client.readFrame(), "$S05#b8");
    s.client.sendRaw("+");
    EXPECT_EQ(s.client.transact("qC"), "QC1");
    // Out of the loop and to the end: the exit status reaches the debugger.
    EXPECT_EQ(s.client.transact("M" + hex(stop) + ",4:02000000"), "OK");
    EXPECT_EQ(s.client.transact("c"), "W07");
    EXPECT_EQ(s.client.transact("c"), "W07");
    s.client.close();
    EXPECT_EQ(s.product.wait(), 1) << s.product.output();
}

TEST(RspPackets, ADebuggerThatVanishesTakesItsBreakpointsAndTheNextOneIsServed) {
    session s(RV64);
    ASSERT_TRUE(s.client.connected());
    uint64_t main = symbol(RV64, "main");
    EXPECT_EQ(s.client.transact("Z0," + hex(main) + ",2"), "OK");
    EXPECT_EQ(s.client.transact("Z2," + hex(symbol(RV64, "counter")) + ",4"), "OK:1");
    s.client.close();
    // The simulation waits for the next debugger, which finds no breakpoint of the first.
    rspClient next(s.port);
    ASSERT_TRUE(next.connected());
    next.sendRaw("+");
    EXPECT_EQ(next.transact("?"), "S05");
    EXPECT_EQ(next.transact("c"), "W07");
    next.close();
    EXPECT_EQ(s.product.wait(), 1) << s.product.output();
    EXPECT_NE(s.product.output().find("Info (GDBT_GON) Client disappeared 'riscvZLKsim/cpu'"),
              std::string::npos)
        << s.product.output();
}

TEST(RspPackets, ASecondDebuggerFindsNoProcessorLeftAndIsRefused) {
    session s(RV64, {"CORVANE_RSP_LOG_FILE={dir}/rsp.log"});
    ASSERT_TRUE(s.client.connected());
    EXPECT_EQ(s.client.transact("?"), "S05");
    rspClient second(s.port);
    ASSERT_TRUE(second.connected());
    second.sendRaw("+");
    EXPECT_EQ(second.transact("?"), "");
    EXPECT_TRUE(second.closedByPeer());
    // The first one is still served.
    EXPECT_EQ(s.client.transact("qC"), "QC1");
    EXPECT_EQ(s.client.transact("k"), "<no reply>");
    s.product.wait();
    std::string out = s.product.output();
    EXPECT_NE(out.find("Warning (GDBT_DIS) Connection rejected. No more candidate processors "
                       "available."),
              std::string::npos)
        << out;
    // The packets are logged.
    std::ifstream in(s.product.directory().file("rsp.log"));
    std::stringstream log;
    log << in.rdbuf();
    EXPECT_NE(log.str().find("< RSP COMMAND    qC\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("    RESPONSE 'QC1'\n"), std::string::npos) << log.str();
    EXPECT_NE(log.str().find("Total transactions:"), std::string::npos) << log.str();
}

TEST(RspPackets, HardwareBreakpointsBeyondTheLimitAreRefused) {
    session s(RV64, {"CORVANE_DBG_HWBP_LIMIT=2"});
    ASSERT_TRUE(s.client.connected());
    EXPECT_EQ(s.client.transact("Z1,1000,2"), "OK");
    EXPECT_EQ(s.client.transact("Z1,1004,2"), "OK");
    EXPECT_EQ(s.client.transact("Z1,1008,2"), "E00");
    EXPECT_EQ(s.client.transact("z1,1000,2"), "OK");
    EXPECT_EQ(s.client.transact("Z1,1008,2"), "OK");
    EXPECT_EQ(s.client.transact("Z0,100c,2"), "OK");
    EXPECT_EQ(s.client.transact("k"), "<no reply>");
    s.product.wait();
}

TEST(RspPackets, TargetDescriptionNamesGdbsRiscvFeatures) {
    session s(RV32, {"CORVANE_RSP_XML=1"});
    ASSERT_TRUE(s.client.connected());
    EXPECT_EQ(s.client.transact("qSupported"),
              "QStartNoAckMode+;hwbreak+;qXfer:features:read+;PacketSize=5dc");
    std::string xml;
    for (;;) {
        std::string part =
            s.client.transact("qXfer:features:read:target.xml:" + hex(xml.size()) + ",200");
        ASSERT_FALSE(part.empty());
        if (part == "l") {
            break;
        }
        ASSERT_EQ(part[0], 'm') << part;
        EXPECT_LE(part.size(), 0x201u);
        xml += part.substr(1);
    }
    EXPECT_EQ(xml.compare(0, 22, "<?xml version=\"1.0\"?>\n"), 0) << xml;
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.riscv.cpu\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.riscv.fpu\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<feature name=\"org.gnu.gdb.riscv.csr\">"), std::string::npos) << xml;
    EXPECT_NE(xml.find("<reg name=\"zero\" bitsize=\"32\" regnum=\"0\"/>"), std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"pc\" bitsize=\"32\" regnum=\"32\"/>"), std::string::npos);
    // Floating-point registers carry their type, so that gdb shows them as numbers.
    EXPECT_NE(xml.find("<reg name=\"ft0\" bitsize=\"64\" regnum=\"33\" type=\"ieee_double\"/>"),
              std::string::npos);
    EXPECT_NE(xml.find("<reg name=\"fcsr\" bitsize=\"32\" regnum=\"68\"/>"), std::string::npos)
        << xml;
    EXPECT_NE(xml.find("<reg name=\"mstatus\" bitsize=\"32\" regnum=\"833\"/>"),
              std::string::npos);
    EXPECT_EQ(xml.substr(xml.size() - 10), "</target>\n");
    EXPECT_EQ(s.client.transact("qXfer:features:read:target.xml:" + hex(xml.size()) + ",200"),
              "l");
    EXPECT_EQ(s.client.transact("g").size(), 33u * 8);
    // Memory beyond the processor's 32-bit address space is an error, not zeros.
    EXPECT_EQ(s.client.transact("m100000000,4"), "E00");
    EXPECT_EQ(s.client.transact("M100000000,4:01020304"), "E00");
    // Binary data shorter than its length is refused.
    EXPECT_EQ(s.client.transact("Xffffff00,4:ab"), "E00");
    EXPECT_EQ(s.client.transact("k"), "<no reply>");
    s.product.wait();
}

// ---------------------------------------------------------------------------------------------
// The extended protocol.

// Sends a packet and gathers the back-channel messages that come before its reply, each
// acknowledged; the reply body is the last element.
std::vector<std::string> transactWithMessages(rspClient &client, const std::string &body) {
    std::vector<std::string> out;
    if (!client.sendRaw(rspClient::frame(body)) || client.readRaw(1) != "+") {
        return out;
    }
    for (;;) {
        std::string start = client.readRaw(1);
        if (start != "&" && start != "$") {
            return out;
        }
        std::string text;
        for (std::string c; (c = client.readRaw(1)) != "#";) {
            if (c.empty()) {
                return out;
            }
            text += c;
        }
        client.readRaw(2);
        client.sendRaw("+");
        out.push_back(start == "&" ? "&" + text : text);
        if (start == "$") {
            return out;
        }
    }
}

// A debugger's reads of virtual memory while a supervisor task runs under Sv39 (RV64) or Sv32
// (RV32), with and without simulated exceptions: a page whose PTE has A clear reads through the
// tables without the read writing A; the task's own load then sets it.
TEST(RspVirtualMemory, ReadsOfAPageNeverAccessedLeaveItsPteUnchanged) {
    // Where the program puts page_b (0xc0ffee00 at 0x401000) and its PTE (data at 0x10000).
    const uint64_t pteValue = (0x13000 >> 12) << 10 | 0x07, pteA = 0x40;
    const struct {
        const char *arch, *variant;
        uint64_t pte;
    } arches[] = {{"rv64", "RV64I", 0x11008}, {"rv32", "RV32I", 0x11004}};
    for (const auto &a : arches) {
        for (bool simulate : {false, true}) {
            SCOPED_TRACE(std::string(a.arch) + (simulate ? " simulating exceptions" : ""));
            const std::string elf = std::string(ZLK_VM_DEBUGGEES) + "/vm_debug." + a.arch + ".elf";
            args arguments = {"--variant", a.variant, "--program", elf, "--port", "0"};
            if (simulate) {
                arguments.insert(arguments.end(),
                                 {"--override", "riscvZLKsim/cpu/simulateexceptions=T"});
            }
            productProcess product(arguments);
            rspClient client(product.port());
            ASSERT_TRUE(client.connected()) << product.output();
            client.sendRaw("+");
            uint64_t beforeLoad = symbolAddress(ZLK_RISCV_NM, elf, "before_load");
            uint64_t spin = symbolAddress(ZLK_RISCV_NM, elf, "spin");
            ASSERT_NE(beforeLoad, 0u);
            EXPECT_EQ(client.transact("Z0," + hex(beforeLoad) + ",4"), "OK");
            EXPECT_EQ(client.transact("c"), "T05");
            EXPECT_EQ(client.transact("m" + hex(a.pte) + ",4"), registerText(pteValue, 4));
            EXPECT_EQ(client.transact("m401000,4"), "00eeffc0");
            EXPECT_EQ(client.transact("m401000,4"), "00eeffc0");
            EXPECT_EQ(client.transact("m" + hex(a.pte) + ",4"), registerText(pteValue, 4));
            // No PTE maps 0x402000.
            EXPECT_EQ(client.transact("m402000,4").substr(0, 1), "E");
            EXPECT_EQ(client.transact("z0," + hex(beforeLoad) + ",4"), "OK");
            EXPECT_EQ(client.transact("Z0," + hex(spin) + ",4"), "OK");
            EXPECT_EQ(client.transact("c"), "T05");
            EXPECT_EQ(client.transact("m" + hex(a.pte) + ",4"),
                      registerText(pteValue | pteA, 4));
            client.close();
        }
    }
}

TEST(RspPlus, HandshakeQueriesAndSettingsOnTheProduct) {
    session s(RV64);
    ASSERT_TRUE(s.client.connected()) << s.product.output();
    // Before the handshake there is no processor to ask about.
    EXPECT_EQ(s.client.transact("qI.pc:"), "");
    // Only protocols 0 to 2 exist: the connection is dropped, and the next client is served.
    EXPECT_EQ(s.client.transact("qI.rs:5:"), "");
    EXPECT_TRUE(s.client.closedByPeer());
    rspClient c(s.port);
    ASSERT_TRUE(c.connected());
    c.sendRaw("+");
    EXPECT_EQ(c.transact("qI.rs:0:"), "s3.1:7ffff:");

    uint64_t start = symbol(RV64, "_start");
    uint64_t main = symbol(RV64, "main");
    uint64_t counter = symbol(RV64, "counter");
    const struct {
        std::string packet, reply;
    } exact[] = {
        {"qI.pc:", hex(start) + ":"},
        {"qI.ns:", "21:"},
        {"qI.rg:1:", "cpu:"},
        {"qI.rg:2:", "fpu:"},
        {"qI.rg:9:", ""},
        {"qI.rb:nosuch:", ""},
        {"qI.rr:20:1:", registerText(start, 8) + ":"},
        {"QI.wr:a:1:" + registerText(0x42, 8), "OK:"},
        {"qI.rr:a:1:", registerText(0x42, 8) + ":"},
        {"QI.wr:a:1:42", "E00:"}, // too short for the register
        {"qI.an:main:", "1:" + hex(main) + ":"},
        {"qI.an:nosuch:", "0:0:"},
        {"qI.pa:main:", "1:" + hex(main) + ":"},
        {"qI.su:" + hex(main) + ":", "1:" + hex(main) + ":main:"},
        {"qI.rm:" + hex(counter) + ":4:0:0:", "00000000"}, // bytes without separators
        {"QI.wm:" + hex(counter) + ":4:0:0:05000000", "OK:"},
        {"qI.rm:" + hex(counter) + ":4:0:0:", "05000000"},
        {"QI.wm:" + hex(counter) + ":4:0:0:05", "E00:"},
        {"qI.rm:100000000000:4:0:0:", "E00:"},
        {"qI.rm:" + hex(counter) + ":ffffffff:0:0:", "E00:"},
        {"QI.mm:1:", "OK:"},
        {"QI.mm:0:", "OK:"},
        {"QI.sb:" + hex(main) + ":", "1:"},
        {"QI.cb:1:", "OK:"},
        {"QI.cb:1:", "E00:"},
        {"QI.ic:5:", "OK:"},
        {"QI.ci:", "OK:"},
        {"QI.ba:1:", "OK:"}, // break on assertions, and off again
        {"QI.ba:0:", "OK:"},
        {"qI.fl:nosuch.c:f:4:", "0:0:"},
        {"qI.fl:debuggee.c:f:0:", "0:0:"},
    };
    for (const auto &e : exact) {
        EXPECT_EQ(c.transact(e.packet), e.reply) << e.packet;
    }
    // Registers by name and a walk over the gdb view that goes on from where it stopped.
    EXPECT_EQ(c.transact("qI.rb:pc:").compare(0, 10, "1:40:0:20:"), 0);
    std::string zero = c.transact("qI.rn:0:1:");
    EXPECT_EQ(zero.substr(zero.size() - 6), ":zero:") << zero;
    std::string ra = c.transact("qI.rn:1:1:");
    EXPECT_EQ(ra.substr(ra.size() - 4), ":ra:") << ra;
    EXPECT_EQ(c.transact("qI.rn:0:1:"), zero);
    EXPECT_EQ(c.transact("qI.rn:21:1:"), ""); // past the end: no fields
    // Source lines: the statement on line 15 and back from its address.
    std::string line = c.transact("qI.fl:debuggee.c:f:4:");
    ASSERT_EQ(line.compare(0, 4, "1:f:"), 0) << line;
    std::string address = line.substr(4, line.size() - 5);
    std::string back = c.transact("qI.lr:" + address + ":");
    EXPECT_NE(back.find("debuggee.c:f:"), std::string::npos) << back;
    // Source files come on the back channel before the reply.
    std::vector<std::string> files = transactWithMessages(c, "qI.ef:");
    ASSERT_FALSE(files.empty());
    EXPECT_EQ(files.back(), "OK:");
    // The program is loaded for the processor and into its code domain: each file comes once.
    int debuggeeFiles = 0, startFiles = 0;
    for (const std::string &f : files) {
        debuggeeFiles += f.rfind("&esf:", 0) == 0 && f.find("/debuggee.c:") != std::string::npos;
        startFiles += f.rfind("&esf:", 0) == 0 && f.find("/crt0.S:") != std::string::npos;
    }
    EXPECT_EQ(debuggeeFiles, 1) << files.front();
    EXPECT_EQ(startFiles, 1) << files.front();
    EXPECT_EQ(files.size(), 3u);
    // Memory domains: handles come from the simulation's list; any other number is refused,
    // never followed.
    std::string first = c.transact("qI.dx:0:");
    ASSERT_GT(first.size(), 2u);
    std::string handle = first.substr(0, first.size() - 1);
    EXPECT_NE(c.transact("qI.dn:" + handle + ":"), "");
    for (const char *bad : {"0", "1234", "ffffffffffffffff"}) {
        EXPECT_EQ(c.transact(std::string("qI.dd:") + bad + ":"), "E00:") << bad;
        EXPECT_EQ(c.transact(std::string("qI.dn:") + bad + ":"), "\x7f:") << bad;
    }
    EXPECT_EQ(c.transact("qI.dx:1234:"), "0:");
    // Redirected output comes as text messages before the reply, and still on the product's
    // own output.
    EXPECT_EQ(c.transact("QI.ro:1:1:"), "OK:");
    std::vector<std::string> listing = transactWithMessages(c, "qI.dd:" + handle + ":");
    ASSERT_GE(listing.size(), 2u);
    EXPECT_EQ(listing.front().rfind("&txt:DOMAIN ", 0), 0u) << listing.front();
    EXPECT_EQ(listing.back(), "OK:");
    EXPECT_EQ(c.transact("QI.ro:0:0:"), "OK:");
    std::string host = c.transact("qI.sh:");
    EXPECT_NE(host.find("riscvZLKsim"), std::string::npos) << host;
    // The same kind of client may say hello again; another kind is dropped.
    EXPECT_EQ(c.transact("qI.rs:0:"), "s3.1:7ffff:");
    EXPECT_EQ(c.transact("qI.rs:1:"), "");
    EXPECT_TRUE(c.closedByPeer());
    rspClient d(s.port);
    ASSERT_TRUE(d.connected());
    d.sendRaw("+");
    EXPECT_EQ(d.transact("qI.rs:0:"), "s3.1:7ffff:");
    // A name that no table has gets the empty reply; the run goes on (rsp_hostile_test.cpp).
    EXPECT_EQ(d.transact("qI.zz:"), "");
    EXPECT_EQ(d.transact("k"), "<no reply>");
    EXPECT_EQ(s.product.wait(), 0);
    EXPECT_NE(s.product.output().find("RSP++ Command 'zz' not recognised"), std::string::npos)
        << s.product.output();
    EXPECT_NE(s.product.output().find("DOMAIN "), std::string::npos) << s.product.output();
}

// Source lines, stacks and expressions of the extended protocol, which the processor's
// mandatory extension answers.
struct plusSession : session {
    explicit plusSession(const arch &a, args extra) : session(a, {}, extra) {
        client.transact("qI.rs:0:");
    }
    uint64_t pc() { return strtoull(client.transact("qI.pc:").c_str(), nullptr, 16); }
    // The line of an address, from the line table.
    uint32_t lineOf(uint64_t address) {
        std::string reply = client.transact("qI.lr:" + hex(address) + ":");
        size_t end = reply.rfind(':');
        size_t start = end == std::string::npos ? end : reply.rfind(':', end - 1);
        return start == std::string::npos ? 0
                                          : strtoul(reply.substr(start + 1).c_str(), nullptr, 16);
    }
    // A line step of a kind (0 over, 1 into, 2 out): the setting, then one step packet that ends
    // where the step does.
    std::string lineStep(uint32_t activation, uint32_t kind) {
        std::string set = client.transact("QI.ls:" + hex(activation) + ":" + hex(kind) + ":");
        if (set != "OK:") {
            return "ls replied " + set;
        }
        // The extended protocol's stop replies carry the processor's status after "T05".
        std::string reply = client.transact("s");
        return reply.substr(0, 3);
    }
    std::vector<uint64_t> stack(uint32_t maximum) {
        std::string reply = client.transact("qI.sk:" + hex(maximum) + ":");
        std::vector<uint64_t> fields;
        for (size_t at = 0, colon; (colon = reply.find(':', at)) != std::string::npos;
             at = colon + 1) {
            fields.push_back(strtoull(reply.substr(at, colon - at).c_str(), nullptr, 16));
        }
        if (fields.empty() || fields[0] != fields.size() - 1) {
            return {~0ull}; // malformed
        }
        return {fields.begin() + 1, fields.end()};
    }
    std::string evaluate(const std::string &expression) {
        return client.transact("qI.ex:" + expression + ":");
    }
};

class LineSteps : public testing::TestWithParam<arch> {};

TEST_P(LineSteps, OverIntoAndOutFollowTheSourceLinesWithStacksAndExpressions) {
    const arch &a = GetParam();
    plusSession s(a, {});
    ASSERT_TRUE(s.client.connected()) << s.product.output();
    uint64_t main = symbol(a, "main"), add = symbol(a, "add"), start = symbol(a, "_start");
    uint64_t spins = symbol(a, "spins");
    ASSERT_EQ(s.client.transact("Z0," + hex(main) + ",2"), "OK");
    ASSERT_EQ(s.client.transact("c").substr(0, 3), "T05");
    ASSERT_EQ(s.client.transact("z0," + hex(main) + ",2"), "OK");
    EXPECT_EQ(s.lineOf(s.pc()), 13u);

    // Over the opening line of main, whose prologue takes several instructions.
    EXPECT_EQ(s.lineStep(1, 0), "T05");
    uint64_t line14 = s.pc();
    EXPECT_EQ(s.lineOf(line14), 14u);
    std::string steps = s.client.transact("qI.nn:");
    EXPECT_GT(strtoul(steps.c_str(), nullptr, 16), 1u) << steps;

    // Into the call of add: its first instruction.
    EXPECT_EQ(s.lineStep(2, 1), "T05");
    EXPECT_EQ(s.pc(), add);
    // The call chain: add, then the return addresses in main (line 14) and in _start.
    std::vector<uint64_t> frames = s.stack(8);
    ASSERT_EQ(frames.size(), 3u) << s.client.transact("qI.sk:8:");
    EXPECT_EQ(frames[0], add);
    EXPECT_GT(frames[1], line14);
    EXPECT_EQ(s.lineOf(frames[1]), 14u);
    EXPECT_GT(frames[2], start);
    EXPECT_LT(frames[2], main);
    EXPECT_EQ(s.stack(2).size(), 2u) << "no more frames than asked for";
    // Inside the function, after its prologue, the stack is the same.
    EXPECT_EQ(s.lineStep(3, 0), "T05");
    EXPECT_EQ(s.lineOf(s.pc()), 9u);
    frames = s.stack(8);
    ASSERT_EQ(frames.size(), 3u);
    EXPECT_EQ(s.lineOf(frames[1]), 14u);

    // Expressions: registers (the arguments 2 and 3), constants, arithmetic with C's
    // precedence, program symbols and memory through a pointer.
    std::string word = registerText(0x1234, a.xlenBytes);
    ASSERT_EQ(s.client.transact("M" + hex(spins) + "," + hex(a.xlenBytes) + ":" + word), "OK");
    const struct {
        std::string expression, value;
    } values[] = {
        {"$a0", "2:"},
        {"$a0 + $a1 * 10", "32:"},
        {"($a0 + $a1) * 10", "50:"},
        {"0x10 - 20", "-4:"},
        {"7 % 4 << 2 | 1", "13:"},
        {"counter", "0:"},
        {"spins", "4660:"},
        {"&spins", "0x" + hex(spins) + ":"},
        {"*&spins + 1", "4661:"},
        {"main", "0x" + hex(main) + ":"},
        {"$pc > add && $pc < main", "1:"},
        {"$a0 > 1 && !counter", "1:"},
        // Errors give no value.
        {"1 +", "\x7f:"},
        {"1 / 0", "\x7f:"},
        {"nosuch", "\x7f:"},
        {"(1", "\x7f:"},
    };
    for (const auto &v : values) {
        EXPECT_EQ(s.evaluate(v.expression), v.value) << v.expression;
    }

    // Out of add: back in main just after the call, in the middle of line 14.
    EXPECT_EQ(s.lineStep(4, 2), "T05");
    EXPECT_EQ(s.pc(), frames[1]);
    // The rest of line 14, then line 15 and 16 one after the other.
    EXPECT_EQ(s.lineStep(5, 0), "T05");
    EXPECT_EQ(s.lineOf(s.pc()), 15u);
    EXPECT_EQ(s.evaluate("counter"), "0:");
    EXPECT_EQ(s.lineStep(6, 0), "T05");
    EXPECT_EQ(s.lineOf(s.pc()), 16u);
    EXPECT_EQ(s.evaluate("counter"), "5:") << "line 15 has run";
    // Back to the start of line 14: one step over runs the whole call and stops on line 15.
    ASSERT_EQ(s.client.transact("P20=" + registerText(line14, a.xlenBytes)), "OK");
    ASSERT_EQ(s.client.transact("Pa=" + registerText(0, a.xlenBytes)), "OK");
    EXPECT_EQ(s.lineStep(7, 0), "T05");
    EXPECT_EQ(s.lineOf(s.pc()), 15u);
    EXPECT_EQ(s.evaluate("$a0"), "5:") << "add has returned its sum";
    EXPECT_EQ(s.client.transact("c"), "W07");
    s.client.close();
    EXPECT_EQ(s.product.wait(), 1) << s.product.output();
}

INSTANTIATE_TEST_SUITE_P(Xlen, LineSteps, testing::Values(RV64, RV32),
                         [](const testing::TestParamInfo<arch> &info) {
                             return std::string(info.param.name);
                         });

TEST(RspPlus, ADebuggerThatAttachesBeforeThePeripheralConstructorsLearnsTheModelCommands) {
    plusSession s(RV64, {"--debugpseconstructors"});
    ASSERT_TRUE(s.client.connected()) << s.product.output();
    // The commands are sent on the back channel once construction has ended, while the client
    // waits for its run to stop.
    std::vector<std::string> messages = transactWithMessages(s.client, "c");
    ASSERT_FALSE(messages.empty());
    EXPECT_EQ(messages.back(), "W07");
    bool itrace = false;
    for (const std::string &m : messages) {
        itrace |= m.rfind("&arc:", 0) == 0 && m.find(":itrace:") != std::string::npos;
    }
    EXPECT_TRUE(itrace) << messages.front();
    s.client.close();
    s.product.wait();
}

TEST(RspPlus, ASymbolFileAddedByAModelIsToldToTheDebuggerUnlessQuiet) {
    plusSession s(RV64, {"--extlib", ZLK_SYMBOL_FILE_LIBRARY});
    ASSERT_TRUE(s.client.connected()) << s.product.output();
    std::vector<std::string> messages = transactWithMessages(s.client, "c");
    ASSERT_EQ(messages.size(), 2u) << s.product.output();
    // Processor identifier, load address, file, sections and the flag.
    EXPECT_EQ(messages[0], "&lds:1:1000:" + debuggee(RV64) + ":.text:0:");
    EXPECT_EQ(messages[1], "W07");
    s.client.close();
    s.product.wait();
    EXPECT_NE(s.product.output().find("added quietly 1, told 1"), std::string::npos)
        << s.product.output();
}

// ---------------------------------------------------------------------------------------------
// Ports.

TEST(RspPorts, EnvironmentPortZeroListensOnAFreePortAndWritesThePortFile) {
    productProcess product({"--variant", "RV64GC", "--program", debuggee(RV64)},
                           {"CORVANE_RSP_PORT=0"});
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    rspClient client(port);
    ASSERT_TRUE(client.connected());
    client.sendRaw("+");
    EXPECT_EQ(client.transact("?"), "S05");
    EXPECT_EQ(client.transact("c"), "W07");
    client.close();
    EXPECT_EQ(product.wait(), 1);
    std::string out = product.output();
    EXPECT_NE(out.find("Info (GDBT_PORT) Host: "), std::string::npos) << out;
    EXPECT_NE(out.find(", Port: " + std::to_string(port)), std::string::npos) << out;
    EXPECT_NE(out.find("Info (GDBT_WAIT) Waiting for remote debugger to connect..."),
              std::string::npos)
        << out;
}

TEST(RspPorts, APortInUseEndsTheRunWithTheHostsReason) {
    productProcess first(productArgs(RV64));
    uint32_t port = first.port();
    ASSERT_NE(port, 0u) << first.output();
    productProcess second({"--variant", "RV64GC", "--program", debuggee(RV64)},
                          {"CORVANE_RSP_PORT=" + std::to_string(port)});
    EXPECT_EQ(second.wait(), 1);
    EXPECT_NE(second.output().find("Fatal (GDBT_ABS) Failed to bind server socket: "),
              std::string::npos)
        << second.output();
    rspClient client(port);
    client.sendRaw("+");
    EXPECT_EQ(client.transact("k"), "<no reply>");
    first.wait();
}

TEST(RspPorts, NoWaitRunsWithoutADebugger) {
    productProcess product(productArgs(RV64, {"--nowait"}));
    EXPECT_EQ(product.wait(), 1) << product.output();
    EXPECT_EQ(product.output().find("Waiting for remote debugger"), std::string::npos);
}

TEST(RspPorts, TheServerIsOnlyOnTheLoopbackInterface) {
    productProcess product(productArgs(RV64));
    uint32_t port = product.port();
    ASSERT_NE(port, 0u);
    FILE *tcp = fopen("/proc/net/tcp", "r");
    ASSERT_NE(tcp, nullptr);
    char line[512];
    bool found = false;
    char want[16];
    snprintf(want, sizeof want, ":%04X ", port);
    while (fgets(line, sizeof line, tcp)) {
        std::string l = line;
        if (l.find(want) != std::string::npos && l.find(" 0A ") != std::string::npos) {
            found = true;
            EXPECT_NE(l.find("0100007F" + std::string(want)), std::string::npos) << l;
        }
    }
    fclose(tcp);
    EXPECT_TRUE(found);
    rspClient client(port);
    client.sendRaw("+");
    EXPECT_EQ(client.transact("k"), "<no reply>");
    product.wait();
}

// ---------------------------------------------------------------------------------------------
// gdb-multiarch.

class GdbSession : public testing::TestWithParam<arch> {
  protected:
    void SetUp() override {
        if (!*ZLK_GDB) {
            GTEST_SKIP() << "gdb-multiarch is not installed";
        }
    }
};

std::string readFileText(const std::string &path) {
    std::string text;
    if (FILE *f = fopen(path.c_str(), "r")) {
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, f)) > 0;) {
            text.append(buffer, n);
        }
        fclose(f);
    }
    return text;
}

bool anyFileStartingWith(const std::string &directory, const std::string &prefix) {
    for (const auto &entry : std::filesystem::directory_iterator(directory)) {
        if (entry.path().filename().string().rfind(prefix, 0) == 0) {
            return true;
        }
    }
    return false;
}

std::string context(const gdbRun &g, productProcess &p) {
    return "gdb:\n" + g.output + "\nproduct:\n" + p.output();
}

TEST_P(GdbSession, BreakNextRegistersMemoryWatchpointAndExit) {
    const arch &a = GetParam();
    productProcess product(productArgs(a), {"CORVANE_RSP_XML=1"});
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    gdbRun g = runGdb(ZLK_GDB, debuggee(a), port,
                      {"maint print xml-tdesc",
                       "break main",
                       "continue",
                       "next",
                       "info registers a0",
                       "print $pc",
                       "set var $a1 = 0x42",
                       "print/x $a1",
                       "print counter",
                       "set var spins = 0x1234",
                       "print spins",
                       "x/2xb &spins",
                       "watch counter",
                       "continue",
                       "continue",
                       "delete",
                       "continue"});
    std::string why = context(g, product);
    EXPECT_FALSE(g.timedOut) << why;
    EXPECT_EQ(g.status, 0) << why;
    // gdb took the target description: the registers carry GDB's RISC-V feature names.
    EXPECT_NE(g.output.find("<feature name=\"org.gnu.gdb.riscv.cpu\">"), std::string::npos)
        << why;
    EXPECT_NE(g.output.find("<feature name=\"org.gnu.gdb.riscv.csr\">"), std::string::npos)
        << why;
    EXPECT_NE(g.output.find("Breakpoint 1, main () at "), std::string::npos) << why;
    EXPECT_NE(g.output.find("15\t    counter = total;"), std::string::npos) << why;
    EXPECT_NE(g.output.find("a0             0x5\t5"), std::string::npos) << why;
    EXPECT_NE(g.output.find(" <main+"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$2 = 0x42"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$3 = 0"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$4 = 4660"), std::string::npos) << why;
    EXPECT_NE(g.output.find("<spins>:\t0x34\t0x12"), std::string::npos) << why;
    EXPECT_NE(g.output.find("Hardware watchpoint 2: counter"), std::string::npos) << why;
    EXPECT_NE(g.output.find("Old value = 0\nNew value = 5"), std::string::npos) << why;
    EXPECT_NE(g.output.find("Old value = 5\nNew value = 6"), std::string::npos) << why;
    EXPECT_NE(g.output.find("exited with code 07"), std::string::npos) << why;
    // The program's status 7 is a failure of the run, which the product reports with status 1.
    EXPECT_EQ(product.wait(), 1) << why;
    EXPECT_NE(product.output().find("Program exited with status 7"), std::string::npos) << why;
}

TEST_P(GdbSession, FloatingPointRegistersShowAsNumbers) {
    const arch &a = GetParam();
    productProcess product(productArgs(a), {"CORVANE_RSP_XML=1"});
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    gdbRun g = runGdb(ZLK_GDB, debuggee(a), port,
                      {"set var $fa0 = 1.5", "print $fa0", "info registers float", "kill"});
    std::string why = context(g, product);
    EXPECT_FALSE(g.timedOut) << why;
    // gdb shows a 64-bit floating-point register as its single and double views.
    EXPECT_NE(g.output.find("$1 = {float = 0, double = 1.5}"), std::string::npos) << why;
    EXPECT_NE(g.output.find("fa0            {float = 0, double = 1.5}\t(raw 0x3ff8000000000000)"),
              std::string::npos)
        << why;
    EXPECT_NE(g.output.find("fcsr "), std::string::npos) << why;
    product.wait();
}

TEST_P(GdbSession, StepIntoAndFinishOutOfAFunction) {
    const arch &a = GetParam();
    productProcess product(productArgs(a));
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    gdbRun g = runGdb(ZLK_GDB, debuggee(a), port,
                      {"break main", "continue", "step", "bt", "finish", "next", "print total",
                       "stepi", "stepi", "kill"});
    std::string why = context(g, product);
    EXPECT_FALSE(g.timedOut) << why;
    EXPECT_EQ(g.status, 0) << why;
    EXPECT_NE(g.output.find("add (a=2, b=3) at "), std::string::npos) << why;
    EXPECT_NE(g.output.find("#1  0x"), std::string::npos) << why;
    EXPECT_NE(g.output.find("Value returned is $1 = 5"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$2 = 5"), std::string::npos) << why;
    EXPECT_NE(g.output.find("[Inferior 1 (Remote target) killed]"), std::string::npos) << why;
    product.wait();
    EXPECT_NE(product.output().find("Info (GDBT_KILL) Client requested shutdown"),
              std::string::npos)
        << why;
}

TEST_P(GdbSession, CtrlCInterruptsALongLoop) {
    const arch &a = GetParam();
    productProcess product(productArgs(a));
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    gdbRun g = runGdb(ZLK_GDB, debuggee(a), port,
                      {"break main", "continue", "set var stop = 1", "shell touch continuing",
                       "continue", "print stop", "print spins > 0", "set var stop = 2",
                       "continue"},
                      60, 1500);
    std::string why = context(g, product);
    EXPECT_FALSE(g.timedOut) << why;
    EXPECT_NE(g.output.find("received signal SIGINT"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$1 = 1"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$2 = 1"), std::string::npos) << why;
    EXPECT_NE(g.output.find("exited with code 07"), std::string::npos) << why;
    EXPECT_EQ(product.wait(), 1) << why;
}

TEST_P(GdbSession, MonitorHelpListsTheCommands) {
    const arch &a = GetParam();
    productProcess product(productArgs(a));
    uint32_t port = product.port();
    ASSERT_NE(port, 0u) << product.output();
    gdbRun g = runGdb(ZLK_GDB, debuggee(a), port,
                      {"monitor help", "monitor info memory", "monitor info mode",
                       "monitor set register a2 7",
                       "maintenance flush register-cache", "print $a2", "detach"});
    std::string why = context(g, product);
    EXPECT_FALSE(g.timedOut) << why;
    EXPECT_NE(g.output.find("monitor set register : Change the value of a register"),
              std::string::npos)
        << why;
    EXPECT_NE(g.output.find("monitor info memory : Memory mode"), std::string::npos) << why;
    EXPECT_NE(g.output.find("Mode is virtual"), std::string::npos) << why;
    EXPECT_NE(g.output.find("Machine *\n"), std::string::npos) << why;
    EXPECT_NE(g.output.find("$1 = 7"), std::string::npos) << why;
    // Detached, the program runs to its end.
    EXPECT_EQ(product.wait(), 1) << why;
}

// --gdbconsole in a batch run (test mode): gdb starts in the background with the processor's
// command file, connects, and its leaving ends the simulation.
TEST_P(GdbSession, GdbConsoleLaunchesGdbInABatchRun) {
    const arch &a = GetParam();
    productProcess product({"--variant", a.variant, "--program", debuggee(a), "--gdbconsole"},
                           {"PLIMM_PID=1"},
                           {{"riscvZLKsim_cpu.gdb.cmd",
                             "break add\ncontinue\nfinish\nwatch counter\ncontinue\n"
                             "continue\ndelete\ncontinue\n"}});
    int status = product.wait(60);
    std::string log = readFileText(product.directory().file("riscvZLKsim_cpu.gdb.log"));
    std::string why = "gdb:\n" + log + "\nproduct:\n" + product.output();
    EXPECT_EQ(status, 1) << why;
    EXPECT_NE(log.find("Breakpoint 1, add (a=2, b=3)"), std::string::npos) << why;
    EXPECT_NE(log.find("Value returned is $1 = 5"), std::string::npos) << why;
    EXPECT_NE(log.find("New value = 6"), std::string::npos) << why;
    EXPECT_NE(log.find("exited with code 07"), std::string::npos) << why;
    // The command file that connected gdb is gone once gdb was attached.
    EXPECT_FALSE(anyFileStartingWith(product.directory().path(), "s_riscvZLKsim_cpu_")) << why;
}

// --gdbconsole otherwise runs gdb in a terminal window: a stand-in terminal checks the argument
// vector and runs the gdb it was given in batch mode.
TEST_P(GdbSession, GdbConsoleRunsGdbInATerminalWindow) {
    const arch &a = GetParam();
    const char *terminal = "#!/bin/sh\n"
                           "printf '%s\\n' \"$@\" > terminal.args\n"
                           "while [ \"$1\" != -e ]; do shift; done\n"
                           "shift\n"
                           "exec \"$@\" -batch -ex 'break main' -ex continue -ex 'print counter'"
                           " -ex continue > window.log 2>&1\n";
    productProcess product({"--variant", a.variant, "--program", debuggee(a), "--gdbconsole"},
                           {"CORVANE_XTERM_PATH={dir}/terminal"}, {{"terminal", terminal}});
    int status = product.wait(60);
    std::string log = readFileText(product.directory().file("window.log"));
    std::string args = readFileText(product.directory().file("terminal.args"));
    std::string why = "terminal:\n" + args + "\ngdb:\n" + log + "\nproduct:\n" + product.output();
    EXPECT_EQ(status, 1) << why;
    EXPECT_EQ(args.rfind("-T\nGDB: riscvZLKsim/cpu\n-geometry\n", 0), 0u) << why;
    EXPECT_NE(args.find("\n-e\n" ZLK_GDB "\n-n\n--command\ns_riscvZLKsim_cpu_"), std::string::npos)
        << why;
    EXPECT_NE(args.find(debuggee(a)), std::string::npos) << why;
    EXPECT_NE(log.find("Breakpoint 1, main ()"), std::string::npos) << why;
    EXPECT_NE(log.find("$1 = 0"), std::string::npos) << why;
    EXPECT_NE(log.find("exited with code 07"), std::string::npos) << why;
}

// --batch starts the multiprocessor debugger in the background with the port and the batch
// file; a stand-in for it records its arguments and lets a gdb run the program to its end.
TEST_P(GdbSession, BatchLaunchesTheMultiprocessorDebuggerWithThePortAndBatchFile) {
    const arch &a = GetParam();
    std::string qdx = "#!/bin/sh\n"
                      "printf '%s\\n' \"$@\" > qdx.args\n"
                      "while [ \"$1\" != -p ]; do shift; done\n"
                      "exec " ZLK_GDB " -batch " + std::string(debuggee(a)) +
                      " -ex \"target remote 127.0.0.1:$2\" -ex continue > qdx.gdb.log 2>&1\n";
    productProcess product({"--variant", a.variant, "--program", debuggee(a), "--batch",
                            "run.tcl"},
                           {}, {{"qdx.exe", qdx}, {"run.tcl", "# batch\n"}});
    int status = product.wait(60);
    std::string args = readFileText(product.directory().file("qdx.args"));
    std::string log = readFileText(product.directory().file("qdx.gdb.log"));
    std::string why = "qdx:\n" + args + "\ngdb:\n" + log + "\nproduct:\n" + product.output();
    EXPECT_EQ(args.rfind("-p\n", 0), 0u) << why;
    EXPECT_NE(args.find("\n-nobanner\n-batch\nrun.tcl\n-output\nqdx.log\n"), std::string::npos)
        << why;
    EXPECT_NE(log.find("exited with code 07"), std::string::npos) << why;
    EXPECT_EQ(status, 1) << why;
}

// Without its installation the graphical debugger is not started, and the run ends with the
// reason instead of waiting for a debugger that never comes.
TEST_P(GdbSession, GraphicalDebuggerWithoutItsInstallationEndsTheRun) {
    const arch &a = GetParam();
    for (const char *flag : {"--gdbtavlin", "--qdxtavlin"}) {
        productProcess product({"--variant", a.variant, "--program", debuggee(a), flag},
                               {"CORVANE_HOME="});
        int status = product.wait(60);
        EXPECT_EQ(status, 1) << flag << "\n" << product.output();
        EXPECT_NE(product.output().find("DBC_IH"), std::string::npos) << product.output();
    }
}

INSTANTIATE_TEST_SUITE_P(Xlen, GdbSession, testing::Values(RV64, RV32),
                         [](const testing::TestParamInfo<arch> &info) {
                             return std::string(info.param.name);
                         });

} // namespace
