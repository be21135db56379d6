// The extended protocol codec: the command and group tables, and the buffer that builds and
// parses typed packets, checking every field against the current command's format.
#include "debug/rsp_codec.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/message.h"

namespace {

// Each group is one bit, so a set of supported groups fits the 32-bit mask that rspBufBeginCommand
// tests. Bits 0 to 17 are taken here. The next one, 0x40000, is RSP_EXTENDED_STATUS, so a new
// group cannot simply use it.
enum : uint32_t {
    G_PT = 0x1,
    G_BP = 0x2,
    G_WP = 0x4,
    G_CK = 0x8,
    G_CM = 0x10,
    G_DB = 0x20,
    G_MM = 0x40,
    G_MT = 0x80,
    G_NT = 0x100,
    G_EP = 0x200,
    G_PM = 0x400,
    G_SI = 0x800,
    G_TM = 0x1000,
    G_TR = 0x2000,
    G_TX = 0x4000,
    G_VW = 0x8000,
    G_FZ = 0x10000,
    G_NA = 0x20000,
};

// The message is formatted first, cut to 1023 characters if longer, and then handed on as an
// argument of "%s". A percent sign that came from packet data is therefore not read as a
// conversion.
[[noreturn]] void fatal(const char *id, const char *format, ...) ZLK_PRINTF(2, 3);
void fatal(const char *id, const char *format, ...) {
    char text[1024];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    iMessage("F", id, "%s", text);
    ZLK_ABORT("%s", text);
}

} // namespace

// The last two columns are required and warned. A required group that the mask lacks makes
// rspBufBeginCommand abort, while a command of an optional group is only refused.
rspGroupInfo groupInfo[RSP_GROUP_COUNT] = {
    {G_PT, "pt", "Platform", 1, 0},
    {G_BP, "bp", "Basic processor", 1, 0},
    {G_WP, "wp", "Watchpoints", 0, 0},
    {G_CK, "ck", "Checkpoint/Restart", 0, 0},
    {G_CM, "cm", "Model commands", 0, 0},
    {G_DB, "db", "Debug without agent", 0, 0},
    {G_MM, "mm", "Memory read/write", 0, 0},
    {G_MT, "tr", "Message triggers", 0, 0},
    {G_NT, "nt", "Net monitor/control", 0, 0},
    {G_EP, "ep", "Enhanced processor", 0, 0},
    {G_PM, "pm", "Peripheral model", 0, 0},
    {G_SI, "si", "Simulator", 0, 0},
    {G_TM, "tm", "Elapsed time", 0, 0},
    {G_TR, "tr", "Tracing", 0, 0},
    {G_TX, "tx", "Text redirection", 0, 0},
    {G_VW, "vw", "View objects", 0, 0},
    {G_FZ, "fz", "Processor freeze", 0, 0},
    {G_NA, "na", "Not required", 0, 0},
};

// The zeros after the code are setting, warned and noWarn. The final null is the group pointer,
// which linkGroups fills in later from the group bit.
#define Q(code, name, args, reply, description, group)                                             \
    {code, 0, 0, 0, name, args, reply, description, group, nullptr}
// The N variants set noWarn, so rspCommandWarned reports the command as already warned about and a
// client that lacks it gets no message.
#define QN(code, name, args, reply, description, group)                                            \
    {code, 0, 0, 1, name, args, reply, description, group, nullptr}
#define S(code, name, args, reply, description, group)                                             \
    {code, 1, 0, 0, name, args, reply, description, group, nullptr}
#define SN(code, name, args, reply, description, group)                                            \
    {code, 1, 0, 1, name, args, reply, description, group, nullptr}
// Back-channel messages have no reply format and group bit 0. No group matches them, so their
// group pointer stays null, and a null reply format makes checkField abort if a reply field is
// attempted.
#define B(code, name, args, description) {code, 0, 0, 0, name, args, nullptr, description, 0, nullptr}

