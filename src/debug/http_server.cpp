// The HTTP server's channels: opening with the port announcement, polling the sockets, the
// calls through which models build and send replies, and removal.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "common/env.h"
#include "common/log.h"
#include "common/message.h"
#include "common/strings.h"
#include "debug/http_internal.h"
#include "vmi/ext/http_extern.h"

namespace {

// A request header is read up to its blank line or this many bytes.
constexpr size_t HEADER_LIMIT = 1152;
// No client can hold the simulation, which polls the sockets without waiting: a connection that
// sends nothing is closed after IDLE_LIMIT_MS (browsers open such connections in advance); once a
// request has begun, what has come of it by REQUEST_LIMIT_MS is served as it is (a body trickled
// in is bounded in time as well as in size); a reply may wait SEND_LIMIT_MS in all for the
// client to take it; a channel keeps at most MAX_CONNECTIONS, and a new one pushes out the oldest.
constexpr uint64_t IDLE_LIMIT_MS = 5000;
constexpr uint64_t REQUEST_LIMIT_MS = 2000;
constexpr uint64_t SEND_LIMIT_MS = 2000;
constexpr size_t MAX_CONNECTIONS = 16;
constexpr int LISTEN_BACKLOG = 32;
// In test mode a fixed port other than this one is reported as an error, though the channel is
// still opened on it; port 0 passes without a message.
constexpr uint32_t TEST_MODE_PORT = 8765;
// Given as the event type when a recording channel goes through a poll without having recorded a
// request.
constexpr uint32_t HTTP_REPLAY_EVENT = 79;

// The header of a replayed event as the record and replay files hold it.
struct replayEvent {
    // HTTPExtReplayEvent fills this header through a cast pointer, so the order and widths of the
    // fields must stay as they are: 8 bytes of time, then two 4-byte words, 16 bytes in all
    // without padding.
    double time;
    uint32_t type;
    uint32_t bytes;
};

// The owner travels as an untyped pointer, and only the kind says what it points to. The casts
// here and in the two functions below are right only if the caller passes the kind that matches
// its owner.
HTTPObjectS *objectOf(httpOwner kind, void *owner) {
    switch (kind) {
    case httpOwner::MODULE:
        return HTTPextModuleObject(static_cast<nlModuleP>(owner));
    case httpOwner::INTERCEPT:
        return HTTPextInterceptObject(static_cast<vmiosObjectP>(owner));
    case httpOwner::PSE:
        return HTTPextPSEObject(static_cast<vmiProcessorP>(owner));
    }
    return nullptr;
}

// Asked before anything else when a channel is opened; false makes the open return no channel,
// without a message.
bool enabledFor(httpOwner kind, void *owner) {
    switch (kind) {
    case httpOwner::MODULE:
        return HTTPextModuleEnabled(static_cast<nlModuleP>(owner));
    case httpOwner::INTERCEPT:
        return HTTPextInterceptEnabled(static_cast<vmiosObjectP>(owner));
    case httpOwner::PSE:
        return HTTPextPSEEnabled(static_cast<vmiProcessorP>(owner));
    }
    return false;
}

// May return null, which channelNew turns into an empty name before building a string from it.
const char *nameOf(httpOwner kind, void *owner) {
    switch (kind) {
    case httpOwner::MODULE:
        return HTTPextModuleName(static_cast<nlModuleP>(owner));
    case httpOwner::INTERCEPT:
        return HTTPextInterceptName(static_cast<vmiosObjectP>(owner));
    case httpOwner::PSE:
        return HTTPextPSEName(static_cast<vmiProcessorP>(owner));
    }
    return nullptr;
}

// Writes the port to "<prefix>.<legal name>.txt" through a temporary file.
void writePortFile(const char *prefix, const std::string &name, uint32_t port) {
    std::vector<char> legal(4097);
    strLegalFileName(name.c_str(), legal.data(), legal.size());
    std::string base = std::string(prefix) + "." + legal.data();
    std::string temporary = base + ".tmp";
    std::string final = base + ".txt";
    FILE *file = fopen(temporary.c_str(), "w");
    if (!file) {
        iMessage("W", "HTTP_FOPF", "Failed to open file '%s' for writing", temporary.c_str());
        return;
    }
    fprintf(file, "%u", port);
    // The close flushes the number to disk before the rename, so a program waiting for the ".txt"
    // name finds either no new file or a whole one, never a partly written number.
    fclose(file);
    rename(temporary.c_str(), final.c_str());
    iMessage("I", "HTTP_PF", "Model '%s' writing file '%s' containing port number %u", name.c_str(),
             final.c_str(), port);
}

// Needs the final port, so it runs after openSocket has replaced a requested 0 by the real number.
// A prefix from the environment takes precedence; test mode and the message setting fall back to a
// fixed prefix, and otherwise the port is only logged.
void announcePort(const vmiHTTPChannelS *channel) {
    if (const char *prefix = iGetEnvString(CORVANE_HTTP_PORT_FILE)) {
        writePortFile(prefix, channel->name, channel->port);
    } else if (iMessagePlimmInfo() || tmTestMode()) {
        writePortFile("INFRA.portnumber", channel->name, channel->port);
    } else {
        iMessage("I", "HTTP_PORT", "'%s' listening on port %u", channel->name.c_str(),
                 channel->port);
    }
}

// The listening socket: loopback only, so that no other host reaches the models' callbacks.
void openSocket(vmiHTTPChannelS *channel) {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        iMessage("F", "HTTP_NOS", "Unable to creat a socket for HTTP");
        return;
    }
    int on = 1;
    // Lets a new run bind a fixed port again while connections of the previous run still linger in
    // TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(channel->port));
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) < 0) {
        // The error is saved first because close may overwrite errno before the message is built.
        int error = errno;
        close(fd);
        iMessage("F", "HTTP_BER", "Error bind(): errno=%d (%s)\n", error, strerror(error));
        return;
    }
    socklen_t size = sizeof address;
    // With port 0 the kernel picks the port during bind, so the number must be read back before it
    // can be announced or compared with later opens.
    if (getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size) < 0) {
        int error = errno;
        close(fd);
        iMessage("F", "HTTP_AGS", "Failed to get server socket information: %s", strerror(error));
        return;
    }
    channel->port = ntohs(address.sin_port);
    // Listening at once lets a client connect as soon as the port is announced; it is served
    // from the next poll. The queue holds what a browser opens at once between two polls.
    listen(fd, LISTEN_BACKLOG);
    channel->listenFd = fd;
}

