// The op entries: thin exported forwarders to the opi functions, each naming itself as the
// context of the messages reported while it runs.
#include "platform/op.h"

namespace {

const char *currentEntry;

// Names an entry while it runs; an entry called from inside another restores the outer name.
class EntryContext {
  public:
    explicit EntryContext(const char *name) : previous_(currentEntry) {
        if (!registered) {
            opiSetContextStringAddress(&currentEntry);
            registered = true;
        }
        currentEntry = name;
    }
    ~EntryContext() { currentEntry = previous_; }
    EntryContext(const EntryContext &) = delete;
    EntryContext &operator=(const EntryContext &) = delete;

  private:
    static inline bool registered = false;
    const char *previous_;
};

} // namespace

extern "C" {

#define OP_ENTRY(result, name, parameters, arguments)                                              \
    result op##name parameters {                                                                   \
        EntryContext context("op" #name);                                                          \
        return opi##name arguments;                                                                \
    }
#include "platform/op_entries.def"
#undef OP_ENTRY

const char *opMessage(const char *severity, const char *id, const char *format, ...) {
    EntryContext context("opMessage");
    va_list ap;
    va_start(ap, format);
    const char *text = opiVMessage(severity, id, format, ap);
    va_end(ap);
    return text;
}

void opPrintf(const char *format, ...) {
    EntryContext context("opPrintf");
    va_list ap;
    va_start(ap, format);
    opiPrintf(format, ap);
    va_end(ap);
}

void opPrintfTrace(const char *format, ...) {
    EntryContext context("opPrintfTrace");
    va_list ap;
    va_start(ap, format);
    opiPrintfTrace(format, ap);
    va_end(ap);
}
}
