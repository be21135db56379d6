// Processors at run time: the current processor, renaming, the model parameter readers that
// models reach through their binding table, and the platform name.
#include "common/message.h"
#include "platform/nl_formal.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_runtime.h"
#include "session/runtime_control.h"
#include "session/session_ext.h"
#include "session/view_objects.h"

namespace {

// The platform object behind a model handle: a Processor or a Peripheral.
nlObjectP objectOf(vmiProcessorP processor) {
    // The session layer keeps the platform object as the user object of the vmi processor, so the
    // cast holds for handles set up that way. The kind check then stops the run for objects that
    // are neither processors nor peripherals, before a caller reads processor or module fields
    // from them.
    auto object = static_cast<nlObjectP>(sessExtUserObject(processor));
    uint32_t kind = opiObjectType(object);
    if (kind != NL_OBJ_PROCESSOR && kind != NL_OBJ_PERIPHERAL) {
        ZLK_ABORT("%s", "Trying to get vmi object");
    }
    return object;
}

// The object carrying a formal of the model's processor (its own, an enclosing processor's or
// its processor instance's).
nlObjectP formalOwner(vmiProcessorP processor, const char *name) {
    // The formal may be declared on a different object from the one the handle maps to, so values
    // have to be read from the formal's parent. A null result means that no formal of that name
    // was found, and both templates below branch on it.
    nlFormalP formal = opiObjectFormalByName(objectOf(processor), name);
    return formal ? formal->parent : nullptr;
}

// Shared path of the typed readers that report through wasSet. A name with no formal gives T{}, so
// an unknown uint64_t parameter reads as 0, a bool as false and a double as 0.0, with wasSet
// cleared to tell it from a real zero.
template <class T, class Read>
T readParam(vmiProcessorP processor, const char *name, bool *wasSet, Read read) {
    nlObjectP owner = formalOwner(processor, name);
    if (!owner) {
        // Callers may pass a null wasSet when they do not need to know whether the value was set.
        if (wasSet) {
            *wasSet = false;
        }
        return T{};
    }
    return read(owner, name, wasSet);
}

// Reports whether the formal exists, not whether a value was given to it: the reader gets a null
// wasSet. When there is no formal, *value keeps what the caller stored there, so a default can be
// placed in it beforehand.
template <class T, class V, class Read>
Bool attr(vmiProcessorP processor, const char *name, V *value, Read read) {
    nlObjectP owner = formalOwner(processor, name);
    if (owner) {
        *value = static_cast<V>(read(owner, name, nullptr));
    }
    return owner != nullptr;
}

} // namespace

