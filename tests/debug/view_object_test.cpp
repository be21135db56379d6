// The view-object tree: paths, searches, values, listeners, notifications and ids.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/async_state.h"
#include "common/log.h"
#include "debug/view_object.h"

extern int fakeThreadSuspends;

namespace {

std::string capture(const std::function<void()> &fn) {
    testing::internal::CaptureStdout();
    fn();
    fflush(stdout);
    return testing::internal::GetCapturedStdout();
}

// Death tests match only what the child writes to stderr, while these messages go to stdout.
// Pointing descriptor 1 at 2 makes them visible to the match; the flush comes first so that
// earlier output still goes to its old destination. It is called inside EXPECT_EXIT, so only the
// child process is changed.
void stdoutToStderr() {
    fflush(stdout);
    dup2(2, 1);
}

// A pool like the session's: blocks are recycled through buckets.
memoryPoolP newPool(const char *name) {
    memoryPoolP pool = memoryPoolCreate(name, 0x10000);
    memoryPoolSetBucket(pool, 512);
    return pool;
}

std::string valueText(dvObjectP object) {
    stringVar sv = dvGetObjectValueString(object);
    std::string text = svString(sv);
    svOld(sv);
    return text;
}

// Each test starts with a fresh tree: the named root top, below it cpu with key 7, and below that
// pc with key 1. The pool is created at first use and shared by all tests of the fixture; only the
// tree is set up and closed around each one.
struct View : testing::Test {
    static memoryPoolP pool() {
        static memoryPoolP p = newPool("viewtest");
        return p;
    }
    dvObjectP cpu = nullptr;
    dvObjectP pc = nullptr;
    void SetUp() override {
        dvInit(pool());
        // The root has to come before any root object; without it dvAddRootObject returns null, as
        // ViewNoRoot checks.
        dvAddNamedRoot("top");
        cpu = dvAddRootObject("cpu", "the processor", 7);
        pc = dvAddObject(cpu, "pc", nullptr, 1);
    }
    void TearDown() override { dvClose(); }
    std::vector<dvObjectP> findAll(const char *pattern) {
        std::vector<dvObjectP> found;
        // A pattern starts a search and yields its first match; null then yields the next pending
        // one until none is left.
        for (dvObjectP o = dvFindObject(pattern); o; o = dvFindObject(nullptr)) {
            found.push_back(o);
        }
        return found;
    }
};

TEST_F(View, Paths) {
    dvObjectP root = dvGetObjectParent(cpu);
    // The root's name appears only in its own path; objects below it begin at the next level, so
    // cpu is /cpu and not /top/cpu.
    EXPECT_STREQ(dvGetObjectPath(root), "/top");
    EXPECT_STREQ(dvGetObjectPath(cpu), "/cpu");
    EXPECT_STREQ(dvGetObjectPath(pc), "/cpu/pc");
    EXPECT_STREQ(dvGetObjectName(pc), "pc");
    EXPECT_STREQ(dvGetObjectDescription(cpu), "the processor");
    EXPECT_EQ(dvGetObjectKey(cpu), 7u);
    EXPECT_EQ(dvGetObjectChild(cpu), pc);
    EXPECT_EQ(dvAddObject(nullptr, "x", nullptr, 0), nullptr);
    EXPECT_EQ(dvAddObject(cpu, nullptr, nullptr, 0), nullptr);
    dvObjectP sp = dvAddObject(cpu, "sp", nullptr, 2);
    EXPECT_EQ(dvGetObjectSibling(pc), sp);
    dvEventP ev = dvAddEvent(pc, "changed", "pc changed", 3);
    dvActionP act = dvAddAction(pc, "reset", nullptr, nullptr, nullptr);
    EXPECT_STREQ(dvGetEventPath(ev), "/cpu/pc/changed");
    EXPECT_STREQ(dvGetActionPath(act), "/cpu/pc/reset");

    // a rename refreshes the paths below it
    dvSetObjectName(cpu, "core");
    dvSetObjectName(cpu, nullptr);
    EXPECT_STREQ(dvGetObjectPath(cpu), "/core");
    EXPECT_STREQ(dvGetObjectPath(pc), "/core/pc");
    EXPECT_STREQ(dvGetEventPath(ev), "/core/pc/changed");
    EXPECT_STREQ(dvGetActionPath(act), "/core/pc/reset");
}

TEST_F(View, FindObjectMatchesSuffixesAtBoundaries) {
    dvObjectP root = dvGetObjectParent(cpu);
    dvObjectP other = dvAddRootObject("xcpu", nullptr, 0);
    dvObjectP otherPc = dvAddObject(other, "pc", nullptr, 0);
    // A pattern matches whole path parts counted from the end, so pc finds both objects, c finds
    // none and cpu does not find xcpu. A leading slash ties the pattern to the top, which is why
    // /pc finds nothing while /cpu/pc does. The empty pattern yields the whole tree, each parent
    // before its children.
    struct Case {
        const char *pattern;
        std::vector<dvObjectP> expected;
    } cases[] = {
        {"pc", {pc, otherPc}},
        {"/pc", {}},
        {"cpu/pc", {pc}},
        {"/cpu/pc", {pc}},
        {"c", {}},
        {"cpu", {cpu}},
        {"top", {root}},
        {"", {root, cpu, pc, other, otherPc}},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(findAll(c.pattern), c.expected) << c.pattern;
    }
    EXPECT_EQ(dvFindObject(nullptr), nullptr);
}

TEST_F(View, FindActionsAndEvents) {
    dvObjectP sp = dvAddObject(cpu, "sp", nullptr, 0);
    dvEventP e1 = dvAddEvent(pc, "write", nullptr, 0);
    dvEventP e2 = dvAddEvent(sp, "write", nullptr, 0);
    dvEventP e3 = dvAddEvent(sp, "read", nullptr, 0);
    dvActionP a1 = dvAddAction(cpu, "reset", nullptr, nullptr, nullptr);
    // A null parent hangs the event on the root, which is why top/begin finds it further down.
    dvEventP begin = dvAddEvent(nullptr, "begin", nullptr, 0);

    EXPECT_EQ(dvFindEvent("write"), e1);
    EXPECT_EQ(dvFindEvent(nullptr), e2);
    EXPECT_EQ(dvFindEvent(nullptr), nullptr);
    EXPECT_EQ(dvFindEvent("sp/write"), e2);
    EXPECT_EQ(dvFindEvent(nullptr), nullptr);
    EXPECT_EQ(dvFindEvent("begin"), begin);
    EXPECT_EQ(dvFindEvent("top/begin"), begin);
    // The empty pattern walks the tree from the top: the root's begin first, then the event of pc,
    // then those of sp in the order they were added.
    EXPECT_EQ(dvFindEvent(""), begin);
    EXPECT_EQ(dvFindEvent(nullptr), e1);
    EXPECT_EQ(dvFindEvent(nullptr), e2);
    EXPECT_EQ(dvFindEvent(nullptr), e3);
    EXPECT_EQ(dvFindAction("cpu/reset"), a1);
    EXPECT_EQ(dvFindAction("pc/reset"), nullptr);
    EXPECT_EQ(dvFindAction(""), a1);

    // events of the first matching object and its descendants; a new event search drops the
    // results still pending from the last one
    EXPECT_EQ(dvFindEvent("write"), e1);
    EXPECT_EQ(dvFindEventsIn("sp"), e2);
    EXPECT_EQ(dvFindEventsIn(nullptr), e3);
    EXPECT_EQ(dvFindEventsIn(nullptr), nullptr);
    EXPECT_EQ(dvFindEventsIn("cpu"), e1);
    // Both event searches share their pending results: dvFindEventsIn("cpu") left e2 and e3
    // behind, and dvFindEvent goes on with e2.
    EXPECT_EQ(dvFindEvent(nullptr), e2);
}

TEST_F(View, PendingResultsSkipDeletedObjects) {
    dvObjectP sp = dvAddObject(cpu, "sp", nullptr, 0);
    dvAddObject(sp, "pc", nullptr, 0);
    dvObjectP last = dvAddRootObject("pc", nullptr, 0);
    EXPECT_EQ(dvFindObject("pc"), pc);
    // The pc below sp is next in line in the running search. Deleting sp takes that child with it,
    // so the next call has to pass over it and return last; otherwise it would hand out a dead
    // object.
    dvDeleteObject(sp);
    EXPECT_EQ(dvFindObject(nullptr), last);
}

TEST_F(View, ConstantValueTexts) {
    int8_t minusOne = -1;
    int16_t minusTwo = -2;
    uint16_t u16 = 65535;
    int32_t minusThree = -3;
    uint32_t u32 = 4000000000u;
    int64_t minusFive = -5;
    uint64_t big = 18446744073709551615ull;
    double half = 1.5;
    uint8_t u8 = 200;
    char a = 'A';
    bool yes = true;
    // Many values sit at the edge of their type, so a wrong width or sign would change the text:
    // -2 read as unsigned 16 bits would give 65534. The multi-line case sends a quote, a
    // backslash, a newline, a carriage return and the byte 1 through the escaping.
    struct Case {
        int32_t type;
        const void *value;
        const char *text;
    } cases[] = {
        {DV_VT_BOOL, &yes, "1"},
        {DV_VT_CHAR, &a, "'A' (65)"},
        {DV_VT_UCHAR, &a, "'A' (65)"},
        {DV_VT_SINT8, &minusOne, "-1 (0xff)"},
        {DV_VT_UNS8, &u8, "200"},
        {DV_VT_SINT16, &minusTwo, "-2"},
        {DV_VT_UNS16, &u16, "65535"},
        {DV_VT_SINT32, &minusThree, "-3"},
        {DV_VT_UNS32, &u32, "4000000000"},
        {DV_VT_SINT64, &minusFive, "-5"},
        {DV_VT_UNS64, &big, "18446744073709551615"},
        {DV_VT_ADDR, &big, "18446744073709551615"},
        {DV_VT_DOUBLE, &half, "1.5"},
        {DV_VT_STRING, "a\tb", "\"a\\tb\""},
        {DV_VT_MULTILINE, "q\"\\\n\r\x01z", "\"q\\\"\\\\\\n\\r\\x01z\""},
    };
    for (const Case &c : cases) {
        dvObjectP o = dvAddObject(cpu, "v", nullptr, 0);
        dvSetObjectConstValue(o, c.type, c.value);
        EXPECT_EQ(valueText(o), c.text) << c.type;
    }
    dvSetObjectConstValue(pc, 0, &u32);
    dvSetObjectConstValue(pc, 16, &u32);
    EXPECT_EQ(valueText(pc), "");
}

TEST_F(View, GetValueAnswersNoSpace) {
    uint32_t value = 0x12345678;
    uint32_t out = 0;
    uint32_t size = sizeof(out);
    EXPECT_EQ(dvGetObjectValue(pc, &out, &size), DV_VT_NONE);
    dvSetObjectConstValue(pc, DV_VT_UNS32, &value);
    // Two bytes are too few for the four of a 32-bit value: the call reports the needed 4 in size
    // and leaves the buffer alone. The repeated call passes that size back and succeeds.
    size = 2;
    EXPECT_EQ(dvGetObjectValue(pc, &out, &size), DV_VT_NOSPACE);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(out, 0u);
    EXPECT_EQ(dvGetObjectValue(pc, &out, &size), DV_VT_UNS32);
    EXPECT_EQ(out, value);

    std::string longText(40, 'x');
    dvSetObjectConstValue(cpu, DV_VT_STRING, longText.c_str());
    char buffer[64];
    size = 10;
    EXPECT_EQ(dvGetObjectValue(cpu, buffer, &size), DV_VT_NOSPACE);
    EXPECT_EQ(size, 41u);
    EXPECT_EQ(dvGetObjectValue(cpu, buffer, &size), DV_VT_STRING);
    EXPECT_EQ(std::string(buffer), longText);

    // Null stands for two outcomes here that size tells apart: 0 means there is no value, while a
    // nonzero size is the room the text needs.
    EXPECT_EQ(dvGetObjectValueStringBuffer(dvAddObject(cpu, "none", nullptr, 0), buffer, &size), nullptr);
    EXPECT_EQ(size, 0u);
    size = 5;
    EXPECT_EQ(dvGetObjectValueStringBuffer(pc, buffer, &size), nullptr);
    EXPECT_EQ(size, 10u); // "305419896" and its NUL
    EXPECT_EQ(dvGetObjectValueStringBuffer(pc, buffer, &size), buffer);
    EXPECT_STREQ(buffer, "305419896");
}

TEST_F(View, ReferencesFollowTheirData) {
    uint32_t word = 5;
    dvSetObjectRefValue(pc, DV_VT_UNS32, &word);
    EXPECT_EQ(valueText(pc), "5");
    word = 6;
    EXPECT_EQ(valueText(pc), "6");
    char text[100] = "short";
    dvSetObjectRefValue(cpu, DV_VT_STRING, text);
    EXPECT_EQ(valueText(cpu), "\"short\"");
    // The array's initialiser zeroes everything after "short", so overwriting 99 of the 100 bytes
    // leaves the final NUL in place. The length has to be taken anew at each read, as it goes from
    // 5 to 99.
    memset(text, 'y', 99);
    EXPECT_EQ(valueText(cpu), "\"" + std::string(99, 'y') + "\"");
    dvObjectP none = dvAddObject(cpu, "none", nullptr, 0);
    dvSetObjectRefValue(none, DV_VT_UNS32, nullptr);
    dvSetObjectRefValue(none, 99, &word);
    EXPECT_EQ(valueText(none), "");
}

TEST_F(View, ConstantWinsOverLaterCallbacks) {
    uint32_t constant = 1;
    uint32_t live = 2;
    dvSetObjectConstValue(pc, DV_VT_UNS32, &constant);
    // The reference is set last and still loses: the constant set before it is what the read
    // returns.
    dvSetObjectRefValue(pc, DV_VT_UNS32, &live);
    EXPECT_EQ(valueText(pc), "1");
}

// Drives one value callback through a planned series of answers. The number of sizes seen doubles
// as the call counter, so clearing sizesSeen starts the plan again from its first entry.
struct CallbackScript {
    std::vector<uint32_t> sizesSeen;
    std::vector<uint32_t> asks; // per call: size to ask for (0: answer with a value)
};

int32_t scripted(dvObjectP, void *user, void *buffer, uint32_t *size) {
    auto *script = static_cast<CallbackScript *>(user);
    size_t call = script->sizesSeen.size();
    script->sizesSeen.push_back(*size);
    if (call < script->asks.size() && script->asks[call]) {
        *size = script->asks[call];
        return DV_VT_NOSPACE;
    }
    // The answer fills the whole buffer it was offered, so the text length tells its size: 64
    // bytes give 63 letters and a NUL.
    std::memset(buffer, 'z', *size - 1);
    static_cast<char *>(buffer)[*size - 1] = 0;
    return DV_VT_STRING;
}

TEST_F(View, CallbackBufferProtocol) {
    // The first call is offered 16 bytes and asks for 64; the second is offered exactly 64 and has
    // to answer.
    CallbackScript grow{{}, {64}};
    dvSetObjectValueCallback(pc, scripted, &grow);
    EXPECT_EQ(valueText(pc), "\"" + std::string(63, 'z') + "\"");
    EXPECT_EQ(grow.sizesSeen, (std::vector<uint32_t>{16, 64}));

    // the buffer only grows: the next read starts at 64
    grow.sizesSeen.clear();
    grow.asks.clear();
    valueText(pc);
    EXPECT_EQ(grow.sizesSeen, (std::vector<uint32_t>{64}));

    CallbackScript tooBig{{}, {1048577}};
    dvSetObjectValueCallback(cpu, scripted, &tooBig);
    std::string out = capture([&] { EXPECT_EQ(valueText(cpu), ""); });
    EXPECT_NE(out.find("DV_VCS"), std::string::npos) << out;
    EXPECT_NE(out.find("Invalid view object value callback buffer size 1048577 requested for cpu"),
              std::string::npos)
        << out;

    dvObjectP shrink = dvAddObject(cpu, "shrink", nullptr, 0);
    // Asking for 8 when 16 were offered is refused like a size that is too large, and the value
    // reads as empty.
    CallbackScript smaller{{}, {8}};
    dvSetObjectValueCallback(shrink, scripted, &smaller);
    out = capture([&] { EXPECT_EQ(valueText(shrink), ""); });
    EXPECT_NE(out.find("DV_VCS"), std::string::npos) << out;

    dvObjectP twice = dvAddObject(cpu, "twice", nullptr, 0);
    // The first request is met with 32 bytes, so a second request is an error: one retry is all
    // that a callback gets.
    CallbackScript again{{}, {32, 48}};
    dvSetObjectValueCallback(twice, scripted, &again);
    out = capture([&] { EXPECT_EQ(valueText(twice), ""); });
    EXPECT_NE(out.find("DV_VCR"), std::string::npos) << out;
    EXPECT_NE(out.find("View object value callback returned VMI_VVT_NOSPACE given buffer of "
                       "requested size (twice)"),
              std::string::npos)
        << out;

    dvObjectP largest = dvAddObject(cpu, "largest", nullptr, 0);
    // The limit itself is still allowed. The text is then DV_VALUE_MAX - 1 letters plus two
    // quotes, which makes DV_VALUE_MAX + 1.
    CallbackScript limit{{}, {DV_VALUE_MAX}};
    dvSetObjectValueCallback(largest, scripted, &limit);
    EXPECT_EQ(valueText(largest).size(), DV_VALUE_MAX + 1);
}

struct Trace {
    std::vector<std::string> lines;
};

void listener(dvEventP event, void *user) {
    static_cast<Trace *>(user)->lines.push_back(std::string("heard ") + dvGetEventName(event));
}

void otherListener(dvEventP, void *user) { static_cast<Trace *>(user)->lines.push_back("other"); }

void update(void *user, dvEventP, bool on) {
    static_cast<Trace *>(user)->lines.push_back(on ? "on" : "off");
}

TEST_F(View, ListenersAndUpdates) {
    Trace trace;
    // The update callback fires only when the listener count leaves or reaches zero: on at the
    // first add, off at the last remove. The trigger before the first add finds no listener and
    // records nothing.
    dvEventP event = dvAddEventWithUpdateCB(pc, "write", nullptr, 9, update, &trace);
    EXPECT_EQ(dvGetEventKey(event), 9u);
    EXPECT_EQ(dvGetEventParent(event), pc);
    dvTriggerEvent(event);
    dvAddEventListener(event, listener, &trace);
    dvAddEventListener(event, otherListener, &trace);
    dvTriggerEvent(event);
    dvRemoveEventListener(event, listener, &trace);
    dvTriggerEvent(event);
    dvRemoveEventListener(event, otherListener, &trace);
    EXPECT_EQ(trace.lines, (std::vector<std::string>{"on", "heard write", "other", "other", "off"}));

    // a parallel worker waits to run alone before the listeners are called
    fakeThreadSuspends = 0;
    dvAddEventListener(event, listener, &trace);
    asyncStateCurrent = 2;
    dvTriggerEvent(event);
    asyncStateCurrent = 0;
    EXPECT_EQ(fakeThreadSuspends, 1);
    dvRemoveEventListener(event, listener, &trace);
    dvTriggerEvent(event);
    EXPECT_EQ(fakeThreadSuspends, 1);
}

TEST_F(View, ActionsAndIteration) {
    int calls = 0;
    dvActionP a = dvAddAction(pc, "go", "run it", [](void *user) -> int32_t { return ++*static_cast<int *>(user); },
                              &calls);
    dvActionP b = dvAddAction(pc, "nop", nullptr, nullptr, nullptr);
    EXPECT_EQ(dvInvokeAction(a), 1);
    EXPECT_EQ(dvInvokeAction(b), 0);
    EXPECT_EQ(dvGetNextAction(pc, nullptr), a);
    EXPECT_EQ(dvGetNextAction(pc, a), b);
    EXPECT_EQ(dvGetNextAction(pc, b), nullptr);
    EXPECT_STREQ(dvGetActionDescription(a), "run it");
    dvEventP e = dvAddEvent(pc, "e", nullptr, 0);
    EXPECT_EQ(dvNextEvent(pc, nullptr), e);
    EXPECT_EQ(dvGetNextEvent(pc, e), nullptr);
}

struct Notes {
    std::vector<std::string> lines;
};

// Reads the path even while deleting, so the object must still be whole when the notice arrives.
void objectNote(dvObjectP object, void *user, bool deleting) {
    static_cast<Notes *>(user)->lines.push_back(std::string(deleting ? "-" : "+") + dvGetObjectPath(object));
}

void eventNote(dvEventP event, void *user, bool deleting) {
    static_cast<Notes *>(user)->lines.push_back(std::string(deleting ? "-" : "+") + dvGetEventPath(event));
}

TEST_F(View, NotificationsAndDeletion) {
    dvObjectP sp = dvAddObject(cpu, "sp", nullptr, 0);
    dvAddEvent(cpu, "e1", nullptr, 0);
    dvAddEvent(pc, "e2", nullptr, 0);
    dvAddEvent(sp, "e3", nullptr, 0);
    Notes notes;
    // Registering replays what already exists, parents first, so a late registrant learns the
    // whole tree. All objects precede the events in the list because the event callback is
    // registered second.
    dvAddObjectNotificationCallback(objectNote, &notes);
    dvAddEventNotificationCallback(eventNote, &notes);
    EXPECT_EQ(notes.lines, (std::vector<std::string>{"+/top", "+/cpu", "+/cpu/pc", "+/cpu/sp",
                                                      "+/cpu/e1", "+/cpu/pc/e2", "+/cpu/sp/e3"}));
    notes.lines.clear();
    dvObjectP extra = dvAddObject(cpu, "x", nullptr, 0);
    dvAddEvent(extra, "e4", nullptr, 0);
    dvDeleteObject(extra);
    notes.lines.clear();

    uint32_t cpuId = dvViewObjectId(cpu);
    uint32_t pcId = dvViewObjectId(pc);
    dvDeleteObject(cpu);
    // One delete reports the whole subtree: its objects from the top down, then its events, still
    // with their full paths.
    EXPECT_EQ(notes.lines, (std::vector<std::string>{"-/cpu", "-/cpu/pc", "-/cpu/sp", "-/cpu/e1",
                                                      "-/cpu/pc/e2", "-/cpu/sp/e3"}));
    EXPECT_EQ(dvViewObjectById(cpuId), nullptr);
    EXPECT_EQ(dvViewObjectById(pcId), nullptr);
    EXPECT_EQ(dvFindObject("pc"), nullptr);
    // The notes are local to this test, while TearDown closes the tree later. The callbacks have
    // to go first, or a notice sent then would write to a dead object.
    dvRemoveObjectNotificationCallback(objectNote, &notes);
    dvRemoveEventNotificationCallback(eventNote, &notes);
}

TEST(ViewIds, CountAcrossKinds) {
    // The count starts anew with a new tree: the root is expected to be 1 even if the View tests
    // have already given out ids.
    dvInit(newPool("ids"));
    dvAddNamedRoot("top");
    dvObjectP a = dvAddRootObject("a", nullptr, 0);
    dvEventP e = dvAddEvent(a, "e", nullptr, 0);
    dvActionP act = dvAddAction(a, "act", nullptr, nullptr, nullptr);
    dvObjectP b = dvAddObject(a, "b", nullptr, 0);
    // One sequence serves objects, events and actions in the order they were made, so a takes 2,
    // its event 3, its action 4 and b, made last, 5.
    EXPECT_EQ(dvViewObjectId(dvGetObjectParent(a)), 1u);
    EXPECT_EQ(dvViewObjectId(a), 2u);
    EXPECT_EQ(dvViewEventId(e), 3u);
    EXPECT_EQ(dvActionId(act), 4u);
    EXPECT_EQ(dvViewObjectId(b), 5u);
    EXPECT_EQ(dvViewEventById(3), e);
    EXPECT_EQ(dvActionById(4), act);
    EXPECT_EQ(dvViewObjectById(5), b);
    EXPECT_EQ(dvViewObjectById(6), nullptr);
    dvClose();
    EXPECT_EQ(dvFindObject(""), nullptr);
    EXPECT_EQ(dvViewObjectById(2), nullptr);
}

TEST(ViewTypes, Sizes) {
    EXPECT_EQ(dvGetValueTypeSize(DV_VT_BOOL), 1u);
    EXPECT_EQ(dvGetValueTypeSize(DV_VT_UNS16), 2u);
    EXPECT_EQ(dvGetValueTypeSize(DV_VT_SINT32), 4u);
    EXPECT_EQ(dvGetValueTypeSize(DV_VT_DOUBLE), 8u);
    EXPECT_EQ(dvGetValueTypeSize(DV_VT_STRING), 0u);
    EXPECT_EQ(dvGetValueTypeSize(0), 0u);
    EXPECT_TRUE(dvIsValidValueType(15));
    EXPECT_FALSE(dvIsValidValueType(16));
    EXPECT_TRUE(dvIsStringValueType(14));
    EXPECT_FALSE(dvIsStringValueType(13));
}

TEST_F(View, PrintTree) {
    uint32_t value = 10;
    dvSetObjectConstValue(pc, DV_VT_UNS32, &value);
    dvAddAction(cpu, "reset", "start again", nullptr, nullptr);
    dvAddEvent(cpu, "halt", nullptr, 0);
    dvObjectP text = dvAddObject(cpu, "log", nullptr, 0);
    // Leading newlines are dropped in the tree print, and each remaining line stands one level
    // below the object's name.
    dvSetObjectConstValue(text, DV_VT_MULTILINE, "\n\nline one\nline two");
    std::string out = capture([] { dvPrintTree(nullptr); });
    EXPECT_EQ(out, "\n"
                   "top\n"
                   "    cpu: the processor\n"
                   "        Actions:\n"
                   "            reset: start again\n"
                   "        Events:\n"
                   "            halt\n"
                   "        pc = 10 (0x0000000a)\n"
                   "        log = \n"
                   "            line one\n"
                   "            line two\n"
                   "\n");
}

TEST(ViewNoRoot, SearchesAndEvents) {
    dvInit(newPool("noroot"));
    EXPECT_EQ(dvFindObject("x"), nullptr);
    EXPECT_EQ(dvFindEvent("x"), nullptr);
    EXPECT_EQ(dvAddRootObject("x", nullptr, 0), nullptr);
    // Adding an object without a root just gives null, but an event with a null parent needs the
    // root and ends the process. The product name is set inside the child, where the message picks
    // it up.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            iSetProductName("viewtest");
            dvAddEvent(nullptr, "begin", nullptr, 0);
        },
        testing::ExitedWithCode(1),
        "DV_NI.*View objects not initialised. Access to view objects may not be available in this "
        "product \\(viewtest\\)");
    dvClose();
}

TEST_F(View, Assertions) {
    // Each of these blocks runs in its own child process, so the tree in this process stays as it
    // was and the blocks that add an event e do not affect one another.
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dvGetObjectName(nullptr);
        },
        testing::ExitedWithCode(1), "Assertion failure : dvGetObjectName: NULL object");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dvDeleteObject(dvGetObjectParent(cpu));
        },
        testing::ExitedWithCode(1), "Assertion failure : dvDeleteObject: Attempt to delete root object");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dvRemoveEventListener(dvAddEvent(pc, "e", nullptr, 0), listener, nullptr);
        },
        testing::ExitedWithCode(1), "Abort reached. dvRemoveEventListener: Callback not found in list");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dvAddEventListener(dvAddEvent(pc, "e", nullptr, 0), nullptr, nullptr);
        },
        testing::ExitedWithCode(1), "dvAddEventListener: NULL callback");
    EXPECT_EXIT(
        {
            stdoutToStderr();
            dvSetObjectConstValue(pc, DV_VT_UNS32, nullptr);
        },
        testing::ExitedWithCode(1), "Missing constant value");
}

} // namespace
