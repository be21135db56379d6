// Every "Abort reached" left in the sources, and why it stays. The check reads the sources for
// ZLK_ABORT, I86_ABORT, ZLK_EXT_ABORTS and iAbort("ABRT", ...), and fails for a site the table
// below does not list (a new abort must say here why the run may end that way), for a row that
// matches no site any more (remove it) and for a count that changed. Sites are named by their
// file and the text of their arguments, so that they may move within a file.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// Why an abort stays: none is a service the product is missing.
const char *const INTERNAL = "an internal check: only an inconsistency in the engine's own state reaches it";
const char *const CODEGEN = "the translator or code generator met a node, operand, width or code form that its own passes never produce";
// The binding-table part of this claim is tested in engine_bindings_test.cpp, which requires every
// slot with a binding name other than "none" to be bound.
const char *const PLACEHOLDER = "the stand-in of a binding-table slot, run-time entry, code-generator callback or builder that has no engine function: every one is bound, so none is reached";
// The last test finds its rows by comparing pointers with this constant, so a row has to name the
// constant and not repeat its text.
const char *const FORWARDER = "a forwarder whose service this product does not have, which the specification says ends the run";
const char *const MISUSE = "a model, library or platform handed an engine entry point an object, handle or description of the wrong kind: an internal fault by the specification";
const char *const HOST = "the host failed the engine: an unexpected signal or floating-point exception, or a stack that could not be mapped";
// Covers the semihosted output limit, the debugger's argument array and the MI command buffer.
const char *const LIMIT = "a fixed limit of the specification, reported in its own words";
// Covers the three sites in proc_save.cpp, one for restore and two for save.
const char *const CHECKPOINT = "the checkpoint test mode found that a processor saved and restored at once differs: stopping there is the mode's purpose";

// One expected kind of abort. The file and the arguments together form the key that is looked up
// among the sites found in the sources.
struct site {
    // Relative to ZLK_SOURCE_DIR and spelled as std::filesystem::relative gives it, since it is
    // compared as plain text.
    const char *file;
    // The source text between the call's parentheses, in the form argumentsAt returns: quotes and
    // backslashes as written, each run of white space as one blank, and adjacent string literals
    // left as separate literals. A row that differs by a single character counts as both a site
    // that is gone and a new one.
    const char *arguments;
    // How many sites in the file share this text. For example, "unimplemented" stands for 10 calls
    // in host_decoder.cpp, which one row covers.
    int count;
    // One of the reason constants above. It also groups the sites in the printed report.
    const char *why;
};

