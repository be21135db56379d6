// Stop replies of the RSP server: the reply of every core stop reason, the watchpoint and thread
// fields, the exit status, and the tables that decode replies, with the processor side faked.
#include <gtest/gtest.h>

#include "debug/rsp_internal.h"
#include "vmi/ext/gdb_target_extern.h"

namespace {

// The fake processor side.
struct fakeWatch {
    uint32_t type; // 0 read, 1 write, 2 access
    uint64_t low;
};
// Handles given out by handleOf are addresses of elements in this vector, so a test fills it first
// and takes handles afterwards; a later resize or reassignment could move the elements and leave
// the handles dangling.
std::vector<fakeWatch> triggered;
int32_t exitStatus;
auto *const THREAD = reinterpret_cast<vmiProcessorP>(0x1000);

vmiWatchHandleP handleOf(size_t i) { return reinterpret_cast<vmiWatchHandleP>(&triggered[i]); }
size_t indexOf(vmiWatchHandleP wp) { return size_t(reinterpret_cast<fakeWatch *>(wp) - &triggered[0]); }

} // namespace

vmiProcessorP gdbtGetCurrentProcessor(gdbtTargetP target) { return target->current; }
// Every processor gets this id, so the thread field and both leading numbers of the st field read
// 2a in the expected replies.
uint32_t gdbtExtGetProcessorId(vmiProcessorP) { return 0x2a; }
vmiWatchHandleP gdbtExtGetFirstTriggeredWatchpoint(vmiProcessorP) {
    return triggered.empty() ? nullptr : handleOf(0);
}
vmiWatchHandleP gdbtExtGetNextTriggeredWatchpoint(vmiWatchHandleP wp) {
    size_t next = indexOf(wp) + 1;
    return next < triggered.size() ? handleOf(next) : nullptr;
}
uint32_t gdbtExtGetWatchpointType(vmiWatchHandleP wp) {
    uint32_t type = triggered[indexOf(wp)].type;
    // Turns the fake numbering into the codes the server reads: read 0 becomes 2, write 1 stays 1
    // and access 2 becomes 3. A triggered {0, 0x2000} is thus reported as rwatch.
    return type == 0 ? 2 : type == 1 ? 1 : 3;
}
uint64_t gdbtExtGetWatchpointLoAddr(vmiWatchHandleP wp) { return triggered[indexOf(wp)].low; }
int32_t gdbtExtGetExitStatus(vmiSchedRootP) { return exitStatus; }
// Feeds the third number of the st field: with 12 here that number is c whatever reason the reply
// was asked for, while with 0 it shows the reason itself.
uint32_t platformStop;
bool finished;
uint32_t gdbtExtPlatformStopReason(vmiSchedRootP) { return platformStop; }
bool gdbtGroupIsFinished(gdbtGroupP) { return finished; }

