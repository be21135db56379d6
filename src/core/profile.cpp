// The self-profiler. Samples are charged in the timer's signal handler with two plain increments;
// everything else runs on the simulation thread.
#include "core/profile.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "common/message.h"
#include "common/pool.h"
#include "common/strings.h"
#include "common/symtab.h"
#include "core/pc_core.h"
#include "host/tos_timer.h"

// Charges time and execution counts to named nodes and turns them into a ranked report. A symbol
// table finds nodes by name; nodes of one name are chained and told apart by key. The simulation
// thread sets the context's current node and the timer handler follows it, so a node must be in
// place before sampling starts, which prfNewContext sees to. For the report, prfProfilePrint has
// visitName go through the whole table and keep the hottest nodes in a fixed number of slots.
struct prfNode {
    prfContext *context;
    prfNode *next; // next node of the same name
    const char *name;
    const void *key;
    uint64_t samples;
    uint64_t count;
    uint8_t counted;
};

// The context is allocated from its own pool, as are its nodes, so no pointer to either may be
// used after prfFreeContext.
struct prfContext {
    symbolTableP nodes;
    memoryPoolP pool;
    memoryAccountP account;
    prfNode *defaultNode;
    // Volatile because the handler reads it between instructions of the interrupted thread. The
    // handler doesn't test for null, so whoever stores through prfGetCurrentNodeHandle must store
    // a valid node.
    prfNode *volatile current;
    uint32_t nodeCount;
    uint32_t hotCount;
    tosTimer timer;
    // Nanoseconds per sample. It stays set after prfProfileOff because the report converts samples
    // to seconds with it.
    uint64_t period;
    uint64_t totalSamples;
    // Sum of the counts of counted nodes, worked out again for each report.
    uint64_t countedTotal;
    uint8_t counting;
};

namespace {

void profileHandler(void *user) {
    auto *context = static_cast<prfContext *>(user);
    context->current->samples++;
    context->totalSamples++;
}

const char *const SEPARATOR = "--------------------------------------------------------------------";

// A ranks above b: more samples, or as many and a greater execution count.
bool ranksAbove(const prfNode *a, const prfNode *b) {
    return a->samples > b->samples || (a->samples == b->samples && a->count > b->count);
}

// Slots run from the hottest node down, with null in those not yet filled.
struct HotList {
    prfContext *context;
    std::vector<prfNode *> slots;
};

int visitName(symbolEntryP entry, void *user) {
    auto *hot = static_cast<HotList *>(user);
    std::vector<prfNode *> &slots = hot->slots;
    size_t c = slots.size();
    for (auto *node = static_cast<prfNode *>(symbolValue(entry)); node; node = node->next) {
        if (!node->samples && !node->count) {
            continue;
        }
        // Added before the ranking, so a node that gets no slot still counts in the total.
        if (node->counted) {
            hot->context->countedTotal += node->count;
        }
        // Climbs from the end past empty slots and nodes that do not rank above this one. With
        // samples 9, 5 and 2 in three slots, a node with 6 stops at index 1 and the 2 drops out; a
        // node with 1 stays at index 3 and is not listed. In a full tie the node visited later
        // goes first.
        size_t i = c;
        while (i > 0 && (!slots[i - 1] || !ranksAbove(slots[i - 1], node))) {
            i--;
        }
        if (i == c) {
            continue;
        }
        for (size_t j = c - 1; j > i; j--) {
            slots[j] = slots[j - 1];
        }
        slots[i] = node;
    }
    return 0;
}

} // namespace

prfContext *prfNewContext(const char *defaultName, uint32_t hotCount, bool counting) {
    memoryPoolP pool = memoryPoolCreate("profile", 0);
    memoryAccountP account = memoryAccountCreate(pool, "node");
    auto *context = static_cast<prfContext *>(memoryCalloc(account, sizeof(prfContext), 8));
    context->pool = pool;
    context->account = account;
    context->nodes = symbolTableCreate(account);
    // prfGetNode uses the account and the table, so both are set before this call.
    context->defaultNode = prfGetNode(context, defaultName, nullptr, false);
    context->hotCount = hotCount;
    context->counting = counting;
    tosTimerCreate(&context->timer);
    prfEnterContext(context->defaultNode, 0);
    return context;
}

void prfFreeContext(prfContext *context) {
    if (!context) {
        return;
    }
    // The timer must stop before the pool goes, since its handler writes to the context and the
    // current node.
    prfProfileOff(context);
    tosTimerDelete(&context->timer);
    // The pool takes the table, the nodes and the context with it.
    memoryPoolDelete(context->pool);
}

void prfProfileOn(prfContext *context, uint64_t periodNs) {
    context->period = periodNs;
    if (periodNs) {
        tosTimerStart(&context->timer, profileHandler, context, periodNs);
    }
}

void prfProfileOff(prfContext *context) {
    if (context->period) {
        tosTimerStop(&context->timer);
    }
}