// Each pair of file and arguments may have one row. The test removes a pair from the found sites
// once its row has matched, so a second row for the same pair would fail as a site that no longer
// exists. Equal calls in one file go into the count instead. The order of rows affects just the
// order of the report within a reason.
const site sites[] = {
    {"src/common/arg_parser.cpp", "\"Unexpected flag type\"", 1, MISUSE},
    {"src/common/help.cpp", "\"Unexpected flag type\"", 1, MISUSE},
    {"src/common/lut_table.cpp", "\"Entry already exists in LUT for key %lu\", (unsigned long)key", 1, INTERNAL},
    {"src/common/lut_table.cpp", "\"Entry already exists in LUT for key %u\\n\", unsigned(key)", 1, INTERNAL},
    {"src/common/message.cpp", "\"Unknown filter id %d\", (int)id", 1, INTERNAL},
    {"src/common/message.cpp", "\"iMessageCancelRedirect: invalid handle\"", 1, MISUSE},
    {"src/core/count_icount.cpp", "\"%s: timeout %lu within advance range %lu\", pcGetName(processor), d, n", 1, INTERNAL},
    {"src/core/except_arith.cpp", "\"%s can't determine processor simulated address for %p\", pcGetName(h), (const void *)f", 1, INTERNAL},
    {"src/core/except_memory.cpp", "\"unexpected deferred reason %u\", action", 1, INTERNAL},
    {"src/core/intercept_calls.cpp", "\"%s: unimplemented function arguments %u\", \"call\", f.count + 1", 1, MISUSE},
    {"src/core/intercept_calls.cpp", "\"Unrecognised format character '%c'\", *c", 1, MISUSE},
    {"src/core/intercept_calls.cpp", "\"unexpected format character '%c'\", *f", 1, MISUSE},
    {"src/core/intercept_calls.cpp", "\"unexpected format character '%c'\", call->resultFormat", 1, MISUSE},
    {"src/core/os_services.cpp", "\"%s: Too much written to semihosted stdout/stderr. Runaway test?\", \"osWrite\"", 1, LIMIT},
    {"src/core/proc_pc.cpp", "\"delay slot block executed in non-delay-slot context\"", 1, INTERNAL},
    {"src/core/proc_pc.cpp", "\"non-delay-slot block executed in delay slot context\"", 1, INTERNAL},
    {"src/core/proc_save.cpp", "\"%s\", \"*** CHECKPOINT RESTORE ERROR ***\"", 1, CHECKPOINT},
    {"src/core/proc_save.cpp", "\"%s\", \"*** CHECKPOINT SAVE ERROR ***\"", 2, CHECKPOINT},
    {"src/core/sched_slices.cpp", "\"%s\", \"unknown object type\"", 1, INTERNAL},
    {"src/debug/debugger_launch.cpp", "\"%s\", \"Please increase argument array\"", 1, LIMIT},
    {"src/debug/debugger_launch.cpp", "\"%s\", \"Zero port number given to gdb\"", 1, INTERNAL},
    {"src/debug/gdb_pool.cpp", "\"Attempt to lock a non-existent pool GDB\"", 1, INTERNAL},
    {"src/debug/gdb_pool.cpp", "\"Attempt to unlock a non-existent pool GDB\"", 1, INTERNAL},
    {"src/debug/gdb_wrapper.cpp", "\"%s\", \"GDB MI command buffer overflow\"", 2, LIMIT},
    {"src/debug/gdb_wrapper.cpp", "\"%s\", \"Unhandled MI response\"", 1, INTERNAL},
    {"src/debug/gdb_wrapper.cpp", "\"%s\", \"unexpected return\"", 1, INTERNAL},
    {"src/debug/mi_tree.cpp", "\"%s\", \"unexpected return\"", 1, INTERNAL},
    {"src/debug/mp_debug.cpp", "\"PSE should not be frozen\"", 1, INTERNAL},
    {"src/debug/mp_debug.cpp", "\"qdxProcessorPoolDisconnect : given wrong entry\"", 1, INTERNAL},
    {"src/debug/mp_debug.cpp", "\"unexpected stop state %u\", state", 1, INTERNAL},
    {"src/debug/rsp_codec.cpp", "\"%s\", text", 1, INTERNAL},
    {"src/debug/rsp_packets.cpp", "\"%s\", \"use of deatch without a group\"", 1, INTERNAL},
    {"src/debug/rsp_server.cpp", "\"%s\", \"GDBT_RSP_UNKNOWN\"", 1, INTERNAL},
    {"src/debug/rsp_server.cpp", "\"%s\", \"Thread or Processor has not been set\"", 1, INTERNAL},
    {"src/debug/rsp_server.cpp", "\"%s\", \"deleting a listening group\"", 1, INTERNAL},
    {"src/debug/rsp_server.cpp", "\"%s: Target not running\", gdbtGetTargetName(target)", 1, INTERNAL},
    {"src/debug/rsp_server.cpp", "\"unexpected return\"", 1, INTERNAL},
    {"src/debug/rsp_stop.cpp", "\"%s\", \"Illegal stop reason\"", 1, INTERNAL},
    {"src/debug/view_object.cpp", "\"%s: Allocation not found in list\", __func__", 1, INTERNAL},
    {"src/debug/view_object.cpp", "\"%s: Callback not found in list\", __func__", 1, INTERNAL},
    {"src/debug/view_object.cpp", "\"%s: Callback not found in list\", caller", 1, INTERNAL},
    {"src/debug/view_object.cpp", "\"%s: Child object not found in list\", __func__", 1, INTERNAL},
    {"src/debug/view_value.cpp", "\"%s: Unhandled value type %u\", __func__, type", 2, MISUSE},
    {"src/dict/eject.cpp", "\"partial block already created with different native program counter \" \"(%p vs %p)\", static_cast<void *>(resumeAt), static_cast<void *>(*location)", 1, INTERNAL},
    {"src/dict/xref.cpp", "\"cross-reference unexpectedly not found for source address %p\", static_cast<const void *>(site)", 1, INTERNAL},
    {"src/dict/xref.cpp", "\"cross-reference unexpectedly not found in target block\"", 1, INTERNAL},
    {"src/fp/fp_entry.cpp", "\"ABRT\", \"%s:%d : Abort reached. *** unexpected floating point exception\", \"SimCommon/source/processorCore/processorCoreFP\", __LINE__", 1, HOST},
    {"src/host/tos_channel.cpp", "\"%s: No channel found\", \"tosWaitForChannelInput\"", 1, INTERNAL},
    {"src/host/tos_signal.cpp", "\"%s: unimplemented signal %u\", \"mapSigNum\", signal", 1, HOST},
    {"src/host/tos_signal.cpp", "\"\\nUncaught Exception (%s) at %p\\n\\n\", nameOf[signal], pc", 1, HOST},
    {"src/i86/block_exits.cpp", "\"illegal indirect count-adjusting jump\"", 1, CODEGEN},
    {"src/i86/block_exits.cpp", "\"unexpected conditional jump\"", 1, CODEGEN},
    {"src/i86/code_buffer.cpp", "\"unexpected code entry type %u\", e->kind", 1, CODEGEN},
    {"src/i86/divide_fault.cpp", "\"%s\", \"unexpected idiv operand size\"", 1, CODEGEN},
    {"src/i86/divide_fault.cpp", "\"Register value 0x%lx when top-zero expected\", (unsigned long)value", 1, CODEGEN},
    {"src/i86/divide_fault.cpp", "\"unexpected idiv addressing mode %u (instruction %s)\", (unsigned)o.kind, text", 1, CODEGEN},
    {"src/i86/emit_alu.cpp", "\"%s\", \"sum destination shares a source register\"", 1, CODEGEN},
    {"src/i86/emit_alu.cpp", "\"%s\", \"unhandled case\"", 1, CODEGEN},
    {"src/i86/emit_alu.cpp", "\"%s\", \"unimplemented operation\"", 2, CODEGEN},
    {"src/i86/emit_alu.cpp", "\"%s: unsupported binop %u\", binopName(node), bn.op", 1, CODEGEN},
    {"src/i86/emit_bookkeeping.cpp", "\"unhandled case\"", 1, CODEGEN},
    {"src/i86/emit_call.cpp", "\"simulated address requiring mode than one register\"", 1, CODEGEN},
    {"src/i86/emit_call.cpp", "\"unsupported bits %u\", bits", 1, CODEGEN},
    {"src/i86/emit_call.cpp", "\"unsupported sBits %u\", sBits", 1, CODEGEN},
    {"src/i86/emit_call.cpp", "\"unsupported sBits/dBits %u/%u\", sBits, dBits", 1, CODEGEN},
    {"src/i86/emit_count.cpp", "\"unhandled block key bits %u\", cd.keyBits", 1, CODEGEN},
    {"src/i86/emit_flags.cpp", "\"%s: unsupported binop %u\", \"emitSetFlagNode\", f.replacedOp", 1, CODEGEN},
    {"src/i86/emit_fp.cpp", "\"floating-point node %s needs a register operand\", fpNodeName(node)", 1, CODEGEN},
    {"src/i86/emit_fp.cpp", "\"no floating-point emulation for node %s of type 0x%x\", fpNodeName(node), node->u.fp.type", 1, CODEGEN},
    {"src/i86/emit_fp.cpp", "\"no result fix-up for %u-bit results\", bits", 1, CODEGEN},
    {"src/i86/emit_fp_native.cpp", "\"no native form for this conversion\"", 1, CODEGEN},
    {"src/i86/emit_jumps.cpp", "\"%s: should have been replaced with B_LABEL or removed\", \"emit_SKIP_ANNUL\"", 1, CODEGEN},
    {"src/i86/emit_jumps.cpp", "\"should have been replaced\"", 1, CODEGEN},
    {"src/i86/emit_jumps.cpp", "\"unexpected link register\"", 1, CODEGEN},
    {"src/i86/emit_unop.cpp", "\"%s: should have been replaced\", \"emit_UNOP_RC\"", 1, CODEGEN},
    {"src/i86/encoder.cpp", "\"unexpected bits %u\", srcWidth", 2, CODEGEN},
    {"src/i86/encoder.cpp", "\"unexpected bits %u\", width", 1, CODEGEN},
    {"src/i86/encoder.cpp", "\"unimplemented combination bits=%u elements=%u\", total, lanes", 1, CODEGEN},
    {"src/i86/encoder.cpp", "\"unimplemented opcode\"", 5, CODEGEN},
    {"src/i86/encoder.cpp", "\"unimplemented prefix 1 %2x\", prefix", 1, CODEGEN},
    {"src/i86/encoder.cpp", "\"unimplemented prefix 2 %2x\", escape2", 1, CODEGEN},
    {"src/i86/encoder.cpp", "\"use I86_call_absolute_morph in morph context\"", 1, CODEGEN},
    {"src/i86/encoder.cpp", "\"use I86_call_absolute_morphlib in morphlib context\"", 1, CODEGEN},
    {"src/i86/host_decoder.cpp", "\"unimplemented\"", 10, CODEGEN},
    {"src/i86/host_disasm.cpp", "\"exiting\"", 1, CODEGEN},
    {"src/i86/host_disasm.cpp", "\"unimplemented\"", 3, CODEGEN},
    {"src/i86/int_emit.cpp", "\"%s\", \"missing operand\"", 3, CODEGEN},
    {"src/i86/jump_link.cpp", "\"jump offset %ld out of range\", (long)delta", 1, CODEGEN},
    {"src/i86/jump_link.cpp", "\"jump offset out of range\"", 1, CODEGEN},
    {"src/i86/jump_link.cpp", "\"nmi_JDS unexpectedly resolved\"", 1, CODEGEN},
    {"src/i86/jump_link.cpp", "\"not call\"", 3, CODEGEN},
    {"src/i86/jump_link.cpp", "\"unknown condition found\"", 1, CODEGEN},
    {"src/i86/jump_link.cpp", "\"unknown jump type found\"", 3, CODEGEN},
    {"src/i86/jump_link.cpp", "\"unknown jump/call function found\"", 1, CODEGEN},
    {"src/i86/jump_link.cpp", "\"unknown jump/call opcode found\"", 1, CODEGEN},
    {"src/i86/reg_alloc.cpp", "\"no more registers to allocate\"", 4, CODEGEN},
    {"src/i86/reg_alloc.cpp", "\"register %u not implemented in register allocator\", n", 1, CODEGEN},
    {"src/i86/setup.cpp", "\"%s: callback undefined\", #placeholder", 1, PLACEHOLDER},
    {"src/memory/access_paths.cpp", "\"stack mapping failed\"", 1, HOST},
    {"src/memory/access_paths.cpp", "\"stack not mapped to a single region\"", 1, HOST},
    {"src/memory/alias_graph.cpp", "\"expected resolved slave region\"", 1, INTERNAL},
    {"src/memory/block_counts.cpp", "\"no matching slave region found\"", 1, INTERNAL},
    {"src/memory/memory_windows.cpp", "\"unimplemented load/store type %u\", type", 1, CODEGEN},
    {"src/memory/region_access.cpp", "\"unimplemented rotate size %u\", size", 1, CODEGEN},
    {"src/nmi/nmi_alloc.cpp", "\"Error in nmiOpAttrs: entry %u (%s) actually has index %u.\\n - make sure the \" \"order of definitions in the table matches the order of the 'nmiType' enum\", i, row.name, row.index", 1, INTERNAL},
    {"src/nmi/nmi_alloc.cpp", "\"Error in nmiOpAttrs: entry %u actually has index %u.\\n - make sure the order of \" \"definitions in the table matches the order of the 'nmiType' enum\", i, row.index", 1, INTERNAL},
    {"src/nmi/nmi_attrs.cpp", "\"unexpected expression type %u\", e->kind", 1, INTERNAL},
    {"src/nmi/nmi_ext.cpp", "\"unknown core register %u\", (unsigned)which", 1, INTERNAL},
    {"src/nmi/nmi_fp_scratch.cpp", "\"%s\", \"SimCommon/source/nmi/nmiFPScratch : Assertion failure : wrong node type\"", 1, CODEGEN},
    {"src/nmi/nmi_mask.cpp", "\"unhandled case\"", 1, CODEGEN},
    {"src/nmi/nmi_opt_windows.cpp", "\"%s\", \"unprocessed target label found\"", 1, CODEGEN},
    {"src/nmi/nmi_opt_windows_rewrite.cpp", "\"Unexpected node type %s\", nmiTypeName(n->type)", 1, CODEGEN},
    {"src/nmi/nmi_opt_windows_rewrite.cpp", "\"%s\", \"window byte used where no window is set up\"", 1, CODEGEN},
    {"src/nmi/nmi_pass_branch.cpp", "\"%s: unexpected postnode type\", \"branchPostNodeToJump\"", 1, CODEGEN},
    {"src/nmi/nmi_pass_dstarget.cpp", "\"Unexpected case in %s\", \"mandatoryPassReplaceDSTarget\"", 1, CODEGEN},
    {"src/nmi/nmi_pass_fetch.cpp", "\"unimplemented fetch bytes %u\", bytes", 1, CODEGEN},
    {"src/nmi/nmi_pass_function.cpp", "\"%s: MOVE_RR of function result not preceded directly by CALL\", \"mandatoryPassFunction\"", 1, CODEGEN},
    {"src/platform/builtin_formals.cpp", "\"Applying builtins to non-root module\"", 1, INTERNAL},
    {"src/platform/builtin_formals.cpp", "\"Getting builtins from non-root module\"", 1, INTERNAL},
    {"src/platform/builtin_formals.cpp", "\"No built-in boolean '%s'\", name", 1, INTERNAL},
    {"src/platform/bus_build.cpp", "\"Incomplete bridge buses in %s\", name", 1, INTERNAL},
    {"src/platform/ext_builder.cpp", "\"MMC master bus %s has no domain\", nlObjectHierName(masterBus)", 1, INTERNAL},
    {"src/platform/ext_builder.cpp", "\"MMC master port %s has missing bus\", master->name", 1, INTERNAL},
    {"src/platform/ext_builder.cpp", "\"MMC port %s has no bus\", slave->name", 1, INTERNAL},
    {"src/platform/ext_builder.cpp", "\"MMC slave bus %s has no domain\", nlObjectHierName(slaveBus)", 1, INTERNAL},
    {"src/platform/ext_builder.cpp", "\"pcGetUserObject returns wrong object\"", 1, INTERNAL},
    {"src/platform/formal.cpp", "\"Wrong type of formal\"", 1, INTERNAL},
    {"src/platform/interconnect.cpp", "\"Net port on %s\", nlObjectTypeString(owner)", 1, INTERNAL},
    {"src/platform/module_checks.cpp", "\"Must construct '%s' from the root\", nlObjectHierName(module)", 1, INTERNAL},
    {"src/platform/module_new.cpp", "\"Head of param list is not a cursor\"", 1, INTERNAL},
    {"src/platform/names.cpp", "\"Object %d has no parent\", tag", 1, INTERNAL},
    {"src/platform/names.cpp", "\"Object type %d has no name\", tag", 1, INTERNAL},
    {"src/platform/param_list.cpp", "\"Parameter '%s' of type %u has no value\", param->name, param->type", 1, INTERNAL},
    {"src/platform/phase.cpp", "\"Illegal Phase\"", 1, INTERNAL},
    {"src/platform/platform_ext.cpp", "\"%s\", what", 1, PLACEHOLDER},
    {"src/platform/query.cpp", "\"Object type %d has no parameter list\", tag", 1, INTERNAL},
    {"src/platform/query_model.cpp", "\"'%s' Does not have %s\", nlObjectHierName(object), what", 1, INTERNAL},
    {"src/platform/root_build.cpp", "\"nlSchedRootCurrent called out of context\"", 1, INTERNAL},
    {"src/pse/pse_core.cpp", "\"%s: unexpected action %u\", \"getRecInfoDesc\", f->action", 1, INTERNAL},
    {"src/pse/pse_events.cpp", "\"%s\", \"PSE not found in any list\"", 1, INTERNAL},
    {"src/pse/pse_record_file.cpp", "\"%s\", \"fatal message returned\"", 1, INTERNAL},
    {"src/session/cf_entry.cpp", "\"cfFlagType: unknown type\"", 1, INTERNAL},
    {"src/session/debug_attach.cpp", "\"%s\", \"Expected a non-zero port number\"", 1, INTERNAL},
    {"src/session/debug_attach.cpp", "\"%s\", \"No processors left to debug\"", 1, INTERNAL},
    {"src/session/debug_attach.cpp", "\"%s\", \"Problem in list of debug candidate processors\"", 1, INTERNAL},
    {"src/session/debug_attach.cpp", "\"%s\", \"Wrong debug port?\"", 1, INTERNAL},
    {"src/session/debug_watch.cpp", "\"AddWatchpoint given illegal mode :%c\", mode", 1, INTERNAL},
    {"src/session/driver.cpp", "\"unexpected return\"", 1, INTERNAL},
    {"src/session/net.cpp", "\"%s : %s : wrong object type: %u\", entry, caller, type", 1, MISUSE},
    {"src/session/processor_query.cpp", "\"%s\", \"unexpected FIFO port type\"", 1, MISUSE},
    {"src/session/processor_query.cpp", "\"%s: Unexpected register usage value: %d\", opiGetContext(), int(usage)", 1, MISUSE},
    {"src/session/processor_query.cpp", "\"%s: Unexpected value: %d\", opiGetContext(), int(usage)", 1, MISUSE},
    {"src/session/processor_rt.cpp", "\"%s\", \"Trying to get vmi object\"", 1, MISUSE},
    {"src/session/session.cpp", "\"unexpected return\"", 1, INTERNAL},
    {"src/session/tools_db.cpp", "\"unexpected return\"", 1, INTERNAL},
    {"src/vmi/ext/engine_bindings.cpp", "\"%s\", vmiSlotBindingName[slot]", 1, PLACEHOLDER},
    {"src/vmi/ext/gdb_wrapper_extern.cpp", "bool, gdbwExtIsTargetSingleSteppingInstruction, (gdbtTargetP), \"\"", 1, FORWARDER},
    {"src/vmi/ext/platform_slots.h", "\"%s\", \"Trying to get vmi object\"", 1, MISUSE},
    {"src/vmi/ext/runtime_table.cpp", "\"%s\", entryName[entry]", 1, PLACEHOLDER},
};