// Rows must stay in code order without gaps, because rspGetCommandSpec indexes by code and asserts
// that they agree. Names are not unique: "ap" is both query 2 and setting 71, told apart by the
// "qI." or "QI." prefix. A '+' stands at the end of a format, which is the one place
// formatExhausted and checkField handle it.
rspQuerySpec queryDB[RSP_COMMAND_COUNT] = {
    Q(0, "ai", "A", "B", "address is intercepted", G_SI),
    Q(1, "an", "S", "BA", "address of symbol", G_DB),
    Q(2, "ap", "", "u", "API trace level", G_TR),
    Q(3, "at", "S", "S", "attach", G_NA),
    Q(4, "ce", "", "u", "current exception", G_EP),
    Q(5, "ch", "", "B", "check", G_CM),
    Q(6, "cm", "", "u", "current mode", G_EP),
    Q(7, "cp", "", "UU", "current processor", G_BP),
    Q(8, "cs", "", "s", "current scope", G_EP),
    Q(9, "ct", "", "T", "current time", G_TM),
    Q(10, "dd", "U", "S", "debug domain", G_SI),
    Q(11, "dI", "A", "s", "disassemble instruction", G_DB),
    Q(12, "dn", "U", "S", "domain name", G_SI),
    Q(13, "dp", "", "s", "disassemble at PC", G_SI),
    Q(14, "ds", "", "s", "debug scope", G_SI),
    Q(15, "dx", "U", "U", "next domain", G_SI),
    Q(16, "ef", "", "S", "executable files", G_DB),
    Q(17, "en", "u", "S", "exception name", G_EP),
    Q(18, "es", "", "U", "end of time slice", G_SI),
    Q(19, "ex", "S", "S", "evaluate expression", G_DB),
    Q(20, "fl", "Suu", "uuA+", "find file line entries", G_DB),
    Q(21, "fn", "", "B", "simulation finished", G_SI),
    Q(22, "fv", "uS", "u", "find view item", G_VW),
    Q(23, "fz", "", "B", "processor is frozen", G_FZ),
    Q(24, "ic", "u", "U", "instruction count", G_EP),
    Q(25, "id", "", "B", "in delay slot", G_BP),
    Q(26, "is", "", "F", "instructions per second", G_TM),
    Q(27, "it", "uuu", "u", "next view item", G_VW),
    Q(28, "lr", "A", "Su", "line reference", G_DB),
    QN(29, "mc", "", "S", "model commands", G_CM),
    Q(30, "mn", "u", "S", "mode name", G_EP),
    QN(31, "ne", "", "u", "number of exceptions", G_EP),
    QN(32, "nf", "", "u", "next triggered filter", G_MT),
    Q(33, "ng", "", "u", "number of register groups", G_BP),
    Q(34, "ni", "A", "A", "next instruction", G_DB),
    QN(35, "nm", "", "u", "number of modes", G_EP),
    QN(36, "nn", "", "u", "number of line steps", G_EP),
    Q(37, "np", "", "u", "number of p registers", G_BP),
    Q(38, "nr", "", "u", "number of registers", G_BP),
    Q(39, "ns", "", "u", "number of gdb registers", G_BP),
    Q(40, "nv", "S", "Bu", "net value", G_NT),
    Q(41, "pa", "S", "BA", "program address", G_SI),
    Q(42, "pc", "", "A", "program counter", G_BP),
    Q(43, "pd", "u", "BSSSSSSSBBUUuBBuA", "processor details", G_BP),
    Q(44, "ph", "S", "u", "port handle", G_NA),
    Q(45, "pi", "u", "UU", "peripheral identifier", G_PM),
    Q(46, "pr", "u", "S", "peripheral register", G_PM),
    Q(47, "ps", "", "BBuuUA", "processor status", G_BP),
    Q(48, "pt", "", "uuSBB", "platform", G_PT),
    Q(49, "rb", "S", "BuBuuu", "register by name", G_BP),
    Q(50, "rg", "u", "S", "register group", G_BP),
    QN(51, "rm", "AuBB", "S", "read memory", G_MM),
    Q(52, "rn", "uu", "uBuuuS", "register details", G_BP),
    Q(53, "rp", "u", "uS", "peripheral register details", G_PM),
    Q(54, "rr", "uu", "S", "read register", G_BP),
    Q(55, "rs", "u", "su", "RSP++ query", G_PT),
    Q(56, "sa", "", "u", "simulation attributes", G_SI),
    Q(57, "sh", "", "SSSu", "simulator host", G_PT),
    Q(58, "sk", "u", "uA+", "call stack", G_DB),
    Q(59, "sn", "", "S", "show nets", G_NT),
    Q(60, "sp", "", "u", "simulator process", G_NA),
    Q(61, "sr", "", "u", "stop reason", G_PT),
    Q(62, "ss", "", "s", "stop reason string", G_SI),
    Q(63, "su", "A", "BAS", "symbol at address", G_DB),
    Q(64, "tn", "u", "S", "thread name", G_PM),
    Q(65, "ts", "", "T", "time slice", G_SI),
    Q(66, "tt", "", "u", "termination type", G_SI),
    Q(67, "ur", "", "u", "number of peripheral registers", G_PM),
    Q(68, "vp", "P", "S", "print view objects", G_VW),
    Q(69, "vt", "uu", "s", "view item text", G_VW),
    S(70, "am", "SAAUUB", "u", "add memory watchpoint", G_WP),
    S(71, "ap", "uB", "S", "set API trace", G_TR),
    S(72, "aw", "u", "u", "add register watchpoint", G_WP),
    S(73, "ba", "B", "S", "break on assert", G_SI),
    S(74, "cb", "u", "S", "clear breakpoint", G_NA),
    S(75, "cc", "SSuS+", "s", "call command", G_CM),
    S(76, "cd", "UuuS+", "s", "call device command", G_CM),
    S(77, "ce", "uu", "S", "clear event listener", G_VW),
    S(78, "cg", "", "S", "clear global icount breakpoint", G_BP),
    S(79, "ci", "", "S", "clear icount breakpoint", G_BP),
    S(80, "da", "B", "S", "finish on disconnect", G_PT),
    S(81, "dp", "u", "S", "delete watchpoint", G_WP),
    S(82, "ds", "S", "B", "set debug scope", G_SI),
    S(83, "dw", "", "", "detach and wait", G_PT),
    S(84, "el", "uu", "S", "add event listener", G_VW),
    S(85, "f0", "u", "S", "disable filter", G_MT),
    S(86, "f1", "u", "S", "enable filter", G_MT),
    S(87, "fa", "SSS", "u", "add filter", G_MT),
    S(88, "fd", "u", "S", "delete filter", G_MT),
    S(89, "fz", "", "S", "freeze processor", G_FZ),
    S(90, "ic", "U", "S", "set icount breakpoint", G_BP),
    S(91, "ig", "", "S", "set global icount breakpoint", G_BP),
    S(92, "iv", "u", "S", "invoke view action", G_VW),
    S(93, "lp", "SBB", "S", "load program", G_DB),
    S(94, "ls", "uu", "S", "line step", G_DB),
    S(95, "mm", "B", "S", "physical memory mode", G_MM),
    S(96, "pd", "u", "S", "peripheral diagnostics", G_PM),
    S(97, "rc", "S", "B", "restore checkpoint", G_CK),
    S(98, "ro", "BB", "S", "redirect output", G_TX),
    S(99, "rp", "", "S", "reserve processor", G_NA),
    S(100, "rs", "", "S", "run single processor", G_BP),
    S(101, "sa", "", "B", "stop after peripheral constructors", G_PM),
    S(102, "sb", "A", "u", "set breakpoint", G_NA),
    S(103, "sp", "U", "S", "set current processor", G_BP),
    S(104, "st", "BT", "S", "set stop time", G_TM),
    S(105, "su", "SS", "S", "substitute path", G_DB),
    S(106, "sv", "S", "B", "save checkpoint", G_CK),
    S(107, "td", "", "S", "dump trace buffer", G_TR),
    S(108, "tp", "u", "S", "pulse net port", G_NA),
    S(109, "tr", "Uu", "S", "set tracing", G_TR),
    S(110, "ts", "T", "S", "set time slice", G_SI),
    S(111, "uf", "", "S", "unfreeze processor", G_FZ),
    S(112, "up", "", "S", "release processor", G_NA),
    SN(113, "wm", "AuBB", "S", "write memory", G_MM),
    S(114, "wn", "Su", "B", "write net", G_NT),
    S(115, "wp", "u", "S", "write peripheral register", G_PM),
    S(116, "wr", "uu", "S", "write register", G_BP),
    B(117, "evt", "u", "event trigger"),
    B(118, "arc", "SSSSSuu", "remote command added"),
    B(119, "ara", "SuuSuSB", "remote arg added"),
    B(120, "esf", "S", "exec source file"),
    B(121, "lds", "UASSB", "load symbol file"),
    B(122, "mit", "S", "MI text output"),
    B(123, "txt", "S", "text output"),
    B(124, "sub", "SS", "substitute path"),
};

