// A module's HTTP visualisation channel, with record and replay of its requests.
#include <cstring>

#include "platform/nl_formal.h"
#include "platform/nl_http.h"
#include "platform/nl_names.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "pse/pse_record.h"
#include "session/session_ext.h"

namespace {

constexpr const char *CALLER = "OP";
constexpr const char *CHECKPOINT_KEY = "OP_REPLAY_OFFSET";

// The file a module's "record" or "replay" parameter names; none when the module declares no such
// formal (asking for one it lacks would report an error at every open).
const char *fileParameter(nlModuleP module, const char *name) {
    if (!opiObjectFormalByName(module, name)) {
        return nullptr;
    }
    const char *path = opiObjectParamStringValue(module, name);
    return path && *path ? path : nullptr;
}

} // namespace

extern "C" void opiModuleHTTPOpen(nlModuleP module, opHTTPChannelCallbacksCP callbacks,
                                  uint32_t port, const char *directory) {
    if (!module) {
        return;
    }
    // The channel owns the state: removing the channel ends its recording and replay.
    recStateP state = nullptr;
    pcSchedRoot *root = nlModuleSchedRoot(module);
    const char *name = nlObjectHierName(module);
    bool recording = false, replaying = false;
    if (const char *path = fileParameter(module, "record")) {
        recording = recRecordStart(&state, root, name, CALLER, path, CHECKPOINT_KEY);
    }
    if (const char *path = fileParameter(module, "replay")) {
        replaying = recReplayStart(&state, root, name, CALLER, path, CHECKPOINT_KEY);
    }
    vmiHTTPChannelP channel = sessExtHTTPHostOpen(
        module, port, directory, state, recording, replaying, callbacks ? callbacks->getFn : nullptr,
        callbacks ? callbacks->postFn : nullptr, callbacks ? callbacks->userData : nullptr);
    if (!channel) {
        // HTTP visualisation is off: nothing will use or end the state.
        recRecordFinish(&state);
        recReplayFinish(&state);
    }
}
