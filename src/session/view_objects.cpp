// View objects of processors and peripheral programs.
#include "session/view_objects.h"

#include <cstring>

#include "session/session_ext.h"

namespace {

constexpr int32_t VIEW_STRING = VMI_VVT_STRING;
constexpr int32_t VIEW_UNS32 = VMI_VVT_UNS32;
constexpr int32_t VIEW_NOSPACE = VMI_VVT_NOSPACE;

const char *lastPart(const char *name) {
    const char *slash = name ? strrchr(name, '/') : nullptr;
    return slash ? slash + 1 : name;
}

void modeSwitchUpdate(void *user, dvEventP event, bool on) {
    sessExtUpdateModeSwitchEvent(static_cast<vmiProcessorP>(user), event, on);
}

void exceptionUpdate(void *user, dvEventP event, bool on) {
    sessExtUpdateExceptionEvent(static_cast<vmiProcessorP>(user), event, on);
}

// The name of the parent processor after its last '/'.
int32_t parentValue(dvObjectP, void *user, void *buffer, uint32_t *size) {
    vmiProcessorP parent = sessExtProcessorParent(static_cast<vmiProcessorP>(user));
    const char *name = lastPart(parent ? sessExtProcessorName(parent) : "");
    uint32_t needed = static_cast<uint32_t>(strlen(name)) + 1;
    if (*size < needed) {
        *size = needed;
        return VIEW_NOSPACE;
    }
    memcpy(buffer, name, needed);
    return VIEW_STRING;
}

} // namespace

extern "C" {

dvObjectP opiViewObjectGet(vmiProcessorP processor) {
    if (dvObjectP object = sessExtGetViewObject(processor)) {
        return object;
    }
    bool pse = sessExtProcessorIsPSE(processor);
    dvObjectP object =
        sessExtViewAddRootObject(sessExtProcessorName(processor), pse ? "pse" : "processor");
    sessExtViewSetClientData(object, processor);
    sessExtSetViewObject(processor, object);
    if (!pse) {
        sessExtViewAddEvent(object, "modeswitch", "Mode switch event", modeSwitchUpdate, processor);
        sessExtViewAddEvent(object, "exception", "Exception event", exceptionUpdate, processor);
    }
    return object;
}

dvObjectP opiCreateDVobjects(vmiProcessorP processor) {
    dvObjectP object = opiViewObjectGet(processor);
    if (!sessExtProcessorIsPSE(processor)) {
        if (const char *type = sessExtProcessorVLNVName(processor)) {
            dvObjectP child = sessExtViewAddObject(object, "type", "Model type");
            sessExtViewSetConstValue(child, VIEW_STRING, type);
        }
        uint32_t id = sessExtProcessorCPUId(processor);
        sessExtViewSetConstValue(sessExtViewAddObject(object, "id", "CPU id"), VIEW_UNS32, &id);
    }
    if (!sessExtProcessorParent(processor)) {
        return nullptr;
    }
    dvObjectP parent = sessExtViewAddObject(object, "parent", "Parent processor");
    sessExtViewSetValueCallback(parent, parentValue, processor);
    return parent;
}

void opiViewObjectRename(vmiProcessorP processor, const char *name) {
    sessExtViewSetName(opiViewObjectGet(processor), name);
}
}