// Common path of the three open functions. It returns null when the owner is not enabled, has no
// object or gets no socket; otherwise the channel is already linked into its object. The callers
// fill in the callbacks afterwards, which is in time because requests are served only from
// HTTPPoll.
HTTPChannelP channelNew(httpOwner kind, void *owner, uint32_t port, const char *directory,
                        recStateP recState, bool recording, bool replaying) {
    if (!enabledFor(kind, owner)) {
        return nullptr;
    }
    HTTPObjectS *object = objectOf(kind, owner);
    if (!object) {
        return nullptr;
    }
    const char *ownerName = nameOf(kind, owner);
    std::string name = ownerName ? ownerName : "";
    if (port) {
        // A clash is only reported here and the open goes on; whether the port can really be taken
        // is decided by bind. The scan covers the channels of this object alone.
        for (vmiHTTPChannelS *c = object->first; c; c = c->next) {
            if (c->port == port) {
                iMessage("E", "HTTP_PNIU",
                         "'%s' is trying to open HTTP port number %u which is already being "
                         "used by '%s'",
                         name.c_str(), port, c->name.c_str());
                break;
            }
        }
        if (tmTestMode() && port != TEST_MODE_PORT) {
            iMessage("E", "HTTP_PNSP",
                     "'%s' is trying to open HTTP fixed port number %u in test mode", name.c_str(),
                     port);
        }
    }
    auto *channel = new vmiHTTPChannelS{};
    channel->object = object;
    // The number is used up even if the socket then fails to open, so a later channel gets a
    // higher one.
    channel->id = object->nextId++;
    channel->port = port;
    channel->listenFd = -1;
    channel->connFd = -1;
    channel->kind = kind;
    channel->owner = owner;
    channel->recState = recState;
    channel->recording = recording;
    channel->replaying = replaying;
    channel->name = name;
    channel->directory = directory ? directory : "";
    channel->reply.reserve(128);
    // A replaying channel gets no socket: its requests come from the replay file through
    // pollReplay. Both descriptors stay -1, so HTTPPoll must leave it out of the watched set, and
    // httpSendBytes drops the replies its callbacks produce.
    if (replaying) {
        channel->next = object->first;
        object->first = channel;
        httpTrace(object, "Service started by '%s' in replay mode\n", name.c_str());
        return channel;
    }
    openSocket(channel);
    if (channel->listenFd < 0) {
        // A plain delete is enough, since the channel has not been linked and holds no descriptor
        // yet.
        delete channel;
        return nullptr;
    }
    announcePort(channel);
    channel->next = object->first;
    object->first = channel;
    httpTrace(object, "Service started by '%s' on port %d, Listening fd=%d\n", name.c_str(),
              channel->port, channel->listenFd);
    return channel;
}