prfNode *prfGetNode(prfContext *context, const char *name, const void *key, bool counted) {
    symbolEntryP entry = symbolFindAdd(context->nodes, name, nullptr);
    auto *head = static_cast<prfNode *>(symbolValue(entry));
    // A node that exists is returned as it is; its counted flag does not change to the one passed
    // in.
    for (prfNode *node = head; node; node = node->next) {
        if (node->key == key) {
            return node;
        }
    }
    auto *node = static_cast<prfNode *>(memoryCalloc(context->account, sizeof(prfNode), 8));
    node->context = context;
    // The new node goes to the front of its chain, so the symbol's value has to be replaced too.
    node->next = head;
    node->name = symbolName(entry);
    node->key = key;
    node->counted = counted;
    symbolSet(entry, node);
    context->nodeCount++;
    return node;
}

void prfEnterContext(prfNode *node, uint32_t n) {
    if (!node) {
        return;
    }
    prfContext *context = node->context;
    context->current = node;
    if (context->counting) {
        node->count += n;
    }
}

uint64_t prfGetPeriodNS(const prfContext *context) { return context->period; }
bool prfWithCount(const prfContext *context) { return context->counting; }
prfNode **prfGetCurrentNodeHandle(prfContext *context) {
    return const_cast<prfNode **>(&context->current);
}
prfNode *prfGetDefaultNode(prfContext *context) { return context->defaultNode; }
const char *prfGetNodeName(const prfNode *node) { return node->name; }
uint64_t *prfGetNodeSampleP(prfNode *node) { return &node->count; }
uint64_t prfGetNodeSamples(const prfNode *node) { return node->samples; }
uint64_t prfGetTotalSamples(const prfContext *context) { return context->totalSamples; }

// 2.5e-8 seconds is below 1 in s and ms but 25 in ns, giving " 25.0ns/instruction". The search
// stops at ps whatever the value, so zero prints as 0.0ps.
const char *prfPerInstruction(double seconds, char *buffer, unsigned size) {
    static const struct {
        const char *unit;
        double scale;
    } units[] = {{"s", 1}, {"ms", 1e3}, {"ns", 1e9}, {"ps", 1e12}};
    unsigned u = 0;
    while (u < 3 && seconds * units[u].scale < 1) {
        u++;
    }
    snprintf(buffer, size, "%5.1f%s/instruction", seconds * units[u].scale, units[u].unit);
    return buffer;
}

void prfProfilePrint(prfContext *context, prfNameFn nameCB, void *user) {
    // No more slots than nodes are made, so a large hotCount costs nothing extra.
    HotList hot{context, std::vector<prfNode *>(std::min(context->nodeCount, context->hotCount))};
    context->countedTotal = 0;
    symbolFindAll(context->nodes, visitName, &hot);

    // Seconds per sample: with a period of 1000000 ns, 250 samples are 0.25 s.
    double s = (double)context->period / 1000000000.0;
    uint64_t counted = context->countedTotal;
    iPrintf("\n%s\n", SEPARATOR);
    iPrintf("PROFILE REPORT\n");
    iPrintf("%s\n", SEPARATOR);
    for (prfNode *node : hot.slots) {
        if (!node) {
            break;
        }
        double t = (double)node->samples * s;
        const char *x = nameCB ? nameCB(node->key, user) : nullptr;
        std::string count = node->count ? tcfUns64String(node->count) : "";
        // The layout follows the total, not the counting flag: a counting context whose counted
        // nodes never ran gets the columns for time alone.
        if (!counted) {
            if (x) {
                iPrintf("    %-18s %7.2fs  (%s)\n", node->name, t, x);
            } else {
                iPrintf("    %-18s %7.2fs\n", node->name, t);
            }
        } else if (!context->period) {
            if (x) {
                iPrintf("    %-18s %18s  (%s)\n", node->name, count.c_str(), x);
            } else {
                iPrintf("    %-18s %18s\n", node->name, count.c_str());
            }
        } else {
            char per[64] = "";
            // A node can have samples and no count; its rate column stays blank instead of
            // dividing by zero.
            if (node->count) {
                prfPerInstruction(t / (double)node->count, per, sizeof per);
            }
            if (x) {
                iPrintf("    %-18s %7.2fs %18s %16s (%s)\n", node->name, t, count.c_str(), per, x);
            } else {
                iPrintf("    %-18s %7.2fs %18s %16s \n", node->name, t, count.c_str(), per);
            }
        }
    }
    // Covers samples of nodes that are not listed, so the lines above can add up to less.
    double total = (double)context->totalSamples * s;
    if (!counted) {
        iPrintf("    %-18s %7.2fs\n", "TOTAL TIME", total);
    } else if (context->period) {
        iPrintf("    %-18s %7.2fs %18s\n", "TOTAL", total, tcfUns64String(counted));
    } else {
        iPrintf("    %-18s %16s\n", "TOTAL", tcfUns64String(counted));
    }
    iPrintf("%s\n", SEPARATOR);
}

const char *prfNameCB(const void *key, void *) {
    return key ? pcGetName(static_cast<vmiProcessorP>(const_cast<void *>(key))) : nullptr;
}
