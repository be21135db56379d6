// Slots whose engine function differs from the slot's type.
#include "common/message.h"
#include "vmi/ext/bound_slots.h"

// The core's message entry stops a processor on an assertion when break-on-assertion is set;
// without the core no processor exists, and the message is written as it stands.
void vmiAdaptMessage(const char *severity, const char *id, const char *format, va_list ap) {
    iVMessage(severity, id, format, ap);
}

const char *vmiAdaptMmcGetComponentName(vmimmcComponentP component) {
    ZLK_ABORT("%s", "mmcGetComponentNameImpl");
}
