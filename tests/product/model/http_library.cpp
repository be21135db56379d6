// An extension library that publishes a visualisation page. Its constructor opens an HTTP channel
// on a port the host chooses; the page itself (httpvis/index.html beside the library) is served
// as a file. "/?command=status" answers a JSON array of the processor's name and a value that
// needs escaping; "/?command=finish" answers and ends the simulation; a POST is echoed back.
#include <cstring>

#include "vmi/vmi_message.h"
#include "vmi/vmi_ocl.h"
#include "vmi/vmi_oss_attrs.h"
#include "vmi/vmi_rt.h"

namespace {

struct httpObject {
    vmiProcessorP processor;
    vmiHTTPChannelP channel;
};

void get(vmiHTTPChannelP channel, const char *request, void *user) {
    auto *o = static_cast<httpObject *>(user);
    if (request && strstr(request, "command=finish")) {
        oclHTTPPrintf(channel, "{\"finishing\": %d}", 1);
        oclHTTPSend(channel);
        vmirtFinish(0);
        return;
    }
    oclHTTPElementOpen(channel, "status");
    oclHTTPKeyPrintf(channel, "processor", "%s", vmirtGetProcessorName(o->processor));
    oclHTTPKeyPrintf(channel, "quote", "say \"%s\"", "hi");
    oclHTTPElementClose(channel);
    oclHTTPSend(channel);
}

void post(vmiHTTPChannelP channel, const char *request, void *) {
    oclHTTPAppendBuffer(channel, "{\"received\": \"");
    oclHTTPAppendBuffer(channel, request ? request : "");
    oclHTTPAppendBuffer(channel, "\"}");
    oclHTTPSend(channel);
}

void constructor(vmiProcessorP processor, vmiosObjectP object, vmiosObjectP, void *) {
    auto *o = reinterpret_cast<httpObject *>(object);
    o->processor = processor;
    o->channel = vmirtHTTPOpen(object, get, post, o, 0, nullptr);
    if (!o->channel) {
        vmiMessage("I", "HTTPLIB_OFF", "no HTTP channel: visualisation is off");
    }
}

} // namespace

extern "C" VMI_EXPORT const VMIOS_ATTRS_WITH_INTERCEPTS(0) modelAttrs = {
    .attrs =
        {
            .header = {VMI_VERSION, MDL_EXTENSION, 0},
            .defaultName = "httppage",
            .objectSize = sizeof(httpObject),
            .modelVersion = "1.0",
            .constructorCB = constructor,
            .vlnv = {"test.zlk.org", "intercept", "httppage", "1.0"},
        },
    .intercepts = {{}},
};
