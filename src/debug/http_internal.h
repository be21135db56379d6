// The records of the HTTP server and the helpers its files share.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "debug/http_server.h"

enum class httpOwner : uint8_t { MODULE, INTERCEPT, PSE };

struct HTTPObjectS {
    vmiHTTPChannelS *first; // newest first
    uint32_t nextId;
    bool trace;
    bool verbose;
};

// One client connection of a channel; it carries one request. Several are served at once, so
// that a client that connects and sends nothing holds no one else up.
struct httpConnection {
    int fd;
    std::string received;  // the request header, then what has come of the body
    size_t headerEnd;      // 0 until the header is complete
    uint32_t bodyLength;   // bytes of body the header announced
    uint64_t deadlineMs;   // when the connection is given up (idle) or its request taken as it is
    bool started;          // a first byte has come
};

struct vmiHTTPChannelS {
    vmiHTTPChannelS *next;
    HTTPObjectS *object;
    uint32_t id;
    uint32_t port;
    int listenFd;
    // The connection whose request is being served: replies go there (-1 when none).
    int connFd;
    // Until when a reply may wait for the client to take it.
    uint64_t sendDeadlineMs;
    std::vector<httpConnection> connections; // oldest first
    httpOwner kind;
    void *owner; // nlModuleP, vmiosObjectP or vmiProcessorP by kind
    recStateP recState;
    // Modules and intercept libraries.
    HTTPMethodFn get, post;
    void *userData;
    // Peripheral programs: addresses in the program's memory.
    uint64_t pseGet, psePost, bufferAddress, pseUserData;
    uint32_t bufferSize;
    std::string name;
    std::string directory;
    std::string reply;
    bool closeRequested;
    bool recording;
    bool replaying;
    bool recordedThisPoll;
};

// Statuses of replies.
constexpr uint32_t HTTP_OK = 200;
constexpr uint32_t HTTP_BAD_REQUEST = 400;
constexpr uint32_t HTTP_FORBIDDEN = 403;
constexpr uint32_t HTTP_NOT_FOUND = 404;
constexpr uint32_t HTTP_NOT_ALLOWED = 405;
constexpr uint32_t HTTP_SERVER_ERROR = 500;
constexpr uint32_t HTTP_NOT_IMPLEMENTED = 501;

// Traces, each line with the prefix "HTTP: ".
void httpTrace(const HTTPObjectS *object, const char *format, ...)
    __attribute__((format(printf, 2, 3)));

// Replies.
void httpSendHeader(vmiHTTPChannelS *channel, uint32_t status, uint32_t length,
                    const char *contentType);
bool httpSendBytes(vmiHTTPChannelS *channel, const void *data, size_t length);
// Sends the message in a small HTML page with the status, then empties the reply buffer.
void httpMessagePage(vmiHTTPChannelS *channel, uint32_t status, const std::string &message);

// Milliseconds of a monotonic clock.
uint64_t httpNowMs(void);

// Request handling (http_request.cpp).
// Serves one request: the header text and, for a POST from a client, the body that came (a
// replayed POST takes its body from the replay).
void httpProcessRequest(vmiHTTPChannelS *channel, const char *text, size_t length,
                        const std::string &body = std::string());
// The body length a request header announces: the Content-Length of a POST when it is valid,
// otherwise 0 (the request is served without waiting for a body).
uint32_t httpAnnouncedBody(const char *text, size_t length);

// Static files (http_files.cpp).
// Decodes the request path (percent escapes; the query and fragment dropped) into the names of
// its parts below a served directory. False for a path that could name anything outside one:
// not starting with '/', holding "..", a NUL, a backslash or a bad escape.
bool httpSplitPath(const std::string &path, std::vector<std::string> &parts);
enum class httpFound : uint8_t { FILE, MISSING, OUTSIDE };
// Looks the parts up below the directory: FILE with the real path of a regular file inside it;
// OUTSIDE when a symbolic link leads out of it.
httpFound httpLookUnder(const std::string &directory, const std::vector<std::string> &parts,
                        std::string &resolved);
// Serves the request path of a GET from the owner's directories.
void httpServeFile(vmiHTTPChannelS *channel, const std::string &path);
// The content type of a file by its name's ending.
const char *httpContentType(const std::string &file);
