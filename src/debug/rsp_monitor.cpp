// Monitor commands (gdb's "monitor ..."), kept in a tree of named nodes, and the XML target
// description offered through qXfer:features:read.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>

#include "common/env.h"
#include "common/message.h"
#include "debug/rsp_internal.h"
#include "vmi/ext/gdb_target_extern.h"

namespace {

// Runs a gdb monitor command by walking a tree of words from the root down to a leaf, whose
// handler gets the words left over. A handler may stream lines through the output callback and
// returns one last reply, which the walk sends as it is or as hex. The tree hangs from one global
// root that is built before the first walk and then shared by the connections. A second part turns
// the register groups of a processor into XML, caches the text for the processor described last
// and hands it out in slices.
constexpr size_t NAME_MAX_CHARS = 32;
// Counts the words after the command's own path. Further words on the line are dropped without an
// error.
constexpr size_t MAX_ARGS = 32;

// Lives for one command. Handlers check the number of tokens themselves, since the walk accepts
// whatever follows the leaf.
struct monitorArgs {
    gdbtTargetP target;
    std::vector<std::string> tokens;
    gdbtMonitorOutputFn output;
};
// A handler sends its lines through output and answers its final reply: plain when plain is
// set ("OK", "E00"), else text that goes out as hex.
struct monitorResult {
    std::string text;
    bool plain;
};
// The argument is the number stored in the node, which lets one handler serve several commands,
// such as physical (1) and virtual (0) memory.
typedef monitorResult (*monitorHandler)(monitorArgs &args, int argument);

// A node with a handler is a leaf and ends the walk; a node without one only leads to its
// children. The map owns the children and keeps them sorted by name, which is also the order of
// the help text.
struct gdbtMonitorNode {
    std::map<std::string, std::unique_ptr<gdbtMonitorNode>> children; // inner nodes only
    monitorHandler handler = nullptr;
    int argument = 0;
    std::string help;
};

// Null until gdbtInitMonitor runs. Parents given as null stand for this node, so it has to exist
// before any command is installed.
gdbtMonitorNode *root;

// Adds one word below parent and returns its node, so that calls can be nested to build a path.
// Passing a null handler makes an inner node. The returned pointer stays good after the move into
// the map, because only the owning pointer moves and not the node.
gdbtMonitorNode *installCommand(gdbtMonitorNode *parent, const char *name, const char *help,
                                monitorHandler handler, int argument = 0) {
    if (!parent) {
        parent = root;
    }
    if (strlen(name) > NAME_MAX_CHARS) {
        iMessage("F", "GDBT_CTL", "Command '%s' is too long", name);
    }
    // A leaf ends the walk, so children below it could not be reached.
    if (parent->handler) {
        iMessage("F", "GDBT_CNH", "Command '%s' cannot be added here", name);
    }
    if (parent->children.count(name)) {
        iMessage("F", "GDBT_DC", "Duplicate command '%s'", name);
    }
    auto node = std::make_unique<gdbtMonitorNode>();
    node->handler = handler;
    node->argument = argument;
    node->help = help ? help : "";
    gdbtMonitorNode *made = node.get();
    parent->children[name] = std::move(node);
    return made;
}

// Takes the next token of at most 31 characters; the rest of a longer token is skipped.
bool nextToken(const char *&p, std::string &token) {
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    if (!*p) {
        return false;
    }
    token.clear();
    for (; *p && *p != ' ' && *p != '\t'; p++) {
        // Characters past the limit are still consumed, so the tail of a long word does not turn
        // into a token of its own: 40 characters give one token with the first 31.
        if (token.size() < NAME_MAX_CHARS - 1) {
            token.push_back(*p);
        }
    }
    // Trailing blanks are skipped here too, which leaves the cursor at the next word or at the end
    // of the line.
    while (*p == ' ' || *p == '\t') {
        p++;
    }
    return true;
}

// Walks the tree depth first and prints a line for each leaf with its whole path, for example
// "monitor set itrace mem on : Show all memory access". Inner nodes only lengthen the prefix.
void helpLines(monitorArgs &args, const gdbtMonitorNode *node, const std::string &prefix) {
    for (const auto &[name, child] : node->children) {
        std::string path = prefix + " " + name;
        if (child->handler) {
            args.output(args.target, path + " : " + child->help + "\n", true);
        } else {
            helpLines(args, child.get(), path);
        }
    }
}

monitorResult help(monitorArgs &args, int) {
    helpLines(args, root, "monitor");
    return {"\r\n", false};
}

// A number in decimal, hexadecimal with 0x or octal with a leading 0, wholly.
bool parseNumber(const std::string &text, uint64_t *value) {
    if (text.empty() || text[0] == '-') {
        return false;
    }
    // strtoull reports overflow through errno alone and does not clear it on success, so it is
    // reset first; a number above 64 bits is then refused. Text such as "12z" fails because the
    // end pointer stops before the terminator.
    errno = 0;
    char *end;
    *value = strtoull(text.c_str(), &end, 0);
    return !*end && !errno;
}

// Prints the value from the highest byte down, because the buffer holds it with the lowest byte
// first: the bytes 34 12 come out as 0x1234. Sizes round up to whole bytes, so 12 bits take (12 +
// 7) / 8 = 2 bytes and four digits.
std::string registerLine(vmiProcessorP p, vmiRegInfoCP reg) {
    uint32_t bytes = (gdbtExtGetRegInfoBits(reg) + 7) / 8;
    std::vector<uint8_t> buffer(bytes + 8, 0);
    gdbtExtReadReg(p, reg, buffer.data());
    std::string line = std::string(gdbtExtGetRegInfoName(reg)) + " 0x";
    static const char *const HEX = "0123456789abcdef";
    for (uint32_t i = bytes; i-- > 0;) {
        line.push_back(HEX[buffer[i] >> 4]);
        line.push_back(HEX[buffer[i] & 15]);
    }
    return line + "\n";
}

// Takes exactly a name and a value. The value follows the usual prefixes, so "10" is ten and
// "0x10" is sixteen, whatever the usage text suggests.
monitorResult setRegister(monitorArgs &args, int) {
    if (args.tokens.size() != 2) {
        return {"Expected : set register <name> <hex value>\n", false};
    }
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    vmiRegInfoCP reg = gdbtExtGetRegInfoByName(p, args.tokens[0].c_str());
    if (!reg) {
        return {"Cannot find a register called '" + args.tokens[0] + "'\n", false};
    }
    uint32_t bytes = (gdbtExtGetRegInfoBits(reg) + 7) / 8;
    uint64_t value;
    if (!parseNumber(args.tokens[1], &value) ||
        (bytes != 1 && bytes != 2 && bytes != 4 && bytes != 8)) {
        return {"Unable to write a register of this size", false};
    }
    // The low bytes of the value come first in the copy, so a register narrower than 8 bytes is
    // written from the start of the buffer.
    uint8_t buffer[8];
    memcpy(buffer, &value, sizeof buffer);
    return {gdbtProtectedRegisterWrite(args.target, reg, buffer) ? "OK" : "E00", true};
}

// Changes the mode of this connection only. The memory packets and new watchpoints read the flag
// on each access, so the change takes effect with the next packet.
monitorResult setMemoryMode(monitorArgs &args, int physical) {
    args.target->physicalMemory = physical != 0;
    return {"OK", true};
}

monitorResult infoMemory(monitorArgs &args, int) {
    return {args.target->physicalMemory ? "Mode is physical\n" : "Mode is virtual\n", false};
}

// One name prints that register. Any other number of words, none included, lists all registers,
// one output call per line.
monitorResult infoRegister(monitorArgs &args, int) {
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    if (args.tokens.size() == 1) {
        vmiRegInfoCP reg = gdbtExtGetRegInfoByName(p, args.tokens[0].c_str());
        if (!reg) {
            return {"Cannot find a register called '" + args.tokens[0] + "'\n", false};
        }
        return {registerLine(p, reg), false};
    }
    for (vmiRegInfoCP reg = gdbtExtGetNextReg(p, nullptr, VMI_REGLIST_ALL); reg;
         reg = gdbtExtGetNextReg(p, reg, VMI_REGLIST_ALL)) {
        args.output(args.target, registerLine(p, reg), true);
    }
    return {"\n", false};
}

// With the name of a group, prints the registers in it. Without a name, or with one that is not
// found, the group names are listed instead of an error.
monitorResult infoGroup(monitorArgs &args, int) {
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    vmiRegGroupCP group = args.tokens.size() == 1
                              ? gdbtExtGetRegGroupByName(p, args.tokens[0].c_str())
                              : nullptr;
    if (group) {
        for (vmiRegInfoCP reg = gdbtExtGetNextRegInGroup(p, group, nullptr, VMI_REGLIST_ALL); reg;
             reg = gdbtExtGetNextRegInGroup(p, group, reg, VMI_REGLIST_ALL)) {
            args.output(args.target, registerLine(p, reg), true);
        }
        return {"\n", false};
    }
    for (vmiRegGroupCP g = gdbtExtGetNextRegGroup(p, nullptr); g;
         g = gdbtExtGetNextRegGroup(p, g)) {
        args.output(args.target, std::string(gdbtExtGetRegGroupName(g)) + "\n", true);
    }
    return {"\n", false};
}

// Lists the modes of the current processor and marks with a star the one whose record is the same
// pointer as the current mode.
monitorResult infoMode(monitorArgs &args, int) {
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    vmiModeInfoCP now = gdbtExtGetMode(p);
    for (vmiModeInfoCP m = gdbtExtGetNextModeInfo(p, nullptr); m; m = gdbtExtGetNextModeInfo(p, m)) {
        const char *name = gdbtExtModeName(m);
        args.output(args.target, std::string(name ? name : "") + (m == now ? " *\n" : "\n"), true);
    }
    return {"\n", false};
}

// Works like the mode list: the star marks the entry that is the processor's current exception.
monitorResult infoException(monitorArgs &args, int) {
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    vmiExceptionInfoCP now = gdbtExtGetExcept(p);
    for (vmiExceptionInfoCP e = gdbtExtGetNextExceptInfo(p, nullptr); e;
         e = gdbtExtGetNextExceptInfo(p, e)) {
        const char *name = gdbtExtExceptName(e);
        args.output(args.target, std::string(name ? name : "") + (e == now ? " *\n" : "\n"), true);
    }
    return {"\n", false};
}

// A model command of the current processor, given all the tokens (the command's name first).
monitorResult callCommand(monitorArgs &args, int) {
    if (args.tokens.empty()) {
        return {"E00", true};
    }
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    std::vector<const char *> argv;
    for (const std::string &t : args.tokens) {
        argv.push_back(t.c_str());
    }
    // The list ends with a null pointer as argv does in C, while the count passed leaves it out.
    // The entries point into args.tokens, which must not change until the call returns.
    argv.push_back(nullptr);
    const char *result = gdbtExtCallCommand(gdbtProcessorName(p), nullptr, argv[0],
                                            int(args.tokens.size()), argv.data());
    if (!result) {
        return {"E00", true};
    }
    // An empty final reply would tell gdb that monitor commands are not supported.
    if (!*result) {
        return {"OK", true};
    }
    return {std::string(result) + "\n", false};
}

// Every model command of the platform, one per line: its owner, its extension library (when it
// comes from one) and its name, then its help.
struct commandLines {
    monitorArgs *args;
};

// Called back once per model command. Each part may be null or missing, and a blank goes in only
// when something stands before it: owner "cpu0", no extension, name "dump" and help "Dump state"
// give "cpu0 dump : Dump state".
void commandLine(cmdSpecP, const char *, const char *owner, const char *extension,
                 const char *name, const char *help, uint32_t, uint32_t, void *user) {
    auto lines = static_cast<commandLines *>(user);
    std::string line = owner ? owner : "";
    if (extension && *extension) {
        line += std::string(line.empty() ? "" : " ") + extension;
    }
    line += std::string(line.empty() ? "" : " ") + (name ? name : "");
    if (help && *help) {
        line += std::string(" : ") + help;
    }
    lines->args->output(lines->args->target, line + "\n", true);
}

monitorResult infoCommand(monitorArgs &args, int) {
    // This record sits on the stack and is reached through the callback's user pointer, so it must
    // not be used after this function returns.
    commandLines lines{&args};
    gdbtExtGetModelCommands(commandLine, nullptr, &lines, false);
    return {"\n", false};
}

// Expects a net name and a number in the forms parseNumber takes. A bad number gets the usage
// text, an unknown net a message with its name.
monitorResult setNet(monitorArgs &args, int) {
    uint64_t value;
    if (args.tokens.size() != 2 || !parseNumber(args.tokens[1], &value)) {
        return {"expected 'monitor set net <netname> <value>'\n", false};
    }
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    if (!gdbtExtSetNet(p, args.tokens[0].c_str(), value)) {
        return {"failed to find net '" + args.tokens[0] + "'\n", false};
    }
    return {"OK", true};
}

monitorResult showNet(monitorArgs &args, int) {
    if (args.tokens.size() != 1) {
        return {"expected 'monitor get net <netname>'\n", false};
    }
    uint64_t value = 0;
    vmiProcessorP p = gdbtGetCurrentProcessor(args.target);
    if (!gdbtExtGetNet(p, args.tokens[0].c_str(), &value)) {
        return {"failed to find net '" + args.tokens[0] + "'\n", false};
    }
    char text[32];
    snprintf(text, sizeof text, "0x%lx\n", (unsigned long)value);
    return {text, false};
}

// The listing does not pass through the output callback, so the reply only points the user to
// where it appears.
monitorResult showNets(monitorArgs &, int) {
    gdbtExtShowNets();
    return {"(see the simulator output)\n", false};
}

// Trace attributes of the processor (the core's simulation attributes).
enum : uint32_t {
    TA_TRACE = 0x8,
    TA_ICOUNT = 0x20,
    // A mask of two bits. Status reports register tracing when either is set, while the trace
    // flags below switch on 0x80 alone.
    TA_REGS = 0xc0,
    TA_BUFFER = 0x100,
    TA_CHANGE = 0x400,
    TA_MEM_LOAD_STORE = 0x1000,
    TA_MEM_EXECUTE = 0x2000,
    TA_MEM_SYSTEM = 0x4000,
};

// Trace flags of the itrace commands, each adding attributes to the current ones; 1 alone
// switches tracing off.
monitorResult setTrace(monitorArgs &args, int flags) {
    gdbtApplyTraceFlags(args.target, uint32_t(flags), 0);
    return {"OK", true};
}

monitorResult infoTraceStatus(monitorArgs &args, int) {
    // The text is built from the processor's attributes and not from remembered commands, so it
    // also shows tracing that was switched on by other means.
    uint32_t attrs = gdbtExtGetSimAttrs(gdbtGetCurrentProcessor(args.target));
    std::string text = attrs & TA_BUFFER ? "Trace buffer is active.\n" : "Trace buffer is inactive.\n";
    if (!(attrs & TA_TRACE)) {
        return {text + "Instruction tracing is off.\n", false};
    }
    text += "Instruction tracing";
    bool with = false;
    if (attrs & TA_ICOUNT) {
        text += " with icount";
        with = true;
    }
    if (attrs & TA_CHANGE) {
        text += " with register changes";
        with = true;
    }
    if (attrs & TA_REGS) {
        text += " with all registers";
        with = true;
    }
    if (attrs & (TA_MEM_LOAD_STORE | TA_MEM_EXECUTE | TA_MEM_SYSTEM)) {
        text += " with memory:";
        text += attrs & TA_MEM_LOAD_STORE ? " load/store" : "";
        text += attrs & TA_MEM_SYSTEM ? " system" : "";
        text += attrs & TA_MEM_EXECUTE ? " execute" : "";
        with = true;
    }
    // The word "on" appears only when no detail was added: attributes 0x8 give "Instruction
    // tracing on." and 0x28 give "Instruction tracing with icount.".
    return {text + (with ? "" : " on") + ".\n", false};
}

monitorResult infoTraceBuffer(monitorArgs &args, int) {
    // A target that has left its group has no platform to dump; the command then does nothing and
    // still answers OK.
    gdbtGroupP group = args.target->group;
    if (group) {
        gdbtExtTraceBufferDump(group->platform);
    }
    return {"OK", true};
}

// Target description cache.
std::string descriptionText;
// The processor that descriptionText belongs to. The two change together, and one description is
// kept at a time.
vmiProcessorP describedProcessor;

// Writes one feature element per register group with the group's registers inside, so a register
// that is in no group does not appear. The regnum written is the processor's own index for the
// register. Each line is formatted in a fixed buffer and cut at 511 characters.
std::string buildDescription(vmiProcessorP p) {
    std::string text = "<?xml version=\"1.0\"?>\n<!DOCTYPE feature SYSTEM \"gdb-target.dtd\">\n"
                       "<target>\n";
    const char *vlnv = gdbtExtGetProcVlnvName(p);
    char line[512];
    for (vmiRegGroupCP g = gdbtExtGetNextRegGroup(p, nullptr); g;
         g = gdbtExtGetNextRegGroup(p, g)) {
        snprintf(line, sizeof line, "  <feature name=\"org.gnu.gdb.%s.%s\">\n", vlnv ? vlnv : "",
                 gdbtExtGetRegGroupName(g));
        text += line;
        for (vmiRegInfoCP reg = gdbtExtGetNextRegInGroup(p, g, nullptr, VMI_REGLIST_ALL); reg;
             reg = gdbtExtGetNextRegInGroup(p, g, reg, VMI_REGLIST_ALL)) {
            uint32_t bits = gdbtExtGetRegInfoBits(reg);
            uint32_t index = gdbtExtGetRegIndex(p, reg);
            // gdb shows floating-point registers as numbers only when told their type; its
            // numbering puts them at 33 to 64, after the integer registers and pc.
            bool fp = !strcmp(gdbtExtGetRegGroupName(g), "fpu") && index >= 33 && index <= 64 &&
                      (bits == 32 || bits == 64);
            snprintf(line, sizeof line, "    <reg name=\"%s\" bitsize=\"%d\" regnum=\"%d\"%s/>\n",
                     gdbtExtGetRegInfoName(reg), int(bits), int(index),
                     !fp ? "" : bits == 32 ? " type=\"ieee_single\"" : " type=\"ieee_double\"");
            text += line;
        }
        text += "  </feature>\n";
    }
    return text + "</target>\n";
}

} // namespace

