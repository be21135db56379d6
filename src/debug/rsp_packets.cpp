// The standard packets of the GDB remote serial protocol: run control, registers, memory,
// breakpoints and watchpoints, threads, queries, detach and kill.
#include <cctype>
#include <cinttypes>
#include <cstring>
#include <unistd.h>

#include "common/message.h"
#include "debug/rsp_internal.h"
#include "vmi/ext/gdb_target_extern.h"

namespace {

// Carries out the packets of a debugger connection once their framing is removed.
// gdbtDispatchPrepared picks a handler by the first character; the handler parses the rest, acts
// on the current processor through the gdbtExt calls and sends its reply. Continue and step are
// different: they normally set the run state and leave the reply for a later stop. Handlers share
// the target record, which holds the selected thread, the breakpoint and watchpoint lists and the
// position in a thread listing. Register and memory text goes through common hex helpers that take
// care of byte order.
constexpr size_t MAX_G_REPLY = 4127;
// The most memory one m packet may read (its reply is twice as long).
constexpr uint64_t MAX_READ = GDBT_MAX_PACKET / 2;

const char *const HEX = "0123456789abcdef";

// A hexadecimal number of at most 16 digits; the cursor moves past it. False when there is none.
bool parseHex(const char *&p, uint64_t *value) {
    // For "1f,20" the value is 0x1f and the cursor stops at the comma. A 17th digit fails instead
    // of pushing the upper bits out of the 64-bit value.
    uint64_t v = 0;
    int digits = 0;
    for (int d; (d = rspHexValue(*p)) >= 0; p++) {
        if (++digits > 16) {
            return false;
        }
        v = v << 4 | uint64_t(d);
    }
    *value = v;
    return digits > 0;
}

// "addr,length" followed by the given terminator (0 for the end of the packet).
bool parseAddrLength(const char *&p, uint64_t *address, uint64_t *length, char terminator) {
    // The tests run from left to right and stop at the first failure, so nothing is read past the
    // end of the packet. For "1000,20:" the address is 0x1000 and the length 0x20, and the cursor
    // is left on the terminator, which callers with data step over.
    if (!parseHex(p, address) || *p++ != ',' || !parseHex(p, length)) {
        return false;
    }
    return *p == terminator;
}

std::string hexText(const char *text) {
    std::string out;
    for (const char *c = text; *c; c++) {
        out.push_back(HEX[uint8_t(*c) >> 4]);
        out.push_back(HEX[uint8_t(*c) & 15]);
    }
    return out;
}

vmiProcessorP current(gdbtTargetP target) { return gdbtGetCurrentProcessor(target); }

void reply(gdbtTargetP target, const std::string &text) { gdbtWriteRspResponse(target, text); }

// Concerns remote targets in a group only. A private target or one that has left its group counts
// as not finished.
bool groupFinished(gdbtTargetP target) {
    return target->remote && target->group && gdbtGroupIsFinished(target->group);
}

// ---------------------------------------------------------------------------------------------
// Run control.

void rspContinue(gdbtTargetP target) {
    // Once the simulation is over it cannot be resumed, so the debugger gets a stop reply at once
    // instead of waiting for one that would not come.
    if (groupFinished(target)) {
        std::string text;
        gdbtMakeStopResponse(target, text, 18);
        reply(target, text);
        return;
    }
    gdbtLog(target, "[%08lx: background continue]\n",
            (unsigned long)gdbtExtGetPC(current(target)));
    // No reply is sent here. In this protocol the answer to a continue is the stop reply sent when
    // the target halts.
    gdbtSetRunState(target, GDBT_RUNNING);
}

void rspStep(gdbtTargetP target) {
    if (groupFinished(target)) {
        std::string text;
        gdbtMakeStopResponse(target, text, 18);
        reply(target, text);
        return;
    }
    vmiProcessorP p = current(target);
    // A remote target steps by running with an instruction count breakpoint set on its current
    // processor. A private target gets the stepping state instead and sets no breakpoint.
    if (target->remote) {
        gdbtExtSetProcessorICountBreakpoint(p, 1, 1);
        gdbtLog(target, "[%08lx: background step icount BP]\n", (unsigned long)gdbtExtGetPC(p));
        gdbtSetRunState(target, GDBT_RUNNING);
    } else {
        gdbtLog(target, "[%08lx: background step]\n", (unsigned long)gdbtExtGetPC(p));
        gdbtSetRunState(target, GDBT_STEPPING);
    }
}

// Handles vCont and answers other v packets with an empty reply, which tells gdb that they are not
// supported. The whole action list is parsed before anything happens, so a malformed packet
// changes neither the thread nor the run state.
void rspVcommands(gdbtTargetP target, const std::string &packet) {
    if (packet == "vCont?") {
        reply(target, "vCont;c;C;s;S");
        return;
    }
    if (packet.compare(0, 5, "vCont") != 0 || (packet.size() > 5 && packet[5] != ';')) {
        reply(target, "");
        return;
    }
    const char *p = packet.c_str() + 5;
    char action = 0;
    uint64_t thread = 0;
    bool haveThread = false;
    if (!*p) {
        reply(target, "E00");
        return;
    }
    while (*p == ';') {
        p++;
        // At the end of the packet this reads the terminating zero, which is neither action, so a
        // trailing semicolon is refused.
        char a = char(tolower(*p));
        if (a != 'c' && a != 's') {
            reply(target, "E00");
            return;
        }
        p++;
        // A signal number is not supported.
        if (*p && *p != ':' && *p != ';') {
            reply(target, "E00");
            return;
        }
        uint64_t id = 0;
        bool named = false;
        if (*p == ':') {
            p++;
            if (p[0] == '-' && p[1] == '1') {
                p += 2;
            } else if (!parseHex(p, &id)) {
                reply(target, "E00");
                return;
            } else {
                // Thread 0 and thread -1 name no particular thread, so the current one stays
                // selected.
                named = id != 0;
            }
        }
        // One action is kept for the whole packet: the first one, unless a later step replaces a
        // continue. "vCont;c;s:3" steps thread 3, and "vCont;s:2;c" steps thread 2 and ignores the
        // continue.
        if (!action || (action == 'c' && a == 's')) {
            action = a;
            thread = id;
            haveThread = named;
        }
    }
    if (*p) {
        reply(target, "E00");
        return;
    }
    if (haveThread) {
        vmiProcessorP t;
        if (thread > UINT32_MAX || !gdbtThreadOf(target, uint32_t(thread), &t)) {
            reply(target, "E22");
            return;
        }
        // The selection outlasts this packet: later register and memory packets use the same
        // thread.
        target->current = t;
    }
    if (action == 's') {
        rspStep(target);
    } else {
        rspContinue(target);
    }
}

// ---------------------------------------------------------------------------------------------
// Registers.

std::string registerText(gdbtTargetP target, vmiRegInfoCP reg) {
    vmiProcessorP p = current(target);
    uint32_t bytes = (gdbtExtGetRegInfoBits(reg) + 7) / 8;
    // Starts as zeros with 8 bytes to spare beyond the register. If the read fails the error is
    // reported and text of full width is still returned, so the registers after it in a g reply
    // keep their places.
    std::vector<uint8_t> buffer(bytes + 8, 0);
    if (!gdbtExtReadReg(p, reg, buffer.data())) {
        iMessage("E", "GDBT_RRE", "Error reading processor register '%s'",
                 gdbtExtGetRegInfoName(reg));
    }
    return gdbtConvertToHex(buffer.data(), bytes, gdbtExtGetProcessorEndian(p));
}

// Decodes register text into value in the processor's byte order; the cursor stops at the first
// character that is not a hex digit or after the register's bytes.
void decodeRegister(const char *&p, std::vector<uint8_t> &value, uint32_t bytes, vmiEndian endian) {
    // Missing digits leave their bytes zero. With a 4-byte register, "12345678" puts 0x12 into
    // byte 0 for a little-endian processor and into byte 3 for a big-endian one, the reverse of
    // gdbtConvertToHex.
    value.assign(bytes + 8, 0);
    for (uint32_t i = 0; i < bytes; i++) {
        int hi = rspHexValue(p[0]);
        int lo = hi < 0 ? -1 : rspHexValue(p[1]);
        if (lo < 0) {
            return;
        }
        uint32_t at = endian == VMI_ENDIAN_BIG ? bytes - 1 - i : i;
        value[at] = uint8_t(hi << 4 | lo);
        p += 2;
    }
}

// Joins the text of the registers in the g packet list without separators. gdb finds each one by
// its position, so the order and the widths must match what rspWriteRegisters expects.
void rspReadRegisters(gdbtTargetP target) {
    gdbtLog(target, "[read registers]\n");
    vmiProcessorP p = current(target);
    std::string text;
    for (vmiRegInfoCP reg = gdbtExtGetNextReg(p, nullptr, VMI_REGLIST_GPACKET); reg;
         reg = gdbtExtGetNextReg(p, reg, VMI_REGLIST_GPACKET)) {
        std::string one = registerText(target, reg);
        // A register that does not fit ends the reply before it; it is not cut in the middle. What
        // was collected so far is still sent.
        if (text.size() + one.size() > MAX_G_REPLY) {
            iMessage("E", "GDBT_OVR",
                     "Buffer overflow reading processor register '%s' : need %d, but given %d",
                     gdbtExtGetRegInfoName(reg), int(text.size() + one.size() + 1),
                     int(MAX_G_REPLY + 1));
            break;
        }
        text += one;
    }
    reply(target, text.empty() ? "E00" : text);
}

// Walks the same register list as the g packet and takes from the text as many digits as each
// register needs. Registers past the end of the text are left alone.
void rspWriteRegisters(gdbtTargetP target, const std::string &packet) {
    gdbtLog(target, "[write registers]\n");
    vmiProcessorP p = current(target);
    const char *cursor = packet.c_str() + 1;
    std::vector<uint8_t> value;
    for (vmiRegInfoCP reg = gdbtExtGetNextReg(p, nullptr, VMI_REGLIST_GPACKET); reg && *cursor;
         reg = gdbtExtGetNextReg(p, reg, VMI_REGLIST_GPACKET)) {
        uint32_t bytes = (gdbtExtGetRegInfoBits(reg) + 7) / 8;
        decodeRegister(cursor, value, bytes, gdbtExtGetProcessorEndian(p));
        // The first refused register ends the packet with an error, and those already written keep
        // their new values. A read-only register is accepted if the packet holds its present
        // value.
        if (!gdbtProtectedRegisterWrite(target, reg, value.data())) {
            reply(target, "E00");
            return;
        }
        if (rspHexValue(*cursor) < 0) {
            break;
        }
    }
    reply(target, "OK");
}

void rspReadRegister(gdbtTargetP target, const std::string &packet) {
    const char *cursor = packet.c_str() + 1;
    uint64_t index;
    if (!parseHex(cursor, &index) || *cursor || index > UINT32_MAX) {
        reply(target, "E00");
        return;
    }
    gdbtLog(target, "[read register 0x%x]\n", unsigned(index));
    std::string text;
    // The result is not needed: for an unknown index the text is already filled with zeros, and
    // that is sent in place of an error.
    gdbtReadIndexedProcessorRegister(target, uint32_t(index), text, VMI_REGLIST_PPACKET);
    reply(target, text);
}

// Expects "P", the index in hex, "=" and the digits of the value: "P5=01000000" writes 1 to a
// 4-byte register 5 of a little-endian processor.
void rspWriteRegister(gdbtTargetP target, const std::string &packet) {
    const char *cursor = packet.c_str() + 1;
    uint64_t index;
    if (!parseHex(cursor, &index) || *cursor != '=' || index > UINT32_MAX) {
        reply(target, "E00");
        return;
    }
    cursor++;
    gdbtLog(target, "[write register 0x%x]\n", unsigned(index));
    vmiProcessorP p = current(target);
    // The g packet list is searched first and the p packet list second, so that an index found in
    // either can be written.
    vmiRegInfoCP reg = gdbtExtGetIndexedReg(p, uint32_t(index), VMI_REGLIST_GPACKET);
    if (!reg) {
        reg = gdbtExtGetIndexedReg(p, uint32_t(index), VMI_REGLIST_PPACKET);
    }
    if (!reg) {
        iMessage("E", "GDBT_WRU", "Unknown register index 0x%x written by GDB", unsigned(index));
        reply(target, "E00");
        return;
    }
    std::vector<uint8_t> value;
    decodeRegister(cursor, value, (gdbtExtGetRegInfoBits(reg) + 7) / 8,
                   gdbtExtGetProcessorEndian(p));
    reply(target, gdbtProtectedRegisterWrite(target, reg, value.data()) ? "OK" : "E00");
}

// ---------------------------------------------------------------------------------------------
// Memory.

bool writeMemory(gdbtTargetP target, uint64_t address, const uint8_t *data, uint32_t bytes) {
    // The group's flag is set just around the access, so that code run by it can tell a debugger's
    // access from one of the program. It has to be cleared before returning, whatever the result.
    // A write that covers only part of the range counts as failed.
    gdbtGroupP group = target->group;
    if (group) {
        group->debuggerMemoryAccess = true;
    }
    uint32_t written = gdbtExtWriteProcessorMemory(current(target), address, data, bytes,
                                                   target->physicalMemory, true);
    if (group) {
        group->debuggerMemoryAccess = false;
    }
    return written == bytes;
}

// Shows the last address of the range and not the one after it, so bytes must be at least 1. Both
// callers deal with a length of zero before they get here.
void notWritable(uint64_t address, uint64_t bytes, const std::string &packet) {
    std::string shown = packet.substr(0, 64);
    iMessage("W", "GDBT_RNA", "address range 0x%lx:0x%lx is not writable in RSP command '%s'",
             (unsigned long)address, (unsigned long)(address + bytes - 1), shown.c_str());
}

void rspReadMemory(gdbtTargetP target, const std::string &packet) {
    const char *cursor = packet.c_str() + 1;
    uint64_t address, length;
    // The limit is 8192 bytes, which makes 16384 digits. It is checked before the buffer is
    // allocated, so that a packet cannot ask for a huge one.
    if (!parseAddrLength(cursor, &address, &length, 0) || length > MAX_READ) {
        reply(target, "E00");
        return;
    }
    gdbtLog(target, "[read memory 0x%lx (%u)]\n", (unsigned long)address, unsigned(length));
    std::vector<uint8_t> data(length, 0);
    gdbtGroupP group = target->group;
    if (group) {
        group->debuggerMemoryAccess = true;
    }
    // A length of zero skips the access and leaves read at 0, which equals the length, so the
    // reply is empty and not an error.
    uint32_t read = length ? gdbtExtReadProcessorMemory(current(target), address, data.data(),
                                                        uint32_t(length), target->physicalMemory,
                                                        true)
                           : 0;
    if (group) {
        group->debuggerMemoryAccess = false;
    }
    // Memory that is not there is an error for the debugger, never zeros it would show as data.
    if (read != length) {
        reply(target, "E00");
        return;
    }
    // Little-endian is passed for any processor, because it makes the conversion keep the bytes in
    // address order. Memory is a run of bytes, not a number to be turned round.
    reply(target, gdbtConvertToHex(data.data(), uint32_t(length), VMI_ENDIAN_LITTLE));
}

void rspWriteMemory(gdbtTargetP target, const std::string &packet) {
    const char *cursor = packet.c_str() + 1;
    uint64_t address, length;
    if (!parseAddrLength(cursor, &address, &length, ':') || length > GDBT_MAX_PACKET / 2) {
        reply(target, "E00");
        return;
    }
    cursor++;
    gdbtLog(target, "[write memory 0x%lx (%u)]\n", (unsigned long)address, unsigned(length));
    // The data is decoded in full before memory is touched, so a bad digit leaves memory as it
    // was.
    std::vector<uint8_t> data(length);
    for (uint64_t i = 0; i < length; i++) {
        int hi = rspHexValue(cursor[0]);
        int lo = hi < 0 ? -1 : rspHexValue(cursor[1]);
        if (lo < 0) {
            std::string shown = packet.substr(0, 64);
            iMessage("E", "GDBT_PRC", "Invalid hex byte '%c%c' in RSP command '%s'",
                     cursor[0] ? cursor[0] : ' ', cursor[0] && cursor[1] ? cursor[1] : ' ',
                     shown.c_str());
            reply(target, "");
            return;
        }
        data[i] = uint8_t(hi << 4 | lo);
        cursor += 2;
    }
    if (length && !writeMemory(target, address, data.data(), uint32_t(length))) {
        notWritable(address, length, packet);
        reply(target, "E00");
        return;
    }
    reply(target, "OK");
}

// Writes raw bytes in place of hex. The data may contain zeros, so it is read by index up to
// packet.size() and not as a C string.
void rspWriteMemoryBin(gdbtTargetP target, const std::string &packet, bool noWriteNotify) {
    const char *cursor = packet.c_str() + 1;
    uint64_t address, length;
    if (!parseAddrLength(cursor, &address, &length, ':')) {
        reply(target, "E00");
        return;
    }
    // gdb sends an empty write to find out whether the X packet is supported, and OK tells it so.
    if (!length) {
        reply(target, "OK");
        return;
    }
    size_t at = size_t(cursor - packet.c_str()) + 1;
    // The notifiers run before the data is decoded and written, so they are also called for a
    // packet that is refused further down. The caller switches them off through noWriteNotify.
    if (!noWriteNotify) {
        gdbtExtMemNotifier(current(target), address, uint32_t(length));
        if (target->memNotifier) {
            target->memNotifier(current(target), address, uint32_t(length));
        }
    }
    gdbtLog(target, "[write memory 0x%lx (%u)]\n", (unsigned long)address, unsigned(length));
    std::vector<uint8_t> data;
    while (at < packet.size() && data.size() < length) {
        uint8_t c = uint8_t(packet[at++]);
        // A closing brace marks an escaped byte, and the byte after it is sent with bit 0x20
        // flipped: 0x7d 0x5d stands for the single byte 0x7d. An escape with nothing after it ends
        // the loop, and the length check then fails.
        if (c == '}') {
            if (at >= packet.size()) {
                break;
            }
            c = uint8_t(packet[at++]) ^ 0x20;
        }
        data.push_back(c);
    }
    // Both tests are needed: the first finds too little data, the second data left over after the
    // stated length.
    if (data.size() != length || at != packet.size()) {
        reply(target, "E00");
        return;
    }
    if (!writeMemory(target, address, data.data(), uint32_t(length))) {
        notWritable(address, length, packet);
        reply(target, "E00");
        return;
    }
    reply(target, "OK");
}

// ---------------------------------------------------------------------------------------------
// Breakpoints and watchpoints.

template <class F> void eachBreakpointProcessor(gdbtTargetP target, F &&fn) {
    // Chooses the processors a breakpoint applies to: all threads of the platform, all threads of
    // the bound processor, or for a private target the bound processor itself. Setting and
    // clearing both go through here, so breakpointsEverywhere must not change in between if they
    // are to reach the same processors.
    if (target->breakpointsEverywhere && target->group) {
        for (vmiProcessorP p = gdbtExtGetNextProcessor(target->group->platform, nullptr); p;
             p = gdbtExtGetNextProcessor(target->group->platform, p)) {
            for (vmiProcessorP t = gdbtExtNextThread(p, nullptr); t; t = gdbtExtNextThread(p, t)) {
                fn(t);
            }
        }
    } else if (target->remote) {
        for (vmiProcessorP t = gdbtExtNextThread(target->bound, nullptr); t;
             t = gdbtExtNextThread(target->bound, t)) {
            fn(t);
        }
    } else {
        fn(target->bound);
    }
}

// Returns the id of the new record, or 0 when the hardware limit is reached; ids start at 1, so
// the two cannot be confused. Setting an address twice makes two records, and rspBreakpoint relies
// on that when it deletes one.
uint32_t setBreakpoint(gdbtTargetP target, uint64_t address, bool hardware) {
    // A limit of 0 means no limit, and hwSet is then not counted. With a limit of 2 the third
    // hardware breakpoint is refused before any processor is changed.
    if (hardware && target->hwLimit) {
        if (target->hwSet >= target->hwLimit) {
            if (target->breakpointTrace) {
                iPrintf("Rejected BP\n");
            }
            return 0;
        }
        target->hwSet++;
    }
    eachBreakpointProcessor(target, [&](vmiProcessorP p) {
        if (target->breakpointTrace) {
            iPrintf("  ## SET ADDRESS BP   : 0x%lx : %s\n", (unsigned long)address,
                    gdbtProcessorName(p));
        }
        gdbtExtSetProcessorAddressBreakpoint(p, address);
    });
    uint32_t id = ++target->breakpointIds;
    target->breakpoints.push_front({id, address, hardware});
    return id;
}

// Works on the processors only. The caller removes the record and must first make sure that no
// other record needs the address.
void clearBreakpoint(gdbtTargetP target, uint64_t address) {
    eachBreakpointProcessor(target, [&](vmiProcessorP p) {
        if (target->breakpointTrace) {
            iPrintf("  ## DEL ADDRESS BP   : 0x%lx : %s\n", (unsigned long)address,
                    gdbtProcessorName(p));
        }
        gdbtExtClearProcessorAddressBreakpoint(p, address);
    });
}

// Serves both Z (set) and z (delete). Types 0 and 1 are breakpoints kept in one list, types 2 to 4
// are watchpoints. An unknown type gets an empty reply, malformed numbers get E00.
void rspBreakpoint(gdbtTargetP target, const std::string &packet) {
    bool set = packet[0] == 'Z';
    if (packet.size() < 3 || !isdigit(uint8_t(packet[1])) || packet[2] != ',') {
        std::string shown = packet.substr(0, 64);
        iMessage("W", "GDBT_USB", "Unsupported RSP breakpoint type: %s", shown.c_str());
        reply(target, "");
        return;
    }
    char type = packet[1];
    if (type > '4') {
        iMessage("W", "GDBT_USW", "Unsupported RSP breakpoint type '%c'", type);
        reply(target, "");
        return;
    }
    const char *cursor = packet.c_str() + 3;
    uint64_t address, kind;
    // Conditions and commands after the kind (";X...") are not used.
    if (!parseHex(cursor, &address) || *cursor++ != ',' || !parseHex(cursor, &kind) ||
        (*cursor && *cursor != ';')) {
        reply(target, "E00");
        return;
    }
    if (type == '0' || type == '1') {
        if (set) {
            gdbtLog(target, "[set breakpoint 0x%lx]\n", (unsigned long)address);
            reply(target, setBreakpoint(target, address, type == '1') ? "OK" : "E00");
            return;
        }
        gdbtLog(target, "[delete breakpoint 0x%lx]\n", (unsigned long)address);
        // Removes the newest record at the address, whether it was set as type 0 or type 1. An
        // address without a record is still cleared and answered with OK, so deleting twice does
        // no harm.
        for (auto b = target->breakpoints.begin(); b != target->breakpoints.end(); ++b) {
            if (b->address == address) {
                // hwSet is tested as well because it is unsigned and would wrap if it were lowered
                // below zero.
                if (b->hardware && target->hwLimit && target->hwSet) {
                    target->hwSet--;
                }
                target->breakpoints.erase(b);
                break;
            }
        }
        // Another breakpoint of this connection at the same address keeps it set.
        bool stillSet = false;
        for (const gdbtBreakpoint &b : target->breakpoints) {
            stillSet = stillSet || b.address == address;
        }
        if (!stillSet) {
            clearBreakpoint(target, address);
        }
        reply(target, "OK");
        return;
    }
    if (set) {
        // A range that would wrap past the top of the address space is no range.
        if (!kind || address + (kind - 1) < address) {
            reply(target, "E00");
            return;
        }
        // Type 2 watches writes, 3 reads and 4 both.
        uint8_t mode = type == '2' ? 'w' : type == '3' ? 'r' : 'a';
        // The upper bound is inclusive: address 0x1000 with kind 4 watches 0x1000 to 0x1003. The
        // watchpoint goes on the current processor only, unlike a breakpoint.
        vmiWatchHandleP handle = gdbtExtAddWatchpoint(current(target), mode, address,
                                                      address + kind - 1, 0, 0,
                                                      target->physicalMemory);
        if (!handle) {
            reply(target, "E00");
            return;
        }
        uint32_t id = target->nextViewId++;
        target->watchpoints.push_front({id, handle, address, address + kind - 1});
        // The reply carries the id in hex after the OK, so id 10 is sent as "OK:a".
        char text[32];
        snprintf(text, sizeof text, "OK:%x", id);
        reply(target, text);
        return;
    }
    for (auto w = target->watchpoints.begin(); w != target->watchpoints.end(); ++w) {
        // Only the start address is compared, and the newest match is taken. Neither the type nor
        // the length has to agree; a different length gives a warning, and the watchpoint is
        // deleted all the same.
        if (w->low == address) {
            if (address + kind != w->high + 1) {
                iMessage("W", "GDBT_WPAMM",
                         "Range of watchpoint delete does not match watchpoint add");
            }
            // The handle is released before its record goes, since the record is the only place
            // here that keeps it.
            gdbtExtDeleteWatchpoint(w->handle);
            target->watchpoints.erase(w);
            reply(target, "OK");
            return;
        }
    }
    reply(target, "E00");
}

// ---------------------------------------------------------------------------------------------
// Threads.

void rspThreadSelect(gdbtTargetP target, const std::string &packet) {
    // "Hc" and "Hg" have the same effect, because one current thread serves both running and
    // register access.
    if (!target->remote || packet.size() < 2 || (packet[1] != 'c' && packet[1] != 'g')) {
        reply(target, "");
        return;
    }
    const char *cursor = packet.c_str() + 2;
    uint64_t id = 0;
    if (cursor[0] == '-' && cursor[1] == '1' && !cursor[2]) {
        id = 0;
    } else if (!parseHex(cursor, &id) || *cursor) {
        reply(target, "E00");
        return;
    }
    // An id that does not fit 32 bits is handled like 0 and -1: it selects the first thread of the
    // bound processor.
    if (id > UINT32_MAX) {
        id = 0;
    }
    gdbtLog(target, "[select thread %x]\n", unsigned(id));
    if (!id) {
        if (vmiProcessorP first = gdbtExtNextThread(target->bound, nullptr)) {
            target->current = first;
        }
        reply(target, "OK");
        return;
    }
    vmiProcessorP thread;
    if (!gdbtThreadOf(target, uint32_t(id), &thread)) {
        reply(target, "E00");
        return;
    }
    if (thread != target->current) {
        gdbtLog(target, "Changing thread context to %d\n", int(id));
        target->current = thread;
    }
    reply(target, "OK");
}

// A thread is alive if its id is found among the threads of the bound processor. The current
// selection does not change.
void rspThreadAlive(gdbtTargetP target, const std::string &packet) {
    const char *cursor = packet.c_str() + 1;
    uint64_t id;
    vmiProcessorP thread;
    if (parseHex(cursor, &id) && !*cursor && id <= UINT32_MAX &&
        gdbtThreadOf(target, uint32_t(id), &thread)) {
        gdbtLog(target, "Thread is alive\n");
        reply(target, "OK");
    } else {
        gdbtLog(target, "Thread is unknown\n");
        reply(target, "E00");
    }
}

// Lists thread ids over several packets. The first query restarts the iterator kept in the target,
// each later one goes on from it, and "l" is sent once it has run out.
void threadInfo(gdbtTargetP target, bool first) {
    if (!target->remote) {
        reply(target, "");
        return;
    }
    if (first) {
        target->threadIterator = gdbtExtNextThread(target->bound, nullptr);
        target->listedThreads = 0;
    }
    if (!target->threadIterator) {
        reply(target, "l");
        return;
    }
    std::string text = "m";
    // The limit is tested before an id is added. An id takes at most 9 characters with its comma,
    // so a reply has at most 117 + 9 = 126.
    while (target->threadIterator && text.size() < 118) {
        char id[16];
        snprintf(id, sizeof id, "%s%x", text.size() > 1 ? "," : "",
                 gdbtExtGetProcessorId(target->threadIterator));
        text += id;
        target->listedThreads++;
        target->threadIterator = gdbtExtNextThread(target->bound, target->threadIterator);
    }
    reply(target, text);
}

// ---------------------------------------------------------------------------------------------
// Queries.

void monitorOutput(gdbtTargetP target, const std::string &text, bool more) {
    // Lines on the way are encoded here and marked with "O", which gdb prints while it waits for
    // more. The final text comes already encoded, or as a plain OK or error, and goes out
    // unchanged.
    reply(target, more ? "O" + hexText(text.c_str()) : text);
}

// Decodes the command line, so "68656c70" becomes "help", and hands it to the monitor. An error is
// sent from here only if the monitor did not take the command; otherwise it has replied itself.
void rspMonitor(gdbtTargetP target, const std::string &hex) {
    if (!target->group) {
        reply(target, "");
        return;
    }
    std::string line;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        int hi = rspHexValue(hex[i]), lo = rspHexValue(hex[i + 1]);
        if (hi < 0 || lo < 0) {
            reply(target, "E00");
            return;
        }
        line.push_back(char(hi << 4 | lo));
    }
    if (hex.size() % 2 || !gdbtMonitorCommand(target, line.c_str(), monitorOutput)) {
        reply(target, "E00");
    }
}

