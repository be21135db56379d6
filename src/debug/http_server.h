// The HTTP visualisation server: models (modules, intercept libraries and peripheral programs)
// open channels, each a TCP port on 127.0.0.1 that serves static files from the model's
// directories and hands "/?command" and POST requests to the model's callbacks, which answer
// through the append-and-send calls below. Polled from the simulation loop; never waits for a
// client longer than a short read timeout.
#pragma once

#include <cstdint>

#include "platform/nl_object.h"
#include "vmi/ext/extern_handles.h"
#include "vmi/vmi_types.h"

// A channel is the record behind the models' vmiHTTPChannelP.
typedef vmiHTTPChannelP HTTPChannelP;
// A module's or intercept library's callback: the channel, the request text (none for a GET
// without one) and the user data given at open.
typedef void (*HTTPMethodFn)(HTTPChannelP channel, const char *text, void *userData);

// The channels of one root module.
HTTPObjectP HTTPObjectNew(void);
// Serves what is ready on every channel of the object.
void HTTPPoll(HTTPObjectP object);
// Removes every channel (ending record and replay) and frees the object.
void HTTPDelete(HTTPObjectP object);

// Opening: the new channel, or none when HTTP visualisation is off for the owner. Port 0 lets
// the host choose; the port is announced (message or port file).
HTTPChannelP HTTPHostOpen(nlModuleP module, uint32_t port, const char *directory,
                          recStateP recState, bool recording, bool replaying, HTTPMethodFn get,
                          HTTPMethodFn post, void *userData);
HTTPChannelP HTTPInterceptOpen(vmiosObjectP library, vmiHTTPGetFn get, vmiHTTPPostFn post,
                               void *userData, Uns32 port, const char *directory);
// For a peripheral program the callbacks, the request buffer and the user data are addresses
// in the program's memory.
HTTPChannelP HTTPPSEOpen(vmiProcessorP peripheral, uint32_t port, const char *directory,
                         recStateP recState, bool recording, bool replaying, uint64_t get,
                         uint64_t post, uint64_t bufferAddress, uint32_t bufferSize,
                         uint64_t userData);
uint32_t HTTPPSEChannelHandle(HTTPChannelP channel);
// The channel of that id among the peripheral's root module's channels; an unknown id is fatal.
HTTPChannelP HTTPPSEChannelByHandle(vmiProcessorP peripheral, uint32_t id);

// Building and sending a reply.
void HTTPAppendBuffer(HTTPChannelP channel, const char *text);
void HTTPTruncateBuffer(HTTPChannelP channel, uint32_t count);
// Sends the reply buffer as "application/json" and empties it.
void HTTPSend(HTTPChannelP channel);
// The channel is removed after its current connection.
void HTTPClose(HTTPChannelP channel);