// Combines the flags with the attributes already set, so successive commands add up. For example
// 896 is 0x380, the flags 0x80, 0x100 and 0x200, and adds 0x7008: tracing with all three kinds of
// memory access. The buffer flag 0x20 alone does not add TA_TRACE.
void gdbtApplyTraceFlags(gdbtTargetP target, uint32_t flags, uint64_t after) {
    vmiProcessorP p = gdbtGetCurrentProcessor(target);
    // Compares the whole value and not a bit: 1 switches off, while 3 acts like 2 because the
    // table has no entry for bit 0.
    if (flags == 1) {
        gdbtExtTraceOff(p, after);
        return;
    }
    static const struct {
        uint32_t flag, attrs;
    } adds[] = {
        {0x20, TA_BUFFER},
        {0x2, TA_TRACE},
        {0x4, TA_TRACE | TA_ICOUNT},
        {0x8, TA_TRACE | 0x80},
        {0x10, TA_TRACE | TA_CHANGE},
        {0x80, TA_TRACE | TA_MEM_LOAD_STORE},
        {0x100, TA_TRACE | TA_MEM_SYSTEM},
        {0x200, TA_TRACE | TA_MEM_EXECUTE},
    };
    uint32_t attrs = gdbtExtGetSimAttrs(p);
    for (const auto &a : adds) {
        if (flags & a.flag) {
            attrs |= a.attrs;
        }
    }
    gdbtExtTraceOn(p, after, attrs);
}

