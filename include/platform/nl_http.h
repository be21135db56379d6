// A module's HTTP visualisation channel: the record of callbacks that a module gives
// opModuleHTTPOpen. The server calls them with the requests a browser sends to the module's
// page; they answer on the channel they are given.
#pragma once

#include <stdint.h>

#include "platform/nl_module.h"
#include "platform/nl_object.h"
#include "vmi/vmi_types.h"

NL_EXTERN_C_BEGIN

// A request for the module: the channel to answer on, the request's text (the path of a GET
// whose path holds "/?command", the body of a POST) and the user data of the record.
typedef void (*opHTTPMethodFn)(vmiHTTPChannelP channel, const char *text, void *userData);

// Three pointers: the GET and POST callbacks (either may be NULL: the request is then refused
// with a message page) and the user data handed to both.
typedef struct opHTTPChannelCallbacksS {
    opHTTPMethodFn getFn;
    opHTTPMethodFn postFn;
    void *userData;
} opHTTPChannelCallbacks;
typedef const opHTTPChannelCallbacks *opHTTPChannelCallbacksCP;

// Opens a channel of the module on the port (0: one the host chooses) serving the files of the
// directory, when HTTP visualisation is on for the module's root. The module's "record" and
// "replay" parameters, when it declares them, record its requests to a file or replay them from
// one, in which case no socket is opened.
void opiModuleHTTPOpen(nlModuleP module, opHTTPChannelCallbacksCP callbacks, uint32_t port,
                       const char *directory);
NL_EXTERN_C_END
