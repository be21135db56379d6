// Stop replies: the GDB signal reply of each core stop reason, with the thread and the triggered
// watchpoints, and the tables that turn replies back into stop reasons and break types.
#include <cstring>

#include "common/message.h"
#include "debug/rsp_internal.h"
#include "vmi/ext/gdb_target_extern.h"

namespace {

// Builds the text a debugger connection gets when a core stops, and reads such text back.
// gdbtMakeStopResponse looks up the fixed reply for the reason, builds its own for a program exit,
// and for some reasons adds watch, thread and status fields, each ended by a semicolon. The two
// parsing functions take a cursor and move it past what they matched, so a reply can be read piece
// by piece. No state is kept here: it comes from the target, its group and its processors.
constexpr uint32_t REASON_LAST = 35;

// Indexed by stop reason, so the order of the entries is the mapping: 3 gives S02, 17 gives W00,
// 28 gives S08. Inserting an entry shifts the reasons after it.
const char *const stopTexts[REASON_LAST] = {
    "S05", "S05", "S05", "S02", "S02", "S05", "T05", "T05", "T05", "T05", "T05", "T05",
    "S05", "S02", "S02", "S05", "S05", "W00", "W00", "S0B", "S0B", "S0A", "S0A", "S0A",
    "S0A", "S0B", "S0B", "S0B", "S08", "S08", "S0B", "S0B", "S0B", "S0B", "S0B",
};

struct stopRow {
    const char *text;
    uint32_t reason;
};
// Several reasons share one text, so only one of them can come back: T05 is the text of reasons 6
// to 11 and is read as 11.
const stopRow stopTable[] = {
    {"S05", 13}, {"S02", 13}, {"T05", 11}, {"W00", 17}, {"S0B", 19}, {"S0A", 21}, {"S08", 28},
};

// Rows are tried in order by prefix. No name here begins with another, so order does not decide a
// match; a longer name that extends an existing one would have to come first.
const gdbtBreakType breakTable[] = {
    {"awatch", 6, 3, 0}, {"watch", 6, 1, 1},    {"rwatch", 6, 2, 2},  {"wpid", 6, 4, 3},
    {"hwbreak", 11, 0, 4}, {"swbreak", 11, 0, 5}, {"st", 35, 0, 6}, {"thread", 35, 0, 7},
};

// Adds nothing while fewer than two threads are listed. The id is in hexadecimal, so processor 26
// gives "thread:1a;".
void appendThread(gdbtTargetP target, std::string &out) {
    if (target->listedThreads >= 2) {
        char text[32];
        snprintf(text, sizeof text, "thread:%x;",
                 gdbtExtGetProcessorId(gdbtGetCurrentProcessor(target)));
        out += text;
    }
}

// Every triggered watchpoint this connection set, as gdb's watch fields.
void appendWatchpoints(gdbtTargetP target, std::string &out) {
    vmiProcessorP p = gdbtGetCurrentProcessor(target);
    for (vmiWatchHandleP wp = gdbtExtGetFirstTriggeredWatchpoint(p); wp;
         wp = gdbtExtGetNextTriggeredWatchpoint(wp)) {
        const gdbtWatch *mine = nullptr;
        for (const gdbtWatch &w : target->watchpoints) {
            if (w.handle == wp) {
                mine = &w;
            }
        }
        // A watchpoint of another client is not this debugger's to report.
        if (!mine) {
            continue;
        }
        // Types other than 1 and 2 are reported as awatch. Type 1 at address 0x1000 with view id 5
        // gives "watch:1000;wpid:5;".
        uint32_t type = gdbtExtGetWatchpointType(wp);
        const char *name = type == 1 ? "watch" : type == 2 ? "rwatch" : "awatch";
        char text[64];
        snprintf(text, sizeof text, "%s:%lx;wpid:%x;", name,
                 (unsigned long)gdbtExtGetWatchpointLoAddr(wp), mine->viewId);
        out += text;
    }
}

// Extended status (on by default) adds the watchpoint and processor status parts.
bool extendedStatus(gdbtTargetP target) {
    return !target->rsp || (rspGroupMask(target->rsp) & RSP_EXTENDED_STATUS);
}

bool multiprocessorMode(gdbtTargetP target) {
    return target->group &&
           (target->group->mode == GDBT_RSP_PLUS || target->group->mode == GDBT_RSP_MDI);
}

} // namespace

void gdbtAppendStatus(gdbtTargetP target, std::string &out, uint32_t reason) {
    gdbtGroupP group = target->group;
    uint32_t code = reason;
    // Reason 12 on the platform overrides the reason passed in; without a group the caller's
    // reason stands.
    if (group && gdbtExtPlatformStopReason(group->platform) == 12) {
        code = 12;
    }
    char text[128];
    snprintf(text, sizeof text, "st:%lx:%lx:%x:%x:%x;",
             (unsigned long)(target->bound ? gdbtExtGetProcessorId(target->bound) : 0),
             (unsigned long)(target->current ? gdbtExtGetProcessorId(target->current) : 0), code,
             group && gdbtGroupIsFinished(group) ? 1u : 0u, iMessageNextTriggeredFilter(false));
    out += text;
}

// Reasons above REASON_LAST give null, on which gdbtMakeStopResponse adds nothing; REASON_LAST
// itself aborts.
const char *gdbtStringFromStopReason(uint32_t reason) {
    if (reason < REASON_LAST) {
        return stopTexts[reason];
    }
    if (reason == REASON_LAST) {
        ZLK_ABORT("%s", "Illegal stop reason");
    }
    return nullptr;
}

// "T05thread:1;" gives 11 and leaves the cursor at "thread:1;", ready for gdbtBreakCodeFromString.
// Without a match the cursor stays put and the result is 0, which no row uses.
uint32_t gdbtStopReasonFromString(const char **cursor) {
    for (const stopRow &row : stopTable) {
        size_t n = strlen(row.text);
        if (!strncmp(*cursor, row.text, n)) {
            *cursor += n;
            return row.reason;
        }
    }
    return 0;
}

const gdbtBreakType *gdbtBreakCodeFromString(const char **cursor) {
    for (const gdbtBreakType &row : breakTable) {
        size_t n = strlen(row.name);
        if (!strncmp(*cursor, row.name, n)) {
            *cursor += n;
            return &row;
        }
    }
    return nullptr;
}

void gdbtMakeStopResponse(gdbtTargetP target, std::string &out, uint32_t reason) {
    const char *text = gdbtStringFromStopReason(reason);
    if (!text) {
        return;
    }
    if (reason == 17 || reason == 18) {
        // The program's own exit status, so that gdb reports how it ended.
        char exited[16];
        gdbtGroupP group = target->group ? target->group : target->home;
        int32_t status = group ? gdbtExtGetExitStatus(group->platform) : 0;
        // Only the low eight bits fit the two digits: status 259 gives W03 and -1 gives Wff.
        snprintf(exited, sizeof exited, "W%02x", unsigned(status) & 0xff);
        out += exited;
        return;
    }
    bool extended = extendedStatus(target);
    if (reason <= 5) {
        out += text;
    } else if (reason == 6 || reason == 7) {
        out += "T05";
        if (extended && target->remote) {
            appendWatchpoints(target, out);
        }
        appendThread(target, out);
    } else if (reason == 11) {
        out += "T05";
        appendThread(target, out);
    } else {
        out += text;
    }
    if (extended && multiprocessorMode(target)) {
        gdbtAppendStatus(target, out, reason);
    }
}