// Builds the tree once; later calls return at once, which lets gdbtMonitorCommand call it each
// time. Calling it again without the check on root would build a second tree.
void gdbtInitMonitor(void) {
    if (root) {
        return;
    }
    root = new gdbtMonitorNode;
    installCommand(root, "help", "(this command)", help);
    gdbtMonitorNode *set = installCommand(nullptr, "set", nullptr, nullptr);
    installCommand(set, "register", "Change the value of a register", setRegister);
    gdbtMonitorNode *memory = installCommand(set, "memory", nullptr, nullptr);
    installCommand(memory, "physical", "Change to physical memory mode", setMemoryMode, 1);
    installCommand(memory, "virtual", "Change to virtual  memory mode", setMemoryMode, 0);
    gdbtMonitorNode *setTraceNode = installCommand(set, "itrace", nullptr, nullptr);
    installCommand(setTraceNode, "off", "Set instruction tracing off", setTrace, 1);
    installCommand(setTraceNode, "on", "Set instruction tracing on", setTrace, 2);
    static const struct {
        const char *name, *help;
        int flags;
    } traceOptions[] = {
        {"buffer", "Capture to the trace buffer", 32},
        {"registers", "Set register tracing on", 8},
        {"change", "Show changing registers", 16},
        {"count", "Show instruction count", 4},
        {"mem", "Show all memory access", 896},
        {"mem-x", "Show memory fetches", 512},
        {"mem-st-ld", "Show memory loads and stores", 128},
        {"mem-sys", "Show memory system accesses", 256},
    };
    // Each option becomes an inner node with a single leaf "on", so the user types "set itrace
    // count on". The flags are written in decimal here and matched as hexadecimal bits in
    // gdbtApplyTraceFlags.
    for (const auto &o : traceOptions) {
        installCommand(installCommand(setTraceNode, o.name, nullptr, nullptr), "on", o.help,
                       setTrace, o.flags);
    }
    installCommand(set, "net", "Set a net to a new value <net name> <value>", setNet);
    installCommand(nullptr, "call", "Call a model command", callCommand);
    gdbtMonitorNode *info = installCommand(nullptr, "info", nullptr, nullptr);
    installCommand(info, "command", "Model commands", infoCommand);
    installCommand(info, "group", "Register group", infoGroup);
    installCommand(info, "register", "Register", infoRegister);
    installCommand(info, "memory", "Memory mode", infoMemory);
    installCommand(info, "mode", "Processor mode", infoMode);
    installCommand(info, "exception", "Processor exception", infoException);
    gdbtMonitorNode *itrace = installCommand(info, "itrace", nullptr, nullptr);
    installCommand(itrace, "buffer", "Show trace buffer", infoTraceBuffer);
    installCommand(itrace, "status", "Show trace status", infoTraceStatus);
    gdbtMonitorNode *show = installCommand(nullptr, "show", nullptr, nullptr);
    installCommand(show, "net", "Get the current value of a net <net name>", showNet);
    installCommand(show, "nets", "Get the current value of a net <net name>", showNets);
}