// Erasing moves the later connections down by one, so a caller that loops by index must look at
// the same index again instead of advancing.
void closeConnection(vmiHTTPChannelS *channel, size_t index) {
    int fd = channel->connections[index].fd;
    httpTrace(channel->object, "Model '%s' closing fd=%d\n\n", channel->name.c_str(), fd);
    close(fd);
    channel->connections.erase(channel->connections.begin() + long(index));
}

void closeConnections(vmiHTTPChannelS *channel) {
    while (!channel->connections.empty()) {
        closeConnection(channel, 0);
    }
}

// Ends the channel's record and replay, unlinks and frees it. A peripheral program's channel
// shares its peripheral's record state with the peripheral's other inputs: the peripheral ends it.
void channelRemove(vmiHTTPChannelS *channel) {
    if (channel->recState && channel->kind != httpOwner::PSE) {
        if (channel->recording) {
            HTTPExtRecordClose(&channel->recState);
        }
        // The pointer is tested again because the record close above was given its address and may
        // have changed it.
        if (channel->replaying && channel->recState) {
            HTTPExtReplayClose(&channel->recState);
        }
    }
    HTTPObjectS *object = channel->object;
    // Walking the links instead of the channels lets the first channel be removed the same way as
    // one further down the list.
    for (vmiHTTPChannelS **link = &object->first; *link; link = &(*link)->next) {
        if (*link == channel) {
            *link = channel->next;
            break;
        }
    }
    // Must come before the delete, as the closing traces still use the channel's name and object.
    closeConnections(channel);
    if (channel->listenFd >= 0) {
        httpTrace(object, "Model '%s' closing listening port %d fd=%d\n", channel->name.c_str(),
                  channel->port, channel->listenFd);
        close(channel->listenFd);
    }
    delete channel;
}

// Waits for the connection of the reply until the reply's deadline; false when the client is too
// slow.
bool waitToSend(vmiHTTPChannelS *channel) {
    uint64_t now = httpNowMs();
    if (now >= channel->sendDeadlineMs) {
        return false;
    }
    pollfd p = {channel->connFd, POLLOUT, 0};
    return poll(&p, 1, int(channel->sendDeadlineMs - now)) > 0;
}

