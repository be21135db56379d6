// The target side of the extended protocol: dispatch of qI./QI. packets to their handlers, the
// handshake that fixes the group's protocol, the back channel, and the handlers of every command
// group. Processors, memory and the rest of the simulator are reached through the gdb-target
// forwarders.
#include <algorithm>
#include <climits>
#include <cmath>
#include <memory>
#include <cstring>
#include <map>
#include <set>
#include <string>
#include <unistd.h>
#include <vector>

#include "common/env.h"
#include "common/message.h"
#include "debug/rsp_codec.h"
#include "debug/rsp_internal.h"
#include "vmi/ext/gdb_target_extern.h"

namespace {

// Serves the packets of the extended protocol. gdbtProcessPlusCmd looks up the two letters after
// the prefix in one of two tables, checks the handshake and the group mask, and lets the handler
// decode its arguments from, and encode its reply into, the target's rsp buffer. A handler that
// returns true has its reply sent; one that returns false has answered for itself or lost its
// client. What a client sets up is kept on its target and group, while the path substitutions,
// message filters and lookup tables are shared by the connections. Handlers and callbacks also
// start messages of their own, which sendBackChannel delivers and waits to see acknowledged.
typedef bool (*plusHandler)(gdbtTargetP target, rspBufP b);
// One command. The code selects its entry through rspGetCommandSpec, where its two-letter name,
// description and group bit are found; a row whose handler is null ends a table.
struct plusRow {
    uint32_t code;
    plusHandler handler;
};

// Both are null until gdbtInitCommandLookup builds them. They are built and deleted as a pair, so
// a test of queryLookup answers for both.
std::map<std::string, plusRow> *queryLookup, *settingLookup;

// Source-path substitutions told to every client at its handshake.
std::vector<std::pair<std::string, std::string>> substitutions;
// The switch over all message filters together, turned by sFilterOn and sFilterOff with identifier
// 0. filterTrigger reads it, so turning it off leaves the state of the single filters as it was.
bool filteringOn = true;

vmiProcessorP cur(gdbtTargetP target) { return gdbtGetCurrentProcessor(target); }
void ok(rspBufP b) { rspBufEncodeString(b, "OK"); }
void okOrError(rspBufP b, bool good) { rspBufEncodeString(b, good ? "OK" : "E00"); }
// True once a handshake has fixed the group's mode to one of the two extended ones. Back-channel
// messages depend on it: without it sendBackChannel drops what it is given.
bool multiprocessorMode(gdbtTargetP target) {
    return target->group &&
           (target->group->mode == GDBT_RSP_PLUS || target->group->mode == GDBT_RSP_MDI);
}
// A target that is in no group falls back to its home group, so that handlers can still reach a
// platform. The result is null when there is neither.
vmiSchedRootP platformOf(gdbtTargetP target) {
    gdbtGroupP group = target->group ? target->group : target->home;
    return group ? group->platform : nullptr;
}
// The bits are those of the mask that belongs to the target's rsp buffer, the same mask the
// dispatcher tests before it calls a handler.
bool hasGroup(gdbtTargetP target, uint32_t bit) { return rspGroupMask(target->rsp) & bit; }

// A string argument where no text is meant by a null one (0x7f): the callees take text.
const char *textArg(rspBufP b) {
    const char *text = rspBufDecodeString(b);
    return text ? text : "";
}

// The hex data that runs from the cursor to the end of the packet.
std::vector<uint8_t> trailingHex(rspBufP b) {
    std::vector<uint8_t> bytes;
    // Works on a copy of the read position, so the buffer's own cursor stays where it was. Fields
    // that come before the hex data must therefore be decoded first.
    const char *p = rspRxCurrent(b);
    // The second character is looked at only when the first is a hex digit, so the loop does not
    // step over the end of the text. A lone last digit is dropped: "1af" gives the one byte 0x1a.
    while (p && rspHexValue(p[0]) >= 0 && rspHexValue(p[1]) >= 0) {
        bytes.push_back(uint8_t(rspHexValue(p[0]) << 4 | rspHexValue(p[1])));
        p += 2;
    }
    return bytes;
}

// Processor n as the client counts them: the visible leaf processors in scheduling order, then
// (with the peripheral group) the visible peripheral threads, bases first; in MDI mode the
// schedulable processors.
std::vector<vmiProcessorP> processorList(gdbtTargetP target, bool peripherals = true) {
    std::vector<vmiProcessorP> list;
    // The list is built anew at each call, and a client's processor number is a position in it.
    // qPlatform, processorN and qThreadName count by this order, so a change to it renumbers
    // processors for the client.
    vmiSchedRootP root = platformOf(target);
    bool mdi = target->group && target->group->mode == GDBT_RSP_MDI;
    for (vmiProcessorP p = gdbtExtGetNextProcessor(root, nullptr); p;
         p = gdbtExtGetNextProcessor(root, p)) {
        // The conditional takes in the whole rest of the line: in MDI mode being schedulable is
        // enough, otherwise a processor must be both a leaf and visible.
        if (mdi ? gdbtExtIsSchedulable(p) : gdbtExtIsLeaf(p) && gdbtExtIsDebugVisible(p)) {
            list.push_back(p);
        }
    }
    if (mdi || !peripherals || !hasGroup(target, 0x400)) {
        return list;
    }
    // Peripherals that are not bases wait here until the walk has ended, which puts the bases
    // first whatever order the walk meets them in. With processors A and B, base P and its thread
    // T, T gets number 3 even if it is met before P.
    std::vector<vmiProcessorP> others;
    for (vmiProcessorP p = gdbtExtGetNextPSE(root, nullptr); p; p = gdbtExtGetNextPSE(root, p)) {
        if (gdbtExtIsDebugVisible(p)) {
            (gdbtExtIsPSEBase(p) ? list : others).push_back(p);
        }
    }
    list.insert(list.end(), others.begin(), others.end());
    return list;
}

// Numbers count from 0. One beyond the list gives a warning and null, and the handlers that use
// this then send a reply without fields.
vmiProcessorP processorN(gdbtTargetP target, uint32_t n) {
    std::vector<vmiProcessorP> list = processorList(target);
    if (n < list.size()) {
        return list[n];
    }
    bool mdi = target->group && target->group->mode == GDBT_RSP_MDI;
    iMessage("W", "GDBT_NPR", mdi ? "In MDI mode, could not find processor %d"
                                  : "In RSP++ mode, could not find processor %d",
             int(n));
    return nullptr;
}

// Sets the two processors a target carries: bound is the one that was asked for, current is its
// first thread, or the processor itself when it has no threads. Most handlers act on the current
// one; reservation goes by the bound one.
void setCurrentAlways(gdbtTargetP target, vmiProcessorP processor) {
    target->bound = processor;
    target->current = gdbtExtNextThread(processor, nullptr);
    if (!target->current) {
        target->current = processor;
    }
}

// ---------------------------------------------------------------------------------------------
// Back channel.

bool sendBackChannel(gdbtTargetP target) {
    // Delivers the message the caller has begun with rspBufBeginBackChannelEncode and filled. It
    // returns true when the client acknowledged it or answered with an interrupt. Every way out
    // ends with rspBufEndBackChannelSend, so a new return must call it too.
    rspBufP b = target->rsp;
    // Before a handshake there is no client that expects such messages. The message is closed and
    // dropped, and the connection stays as it is.
    if (!multiprocessorMode(target)) {
        rspBufEndBackChannelEncode(b);
        rspBufEndBackChannelSend(b);
        return false;
    }
    rspBufFinish(b);
    // The text is copied while the message is still open. Each attempt below sends this copy, so a
    // repeat does not depend on what the buffer holds by then.
    std::string message = rspBuffer(b);
    rspBufEndBackChannelEncode(b);
    if (target->log) {
        std::string shown;
        for (char c : message) {
            // Only the logged text has its line ends and tabs written out; the message itself goes
            // out unchanged.
            shown += c == '\n' ? "\\n" : c == '\r' ? "\\r" : c == '\t' ? "\\t" : std::string(1, c);
        }
        gdbtLog(target, "    BACK CHANNEL '%s'\n", shown.c_str());
    }
    bool sent = false;
    // One send and at most three repeats. A '-' leaves the inner loop with sent still false and so
    // leads to the next attempt; after the fourth '-' the connection is given up below.
    for (int attempts = 0; attempts < 4 && !sent; attempts++) {
        // When the send itself fails there is no point in waiting for an answer. The loop ends
        // with sent false, and the test after it closes the connection if it is still open.
        if (!gdbtSendRaw(target, message)) {
            break;
        }
        // Reads until a byte settles the attempt. Anything other than '+', '-' or 0x03 is logged
        // and skipped, so stray input does not count as an answer.
        for (;;) {
            uint8_t byte;
            if (!gdbtReadRspByte(target, &byte)) {
                gdbtLostConnection(target);
                rspBufEndBackChannelSend(b);
                return false;
            }
            if (byte == '+') {
                gdbtLog(target, "ACK\n");
                sent = true;
                break;
            }
            if (byte == '-') {
                gdbtLog(target, "NACK\n");
                break;
            }
            if (byte == 0x03) {
                // 0x03 is the interrupt byte of the remote protocol. It arrives in place of the
                // acknowledgement here, so it has to be acted on at once: the simulator is
                // interrupted, a running line step ends, and the message counts as delivered.
                gdbtExtInterruptSimulator(cur(target));
                target->lineStepActive = 0;
                sent = true;
                break;
            }
            gdbtLog(target, "OTHER 0x%x\n", byte);
        }
    }
    // The socket test keeps a connection that has already been closed from being reported lost a
    // second time.
    if (!sent && target->socket >= 0) {
        gdbtLostConnection(target);
    }
    rspBufEndBackChannelSend(b);
    return sent;
}

void backText(gdbtTargetP target, const char *text) {
    // Long text goes in pieces, so that no message outgrows what a client buffers.
    std::string rest = text;
    // The test comes at the end, so an empty text still sends one empty message.
    do {
        std::string piece = rest;
        // The limit is on the encoded length, but the cut is made in source characters. A text of
        // 300 characters goes out as 124, 124 and 52 when those last 52 encode to fewer than 128;
        // each turn removes exactly what it sent.
        if (rspEncodedStringLength(rest.c_str()) >= 128) {
            piece = rest.substr(0, 124);
        }
        rest.erase(0, piece.size());
        rspBufBeginBackChannelEncode(target->rsp, RSPB_TXT);
        rspBufEncodeString(target->rsp, piece.c_str());
        // A failed piece ends the whole text, since the rest would go to the same client.
        if (!sendBackChannel(target)) {
            return;
        }
    } while (!rest.empty());
}

// ---------------------------------------------------------------------------------------------
// Platform.

bool qPlatform(gdbtTargetP t, rspBufP b) {
    // Both counts come from processorList, so they agree with the numbers the client may ask for.
    // With both groups in the mask, 3 entries without peripherals and 5 with them are reported as
    // 3 and 2; in MDI mode the two lists are the same and the second count is 0.
    uint32_t processors = 0, peripherals = 0;
    if (hasGroup(t, 0x2)) {
        processors = uint32_t(processorList(t, false).size());
    }
    if (hasGroup(t, 0x400)) {
        peripherals = uint32_t(processorList(t).size()) - processors;
    }
    rspBufEncodeUns32(b, processors);
    rspBufEncodeUns32(b, peripherals);
    rspBufEncodeString(b, gdbtExtGetPlatformName());
    rspBufEncodeBool(b, !t->group || !t->group->waitForConnection);
    rspBufEncodeBool(b, t->group && t->group->serviced);
    return true;
}

// Answers with an empty response and then removes the connection. The caller must return false at
// once, so that the dispatcher sends nothing more on this target.
void dropConnection(gdbtTargetP target, const char *what) {
    iMessage("W", "GDBT_UNS", "Attempting to use %s which is unsupported in this product", what);
    target->noAck = true;
    gdbtWriteRspResponse(target, "");
    // The group is read before the target is deleted, because its state is updated after that,
    // when it must reflect that this client is gone.
    gdbtGroupP group = target->group;
    gdbtCloseConnection(target);
    gdbtDeleteConnection(target);
    if (group) {
        gdbtUpdateGroupState(group);
    }
}

bool qHandshake(gdbtTargetP t, rspBufP b) {
    // Fixes the group's mode, tells the client the path substitutions, selects the first processor
    // and replies with a version and the group mask. Other commands are refused until this one has
    // set the mode.
    uint32_t protocol = rspBufDecodeUns32(b);
    // Indexed by the protocol number the client sends. Numbers 0 and 2 both mean GDBT_RSP_PLUS and
    // differ in the message identifier; number 1 means GDBT_RSP_MDI.
    static const struct {
        gdbtProtocolMode mode;
        const char *id;
    } kinds[] = {{GDBT_RSP_PLUS, "GDBT_QDX"}, {GDBT_RSP_MDI, "GDBT_MDI"}, {GDBT_RSP_PLUS, "GDBT_API1"}};
    // Must come before the first use of kinds, which has entries for 0 to 2 only.
    if (protocol > 2) {
        dropConnection(t, "a protocol");
        return false;
    }
    gdbtGroupP group = t->group;
    // All clients of a group share one mode. The first handshake may choose it; a later one must
    // match, so a group in GDBT_RSP_PLUS accepts protocols 0 and 2 and turns away 1.
    if (!group || (group->mode != GDBT_RSP_UNKNOWN && group->mode != kinds[protocol].mode)) {
        dropConnection(t, "more than one kind of debugger,");
        return false;
    }
    // Set before the substitutions and the processor list: sendBackChannel drops messages while
    // the mode is unknown, and processorList picks different processors in MDI mode.
    group->mode = kinds[protocol].mode;
    iMessage("I", kinds[protocol].id, "Client connected to platform");
    for (const auto &[from, to] : substitutions) {
        rspBufBeginBackChannelEncode(b, RSPB_SUB);
        rspBufEncodeString(b, from.c_str());
        rspBufEncodeString(b, to.c_str());
        sendBackChannel(t);
    }
    std::vector<vmiProcessorP> list = processorList(t);
    // On a platform without processors to show, the bound and current ones stay as they were.
    if (!list.empty()) {
        setCurrentAlways(t, list[0]);
    }
    rspBufEncodeInitialString(b, "3.1");
    rspBufEncodeUns32(b, rspGroupMask(b));
    return true;
}

// Any local process may ask: it learns which product it talks to, not the host's name, where
// the simulator was started from or its process.
bool qHost(gdbtTargetP, rspBufP b) {
    char exe[PATH_MAX] = "";
    ssize_t n = readlink("/proc/self/exe", exe, sizeof exe - 1);
    // readlink does not end the text with a zero, and returns -1 when it fails. One byte of the
    // array was held back for the zero written here, and a failure leaves an empty name.
    exe[n > 0 ? n : 0] = 0;
    const char *name = strrchr(exe, '/');
    rspBufEncodeString(b, "");
    rspBufEncodeString(b, name ? name + 1 : exe);
    rspBufEncodeString(b, "");
    rspBufEncodeUns32(b, 0);
    return true;
}

bool qStopReason(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, gdbtExtGetSimStopReason(cur(t)));
    return true;
}