// Tests the query names one after another and sends an empty reply when none fits. The extended
// "qI." queries go first and keep their whole packet, while the others are compared without the
// leading q.
void rspQuery(gdbtTargetP target, const std::string &packet) {
    if (packet.compare(0, 3, "qI.") == 0) {
        gdbtProcessPlusCmd(target, packet);
        return;
    }
    const std::string q = packet.substr(1);
    // Serves both forms: "qfThreadInfo" starts the listing and "qsThreadInfo" continues it.
    if (q.size() >= 11 && q.compare(1, 10, "ThreadInfo") == 0) {
        threadInfo(target, q[0] == 'f');
        return;
    }
    static const std::string XFER = "Xfer:features:read:target.xml:";
    if (q.compare(0, XFER.size(), XFER) == 0) {
        const char *cursor = q.c_str() + XFER.size();
        uint64_t offset, length;
        // The description is offered only where the target allows it, in line with the answer to
        // qSupported, and the group is needed to reach the platform.
        if (!target->targetDescription || !target->group) {
            reply(target, "");
        } else if (!parseAddrLength(cursor, &offset, &length, 0)) {
            reply(target, "E00");
        } else {
            reply(target, gdbtWriteXMLFeatures(target, offset, length));
        }
        return;
    }
    if (q == "Symbol::") {
        // OK tells gdb that no symbol addresses are wanted from it.
        reply(target, "OK");
        return;
    }
    if (q.compare(0, 5, "Rcmd,") == 0) {
        rspMonitor(target, q.substr(5));
        return;
    }
    if (q.compare(0, 16, "ThreadExtraInfo,") == 0) {
        const char *cursor = q.c_str() + 16;
        uint64_t id;
        vmiProcessorP thread;
        if (!target->remote) {
            reply(target, "");
        } else if (parseHex(cursor, &id) && !*cursor && id <= UINT32_MAX &&
                   gdbtThreadOf(target, uint32_t(id), &thread)) {
            reply(target, hexText(gdbtProcessorName(thread)));
        } else {
            reply(target, hexText("??"));
        }
        return;
    }
    if (q.compare(0, 9, "Supported") == 0) {
        char text[128];
        // The packet size is written in hex, so 1500 is sent as 5dc.
        if (target->targetDescription) {
            snprintf(text, sizeof text,
                     "QStartNoAckMode+;hwbreak+;qXfer:features:read+;PacketSize=%x",
                     GDBT_PACKET_SIZE);
        } else {
            snprintf(text, sizeof text, "QStartNoAckMode+;hwbreak+");
        }
        reply(target, text);
        return;
    }
    // The simulated program existed before the debugger came: leaving gdb detaches from it.
    if (q == "Attached" || q.compare(0, 9, "Attached:") == 0) {
        reply(target, "1");
        return;
    }
    if (q == "C") {
        char text[32];
        snprintf(text, sizeof text, "QC%x", gdbtExtGetProcessorId(current(target)));
        reply(target, target->remote ? text : "");
        return;
    }
    reply(target, "");
}