void acceptConnections(vmiHTTPChannelS *channel) {
    for (;;) {
        // Accepted sockets do not inherit the non-blocking mode of the listening one on Linux, so
        // it is asked for here; without it recv in receive could stop the simulation. The loop
        // goes on until the queue is empty or accept fails.
        int fd = accept4(channel->listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            int error = errno;
            // Nothing more to accept, or a client that gave up between the poll and the accept:
            // no failure of the server.
            if (error == EAGAIN || error == EWOULDBLOCK || error == ECONNABORTED ||
                error == EINTR) {
                return;
            }
            // Out of descriptors: those waiting are taken at a later poll.
            if (error == EMFILE || error == ENFILE || error == ENOBUFS || error == ENOMEM) {
                return;
            }
            iMessage("F", "HTTP_ACER", "Error accept(): errno=%d (%s)\n", error, strerror(error));
            return;
        }
        if (channel->connections.size() >= MAX_CONNECTIONS) {
            // New connections are appended at the end, so index 0 is the oldest. It is closed
            // without a reply, even if part of its request has arrived.
            closeConnection(channel, 0);
        }
        // The connection starts with the idle deadline; receive replaces it at the first byte. Its
        // data is first read at a later poll.
        channel->connections.push_back(
            {fd, std::string(), 0, 0, httpNowMs() + IDLE_LIMIT_MS, false});
        httpTrace(channel->object, "Model '%s' connected. Listening fd=%d Connected fd=%d\n",
                  channel->name.c_str(), channel->listenFd, fd);
    }
}

// Takes what the client has sent, without waiting; true when the request is complete (or the
// client has stopped sending).
bool receive(httpConnection &c) {
    for (;;) {
        // While the header is open, fewer than HEADER_LIMIT bytes are held, so this is at least 1.
        // Once the body has made the request longer than that the subtraction wraps, but then the
        // value is replaced below.
        size_t want = HEADER_LIMIT - c.received.size();
        if (c.headerEnd) {
            // For a 200-byte header and a 500-byte body the whole is 700; with 450 bytes held, 250
            // more are asked for. Body bytes that came along with the header are already counted,
            // and a body length of 0 ends the request here.
            size_t whole = c.headerEnd + c.bodyLength;
            if (c.received.size() >= whole) {
                return true;
            }
            want = whole - c.received.size();
        }
        char buffer[4096];
        ssize_t n = recv(c.fd, buffer, want < sizeof buffer ? want : sizeof buffer, 0);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        // As at least one byte was asked for, 0 means the client has closed its side. That and a
        // real error both end the request, and what was received is still served.
        if (n <= 0) {
            return true;
        }
        // The request time runs from the first byte and is not extended by later ones: a client
        // accepted at 0 ms that first sends at 4900 ms has until 6900 ms.
        if (!c.started) {
            c.started = true;
            c.deadlineMs = httpNowMs() + REQUEST_LIMIT_MS;
        }
        size_t before = c.received.size();
        c.received.append(buffer, size_t(n));
        if (!c.headerEnd) {
            // The search goes back three bytes so that a blank line split between two reads is
            // found. With 100 bytes held that end in "\r\n\r" and a "\n" arriving next, it starts
            // at 97, matches there and sets headerEnd to 101.
            size_t from = before > 3 ? before - 3 : 0;
            size_t blank = c.received.find("\r\n\r\n", from);
            if (blank != std::string::npos || c.received.size() >= HEADER_LIMIT) {
                // Without a blank line the header is cut at the limit and handled as if it ended
                // there, so headerEnd is nonzero from here on and the body phase begins.
                c.headerEnd = blank != std::string::npos ? blank + 4 : HEADER_LIMIT;
                c.bodyLength = httpAnnouncedBody(c.received.data(), c.headerEnd);
            }
        }
    }
}

// Serves the connection's request (what has come of it) and closes the connection, whether or
// not the reply could be sent.
void serveConnection(vmiHTTPChannelS *channel, size_t index) {
    // A copy is taken because the request is processed by code outside this function; the text and
    // body handed over do not depend on the channel's vector staying put.
    httpConnection c = channel->connections[index];
    if (!c.received.empty()) {
        // If time ran out before the header was complete, everything received counts as header and
        // the body is empty.
        size_t header = c.headerEnd ? c.headerEnd : c.received.size();
        std::string text = c.received.substr(0, header);
        std::string body = c.received.substr(header);
        channel->connFd = c.fd;
        channel->sendDeadlineMs = httpNowMs() + SEND_LIMIT_MS;
        httpProcessRequest(channel, text.data(), text.size(), body);
        channel->connFd = -1;
    }
    // The connection is looked up again by descriptor, so the close does not rely on the index
    // still being right after the callbacks have run.
    for (size_t i = 0; i < channel->connections.size(); i++) {
        if (channel->connections[i].fd == c.fd) {
            closeConnection(channel, i);
            return;
        }
    }
}

