/*
 * Gives each test a fresh code-generation context that is current while the test runs. SetUp
 * resets the fakes before building the context, since both outlive a single test, and TearDown
 * empties it and puts the previous one back. The accessors walk the node list through its next
 * links.
 */
#include "nmi/nmi_fixture.h"

#include <cstring>

#include "common/pool.h"
#include "common/test_support.h"
#include "nmi/nmi_services.h"

void NmiTest::SetUpTestSuite() {
    // The flag is shared by every derived suite, so initialisation runs once per process.
    static bool initialised;
    if (!initialised) {
        memoryPoolP pool = memoryPoolCreate("nmi-test", 0);
        memoryPoolSetBucket(pool, 256);
        nmiInit(pool, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                nullptr);
        initialised = true;
    }
}

void NmiTest::SetUp() {
    fakeNmi = FakeNmi();
    fakeDriver = FakeDriver();
    // Negative offsets from the processor reach the core's words before it.
    proc = (vmiProcessorP)(procMemory + 1024);
    cxt = nmiAllocNMIContext(nullptr);
    cxt->processor = proc;
    cxt->request = &request;
    cxt->inMorph = 1;
    cxt->curPC = 0x1000;
    previous = nmiSetContext(cxt);
}

void NmiTest::TearDown() {
    while (cxt->lastNode) {
        nmiFreeNodeNoOptOk(cxt->lastNode);
    }
    // Labels that were never placed are resolved at their own PC, then freed as nodes.
    while (nmiNode *label = cxt->unresolvedFirst) {
        nmiResolveLabel(label->thisPC, nullptr, &label->u.label);
        nmiFreeNodeNoOptOk(label);
    }
    // Restored first, so the current context never refers to freed memory.
    nmiSetContext(previous);
    nmiFreeNMIContext(&cxt);
}

std::vector<nmiNode *> NmiTest::nodes() const {
    std::vector<nmiNode *> out;
    for (nmiNode *n = cxt->firstNode; n; n = n->next) {
        out.push_back(n);
    }
    return out;
}

std::vector<std::string> NmiTest::texts() const {
    std::vector<std::string> out;
    for (nmiNode *n : nodes()) {
        out.push_back(nmiNodeText(n));
    }
    return out;
}

std::vector<nmiType> NmiTest::types() const {
    std::vector<nmiType> out;
    for (nmiNode *n : nodes()) {
        out.push_back(n->type);
    }
    return out;
}

std::string NmiTest::dump() const {
    return captureStdout([] { nmiPrintNodes(false); });
}

void NmiTest::nextInstruction() {
    cxt->curPC += 4;
    nmiAlloc_NOP(cxt->curPC, nullptr);
}
