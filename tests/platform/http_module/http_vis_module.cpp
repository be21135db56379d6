// A module model as a user writes one, loaded by path: its constructor opens a visualisation page
// through opModuleHTTPOpen serving the directory of its "pages" parameter, and its callbacks note
// the requests that reach them. Its "record" and "replay" parameters are the channel's.
#include <cstring>

#include "http_module/http_vis_module.h"
#include "platform/op.h"
#include "vmi/model_attrs.h"

namespace {

void note(char *into, const char *text) {
    strncpy(into, text ? text : "", sizeof httpVisModuleState{}.lastGet - 1);
}

void onGet(vmiHTTPChannelP, const char *text, void *userData) {
    auto *state = static_cast<httpVisModuleState *>(userData);
    state->gets++;
    note(state->lastGet, text);
}

void onPost(vmiHTTPChannelP, const char *text, void *userData) {
    auto *state = static_cast<httpVisModuleState *>(userData);
    state->posts++;
    note(state->lastPost, text);
}

void construct(nlModuleP module, void *object) {
    const opHTTPChannelCallbacks callbacks = {onGet, onPost, object};
    opModuleHTTPOpen(module, &callbacks, 0, opObjectParamStringValue(module, "pages"));
}

const opParamSpec specs[] = {
    {"pages", "the directory of the page's files", nullptr, NL_PARAM_STRING},
    {"record", "record the page's requests to this file", nullptr, NL_PARAM_STRING},
    {"replay", "replay the page's requests from this file", nullptr, NL_PARAM_STRING},
    {},
};

const opParamSpec *paramSpecs(nlModuleP, const opParamSpec *previous) {
    const opParamSpec *next = previous ? previous + 1 : specs;
    return next->name ? next : nullptr;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const nlModuleAttrs modelAttrs = {
    NL_OP_VERSION, MDL_MODULE, 0, "vis", sizeof(httpVisModuleState), 0, 0, 0, 0, {},
    {"zlk.org", "module", "httpvis", "1.0"}, construct, nullptr, nullptr, nullptr, nullptr,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, paramSpecs, nullptr};