#undef Q
#undef QN
#undef S
#undef SN
#undef B

namespace {

// Set by linkGroups and cleared by rspUtilsClose, so the next rspBufInit or rspBufBeginCommand
// links the table again.
bool initialised = false;

// Decoded strings stay valid until 32 further strings have been decoded.
constexpr uint32_t RING_SIZE = 32;
// One ring serves all buffers, so strings decoded through one buffer also use up the slots of
// another.
std::string *ring = nullptr;
uint32_t ringNext = 0;

std::string &nextRingString(void) {
    if (!ring) {
        ring = new std::string[RING_SIZE];
        for (uint32_t i = 0; i < RING_SIZE; i++) {
            ring[i].reserve(128);
        }
    }
    std::string &s = ring[ringNext];
    ringNext = (ringNext + 1) % RING_SIZE;
    // Clearing keeps the slot's capacity but ends the life of the text last returned from it, so a
    // caller that needs a string for longer must copy it.
    s.clear();
    return s;
}

void linkGroups(void) {
    for (rspQuerySpec &row : queryDB) {
        // Resetting first makes a second run after rspUtilsClose give the same result, and leaves
        // null in rows whose bit matches no group.
        row.group = nullptr;
        for (rspGroupInfo &g : groupInfo) {
            if (g.bit == row.groupBit) {
                row.group = &g;
                break;
            }
        }
    }
    initialised = true;
}

const char *directionName(bool decoding) { return decoding ? "decode" : "encode"; }

// True when a message may end at this point of the format. A letter followed by '+' counts as
// finished because it may occur zero times: with "uA+", a call stack reply may stop after the 'u'.
// Reading format[1] is fine here since format[0] is not the terminator.
bool formatExhausted(const char *format) {
    if (!format || !*format || *format == '*' || *format == '+') {
        return true;
    }
    return format[1] == '+';
}

// Aborts if fields of the current direction are still due. Without a current command, as after
// rspBufRSPCommand, there is nothing to check.
void endCheck(rspBufP buffer) {
    if (!buffer->current || formatExhausted(buffer->format)) {
        return;
    }
    fatal("RSP_FE", "Format error %s: not all args were coded cmd:%s", buffer->format,
          buffer->current->name);
}

// Checks one field of the call's letter against the format of the current command.
void checkField(rspBufP buffer, char letter, bool decoding) {
    // No current command means a plain RSP packet, whose fields go unchecked.
    rspQuerySpec *row = buffer->current;
    if (!row) {
        return;
    }
    // The first field in the other direction ends the arguments and starts the reply. For "fl",
    // the target decodes "Suu"; its first encode finds decoding still 1, verifies that all three
    // arguments were read, and moves on to "uuA+". A client makes the same switch the other way
    // round, from encoding to decoding.
    if (uint32_t(decoding) != buffer->decoding) {
        endCheck(buffer);
        buffer->decoding = decoding;
        buffer->format = row->replyFormat;
    }
    if (!buffer->format) {
        fatal("RSP_NEF", "Error in Format of %s : trying to %s '%c' but not expecting args",
              row->name, directionName(decoding), letter);
    }
    if (*buffer->format == '*') {
        return;
    }
    // At '+' the position steps back to the repeated letter, and the increment below returns it to
    // '+'. With "uA+", each further 'A' goes from '+' to 'A' and back, so the repetition has no
    // limit, but a different letter aborts.
    if (*buffer->format == '+') {
        buffer->format--;
    }
    char expected = *buffer->format;
    if (expected != letter) {
        // Past the end of the format the expected letter is the terminator, which is printed as
        // '?'.
        fatal("RSP_FNM", "Error in Format %s %s: Exp:%c Act:%c", row->name,
              directionName(decoding), expected ? expected : '?', letter);
    }
    buffer->format++;
}

// A null cursor and one standing on the terminator both mean that no data is left. The decoders
// leave either behind after the last field.
bool rxEmpty(rspBufP buffer) { return !buffer->rx || !*buffer->rx; }

// A hex number ending at the separator (the cursor moves past it) or at the end (the cursor
// becomes null); anything else decodes as 0 and leaves the cursor. overflow is set when the
// value needs more than 64 bits.
uint64_t decodeHex(const char **cursor, char separator, bool *wide) {
    const char *p = *cursor;
    // Here and in the malformed case below, wide is not written, so callers must initialise it.
    if (!p || !*p) {
        *cursor = nullptr;
        return 0;
    }
    uint64_t value = 0;
    bool overflow = false;
    const char *q = p;
    while (rspHexValue(*q) >= 0) {
        // The test comes before the shift: if the top four bits are in use, the next digit would
        // push them out. Sixteen digits fit, a seventeenth overflows unless the leading digit was
        // zero, and extra leading zeros do no harm.
        overflow = overflow || (value >> 60) != 0;
        value = (value << 4) | uint64_t(rspHexValue(*q));
        q++;
    }
    // With a zero separator the terminator would compare equal and the cursor would move beyond
    // the string, so that case is left to the end-of-text branch.
    if (*q == separator && separator) {
        *cursor = q + 1;
    } else if (!*q) {
        *cursor = nullptr;
    } else {
        return 0;
    }
    if (wide) {
        *wide = overflow;
    }
    // An overflowing number yields 0 although the cursor has already moved on, so the fields after
    // it still decode in step.
    return overflow ? 0 : value;
}

// Escapes the three characters that have a meaning in a packet: ':' ends a field, '#' starts the
// checksum and '}' is the escape itself. For example "a:b" becomes 'a', '}', 0x1a, 'b'. A null
// pointer is sent as the single byte 0x7f, which keeps it distinct from an empty string.
void appendEscaped(std::string &out, const char *text) {
    if (!text) {
        out.push_back(char(0x7f));
        return;
    }
    for (const char *p = text; *p; p++) {
        if (*p == '}' || *p == ':' || *p == '#') {
            out.push_back('}');
            out.push_back(char(*p ^ 0x20));
        } else {
            out.push_back(*p);
        }
    }
}

// The longest output is sixteen digits, the colon and the terminator, 18 bytes in all. Narrow
// output keeps just the low 32 bits.
void appendHexNumber(std::string &out, uint64_t value, bool narrow) {
    char text[24];
    if (narrow) {
        snprintf(text, sizeof text, "%x:", unsigned(value));
    } else {
        snprintf(text, sizeof text, "%lx:", (unsigned long)value);
    }
    out += text;
}

// A string field: up to an unescaped ':' or the end.
const char *decodeStringField(rspBufP buffer) {
    // Missing data gives an empty string, while the 0x7f marker below gives null, so callers can
    // tell the two apart.
    if (rxEmpty(buffer)) {
        buffer->rx = nullptr;
        return "";
    }
    const char *p = buffer->rx;
    if (uint8_t(*p) == 0x7f) {
        // Skips the marker and the separator after it, or ends the data if the marker was the last
        // byte.
        buffer->rx = p[1] ? p + 2 : nullptr;
        return nullptr;
    }
    std::string &s = nextRingString();
    while (*p && *p != ':') {
        // An escaped colon travels as '}' and 0x1a, so it cannot end the loop early. A '}' with
        // nothing after it is kept as it is, because taking a pair there would step over the
        // terminator.
        if (*p == '}' && p[1]) {
            s.push_back(char(p[1] ^ 0x20));
            p += 2;
        } else {
            s.push_back(*p++);
        }
    }
    buffer->rx = *p ? p + 1 : nullptr;
    return s.c_str();
}

void encodeNumber(rspBufP buffer, char letter, uint64_t value, bool narrow) {
    checkField(buffer, letter, false);
    appendHexNumber(buffer->text, value, narrow);
}

uint64_t decodeNumber(rspBufP buffer, char letter, bool narrow) {
    checkField(buffer, letter, true);
    // Reading past the last field yields 0 and not an error. Missing trailing data thus passes as
    // zeros, provided the format expects the field.
    if (rxEmpty(buffer)) {
        buffer->rx = nullptr;
        return 0;
    }
    bool wide = false;
    // On a malformed number such as "12x:" the cursor stays where it was, so rspBufEndDecode later
    // reports the remaining data.
    uint64_t value = decodeHex(&buffer->rx, ':', &wide);
    // A value too large for 32 bits becomes 0 and is not truncated: "100000001:" gives 0, not 1.
    if (narrow && value > 0xffffffffull) {
        return 0;
    }
    return value;
}

} // namespace

