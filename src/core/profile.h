// The self-profiler: a host interval timer charges a sample to the current profile node at every
// expiry. Translated code names the node of each simulated instruction by storing it into the
// context's current-node slot; in the counting mode it also adds 1 to that node's execution count.
// At the end of the simulation the report lists the hottest nodes.
#pragma once

#include <cstdint>

struct prfContext;
struct prfNode;

// Returns the text that tells nodes of one name apart (the processor's name for a key), or null.
typedef const char *(*prfNameFn)(const void *key, void *user);

// A context whose default node (not counted, no key) is current; the report lists at most
// hotCount nodes; counting adds execution counts. A host timer is created with it.
prfContext *prfNewContext(const char *defaultName, uint32_t hotCount, bool counting);
// Stops sampling and frees the context with all its nodes.
void prfFreeContext(prfContext *context);
// Starts sampling with this period (0 only records that the context does not sample).
void prfProfileOn(prfContext *context, uint64_t periodNs);
void prfProfileOff(prfContext *context);

// The node of this name and key, created (with the counted flag) when there is none yet.
prfNode *prfGetNode(prfContext *context, const char *name, const void *key, bool counted);
// Makes node current (nothing for null) and, in the counting mode, adds n to its count.
void prfEnterContext(prfNode *node, uint32_t n);

uint64_t prfGetPeriodNS(const prfContext *context);
bool prfWithCount(const prfContext *context);
// The current-node slot, which translated code stores to.
prfNode **prfGetCurrentNodeHandle(prfContext *context);
prfNode *prfGetDefaultNode(prfContext *context);
const char *prfGetNodeName(const prfNode *node);
// The node's execution count, which translated code adds to.
uint64_t *prfGetNodeSampleP(prfNode *node);
uint64_t prfGetNodeSamples(const prfNode *node);
uint64_t prfGetTotalSamples(const prfContext *context);

// Prints the report through iPrintf.
void prfProfilePrint(prfContext *context, prfNameFn nameCB, void *user);
// The processor's name for a key (a root processor), null without one.
const char *prfNameCB(const void *key, void *user);
// "%5.1f%s/instruction" of seconds per instruction in the largest unit of s, ms, ns, ps in which
// the value is at least 1 (ps below that).
const char *prfPerInstruction(double seconds, char *buffer, unsigned size);