// ---------------------------------------------------------------------------------------------
// Detach and kill.

void rspDetach(gdbtTargetP target) {
    gdbtLog(target, "[detach]\n");
    // The reply must go out first, because the connection is gone after the steps below.
    reply(target, "OK");
    gdbtGroupP group = target->group;
    if (!group && !target->remote) {
        // The GDB process driver deletes its private target once it sees the socket closed.
        gdbtCloseConnection(target);
        return;
    }
    if (!group) {
        ZLK_ABORT("%s", "use of deatch without a group");
    }
    iMessage("I", "GDBT_DET", "Client disconnected '%s'",
             target->bound ? gdbtProcessorName(target->bound) : "(noname)");
    target->reserved.clear();
    gdbtDetachGroup(group, target);
    // The group's own setting decides whether it blocks for a debugger again after this one has
    // left.
    group->blockForDebugger = group->waitOnDisconnect;
}

// Closes the connection without a reply, as the protocol has none for k. If other debuggers are
// still connected the simulation goes on; if this was the last one it is finished.
void rspKill(gdbtTargetP target) {
    gdbtLog(target, "[kill]\n");
    gdbtGroupP group = target->group;
    // The name is copied before the connection is closed, because the message that needs it comes
    // afterwards.
    std::string name = target->bound ? gdbtProcessorName(target->bound) : "";
    gdbtSetRunState(target, GDBT_STOPPED);
    gdbtCloseConnection(target);
    if (!group && !target->remote) {
        return; // a private target: its driver deletes it
    }
    if (group) {
        group->blockForDebugger = false;
        // The count is read after the close, to see whether the group still has connections.
        if (group->connected) {
            if (!name.empty()) {
                iMessage("I", "GDBT_DONE", "Client disconnected '%s'", name.c_str());
            } else {
                iMessage("I", "GDBT_DONE", "Client disconnected");
            }
        } else {
            group->continueSimulation = false;
            gdbtExtSimulationFinish(group->platform);
            group->finished = true;
            iMessage("I", "GDBT_KILL", "Client requested shutdown");
        }
    }
    gdbtDeleteConnection(target);
}