// Reads from every connection that is ready, serves each complete request and those whose time
// is up, and closes connections that stayed idle.
void serveConnections(vmiHTTPChannelS *channel, const std::vector<int> &ready) {
    for (size_t i = 0; i < channel->connections.size();) {
        httpConnection &c = channel->connections[i];
        bool complete = false;
        for (int fd : ready) {
            if (fd == c.fd) {
                complete = receive(c);
            }
        }
        // An incomplete request waits until its deadline. Past it, serveConnection answers with
        // what has arrived, or just closes if nothing has.
        if (!complete && httpNowMs() < c.deadlineMs) {
            i++;
            continue;
        }
        serveConnection(channel, i);
    }
}

void pollReplay(HTTPObjectS *object) {
    for (vmiHTTPChannelS *c = object->first, *next; c; c = next) {
        next = c->next;
        if (!c->replaying || !c->recState) {
            continue;
        }
        replayEvent event = {};
        // One byte more than the replay call may fill, so the terminator below fits even when the
        // event has the full HEADER_LIMIT bytes.
        std::vector<char> buffer(HEADER_LIMIT + 1);
        if (!HTTPExtReplayEvent(c->recState, reinterpret_cast<recEventP>(&event), buffer.data(),
                                uint32_t(HEADER_LIMIT))) {
            continue;
        }
        // The length comes from the file, so it is cut to the buffer's size before it is used as
        // an index. Events without data are skipped.
        uint32_t bytes = event.bytes < HEADER_LIMIT ? event.bytes : uint32_t(HEADER_LIMIT);
        if (!bytes) {
            continue;
        }
        buffer[bytes] = 0;
        httpTrace(object, "Model '%s' received replay %u bytes data\n", c->name.c_str(), bytes);
        httpProcessRequest(c, buffer.data(), bytes);
    }
}

// Reports the bytes shown by a trace, escaping what would disturb the log.
std::string shown(const char *data, size_t length) {
    std::string text;
    for (size_t i = 0; i < length; i++) {
        auto c = static_cast<unsigned char>(data[i]);
        if (c == '\t') {
            text += "\\t";
        } else if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == 0 || (c >= 27 && c <= 126)) {
            text.push_back(char(c));
        } else if (c >= 127) {
            text.push_back('-');
        } else {
            text.push_back('^');
            text.push_back(char(c + 64));
        }
    }
    return text;
}

} // namespace

// Costs only a test when tracing is off, so callers need not check the flag themselves, though
// their arguments are still evaluated.
void httpTrace(const HTTPObjectS *object, const char *format, ...) {
    if (!object || !object->trace) {
        return;
    }
    va_list ap;
    va_start(ap, format);
    char *text = nullptr;
    if (vasprintf(&text, format, ap) < 0) {
        // After a failed vasprintf the pointer's content is undefined, so it is reset to keep it
        // from being printed or freed.
        text = nullptr;
    }
    va_end(ap);
    if (text) {
        iPrintf("HTTP: %s", text);
        free(text);
    }
}

// ---------------------------------------------------------------------------------------------
// Replies.

uint64_t httpNowMs(void) {
    // The monotonic clock is used because the deadlines are compared with it: setting the wall
    // clock must not expire or prolong them.
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return uint64_t(t.tv_sec) * 1000 + uint64_t(t.tv_nsec) / 1000000;
}