// ---------------------------------------------------------------------------------------------
// Buffers.

rspBufP rspBufInit(void) {
    // The caller owns the returned buffer and gives it back to rspUtilsClose. The environment
    // variable, when set, replaces the whole default mask, including the extended status bit.
    if (!initialised) {
        linkGroups();
    }
    auto buffer = new rspBufS;
    buffer->text.reserve(32);
    buffer->mask = iGetEnvIsSet(CORVANE_DBG_RSP_SUBSET) ? iGetEnvUns32(CORVANE_DBG_RSP_SUBSET)
                                                         : RSP_DEFAULT_MASK;
    return buffer;
}

// Besides the buffer, this frees the shared ring, so strings decoded through any buffer become
// invalid here.
void rspUtilsClose(rspBufP buffer) {
    if (initialised) {
        delete[] ring;
        ring = nullptr;
        ringNext = 0;
        initialised = false;
    }
    delete buffer;
}

uint32_t rspGroupMask(rspBufP buffer) { return buffer->mask; }
void rspSetGroupMask(rspBufP buffer, uint32_t mask) { buffer->mask = mask; }
// To receive, clear the text here, append the bytes through rspBuffer, and call rspInitRxCurrent
// last. Appending may move the string's storage, which would leave an earlier rx pointer dangling.
void rspStartReceive(rspBufP buffer) { buffer->text.clear(); }
std::string &rspBuffer(rspBufP buffer) { return buffer->text; }
void rspInitRxCurrent(rspBufP buffer) { buffer->rx = buffer->text.c_str(); }
const char *rspRxCurrent(rspBufP buffer) { return buffer->rx; }
// Takes one raw byte without checking the format. The cast keeps bytes from 0x80 up positive, so
// they cannot be mistaken for the -1 that marks the end.
int rspNextCharacter(rspBufP buffer) {
    if (rxEmpty(buffer)) {
        return -1;
    }
    return uint8_t(*buffer->rx++);
}