// Returns the whole file as one string, so that a call spread over several lines can be matched. A
// file that cannot be opened gives an empty string and so adds no sites.
std::string readFile(const std::filesystem::path &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The arguments of the call whose '(' is at open, with every run of white space (and a line
// continuation) made one blank.
std::string argumentsAt(const std::string &source, size_t open) {
    // Depth of open parentheses. The scan starts on the call's own '(', which makes it 1. For ("id
    // %d", (int)id) the cast raises it to 2 and lowers it to 1 again, and the last ')' brings it
    // to 0, which ends the scan.
    int depth = 0;
    size_t i = open;
    for (; i < source.size(); i++) {
        char c = source[i];
        // String and character literals are stepped over whole, so a parenthesis inside one does
        // not change the depth. The inner loop stops on the closing quote, and the outer loop's
        // increment then moves past it.
        if (c == '"' || c == '\'') {
            for (i++; i < source.size() && source[i] != c; i++) {
                // The character after a backslash belongs to the literal. Without this step an
                // escaped quote would end the literal early, and the rest of its text would be
                // read as code.
                if (source[i] == '\\') {
                    i++;
                }
            }
        } else if (c == '(') {
            depth++;
        } else if (c == ')' && --depth == 0) {
            // Here i stays on the matching ')', which the substring below leaves out. If the text
            // ends first, i is source.size() and everything after the opening parenthesis is
            // taken.
            break;
        }
    }
    std::string words;
    // A backslash at a line's end is not white space, so it would remain as a word of its own
    // among the arguments. It is replaced together with its newline before the text is split.
    std::istringstream in(std::regex_replace(source.substr(open + 1, i - open - 1),
                                             std::regex("\\\\\n"), " "));
    // The split takes no notice of quotes, so several blanks inside a string literal also become
    // one, and the table must be written that way. An escape such as \n is two ordinary characters
    // in the source and is kept.
    for (std::string word; in >> word;) {
        words += (words.empty() ? "" : " ") + word;
    }
    return words;
}

// (file, arguments) -> number of sites, for every abort in the sources.
std::map<std::pair<std::string, std::string>, int> abortsInSources() {
    // The blanks allowed before and after the parenthesis include newlines, so a call may be
    // broken across lines there. The leading word boundary keeps out longer names that merely end
    // in one of these. For iAbort the first argument must be "ABRT", so calls with another code
    // are not counted.
    static const std::regex call(
        R"(\b(ZLK_ABORT|I86_ABORT|ZLK_EXT_ABORTS)\s*\(|\biAbort\s*\(\s*"ABRT")");
    // Matches a first line that defines one of the three abort macros. Other macros are not
    // exempt: an abort in the body of one counts as a site where it is written, however often that
    // macro is used.
    static const std::regex definition(R"(\s*#\s*define\s+(ZLK_ABORT|I86_ABORT|ZLK_EXT_ABORTS)\b.*)");
    // Applied to the whole file name, so the extension must come last: a name such as x.cpp.txt is
    // not read.
    static const std::regex sourceFile(R"(.*\.(cpp|h|c|def|inc))");
    // A key that is new starts at zero, so the increment below makes its first site 1.
    std::map<std::pair<std::string, std::string>, int> found;
    const std::filesystem::path root = ZLK_SOURCE_DIR;
    // The tests directory is not among these, so the table's own text and the macro names in this
    // file are not taken for sites. All four directories must exist, because the iterator throws
    // for one that is missing.
    for (const char *top : {"src", "include", "models", "kit"}) {
        for (const auto &entry : std::filesystem::recursive_directory_iterator(root / top)) {
            std::string name = entry.path().filename().string();
            if (!entry.is_regular_file() || !std::regex_match(name, sourceFile)) {
                continue;
            }
            // Held in a named variable because the regex iterators and their matches point into
            // this string and need it until the loop ends.
            std::string source = readFile(entry.path());
            for (auto it = std::sregex_iterator(source.begin(), source.end(), call);
                 it != std::sregex_iterator(); ++it) {
                // The offset is counted from the start of the file, not from the previous match,
                // so it can index source directly.
                size_t at = size_t(it->position());
                // Start of the line that holds the match: with a newline at 99 and the match at
                // 104 this is 100. On the first line rfind finds nothing and returns npos, and
                // adding one wraps that to 0.
                size_t lineStart = source.rfind('\n', at) + 1;
                if (lineStart > at) {
                    lineStart = 0;
                }
                // Skips a mention that stands behind a // on the same line. Just the text before
                // the match is searched, so a comment that follows a real call does not hide the
                // call.
                if (source.substr(lineStart, at - lineStart).find("//") != std::string::npos) {
                    continue;
                }
                // The definitions of the abort macros themselves, continuation lines included.
                size_t logical = lineStart;
                // Climbs from a continuation line to the line where the macro starts. The
                // character at logical - 1 is the newline that ends the previous line, so logical
                // - 2 is the last character of that line, and a backslash there means the two
                // lines belong together. The test for logical > 1 keeps the index inside the
                // string.
                while (logical > 1 && source[logical - 2] == '\\') {
                    // The search starts at the backslash, before the newline just examined, and so
                    // reaches the start of the previous line. If that is the file's first line,
                    // npos + 1 gives 0 again.
                    logical = source.rfind('\n', logical - 2) + 1;
                }
                // Just the first physical line is needed, because the name being defined stands
                // there. If no newline follows, the count is very large and substr stops at the
                // end of the text.
                std::string first = source.substr(logical, source.find('\n', logical) - logical);
                // Without this skip, the iAbort("ABRT", ...) in the body of an abort macro would
                // be counted as a site.
                if (std::regex_match(first, definition)) {
                    continue;
                }
                std::string file = std::filesystem::relative(entry.path(), root).string();
                // The patterns contain the parenthesis, so one is sure to be found from the match
                // onwards. The key does not hold the name of the macro: ZLK_ABORT and I86_ABORT
                // with equal arguments in one file share a count. An iAbort site keeps "ABRT" as
                // its first argument, as the row for fp_entry.cpp shows.
                found[{file, argumentsAt(source, source.find('(', at))}]++;
            }
        }
    }
    return found;
}

// Compares the table and the sources in both directions. Each row is looked up among the found
// sites and crossed off, and whatever is left over has no row. Most failures here are not fatal,
// so one run reports every difference.
TEST(AbortSites, EveryAbortLeftIsListedWithWhyItStays) {
    std::map<std::pair<std::string, std::string>, int> found = abortsInSources();
    // Stops at once if nothing was found. Otherwise a wrong source directory would show up as one
    // failure for each row of the table.
    ASSERT_FALSE(found.empty()) << "no source read under " ZLK_SOURCE_DIR;
    std::map<std::string, std::vector<std::string>> listing; // reason -> sites
    for (const site &s : sites) {
        auto it = found.find({s.file, s.arguments});
        if (it == found.end()) {
            ADD_FAILURE() << s.file << ": no abort with (" << s.arguments
                          << ") any more: remove its row";
            // A row without a site has no count to compare and is left out of the report.
            continue;
        }
        // A wrong count does not end the handling of the row. If a sixth "unimplemented opcode"
        // came into encoder.cpp, this would report 6 against 5, and the pair would still be
        // crossed off and not be reported again as unlisted.
        EXPECT_EQ(it->second, s.count) << s.file << ": (" << s.arguments << ")";
        listing[s.why].push_back(std::string(s.file) + ": " + s.arguments);
        // Leaves in found just the pairs that no row has claimed yet. The iterator is invalid
        // afterwards, so this comes last.
        found.erase(it);
    }
    // Runs after all rows have been handled, since a pair counts as unlisted only when no row has
    // claimed it.
    for (const auto &[where, count] : found) {
        ADD_FAILURE() << where.first << ": " << count << " abort(s) with (" << where.second
                      << ") that the table does not list: say there why the run may end so";
    }
    std::ostringstream report;
    for (const auto &[why, where] : listing) {
        // Counts rows, not calls: the 10 "unimplemented" calls in host_decoder.cpp add one here.
        report << where.size() << " kind(s) of site: " << why << "\n";
        for (const std::string &w : where) {
            report << "    " << w << "\n";
        }
    }
    // The report is passed as an argument and not as the format, because the listed texts contain
    // conversions such as %s and %lu. It is printed whether or not the checks above passed.
    std::printf("Aborts left in the sources:\n%s", report.str().c_str());
}

// Only one site may end the run for a missing service, and it is the one the specification
// asks for.
TEST(AbortSites, NoneStandsForAMissingServiceButTheOneForwarderAsked) {
    // Adds up the table and does not read the sources. It relies on the test above, which ties
    // each row's count to the calls that are really there.
    int forwarders = 0;
    for (const site &s : sites) {
        // Compares pointers, not text, and adds the row's count, so a second call under the same
        // row would be noticed too.
        forwarders += s.why == FORWARDER ? s.count : 0;
    }
    // The one is the row for gdb_wrapper_extern.cpp.
    EXPECT_EQ(forwarders, 1);
}

} // namespace