namespace {

class RspStop : public testing::Test {
  protected:
    gdbtGroupS group;
    gdbtTargetS target;
    void SetUp() override {
        triggered.clear();
        exitStatus = 0;
        platformStop = 0;
        finished = false;
        target.group = &group;
        target.current = THREAD;
    }
    std::string reply(uint32_t reason) {
        std::string out;
        gdbtMakeStopResponse(&target, out, reason);
        return out;
    }
};

TEST_F(RspStop, EveryCoreStopReasonHasItsSignalReply) {
    // The index is the stop reason. Reasons 6 to 11 share T05, and 17 and 18 are the exit replies,
    // W00 here because exitStatus is 0.
    const char *expected[35] = {
        "S05", "S05", "S05", "S02", "S02", "S05", "T05", "T05", "T05", "T05", "T05", "T05",
        "S05", "S02", "S02", "S05", "S05", "W00", "W00", "S0B", "S0B", "S0A", "S0A", "S0A",
        "S0A", "S0B", "S0B", "S0B", "S08", "S08", "S0B", "S0B", "S0B", "S0B", "S0B",
    };
    for (uint32_t r = 0; r < 35; r++) {
        EXPECT_STREQ(gdbtStringFromStopReason(r), expected[r]) << r;
        EXPECT_EQ(reply(r), expected[r]) << r;
    }
    EXPECT_EQ(gdbtStringFromStopReason(36), nullptr);
    EXPECT_EQ(reply(36), "");
}

TEST_F(RspStop, ExitRepliesCarryTheProgramsStatus) {
    exitStatus = 7;
    EXPECT_EQ(reply(17), "W07");
    exitStatus = 300; // only the low byte reaches gdb, as on a host
    EXPECT_EQ(reply(18), "W2c");
}

TEST_F(RspStop, WatchpointStopsNameTheAddressAndTheConnectionsIdentifier) {
    target.watchpoints.push_front({1, nullptr, 0x1000, 0x1003});
    target.watchpoints.push_front({2, nullptr, 0x2000, 0x2007});
    triggered = {{1, 0x1000}, {0, 0x2000}, {2, 0x3000}};
    // push_front put identifier 2 at the front, so it gets the handle of the read at 0x2000, and
    // identifier 1 at the back gets that of the write at 0x1000. The reply follows the triggered
    // order, not the list order.
    target.watchpoints.front().handle = handleOf(1);
    target.watchpoints.back().handle = handleOf(0);
    // The third was not set by this connection and is not reported.
    EXPECT_EQ(reply(7), "T05watch:1000;wpid:1;rwatch:2000;wpid:2;");
    EXPECT_EQ(reply(6), "T05watch:1000;wpid:1;rwatch:2000;wpid:2;");
    target.remote = false;
    EXPECT_EQ(reply(7), "T05");
}

TEST_F(RspStop, ThreadsAreNamedOnlyWhenTheDebuggerListedSeveral) {
    target.listedThreads = 1;
    EXPECT_EQ(reply(11), "T05");
    target.listedThreads = 2;
    EXPECT_EQ(reply(11), "T05thread:2a;");
    // Of the reasons tried, only 11 takes the thread field; 10 shares its T05 text and still goes
    // without.
    EXPECT_EQ(reply(10), "T05");
    EXPECT_EQ(reply(13), "S02");
}

TEST_F(RspStop, ExtendedProtocolAddsTheProcessorStatus) {
    group.mode = GDBT_RSP_PLUS;
    target.bound = THREAD;
    target.watchpoints.push_front({1, nullptr, 0x1000, 0x1003});
    triggered = {{1, 0x1000}};
    target.watchpoints.front().handle = handleOf(0);
    EXPECT_EQ(reply(7), "T05watch:1000;wpid:1;st:2a:2a:7:0:0;");
    // The status numbers are hexadecimal, so reason 16 shows as 10, and the part follows an S
    // reply as well.
    EXPECT_EQ(reply(16), "S05st:2a:2a:10:0:0;");
    // A frozen platform reports stop code 12; a finished group says so.
    platformStop = 12;
    finished = true;
    EXPECT_EQ(reply(11), "T05st:2a:2a:c:1:0;");
    // Without the extended status bit the stop replies are plain.
    target.rsp = rspBufInit();
    // Clearing this one bit also drops the watch and wpid fields, although the watchpoint still
    // counts as triggered.
    rspSetGroupMask(target.rsp, RSP_DEFAULT_MASK & ~RSP_EXTENDED_STATUS);
    EXPECT_EQ(reply(7), "T05");
    rspUtilsClose(target.rsp);
    target.rsp = nullptr;
    // Plain gdb connections never get the status part.
    group.mode = GDBT_RSP_GDB;
    EXPECT_EQ(reply(11), "T05");
}

TEST(RspStopTables, RepliesDecodeToStopReasonsAndBreakTypes) {
    // Decoding cannot restore the exact reason, since many reasons share a text: T05 gives 11, the
    // last of its six, and W00 gives 17, the first of its two. An unknown text gives 0 and
    // consumes nothing.
    const struct {
        const char *text;
        uint32_t reason;
        size_t used;
    } replies[] = {
        {"S05", 13, 3}, {"S02", 13, 3}, {"T05thread:1;", 11, 3}, {"W00", 17, 3},
        {"S0B", 19, 3}, {"S0A", 21, 3}, {"S08", 28, 3},          {"X09", 0, 0},
    };
    for (const auto &r : replies) {
        const char *cursor = r.text;
        EXPECT_EQ(gdbtStopReasonFromString(&cursor), r.reason) << r.text;
        EXPECT_EQ(size_t(cursor - r.text), r.used) << r.text;
    }
    // The rest member is where the cursor must stop: just past the name, on the colon, so the
    // caller can go on to parse the value.
    const struct {
        const char *text;
        const char *name;
        uint32_t code;
        const char *rest;
    } fields[] = {
        {"awatch:10;", "awatch", 0, ":10;"}, {"watch:10;", "watch", 1, ":10;"},
        {"rwatch:1000;", "rwatch", 2, ":1000;"}, {"wpid:1;", "wpid", 3, ":1;"},
        {"hwbreak:;", "hwbreak", 4, ":;"}, {"swbreak:;", "swbreak", 5, ":;"},
        {"st:1:2;", "st", 6, ":1:2;"}, {"thread:2;", "thread", 7, ":2;"},
    };
    for (const auto &f : fields) {
        const char *cursor = f.text;
        const gdbtBreakType *type = gdbtBreakCodeFromString(&cursor);
        ASSERT_NE(type, nullptr) << f.text;
        EXPECT_STREQ(type->name, f.name);
        EXPECT_EQ(type->code, f.code);
        EXPECT_STREQ(cursor, f.rest);
    }
    const char *unknown = "core:1;";
    EXPECT_EQ(gdbtBreakCodeFromString(&unknown), nullptr);
    EXPECT_STREQ(unknown, "core:1;");
}

} // namespace