void rspSetting(gdbtTargetP target, const std::string &packet) {
    if (packet.compare(0, 15, "QStartNoAckMode") == 0) {
        // The reply goes out while acknowledgements are still in use, and the mode changes after
        // it, as both sides expect.
        reply(target, "OK");
        target->noAck = true;
        return;
    }
    // This has to stand before the general "QI." test below, which would otherwise take it. It
    // closes every connection of the group, skipping empty slots, and finishes the simulation
    // whoever else is connected. No reply follows, as the sender's connection is closed too.
    if (packet == "QI.kk") {
        gdbtGroupP group = target->group;
        if (group) {
            for (gdbtTargetP t : group->slots) {
                if (t) {
                    gdbtCloseConnection(t);
                    gdbtDeleteConnection(t);
                }
            }
            group->blockForDebugger = false;
            group->continueSimulation = false;
            gdbtExtSimulationFinish(group->platform);
            group->finished = true;
        }
        iMessage("I", "GDBT_CLOB", "Client forced shutdown");
        return;
    }
    if (packet.compare(0, 3, "QI.") == 0) {
        gdbtProcessPlusCmd(target, packet);
        return;
    }
    reply(target, "");
}

} // namespace

// ---------------------------------------------------------------------------------------------

std::string gdbtConvertToHex(const uint8_t *bytes, uint32_t count, vmiEndian endian) {
    // A 4-byte value 0x12345678 held as 78 56 34 12 gives "78563412" for a little-endian processor
    // and "12345678" for a big-endian one.
    std::string out;
    out.reserve(count * 2);
    for (uint32_t i = 0; i < count; i++) {
        // Register values are held in host order; a big-endian processor shows its most
        // significant byte first.
        uint8_t b = bytes[endian == VMI_ENDIAN_BIG ? count - 1 - i : i];
        out.push_back(HEX[b >> 4]);
        out.push_back(HEX[b & 15]);
    }
    return out;
}