// Sends everything or gives up: partial sends continue from where they stopped, and a full socket
// buffer is waited for until the request's deadline. Returns false with no client, as in replay,
// so callbacks can run unchanged there.
bool httpSendBytes(vmiHTTPChannelS *channel, const void *data, size_t length) {
    if (channel->connFd < 0) {
        return false;
    }
    HTTPObjectS *object = channel->object;
    httpTrace(object, "Model '%s' sending %zu bytes:\n", channel->name.c_str(), length);
    if (object->trace) {
        // Up to 64 bytes are shown whole; a longer block is cut to its first 64 and marked "..."
        // unless the trace is verbose. Only the log is cut, not what is sent.
        size_t limit = object->verbose || length <= 64 ? length : 64;
        iPrintf("HTTP: CONTENTS:%s%s\n", shown(static_cast<const char *>(data), limit).c_str(),
                limit < length ? "..." : "");
    }
    auto *bytes = static_cast<const char *>(data);
    size_t sent = 0;
    while (sent < length) {
        // A client that has gone away must not end the process with SIGPIPE.
        ssize_t n = send(channel->connFd, bytes + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += size_t(n);
            continue;
        }
        if (n < 0 && (errno == EINTR ||
                      ((errno == EAGAIN || errno == EWOULDBLOCK) && waitToSend(channel)))) {
            continue;
        }
        int error = n < 0 ? errno : EPIPE;
        // Still seeing "would block" here means that the wait ended without room in the socket, so
        // it is reported as a timeout.
        if (error == EAGAIN || error == EWOULDBLOCK) {
            error = ETIMEDOUT;
        }
        if (object->trace) {
            iMessage("W", "HTTP_DISC", "Disconnected. socketSend errno=%d (%s)", error,
                     strerror(error));
        }
        // Nothing more is sent on it; the connection is closed once its request is served.
        channel->connFd = -1;
        return false;
    }
    httpTrace(object, "Model '%s' sent %zu bytes\n", channel->name.c_str(), length);
    return true;
}

namespace {

const char *reasonPhrase(uint32_t status) {
    switch (status) {
    case HTTP_OK:
        return "OK";
    case HTTP_BAD_REQUEST:
        return "Bad Request";
    case HTTP_FORBIDDEN:
        return "Forbidden";
    case HTTP_NOT_FOUND:
        return "Not Found";
    case HTTP_NOT_ALLOWED:
        return "Method Not Allowed";
    case HTTP_NOT_IMPLEMENTED:
        return "Not Implemented";
    // Any status not listed gets this phrase, while httpSendHeader still sends the number it was
    // given.
    default:
        return "Internal Server Error";
    }
}

} // namespace

// Must be sent before the body, with the body's exact byte count. "Connection: close" matches
// serveConnection, which serves one request per connection.
void httpSendHeader(vmiHTTPChannelS *channel, uint32_t status, uint32_t length,
                    const char *contentType) {
    char header[256];
    int n = snprintf(header, sizeof header,
                     "HTTP/1.1 %u %s\r\nConnection: close\r\nContent-Length:%u\r\n"
                     "Content-Type:%s\r\n\r\n",
                     status, reasonPhrase(status), length, contentType);
    httpSendBytes(channel, header, size_t(n));
}

// Builds the page in the channel's reply buffer, so text a model had appended but not sent is
// discarded. The length is taken after escaping, since "<" grows from one byte to four.
void httpMessagePage(vmiHTTPChannelS *channel, uint32_t status, const std::string &message) {
    channel->reply = "<html lang='en'>\r\n<body>\r\n<h1>";
    // The message may repeat a request path: it is escaped for the page.
    for (char c : message) {
        switch (c) {
        case '<':
            channel->reply += "&lt;";
            break;
        case '>':
            channel->reply += "&gt;";
            break;
        case '&':
            channel->reply += "&amp;";
            break;
        case '\'':
            channel->reply += "&#39;";
            break;
        case '"':
            channel->reply += "&quot;";
            break;
        default:
            channel->reply.push_back(c);
        }
    }
    channel->reply += "</h1>\r\n</body>\r\n</html>\r\n\r\n";
    httpSendHeader(channel, status, uint32_t(channel->reply.size()), "text/html");
    httpSendBytes(channel, channel->reply.data(), channel->reply.size());
    channel->reply.clear();
}