bool sFinishOnDisconnect(gdbtTargetP t, rspBufP b) {
    bool on = rspBufDecodeBool(b);
    if (t->group) {
        t->group->finishOnDisconnect = on;
    }
    ok(b);
    return true;
}

bool sDetachWait(gdbtTargetP t, rspBufP b) {
    // This handler writes its response itself and returns false, so the dispatcher will not close
    // the reply it began. It has to be closed here.
    rspBufEndReply(b);
    // The output function was registered with this target as its user pointer. It is taken away
    // before the target leaves its group, so that no later output is sent to a client that has
    // detached.
    if (t->redirect) {
        gdbtExtUnsetTextOutputFn(t->redirect);
        t->redirect = nullptr;
    }
    gdbtWriteRspResponse(t, "OK");
    iMessage("I", "GDBT_DEW", "Client waiting for connection '%s'", gdbtGetTargetName(t));
    // Gives up this client's reservations, which sReserve would otherwise still count against the
    // other clients of the group.
    t->reserved.clear();
    gdbtGroupP group = t->group;
    if (group) {
        gdbtDetachGroup(group, t);
        group->blockForDebugger = true;
    }
    return false;
}

// ---------------------------------------------------------------------------------------------
// Basic processor.

bool qCurrentProcessor(gdbtTargetP t, rspBufP b) {
    // The reply is two identifiers, the bound processor and then the current one. Zero stands for
    // none, and without a bound processor both are zero.
    if (!t->bound) {
        rspBufEncodeUns64(b, 0);
        rspBufEncodeUns64(b, 0);
        return true;
    }
    rspBufEncodeUns64(b, gdbtExtGetProcessorId(t->bound));
    rspBufEncodeUns64(b, t->current ? gdbtExtGetProcessorId(t->current) : 0);
    return true;
}

bool qDelaySlot(gdbtTargetP t, rspBufP b) {
    rspBufEncodeBool(b, gdbtExtIsProcessorInDelaySlot(cur(t)));
    return true;
}

bool qGroupCount(gdbtTargetP t, rspBufP b) {
    uint32_t n = 0;
    for (vmiRegGroupCP g = gdbtExtGetNextRegGroup(cur(t), nullptr); g;
         g = gdbtExtGetNextRegGroup(cur(t), g)) {
        n++;
    }
    rspBufEncodeUns32(b, n);
    return true;
}

// Register views: 0 the multiprocessor view (all registers), 1 the gdb view, 2 the p view.
uint32_t viewKind(uint32_t view) {
    // Any number other than 1 and 2 means the full list, so a view sent by a client needs no check
    // of its own. The same register can have a different index in each view.
    return view == 1 ? VMI_REGLIST_GPACKET : view == 2 ? VMI_REGLIST_PPACKET : VMI_REGLIST_ALL;
}

uint32_t registerCount(vmiProcessorP p, uint32_t view) {
    uint32_t n = 0;
    for (vmiRegInfoCP r = gdbtExtGetNextReg(p, nullptr, viewKind(view)); r;
         r = gdbtExtGetNextReg(p, r, viewKind(view))) {
        n++;
    }
    return n;
}

bool qCountP(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, registerCount(cur(t), 2));
    return true;
}
bool qCountAll(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, registerCount(cur(t), 0));
    return true;
}
bool qCountGdb(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, registerCount(cur(t), 1));
    return true;
}

bool qPC(gdbtTargetP t, rspBufP b) {
    rspBufEncodeAddr(b, gdbtExtGetPC(cur(t)));
    return true;
}

bool qProcessorDetails(gdbtTargetP t, rspBufP b) {
    // Replies with a fixed run of fields, whose order is the protocol: one that does not apply is
    // sent empty, zero or false, not left out, or those after it would be read wrongly.
    vmiProcessorP p = processorN(t, rspBufDecodeUns32(b));
    if (!p) {
        return true; // a reply without fields: no such processor
    }
    bool pse = gdbtExtGetProcessorIsPSE(p);
    // The processor this one belongs to: the base for a peripheral, the group reference for
    // another processor. Its identifier goes into the reply so that the client can look there for
    // what is left blank here.
    vmiProcessorP reference = pse ? gdbtExtGetPSEBase(p) : gdbtExtGetProcessorGroupReference(p);
    // True when the details are this processor's own. A processor that belongs to a group
    // reference sends blanks for its program, its gdb settings and the like; a peripheral sends
    // its own even though it has a base.
    bool plain = !reference || pse;
    rspBufEncodeBool(b, pse);
    rspBufEncodeString(b, gdbtExtGetProcessorName(p));
    rspBufEncodeString(b, pse ? gdbtExtGetPSEType(p) : gdbtExtGetProcessorType(p));
    // Stays 0 unless the lookup of the program below fills it, so the load address at the end of
    // the reply is 0 for a processor that is not plain.
    uint64_t load = 0;
    const char *exe = plain ? gdbtExtGetProcessorExe(p, &load) : nullptr;
    rspBufEncodeString(b, plain ? gdbtExtGetProcessorVariant(p) : "");
    rspBufEncodeString(b, plain ? exe : "");
    rspBufEncodeString(b, plain ? gdbtExtGetProcessorGdbPath(p) : "");
    rspBufEncodeString(b, plain ? gdbtExtGetProcessorGdbFlags(p) : "");
    rspBufEncodeString(b, plain ? gdbtExtGetProcessorGdbInitCommands(p) : "");
    rspBufEncodeBool(b, plain && gdbtExtGetProcessorEndian(p) == VMI_ENDIAN_BIG);
    // True for an entry that is part of something larger or made of parts: a peripheral that is
    // not a base, or a processor that is not a leaf.
    rspBufEncodeBool(b, pse ? !gdbtExtIsPSEBase(p) : !gdbtExtIsLeaf(p));
    rspBufEncodeUns64(b, gdbtExtGetProcessorId(p));
    rspBufEncodeUns64(b, reference ? gdbtExtGetProcessorId(reference) : 0);
    rspBufEncodeUns32(b, plain ? gdbtExtGetGdbSnapAddress(p) : 0);
    rspBufEncodeBool(b, plain && gdbtExtGetProcessorHasDebugHelper(p));
    rspBufEncodeBool(b, plain && gdbtExtGetProcessorGdbBasic(p));
    rspBufEncodeUns32(b, plain ? gdbtExtGetProcessorAddrBits(p) : 0);
    rspBufEncodeAddr(b, load);
    return true;
}

bool qProcessorStatus(gdbtTargetP t, rspBufP b) {
    vmiProcessorP p = cur(t);
    rspBufEncodeBool(b, gdbtExtProcessorIsFrozen(p));
    rspBufEncodeBool(b, gdbtExtIsProcessorInDelaySlot(p));
    rspBufEncodeUns32(b, gdbtExtGetSimStopReason(p));
    rspBufEncodeUns32(b, gdbtExtGetTerminationType(p));
    rspBufEncodeUns64(b, gdbtExtGetExactICount(p, 0));
    rspBufEncodeAddr(b, gdbtExtGetPC(p));
    return true;
}

// Positions count from 1, so that 0 can mean a register without a group. qGroupName counts the
// same way: a register in the third group gives 3, and asking for the name of group 3 returns that
// group's.
uint32_t groupPosition(vmiProcessorP p, vmiRegInfoCP reg) {
    vmiRegGroupCP group = gdbtExtGetRegGroup(reg);
    uint32_t n = 1;
    for (vmiRegGroupCP g = gdbtExtGetNextRegGroup(p, nullptr); g;
         g = gdbtExtGetNextRegGroup(p, g), n++) {
        if (g == group) {
            return n;
        }
    }
    return 0;
}

bool qRegisterByName(gdbtTargetP t, rspBufP b) {
    vmiProcessorP p = cur(t);
    vmiRegInfoCP reg = gdbtExtGetRegInfoByName(p, textArg(b));
    // An unknown name gives a reply without fields. A known one starts with true, by which the
    // client can tell the two apart.
    if (!reg) {
        return true;
    }
    rspBufEncodeBool(b, true);
    rspBufEncodeUns32(b, gdbtExtGetRegInfoBits(reg));
    rspBufEncodeBool(b, gdbtExtIsRegReadOnly(p, reg));
    rspBufEncodeUns32(b, gdbtExtGetRegIndex(p, reg));
    rspBufEncodeUns32(b, uint32_t(gdbtExtRegUsage(p, reg)));
    rspBufEncodeUns32(b, groupPosition(p, reg));
    return true;
}

