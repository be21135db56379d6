// Slots served by the HTTP visualisation server: intercept libraries open their channels.
#pragma once

#include "core/pc_intercept.h"
#include "debug/http_server.h"
#include "vmi/ext/slot_binding.h"

namespace httpSlots {

// The server asks the platform about a library by the engine's record of it, not by the
// instance handle the library holds.
inline vmiHTTPChannelP interceptOpen(vmiosObjectP object, vmiHTTPGetFn get, vmiHTTPPostFn post,
                                     void *userData, Uns32 port, const char *directory) {
    return HTTPInterceptOpen(reinterpret_cast<vmiosObjectP>(ossGetObject(object)), get, post,
                             userData, port, directory);
}

} // namespace httpSlots

VMI_BIND(httpOpen, httpSlots::interceptOpen)