// Follows the words until it meets a handler. For "set itrace mem on" it takes four words and
// calls setTrace with 896 and no tokens. False means that the path was unknown or stopped too
// early and nothing was sent, so the caller has to reply. True means that the final reply went
// out, even if it reports an error.
bool gdbtMonitorCommand(gdbtTargetP target, const char *line, gdbtMonitorOutputFn output) {
    gdbtInitMonitor();
    const char *p = line;
    const gdbtMonitorNode *node = root;
    std::string token;
    while (!node->handler) {
        if (!nextToken(p, token)) {
            return false;
        }
        auto entry = node->children.find(token);
        if (entry == node->children.end()) {
            return false;
        }
        node = entry->second.get();
    }
    monitorArgs args{target, {}, output};
    while (args.tokens.size() < MAX_ARGS && nextToken(p, token)) {
        args.tokens.push_back(token);
    }
    monitorResult result = node->handler(args, node->argument);
    if (result.plain) {
        output(target, result.text, false);
    } else {
        // The callback gets the final text ready to send, so it is turned into hex here: a lone
        // line feed becomes "0a". Lines sent earlier with more set are passed as plain text and
        // left for the callback to encode.
        std::string hex;
        static const char *const HEX = "0123456789abcdef";
        for (char c : result.text) {
            hex.push_back(HEX[uint8_t(c) >> 4]);
            hex.push_back(HEX[uint8_t(c) & 15]);
        }
        output(target, hex, false);
    }
    return true;
}

