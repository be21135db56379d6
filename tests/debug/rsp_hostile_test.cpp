// Any local process can connect to the debug port: packets that are wrong on purpose get an error
// reply and the run goes on (no crash, no fatal end, no loop as long as a count the client sends),
// save and restore stay inside the directory the user allowed, and the simulator tells nothing
// about the host. Everything goes through a real socket, each reply within the client's limit.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "rsp_client.h"

namespace {

using args = std::vector<std::string>;
using clock_ = std::chrono::steady_clock;

const std::string debuggee = std::string(ZLK_DEBUGGEES) + "/debuggee.rv64.elf";

std::string hex(uint64_t value) {
    char text[32];
    snprintf(text, sizeof text, "%lx", (unsigned long)value);
    return text;
}

std::string registerText(uint64_t value) {
    std::string out;
    for (int i = 0; i < 8; i++) {
        char b[3];
        snprintf(b, sizeof b, "%02x", unsigned(value >> (8 * i) & 0xff));
        out += b;
    }
    return out;
}

bool exists(const std::string &path) { return std::filesystem::exists(path); }

// The product waiting for a debugger, and an RSP++ client that has said hello.
struct plusSession {
    productProcess product;
    uint32_t port;
    rspClient client;
    explicit plusSession(args extra = {})
        : product([&] {
              args all = {"--variant", "RV64GC", "--program", debuggee, "--port", "0"};
              all.insert(all.end(), extra.begin(), extra.end());
              return all;
          }()),
          port(product.port()), client(port) {
        client.sendRaw("+");
        handshake = client.transact("qI.rs:0:");
    }
    std::string handshake;
    std::string file(const std::string &name) const { return product.directory().file(name); }
    // Ends the run; its output, which must show no fatal end and no internal fault.
    std::string finish() {
        EXPECT_EQ(client.transact("k"), "<no reply>");
        EXPECT_EQ(product.wait(), 0) << product.output();
        std::string out = product.output();
        EXPECT_EQ(out.find("Fatal"), std::string::npos) << out;
        EXPECT_EQ(out.find("Abort"), std::string::npos) << out;
        return out;
    }
};

TEST(RspHostile, BadRspPlusPacketsGetErrorRepliesAndTheRunGoesOn) {
    plusSession s;
    ASSERT_EQ(s.handshake, "s3.1:7ffff:") << s.product.output();
    uint64_t counter = symbolAddress(ZLK_RISCV_NM, debuggee, "counter");
    ASSERT_NE(counter, 0u);
    const struct {
        std::string packet, reply;
    } cases[] = {
        // Expressions nested deeper than the parser follows are refused, not followed to the
        // end of the stack; ordinary ones still evaluate.
        {"qI.ex:" + std::string(5000, '(') + "1" + std::string(5000, ')') + ":", "\x7f:"},
        {"qI.ex:" + std::string(10000, '-') + "1:", "\x7f:"},
        {"qI.ex:" + std::string(20, '(') + "1+2" + std::string(20, ')') + "*3:", "9:"},
        // The processor is no peripheral program: no diagnostic level to set.
        {"QI.pd:1:", "E00:"},
        // Watch kinds other than access, read and write; a range that ends before it starts.
        {"QI.am:x:0:10:0:0:0:", "0:"},
        {"QI.am:a:" + hex(counter + 8) + ":" + hex(counter) + ":0:0:0:", "0:"},
        // Filters that were never added.
        {"QI.fd:7:", "E00:"},
        {"QI.f0:7:", "E00:"},
        {"QI.f1:7:", "E00:"},
        // Times that are malformed, not a number or negative.
        {"QI.ts:0:", "E00:"},
        {"QI.st:1:nan:", "E00:"},
        {"QI.ts:00000000000000c0ff7f:", "E00:"},
        {"QI.st:1:0000000000000080ffbf:", "E00:"},
        // A name no table has: the empty reply of an unsupported command.
        {"qI.zz:", ""},
        {"QI.z:", ""},
        // A register write too short for the register.
        {"QI.wr:a:1:42", "E00:"},
        // Null strings (0x7f) where a name is wanted: no name.
        {"qI.rb:\x7f:", ""},
        {"qI.an:\x7f:", "0:0:"},
        {"qI.pa:\x7f:", "0:0:"},
        {"qI.nv:\x7f:", "0:0:"},
        {"qI.fv:0:\x7f:", "1:"}, // no path: the root
        {"qI.ph:\x7f:", "0:"},
    };
    for (const auto &c : cases) {
        auto started = clock_::now();
        EXPECT_EQ(s.client.transact(c.packet), c.reply) << c.packet.substr(0, 40);
        EXPECT_LT(clock_::now() - started, std::chrono::seconds(5)) << c.packet.substr(0, 40);
    }
    // Objects, events and actions share their identifiers: each request takes only its own kind,
    // never reads a record of another kind as its own.
    for (uint32_t id = 0; id < 40; id++) {
        std::string n = hex(id);
        EXPECT_EQ(s.client.transact("qI.vp:" + n + ":"), "OK:") << id;
        for (uint32_t kind = 0; kind < 9; kind++) {
            EXPECT_EQ(s.client.transact("qI.vt:" + hex(kind) + ":" + n + ":").substr(0, 1), "s");
        }
        EXPECT_NE(s.client.transact("qI.it:1:" + n + ":" + n + ":"), "");
        EXPECT_NE(s.client.transact("qI.it:2:" + n + ":" + n + ":"), "");
        EXPECT_NE(s.client.transact("QI.el:1:" + n + ":"), "");
        EXPECT_NE(s.client.transact("QI.ce:1:" + n + ":"), "");
    }
    // A good watchpoint and a filter that exists still work.
    std::string watch =
        s.client.transact("QI.am:w:" + hex(counter) + ":" + hex(counter + 3) + ":0:0:0:");
    EXPECT_NE(watch, "0:");
    std::string filter = s.client.transact("QI.fa:W:*:never:");
    ASSERT_NE(filter, "0:");
    EXPECT_EQ(s.client.transact("QI.f0:" + filter), "OK:");
    EXPECT_EQ(s.client.transact("QI.fd:" + filter), "OK:");
    EXPECT_EQ(s.client.transact("QI.fd:" + filter), "E00:");
    // An argument count far beyond the packet ends with the packet.
    auto started = clock_::now();
    std::string called = s.client.transact("QI.cc:a:b:ffffffff:c:");
    EXPECT_EQ(called.substr(0, 1), "s") << called;
    called = s.client.transact("QI.cc:\x7f:\x7f:1:\x7f:");
    EXPECT_EQ(called.substr(0, 1), "s") << called;
    EXPECT_LT(clock_::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(s.client.transact("qI.pc:").empty(), false);
    std::string out = s.finish();
    EXPECT_NE(out.find("Warning (GDBT_UNC) RSP++ Command 'zz' not recognised"), std::string::npos)
        << out;
}

// The host's name, the simulator's path and directory and its process stay with the host.
TEST(RspHostile, TheHostQueryNamesOnlyTheProduct) {
    plusSession s;
    std::string host = s.client.transact("qI.sh:");
    EXPECT_EQ(host, ":riscvZLKsim::0:");
    char name[256] = "";
    gethostname(name, sizeof name - 1);
    EXPECT_EQ(host.find(name), std::string::npos);
    s.finish();
}

// Four corrupt packets in a row drop that client; the next one is served.
TEST(RspHostile, CorruptPacketsDropOnlyTheirClient) {
    plusSession s;
    for (int i = 0; i < 3; i++) {
        ASSERT_TRUE(s.client.sendRaw("$?#00"));
        EXPECT_EQ(s.client.readRaw(1), "-");
    }
    ASSERT_TRUE(s.client.sendRaw("$?#00"));
    EXPECT_TRUE(s.client.closedByPeer());
    rspClient next(s.port);
    ASSERT_TRUE(next.connected());
    next.sendRaw("+");
    EXPECT_EQ(next.transact("?"), "S05");
    EXPECT_EQ(next.transact("k"), "<no reply>");
    EXPECT_EQ(s.product.wait(), 0) << s.product.output();
    EXPECT_NE(s.product.output().find("Warning (GDBT_RCF) Too many RSP packet checksum failures"),
              std::string::npos)
        << s.product.output();
}

// Instructions lie at even addresses: an odd PC is refused and the PC stays.
TEST(RspHostile, AnOddProgramCounterIsRefused) {
    productProcess product({"--variant", "RV64GC", "--program", debuggee, "--port", "0"});
    rspClient client(product.port());
    ASSERT_TRUE(client.connected());
    client.sendRaw("+");
    std::string pc = client.transact("p20");
    uint64_t start = symbolAddress(ZLK_RISCV_NM, debuggee, "_start");
    EXPECT_EQ(pc, registerText(start));
    EXPECT_EQ(client.transact("P20=" + registerText(start + 5)).substr(0, 1), "E");
    EXPECT_EQ(client.transact("p20"), pc);
    EXPECT_EQ(client.transact("P20=" + registerText(start + 4)), "OK");
    EXPECT_EQ(client.transact("p20"), registerText(start + 4));
    EXPECT_EQ(client.transact("k"), "<no reply>");
    product.wait();
}

// Save and restore over RSP stay in the working directory (or the one --rspstatedir names),
// through no link out of it, and replace no file unless --rspstatereplace allows it.
TEST(RspHostile, SaveAndRestoreStayInTheAllowedDirectory) {
    rspScratch elsewhere;
    plusSession s;
    std::filesystem::create_directory_symlink(elsewhere.path(), s.file("out"));
    std::ofstream(elsewhere.file("victim.txt")) << "keep";
    const struct {
        std::string packet, reply;
    } cases[] = {
        {"QI.sv:state.txt:", "1:"},
        {"QI.sv:state.txt:", "0:"}, // exists
        {"QI.sv:" + elsewhere.file("new.txt") + ":", "0:"},
        {"QI.sv:../new.txt:", "0:"},
        {"QI.sv:out/new.txt:", "0:"},
        {"QI.sv:" + elsewhere.file("victim.txt") + ":", "0:"},
        {"QI.sv::", "0:"},
        {"QI.sv:.:", "0:"},
        {"QI.rc:/etc/passwd:", "0:"},
        {"QI.rc:out/victim.txt:", "0:"},
        {"QI.rc:nothing.txt:", "0:"},
        {"QI.rc:state.txt:", "1:"},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(s.client.transact(c.packet), c.reply) << c.packet;
    }
    EXPECT_FALSE(exists(elsewhere.file("new.txt")));
    EXPECT_FALSE(exists(s.file("../new.txt")));
    std::ifstream victim(elsewhere.file("victim.txt"));
    std::string kept;
    victim >> kept;
    EXPECT_EQ(kept, "keep");
    std::string out = s.finish();
    EXPECT_NE(out.find("Warning (OP_SRDP) A debugger may not save the platform state to "
                       "'state.txt': the file exists"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Warning (OP_SRDP) A debugger may not restore the platform state from "
                       "'/etc/passwd': it lies outside"),
              std::string::npos)
        << out;
}

TEST(RspHostile, TheUserMayAllowAnotherDirectoryAndReplacingFiles) {
    rspScratch states;
    plusSession s({"--rspstatedir", states.path(), "--rspstatereplace"});
    std::string path = states.file("state.txt");
    EXPECT_EQ(s.client.transact("QI.sv:" + path + ":"), "1:");
    EXPECT_EQ(s.client.transact("QI.sv:" + path + ":"), "1:");
    EXPECT_EQ(s.client.transact("QI.rc:" + path + ":"), "1:");
    // The working directory is not the allowed one now.
    EXPECT_EQ(s.client.transact("QI.sv:here.txt:"), "0:");
    EXPECT_FALSE(exists(s.file("here.txt")));
    s.finish();
}

} // namespace