rspQuerySpec *rspGetCommandSpec(uint32_t code) {
    ZLK_ASSERT(code < RSP_COMMAND_COUNT, "rspCommandSpec index error queryDB[%u]", code);
    rspQuerySpec *row = &queryDB[code];
    ZLK_ASSERT(row->code == code, "rspCommandSpec index error queryDB[%u].code=%u", code,
               row->code);
    return row;
}

// ---------------------------------------------------------------------------------------------
// Target side.

void rspBufBeginReply(rspBufP buffer, const char *arguments, uint32_t code) {
    // Starts with the arguments, and the first encode call then switches to the reply format.
    buffer->current = rspGetCommandSpec(code);
    buffer->decoding = 1;
    buffer->format = buffer->current->argFormat;
    // This overwrites the text before anything is decoded, so the arguments must not lie in this
    // buffer. They are read in place and must stay alive until the last one is decoded.
    buffer->text = "$";
    buffer->rx = arguments;
}

// Address, 64-bit number and pointer share one wire form. They differ in the format letter that is
// checked.
uint64_t rspBufDecodeAddr(rspBufP buffer) { return decodeNumber(buffer, 'A', false); }
uint32_t rspBufDecodeUns32(rspBufP buffer) { return uint32_t(decodeNumber(buffer, 'u', true)); }
uint64_t rspBufDecodeUns64(rspBufP buffer) { return decodeNumber(buffer, 'U', false); }
uint64_t rspBufDecodePointer(rspBufP buffer) { return decodeNumber(buffer, 'P', false); }

bool rspBufDecodeBool(rspBufP buffer) {
    checkField(buffer, 'B', true);
    const char *s = decodeStringField(buffer);
    // Exactly "1" is true. A null marker, an empty field or a form such as "01" is false.
    return s && s[0] == '1' && !s[1];
}

const char *rspBufDecodeString(rspBufP buffer) {
    checkField(buffer, 'S', true);
    return decodeStringField(buffer);
}

const char *rspBufDecodeInitialString(rspBufP buffer) {
    checkField(buffer, 's', true);
    // The leading 's' tells a real string from an error code. Both the error case and a null
    // string come back as "", so this decoder, unlike rspBufDecodeString, does not return null.
    if (rxEmpty(buffer) || *buffer->rx != 's') {
        // An error reply such as E00: stands where the string would: the field is skipped.
        decodeStringField(buffer);
        return "";
    }
    buffer->rx++;
    const char *s = decodeStringField(buffer);
    return s ? s : "";
}

double rspBufDecodeFlt64(rspBufP buffer) {
    checkField(buffer, 'F', true);
    const char *s = decodeStringField(buffer);
    // A null or empty field gives 0, and strtod ignores whatever follows the number.
    return s ? strtod(s, nullptr) : 0;
}

