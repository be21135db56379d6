// Requests of the HTTP server: the request line and header fields, the dispatch of commands and
// POST bodies to the model's callbacks, and the reading of POST bodies.
#include <strings.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/message.h"
#include "debug/http_internal.h"
#include "pse/pse.h"
#include "vmi/ext/http_extern.h"

namespace {

// Request headers and POST bodies are both recorded under this type, so only their order tells
// them apart: a header first, then its body if it has one.
constexpr uint32_t HTTP_REPLAY_EVENT = 79;
// The largest POST body taken; a longer Content-Length is refused before anything is read.
constexpr uint64_t BODY_LIMIT = 1u << 20;

// The values index methodNames and are walked from OPTIONS to CONNECT by parseRequestLine, so both
// lists must keep the same order without gaps.
enum method : uint32_t {
    UNKNOWN,
    OPTIONS,
    GET,
    HEAD,
    POST,
    PUT,
    DELETE,
    TRACE,
    CONNECT,
};

// The null entry for UNKNOWN must not be used as text: methodMessageName handles that value before
// indexing, and parseRequestLine starts its search at OPTIONS.
const char *const methodNames[] = {nullptr, "OPTIONS", "GET",   "HEAD",   "POST",
                                   "PUT",   "DELETE",  "TRACE", "CONNECT"};

// Names for messages; the methods without one of their own are named by the method itself.
const char *methodMessageName(uint32_t m) {
    switch (m) {
    case UNKNOWN:
        return "http Unknown Type";
    case GET:
        return "http GET";
    case POST:
        return "http POST";
    case CONNECT:
        return "http CONNECT";
    default:
        return methodNames[m];
    }
}

// Each entry includes the colon and space, so a plain prefix comparison matches whole names ("TE:
// " does not match a longer name starting with TE) and the value is simply what follows the
// prefix.
const char *const fieldNames[] = {
    "Accept: ",
    "Accept-Charset: ",
    "Accept-Encoding: ",
    "Accept-Language: ",
    "Authorization: ",
    "Cache-Control: ",
    "Connection: ",
    "Content-Type: ",
    "Content-Length: ",
    "Cookie: ",
    "Date: ",
    "DNT: ",
    "Expect: ",
    "From: ",
    "Host: ",
    "If-Match: ",
    "If-Modified-Since: ",
    "If-None-Match: ",
    "If-Range: ",
    "If-Unmodified-Since: ",
    "Keep-Alive: ",
    "Max-Forwards: ",
    "Origin: ",
    "Pragma: ",
    "Proxy-Authorization: ",
    "Range: ",
    "Referer: ",
    "TE: ",
    "Trailer: ",
    "Transfer-Encoding: ",
    "UA-CPU: ",
    "User-Agent: ",
    "Upgrade: ",
    "Upgrade-Insecure-Requests: ",
    "Via: ",
    "Warning: ",
    "Sec-Fetch-Dest: ",
    "Sec-Fetch-User: ",
    "Sec-Fetch-Site: ",
    "Sec-Fetch-Mode: ",
    "sec-ch-ua: ",
    "sec-ch-ua-mobile: ",
    "sec-ch-ua-platform: ",
};
// Catches an entry lost or added by accident, such as two strings merged by a missing comma;
// change the number together with the table.
static_assert(sizeof fieldNames / sizeof fieldNames[0] == 43);

// What httpProcessRequest gathers from the header. Parts the client left out stay empty and the
// method stays UNKNOWN. Hosts is a list so that a repeated Host field cannot hide an earlier one:
// each value is checked.
struct request {
    uint32_t method = UNKNOWN;
    std::string methodText, path, version;
    std::string connection, contentLength, contentType;
    std::vector<std::string> hosts;
};

// The size is checked first, so a text shorter than the prefix is simply no match.
bool startsWithNoCase(const std::string &text, const char *prefix) {
    size_t n = strlen(prefix);
    return text.size() >= n && strncasecmp(text.data(), prefix, n) == 0;
}

// A header line of the form "name: value" whose name is an HTTP token: browsers send fields
// beyond the table above, which are accepted and ignored.
bool isFieldLine(const std::string &line) {
    size_t colon = line.find(':');
    if (colon == 0 || colon == std::string::npos) {
        return false;
    }
    for (size_t i = 0; i < colon; i++) {
        auto c = static_cast<unsigned char>(line[i]);
        // Control characters, spaces and bytes from 127 up are ruled out before strchr, which
        // would otherwise find a NUL at the end of its own list. A space before the colon
        // therefore fails the test, as does a continuation line that begins with a space.
        if (c <= ' ' || c >= 127 || strchr("()<>@,;:\\\"/[]?={}", c)) {
            return false;
        }
    }
    return true;
}

// The value of a header line whose field name is the given one (any case, any spacing after the
// colon); false for other lines.
bool fieldValue(const std::string &line, const char *name, std::string &value) {
    size_t n = strlen(name);
    // The colon must directly follow the name, so "Hostname: x" is not taken for "Host". The
    // length test comes first and keeps the index within the line.
    if (line.size() <= n || line[n] != ':' || strncasecmp(line.data(), name, n) != 0) {
        return false;
    }
    size_t start = line.find_first_not_of(" \t", n + 1);
    size_t end = line.find_last_not_of(" \t");
    // For a bare "Host:" nothing follows the colon and the value is "". That still counts as a
    // Host field, and loopbackHost then refuses it.
    value = start == std::string::npos ? "" : line.substr(start, end - start + 1);
    return true;
}

// Digits only and at least one of them: signs, spaces and the empty string are refused.
bool isDecimal(const std::string &text) {
    return !text.empty() && text.find_first_not_of("0123456789") == std::string::npos;
}

// A Host header naming this machine's loopback interface: localhost, 127.x.x.x or [::1], with
// or without a port. Any other name could be one that a web page had resolve to 127.0.0.1 (DNS
// rebinding), which would let that page reach the models.
bool loopbackHost(const std::string &value) {
    std::string host = value;
    std::string port;
    // The bracketed form is split at the closing bracket before looking for a port, because the
    // address itself holds colons. "[::1]:8080" gives host "::1" and port ":8080"; a lone ":" with
    // no digits after it is refused.
    if (!host.empty() && host[0] == '[') {
        size_t close = host.find(']');
        if (close == std::string::npos) {
            return false;
        }
        port = host.substr(close + 1);
        host = host.substr(1, close - 1);
        if (!port.empty() && (port[0] != ':' || !isDecimal(port.substr(1)))) {
            return false;
        }
        return host == "::1";
    }
    size_t colon = host.find(':');
    if (colon != std::string::npos) {
        // "localhost:8080" is cut to "localhost". A colon without a decimal port behind it is
        // refused, which also rejects an IPv6 address written without brackets.
        if (!isDecimal(host.substr(colon + 1))) {
            return false;
        }
        host.resize(colon);
    }
    if (!strcasecmp(host.c_str(), "localhost") || !strcasecmp(host.c_str(), "localhost.")) {
        return true;
    }
    // 127.a.b.c in plain decimal.
    int parts = 0;
    // Each pass takes the text up to the next dot. The loop also runs with the position at the
    // very end, so the empty part after a trailing dot is seen and refused: "127.0.0.1." fails.
    size_t at = 0;
    while (at <= host.size()) {
        size_t dot = host.find('.', at);
        std::string part = host.substr(at, dot == std::string::npos ? std::string::npos : dot - at);
        // The order of these tests matters: std::stoi throws on text without digits or on a number
        // out of range, and the digit and length tests rule out both before it runs.
        if (!isDecimal(part) || part.size() > 3 || std::stoi(part) > 255 ||
            (parts == 0 && part != "127")) {
            return false;
        }
        parts++;
        if (dot == std::string::npos) {
            break;
        }
        at = dot + 1;
    }
    return parts == 4;
}

// Either of CR and LF ends a line and empty lines are dropped, so CRLF makes one break, not two,
// and the blank line closing a header leaves no entry. A last line without an ending is kept.
std::vector<std::string> splitLines(const char *text, size_t length) {
    std::vector<std::string> lines;
    std::string line;
    for (size_t i = 0; i < length; i++) {
        char c = text[i];
        if (c == '\r' || c == '\n') {
            if (!line.empty()) {
                lines.push_back(line);
                line.clear();
            }
        } else {
            line.push_back(c);
        }
    }
    if (!line.empty()) {
        lines.push_back(line);
    }
    return lines;
}

// The request line; false when it has more than three parts.
bool parseRequestLine(const std::string &line, request &r) {
    std::vector<std::string> tokens;
    size_t i = 0;
    while (i < line.size()) {
        while (i < line.size() && line[i] == ' ') {
            i++;
        }
        size_t start = i;
        while (i < line.size() && line[i] != ' ') {
            i++;
        }
        if (i > start) {
            tokens.push_back(line.substr(start, i - start));
        }
    }
    // Runs of spaces count as one separator. Fewer than three parts are accepted and the missing
    // ones stay empty; a GET without a path is refused later, when httpSplitPath finds no leading
    // slash.
    if (tokens.size() > 3) {
        iMessage("E", "HTTP_MTP", "More than 3 parameters");
        return false;
    }
    if (!tokens.empty()) {
        r.methodText = tokens[0];
    }
    if (tokens.size() > 1) {
        r.path = tokens[1];
    }
    if (tokens.size() > 2) {
        r.version = tokens[2];
    }
    for (uint32_t m = OPTIONS; m <= CONNECT; m++) {
        if (startsWithNoCase(r.methodText, methodNames[m])) {
            r.method = m;
            return true;
        }
    }
    // An unknown method is not a failure of this function: r.method stays UNKNOWN and
    // httpProcessRequest answers it once the header fields and hosts have been checked.
    iMessage("W", "HTTP_MNF", "Method [%s] not recognised\n", r.methodText.c_str());
    return true;
}

// Hands the request to the model's callback; false when there is none or it could not be run.
bool dispatchToModel(vmiHTTPChannelS *channel, bool isPost, const char *text) {
    const char *kind = isPost ? "POST" : "GET";
    // Peripheral programs hold their callbacks as addresses in simulated memory, so the call goes
    // through pseHTTPMethodCall with the program's own buffer; the other owners have host
    // functions that are called directly.
    if (channel->kind == httpOwner::PSE) {
        uint64_t callback = isPost ? channel->psePost : channel->pseGet;
        if (!callback) {
            iMessage("W", "HTTP_NOCB", "no callback installed for %s in '%s'", kind,
                     channel->name.c_str());
            return false;
        }
        uint32_t bytes = 0;
        if (text) {
            // The count includes the terminating NUL, so "abc" needs 4 bytes. A text that does not
            // fit is reported and the count cut to the buffer size, which keeps the copy within
            // the program's buffer.
            bytes = uint32_t(strlen(text) + 1);
            if (bytes > channel->bufferSize) {
                iMessage("E", "HTTP_BOVR", "Data too large for buffer in '%s'",
                         channel->name.c_str());
                bytes = channel->bufferSize;
            }
        }
        return pseHTTPMethodCall(static_cast<vmiProcessorP>(channel->owner), callback,
                                 channel->pseUserData, channel->bufferAddress, text, channel->id,
                                 bytes);
    }
    HTTPMethodFn callback = isPost ? channel->post : channel->get;
    if (!callback) {
        iMessage("W", "HTTP_NOCB", "no callback installed for %s in '%s'", kind,
                 channel->name.c_str());
        return false;
    }
    callback(channel, text, channel->userData);
    return true;
}

// The body of a POST: what came from the client (fewer bytes when it stopped sending or ran out
// of time), or the next replayed event.
std::string readBody(vmiHTTPChannelS *channel, uint32_t length, const std::string &received) {
    std::string body;
    // In a replay the bytes come from the recording and the received argument is ignored. Without
    // a record state the body is empty.
    if (channel->replaying) {
        if (!channel->recState) {
            return body;
        }
        struct {
            double time;
            uint32_t type;
            uint32_t bytes;
        } event = {};
        // The extra byte keeps the buffer from being empty when the length is 0.
        std::vector<char> buffer(length + 1);
        HTTPExtReplayEvent(channel->recState, reinterpret_cast<recEventP>(&event), buffer.data(),
                           length);
        if (event.bytes != length) {
            iMessage("E", "HTTP_RPE", "Replay post error: expected:%u bytes, actual:%u", length,
                     event.bytes);
        }
        // Takes the smaller of the two counts: with 10 bytes expected, an event of 6 gives 6 bytes
        // and one of 12 gives 10, so the copy stays within the buffer.
        body.assign(buffer.data(), event.bytes < length ? event.bytes : length);
        return body;
    }
    // Bytes beyond the announced length are dropped; when fewer came, substr returns what there
    // is.
    return received.substr(0, length);
}

// A decimal Content-Length up to the body limit.
bool bodyLength(const std::string &text, uint32_t &length) {
    size_t start = text.find_first_not_of(' ');
    size_t end = text.find_last_not_of(' ');
    if (start == std::string::npos) {
        return false;
    }
    uint64_t value = 0;
    for (size_t i = start; i <= end; i++) {
        if (text[i] < '0' || text[i] > '9') {
            return false;
        }
        value = value * 10 + uint64_t(text[i] - '0');
        // Checked after each digit, so the value cannot overflow however long the text is.
        // "1048576" is accepted and "1048577" refused.
        if (value > BODY_LIMIT) {
            return false;
        }
    }
    length = uint32_t(value);
    return true;
}

// Validates the length, obtains the body, passes it to the model and then records it. A bad length
// is answered before readBody, so neither a recording nor a replay handles a body event for such a
// request.
void servePost(vmiHTTPChannelS *channel, const request &r, const std::string &received) {
    if (r.contentLength.empty()) {
        return;
    }
    uint32_t length = 0;
    if (!bodyLength(r.contentLength, length)) {
        httpMessagePage(channel, HTTP_BAD_REQUEST, "Bad Content-Length");
        return;
    }
    std::string body = readBody(channel, length, received);
    if (!dispatchToModel(channel, true, body.c_str())) {
        httpMessagePage(channel, HTTP_SERVER_ERROR, "Unable to post data");
    }
    // Recorded even when the callback failed, because a replay reads a body event before it
    // dispatches. Skipping one here would make the replay take the next request's header as this
    // body.
    if (channel->recording && channel->recState) {
        HTTPExtRecordEvent(channel->recState, HTTP_REPLAY_EVENT, body.data(),
                           uint32_t(body.size()));
    }
}

void serveGet(vmiHTTPChannelS *channel, const request &r) {
    // This test must precede the general one below, since the text it looks for also contains
    // "/?command".
    if (r.path.find("/?command=Refresh&value=none&format=xml") != std::string::npos) {
        // A client's request must not end the simulation: refused, and the run goes on.
        iMessage("E", "HTTP_FXML", "Model '%s' Refresh with XML format - not yet supported",
                 channel->name.c_str());
        httpMessagePage(channel, HTTP_NOT_IMPLEMENTED, "Refresh with XML format is not supported");
        return;
    }
    // Commands are recognised by a query directly after a slash; a path like
    // "/index.html?command=x" does not contain this text and is served as a file.
    if (r.path.find("/?command") != std::string::npos) {
        // The model gets the request path, so that it can tell its commands apart.
        if (!dispatchToModel(channel, false, r.path.c_str())) {
            httpMessagePage(channel, HTTP_SERVER_ERROR,
                            "Model '" + channel->name + "' was unable to take a callback");
        }
        return;
    }
    httpServeFile(channel, r.path);
}

} // namespace