// The kind chooses the register list in which the index is looked up. On failure the text is still
// usable as a reply, so a caller that wants an error must test the result.
bool gdbtReadIndexedProcessorRegister(gdbtTargetP target, uint32_t index, std::string &out,
                                      uint32_t kind) {
    vmiProcessorP p = gdbtGetCurrentProcessor(target);
    vmiRegInfoCP reg = gdbtExtGetIndexedReg(p, index, kind);
    if (!reg) {
        out.assign(32, '0');
        return false;
    }
    out = registerText(target, reg);
    return true;
}

// Both the packets and the monitor's set command write registers through here, so the read-only
// rule is kept in one place. The value must hold at least the register's bytes, lowest byte first.
bool gdbtProtectedRegisterWrite(gdbtTargetP target, vmiRegInfoCP reg, const void *value) {
    vmiProcessorP p = gdbtGetCurrentProcessor(target);
    if (gdbtExtIsRegReadOnly(p, reg)) {
        // Writing back the value a register holds (as a G packet does for x0) changes nothing.
        uint32_t bytes = (gdbtExtGetRegInfoBits(reg) + 7) / 8;
        std::vector<uint8_t> now(bytes + 8, 0);
        if (gdbtExtReadReg(p, reg, now.data()) && !memcmp(now.data(), value, bytes)) {
            return true;
        }
        iMessage("W", "GDBT_WRO", "Ignoring write to read-only register '%s'",
                 gdbtExtGetRegInfoName(reg));
        return false;
    }
    if (!gdbtExtWriteReg(p, reg, value)) {
        iMessage("E", "GDBT_WRE", "Error writing processor register '%s'",
                 gdbtExtGetRegInfoName(reg));
        return false;
    }
    return true;
}