bool rspBufDecodeTimeChecked(rspBufP buffer, long double *value) {
    checkField(buffer, 'T', true);
    const char *p = buffer->rx;
    bool good = p != nullptr;
    // The loop stops at the first character that is not a hex digit, the terminator included, so a
    // short field is not read beyond its end. For the same reason p[20] is looked at only after
    // twenty good digits.
    for (int i = 0; good && i < 20; i++) {
        good = rspHexValue(p[i]) >= 0;
    }
    good = good && p[20] == ':';
    *value = 0;
    // On failure the value is 0 and the cursor has not moved.
    if (!good) {
        return false;
    }
    // The ten bytes are the in-memory form of an x87 80-bit long double, lowest byte first, so
    // both ends must use that layout. The value 1.0 travels as "0000000000000080ff3f".
    uint8_t bytes[16] = {};
    for (int i = 0; i < 10; i++) {
        bytes[i] = uint8_t(rspHexValue(p[2 * i]) << 4 | rspHexValue(p[2 * i + 1]));
    }
    buffer->rx = p[21] ? p + 21 : nullptr;
    memcpy(value, bytes, 10);
    return true;
}

long double rspBufDecodeTime(rspBufP buffer) {
    long double value;
    // A malformed time aborts here. Use rspBufDecodeTimeChecked where bad input has to be
    // answered.
    if (!rspBufDecodeTimeChecked(buffer, &value)) {
        fatal("RSP_BTM", "Error in RSP while decoding simulator time.");
    }
    return value;
}

void rspBufEncodeAddr(rspBufP buffer, uint64_t value) { encodeNumber(buffer, 'A', value, false); }
void rspBufEncodeUns32(rspBufP buffer, uint32_t value) { encodeNumber(buffer, 'u', value, true); }
void rspBufEncodeUns64(rspBufP buffer, uint64_t value) { encodeNumber(buffer, 'U', value, false); }
void rspBufEncodePointer(rspBufP buffer, uint64_t value) { encodeNumber(buffer, 'P', value, false); }

void rspBufEncodeBool(rspBufP buffer, bool value) {
    checkField(buffer, 'B', false);
    buffer->text += value ? "1:" : "0:";
}

void rspBufEncodeString(rspBufP buffer, const char *value) {
    checkField(buffer, 'S', false);
    appendEscaped(buffer->text, value);
    buffer->text.push_back(':');
}

void rspBufEncodeInitialString(rspBufP buffer, const char *value) {
    checkField(buffer, 's', false);
    // The prefix keeps text that looks like an error from being taken for one: "E01" is sent as
    // "sE01:".
    buffer->text.push_back('s');
    appendEscaped(buffer->text, value);
    buffer->text.push_back(':');
}

void rspBufEncodeChar(rspBufP buffer, char value) {
    checkField(buffer, 'C', false);
    // Going through a two-byte string lets appendEscaped handle separators. A zero character
    // becomes an empty field.
    char text[2] = {value, 0};
    appendEscaped(buffer->text, text);
    buffer->text.push_back(':');
}

void rspBufEncodeFlt64(rspBufP buffer, double value) {
    checkField(buffer, 'F', false);
    char text[64];
    // "%g" keeps six significant digits, so 1234567 is sent as "1.23457e+06:" and the receiver
    // gets a rounded value.
    snprintf(text, sizeof text, "%g:", value);
    buffer->text += text;
}

void rspBufEncodeTime(rspBufP buffer, long double value) {
    checkField(buffer, 'T', false);
    rspEncodeTime(buffer->text, value);
    buffer->text.push_back(':');
}

// Claims an 'S' field in the format without writing anything. The caller then adds the content
// with the hex byte or unchecked byte calls and closes it with rspBufEncodeSeparator. Those calls
// neither check nor escape, so a raw ':' or '#' would break the packet.
void rspBufCheckEncodeString(rspBufP buffer) { checkField(buffer, 'S', false); }
void rspBufEncodeHexByte(rspBufP buffer, uint8_t value) { rspAppendHexByte(buffer->text, value); }
void rspBufEncodeByteUnchecked(rspBufP buffer, char value) { buffer->text.push_back(value); }
void rspBufEncodeSeparator(rspBufP buffer) { buffer->text.push_back(':'); }

void rspBufEndReply(rspBufP buffer) { endCheck(buffer); }

uint32_t rspBufFinish(rspBufP buffer) {
    // Catches a packet with missing fields before it is framed.
    endCheck(buffer);
    uint8_t sum = 0;
    // Sums modulo 256 all bytes after the leading '$' or '&'. For "$OK" that is 0x4f + 0x4b =
    // 0x9a, giving "$OK#9a". A second call would add another checksum, so finish each packet once.
    for (size_t i = 1; i < buffer->text.size(); i++) {
        sum = uint8_t(sum + uint8_t(buffer->text[i]));
    }
    buffer->text.push_back('#');
    rspAppendHexByte(buffer->text, sum);
    return uint32_t(buffer->text.size());
}

void rspBufBeginBackChannelEncode(rspBufP buffer, uint32_t code) {
    rspQuerySpec *row = rspGetCommandSpec(code);
    // There is one saved slot, so back-channel messages cannot nest.
    buffer->saved = buffer->current;
    buffer->current = row;
    buffer->decoding = 0;
    buffer->format = row->argFormat;
    // The text is replaced, so a callback has to be sent before any reply field is encoded. A text
    // output message starts as "&txt:".
    buffer->text = "&";
    buffer->text += row->name;
    buffer->text.push_back(':');
}