bool qGroupName(gdbtTargetP t, rspBufP b) {
    // Groups count from 1 here. For 0 or a number beyond the last group the loop encodes nothing
    // and the reply has no fields.
    uint32_t n = rspBufDecodeUns32(b);
    uint32_t i = 1;
    for (vmiRegGroupCP g = gdbtExtGetNextRegGroup(cur(t), nullptr); g;
         g = gdbtExtGetNextRegGroup(cur(t), g), i++) {
        if (i == n) {
            rspBufEncodeString(b, gdbtExtGetRegGroupName(g));
            break;
        }
    }
    return true;
}

bool qRegisterN(gdbtTargetP t, rspBufP b) {
    uint32_t n = rspBufDecodeUns32(b);
    uint32_t view = rspBufDecodeUns32(b);
    vmiProcessorP p = cur(t);
    uint32_t kind = viewKind(view);
    // Ascending n continues from the register found last.
    if (t->walkProcessor != p || t->walkView != view || !t->walkReg || n < t->walkPosition) {
        // The walk starts afresh when the processor or the view has changed, when the last walk
        // ran off the end, or when n lies before the register already reached, since the list can
        // be followed forwards only.
        t->walkProcessor = p;
        t->walkView = view;
        t->walkPosition = 0;
        t->walkReg = gdbtExtGetNextReg(p, nullptr, kind);
    }
    // Asking for 0, 1, 2 and so on costs one step each. After register 5, asking for 3 starts
    // again and takes three steps, while asking for 5 again takes none.
    while (t->walkReg && t->walkPosition < n) {
        t->walkReg = gdbtExtGetNextReg(p, t->walkReg, kind);
        t->walkPosition++;
    }
    vmiRegInfoCP reg = t->walkReg;
    if (!reg) {
        // Past the end: a reply without fields, and the walk starts again.
        iMessage("W", "GDBT_TMR", "Asked for too many registers");
        t->walkProcessor = nullptr;
        return true;
    }
    rspBufEncodeUns32(b, gdbtExtGetRegInfoBits(reg));
    rspBufEncodeBool(b, gdbtExtIsRegReadOnly(p, reg));
    rspBufEncodeUns32(b, gdbtExtGetRegIndex(p, reg));
    rspBufEncodeUns32(b, uint32_t(gdbtExtRegUsage(p, reg)));
    rspBufEncodeUns32(b, groupPosition(p, reg));
    rspBufEncodeString(b, gdbtExtGetRegInfoName(reg));
    return true;
}

bool qReadRegister(gdbtTargetP t, rspBufP b) {
    uint32_t index = rspBufDecodeUns32(b);
    uint32_t view = rspBufDecodeUns32(b);
    std::string text;
    gdbtReadIndexedProcessorRegister(t, index, text, viewKind(view));
    // At most 1024 characters of the value are sent; a longer text is cut off without notice to
    // the client.
    rspBufEncodeString(b, text.substr(0, 1024).c_str());
    return true;
}

template <class F> void eachLeaf(gdbtTargetP t, F &&fn) {
    // Visits every leaf processor of the platform, also those hidden from the debugger, which
    // processorList leaves out. Peripherals are not part of this walk.
    vmiSchedRootP root = platformOf(t);
    for (vmiProcessorP p = gdbtExtGetNextProcessor(root, nullptr); p;
         p = gdbtExtGetNextProcessor(root, p)) {
        if (gdbtExtIsLeaf(p)) {
            fn(p);
        }
    }
}

bool sClearGlobalICount(gdbtTargetP t, rspBufP b) {
    // The call names a processor and no particular breakpoint, and it is the same one sClearICount
    // makes. So this clears what sGlobalICount set on every leaf and also what sSetICount set
    // there.
    eachLeaf(t, [](vmiProcessorP p) { gdbtExtClearProcessorICountBreakpoint(p); });
    if (t->breakpointTrace) {
        iPrintf("  ## CLR GLOBAL ICBP :%s\n", "OK");
    }
    ok(b);
    return true;
}

bool sClearICount(gdbtTargetP t, rspBufP b) {
    // The work for one processor, kept apart so that it can be run on the current processor or on
    // every leaf, as the target's breakpointsEverywhere says.
    auto clear = [&](vmiProcessorP p) {
        gdbtExtClearProcessorICountBreakpoint(p);
        if (t->breakpointTrace) {
            iPrintf("  ## DEL ICOUNT  BP           : %s\n", "OK");
        }
    };
    if (t->breakpointsEverywhere) {
        eachLeaf(t, clear);
    } else {
        clear(cur(t));
    }
    ok(b);
    return true;
}

bool sSetICount(gdbtTargetP t, rspBufP b) {
    uint64_t count = rspBufDecodeUns64(b);
    auto set = [&](vmiProcessorP p) {
        gdbtExtSetProcessorICountBreakpoint(p, count, 1);
        if (t->breakpointTrace) {
            iPrintf("  ## SET ICOUNT  BP %lu  : %s\n", (unsigned long)count, "OK");
        }
    };
    // The flag is read at the time of each command. Breakpoints set on all leaves are cleared on
    // all of them by sClearICount only if it is still on by then.
    if (t->breakpointsEverywhere) {
        eachLeaf(t, set);
    } else {
        set(cur(t));
    }
    ok(b);
    return true;
}

bool sGlobalICount(gdbtTargetP t, rspBufP b) {
    eachLeaf(t, [](vmiProcessorP p) { gdbtExtSetProcessorICountBreakpoint(p, 1, 2); });
    if (t->breakpointTrace) {
        iPrintf("  ## SET GLOBAL ICBP :%s\n", "OK");
    }
    ok(b);
    return true;
}

bool sRunSingle(gdbtTargetP t, rspBufP b) {
    gdbtGroupP group = t->group;
    // The flag is raised just for the length of the run, as the memory handlers do for an access,
    // and it must be lowered again whatever the outcome.
    if (group) {
        group->debuggerMemoryAccess = true;
    }
    // The run takes place inside the handler, so the client gets its answer when the processor has
    // stopped. The reply is the stop response made from the reason, wrapped as a string field.
    uint32_t reason = gdbtExtRunSingleProcessor(cur(t));
    if (group) {
        group->debuggerMemoryAccess = false;
    }
    std::string text;
    gdbtMakeStopResponse(t, text, reason);
    rspBufEncodeString(b, text.c_str());
    return true;
}

bool sSetProcessor(gdbtTargetP t, rspBufP b) {
    uint64_t id = rspBufDecodeUns64(b);
    // Only processors the client could have been told of are searched, so an identifier of a
    // hidden one is refused like an unknown one.
    vmiProcessorP found = nullptr;
    for (vmiProcessorP p : processorList(t)) {
        if (gdbtExtGetProcessorId(p) == id) {
            found = p;
        }
    }
    if (!found) {
        iMessage("W", "GDBT_PNF", "Processor ID=%ld not found", long(id));
        rspBufEncodeString(b, "E00");
        return true;
    }
    // Selecting a processor that has threads makes its first thread current, so qCurrentProcessor
    // may then report two different identifiers.
    setCurrentAlways(t, found);
    ok(b);
    return true;
}

