// Values of enumerated formals by name.
#include <cstring>

#include "common/message.h"
#include "platform/nl_lookup.h"

// Walks the formal's linked list of values and returns the first whose name equals the given one;
// a null name matches nothing. A miss returns null and lists the legal values just once per
// formal, because formal->reported is then set.
extern "C" nlFormalEnumP nlEnumByName(nlFormalP formal, const char *name) {
    for (nlFormalEnumP value = formal->value.enm.values; value; value = nlFormalEnumGetNext(value)) {
        if (value->name && name && !strcmp(value->name, name)) {
            return value;
        }
    }
    if (!formal->reported) {
        formal->reported = 1;
        iMessage("E", "OP_IU", "Setting enumerated parameter '%s' to the illegal value '%s'. Legal values are:",
                 formal->name, name);
        for (nlFormalEnumP value = formal->value.enm.values; value;
             value = nlFormalEnumGetNext(value)) {
            iPrintf("    %s\n", value->name);
        }
    }
    return nullptr;
}