void rspBufEndBackChannelEncode(rspBufP buffer) {
    // Call rspBufFinish before this. Afterwards the outer command is current again, and the check
    // in rspBufFinish would find its reply fields still uncoded.
    endCheck(buffer);
    buffer->current = buffer->saved;
    buffer->saved = nullptr;
    buffer->decoding = 0;
    // The outer command resumes at the start of its reply, so its arguments must all have been
    // decoded before the callback began.
    buffer->format = buffer->current ? buffer->current->replyFormat : nullptr;
}

// Puts back the opening '$' that the callback overwrote, so that the outer reply can be encoded.
// The callback must have been sent by then, as its text is lost here.
void rspBufEndBackChannelSend(rspBufP buffer) { buffer->text = "$"; }

// ---------------------------------------------------------------------------------------------
// Client side.

bool rspBufBeginCommand(rspBufP buffer, uint32_t code) {
    if (!initialised) {
        linkGroups();
    }
    rspQuerySpec *row = rspGetCommandSpec(code);
    buffer->decoding = 0;
    buffer->current = row;
    buffer->format = row->argFormat;
    // When the group is supported the packet is opened, for example "$qI.dI:" for code 11.
    // Otherwise the text stays untouched and false tells the caller that there is nothing to send.
    // Back-channel rows have bit 0 and do not pass this test.
    if (buffer->mask & row->groupBit) {
        buffer->text = row->setting ? "$QI." : "$qI.";
        buffer->text += row->name;
        buffer->text.push_back(':');
        return true;
    }
    if (rspCommandRequired(row)) {
        fatal("RSP_UNS", "Unable to proceed without support for RSP++ command '%s'", row->name);
    }
    if (!rspCommandWarned(row)) {
        iMessage("W", "QDX_NSR", "RSP++ Command '%s' (%s) is not supported.", row->name,
                 row->description);
    }
    return false;
}

void rspBufRSPCommand(rspBufP buffer, const char *format, ...) {
    char text[4096];
    va_list ap;
    va_start(ap, format);
    vsnprintf(text, sizeof text, format, ap);
    va_end(ap);
    // Without a current command the field checks are off, so the caller vouches for the layout.
    // The text is cut at 4095 characters and is not escaped.
    buffer->current = nullptr;
    buffer->decoding = 0;
    buffer->format = "*";
    buffer->text = "$";
    buffer->text += text;
}

void rspBufBeginBackChannelDecode(rspBufP buffer, uint32_t code) {
    rspQuerySpec *row = rspGetCommandSpec(code);
    // The cursor is not touched and must already stand on the callback's first field, after its
    // name.
    buffer->saved = buffer->current;
    buffer->current = row;
    buffer->decoding = 1;
    buffer->format = row->argFormat;
}

void rspBufEndBackChannelDecode(rspBufP buffer) {
    endCheck(buffer);
    buffer->current = buffer->saved;
    buffer->saved = nullptr;
    // The outer command continues as if decoding its reply from the start, so callbacks have to be
    // handled before the first reply field is read.
    buffer->decoding = 1;
    buffer->format = buffer->current ? buffer->current->replyFormat : nullptr;
}

void rspBufEndDecode(rspBufP buffer) {
    const char *name = buffer->current ? buffer->current->name : "";
    // A reply has to match in both directions: no bytes left over and no field unread. A repeated
    // field at the end of the format may have occurred any number of times, including none.
    if (!rxEmpty(buffer)) {
        fatal("RSP_EDC", "Data remains in the message for cmd %s '%s'", name, buffer->rx);
    }
    if (buffer->current && !formatExhausted(buffer->format)) {
        fatal("RSP_EDC", "Format string for cmd %s not exhausted after '%s'", name,
              buffer->format);
    }
}

bool rspCommandGroupsSufficient(uint32_t mask) {
    for (const rspGroupInfo &g : groupInfo) {
        // With "pt" and "bp" required, a mask of 0x3 is enough and 0x1 is not.
        if (g.required && !(mask & g.bit)) {
            return false;
        }
    }
    return true;
}

bool rspCommandRequired(const rspQuerySpec *row) {
    // Searches by bit and not through row->group, so the answer does not depend on linkGroups
    // having run.
    for (const rspGroupInfo &g : groupInfo) {
        if (g.bit == row->groupBit) {
            return g.required;
        }
    }
    return false;
}

bool rspCommandWarned(rspQuerySpec *row) {
    // The result is taken before the flag is set, so asking also records the warning: the first
    // call for an ordinary row returns false and later ones return true. The group is marked as
    // well, but its flag does not affect the result.
    bool warned = row->warned || row->noWarn || iGetEnvBool(CORVANE_DBG_RSP_NO_WARN_UNSUPP);
    row->warned = 1;
    for (rspGroupInfo &g : groupInfo) {
        if (g.bit == row->groupBit) {
            g.warned = 1;
        }
    }
    return warned;
}

