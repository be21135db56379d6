// The list of debugger child processes and the multiprocessor-debug platform record.
#include "debug/debugger_children.h"

#include <vector>

namespace {

std::vector<tosProcess> children;

} // namespace

void dbcAddChild(tosProcess process) { children.push_back(process); }

void dbcKillChildren(void) {
    for (tosProcess child : children) {
        tosKillProcess(child);
    }
    children.clear();
}

void dbcWaitForChildren(void) {
    for (tosProcess child : children) {
        tosWaitForProcess(child);
    }
    children.clear();
}

unsigned dbcChildCount(void) { return static_cast<unsigned>(children.size()); }