bool sWriteRegister(gdbtTargetP t, rspBufP b) {
    uint32_t index = rspBufDecodeUns32(b);
    uint32_t view = rspBufDecodeUns32(b);
    vmiProcessorP p = cur(t);
    vmiRegInfoCP reg = gdbtExtGetIndexedReg(p, index, viewKind(view));
    std::vector<uint8_t> data = trailingHex(b);
    bool good = false;
    if (reg) {
        // Rounds the width up to whole bytes: a register of 33 bits needs (33 + 7) / 8 = 5.
        // Shorter data is refused and nothing is written; of longer data only the first bytes make
        // up the value.
        uint32_t bytes = (gdbtExtGetRegInfoBits(reg) + 7) / 8;
        if (data.size() >= bytes) {
            // Eight more bytes follow the value in the vector, zero unless the client sent more
            // than was needed.
            data.resize(bytes + 8, 0);
            // For a big-endian processor the value is turned round before the write, so that 12 34
            // 56 78 is passed on as 78 56 34 12. Only the value's own bytes are reversed, not the
            // padding behind them.
            if (gdbtExtGetProcessorEndian(p) == VMI_ENDIAN_BIG) {
                std::reverse(data.begin(), data.begin() + bytes);
            }
            good = gdbtProtectedRegisterWrite(t, reg, data.data());
        }
    }
    okOrError(b, good);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Watchpoints.

bool sAddMemoryWatch(gdbtTargetP t, rspBufP b) {
    const char *kind = rspBufDecodeString(b);
    uint64_t low = rspBufDecodeAddr(b);
    uint64_t high = rspBufDecodeAddr(b);
    uint64_t word1 = rspBufDecodeUns64(b);
    uint64_t word2 = rspBufDecodeUns64(b);
    bool flag = rspBufDecodeBool(b);
    // Access (a), read (r) or write (w); any other kind gets no watchpoint (identifier 0).
    char k = kind && *kind ? *kind : 'a';
    // An empty or null kind has become 'a', so k is never the zero byte that strchr would find at
    // the end of its text. A range whose low end is above its high end gets no watchpoint; one
    // with equal ends is allowed.
    vmiWatchHandleP wp = strchr("arw", k) && low <= high
                             ? gdbtExtAddWatchpoint(cur(t), uint8_t(k), low, high, word1, word2,
                                                    flag || t->physicalMemory)
                             : nullptr;
    uint32_t id = 0;
    if (wp) {
        // Memory and register watchpoints draw on the same counter, so sDeleteWatch needs the
        // number alone to tell them apart. The client is given 0 when nothing was set.
        id = t->nextViewId++;
        t->watchpoints.push_front({id, wp, low, high});
    }
    rspBufEncodeUns32(b, id);
    return true;
}

bool sAddRegisterWatch(gdbtTargetP t, rspBufP b) {
    uint32_t index = rspBufDecodeUns32(b);
    vmiRegInfoCP reg = gdbtExtGetIndexedReg(cur(t), index, VMI_REGLIST_ALL);
    vmiWatchHandleP wp = reg ? gdbtExtAddRegWatchpoint(cur(t), reg) : nullptr;
    uint32_t id = 0;
    if (wp) {
        id = t->nextViewId++;
        // A register watchpoint has no address range, so both ends are stored as 0.
        t->watchpoints.push_front({id, wp, 0, 0});
    }
    rspBufEncodeUns32(b, id);
    return true;
}

bool sDeleteWatch(gdbtTargetP t, rspBufP b) {
    uint32_t id = rspBufDecodeUns32(b);
    for (auto i = t->watchpoints.begin(); i != t->watchpoints.end(); ++i) {
        if (i->viewId == id) {
            // The handle is in the list entry, so the watchpoint is deleted before the entry. The
            // function returns straight after the erase, since the iterator is no longer valid for
            // the loop.
            gdbtExtDeleteWatchpoint(i->handle);
            t->watchpoints.erase(i);
            ok(b);
            return true;
        }
    }
    rspBufEncodeString(b, "E00");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Checkpoints and model commands.

bool sRestore(gdbtTargetP, rspBufP b) {
    rspBufEncodeBool(b, gdbtExtRestoreCheckpoint(rspBufDecodeString(b)));
    return true;
}
bool sSave(gdbtTargetP, rspBufP b) {
    rspBufEncodeBool(b, gdbtExtSaveCheckpoint(rspBufDecodeString(b)));
    return true;
}

bool qUnsupportedBool(gdbtTargetP, rspBufP) {
    // Answers a command that is known but not provided: a warning for the user and a reply without
    // fields.
    iMessage("W", "GDBT_UNS", "Unsupported command");
    return true;
}

// Handed as the user pointer to the walks that send one message for each item. Their callbacks
// return nothing and so cannot stop a walk; failed makes the remaining calls return at once
// instead of sending to a client that does not answer.
struct commandSend {
    gdbtTargetP target;
    bool failed;
};

void sendCommand(cmdSpecP, const char *module, const char *owner, const char *extension,
                 const char *name, const char *help, uint32_t id, uint32_t flags, void *user) {
    // Sends one message for each model command. The order of the fields is part of the protocol.
    auto s = static_cast<commandSend *>(user);
    if (s->failed) {
        return;
    }
    rspBufP b = s->target->rsp;
    rspBufBeginBackChannelEncode(b, RSPB_ARC);
    rspBufEncodeString(b, module);
    rspBufEncodeString(b, owner);
    rspBufEncodeString(b, extension);
    rspBufEncodeString(b, name);
    rspBufEncodeString(b, help);
    rspBufEncodeUns32(b, id);
    rspBufEncodeUns32(b, flags);
    s->failed = !sendBackChannel(s->target);
}

void sendArgument(const char *name, uint32_t type, uint32_t flags, const char *help, uint32_t id,
                  const char *value, bool changed, void *user) {
    // Shares its record with sendCommand, so a failure in either silences both for the rest of the
    // walk.
    auto s = static_cast<commandSend *>(user);
    if (s->failed) {
        return;
    }
    rspBufP b = s->target->rsp;
    rspBufBeginBackChannelEncode(b, RSPB_ARA);
    rspBufEncodeString(b, name);
    rspBufEncodeUns32(b, type);
    rspBufEncodeUns32(b, flags);
    rspBufEncodeString(b, help);
    rspBufEncodeUns32(b, id);
    rspBufEncodeString(b, value);
    rspBufEncodeBool(b, changed);
    s->failed = !sendBackChannel(s->target);
}

bool qModelCommands(gdbtTargetP t, rspBufP b) {
    commandSend s{t, false};
    gdbtExtGetModelCompressedCommands(sendCommand, sendArgument, &s);
    // A negative socket means the connection was lost while the commands were being sent.
    // Returning false keeps the dispatcher from replying on it.
    if (t->socket < 0) {
        return false;
    }
    ok(b);
    return true;
}

// The most arguments kept for a command. sCallDeviceCommand keeps one fewer.
constexpr uint32_t MAX_COMMAND_ARGS = 33;

bool argumentsLeft(rspBufP b) {
    // Guards loops whose count comes from the client: with a count of a million and three
    // arguments in the packet, the loop ends after the third.
    const char *p = rspRxCurrent(b);
    return p && *p;
}

bool sCallCommand(gdbtTargetP, rspBufP b) {
    std::string owner = textArg(b);
    std::string command = textArg(b);
    uint32_t count = rspBufDecodeUns32(b);
    std::vector<std::string> args;
    // The count is the client's: the packet's end ends the list.
    for (uint32_t i = 0; i < count && argumentsLeft(b); i++) {
        const char *a = rspBufDecodeString(b);
        // Arguments beyond the list are read and dropped.
        if (args.size() < MAX_COMMAND_ARGS) {
            args.push_back(a ? a : "");
        }
    }
    // These pointers lead into the strings of args, so args must not change between here and the
    // call. The null at the end closes the array and is not included in the count that is passed.
    std::vector<const char *> argv;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    const char *result = gdbtExtCallCommand(owner.c_str(), nullptr, command.c_str(),
                                            int(args.size()), argv.data());
    // A command without a result is answered with an empty string.
    rspBufEncodeInitialString(b, result ? result : "");
    return true;
}

bool sCallDeviceCommand(gdbtTargetP t, rspBufP b) {
    // Runs a command on a processor, or on one of its threads, named by identifier. The whole
    // packet is decoded before the mode is checked.
    uint64_t id = rspBufDecodeUns64(b);
    uint32_t thread = rspBufDecodeUns32(b);
    uint32_t count = rspBufDecodeUns32(b);
    std::vector<std::string> args;
    for (uint32_t i = 0; i < count && argumentsLeft(b); i++) {
        const char *a = rspBufDecodeString(b);
        if (args.size() < MAX_COMMAND_ARGS - 1) {
            args.push_back(a ? a : "");
        }
    }
    // Serves MDI clients only. Here an error is answered with the text "E" and not with E00, and
    // the same answer stands for an unknown processor, a missing thread and an empty argument
    // list.
    if (!t->group || t->group->mode != GDBT_RSP_MDI) {
        iMessage("W", "GDBT_UNS", "callDeviceCommand used in wrong mode");
        rspBufEncodeInitialString(b, "E");
        return true;
    }
    vmiProcessorP target = nullptr;
    for (vmiProcessorP p : processorList(t)) {
        if (gdbtExtGetProcessorId(p) == id) {
            target = p;
        }
    }
    if (target && thread) {
        // Threads count from 1, and 0 means the processor itself. Thread 2 takes the first thread
        // and steps on once; a number beyond the last thread leaves null, which is answered as an
        // error below.
        uint32_t i = 1;
        vmiProcessorP th = gdbtExtNextThread(target, nullptr);
        for (; th && i < thread; th = gdbtExtNextThread(target, th), i++) {
        }
        target = th;
    }
    if (!target || args.empty()) {
        rspBufEncodeInitialString(b, "E");
        return true;
    }
    std::vector<const char *> argv;
    for (const std::string &a : args) {
        argv.push_back(a.c_str());
    }
    argv.push_back(nullptr);
    // The first argument is the command's name and also stays in the list as argument 0, so the
    // list must not be empty at this point. The owner is the processor found above.
    const char *result = gdbtExtCallCommand(gdbtProcessorName(target), nullptr, argv[0],
                                            int(args.size()), argv.data());
    rspBufEncodeInitialString(b, result ? result : "");
    return true;
}

// ---------------------------------------------------------------------------------------------
// Debug without agent.

bool qAddressOfSymbol(gdbtTargetP t, rspBufP b) {
    uint64_t address = 0;
    // Whatever the lookup may leave in address, the client gets 0 unless the symbol was found.
    bool found = gdbtExtGetAddressByName(cur(t), textArg(b), &address);
    rspBufEncodeBool(b, found);
    rspBufEncodeAddr(b, found ? address : 0);
    return true;
}

bool qDisassemble(gdbtTargetP t, rspBufP b) {
    uint64_t address = rspBufDecodeAddr(b);
    rspBufEncodeInitialString(b, gdbtExtDisassemble(cur(t), address, 0, t->physicalMemory));
    return true;
}

void sendSourceFile(const char *file, void *user) {
    auto s = static_cast<commandSend *>(user);
    // Works like sendCommand, with one message for each source file.
    if (s->failed) {
        return;
    }
    rspBufBeginBackChannelEncode(s->target->rsp, RSPB_ESF);
    rspBufEncodeString(s->target->rsp, file);
    s->failed = !sendBackChannel(s->target);
}

bool qSourceFiles(gdbtTargetP t, rspBufP b) {
    commandSend s{t, false};
    // Asks for the files of the bound processor and not of its thread; the current one serves when
    // none is bound.
    gdbtExtGetExecFiles(t->bound ? t->bound : cur(t), sendSourceFile, &s);
    if (t->socket < 0) {
        return false;
    }
    ok(b);
    return true;
}

bool qEvaluate(gdbtTargetP t, rspBufP b) {
    const char *expression = rspBufDecodeString(b);
    stringVar result = svNew(64);
    bool good = gdbtExtEvaluateExpression(cur(t), expression, result);
    // A null string tells the client that the evaluation failed, as distinct from an empty result.
    // The text has to be encoded before svOld gives the string back.
    rspBufEncodeString(b, good ? svString(result) : nullptr);
    svOld(result);
    return true;
}

// Sizes the array in qFileLine and also caps the number the client may ask for. The two uses must
// stay together, or the lookup could be told of more room than there is.
constexpr uint32_t MAX_FILE_LINE_ADDRESSES = 256;

bool qFileLine(gdbtTargetP t, rspBufP b) {
    std::string file = rspBufDecodeString(b) ?: "";
    uint32_t line = rspBufDecodeUns32(b);
    // A request for 1000 addresses is treated as one for 256. A request for 0 skips the lookup and
    // reports none.
    uint32_t maximum = std::min(rspBufDecodeUns32(b), MAX_FILE_LINE_ADDRESSES);
    uint64_t addresses[MAX_FILE_LINE_ADDRESSES];
    uint32_t actual = 0;
    uint32_t n = maximum ? gdbtExtFindFileLine(cur(t), file.c_str(), line, addresses, &actual,
                                                maximum)
                         : 0;
    // The number of addresses comes first, so the client knows how many fields follow. The line
    // that was really matched is sent only when there is an address for it, otherwise 0.
    rspBufEncodeUns32(b, n);
    rspBufEncodeUns32(b, n ? actual : 0);
    for (uint32_t i = 0; i < n; i++) {
        rspBufEncodeAddr(b, addresses[i]);
    }
    return true;
}

bool qLineReference(gdbtTargetP t, rspBufP b) {
    uint64_t address = rspBufDecodeAddr(b);
    const char *file = nullptr;
    uint32_t line = 0;
    gdbtExtGetLineRef(cur(t), address, &file, &line);
    rspBufEncodeString(b, file ? file : "");
    rspBufEncodeUns32(b, line);
    return true;
}

bool qNextInstruction(gdbtTargetP t, rspBufP b) {
    rspBufEncodeAddr(b, gdbtExtNextInstruction(cur(t), rspBufDecodeAddr(b)));
    return true;
}

// Caps the client's request and sizes the array in qStack, as MAX_FILE_LINE_ADDRESSES does for
// qFileLine.
constexpr uint32_t MAX_STACK_FRAMES = 256;

bool qStack(gdbtTargetP t, rspBufP b) {
    uint32_t maximum = std::min(rspBufDecodeUns32(b), MAX_STACK_FRAMES);
    uint64_t frames[MAX_STACK_FRAMES];
    uint32_t n = maximum ? gdbtExtGetStack(cur(t), frames, maximum) : 0;
    rspBufEncodeUns32(b, n);
    for (uint32_t i = 0; i < n; i++) {
        rspBufEncodeAddr(b, frames[i]);
    }
    return true;
}

bool qSymbolAt(gdbtTargetP t, rspBufP b) {
    uint64_t address = rspBufDecodeAddr(b);
    uint64_t offset = 0;
    const char *name = gdbtExtSymbolLookup(cur(t), address, &offset);
    rspBufEncodeBool(b, name != nullptr);
    // The lookup gives the distance from the symbol, and the client is sent the symbol's own
    // address: 0x1010 with an offset of 0x10 gives 0x1000. Without a symbol the address is 0 and
    // the name "?".
    rspBufEncodeAddr(b, name ? address - offset : 0);
    rspBufEncodeString(b, name ? name : "?");
    return true;
}

bool sLoadProgram(gdbtTargetP t, rspBufP b) {
    std::string file = rspBufDecodeString(b) ?: "";
    bool flag1 = rspBufDecodeBool(b);
    bool flag2 = rspBufDecodeBool(b);
    gdbtExtLoadProgram(cur(t), file.c_str(), flag1, flag2);
    ok(b);
    return true;
}

bool sLineStep(gdbtTargetP t, rspBufP b) {
    // Prepares a step over source lines; the stepping itself is done by gdbtLineStep, which goes
    // on while lineStepActive is not 0. The client's activation number becomes that mark, so with
    // 0 nothing is left running.
    uint32_t activation = rspBufDecodeUns32(b);
    uint32_t kind = rspBufDecodeUns32(b);
    vmiProcessorP p = cur(t);
    // One line step at a time: kind and counter are single fields of the target, and a second
    // start would overwrite those of the first.
    if (t->lineStepActive) {
        iMessage("W", "GDBT_LSA", "stepLineBegin: still active");
        rspBufEncodeString(b, "E00");
        return true;
    }
    // The helpers are looked for once per target and remembered as one bit for each kind. Helpers
    // for kinds 0 and 2 give 1 + 4 = 5. The probing call passes no file, unlike the real start
    // further down.
    if (!t->lineStepAsked) {
        t->lineStepAsked = true;
        t->lineStepHelpers = 0;
        for (uint32_t k = 0; k < 3; k++) {
            if (gdbtExtStartLineStep(p, k, nullptr, 0)) {
                t->lineStepHelpers |= 1u << k;
            }
        }
        // Texts for kinds 0 and 1 only. A missing helper for kind 2 is not reported, which is why
        // the loop below stops before 2.
        static const char *const missing[] = {"No debug step-over helper found for '%s'",
                                              "No debug step-into helper found for '%s'"};
        for (uint32_t k = 0; k < 2; k++) {
            if (!(t->lineStepHelpers & (1u << k))) {
                iMessage("W", "GDBT_NDH", missing[k], gdbtProcessorName(p));
                backText(t, "(No debug helper)\n");
            }
        }
    }
    // The range test has to come first, because shifting a 32-bit value by 32 or more is
    // undefined. A kind out of range or without a helper activates nothing, yet the client still
    // gets OK.
    if (kind <= 2 && (t->lineStepHelpers & (1u << kind))) {
        t->lineSteps = 0;
        t->lineStepActive = activation;
        t->lineStepKind = kind;
        const char *file = nullptr;
        uint32_t line = 0;
        uint64_t pc = gdbtExtGetPC(p);
        // The helper is told the line from which the step sets out. Without line information the
        // step stays marked active all the same, and gdbtLineStep ends it if it finds no line
        // either.
        if (gdbtExtObjfileLineByAddr(p, &file, &line, pc) && file) {
            gdbtExtStartLineStep(p, kind, file, line);
        } else if (!t->noLineWarned) {
            // Warns once per target, so that stepping through code without line information does
            // not flood the client.
            t->noLineWarned = true;
            iMessage("W", "GDBT_NFL", "File or line information was not found for '%s' address 0x%lx",
                     gdbtProcessorName(p), (unsigned long)pc);
            backText(t, "(No file or line information)\n");
        }
    }
    ok(b);
    return true;
}

bool sSubstitute(gdbtTargetP, rspBufP b) {
    std::string from = rspBufDecodeString(b) ?: "";
    std::string to = rspBufDecodeString(b) ?: "";
    // Takes effect at later handshakes only, when qHandshake sends the list in the order it was
    // filled. Clients already connected are not told.
    substitutions.emplace_back(from, to);
    ok(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Memory.

constexpr uint32_t MAX_MEMORY_BYTES = 4096;

bool qReadMemory(gdbtTargetP t, rspBufP b) {
    uint64_t address = rspBufDecodeAddr(b);
    uint32_t bytes = rspBufDecodeUns32(b);
    bool physical = rspBufDecodeBool(b);
    bool codeFirst = rspBufDecodeBool(b);
    // Checked before the vector is made, so the client's number cannot ask for an allocation of
    // any size.
    if (bytes > MAX_MEMORY_BYTES) {
        rspBufEncodeString(b, "E00");
        return true;
    }
    // The extra byte means that the vector has storage even when no bytes are asked for.
    std::vector<uint8_t> data(bytes + 1, 0);
    gdbtGroupP group = t->group;
    if (group) {
        group->debuggerMemoryAccess = true;
    }
    // The client's flag says code first, while the last parameter has the opposite sense, so it is
    // inverted here and again in sWriteMemory.
    uint32_t read = bytes ? gdbtExtReadProcessorMemory(cur(t), address, data.data(), bytes,
                                                       physical, !codeFirst)
                          : 0;
    if (group) {
        group->debuggerMemoryAccess = false;
    }
    // A partial read is an error as a whole; the bytes that were read are not sent. A read of 0
    // bytes skips the access, compares 0 with 0 and succeeds with empty data.
    if (read != bytes) {
        rspBufEncodeString(b, "E00");
        return true;
    }
    rspBufCheckEncodeString(b);
    for (uint32_t i = 0; i < bytes; i++) {
        rspBufEncodeHexByte(b, data[i]);
    }
    return true;
}

bool sWriteMemory(gdbtTargetP t, rspBufP b) {
    uint64_t address = rspBufDecodeAddr(b);
    uint32_t bytes = rspBufDecodeUns32(b);
    bool physical = rspBufDecodeBool(b);
    bool codeFirst = rspBufDecodeBool(b);
    std::vector<uint8_t> data = trailingHex(b);
    // The data may be longer than the count, and the excess is ignored, but it may not be shorter:
    // a count of 4 with six hex digits holds three bytes and is refused.
    bool good = bytes <= MAX_MEMORY_BYTES && data.size() >= bytes;
    if (good && bytes) {
        gdbtGroupP group = t->group;
        if (group) {
            group->debuggerMemoryAccess = true;
        }
        // Fewer bytes written than asked for is reported as an error, although those written stay
        // in memory. With a count of 0 the memory is not touched and the answer is OK.
        good = gdbtExtWriteProcessorMemory(cur(t), address, data.data(), bytes, physical,
                                           !codeFirst) == bytes;
        if (group) {
            group->debuggerMemoryAccess = false;
        }
    }
    okOrError(b, good);
    return true;
}

bool sPhysicalMode(gdbtTargetP t, rspBufP b) {
    // Kept on the target and used by qDisassemble and sAddMemoryWatch. Reading and writing memory
    // ignore it, since those packets carry a flag of their own.
    t->physicalMemory = rspBufDecodeBool(b);
    ok(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Message triggers.

bool filterTrigger(void *user, uint32_t *ignoreCount) {
    // Called through the trigger that sFilterAdd registers. It returns true only when it has
    // stopped the current processor.
    auto group = static_cast<gdbtGroupP>(user);
    // Comes before the count is touched, so messages that arrive while filtering is off or the
    // group is not running do not use up ignored matches.
    if (!filteringOn || !gdbtGroupIsRunning(group)) {
        return false;
    }
    // With a count of 2, the first two matches lower it to 1 and 0, and the third stops the run.
    if (*ignoreCount) {
        (*ignoreCount)--;
        return false;
    }
    gdbtExtStopCurrentProcessor();
    return true;
}

// The filters the clients added: only those are enabled, disabled or deleted by identifier.
std::set<uint32_t> filterIds;

bool qNextFilter(gdbtTargetP, rspBufP b) {
    rspBufEncodeUns32(b, iMessageNextTriggeredFilter(true));
    return true;
}
bool sFilterOff(gdbtTargetP, rspBufP b) {
    uint32_t id = rspBufDecodeUns32(b);
    // Identifier 0 means the common switch and is always accepted. Any other must have been handed
    // out by sFilterAdd, so that a client cannot change filters the clients did not add.
    bool known = !id || filterIds.count(id);
    if (!id) {
        filteringOn = false;
    } else if (known) {
        iMessageDisableFilter(id);
    }
    okOrError(b, known);
    return true;
}
bool sFilterOn(gdbtTargetP, rspBufP b) {
    uint32_t id = rspBufDecodeUns32(b);
    bool known = !id || filterIds.count(id);
    if (!id) {
        filteringOn = true;
    } else if (known) {
        iMessageEnableFilter(id);
    }
    okOrError(b, known);
    return true;
}
bool sFilterAdd(gdbtTargetP t, rspBufP b) {
    std::string severity = rspBufDecodeString(b) ?: "";
    std::string id = rspBufDecodeString(b) ?: "";
    std::string text = rspBufDecodeString(b) ?: "";
    // The trigger is given the adding client's group, which filterTrigger later asks whether it is
    // running.
    if (t->group) {
        iMessageSetFilterTrigger(filterTrigger, t->group);
    }
    uint32_t filter = iMessageAddFilter(severity.c_str(), id.c_str(), text.c_str());
    filterIds.insert(filter);
    rspBufEncodeUns32(b, filter);
    return true;
}
bool sFilterDelete(gdbtTargetP, rspBufP b) {
    uint32_t id = rspBufDecodeUns32(b);
    // erase returns how many entries it removed, 0 or 1. An identifier that is unknown or already
    // deleted is thus answered with E00 and does not reach iMessageDeleteFilter.
    bool known = filterIds.erase(id);
    if (known) {
        iMessageDeleteFilter(id);
    }
    okOrError(b, known);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Nets.

bool qNetValue(gdbtTargetP t, rspBufP b) {
    uint64_t value = 0;
    bool found = gdbtExtGetNet(cur(t), textArg(b), &value);
    rspBufEncodeBool(b, found);
    rspBufEncodeUns32(b, uint32_t(value));
    return true;
}
bool qShowNets(gdbtTargetP, rspBufP b) {
    gdbtExtShowNets();
    ok(b);
    return true;
}
bool sWriteNet(gdbtTargetP t, rspBufP b) {
    std::string name = rspBufDecodeString(b) ?: "";
    uint32_t value = rspBufDecodeUns32(b);
    rspBufEncodeBool(b, gdbtExtSetNet(cur(t), name.c_str(), value));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Enhanced processor.

bool qCurrentException(gdbtTargetP t, rspBufP b) {
    vmiProcessorP p = cur(t);
    vmiExceptionInfoCP now = gdbtExtGetExcept(p);
    // Entries count from 1, the numbering qExceptionName uses, and found stays 0 when the current
    // exception is not in the list or there is none.
    uint32_t n = 1, found = 0;
    for (vmiExceptionInfoCP e = gdbtExtGetNextExceptInfo(p, nullptr); e;
         e = gdbtExtGetNextExceptInfo(p, e), n++) {
        found = e == now ? n : found;
    }
    rspBufEncodeUns32(b, found);
    return true;
}
bool qCurrentMode(gdbtTargetP t, rspBufP b) {
    vmiProcessorP p = cur(t);
    // The same scheme for modes: the number fits qModeName, and 0 means that no mode matched.
    vmiModeInfoCP now = gdbtExtGetMode(p);
    uint32_t n = 1, found = 0;
    for (vmiModeInfoCP m = gdbtExtGetNextModeInfo(p, nullptr); m;
         m = gdbtExtGetNextModeInfo(p, m), n++) {
        found = m == now ? n : found;
    }
    rspBufEncodeUns32(b, found);
    return true;
}
bool qCurrentScope(gdbtTargetP t, rspBufP b) {
    rspBufEncodeInitialString(b, gdbtExtGetCurrentScope(cur(t)));
    return true;
}
bool qExceptionName(gdbtTargetP t, rspBufP b) {
    // Counts from 1. For 0 or a number beyond the last exception the reply has no fields.
    uint32_t n = rspBufDecodeUns32(b), i = 1;
    for (vmiExceptionInfoCP e = gdbtExtGetNextExceptInfo(cur(t), nullptr); e;
         e = gdbtExtGetNextExceptInfo(cur(t), e), i++) {
        if (i == n) {
            rspBufEncodeString(b, gdbtExtExceptName(e));
            break;
        }
    }
    return true;
}
bool qICount(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns64(b, gdbtExtGetExactICount(cur(t), rspBufDecodeUns32(b)));
    return true;
}
bool qModeName(gdbtTargetP t, rspBufP b) {
    uint32_t n = rspBufDecodeUns32(b), i = 1;
    for (vmiModeInfoCP m = gdbtExtGetNextModeInfo(cur(t), nullptr); m;
         m = gdbtExtGetNextModeInfo(cur(t), m), i++) {
        if (i == n) {
            rspBufEncodeString(b, gdbtExtModeName(m));
            break;
        }
    }
    return true;
}
bool qExceptionCount(gdbtTargetP t, rspBufP b) {
    uint32_t n = 0;
    for (vmiExceptionInfoCP e = gdbtExtGetNextExceptInfo(cur(t), nullptr); e;
         e = gdbtExtGetNextExceptInfo(cur(t), e)) {
        n++;
    }
    rspBufEncodeUns32(b, n);
    return true;
}
bool qModeCount(gdbtTargetP t, rspBufP b) {
    uint32_t n = 0;
    for (vmiModeInfoCP m = gdbtExtGetNextModeInfo(cur(t), nullptr); m;
         m = gdbtExtGetNextModeInfo(cur(t), m)) {
        n++;
    }
    rspBufEncodeUns32(b, n);
    return true;
}
bool qLineSteps(gdbtTargetP t, rspBufP b) {
    // The counter is reset when a line step starts and left alone when it ends, so the client can
    // still ask after the stop.
    rspBufEncodeUns32(b, t->lineSteps);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Peripheral model.

bool qPeripheralId(gdbtTargetP t, rspBufP b) {
    vmiProcessorP p = processorN(t, rspBufDecodeUns32(b));
    if (!p) {
        return true;
    }
    // Only a peripheral that is not itself a base has one to report. For a base, or a processor
    // that is not a peripheral, the second identifier is 0.
    vmiProcessorP base = gdbtExtGetProcessorIsPSE(p) && !gdbtExtIsPSEBase(p) ? gdbtExtGetPSEBase(p)
                                                                             : nullptr;
    rspBufEncodeUns64(b, gdbtExtGetProcessorId(p));
    rspBufEncodeUns64(b, base ? gdbtExtGetProcessorId(base) : 0);
    return true;
}

constexpr uint32_t MAX_PSE_REGISTER = 512;

bool qPeripheralRegister(gdbtTargetP t, rspBufP b) {
    pseRegisterP reg = gdbtExtGetNthPseReg(cur(t), rspBufDecodeUns32(b));
    if (!reg) {
        rspBufEncodeString(b, "");
        return true;
    }
    uint32_t bytes = gdbtExtGetPseRegBytes(reg);
    // The limit itself is refused too, so the largest register that can be read has 511 bytes. The
    // client gets an empty string, the same as for a register that does not exist.
    if (bytes >= MAX_PSE_REGISTER) {
        iMessage("E", "GDBT_OVR", "Buffer overflow reading PSE register : need %d, but given %d",
                 int(bytes), int(MAX_PSE_REGISTER));
        rspBufEncodeString(b, "");
        return true;
    }
    // Zeroed, with eight bytes to spare beyond the register; only the register's own bytes are
    // turned into text.
    std::vector<uint8_t> data(bytes + 8, 0);
    gdbtExtReadPseReg(reg, data.data());
    rspBufEncodeString(b, gdbtConvertToHex(data.data(), bytes, VMI_ENDIAN_LITTLE).c_str());
    return true;
}

bool qPeripheralRegisterDetails(gdbtTargetP t, rspBufP b) {
    pseRegisterP reg = gdbtExtGetNthPseReg(cur(t), rspBufDecodeUns32(b));
    if (!reg) {
        iMessage("W", "GDBT_TMR", "Asked for too many PSE registers");
        return true;
    }
    rspBufEncodeUns32(b, gdbtExtGetPseRegBytes(reg) * 8);
    rspBufEncodeString(b, gdbtExtGetPseRegName(reg));
    return true;
}

bool qThreadName(gdbtTargetP t, rspBufP b) {
    uint32_t n = rspBufDecodeUns32(b);
    std::vector<vmiProcessorP> list = processorList(t);
    // Uses the same numbering as processorN, but a number beyond the list is answered with a
    // placeholder name and gives no warning.
    if (n >= list.size()) {
        rspBufEncodeString(b, "(noname)");
        return true;
    }
    // The slash is there even when the thread has no name, so a processor cpu0 without one is sent
    // as "cpu0/".
    std::string text = std::string(gdbtProcessorName(list[n])) + "/";
    const char *thread = gdbtExtGetThreadName(list[n]);
    rspBufEncodeString(b, (text + (thread ? thread : "")).c_str());
    return true;
}

bool qPeripheralRegisterCount(gdbtTargetP t, rspBufP b) {
    uint32_t n = 0;
    for (pseRegisterP r = gdbtExtGetNextPseReg(cur(t), nullptr); r;
         r = gdbtExtGetNextPseReg(cur(t), r)) {
        n++;
    }
    rspBufEncodeUns32(b, n);
    return true;
}

bool sPeripheralDiagnostics(gdbtTargetP t, rspBufP b) {
    uint32_t level = rspBufDecodeUns32(b);
    // Acts on the current processor, so the client must have selected a peripheral first; on any
    // other processor nothing is changed and the answer is E00.
    bool peripheral = gdbtExtGetProcessorIsPSE(cur(t));
    if (peripheral) {
        gdbtExtSetPSEDiagLevel(cur(t), level);
    }
    okOrError(b, peripheral);
    return true;
}

bool sStopAfterConstructors(gdbtTargetP, rspBufP b) {
    rspBufEncodeBool(b, gdbtExtRunPSEConstructors());
    return true;
}

bool sWritePeripheralRegister(gdbtTargetP t, rspBufP b) {
    pseRegisterP reg = gdbtExtGetNthPseReg(cur(t), rspBufDecodeUns32(b));
    std::vector<uint8_t> data = trailingHex(b);
    // The null test must stay on the left, since the size is asked of the register. Data beyond
    // the register's size is accepted and ignored, and unlike in sWriteRegister the bytes are not
    // reordered.
    if (!reg || data.size() < gdbtExtGetPseRegBytes(reg)) {
        rspBufEncodeString(b, "E00");
        return true;
    }
    gdbtExtWritePseReg(reg, data.data());
    ok(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Simulator.

bool qIntercepted(gdbtTargetP t, rspBufP b) {
    rspBufEncodeBool(b, gdbtExtIsAddressIntercepted(cur(t), rspBufDecodeAddr(b)));
    return true;
}
// A domain handle comes from the client: only a domain of the simulation's list is used, never
// whatever the number points at.
memDomainP knownDomain(uint64_t handle) {
    // The client's number is compared with the address of each domain and not turned into a
    // pointer, so a stale or invented handle is simply not found. A handle of 0 gives null without
    // a search.
    for (memDomainP d = gdbtExtDomainNext(nullptr); d && handle; d = gdbtExtDomainNext(d)) {
        if (uint64_t(reinterpret_cast<uintptr_t>(d)) == handle) {
            return d;
        }
    }
    return nullptr;
}

bool qDebugDomain(gdbtTargetP, rspBufP b) {
    memDomainP domain = knownDomain(rspBufDecodeUns64(b));
    if (domain) {
        gdbtExtDomainDebug(domain);
    }
    okOrError(b, domain != nullptr);
    return true;
}
bool qDomainName(gdbtTargetP, rspBufP b) {
    memDomainP domain = knownDomain(rspBufDecodeUns64(b));
    rspBufEncodeString(b, domain ? gdbtExtDomainName(domain) : nullptr);
    return true;
}
bool qDisassemblePC(gdbtTargetP t, rspBufP b) {
    rspBufEncodeInitialString(b, gdbtExtDisassemblePC(cur(t)));
    return true;
}
bool qDebugScope(gdbtTargetP t, rspBufP b) {
    rspBufEncodeInitialString(b, gdbtExtGetDebugScope(cur(t)));
    return true;
}
bool qNextDomain(gdbtTargetP, rspBufP b) {
    uint64_t handle = rspBufDecodeUns64(b);
    memDomainP previous = knownDomain(handle);
    // A handle of 0 starts the list. An unknown one must end it: passed on as null it would start
    // from the beginning again, and a client following the handles might not come to an end.
    memDomainP next = handle && !previous ? nullptr : gdbtExtDomainNext(previous);
    rspBufEncodeUns64(b, uint64_t(reinterpret_cast<uintptr_t>(next)));
    return true;
}
bool qEndSlice(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns64(b, gdbtExtGetEndSlice(cur(t)));
    return true;
}
bool qFinished(gdbtTargetP t, rspBufP b) {
    rspBufEncodeBool(b, t->group && gdbtGroupIsFinished(t->group));
    return true;
}
bool qProgramAddress(gdbtTargetP t, rspBufP b) {
    uint64_t address = 0;
    bool found = gdbtExtGetProgramVirtualAddress(cur(t), textArg(b), &address);
    rspBufEncodeBool(b, found);
    rspBufEncodeAddr(b, found ? address : 0);
    return true;
}
bool qSimAttrs(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, gdbtExtGetSimAttrs(cur(t)));
    return true;
}
bool qStopString(gdbtTargetP t, rspBufP b) {
    rspBufEncodeInitialString(b, gdbtExtGetSimStopReasonString(cur(t)));
    return true;
}
bool qTimeSlice(gdbtTargetP t, rspBufP b) {
    // Stays 0 when no slice can be obtained, and that is what the client is then sent.
    double size = 0;
    gdbtExtGetTimeSlice(platformOf(t), &size);
    rspBufEncodeTime(b, size);
    return true;
}
bool qTerminationType(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, gdbtExtGetTerminationType(cur(t)));
    return true;
}
bool sBreakOnAssert(gdbtTargetP t, rspBufP b) {
    bool on = rspBufDecodeBool(b);
    gdbtExtBreakOnAssert(on);
    if (t->breakpointTrace) {
        iPrintf("  ## %s BREAK ON ASSERT\n", on ? "SET" : "CLR");
    }
    ok(b);
    return true;
}
bool sDebugScope(gdbtTargetP t, rspBufP b) {
    rspBufEncodeBool(b, gdbtExtSetDebugScope(cur(t), rspBufDecodeString(b)));
    return true;
}
// A time from the client: a well-formed field holding a finite number of seconds, not negative.
bool clientTime(rspBufP b, double *seconds) {
    long double value;
    *seconds = 0;
    // The value is examined only after the field has been decoded. The finite test is made on the
    // double, the type that is handed on, so a long double too large for it is refused along with
    // infinities and NaN.
    if (!rspBufDecodeTimeChecked(b, &value) || !std::isfinite(double(value)) || value < 0) {
        return false;
    }
    *seconds = double(value);
    return true;
}

bool sTimeSlice(gdbtTargetP t, rspBufP b) {
    double size;
    // clientTime accepts zero, but a time slice must be longer than that. When the check fails,
    // the call on the next line is skipped and the answer is E00.
    bool good = clientTime(b, &size) && size > 0;
    okOrError(b, good && gdbtExtSetTimeSlice(platformOf(t), size));
    return true;
}

// ---------------------------------------------------------------------------------------------
// Elapsed time.

bool qCurrentTime(gdbtTargetP t, rspBufP b) {
    rspBufEncodeTime(b, gdbtExtGetCurrentTime(platformOf(t)));
    return true;
}
bool qIPS(gdbtTargetP t, rspBufP b) {
    rspBufEncodeFlt64(b, gdbtExtGetIPS(cur(t)));
    return true;
}
bool sStopTime(gdbtTargetP t, rspBufP b) {
    bool set = rspBufDecodeBool(b);
    double time;
    // The time has to be well formed even when the client is clearing the stop time, because it is
    // passed on in both cases.
    bool good = clientTime(b, &time);
    if (good) {
        gdbtExtSetSimulationStopTime(platformOf(t), set, time);
    }
    okOrError(b, good);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Tracing.

bool qAPITrace(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, gdbtExtGetAPITrace(cur(t)));
    return true;
}
bool sAPITrace(gdbtTargetP t, rspBufP b) {
    uint32_t level = rspBufDecodeUns32(b);
    bool on = rspBufDecodeBool(b);
    // Level 64 is the one that is acted on. Any other is accepted and has no effect, and the
    // answer is OK either way.
    if (level == 64) {
        gdbtExtSetAPITrace(cur(t), on);
    }
    ok(b);
    return true;
}
bool sTraceDump(gdbtTargetP t, rspBufP b) {
    gdbtExtTraceBufferDump(platformOf(t));
    ok(b);
    return true;
}
bool sTrace(gdbtTargetP t, rspBufP b) {
    // The packet carries the 64-bit field before the flags, the reverse of the order in the call,
    // so the two are decoded separately.
    uint64_t after = rspBufDecodeUns64(b);
    uint32_t flags = rspBufDecodeUns32(b);
    gdbtApplyTraceFlags(t, flags, after);
    ok(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Text redirection.

void redirectedLine(const char *text, void *user) {
    // Receives the simulator's text once sRedirectOutput has installed it. The flags are read from
    // the group at each call, so a change made by another client of the group applies at once.
    auto t = static_cast<gdbtTargetP>(user);
    gdbtGroupP group = t->group;
    if (!group) {
        return;
    }
    if (group->echoOutput) {
        fputs(text, stdout);
        // Flushed at each piece, so that the text on the console does not lag behind what the
        // client is sent.
        fflush(stdout);
    }
    if (group->sendOutput) {
        backText(t, text);
    }
}

bool sRedirectOutput(gdbtTargetP t, rspBufP b) {
    bool echo = rspBufDecodeBool(b);
    bool send = rspBufDecodeBool(b);
    if (t->group) {
        t->group->echoOutput = echo;
        t->group->sendOutput = send;
    }
    // The function is installed or removed only when the state changes, so a repeated request does
    // not install it twice and lose the first handle. It depends on send alone: with echo on and
    // send off, nothing is installed.
    if (send && !t->redirect) {
        t->redirect = gdbtExtSetTextOutputFn(redirectedLine, t);
    } else if (!send && t->redirect) {
        gdbtExtUnsetTextOutputFn(t->redirect);
        t->redirect = nullptr;
    }
    ok(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// View objects.

void eventFired(dvEventP, void *user) {
    // The listener is the user pointer given in sAddListener. It must therefore exist for as long
    // as the callback is registered.
    auto listener = static_cast<gdbtListener *>(user);
    gdbtTargetP t = listener->target;
    rspBufBeginBackChannelEncode(t->rsp, RSPB_EVT);
    rspBufEncodeUns32(t->rsp, listener->id);
    // The run stops only when the client has acknowledged the event; otherwise it would halt for a
    // client that knows nothing of it.
    if (sendBackChannel(t)) {
        gdbtExtStopCurrentProcessor();
    }
}

bool qFindViewItem(gdbtTargetP, rspBufP b) {
    uint32_t kind = rspBufDecodeUns32(b);
    const char *path = textArg(b);
    uint32_t id = 0;
    // The kind decides what the path names and whose identifier comes back. 0 is sent when nothing
    // is found and also for a kind not listed here.
    switch (kind) {
    case 0:
        if (dvObjectP o = gdbtExtFindViewobject(path)) {
            id = gdbtExtViewObjectId(o);
        }
        break;
    case 1:
        if (dvActionP a = gdbtExtFindAction(path)) {
            id = gdbtExtActionId(a);
        }
        break;
    case 2:
        if (dvEventP e = gdbtExtFindEvent(path)) {
            id = gdbtExtViewEventId(e);
        }
        break;
    case 3:
        if (dvEventP e = gdbtExtFindEventsIn(path)) {
            id = gdbtExtViewEventId(e);
        }
        break;
    }
    rspBufEncodeUns32(b, id);
    return true;
}

bool qNextViewItem(gdbtTargetP, rspBufP b) {
    uint32_t kind = rspBufDecodeUns32(b);
    uint32_t object = rspBufDecodeUns32(b);
    uint32_t previous = rspBufDecodeUns32(b);
    uint32_t id = 0;
    dvObjectP o = gdbtExtViewObjectById(object);
    if (o && kind == 1) {
        // The client walks a list by sending back the identifier it got last: 0 starts the walk,
        // and an answer of 0 ends it. Kind 1 lists the object's actions and kind 2 its events.
        dvActionP a = gdbtExtGetNextAction(o, previous ? gdbtExtActionById(previous) : nullptr);
        id = a ? gdbtExtActionId(a) : 0;
    } else if (o && kind == 2) {
        dvEventP e = gdbtExtGetNextEvent(o, previous ? gdbtExtViewEventById(previous) : nullptr);
        id = e ? gdbtExtViewEventId(e) : 0;
    }
    rspBufEncodeUns32(b, id);
    return true;
}

bool qPrintView(gdbtTargetP, rspBufP b) {
    gdbtExtViewPrintTree(gdbtExtViewObjectById(uint32_t(rspBufDecodePointer(b))));
    ok(b);
    return true;
}

bool qViewText(gdbtTargetP, rspBufP b) {
    uint32_t kind = rspBufDecodeUns32(b);
    uint32_t id = rspBufDecodeUns32(b);
    // The kind also says what sort of identifier was sent: 0 to 2 an object, 3 to 5 an action, 6
    // to 8 an event. So at most one of the three pointers is set, and an unknown identifier ends
    // up as a null text. A kind above 8 gets a reply without fields.
    dvObjectP o = kind <= 2 ? gdbtExtViewObjectById(id) : nullptr;
    dvActionP a = kind >= 3 && kind <= 5 ? gdbtExtActionById(id) : nullptr;
    dvEventP e = kind >= 6 && kind <= 8 ? gdbtExtViewEventById(id) : nullptr;
    switch (kind) {
    case 0:
        rspBufEncodeInitialString(b, o ? gdbtExtGetObjectPath(o) : nullptr);
        break;
    case 1:
        rspBufEncodeInitialString(b, o ? gdbtExtGetObjectDescription(o) : nullptr);
        break;
    case 2: {
        stringVar value = o ? gdbtExtGetObjectValue(o) : nullptr;
        rspBufEncodeInitialString(b, value ? svString(value) : nullptr);
        break;
    }
    case 3:
        rspBufEncodeInitialString(b, a ? gdbtExtGetActionName(a) : nullptr);
        break;
    case 4:
        rspBufEncodeInitialString(b, a ? gdbtExtGetActionPath(a) : nullptr);
        break;
    case 5:
        rspBufEncodeInitialString(b, a ? gdbtExtGetActionDescription(a) : nullptr);
        break;
    case 6:
        rspBufEncodeInitialString(b, e ? gdbtExtGetEventName(e) : nullptr);
        break;
    case 7:
        rspBufEncodeInitialString(b, e ? gdbtExtGetEventPath(e) : nullptr);
        break;
    case 8:
        rspBufEncodeInitialString(b, e ? gdbtExtGetEventDescription(e) : nullptr);
        break;
    default:
        break;
    }
    return true;
}

bool sClearListener(gdbtTargetP t, rspBufP b) {
    uint32_t listener = rspBufDecodeUns32(b);
    uint32_t event = rspBufDecodeUns32(b);
    dvEventP e = gdbtExtViewEventById(event);
    if (!e) {
        rspBufEncodeString(b, "E00");
        return true;
    }
    for (auto i = t->listeners.begin(); i != t->listeners.end(); ++i) {
        // Both must match, because a client may use one listener number for several events.
        if ((*i)->id == listener && (*i)->event == e) {
            // The callback holds the raw pointer to the listener, which the erase destroys. It has
            // to be removed first, or a later event would use freed memory.
            gdbtExtRemoveEventCallback(e, eventFired, i->get());
            t->listeners.erase(i);
            break;
        }
    }
    ok(b);
    return true;
}

bool sAddListener(gdbtTargetP t, rspBufP b) {
    uint32_t listener = rspBufDecodeUns32(b);
    uint32_t event = rspBufDecodeUns32(b);
    dvEventP e = gdbtExtViewEventById(event);
    if (e) {
        // Each listener is allocated on its own, so its address stays the same while the list
        // around it grows or shrinks. The callback registered on the next line relies on that.
        t->listeners.push_back(std::make_unique<gdbtListener>(gdbtListener{t, listener, e}));
        gdbtExtAddEventCallback(e, eventFired, t->listeners.back().get());
    }
    ok(b);
    return true;
}

bool sInvokeAction(gdbtTargetP, rspBufP b) {
    if (dvActionP a = gdbtExtActionById(rspBufDecodeUns32(b))) {
        gdbtExtInvokeViewAction(a);
    }
    ok(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Processor freeze.

bool qFrozen(gdbtTargetP t, rspBufP b) {
    rspBufEncodeBool(b, gdbtExtProcessorIsFrozen(cur(t)));
    return true;
}
bool sFreeze(gdbtTargetP t, rspBufP b) {
    gdbtExtFreezeProcessor(cur(t));
    ok(b);
    return true;
}
bool sUnfreeze(gdbtTargetP t, rspBufP b) {
    gdbtExtUnfreezeProcessor(cur(t));
    ok(b);
    return true;
}

// ---------------------------------------------------------------------------------------------
// Not required.

bool qAttach(gdbtTargetP, rspBufP b) {
    rspBufDecodeString(b);
    iMessage("W", "GDBT_UNS", "Unsupported command");
    return true; // the reply has no field
}
bool qPortHandle(gdbtTargetP t, rspBufP b) {
    rspBufEncodeUns32(b, gdbtExtGetNetPortHandle(cur(t), textArg(b)));
    return true;
}
bool qSimulatorProcess(gdbtTargetP, rspBufP b) {
    rspBufEncodeUns32(b, uint32_t(getpid()));
    return true;
}
bool sClearBreakpoint(gdbtTargetP t, rspBufP b) {
    uint32_t id = rspBufDecodeUns32(b);
    bool found = false;
    for (auto i = t->breakpoints.begin(); i != t->breakpoints.end(); ++i) {
        if (i->id == id) {
            // The client sends only a number; the address comes from the list entry, so it must be
            // used before the entry is erased.
            gdbtExtClearProcessorAddressBreakpoint(cur(t), i->address);
            t->breakpoints.erase(i);
            found = true;
            break;
        }
    }
    if (t->breakpointTrace) {
        iPrintf("  ## CLR RSPP BP %u = %s\n", id, found ? "OK" : "ERR");
    }
    okOrError(b, found);
    return true;
}
bool sReserve(gdbtTargetP t, rspBufP b) {
    // Reservation is for the bound processor, not for its current thread. Without a bound
    // processor the answer is E00.
    vmiProcessorP p = t->bound;
    bool free = p != nullptr;
    if (t->group && p) {
        // A processor is free when no other client of the group has it in its list. Slots can be
        // empty, hence the null test.
        for (gdbtTargetP other : t->group->slots) {
            if (other && other != t) {
                for (vmiProcessorP r : other->reserved) {
                    free = free && r != p;
                }
            }
        }
    }
    // Reserving a processor one already holds succeeds without a second entry, so a single
    // sRelease is enough to give it back.
    if (free && std::find(t->reserved.begin(), t->reserved.end(), p) == t->reserved.end()) {
        t->reserved.push_back(p);
    }
    okOrError(b, free);
    return true;
}
bool sSetBreakpoint(gdbtTargetP t, rspBufP b) {
    uint64_t address = rspBufDecodeAddr(b);
    gdbtExtSetProcessorAddressBreakpoint(cur(t), address);
    uint32_t id = ++t->breakpointIds;
    // Ties the number the client is given to the address, which sClearBreakpoint needs because it
    // receives the number only.
    t->breakpoints.push_front({id, address, false});
    if (t->breakpointTrace) {
        iPrintf("  ## SET RSPP BP 0x%lx id=%u\n", (unsigned long)address, id);
    }
    rspBufEncodeUns32(b, id);
    return true;
}
bool sPulse(gdbtTargetP t, rspBufP b) {
    gdbtExtTogglePin(cur(t), rspBufDecodeUns32(b));
    ok(b);
    return true;
}
bool sRelease(gdbtTargetP t, rspBufP b) {
    auto i = std::find(t->reserved.begin(), t->reserved.end(), t->bound);
    // The null test keeps a target without a bound processor from being told that it released
    // something. Only this client's own list is searched, so a reservation held by another is left
    // alone.
    bool held = t->bound && i != t->reserved.end();
    if (held) {
        t->reserved.erase(i);
    }
    okOrError(b, held);
    return true;
}

// The commands of packets that do not start with 'Q'. A row gives a code and a handler; the name
// comes from the command spec with that code, so a row with the wrong code would put the handler
// under another command's name. Order does not matter, except that the row with the null handler
// must stay last.
const plusRow queriesTable[] = {
    {0, qIntercepted},     {1, qAddressOfSymbol},  {2, qAPITrace},
    {3, qAttach},          {4, qCurrentException}, {5, qUnsupportedBool},
    {6, qCurrentMode},     {7, qCurrentProcessor}, {8, qCurrentScope},
    {9, qCurrentTime},     {10, qDebugDomain},     {11, qDisassemble},
    {12, qDomainName},     {13, qDisassemblePC},   {14, qDebugScope},
    {15, qNextDomain},     {16, qSourceFiles},     {17, qExceptionName},
    {18, qEndSlice},       {19, qEvaluate},        {20, qFileLine},
    {21, qFinished},       {22, qFindViewItem},    {23, qFrozen},
    {24, qICount},         {25, qDelaySlot},       {26, qIPS},
    {27, qNextViewItem},   {28, qLineReference},   {29, qModelCommands},
    {30, qModeName},       {31, qExceptionCount},  {32, qNextFilter},
    {33, qGroupCount},     {34, qNextInstruction}, {35, qModeCount},
    {36, qLineSteps},      {37, qCountP},          {38, qCountAll},
    {39, qCountGdb},       {40, qNetValue},        {41, qProgramAddress},
    {42, qPC},             {43, qProcessorDetails}, {44, qPortHandle},
    {45, qPeripheralId},   {46, qPeripheralRegister}, {47, qProcessorStatus},
    {48, qPlatform},       {49, qRegisterByName},  {50, qGroupName},
    {51, qReadMemory},     {52, qRegisterN},       {53, qPeripheralRegisterDetails},
    {54, qReadRegister},   {55, qHandshake},       {56, qSimAttrs},
    {57, qHost},           {58, qStack},           {59, qShowNets},
    {60, qSimulatorProcess}, {61, qStopReason},    {62, qStopString},
    {63, qSymbolAt},       {64, qThreadName},      {65, qTimeSlice},
    {66, qTerminationType}, {67, qPeripheralRegisterCount}, {68, qPrintView},
    {69, qViewText},       {0, nullptr},
};

// The commands of packets that start with 'Q', with the same layout and the same closing row as
// queriesTable. The two tables go into separate maps, so a name has to be unique only within its
// own.
const plusRow settingsTable[] = {
    {70, sAddMemoryWatch}, {71, sAPITrace},       {72, sAddRegisterWatch},
    {73, sBreakOnAssert},  {74, sClearBreakpoint}, {75, sCallCommand},
    {76, sCallDeviceCommand}, {77, sClearListener}, {78, sClearGlobalICount},
    {79, sClearICount},    {80, sFinishOnDisconnect}, {81, sDeleteWatch},
    {82, sDebugScope},     {83, sDetachWait},     {84, sAddListener},
    {85, sFilterOff},      {86, sFilterOn},       {87, sFilterAdd},
    {88, sFilterDelete},   {89, sFreeze},         {90, sSetICount},
    {91, sGlobalICount},   {92, sInvokeAction},   {93, sLoadProgram},
    {94, sLineStep},       {95, sPhysicalMode},   {96, sPeripheralDiagnostics},
    {97, sRestore},        {98, sRedirectOutput}, {99, sReserve},
    {100, sRunSingle},     {101, sStopAfterConstructors}, {102, sSetBreakpoint},
    {103, sSetProcessor},  {104, sStopTime},      {105, sSubstitute},
    {106, sSave},          {107, sTraceDump},     {108, sPulse},
    {109, sTrace},         {110, sTimeSlice},     {111, sUnfreeze},
    {112, sRelease},       {113, sWriteMemory},   {114, sWriteNet},
    {115, sWritePeripheralRegister}, {116, sWriteRegister}, {0, nullptr},
};

// Turns a table into a map keyed by two-letter name. The loop tests the handler, not the code,
// because 0 is a valid code.
void buildLookup(std::map<std::string, plusRow> *&lookup, const plusRow *table) {
    lookup = new std::map<std::string, plusRow>;
    for (const plusRow *row = table; row->handler; row++) {
        const char *name = rspGetCommandSpec(row->code)->name;
        // emplace leaves an existing entry as it is and reports false, so two rows whose specs
        // share a name are noticed when the map is built.
        if (!lookup->emplace(name, *row).second) {
            iMessage("F", "GDBT_DCMD", "Duplicated entry %s in command table", name);
        }
    }
}

} // namespace

void gdbtInitCommandLookup(void) {
    // Does nothing when the maps exist, which lets gdbtProcessPlusCmd call it for every packet.
    if (!queryLookup) {
        buildLookup(queryLookup, queriesTable);
        buildLookup(settingLookup, settingsTable);
    }
}

void gdbtDeleteCommandLookup(void) {
    delete queryLookup;
    delete settingLookup;
    // Set to null so that the next gdbtInitCommandLookup builds the maps again instead of using
    // deleted ones.
    queryLookup = settingLookup = nullptr;
}

void gdbtProcessPlusCmd(gdbtTargetP target, const std::string &packet) {
    gdbtInitCommandLookup();
    // The buffer is made at the target's first extended packet and then kept, since the group mask
    // and the back channel use it between commands as well.
    if (!target->rsp) {
        target->rsp = rspBufInit();
    }
    // The first three characters are the prefix. In "qI.ab:1" the name is "ab" and the arguments
    // are "1". The packet must hold at least those three, because substr throws when its start
    // lies beyond the end.
    std::string name = packet.substr(3, 2);
    std::map<std::string, plusRow> *lookup = packet[0] == 'Q' ? settingLookup : queryLookup;
    auto entry = lookup->find(name);
    if (name.size() != 2 || entry == lookup->end()) {
        // Any local process may connect: a name no table has is refused, the run goes on.
        gdbtLog(target, "[%s (unrecognised)]\n", name.c_str());
        iMessage("W", "GDBT_UNC", "RSP++ Command '%s' not recognised", name.c_str());
        gdbtWriteRspResponse(target, "");
        return;
    }
    rspQuerySpec *row = rspGetCommandSpec(entry->second.code);
    gdbtGroupP group = target->group;
    // Until the handshake names the client there is no processor to act on: only the handshake
    // itself is served.
    if (row->code != RSPQ_RS && (!group || group->mode == GDBT_RSP_UNKNOWN)) {
        gdbtLog(target, "[%s (before handshake)]\n", name.c_str());
        gdbtWriteRspResponse(target, "");
        return;
    }
    // A command outside the mask gets the same empty response as an unknown one, which in the
    // remote protocol means not supported.
    if (!(rspGroupMask(target->rsp) & row->groupBit)) {
        gdbtLog(target, "[%s (unsupported)]\n", name.c_str());
        gdbtWriteRspResponse(target, "");
        return;
    }
    gdbtLog(target, "[%s]\n", row->description);
    // The name check has made sure that there are at least five characters, so this points at
    // worst to the closing zero. The colon is optional, and a command without arguments gets an
    // empty text.
    const char *arguments = packet.c_str() + 5;
    if (*arguments == ':') {
        arguments++;
    }
    rspBufBeginReply(target->rsp, arguments, row->code);
    // The handler's result is tested first: after false the connection may be gone, and neither
    // the target nor its buffer is touched again. A handler that returns true may still have had
    // its target deleted meanwhile, hence the second test.
    if (entry->second.handler(target, target->rsp) && !target->deleted) {
        rspBufEndReply(target->rsp);
        // The buffer's first character is left out here, whereas sendBackChannel hands its whole
        // text to gdbtSendRaw.
        gdbtWriteRspResponse(target, rspBuffer(target->rsp).substr(1));
    }
}

void gdbtRefreshCommands(gdbtGroupP group) {
    // Sends the model commands again without being asked, using the callbacks of qModelCommands.
    // Only the client in the group's first slot is told, and there is no reply to finish because
    // no packet is being answered.
    gdbtTargetP target = group && !group->slots.empty() ? group->slots[0] : nullptr;
    if (!target || !target->rsp || !multiprocessorMode(target)) {
        return;
    }
    commandSend s{target, false};
    gdbtExtGetModelCompressedCommands(sendCommand, sendArgument, &s);
}

void gdbtLoadSymbolFile(gdbtGroupP group, vmiProcessorP processor, const char *file,
                        uint64_t loadAddress, const char *sections, bool flag) {
    gdbtTargetP target = group && !group->slots.empty() ? group->slots[0] : nullptr;
    // A target that is not null implies a group that is not null, so the mode can be read once the
    // first tests have passed. Unlike gdbtRefreshCommands, this leaves out MDI clients.
    if (!target || !target->rsp || group->mode != GDBT_RSP_PLUS) {
        return;
    }
    rspBufP b = target->rsp;
    rspBufBeginBackChannelEncode(b, RSPB_LDS);
    rspBufEncodeUns64(b, gdbtExtGetProcessorId(processor));
    rspBufEncodeAddr(b, loadAddress);
    rspBufEncodeString(b, file);
    rspBufEncodeString(b, sections);
    rspBufEncodeBool(b, flag);
    sendBackChannel(target);
}

bool gdbtLineStep(gdbtTargetP target) {
    // Continues the step that sLineStep began. True means that one more step is wanted; false
    // means that there is no line step or that it has just ended.
    if (!target->lineStepActive) {
        return false;
    }
    vmiProcessorP p = cur(target);
    const char *file = nullptr;
    uint32_t line = 0;
    // The helper is asked only where the current address has a known file and line; reaching code
    // without them ends the step. If it agrees three times and then declines, lineSteps is 3 and
    // the fourth call returns false.
    if (gdbtExtObjfileLineByAddr(p, &file, &line, gdbtExtGetPC(p)) && file &&
        gdbtExtLineStepIterate(p, target->lineStepKind, file, line)) {
        target->lineSteps++;
        return true;
    }
    gdbtLog(target, "%u steps\n", target->lineSteps);
    // Clearing the mark lets the next sLineStep be accepted. The counter is left for qLineSteps.
    target->lineStepActive = 0;
    return false;
}

// Ends a line step early. It clears the mark alone, so the number of steps made so far can still
// be read.
void gdbtLineStepEnd(gdbtTargetP target) { target->lineStepActive = 0; }

void gdbtClose(gdbtTargetP target) {
    // The callbacks hold pointers to these listeners, so each is removed before the list is
    // cleared and the listeners are destroyed.
    for (auto &l : target->listeners) {
        gdbtExtRemoveEventCallback(l->event, eventFired, l.get());
    }
    target->listeners.clear();
    gdbtExtRemoveEventCallbacks();
    target->reserved.clear();
    // The output function has this target as its user pointer and must not be called once the
    // target is closed. The null handle makes a second close harmless here.
    if (target->redirect) {
        gdbtExtUnsetTextOutputFn(target->redirect);
        target->redirect = nullptr;
    }
}
