// The context of the exported op entries: while an entry runs, opiGetContext names it in
// messages ("opBusNew(top,"bus1") : ..."). Every file of op entries, whichever subsystem it
// belongs to, names its entries through this one class so that they share the same variable.
#pragma once

#include "platform/nl_pool.h"

// The name of the op entry running, or NULL.
extern const char *currentOpEntry;

// Names an entry while it runs; an entry called from inside another restores the outer name.
class opEntryContext {
  public:
    explicit opEntryContext(const char *name) : previous_(currentOpEntry) {
        if (!registered) {
            opiSetContextStringAddress(&currentOpEntry);
            registered = true;
        }
        currentOpEntry = name;
    }
    ~opEntryContext() { currentOpEntry = previous_; }
    opEntryContext(const opEntryContext &) = delete;
    opEntryContext &operator=(const opEntryContext &) = delete;

  private:
    static inline bool registered = false;
    const char *previous_;
};