// ---------------------------------------------------------------------------------------------
// The object and opening.

HTTPObjectP HTTPObjectNew(void) {
    auto *object = new HTTPObjectS{};
    // Ids start at 1 because HTTPPSEChannelHandle uses 0 for "no channel".
    object->nextId = 1;
    uint32_t trace = iGetEnvUns32(CORVANE_HTTP_TRACE);
    object->trace = trace & 1;
    // Verbose needs both low bits: 1 gives short traces, 3 gives full ones, and 2 alone turns on
    // neither.
    object->verbose = (trace & 3) == 3;
    return object;
}

HTTPChannelP HTTPHostOpen(nlModuleP module, uint32_t port, const char *directory,
                          recStateP recState, bool recording, bool replaying, HTTPMethodFn get,
                          HTTPMethodFn post, void *userData) {
    HTTPChannelP channel =
        channelNew(httpOwner::MODULE, module, port, directory, recState, recording, replaying);
    if (channel) {
        channel->get = get;
        channel->post = post;
        channel->userData = userData;
    }
    return channel;
}

HTTPChannelP HTTPInterceptOpen(vmiosObjectP library, vmiHTTPGetFn get, vmiHTTPPostFn post,
                               void *userData, Uns32 port, const char *directory) {
    HTTPChannelP channel =
        channelNew(httpOwner::INTERCEPT, library, port, directory, nullptr, false, false);
    if (channel) {
        channel->get = get;
        channel->post = post;
        channel->userData = userData;
    }
    return channel;
}

// The callbacks go into fields of their own, as they are addresses in the simulated program and
// cannot be called as host functions.
HTTPChannelP HTTPPSEOpen(vmiProcessorP peripheral, uint32_t port, const char *directory,
                         recStateP recState, bool recording, bool replaying, uint64_t get,
                         uint64_t post, uint64_t bufferAddress, uint32_t bufferSize,
                         uint64_t userData) {
    HTTPChannelP channel =
        channelNew(httpOwner::PSE, peripheral, port, directory, recState, recording, replaying);
    if (channel) {
        channel->pseGet = get;
        channel->psePost = post;
        channel->bufferAddress = bufferAddress;
        channel->bufferSize = bufferSize;
        channel->pseUserData = userData;
    }
    return channel;
}

// A peripheral program refers to its channel by this number instead of a host pointer;
// HTTPPSEChannelByHandle turns it back.
uint32_t HTTPPSEChannelHandle(HTTPChannelP channel) { return channel ? channel->id : 0; }

HTTPChannelP HTTPPSEChannelByHandle(vmiProcessorP peripheral, uint32_t id) {
    HTTPObjectS *object = HTTPextPSEObject(peripheral);
    for (vmiHTTPChannelS *c = object ? object->first : nullptr; c; c = c->next) {
        if (c->id == id) {
            return c;
        }
    }
    iMessage("F", "HTTP_CNF", "Invalid HHTP channel (%u)", id);
    return nullptr;
}

// ---------------------------------------------------------------------------------------------
// What models call.

void HTTPAppendBuffer(HTTPChannelP channel, const char *text) {
    if (!channel || !text) {
        return;
    }
    httpTrace(channel->object, "Model '%s' API appends HTTP text:%s\n", channel->name.c_str(),
              text);
    channel->reply += text;
}

void HTTPTruncateBuffer(HTTPChannelP channel, uint32_t count) {
    if (!channel) {
        return;
    }
    httpTrace(channel->object, "Model '%s' API removes %u characters\n", channel->name.c_str(),
              count);
    // Asking for more than the buffer holds empties it: from 10 characters, a count of 3 leaves 7,
    // and 12 leaves none.
    channel->reply.resize(count < channel->reply.size() ? channel->reply.size() - count : 0);
}