extern "C" {

// Gives null in three cases: nothing is running, the running processor belongs to a PSE, or its
// user object is of another kind. Callers have to test the result before using it.
nlProcessorP opiProcessorCurrent(void) {
    vmiProcessorP running = sessExtCurrentProcessor();
    if (!running || sessExtProcessorIsPSE(running)) {
        return nullptr;
    }
    auto object = static_cast<nlObjectP>(sessExtUserObject(running));
    return opiObjectType(object) == NL_OBJ_PROCESSOR ? static_cast<nlProcessorP>(object) : nullptr;
}

// The argument is dereferenced directly, so it must not be null, unlike the one of
// opiProcessorProcessor.
vmiProcessorP opiProcessorData(nlProcessorP processor) {
    return static_cast<vmiProcessorP>(processor->vmiProc);
}

nlProcessorP opiProcessorProcessor(nlProcRootP procRoot) {
    return procRoot ? reinterpret_cast<nlProcessorP>(procRoot->processors) : nullptr;
}

// The name is held in two places, the session's processor and its view object. Both are changed
// here so that they stay in step.
void nlProcessorChangeName(vmiProcessorP processor, const char *name) {
    sessExtSetProcessorName(processor, name);
    opiViewObjectRename(processor, name);
}

// The leading string is ignored in this reader and its siblings; the lookup depends on the
// processor and the name.
uint64_t nlProcessorParamUns64(const char *, vmiProcessorP processor, const char *name,
                               bool *wasSet) {
    return readParam<uint64_t>(processor, name, wasSet, opiObjectParamUns64Value);
}

uint32_t nlProcessorParamUns32(const char *, vmiProcessorP processor, const char *name,
                               bool *wasSet) {
    return readParam<uint32_t>(processor, name, wasSet, opiObjectParamUns32Value);
}

bool nlProcessorParamBool(const char *, vmiProcessorP processor, const char *name, bool *wasSet) {
    return readParam<bool>(processor, name, wasSet, opiObjectParamBoolValue);
}

double nlProcessorParamDouble(const char *, vmiProcessorP processor, const char *name,
                              bool *wasSet) {
    return readParam<double>(processor, name, wasSet, opiObjectParamDoubleValue);
}

// Has no wasSet, so a null result is the sole sign that no formal was found.
const char *nlProcessorParamString(const char *, vmiProcessorP processor, const char *name) {
    nlObjectP owner = formalOwner(processor, name);
    return owner ? opiObjectParamStringValue(owner, name) : nullptr;
}

// The parameters of a memory-model component; the leading word is not used.
const char *nlMMCStringAttribute(void *, nlMMCP mmc, const char *name, bool *wasSet) {
    // Memory-model components are read directly on the mmc, without the search for an owning
    // object that processors need. The string reader has no wasSet argument, so the flag is
    // derived from the pointer being non-null.
    const char *value = opiObjectParamStringValue(mmc, name);
    if (wasSet) {
        *wasSet = value != nullptr;
    }
    return value;
}
bool nlMMCBoolAttribute(void *, nlMMCP mmc, const char *name, bool *wasSet) {
    return opiObjectParamBoolValue(mmc, name, wasSet);
}
uint32_t nlMMCUns32Attribute(void *, nlMMCP mmc, const char *name, bool *wasSet) {
    return opiObjectParamUns32Value(mmc, name, wasSet);
}
uint64_t nlMMCUns64Attribute(void *, nlMMCP mmc, const char *name, bool *wasSet) {
    return opiObjectParamUns64Value(mmc, name, wasSet);
}
double nlMMCDoubleAttribute(void *, nlMMCP mmc, const char *name, bool *wasSet) {
    return opiObjectParamDoubleValue(mmc, name, wasSet);
}

const char *nlPlatformName(vmiProcessorP processor) {
    nlModuleP root = objectOf(processor)->rootModule;
    const char *name = root ? nlObjectHierName(root) : "";
    // A missing root module, a null name and an empty name all end here, so the caller gets
    // printable text in each case.
    return name && *name ? name : "(unnamed)";
}

// Written out because the string reader takes two arguments and does not fit the three-argument
// call in attr. The result still means that the formal exists, so *value can be null even when
// true is returned.
Bool nlProcessorAttrString(vmiProcessorP processor, const char *name, const char **value) {
    nlObjectP owner = formalOwner(processor, name);
    if (owner) {
        *value = opiObjectParamStringValue(owner, name);
    }
    return owner != nullptr;
}

// Reads as bool and lets attr cast the result to the wider Bool type that the caller's variable
// has.
Bool nlProcessorAttrBool(vmiProcessorP processor, const char *name, Bool *value) {
    return attr<bool>(processor, name, value, opiObjectParamBoolValue);
}

Bool nlProcessorAttrUns32(vmiProcessorP processor, const char *name, Uns32 *value) {
    return attr<uint32_t>(processor, name, value, opiObjectParamUns32Value);
}

Bool nlProcessorAttrUns64(vmiProcessorP processor, const char *name, Uns64 *value) {
    return attr<uint64_t>(processor, name, value, opiObjectParamUns64Value);
}

Bool nlProcessorAttrFlt64(vmiProcessorP processor, const char *name, Flt64 *value) {
    return attr<double>(processor, name, value, opiObjectParamDoubleValue);
}
}
