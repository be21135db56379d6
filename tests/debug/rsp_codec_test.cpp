// The extended protocol codec: field forms and their round trips, the handshake reply, the
// lenient decoding of malformed fields, the format checks that end a run, the client's group
// checks and the command table itself.
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "../common/test_support.h"
#include "debug/rsp_codec.h"

namespace {

class RspCodec : public testing::Test {
  protected:
    rspBufP b = nullptr;
    void SetUp() override { b = rspBufInit(); }
    void TearDown() override { rspUtilsClose(b); }
    // A reply as the target builds it for a command with the given received arguments.
    std::string text() const { return rspBuffer(b); }
};

// The client side as a peer sees it: the reply text (without framing) loaded for decoding.
void receive(rspBufP b, const std::string &reply) {
    rspStartReceive(b);
    rspBuffer(b) = reply;
    rspInitRxCurrent(b);
}

TEST_F(RspCodec, StringsAreEscapedAndComeBackUnchanged) {
    // 'cc' takes strings; its reply is the 's' form.
    rspBufBeginCommand(b, 75);
    rspBufEncodeString(b, "a:b}");
    const std::string expected = std::string("$QI.cc:a}") + char(0x1a) + "b}]:";
    EXPECT_EQ(text(), expected);

    rspBufBeginReply(b, expected.c_str() + 7, 75);
    EXPECT_STREQ(rspBufDecodeString(b), "a:b}");

    // A null string is the single byte 0x7f.
    rspBufBeginCommand(b, 75);
    rspBufEncodeString(b, nullptr);
    const std::string null = text();
    EXPECT_EQ(null, std::string("$QI.cc:") + char(0x7f) + ":");
    rspBufBeginReply(b, null.c_str() + 7, 75);
    EXPECT_EQ(rspBufDecodeString(b), nullptr);

    // '#' would end the packet: it is escaped too.
    EXPECT_EQ(rspEncodedStringLength("a#b"), 4u);
    EXPECT_EQ(rspEncodedStringLength(nullptr), 1u);
}

TEST_F(RspCodec, HandshakeReplyOfTheDefaultMask) {
    rspBufBeginReply(b, "0:", RSPQ_RS);
    EXPECT_EQ(rspBufDecodeUns32(b), 0u);
    rspBufEncodeInitialString(b, "3.1");
    rspBufEncodeUns32(b, rspGroupMask(b));
    EXPECT_EQ(rspBufFinish(b), 15u);
    EXPECT_EQ(text(), "$s3.1:7ffff:#48");
}

TEST_F(RspCodec, NumbersBooleansAndFloatsRoundTrip) {
    // 'ps' replies "BBuuUA".
    rspBufBeginReply(b, "", 47);
    rspBufEncodeBool(b, true);
    rspBufEncodeBool(b, false);
    rspBufEncodeUns32(b, 0xffffffffu);
    rspBufEncodeUns32(b, 0);
    rspBufEncodeUns64(b, 0x123456789abcdef0ull);
    rspBufEncodeAddr(b, 0x80000000ull);
    rspBufFinish(b);
    EXPECT_EQ(text().substr(0, text().find('#')), "$1:0:ffffffff:0:123456789abcdef0:80000000:");

    const std::string reply = text().substr(1, text().find('#') - 1);
    rspBufBeginCommand(b, 47);
    receive(b, reply);
    EXPECT_TRUE(rspBufDecodeBool(b));
    EXPECT_FALSE(rspBufDecodeBool(b));
    EXPECT_EQ(rspBufDecodeUns32(b), 0xffffffffu);
    EXPECT_EQ(rspBufDecodeUns32(b), 0u);
    EXPECT_EQ(rspBufDecodeUns64(b), 0x123456789abcdef0ull);
    EXPECT_EQ(rspBufDecodeAddr(b), 0x80000000ull);
    rspBufEndDecode(b);

    // 'is' replies a floating-point number.
    rspBufBeginReply(b, "", 26);
    rspBufEncodeFlt64(b, 1.5e6);
    EXPECT_EQ(text(), "$1.5e+06:");
    rspBufBeginCommand(b, 26);
    receive(b, "1.5e+06:");
    EXPECT_DOUBLE_EQ(rspBufDecodeFlt64(b), 1.5e6);
}

TEST_F(RspCodec, TimeIsTheTenBytesOfTheExtendedNumber) {
    std::string one;
    rspEncodeTime(one, 1.0L);
    EXPECT_EQ(one, "0000000000000080ff3f");

    rspBufBeginReply(b, "", 9); // 'ct' replies a time
    rspBufEncodeTime(b, 2.5L);
    const std::string reply = text().substr(1);
    rspBufBeginCommand(b, 9);
    receive(b, reply);
    EXPECT_EQ(rspBufDecodeTime(b), 2.5L);
}

TEST_F(RspCodec, RepeatedFieldsAcceptAnyCountIncludingNone) {
    // 'fl' replies "uuA+": two numbers and any number of addresses.
    for (const char *reply : {"0:0:", "1:12:1000:", "3:12:1000:2000:3000:"}) {
        rspBufBeginCommand(b, 20);
        rspBufEncodeString(b, "main.c");
        rspBufEncodeUns32(b, 12);
        rspBufEncodeUns32(b, 8);
        EXPECT_EQ(text(), "$qI.fl:main.c:c:8:");
        receive(b, reply);
        uint32_t count = rspBufDecodeUns32(b);
        rspBufDecodeUns32(b);
        for (uint32_t i = 0; i < count; i++) {
            EXPECT_EQ(rspBufDecodeAddr(b), 0x1000u * (i + 1)) << reply;
        }
        rspBufEndDecode(b);
    }
}

TEST_F(RspCodec, MalformedFieldsDecodeAsEmptyValues) {
    // 'rn' takes "uu"; 'am' takes "SAAUUB".
    const struct {
        const char *arguments;
        uint32_t first, second;
    } numbers[] = {
        {"5:6:", 5, 6},
        {"", 0, 0},             // nothing: every field is 0
        {"5", 5, 0},            // the end stands for the separator
        {"-1:6:", 0, 0},        // not a number: 0, and the cursor stays
        {"100000000:6:", 0, 6}, // more than 32 bits
        {"zz:6:", 0, 0},
    };
    for (const auto &n : numbers) {
        rspBufBeginReply(b, n.arguments, 52);
        EXPECT_EQ(rspBufDecodeUns32(b), n.first) << n.arguments;
        EXPECT_EQ(rspBufDecodeUns32(b), n.second) << n.arguments;
    }

    rspBufBeginReply(b, "w:", 70);
    EXPECT_STREQ(rspBufDecodeString(b), "w");
    EXPECT_EQ(rspBufDecodeAddr(b), 0u); // past the end
    EXPECT_EQ(rspBufDecodeAddr(b), 0u);
    EXPECT_EQ(rspBufDecodeUns64(b), 0u);
    EXPECT_EQ(rspBufDecodeUns64(b), 0u);
    EXPECT_FALSE(rspBufDecodeBool(b));

    // A boolean is true only for '1'.
    for (const char *arguments : {"2:", "11:", "y:", ":"}) {
        rspBufBeginReply(b, arguments, 95);
        EXPECT_FALSE(rspBufDecodeBool(b)) << arguments;
    }

    // An error reply where a string could stand decodes as the empty string.
    rspBufBeginCommand(b, 13);
    receive(b, "E00:");
    EXPECT_STREQ(rspBufDecodeInitialString(b), "");
    rspBufEndDecode(b);
    rspBufBeginCommand(b, 13);
    receive(b, "sadd}\x1a x1:");
    EXPECT_STREQ(rspBufDecodeInitialString(b), "add: x1");
}

TEST_F(RspCodec, DecodedStringsLiveThroughThirtyTwoFurtherStrings) {
    rspBufBeginReply(b, "first:", 1);
    const char *first = rspBufDecodeString(b);
    for (int i = 0; i < 31; i++) {
        rspBufBeginReply(b, "other:", 1);
        rspBufDecodeString(b);
    }
    EXPECT_STREQ(first, "first");
}

TEST_F(RspCodec, BackChannelMessageInterruptsAReply) {
    rspBufBeginReply(b, "", 29); // 'mc' replies "S" after its messages
    rspBufBeginBackChannelEncode(b, RSPB_TXT);
    rspBufEncodeString(b, "hi");
    rspBufFinish(b);
    EXPECT_EQ(text(), "&txt:hi:#a5");
    rspBufEndBackChannelEncode(b);
    rspBufEndBackChannelSend(b);
    rspBufEncodeString(b, "OK");
    rspBufEndReply(b);
    EXPECT_EQ(text(), "$OK:");

    // The client decodes it between its command and the reply.
    rspBufBeginCommand(b, 29);
    receive(b, "hi:");
    rspBufBeginBackChannelDecode(b, RSPB_TXT);
    EXPECT_STREQ(rspBufDecodeString(b), "hi");
    rspBufEndBackChannelDecode(b);
    receive(b, "OK:");
    EXPECT_STREQ(rspBufDecodeString(b), "OK");
    rspBufEndDecode(b);
}

TEST_F(RspCodec, ClientSkipsCommandsOfGroupsTheTargetLacks) {
    rspSetGroupMask(b, RSP_DEFAULT_MASK & ~0x40u);
    // 'rm' is a no-warn row: false, and it is not marked warned by a message.
    EXPECT_FALSE(rspBufBeginCommand(b, 51));
    EXPECT_EQ(text(), "");
    rspSetGroupMask(b, RSP_DEFAULT_MASK & ~0x200u);
    EXPECT_FALSE(queryDB[4].warned);
    EXPECT_FALSE(rspBufBeginCommand(b, 4)); // 'ce' warns once
    EXPECT_TRUE(queryDB[4].warned);
    EXPECT_TRUE(rspCommandWarned(&queryDB[4]));
    EXPECT_TRUE(rspBufBeginCommand(b, 42)); // 'pc' is in a present group
    EXPECT_EQ(text(), "$qI.pc:");

    EXPECT_TRUE(rspCommandGroupsSufficient(0x3));
    EXPECT_FALSE(rspCommandGroupsSufficient(0x7fffd));
    EXPECT_STREQ(rspCommandGroupDescription(0x4000), "Text redirection");
    EXPECT_STREQ(rspCommandGroupDescription(0x80000), "unknown group");

    rspSetGroupMask(b, 0x1);
    EXPECT_EXIT(
        {
            stdoutToStderr();
            rspBufBeginCommand(b, 42);
        },
        testing::ExitedWithCode(1),
        "Unable to proceed without support for RSP\\+\\+ command 'pc'");
}

TEST_F(RspCodec, FormatMismatchesEndTheRun) {
    const struct {
        const char *what;
        void (*run)(rspBufP);
        const char *message;
    } cases[] = {
        {"wrong letter", [](rspBufP b) { rspBufBeginReply(b, "0:", RSPQ_RS); rspBufDecodeString(b); },
         "Error in Format rs decode: Exp:u Act:S"},
        {"reply before all arguments",
         [](rspBufP b) { rspBufBeginReply(b, "", 52); rspBufDecodeUns32(b); rspBufEncodeUns32(b, 1); },
         "Format error u: not all args were coded cmd:rn"},
        {"field after the format", [](rspBufP b) { rspBufBeginReply(b, "", 42); rspBufEncodeAddr(b, 1); rspBufEncodeAddr(b, 2); },
         "Exp:\\? Act:A"},
        {"back channel has no reply", [](rspBufP b) { rspBufBeginBackChannelDecode(b, RSPB_EVT); rspBufDecodeUns32(b); rspBufEncodeUns32(b, 1); },
         "Error in Format of evt : trying to encode 'u' but not expecting args"},
        {"bad time", [](rspBufP b) { rspBufBeginReply(b, "0000:", 110); rspBufDecodeTime(b); },
         "Error in RSP while decoding simulator time."},
        {"data left over", [](rspBufP b) { rspBufBeginCommand(b, 42); receive(b, "1000:2000:"); rspBufDecodeAddr(b); rspBufEndDecode(b); },
         "Data remains in the message for cmd pc '2000:'"},
        {"reply too short", [](rspBufP b) { rspBufBeginCommand(b, 7); receive(b, "1:"); rspBufDecodeUns64(b); rspBufEndDecode(b); },
         "Format string for cmd cp not exhausted after 'U'"},
    };
    for (const auto &c : cases) {
        EXPECT_EXIT(
            {
                stdoutToStderr();
                c.run(b);
            },
            testing::ExitedWithCode(1), c.message)
            << c.what;
    }
}

TEST(RspCodecTable, RowsMatchTheirCodesAndFormatsUseKnownLetters) {
    std::set<std::string> queries, settings;
    for (uint32_t code = 0; code < RSP_COMMAND_COUNT; code++) {
        const rspQuerySpec *row = rspGetCommandSpec(code);
        EXPECT_EQ(row->code, code);
        bool back = code >= RSP_BACK_FIRST;
        EXPECT_EQ(row->replyFormat == nullptr, back) << row->name;
        EXPECT_EQ(strlen(row->name), back ? 3u : 2u) << row->name;
        if (!back) {
            EXPECT_EQ(row->setting, code >= RSP_SETTING_FIRST) << row->name;
            EXPECT_TRUE((row->setting ? settings : queries).insert(row->name).second) << row->name;
        }
        for (const char *format : {row->argFormat, row->replyFormat}) {
            for (const char *f = format; f && *f; f++) {
                EXPECT_NE(strchr("SsAUuPBFTC+", *f), nullptr) << row->name << " " << format;
            }
        }
    }
    // Handshake and the plain replies of the hex helpers.
    char out[8];
    EXPECT_TRUE(rspDecodeHexString(out, "414243", 4));
    EXPECT_STREQ(out, "ABC");
    EXPECT_FALSE(rspDecodeHexString(out, "41424344454647", 4)); // cut, with a warning
    EXPECT_STREQ(out, "ABCD");
    rspEncodeHexString(out, "OK");
    EXPECT_STREQ(out, "4f4b");
    const char *cursor = "1f:rest";
    EXPECT_EQ(rspDecodeUns32(&cursor, ':'), 0x1fu);
    EXPECT_STREQ(cursor, "rest");
    cursor = "1f;rest";
    EXPECT_EQ(rspDecodeAddr(&cursor, ':'), 0u);
    EXPECT_STREQ(cursor, "1f;rest");
    cursor = "1f";
    EXPECT_EQ(rspDecodeAddr(&cursor, ':'), 0x1fu);
    EXPECT_EQ(cursor, nullptr);
}

} // namespace