void HTTPSend(HTTPChannelP channel) {
    if (!channel) {
        return;
    }
    httpTrace(channel->object, "Model '%s' API sends the assembled %zu characters\n",
              channel->name.c_str(), channel->reply.size());
    httpSendHeader(channel, HTTP_OK, uint32_t(channel->reply.size()), "application/json");
    httpSendBytes(channel, channel->reply.data(), channel->reply.size());
    // Cleared even if the client was gone, so the next request does not start with this reply's
    // text.
    channel->reply.clear();
}

// Only sets a flag. The channel is freed later by HTTPPoll, so a callback may close its own
// channel and still return through code that uses it.
void HTTPClose(HTTPChannelP channel) {
    if (channel) {
        channel->closeRequested = true;
    }
}

// ---------------------------------------------------------------------------------------------
// Polling and the end.

void HTTPPoll(HTTPObjectP object) {
    if (!object || !object->first) {
        return;
    }
    // A channel whose model asked for its removal while no client was connected goes now.
    for (vmiHTTPChannelS *c = object->first, *next; c; c = next) {
        // Read before the removal, which frees the channel.
        next = c->next;
        if (c->closeRequested && c->connections.empty()) {
            channelRemove(c);
        }
    }
    std::vector<pollfd> watched;
    // Runs parallel to watched: entry i names the channel that socket i belongs to. Each channel's
    // sockets lie next to each other, which the serving loop relies on to handle them as one
    // group.
    std::vector<vmiHTTPChannelS *> owners;
    bool waiting = false;
    for (vmiHTTPChannelS *c = object->first; c; c = c->next) {
        if (c->replaying) {
            continue;
        }
        watched.push_back({c->listenFd, POLLIN, 0});
        owners.push_back(c);
        for (const httpConnection &connection : c->connections) {
            watched.push_back({connection.fd, POLLIN, 0});
            owners.push_back(c);
        }
        // Remembers that some client is connected, so the serving loop runs even with no socket
        // ready; otherwise idle and unfinished connections would not be timed out.
        waiting = waiting || !c->connections.empty();
    }
    int ready = watched.empty() ? 0 : poll(watched.data(), watched.size(), 0);
    // Replay advances only in polls where no live socket is ready, which includes an object that
    // has replaying channels alone.
    if (ready <= 0) {
        pollReplay(object);
    }
    if (ready > 0 || waiting) {
        // Each channel in turn: the connections of its sockets that are ready, and those whose
        // time is up.
        for (size_t i = 0; i < watched.size();) {
            vmiHTTPChannelS *c = owners[i];
            std::vector<int> readable;
            bool accept = false;
            for (; i < watched.size() && owners[i] == c; i++) {
                if (!watched[i].revents) {
                    continue;
                }
                if (watched[i].fd == c->listenFd) {
                    accept = true;
                } else {
                    readable.push_back(watched[i].fd);
                }
            }
            // Existing connections are served before new ones are accepted. Accepting may close
            // the oldest, and the kernel can give its descriptor number to the newcomer, which the
            // readable list would then wrongly match.
            serveConnections(c, readable);
            if (accept) {
                acceptConnections(c);
            }
            // By now i has moved past this channel's entries, so the freed pointer left in owners
            // is not looked at through again.
            if (c->closeRequested && c->connections.empty()) {
                channelRemove(c);
            }
        }
    }
    for (vmiHTTPChannelS *c = object->first; c; c = c->next) {
        if (!c->recording || !c->recState) {
            continue;
        }
        // A recording channel thus notes each poll that reaches this point, with a null event when
        // no request was recorded. The flag is reset for the next poll.
        if (c->recordedThisPoll) {
            c->recordedThisPoll = false;
        } else {
            HTTPExtRecordNullEvent(c->recState, HTTP_REPLAY_EVENT);
        }
    }
}

void HTTPDelete(HTTPObjectP object) {
    if (!object) {
        return;
    }
    // Ends because channelRemove unlinks the channel it is given, so the head moves on each time.
    while (object->first) {
        channelRemove(object->first);
    }
    delete object;
}
