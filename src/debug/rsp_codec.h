// The extended protocol spoken over the RSP framing: typed, colon-separated fields whose layout
// per command is fixed by one table shared by the target and its clients. A buffer builds and
// parses packets and checks every field against the command's format.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>

// The value of one hex digit, or -1 when the character is none.
inline int rspHexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// A command group: clients and targets agree on the groups they support.
struct rspGroupInfo {
    uint32_t bit;
    const char *mnemonic;
    const char *description;
    uint8_t required;
    uint8_t warned;
};

// One command of the table; row i has code i.
struct rspQuerySpec {
    uint32_t code;
    uint8_t setting; // 0 query "qI.", 1 setting "QI."
    uint8_t warned;
    uint8_t noWarn;
    const char *name;
    const char *argFormat;
    const char *replyFormat; // null for back-channel messages
    const char *description;
    uint32_t groupBit;
    rspGroupInfo *group;
};

constexpr uint32_t RSP_QUERY_FIRST = 0, RSP_QUERY_COUNT = 70;
constexpr uint32_t RSP_SETTING_FIRST = 70, RSP_SETTING_COUNT = 47;
constexpr uint32_t RSP_BACK_FIRST = 117, RSP_COMMAND_COUNT = 125;
constexpr uint32_t RSP_GROUP_COUNT = 18;
// Every group, and bit 18: the extended status of stop replies.
constexpr uint32_t RSP_DEFAULT_MASK = 0x7ffff;
constexpr uint32_t RSP_EXTENDED_STATUS = 0x40000;

// Codes used by name in the target.
enum : uint32_t {
    RSPQ_RS = 55,
    RSPS_DW = 83,
    RSPB_EVT = 117,
    RSPB_ARC = 118,
    RSPB_ARA = 119,
    RSPB_ESF = 120,
    RSPB_LDS = 121,
    RSPB_MIT = 122,
    RSPB_TXT = 123,
    RSPB_SUB = 124,
};

extern rspQuerySpec queryDB[RSP_COMMAND_COUNT];
extern rspGroupInfo groupInfo[RSP_GROUP_COUNT];

struct rspBufS {
    std::string text;            // the packet being built, or the bytes received
    const char *format = nullptr; // position in the current command's format
    const char *rx = nullptr;     // position in the received text
    uint32_t decoding = 0;        // 1 decoding, 0 encoding
    rspQuerySpec *current = nullptr;
    rspQuerySpec *saved = nullptr;
    uint32_t mask = RSP_DEFAULT_MASK;
};
typedef rspBufS *rspBufP;

// Buffers.
rspBufP rspBufInit(void);
void rspUtilsClose(rspBufP buffer);
uint32_t rspGroupMask(rspBufP buffer);
void rspSetGroupMask(rspBufP buffer, uint32_t mask);
void rspStartReceive(rspBufP buffer);
std::string &rspBuffer(rspBufP buffer);
void rspInitRxCurrent(rspBufP buffer);
const char *rspRxCurrent(rspBufP buffer);
int rspNextCharacter(rspBufP buffer);

// Target side.
void rspBufBeginReply(rspBufP buffer, const char *arguments, uint32_t code);
uint64_t rspBufDecodeAddr(rspBufP buffer);
uint32_t rspBufDecodeUns32(rspBufP buffer);
uint64_t rspBufDecodeUns64(rspBufP buffer);
uint64_t rspBufDecodePointer(rspBufP buffer);
bool rspBufDecodeBool(rspBufP buffer);
const char *rspBufDecodeString(rspBufP buffer);
const char *rspBufDecodeInitialString(rspBufP buffer);
double rspBufDecodeFlt64(rspBufP buffer);
long double rspBufDecodeTime(rspBufP buffer);
// The same, false for a malformed field: a target answers the client with an error.
bool rspBufDecodeTimeChecked(rspBufP buffer, long double *value);
void rspBufEncodeAddr(rspBufP buffer, uint64_t value);
void rspBufEncodeUns32(rspBufP buffer, uint32_t value);
void rspBufEncodeUns64(rspBufP buffer, uint64_t value);
void rspBufEncodePointer(rspBufP buffer, uint64_t value);
void rspBufEncodeBool(rspBufP buffer, bool value);
void rspBufEncodeString(rspBufP buffer, const char *value);
void rspBufEncodeInitialString(rspBufP buffer, const char *value);
void rspBufEncodeChar(rspBufP buffer, char value);
void rspBufEncodeFlt64(rspBufP buffer, double value);
void rspBufEncodeTime(rspBufP buffer, long double value);
void rspBufCheckEncodeString(rspBufP buffer);
void rspBufEncodeHexByte(rspBufP buffer, uint8_t value);
void rspBufEncodeByteUnchecked(rspBufP buffer, char value);
void rspBufEncodeSeparator(rspBufP buffer);
void rspBufEndReply(rspBufP buffer);
uint32_t rspBufFinish(rspBufP buffer);
void rspBufBeginBackChannelEncode(rspBufP buffer, uint32_t code);
void rspBufEndBackChannelEncode(rspBufP buffer);
void rspBufEndBackChannelSend(rspBufP buffer);
rspQuerySpec *rspGetCommandSpec(uint32_t code);

// Client side.
bool rspBufBeginCommand(rspBufP buffer, uint32_t code);
void rspBufRSPCommand(rspBufP buffer, const char *format, ...) __attribute__((format(printf, 2, 3)));
void rspBufBeginBackChannelDecode(rspBufP buffer, uint32_t code);
void rspBufEndBackChannelDecode(rspBufP buffer);
void rspBufEndDecode(rspBufP buffer);
bool rspCommandGroupsSufficient(uint32_t mask);
bool rspCommandRequired(const rspQuerySpec *row);
bool rspCommandWarned(rspQuerySpec *row);
const char *rspCommandGroupDescription(uint32_t bit);
void rspDumpFormat(void);

// Plain helpers.
uint32_t rspDecodeUns32(const char **cursor, char separator);
uint64_t rspDecodeAddr(const char **cursor, char separator);
bool rspDecodeHexString(char *output, const char *hex, uint32_t capacity);
void rspEncodeHexString(char *output, const char *text);
uint32_t rspEncodedStringLength(const char *text);
void rspEncodeTime(std::string &out, long double value);
void rspAppendHexByte(std::string &out, uint8_t value);