// Scans the header ahead of the full parse, which httpProcessRequest does later. It sends no
// reply: a length over the limit, such as 2000000, merely gives 0 here, and servePost answers it
// with 400 when the request is processed.
uint32_t httpAnnouncedBody(const char *text, size_t length) {
    std::vector<std::string> lines = splitLines(text, length);
    // Leading spaces are skipped because parseRequestLine skips them too; both must agree on which
    // requests are POSTs.
    size_t start = lines.empty() ? std::string::npos : lines[0].find_first_not_of(' ');
    if (start == std::string::npos || strncasecmp(lines[0].c_str() + start, "POST", 4) != 0) {
        return 0;
    }
    for (size_t i = 1; i < lines.size(); i++) {
        uint32_t bytes = 0;
        if (startsWithNoCase(lines[i], "Content-Length: ")) {
            return bodyLength(lines[i].substr(strlen("Content-Length: ")), bytes) ? bytes : 0;
        }
    }
    return 0;
}

// Records the header, parses it, checks the hosts and only then acts on the method. Each refusal
// sends its own page and returns at once, so a request gets no second reply and reaches neither a
// model nor a file after being refused.
void httpProcessRequest(vmiHTTPChannelS *channel, const char *text, size_t length,
                        const std::string &body) {
    // Done before any parsing, so refused requests are recorded as well and a replay meets the
    // same sequence of events.
    if (channel->recording && channel->recState) {
        HTTPExtRecordEvent(channel->recState, HTTP_REPLAY_EVENT, text, uint32_t(length));
        channel->recordedThisPoll = true;
    }
    std::vector<std::string> lines = splitLines(text, length);
    request r;
    // A request with no lines skips the parse and keeps the defaults; its method is UNKNOWN, so it
    // ends in the 400 reply below.
    if (!lines.empty() && !parseRequestLine(lines[0], r)) {
        httpMessagePage(channel, HTTP_BAD_REQUEST, "Bad request line");
        return;
    }
    for (size_t i = 1; i < lines.size(); i++) {
        const std::string &line = lines[i];
        bool known = false;
        for (const char *field : fieldNames) {
            if (startsWithNoCase(line, field)) {
                known = true;
                std::string value = line.substr(strlen(field));
                if (!strcasecmp(field, "Connection: ")) {
                    r.connection = value;
                } else if (!strcasecmp(field, "Content-Length: ")) {
                    r.contentLength = value;
                } else if (!strcasecmp(field, "Content-Type: ")) {
                    r.contentType = value;
                }
                break;
            }
        }
        // A field outside the table passes if it has the form of a header field. Anything else
        // ends the request, even if the lines before it were good.
        if (!known && !isFieldLine(line)) {
            iMessage("W", "HTTP_FNR", "Header Field [%s] not recognised", line.c_str());
            iMessage("W", "HTTP_UNST", "Unsupported tag %s\n", line.c_str());
            httpMessagePage(channel, HTTP_BAD_REQUEST, "Bad header field");
            return;
        }
        std::string host;
        if (fieldValue(line, "Host", host)) {
            r.hosts.push_back(host);
        }
    }
    for (const std::string &host : r.hosts) {
        if (!loopbackHost(host)) {
            iMessage("W", "HTTP_HOST", "Model '%s' refused a request for host '%s'",
                     channel->name.c_str(), host.c_str());
            httpMessagePage(channel, HTTP_FORBIDDEN, "Host not served");
            return;
        }
    }
    httpTrace(channel->object,
              "Model '%s' received header: Method=%s Filename=%s Version=%s ContentLength=%s \n",
              channel->name.c_str(), r.methodText.c_str(), r.path.c_str(), r.version.c_str(),
              r.contentLength.c_str());
    if (r.method != GET && r.method != POST) {
        // A client's request is no fault of the simulation: the run's status stays as it is.
        iMessage("W", "HTTP_UNSM", "Method=%s is not supported", methodMessageName(r.method));
        // A method that was not recognised makes the request itself bad (400); a known one that is
        // not served here, such as PUT, gets 405.
        if (r.method == UNKNOWN) {
            httpMessagePage(channel, HTTP_BAD_REQUEST, "Bad request");
        } else {
            httpMessagePage(channel, HTTP_NOT_ALLOWED, "Method not supported");
        }
        return;
    }
    if (r.method == POST) {
        servePost(channel, r, body);
    } else {
        serveGet(channel, r);
    }
}