// Returns the cached text while the same processor is asked for, which keeps the slices of one
// transfer consistent. The pointer is good until another processor is described. An empty text
// does not count as cached and is made again.
const char *gdbtTargetDescription(vmiProcessorP processor) {
    if (processor == describedProcessor && !descriptionText.empty()) {
        return descriptionText.c_str();
    }
    describedProcessor = processor;
    const char *in = iGetEnvString(CORVANE_RSP_XML_IN);
    // When the variable is unset or the file cannot be opened, the description is built from the
    // processor.
    FILE *file = in ? fopen(in, "r") : nullptr;
    if (file) {
        iMessage("I", "GDBT_RX", "Getting target description from '%s' instead of from the target.",
                 in);
        descriptionText.clear();
        char buffer[4096];
        for (size_t n; (n = fread(buffer, 1, sizeof buffer, file)) > 0;) {
            descriptionText.append(buffer, n);
        }
        fclose(file);
    } else {
        descriptionText = buildDescription(processor);
    }
    if (const char *out = iGetEnvString(CORVANE_RSP_XML_OUT)) {
        iMessage("I", "GDBT_WX", "Saving target description in '%s'", out);
        // The processor's name goes in front of the given name, so descriptions of different
        // processors are saved in different files.
        std::string name = std::string(gdbtProcessorName(processor)) + "_" + out;
        if (FILE *f = fopen(name.c_str(), "w")) {
            fwrite(descriptionText.data(), 1, descriptionText.size(), f);
            fclose(f);
        }
    }
    return descriptionText.c_str();
}

// Describes the first thread visible to the debugger, in platform order, whichever processor the
// target is bound to. The group must not be null; the query handler checks that before it calls.
std::string gdbtWriteXMLFeatures(gdbtTargetP target, uint64_t offset, uint64_t length) {
    gdbtGroupP group = target->group;
    vmiProcessorP described = nullptr;
    for (vmiProcessorP p = gdbtExtGetNextProcessor(group->platform, nullptr); p && !described;
         p = gdbtExtGetNextProcessor(group->platform, p)) {
        for (vmiProcessorP t = gdbtExtNextThread(p, nullptr); t; t = gdbtExtNextThread(p, t)) {
            if (gdbtExtIsDebugVisible(t)) {
                described = t;
                break;
            }
        }
    }
    if (!described) {
        return "E00";
    }
    std::string text = gdbtTargetDescription(described);
    if (offset >= text.size()) {
        return "l";
    }
    // Sends at most 1500 characters, marked "m" even when they reach the end. A text of 2000 read
    // from offset 0 gives 1500, then 500 from offset 1500, and offset 2000 gets the "l" that ends
    // the transfer.
    return "m" + text.substr(size_t(offset), size_t(std::min<uint64_t>(length, GDBT_PACKET_SIZE)));
}
