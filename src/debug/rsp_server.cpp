// The RSP server: the listening socket and its connections, the servicing of the sockets while
// the simulation waits for a debugger, the rate-limited poll while it runs, packet framing with
// checksums and acknowledgements, and the binding of a connection to a processor.
#include <arpa/inet.h>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdarg>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include "common/env.h"
#include "common/message.h"
#include "debug/rsp_internal.h"
#include "vmi/ext/gdb_target_extern.h"

namespace {

using steadyClock = std::chrono::steady_clock;
// Log times count from this moment, which is fixed during static initialization. The steady clock
// is used so that a change of the wall clock cannot make times jump or run backwards.
const steadyClock::time_point firstStamp = steadyClock::now();

uint64_t nowNanoseconds(void) {
    return uint64_t(std::chrono::duration_cast<std::chrono::nanoseconds>(steadyClock::now() -
                                                                          firstStamp)
                        .count());
}

const char *hostError(void) { return strerror(errno); }

// Ends the program with the text of the current errno, so it must be called directly after the
// failed call, before anything else can change errno. The abort backs up the noreturn promise
// should iMessage come back.
[[noreturn]] void socketFatal(const char *id, const char *text) {
    iMessage("F", id, "%s: %s", text, hostError());
    ZLK_ABORT("unexpected return");
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a write to a closed peer
// into an error return instead of a SIGPIPE that would end the simulator. False means that the
// stream may have been cut in the middle of a packet, so callers drop the connection. Zero bytes
// succeed without a call.
bool sendAll(int socket, const char *data, size_t bytes) {
    while (bytes) {
        ssize_t n = send(socket, data, bytes, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n <= 0) {
            return false;
        }
        data += n;
        bytes -= size_t(n);
    }
    return true;
}

// The separate prototype carries the attribute, which lets the compiler check the arguments from
// the third on against the format in the second.
void groupLog(gdbtGroupP group, const char *format, ...) __attribute__((format(printf, 2, 3)));
void groupLog(gdbtGroupP group, const char *format, ...) {
    if (!group->log) {
        return;
    }
    fprintf(group->log, "    : ");
    va_list ap;
    va_start(ap, format);
    vfprintf(group->log, format, ap);
    va_end(ap);
    fflush(group->log);
}

// With no connection both counts are 0 and the result is true, so callers that need a debugger
// present must test connected as well.
bool connectedAllRun(gdbtGroupP group) { return group->running == group->connected; }

// Reports changes only: allRunning keeps the state last reported, and a call that finds the same
// state does nothing. Anything that changes running or connected must call this afterwards, or the
// next report comes late.
void reportRunState(gdbtGroupP group) {
    bool all = connectedAllRun(group);
    if (all == group->allRunning) {
        return;
    }
    group->allRunning = all;
    groupLog(group, "Platform %s\n", all ? "Running" : "Stopped");
    if (group->showRunState || group->connected > 1) {
        if (all) {
            iMessage("I", "GDBT_R", "Simulator started");
        } else {
            iMessage("I", "GDBT_S", "Simulator stopped");
        }
    }
}

// Removes the target from its group: its slot becomes free.
void leaveGroup(gdbtTargetP target) {
    // Clearing target->group makes a second call harmless. Callers that still need the group must
    // save the pointer first.
    gdbtGroupP group = target->group;
    if (!group) {
        return;
    }
    for (gdbtTargetP &slot : group->slots) {
        if (slot == target) {
            slot = nullptr;
            group->connected--;
            // Keeps running equal to the number of members that are not stopped. A caller that has
            // already set the target to GDBT_STOPPED had it subtracted in gdbtSetRunState, and it
            // is not subtracted again here.
            if (target->runState != GDBT_STOPPED) {
                group->running--;
            }
            target->group = nullptr;
            // The last one out resets the protocol, so that the next debugger may choose either
            // one with its first packet.
            if (!group->connected) {
                group->mode = GDBT_RSP_UNKNOWN;
            }
            reportRunState(group);
            return;
        }
    }
}

// A private target belongs to the GDB process driver, which notices the closed socket and deletes
// the target itself; deleting it here would leave the driver holding a freed record.
bool privateTarget(gdbtTargetP target) { return !target->remote && !target->home; }

// Common end for read, write and framing failures. It can be reached from deep inside a command,
// so the target may already have been deleted by an inner call; the deleted flag makes the second
// pass do nothing. Afterwards callers must return without using the connection further.
void closeFailedConnection(gdbtTargetP target) {
    if (target->deleted) {
        return;
    }
    // The private target is only stopped and closed. Its record stays allocated, and the socket
    // value of -1 is what tells the owner.
    if (privateTarget(target)) {
        gdbtLog(target, "Lost or broken connection. Error=%u\n", unsigned(errno));
        gdbtSetRunState(target, GDBT_STOPPED);
        gdbtCloseConnection(target);
        return;
    }
    // Saved now because leaveGroup clears target->group, while gdbtUpdateGroupState needs the
    // group after the target has left it.
    gdbtGroupP group = target->group;
    gdbtLog(target, "Lost or broken connection. Error=%u\n", unsigned(errno));
    iMessage("I", "GDBT_GON", "Client disappeared '%s'",
             target->bound ? gdbtProcessorName(target->bound) : "(noname)");
    // The target must be stopped while it still belongs to the group, since gdbtSetRunState
    // adjusts the running count through target->group.
    gdbtSetRunState(target, GDBT_STOPPED);
    if (target->socket >= 0) {
        close(target->socket);
        target->socket = -1;
    }
    leaveGroup(target);
    gdbtDeleteConnection(target);
    if (group) {
        gdbtUpdateGroupState(group);
    }
}

// Searches the reservations of every member, the target itself included, so a processor is held at
// most once in the whole group. The target must be in a group. Nothing is recorded when the result
// is false.
bool reserveProcessor(gdbtTargetP target, vmiProcessorP processor) {
    for (gdbtTargetP other : target->group->slots) {
        if (!other) {
            continue;
        }
        for (vmiProcessorP p : other->reserved) {
            if (p == processor) {
                return false;
            }
        }
    }
    target->reserved.push_back(processor);
    return true;
}

// Refuses a connection with the empty reply and forgets it.
void refuseConnection(gdbtTargetP target, const char *reason) {
    gdbtGroupP group = target->group;
    // With acknowledgements off, gdbtWriteRspResponse returns right after sending and does not
    // wait for an answer from a peer that is about to be dropped. If that write fails, the target
    // is already closed and deleted there, and the two calls below find nothing left to do.
    target->noAck = true;
    gdbtWriteRspResponse(target, "");
    leaveGroup(target);
    gdbtDeleteConnection(target);
    if (group) {
        gdbtUpdateGroupState(group);
    }
    iMessage("W", "GDBT_DIS", "Connection rejected. %s.", reason);
}

// Binds a gdb connection to the next candidate processor that no other connection holds.
bool bindConnection(gdbtTargetP target) {
    gdbtGroupP group = target->group;
    vmiProcessorP *candidates = gdbtExtCandidateProcList();
    int count = int(gdbtExtCandidateProcs());
    for (int i = 0; i < count; i++) {
        // The search starts after the processor handed out last and wraps round, so successive
        // debuggers are spread over the candidates. With 4 candidates and lastCandidate 1 the
        // order is 2, 3, 0, 1. With no candidates the loop body does not run, which also avoids
        // the division by zero.
        int index = (group->lastCandidate + 1 + i) % count;
        vmiProcessorP processor = candidates[index];
        if (processor && reserveProcessor(target, processor)) {
            target->bound = processor;
            group->lastCandidate = index;
            // The callback runs after bound and lastCandidate are set, so it sees a finished
            // binding.
            if (group->processorBound) {
                group->processorBound(processor);
            }
            if (count == 1) {
                iMessage("I", "GDBT_CONNECTED", "Client connected");
            } else {
                iMessage("I", "GDBT_CONN", "Client connected to '%s'",
                         gdbtProcessorName(processor));
            }
            return true;
        }
    }
    refuseConnection(target, "No more candidate processors available");
    return false;
}

// Takes one waiting client from the listening socket and either gives it a free slot or drops it.
// It is called once poll has reported the listener ready; otherwise accept could block the
// simulation.
void acceptConnection(gdbtGroupP group) {
    int socket;
    do {
        socket = accept(group->listenSocket, nullptr, nullptr);
    } while (socket < 0 && errno == EINTR);
    if (socket < 0) {
        socketFatal("GDBT_AAS", "Failed to establish GDB RSP connection");
    }
    // Packets and acknowledgements are tiny and each side waits for the other, so delaying small
    // segments to merge them would slow every exchange. Failure costs only speed, hence a warning.
    int one = 1;
    if (setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one) < 0) {
        iMessage("W", "GDBT_NDL", "Failed to set NODELAY socket option for GDB RSP connection");
    }
    // Limits how long a recv can block. When the time runs out, gdbtReadRspByte returns false and
    // the connection is treated as lost, so a peer that falls silent in the middle of a packet
    // cannot hang the simulator.
    timeval timeout{GDBT_RECV_TIMEOUT_SECONDS, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);

    auto target = new gdbtTargetS;
    target->socket = socket;
    target->log = group->log;
    target->targetDescription = iGetEnvBool(CORVANE_RSP_XML);
    target->breakpointsEverywhere = iGetEnvBool(CORVANE_DBG_SMP);
    target->breakpointTrace = iGetEnvBool(CORVANE_DBG_BREAKPOINTS);
    target->hwLimit = iGetEnvUns32(CORVANE_DBG_HWBP_LIMIT);

    // Once the group speaks the extended protocol it serves a single connection; otherwise the
    // limit is the number of slots, which is fixed when the group is created.
    uint32_t limit = group->mode == GDBT_RSP_PLUS ? 1 : uint32_t(group->slots.size());
    gdbtTargetP *free = nullptr;
    for (gdbtTargetP &slot : group->slots) {
        if (!slot) {
            free = &slot;
            break;
        }
    }
    // The rejected target has no home yet, so gdbtDeleteConnection frees it at once instead of
    // retiring it. It must not be touched after that call.
    if (!free || group->connected >= limit) {
        iMessage("I", "GDBT_REJECTED", "Client rejected");
        groupLog(group, "Connection rejected\n");
        gdbtDeleteConnection(target);
        gdbtUpdateGroupState(group);
        return;
    }
    *free = target;
    target->group = group;
    target->home = group;
    // connected grows while running does not, so connectedAllRun becomes false and groupWaits
    // holds the simulation until the newcomer resumes. That is why blockForDebugger, which only
    // covers the wait for a first connection, can be cleared here.
    group->connected++;
    group->blockForDebugger = false;
    reportRunState(group);
    groupLog(group, "Connection accepted\n");
    // A client may open with a lone '+'. It is swallowed here; any other byte, such as the '$' of
    // a first packet, is pushed back so that the next service pass reads it as if it had just
    // arrived. No byte within the receive timeout counts as a lost connection.
    uint8_t byte;
    if (!gdbtReadRspByte(target, &byte)) {
        closeFailedConnection(target);
        return;
    }
    if (byte == '+') {
        gdbtLog(target, "Initial ACK accepted\n");
    } else {
        target->pushedBack = byte;
    }
}

// Receives one packet and dispatches it. firstByte is the byte the caller has already read.
void processRspCommand(gdbtTargetP target, int firstByte) {
    // The outer loop runs once per attempt at receiving the packet: a bad checksum asks for a
    // repeat and goes round again, a good one leaves the loop, and any framing error closes the
    // connection. failures lives outside the loop so that it counts across attempts.
    std::string body;
    int failures = 0;
    bool overflow = false;
    for (;;) {
        uint8_t byte;
        // Start delimiter.
        for (;;) {
            // The caller's byte is used once and then set to -1, so a repeated packet is read
            // entirely from the connection.
            if (firstByte >= 0) {
                byte = uint8_t(firstByte);
                firstByte = -1;
            } else if (!gdbtReadRspByte(target, &byte)) {
                closeFailedConnection(target);
                return;
            }
            // Stray acknowledgements and interrupt characters may sit between packets and do no
            // harm. Any other byte that is not '$' means that the two sides have lost step, and
            // the connection is closed.
            if (byte == 0x03 || byte == '+') {
                gdbtLog(target, "WARNING: Ignoring char:0x%x\n", byte);
                continue;
            }
            if (byte == '$') {
                break;
            }
            if (byte == '-') {
                iMessage("W", "GDBT_NAC", "Got RSP NACK when expecting start '%c'", '$');
            } else {
                iMessage("W", "GDBT_RCS",
                         "Invalid RSP packet. Expecting start delimiter '%c', got '%c' (0x%02x)",
                         '$', isprint(byte) ? byte : '.', byte);
            }
            closeFailedConnection(target);
            return;
        }
        // Data up to '#'.
        body.clear();
        // Both body and overflow start afresh, so a retransmitted packet is not judged by the
        // damaged one before it.
        overflow = false;
        uint8_t sum = 0;
        for (;;) {
            if (!gdbtReadRspByte(target, &byte)) {
                closeFailedConnection(target);
                return;
            }
            if (byte == '#') {
                break;
            }
            // The checksum is the sum of the data bytes modulo 256, without '$' and '#'. For
            // "$OK#9a" it is 0x4f + 0x4b = 0x9a. Bytes beyond the size limit are summed too,
            // though not stored, so that an oversized packet still passes the check and can be
            // answered properly.
            sum = uint8_t(sum + byte);
            if (body.size() < GDBT_MAX_PACKET) {
                body.push_back(char(byte));
            } else {
                overflow = true;
            }
        }
        // Two checksum digits.
        uint8_t digits[2];
        for (int i = 0; i < 2; i++) {
            if (!gdbtReadRspByte(target, &digits[i])) {
                closeFailedConnection(target);
                return;
            }
            // Checked before conversion because strtoul would quietly stop at a character that is
            // not a digit and yield a wrong value.
            if (!isxdigit(digits[i])) {
                if (i == 0) {
                    iMessage("W", "GDBT_RCH",
                             "Invalid RSP packet. Expecting hex checksum digit 1, got '%c' "
                             "(0x%02x)",
                             isprint(digits[i]) ? digits[i] : '.', digits[i]);
                } else {
                    iMessage("W", "GDBT_RCI",
                             "Invalid RSP packet. Expecting hex checksum digit 2, got '%c' "
                             "(0x%02x)",
                             isprint(digits[i]) ? digits[i] : '.', digits[i]);
                }
                closeFailedConnection(target);
                return;
            }
        }
        char hex[3] = {char(digits[0]), char(digits[1]), 0};
        if (uint8_t(strtoul(hex, nullptr, 16)) == sum) {
            break;
        }
        // Three corrupt packets are tolerated, each answered with a request to repeat; the fourth
        // ends the connection.
        if (++failures > 3) {
            // A debugger the simulator started cannot go on without its channel; any other peer
            // only loses its connection.
            iMessage(privateTarget(target) ? "F" : "W", "GDBT_RCF",
                     "Too many RSP packet checksum failures. Giving up.");
            closeFailedConnection(target);
            return;
        }
        std::string shown = body.substr(0, 200);
        iMessage("W", "GDBT_RCC", "Corrupt RSP packet received '%s'. Retrying.", shown.c_str());
        gdbtLog(target, "Corrupt message '%s'\n", shown.c_str());
        // '-' asks the peer to send the packet again. In no-ack mode nothing is sent, and the loop
        // simply waits for the next packet.
        if (!target->noAck && !sendAll(target->socket, "-", 1)) {
            closeFailedConnection(target);
            return;
        }
    }
    // The packet is acknowledged before it is executed, since the peer expects the '+' ahead of
    // the reply. An oversized packet is acknowledged as well, because it arrived intact and a
    // repeat would be just as long.
    if (!target->noAck && !sendAll(target->socket, "+", 1)) {
        closeFailedConnection(target);
        return;
    }
    if (target->log) {
        // The data of an X packet is binary and would garble a text log.
        if (!body.empty() && body[0] == 'X') {
            gdbtLog(target, "< RSP COMMAND  X <binary>\n");
        } else {
            gdbtLog(target, "< RSP COMMAND    %s\n", body.c_str());
        }
    }
    if (overflow) {
        iMessage("W", "GDBT_OVP", "RSP packet longer than %zu bytes ignored", GDBT_MAX_PACKET);
        gdbtWriteRspResponse(target, "E00");
        return;
    }
    gdbtDispatch(target, body);
}

// Starts the dispatch of an accepted packet: protocol mode and binding of gdb connections.
bool prepareTarget(gdbtTargetP target, const std::string &packet) {
    // A target without a group, such as a private one, takes no part in protocol choice or
    // automatic binding; gdbtSetDebugProcessor gives it its processor.
    gdbtGroupP group = target->group;
    if (!group) {
        return true;
    }
    // The first three characters decide the protocol: "qI." and "QI." belong to the extended one.
    // A first packet such as "qSupported" therefore puts an undecided group into GDB mode, while
    // "qI." leaves the mode unknown at this point.
    bool plusPacket = packet.compare(0, 3, "qI.") == 0 || packet.compare(0, 3, "QI.") == 0;
    if (group->mode == GDBT_RSP_UNKNOWN && !plusPacket) {
        group->mode = GDBT_RSP_GDB;
    }
    // Binding waits for a packet rather than happening on accept, because only then is the mode
    // known. On failure bindConnection has already refused and retired the target, so the packet
    // must not be dispatched.
    if (group->mode == GDBT_RSP_GDB && !target->bound && !bindConnection(target)) {
        return false;
    }
    // Only the first packet of a connection is checked against the group's mode; later ones may be
    // of either kind.
    if (target->firstPacket) {
        target->firstPacket = false;
        if ((group->mode == GDBT_RSP_PLUS || group->mode == GDBT_RSP_MDI) && !plusPacket) {
            refuseConnection(target, "Cannot mix RSP protocols");
            return false;
        }
    }
    return true;
}

// continueSimulation overrules the rest: once it is false, nothing keeps the service loop waiting.
// Otherwise the simulation is held by holdSimulator, by any connected debugger that has not
// resumed its target, or by the wait for a debugger to connect.
bool groupWaits(gdbtGroupP group) {
    if (!group->continueSimulation) {
        return false;
    }
    if (group->holdSimulator || !connectedAllRun(group)) {
        return true;
    }
    return group->blockForDebugger;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Logging and names.

void gdbtLog(gdbtTargetP target, const char *format, ...) {
    if (!target->log) {
        return;
    }
    // The time is left out on request, which makes logs of two runs comparable. Otherwise it is in
    // milliseconds since firstStamp: 2500000000 ns is printed as 2500.
    if (iGetEnvBool(CORVANE_RSP_LOG_NO_TS)) {
        fprintf(target->log, "    %s: : ", gdbtGetTargetName(target));
    } else {
        fprintf(target->log, "    %s:%u: ", gdbtGetTargetName(target),
                unsigned(nowNanoseconds() / 1000000));
    }
    va_list ap;
    va_start(ap, format);
    vfprintf(target->log, format, ap);
    va_end(ap);
    fflush(target->log);
}

const char *gdbtProcessorName(vmiProcessorP processor) {
    const char *name = processor ? gdbtExtGetProcessorName(processor) : nullptr;
    return name ? name : "(noname)";
}

// Falls back to "target" because connections are logged before a processor is bound to them.
const char *gdbtGetTargetName(gdbtTargetP target) {
    return target->bound ? gdbtExtGetProcessorName(target->bound) : "target";
}

// ---------------------------------------------------------------------------------------------
// Framing.

bool gdbtReadRspByte(gdbtTargetP target, uint8_t *byte) {
    // pushedBack holds one byte that was read too early, or -1 for none. It must be served before
    // the socket to keep the stream in order.
    if (target->pushedBack >= 0) {
        *byte = uint8_t(target->pushedBack);
        target->pushedBack = -1;
        return true;
    }
    if (target->socket < 0) {
        return false;
    }
    for (;;) {
        // A result of 0 means that the peer has closed its end; a negative one covers errors and
        // the receive timeout. Both return false, and the caller decides what to do with the
        // connection.
        ssize_t n = recv(target->socket, byte, 1, 0);
        if (n == 1) {
            return true;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0) {
            gdbtLog(target, "Failed to recv. Error=%u\n", unsigned(errno));
        }
        return false;
    }
}

// Sends the bytes as they are, without framing, checksum or a wait for an acknowledgement. On
// false the connection has already been closed.
bool gdbtSendRaw(gdbtTargetP target, const std::string &bytes) {
    if (target->socket < 0 || !sendAll(target->socket, bytes.data(), bytes.size())) {
        closeFailedConnection(target);
        return false;
    }
    return true;
}

void gdbtLostConnection(gdbtTargetP target) { closeFailedConnection(target); }

// Frames the text, sends it and, unless acknowledgements are off, waits for the peer's verdict.
// The text is not escaped here, so it must not contain a bare '$' or '#'. The connection may be
// closed on return, and there is no result to show it.
void gdbtWriteRspResponse(gdbtTargetP target, const std::string &text) {
    if (target->socket < 0) {
        return;
    }
    uint8_t sum = 0;
    for (char c : text) {
        sum = uint8_t(sum + uint8_t(c));
    }
    // Room for '#', two hex digits and the terminator. "OK" is sent as "$OK#9a", and an empty text
    // as "$#00".
    char tail[4];
    snprintf(tail, sizeof tail, "#%02x", sum);
    std::string frame = "$" + text + tail;
    for (int refusals = 0;; refusals++) {
        if (!sendAll(target->socket, frame.data(), frame.size())) {
            closeFailedConnection(target);
            return;
        }
        if (refusals == 0) {
            gdbtLog(target, "    RESPONSE '%s'\n", text.c_str());
        }
        if (target->noAck) {
            return;
        }
        uint8_t byte;
        if (!gdbtReadRspByte(target, &byte)) {
            closeFailedConnection(target);
            return;
        }
        if (byte == '+') {
            return;
        }
        // Neither '+' nor '-': the peer has gone on to its next packet, so the reply counts as
        // received and the byte is kept for the next read.
        if (byte != '-') {
            target->pushedBack = byte;
            return;
        }
        // Each '-' makes the loop send the same frame again. After the fourth refusal, that is,
        // the first send and three repeats, the connection is given up.
        if (refusals == 3) {
            closeFailedConnection(target);
            return;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Run state, closing.

void gdbtSetRunState(gdbtTargetP target, uint32_t state) {
    bool wasStopped = target->runState == GDBT_STOPPED;
    bool stopped = state == GDBT_STOPPED;
    target->runState = state;
    gdbtGroupP group = target->group;
    // The group counts only stopped against not stopped, so a change between running and stepping
    // leaves the count alone. Without a group there is nothing to count, and the watchpoints are
    // not reset either.
    if (wasStopped == stopped || !group) {
        return;
    }
    if (wasStopped) {
        group->running++;
        // Watchpoints are reset on leaving the stopped state, so that one reported at the last
        // stop does not count as triggered again.
        for (gdbtWatch &w : target->watchpoints) {
            gdbtExtResetWatchpoint(w.handle);
        }
    } else {
        group->running--;
    }
    reportRunState(group);
}

bool gdbtIsRunning(gdbtTargetP target) { return target->runState != GDBT_STOPPED; }

// Can be called repeatedly: the socket is set to -1 after closing, which prevents a second close
// of a descriptor number that may by then belong to something else, and leaveGroup ignores a
// target without a group.
void gdbtCloseConnection(gdbtTargetP target) {
    if (target->socket >= 0) {
        gdbtLog(target, "Close connection\n");
        close(target->socket);
        target->socket = -1;
    }
    leaveGroup(target);
}

void gdbtDeleteConnection(gdbtTargetP target) {
    if (target->deleted) {
        return;
    }
    // Set before the rest so that a nested call, for example from a failing write, returns at
    // once.
    target->deleted = true;
    gdbtCloseConnection(target);
    gdbtClose(target);
    // A debugger that left takes its breakpoints with it.
    if (target->bound) {
        // Each address is cleared on every thread of the bound processor. This has to happen
        // before the list is emptied, as the list is the only record of the addresses used here.
        for (const gdbtBreakpoint &b : target->breakpoints) {
            for (vmiProcessorP p = gdbtExtNextThread(target->bound, nullptr); p;
                 p = gdbtExtNextThread(target->bound, p)) {
                gdbtExtClearProcessorAddressBreakpoint(p, b.address);
            }
        }
    }
    target->breakpoints.clear();
    for (gdbtWatch &w : target->watchpoints) {
        gdbtExtDeleteWatchpoint(w.handle);
    }
    target->watchpoints.clear();
    // Callers further up the stack may still hold the pointer, so a target that came through a
    // group's listener is only parked in retired, where its deleted flag can still be read. A
    // target without a home is freed immediately.
    if (target->home) {
        target->home->retired.push_back(target);
    } else {
        delete target;
    }
}

// Call only where no pointer to a retired target is still in use; gdbtServiceConnections does so
// after a full pass over its sockets.
void gdbtFreeRetired(gdbtGroupP group) {
    for (gdbtTargetP target : group->retired) {
        delete target;
    }
    group->retired.clear();
}

// Decides what follows when the last debugger has gone; while any is connected it does nothing.
// The simulation ends if it is finished, or if the group waits for connections and is set to
// finish on disconnect. Otherwise a group that waits for connections blocks again until the next
// debugger arrives, and one that does not runs on.
void gdbtUpdateGroupState(gdbtGroupP group) {
    if (group->connected) {
        return;
    }
    group->mode = GDBT_RSP_UNKNOWN;
    if ((group->finishOnDisconnect && group->waitForConnection) || gdbtGroupIsFinished(group)) {
        group->continueSimulation = false;
    } else {
        group->blockForDebugger = group->waitForConnection;
    }
}

// Unlike a lost connection, a detach lets the simulation go on: continueSimulation is set, and
// gdbtUpdateGroupState is not called here, so this function does not renew the wait for a
// debugger. Stopping the target before it leaves keeps the running count right.
void gdbtDetachGroup(gdbtGroupP group, gdbtTargetP target) {
    for (vmiProcessorP p = gdbtExtGetNextProcessor(group->platform, nullptr); p;
         p = gdbtExtGetNextProcessor(group->platform, p)) {
        gdbtExtClearProcessorICountBreakpoint(p);
    }
    gdbtSetRunState(target, GDBT_STOPPED);
    leaveGroup(target);
    group->continueSimulation = true;
    gdbtDeleteConnection(target);
}

// ---------------------------------------------------------------------------------------------
// Listener and group.

gdbtGroupP gdbtStartListener(const gdbtListenerParams *params) {
    int socket = ::socket(AF_INET, SOCK_STREAM, 0);
    if (socket < 0) {
        socketFatal("GDBT_ACS", "Failed to create server socket");
    }
    // Lets a restarted simulator take the same port while old connections to it still linger in
    // the kernel.
    int one = 1;
    setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    // Debuggers run on this host: the server is not offered to the network.
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(params->port));
    if (bind(socket, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        socketFatal("GDBT_ABS", "Failed to bind server socket");
    }
    if (listen(socket, 2) < 0) {
        socketFatal("GDBT_ALS", "Failed to listen on server socket");
    }
    // With port 0 the system picks a free port, so the address is read back to announce the real
    // one.
    socklen_t length = sizeof address;
    if (getsockname(socket, reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        socketFatal("GDBT_AGS", "Failed to get server socket information");
    }

    auto group = new gdbtGroupS;
    group->listenSocket = socket;
    // The vector keeps this size for the life of the group. Slots are set to null and reused
    // instead of erased, so loops over them stay valid while connections close.
    group->slots.assign(params->slots ? params->slots : 8, nullptr);
    group->platform = params->platform;
    group->log = params->log;
    group->processorBound = params->processorBound;
    group->debuggerAlive = params->debuggerAlive;
    group->showRunState = iGetEnvBool(CORVANE_RSP_SHOW_RUN_STATE);
    group->waitForConnection = params->waitForConnection;
    group->blockForDebugger = params->waitForConnection;
    group->holdSimulator = params->holdSimulator;
    group->finishOnDisconnect =
        iGetEnvBool(CORVANE_RSP_FINISH_DISCONNECT) || params->debuggerLaunched;
    group->waitOnDisconnect = iGetEnvBool(CORVANE_RSP_WAIT_DISCONNECT);
    // In nanoseconds: 1000000000 / 20 is 50 ms, so the running simulation looks at its sockets at
    // most 20 times a second.
    group->pollInterval = 1000000000ull / 20;
    group->lastPoll = nowNanoseconds();

    char host[INET_ADDRSTRLEN] = "127.0.0.1";
    inet_ntop(AF_INET, &address.sin_addr, host, sizeof host);
    if (params->announce) {
        params->announce(params->announceUser, host, ntohs(address.sin_port));
    }
    if (group->waitForConnection) {
        iMessage("I", "GDBT_WAIT", "Waiting for remote debugger to connect...");
    }
    return group;
}

// A GDB that is told the port but never connects must not hold the simulation for ever.
constexpr int PRIVATE_ACCEPT_TIMEOUT_MS = 30000;

// Opens a one-time listener on a free loopback port, announces the port and waits for a single
// client. Returns null if nobody connects in time or the accept fails. The target gets neither
// group nor home, and with remote false it counts as private, so its owner must delete it.
gdbtTargetP gdbtAcceptConnection(bool isGdb, memoryAccountP account, FILE *log,
                                 gdbwExtPortAnnounceFn announce, void *user) {
    (void)isGdb;
    (void)account;
    ZLK_ASSERT(announce, "gdbtAcceptConnection called in wrong context");
    int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (listener < 0) {
        socketFatal("GDBT_ACS", "Failed to create server socket");
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        socketFatal("GDBT_ABS", "Failed to bind server socket");
    }
    if (listen(listener, 1) < 0) {
        socketFatal("GDBT_ALS", "Failed to listen on server socket");
    }
    socklen_t length = sizeof address;
    if (getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) < 0) {
        socketFatal("GDBT_AGS", "Failed to get server socket information");
    }
    // Announced only after listen, so that a client connecting at once is queued by the kernel
    // even before accept is called.
    announce(user, ntohs(address.sin_port));
    pollfd wait{listener, POLLIN, 0};
    int ready;
    do {
        ready = poll(&wait, 1, PRIVATE_ACCEPT_TIMEOUT_MS);
    } while (ready < 0 && errno == EINTR);
    int socket = -1;
    if (ready > 0) {
        do {
            socket = accept(listener, nullptr, nullptr);
        } while (socket < 0 && errno == EINTR);
    }
    // One client is all that is wanted, so the listener is closed whether or not one came.
    close(listener);
    if (socket < 0) {
        return nullptr;
    }
    int one = 1;
    setsockopt(socket, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    timeval timeout{GDBT_RECV_TIMEOUT_SECONDS, 0};
    setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    auto target = new gdbtTargetS;
    target->socket = socket;
    target->remote = false;
    target->log = log;
    target->targetDescription = iGetEnvBool(CORVANE_RSP_XML);
    gdbtLog(target, "Connected\n");
    return target;
}

// Handles one packet whose first byte the caller may already have read; -1 stands for no such
// byte. The two flags hold for this packet only. The result is true even when the connection
// failed, so the caller has to check the socket to find out.
bool gdbtProcessRspCommand(gdbtTargetP target, bool haveFirstByte, uint8_t firstByte,
                           bool noWriteNotify, bool readErrors) {
    target->noWriteNotify = noWriteNotify;
    target->readErrors = readErrors;
    processRspCommand(target, haveFirstByte ? firstByte : -1);
    if (!target->deleted) {
        target->noWriteNotify = target->readErrors = false;
    }
    return true;
}

// For private targets, which are not bound by bindConnection. The processor can be set only once.
void gdbtSetDebugProcessor(gdbtTargetP target, vmiProcessorP processor) {
    ZLK_ASSERT(!target->remote && (!target->group || target->group->mode == GDBT_RSP_GDB),
               "Setting debug processor in wrong mode");
    ZLK_ASSERT(!target->bound, "debug processor already set");
    target->bound = processor;
}

int gdbtGetRspSocket(gdbtTargetP target) { return target->socket; }

// Clears errorFlag on both entering and leaving, so gdbtTargetError must be read before the
// service is switched off.
void gdbtServicingMI(gdbtTargetP target, bool flag) {
    target->servicingMI = flag;
    target->errorFlag = false;
}

bool gdbtTargetError(gdbtTargetP target) { return target->errorFlag; }

void gdbtInstallMemNotifier(gdbtTargetP target, gdbwExtMemNotifierFn notifier) {
    target->memNotifier = notifier;
}

bool gdbtIsSingleSteppingInstruction(gdbtTargetP target) {
    return target->runState == GDBT_STEPPING;
}

// Must come before gdbtDeleteGroup, which aborts on an open listener. Existing connections stay
// open and are still serviced.
void gdbtStopListener(gdbtGroupP group) {
    if (group->listenSocket >= 0) {
        close(group->listenSocket);
        group->listenSocket = -1;
    }
}

void gdbtDeleteGroup(gdbtGroupP group) {
    if (group->listenSocket >= 0) {
        ZLK_ABORT("%s", "deleting a listening group");
    }
    // gdbtDeleteConnection empties the slot in place and moves the target to retired, so the
    // records are freed by the call after the loop.
    for (gdbtTargetP target : group->slots) {
        if (target) {
            gdbtDeleteConnection(target);
        }
    }
    gdbtFreeRetired(group);
    // Closed last, since the targets write to the same log while they are being closed.
    if (group->log) {
        fprintf(group->log, "Group closed. Polled:%lu/%lu\n", (unsigned long)group->polls,
                (unsigned long)group->pollsSkipped);
        fprintf(group->log, "Total transactions:%lu\n", (unsigned long)group->packets);
        fclose(group->log);
    }
    delete group;
}

void gdbtServiceConnections(gdbtGroupP group, const char *reason) {
    groupLog(group, "Service connections (%s)\n", reason);
    // A group that does not wait still looks once, without waiting, so that a debugger can
    // attach to a running simulation (or come back after a detach).
    bool once = true;
    // groupWaits is evaluated anew for each pass, because a command or a lost connection may have
    // changed what it depends on. The handlers below end the loop by changing the group's flags.
    for (bool waits = groupWaits(group); waits || once; waits = groupWaits(group)) {
        once = false;
        std::vector<pollfd> fds;
        std::vector<gdbtTargetP> owners;
        if (group->listenSocket >= 0) {
            fds.push_back({group->listenSocket, POLLIN, 0});
            owners.push_back(nullptr);
        }
        for (gdbtTargetP target : group->slots) {
            if (target && target->socket >= 0) {
                fds.push_back({target->socket, POLLIN, 0});
                owners.push_back(target);
            }
        }
        if (fds.empty()) {
            // Nothing can ever arrive: waiting would hang the simulation.
            group->blockForDebugger = false;
            group->holdSimulator = false;
            // A target that is still stopped can no longer be resumed by anyone, so the simulation
            // is ended.
            if (!connectedAllRun(group)) {
                group->continueSimulation = false;
            }
            break;
        }
        // A byte kept back from an earlier read is ready whatever the socket says.
        bool pending = false;
        for (size_t i = 0; i < fds.size(); i++) {
            if (owners[i] && owners[i]->pushedBack >= 0) {
                pending = true;
            }
        }
        // While waiting, poll sleeps for at most 1 ms, so that a pending interrupt or a debugger
        // that has died is noticed soon. With a pushed-back byte, or for a single look, it returns
        // at once.
        int ready = poll(fds.data(), fds.size(), pending || !waits ? 0 : 1);
        if (pending) {
            // poll knows nothing of pushed-back bytes, so their sockets are marked readable by
            // hand and ready is made positive even if poll found nothing or failed.
            for (size_t i = 0; i < fds.size(); i++) {
                if (owners[i] && owners[i]->pushedBack >= 0) {
                    fds[i].revents |= POLLIN;
                }
            }
            ready = ready < 0 ? 1 : ready + 1;
        }
        if (ready < 0) {
            if (errno == EINTR && !waits) {
                break;
            }
            // With all three flags cleared, groupWaits returns false and the next loop test ends
            // the service.
            if (errno == EINTR) {
                if (gdbtExtSigIntPending()) {
                    group->continueSimulation = false;
                    group->blockForDebugger = false;
                    group->holdSimulator = false;
                }
                continue;
            }
            iMessage("F", "GDBT_SER", "Select error. errno=%d (%s)", errno, hostError());
        }
        if (ready == 0) {
            if (!waits) {
                break;
            }
            // While nobody is connected, the callback, if given, is asked whether the debugger
            // still lives; without this check the wait for a dead one would not end.
            if (!group->connected && group->debuggerAlive && !group->debuggerAlive()) {
                iMessage("E", "GDBT_DBGF", "The debugger did not start or failed to connect.");
                iMessage("F", "GDBT_LOG",
                         "More information might be obtained by running again with environment "
                         "variable %s=<file> and reading <file>",
                         "CORVANE_RSP_LOG_FILE");
            }
            if (gdbtExtSigIntPending()) {
                group->continueSimulation = false;
                group->blockForDebugger = false;
                group->holdSimulator = false;
            }
            continue;
        }
        for (size_t i = 0; i < fds.size(); i++) {
            // Hang-ups and errors count as activity too: the read that follows then fails and the
            // connection is cleaned up.
            if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) {
                continue;
            }
            gdbtTargetP target = owners[i];
            if (!target) {
                acceptConnection(group);
                continue;
            }
            // The target may have gone while an earlier socket was serviced.
            bool present = false;
            for (gdbtTargetP t : group->slots) {
                present = present || t == target;
            }
            // fds and owners are a snapshot taken before the pass. Comparing the descriptor also
            // skips a target whose socket has been closed meanwhile. The pointers in owners stay
            // valid because retired targets are freed only after the loop.
            if (!present || target->socket != fds[i].fd) {
                continue;
            }
            uint8_t byte;
            if (!gdbtReadRspByte(target, &byte)) {
                closeFailedConnection(target);
                continue;
            }
            // Outside a packet, 0x03 is the debugger's request to stop. It is honoured only in the
            // GDBT_RUNNING state; a stopped or stepping target drops it.
            if (byte == 0x03) {
                gdbtLog(target, "RSP Interrupt character\n");
                if (target->runState == GDBT_RUNNING) {
                    gdbtStopTarget(target, 13);
                }
                continue;
            }
            group->packets++;
            processRspCommand(target, byte);
        }
        gdbtFreeRetired(group);
    }
    gdbtFreeRetired(group);
    group->serviced = true;
}

// Called while the simulation runs. It only detects activity and interrupts the simulator; packets
// and new connections are left to gdbtServiceConnections. With onlyWhenRunning a group without
// connections also passes, which is how a first debugger waiting at the listener gets noticed.
void gdbtInterruptIfRSPActivity(gdbtGroupP group, bool onlyWhenRunning) {
    bool runs = onlyWhenRunning ? gdbtGroupIsRunning(group)
                                : group->connected && connectedAllRun(group);
    if (!runs) {
        return;
    }
    uint64_t now = nowNanoseconds();
    // If the last poll was at 100 ms, calls before 150 ms return here with no system call.
    if (now - group->lastPoll < group->pollInterval) {
        group->pollsSkipped++;
        return;
    }
    group->lastPoll = now;
    group->polls++;
    std::vector<pollfd> fds;
    std::vector<gdbtTargetP> owners;
    // Connections come before the listener, and the first one with activity ends the function, so
    // one interrupt is raised per poll.
    for (gdbtTargetP target : group->slots) {
        if (target && target->socket >= 0) {
            fds.push_back({target->socket, POLLIN, 0});
            owners.push_back(target);
        }
    }
    if (group->listenSocket >= 0) {
        fds.push_back({group->listenSocket, POLLIN, 0});
        owners.push_back(nullptr);
    }
    if (poll(fds.data(), fds.size(), 0) <= 0) {
        return;
    }
    for (size_t i = 0; i < fds.size(); i++) {
        if (!fds[i].revents) {
            continue;
        }
        gdbtTargetP target = owners[i];
        if (target) {
            gdbtLog(target, "(Interrupt)\n");
            uint8_t byte;
            if (!gdbtReadRspByte(target, &byte)) {
                closeFailedConnection(target);
                return;
            }
            // An interrupt character has served its purpose and is dropped. Any other byte is the
            // start of a packet and is kept for gdbtServiceConnections, which treats it as
            // pending.
            if (byte != 0x03) {
                gdbtLog(target, "Unexpected character [%c]\n", byte);
                target->pushedBack = byte;
            }
            gdbtExtInterruptSimulator(gdbtGetCurrentProcessor(target));
            return;
        }
        // No target exists yet to name a processor, so all processors of the platform are
        // interrupted. With debuggers already connected, a further client does not interrupt the
        // simulation and stays queued.
        if (!group->connected) {
            groupLog(group, "(Interrupt anon)\n");
            for (vmiProcessorP p = gdbtExtGetNextProcessor(group->platform, nullptr); p;
                 p = gdbtExtGetNextProcessor(group->platform, p)) {
                gdbtExtInterruptSimulator(p);
            }
            return;
        }
    }
}

void gdbtStopGroup(gdbtGroupP group, uint32_t reason) {
    // These two reasons mark the group as finished for good, so that gdbtUpdateGroupState ends the
    // simulation instead of waiting for another debugger.
    if (reason == 17 || reason == 18) {
        group->finished = true;
    }
    for (gdbtTargetP target : group->slots) {
        if (target && target->runState != GDBT_STOPPED) {
            gdbtStopTarget(target, reason);
        }
    }
}

// Tells the debugger that its target has stopped. The target must not be stopped already, so
// callers test the run state first. If the reply cannot be sent, the connection is closed before
// this returns.
void gdbtStopTarget(gdbtTargetP target, uint32_t reason) {
    if (target->runState == GDBT_STOPPED) {
        ZLK_ABORT("%s: Target not running", gdbtGetTargetName(target));
    }
    vmiProcessorP current = gdbtGetCurrentProcessor(target);
    gdbtLog(target, "[%08lx: %s stopped because:%u:%s]\n",
            (unsigned long)gdbtExtGetPC(current), gdbtProcessorName(current), reason,
            gdbtExtGetSimStopReasonString(current));
    // The reply is composed before the state changes and sent after it, so the target already
    // counts as stopped when the debugger reacts.
    std::string reply;
    gdbtMakeStopResponse(target, reply, reason);
    gdbtSetRunState(target, GDBT_STOPPED);
    gdbtWriteRspResponse(target, reply);
}

bool gdbtContinueSimulation(gdbtGroupP group) { return group->continueSimulation; }

void gdbtReleaseSimulator(gdbtGroupP group) { group->holdSimulator = false; }

// A group without connections counts as running, since no debugger holds it back.
bool gdbtGroupIsRunning(gdbtGroupP group) { return !group->connected || connectedAllRun(group); }

bool gdbtGroupIsFinished(gdbtGroupP group) {
    return group->finished || gdbtExtGetSimulationFinished(group->platform);
}

// Finds the connection that holds a processor, either directly or as one of its threads. If none
// does, the first slot is returned, which may be empty, so the result can be null.
gdbtTargetP gdbtTargetFromProcessor(gdbtGroupP group, vmiProcessorP processor) {
    if (group->mode == GDBT_RSP_PLUS) {
        return group->slots.empty() ? nullptr : group->slots[0];
    }
    for (gdbtTargetP target : group->slots) {
        if (!target) {
            continue;
        }
        for (vmiProcessorP p : target->reserved) {
            if (p == processor) {
                return target;
            }
            for (vmiProcessorP t = gdbtExtNextThread(p, nullptr); t; t = gdbtExtNextThread(p, t)) {
                if (t == processor) {
                    return target;
                }
            }
        }
    }
    return group->slots.empty() ? nullptr : group->slots[0];
}

// ---------------------------------------------------------------------------------------------
// Targets.

void gdbtSetCurrentProcessor(gdbtTargetP target, vmiProcessorP processor) {
    if (target->group && target->group->mode == GDBT_RSP_PLUS) {
        // The extended protocol acts on whole processors: the processor becomes the bound one.
        target->bound = processor;
        target->current = gdbtExtNextThread(processor, nullptr);
        return;
    }
    target->current = processor;
}

// Does not return null: it aborts when no processor is known. In a group it must not be called
// before a packet has settled the mode. In the extended protocol the bound processor comes first,
// otherwise the selected thread does, with the bound processor as fallback.
vmiProcessorP gdbtGetCurrentProcessor(gdbtTargetP target) {
    gdbtProtocolMode mode = target->group ? target->group->mode : GDBT_RSP_GDB;
    if (mode == GDBT_RSP_UNKNOWN) {
        ZLK_ABORT("%s", "GDBT_RSP_UNKNOWN");
    }
    if (mode == GDBT_RSP_PLUS && target->bound) {
        return target->bound;
    }
    vmiProcessorP p = target->current ? target->current : target->bound;
    if (!p) {
        ZLK_ABORT("%s", "Thread or Processor has not been set");
    }
    return p;
}

void gdbtDispatch(gdbtTargetP target, const std::string &packet) {
    // An empty packet or one starting with 'k' skips the preparation, so a kill request neither
    // sets the protocol nor claims a processor. When prepareTarget returns false the connection
    // has been refused and the packet is dropped.
    if (!packet.empty() && packet[0] != 'k' && !prepareTarget(target, packet)) {
        return;
    }
    gdbtDispatchPrepared(target, packet);
}