// Searches the threads of the bound processor only, so an id of another processor is unknown here.
// When false is returned, thread has not been set.
bool gdbtThreadOf(gdbtTargetP target, uint32_t id, vmiProcessorP *thread) {
    for (vmiProcessorP t = gdbtExtNextThread(target->bound, nullptr); t;
         t = gdbtExtNextThread(target->bound, t)) {
        if (gdbtExtGetProcessorId(t) == id) {
            *thread = t;
            return true;
        }
    }
    return false;
}

void gdbtDispatchPrepared(gdbtTargetP target, const std::string &packet) {
    // While the error flag is set, every packet gets an error and no handler runs, detach and kill
    // included.
    if (target->errorFlag) {
        reply(target, "E00");
        return;
    }
    // An empty packet has no first character, so 0 is used and it ends in the default case.
    char command = packet.empty() ? 0 : packet[0];
    switch (command) {
    case '!':
        gdbtLog(target, "[extended mode, not supported]\n");
        reply(target, "E00");
        return;
    case '?':
        gdbtLog(target, "[status]\n");
        // The answer is the same at any time, signal 5 (trap), and does not give the cause of the
        // last stop.
        reply(target, "S05");
        return;
    case 'c':
        rspContinue(target);
        return;
    case 's':
        rspStep(target);
        return;
    case 'D':
        rspDetach(target);
        return;
    case 'k':
        rspKill(target);
        return;
    case 'g':
        rspReadRegisters(target);
        return;
    case 'G':
        rspWriteRegisters(target, packet);
        return;
    case 'p':
        rspReadRegister(target, packet);
        return;
    case 'P':
        rspWriteRegister(target, packet);
        return;
    case 'm':
        rspReadMemory(target, packet);
        return;
    case 'M':
        rspWriteMemory(target, packet);
        return;
    case 'X':
        rspWriteMemoryBin(target, packet, target->noWriteNotify);
        return;
    case 'Z':
    case 'z':
        rspBreakpoint(target, packet);
        return;
    case 'H':
        rspThreadSelect(target, packet);
        return;
    case 'T':
        rspThreadAlive(target, packet);
        return;
    case 'v':
        rspVcommands(target, packet);
        return;
    case 'q':
        rspQuery(target, packet);
        return;
    case 'Q':
        rspSetting(target, packet);
        return;
    default: {
        // At most 64 characters are shown, with unprintable ones as dots, so that binary data
        // cannot upset the log or the message.
        std::string shown = packet.substr(0, 64);
        for (char &c : shown) {
            if (!isprint(uint8_t(c))) {
                c = '.';
            }
        }
        reply(target, "E00");
        gdbtLog(target, "unrecognised '%s'\n", shown.c_str());
        iMessage("W", "GDBT_URR", "unrecognised RSP command '%s'", shown.c_str());
    }
    }
}