const char *rspCommandGroupDescription(uint32_t bit) {
    for (const rspGroupInfo &g : groupInfo) {
        if (g.bit == bit) {
            return g.description;
        }
    }
    return "unknown group";
}

void rspDumpFormat(void) {
    iPrintf("Commands are grouped by functionality. Some groups must be supported, other groups "
            "are optional.\n");
    for (const rspGroupInfo &g : groupInfo) {
        iPrintf("%-6s %-3s %-20s 0x%0x\n", g.mnemonic, g.required ? "y" : "n", g.description,
                g.bit);
    }
    iPrintf("\nQueries are sent as $qI.<name>:<fields>#<checksum>, settings as "
            "$QI.<name>:<fields>#<checksum>,\nreplies as $<fields>#<checksum>. Every field is "
            "its value followed by ':'.\n"
            "  S  string ('}', ':' and '#' escaped as '}' and the character XOR 0x20; 0x7f is "
            "a null string)\n"
            "  s  string that may stand where an error reply could ('s' and the S form)\n"
            "  A  address (hex)\n  U  unsigned 64-bit number (hex)\n"
            "  u  unsigned 32-bit number (hex)\n  P  host pointer or handle (hex)\n"
            "  B  boolean (0 or 1)\n  F  floating-point number\n"
            "  T  simulated time (10 bytes, 20 hex digits, least significant first)\n"
            "  C  one character\n"
            "  +  the letter before repeats any number of times\n"
            "  *  free form\n\n");
    for (const rspGroupInfo &g : groupInfo) {
        iPrintf("%s group (%s):\n", g.description, g.required ? "required" : "optional");
        for (const rspQuerySpec &row : queryDB) {
            // Back-channel rows have no reply format to print and are listed separately at the
            // end.
            if (row.groupBit != g.bit || !row.replyFormat) {
                continue;
            }
            iPrintf("%3s%-3s  %-10s %-15s %-32s %s\n", row.setting ? "QI." : "qI.", row.name,
                    row.argFormat, row.replyFormat, row.description, g.mnemonic);
        }
        iPrintf("\n");
    }
    iPrintf("Callbacks sent from target to debugger between a command and its reply.\n");
    for (uint32_t code = RSP_BACK_FIRST; code < RSP_COMMAND_COUNT; code++) {
        const rspQuerySpec &row = queryDB[code];
        iPrintf("%-3s     %-15s %-32s %s\n", row.name, row.argFormat, row.description,
                "callback");
    }
}

// ---------------------------------------------------------------------------------------------
// Plain helpers.

uint32_t rspDecodeUns32(const char **cursor, char separator) {
    const char *start = *cursor;
    bool wide = false;
    uint64_t value = decodeHex(cursor, separator, &wide);
    // An unmoved cursor marks a malformed number, which is how callers can tell it from a real 0.
    // A value over 32 bits also gives 0, but the cursor has moved on.
    if (*cursor == start) {
        return 0;
    }
    return value > 0xffffffffull ? 0 : uint32_t(value);
}

uint64_t rspDecodeAddr(const char **cursor, char separator) {
    // Overflow is not reported separately here and shows up as 0.
    return decodeHex(cursor, separator, nullptr);
}

bool rspDecodeHexString(char *output, const char *hex, uint32_t capacity) {
    uint32_t written = 0;
    // Decoding stops at the first pair that is not two hex digits, so an odd last digit is
    // dropped. "4f4b" gives "OK".
    while (rspHexValue(hex[0]) >= 0 && rspHexValue(hex[1]) >= 0) {
        // The capacity does not count the terminator, so output needs capacity + 1 bytes. When a
        // further pair arrives, the characters that fit are kept and terminated, and false is
        // returned.
        if (written == capacity) {
            output[written] = 0;
            iMessage("W", "RSP_HOVR", "Error in RSP protocol");
            return false;
        }
        output[written++] = char(rspHexValue(hex[0]) << 4 | rspHexValue(hex[1]));
        hex += 2;
    }
    output[written] = 0;
    return true;
}

// Output must hold two digits per character and the terminator, so 2 * strlen(text) + 1 bytes.
void rspEncodeHexString(char *output, const char *text) {
    static const char digits[] = "0123456789abcdef";
    for (; *text; text++) {
        *output++ = digits[uint8_t(*text) >> 4];
        *output++ = digits[uint8_t(*text) & 15];
    }
    *output = 0;
}

// Counts the bytes after escaping, without the ':' or an 's' prefix. "a:b" takes 4 and a null
// pointer 1.
uint32_t rspEncodedStringLength(const char *text) {
    std::string out;
    appendEscaped(out, text);
    return uint32_t(out.size());
}

void rspEncodeTime(std::string &out, long double value) {
    uint8_t bytes[sizeof(long double)] = {};
    // The whole long double is copied but just its first ten bytes are sent, since the rest is
    // padding in the x87 format.
    memcpy(bytes, &value, sizeof value);
    for (int i = 0; i < 10; i++) {
        rspAppendHexByte(out, bytes[i]);
    }
}

// Always two lowercase digits, so 5 becomes "05". The checksum and time fields rely on this fixed
// width.
void rspAppendHexByte(std::string &out, uint8_t value) {
    static const char digits[] = "0123456789abcdef";
    out.push_back(digits[value >> 4]);
    out.push_back(digits[value & 15]);
}
