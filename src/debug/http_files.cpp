// Static files of the HTTP server: the request path is decoded and split into names, and looked
// up below each of the owner's page directories in turn; a file is served only when its real
// path lies inside the directory it was found in, and never a dot file.
#include <sys/stat.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "common/env.h"
#include "common/message.h"
#include "debug/http_internal.h"
#include "host/tos_file.h"
#include "vmi/ext/http_extern.h"

namespace {

// Size of the buffer in which sendFile copies a file to the client, so a large file is not held in
// memory at once.
constexpr size_t PIECE = 1024;

// Gives 0 to 15 for a hex digit in either case ('7' is 7, 'F' is 15) and -1 for other characters,
// which httpSplitPath takes as a bad escape.
int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

// The real path of a directory, or "" when it is none.
std::string realDirectory(const std::string &path) {
    char buffer[PATH_MAX];
    if (path.empty() || !realpath(path.c_str(), buffer)) {
        return "";
    }
    // realpath also succeeds for ordinary files, so the type is checked separately; a file given
    // as a page directory yields "".
    struct stat s;
    if (stat(buffer, &s) != 0 || !S_ISDIR(s.st_mode)) {
        return "";
    }
    return buffer;
}

// One place to look for pages. The text is a message format to which listSearched passes one
// string, so it must hold exactly one %s.
struct candidate {
    std::string directory;
    const char *id;
    const char *text;
};

// The model's own directory: its file's directory, or the path itself when it is one.
std::string modelDirectory(const vmiHTTPChannelS *channel) {
    const char *path = nullptr;
    switch (channel->kind) {
    case httpOwner::MODULE:
        path = HTTPextModulePath(static_cast<nlModuleP>(channel->owner));
        break;
    case httpOwner::INTERCEPT:
        path = HTTPextInterceptPath(static_cast<vmiosObjectP>(channel->owner));
        break;
    case httpOwner::PSE:
        path = HTTPextPSEPath(static_cast<vmiProcessorP>(channel->owner));
        break;
    }
    if (!path || !*path) {
        return "";
    }
    std::string text = path;
    struct stat s;
    // For a library at "/models/uart/model.so" the result is "/models/uart"; a path that is itself
    // a directory is returned unchanged. A bare file name with no separator yields "", which
    // leaves the model without a directory of its own.
    if (stat(path, &s) == 0 && S_ISDIR(s.st_mode)) {
        return text;
    }
    size_t slash = text.find_last_of("/\\");
    return slash == std::string::npos ? "" : text.substr(0, slash);
}

const char *directoryParameter(const vmiHTTPChannelS *channel) {
    switch (channel->kind) {
    case httpOwner::MODULE:
        return HTTPExtModuleDirParam(static_cast<nlModuleP>(channel->owner));
    case httpOwner::INTERCEPT:
        return HTTPExtInterceptDirParam(static_cast<vmiosObjectP>(channel->owner));
    case httpOwner::PSE:
        return HTTPextPSEDirParam(static_cast<vmiProcessorP>(channel->owner));
    }
    iMessage("F", "HTTP_UIM", "Unable to identify the model");
    return nullptr;
}

// The directories searched, in order, with the message that lists each one.
std::vector<candidate> searchOrder(const vmiHTTPChannelS *channel) {
    std::vector<candidate> order;
    // The parameter is optional: unset or empty, it adds no entry. When set it comes first, so its
    // pages take precedence over files of the same name in the later directories.
    const char *parameter = directoryParameter(channel);
    if (parameter && *parameter) {
        order.push_back(
            {parameter, "HTTP_FSP0", "Searched directory specified by httpvisdir parameter '%s'"});
    }
    order.push_back(
        {channel->directory, "HTTP_FSP1", "Searched directory specified by the model '%s'"});
    std::string model = modelDirectory(channel);
    // An empty model directory stays empty here. Appending to it would give "/httpvis", a
    // directory at the file system root that has nothing to do with the model.
    order.push_back({model.empty() ? "" : model + "/httpvis", "HTTP_FSP2",
                     "Searched the model directory '%s'"});
    const char *home = iGetEnvString(CORVANE_HOME);
    order.push_back({home ? std::string(home) + "/CorvaneLib/httpvis" : "", "HTTP_FSP3",
                     "Searched product directory '%s'"});
    // The current directory is not searched: it is the user's, not a page directory, and would
    // show any file under it to whoever reaches the port.
    return order;
}

void listSearched(const std::vector<candidate> &order) {
    for (const candidate &c : order) {
        // Entries with nothing configured are left out of the list, except the model's own
        // directory, which is shown even when empty.
        if (c.directory.empty() && strcmp(c.id, "HTTP_FSP1") != 0) {
            continue;
        }
        char buffer[PATH_MAX];
        const char *shown = tosRealPath(c.directory.c_str(), buffer);
        iMessage("I", c.id, c.text, shown ? shown : c.directory.c_str());
    }
}

// Sends an already resolved file. The path is the real one and is what gets opened; shownPath is
// the client's request path, and the error page uses that one so that the reply does not reveal
// where the file lies on the host.
void sendFile(vmiHTTPChannelS *channel, const std::string &path, const std::string &shownPath) {
    FILE *file = fopen(path.c_str(), "rb");
    if (!file) {
        iMessage("E", "HTTP_UOP", "Unable to open file '%s'", shownPath.c_str());
        httpMessagePage(channel, HTTP_SERVER_ERROR, "Unable to open file '" + shownPath + "'");
        return;
    }
    const char *type = httpContentType(path);
    fseek(file, 0, SEEK_END);
    long size = ftell(file);
    fseek(file, 0, SEEK_SET);
    // An empty file, or a failed ftell (-1), gives length 0: the header is still sent and the loop
    // below does not run.
    uint32_t length = size > 0 ? uint32_t(size) : 0;
    httpTrace(channel->object, "Filename:%s Content-Type:%s Content-Length:%u\n", path.c_str(),
              type, length);
    httpSendHeader(channel, HTTP_OK, length, type);
    httpTrace(channel->object, "Model '%s' sending contents of file '%s':\n", channel->name.c_str(),
              path.c_str());
    char piece[PIECE];
    uint32_t sent = 0;
    // A file of 2500 bytes goes out as pieces of 1024, 1024 and 452. The header has already
    // announced the length, so a read that yields nothing or a client that stops taking data can
    // only end the copy early; the status can no longer change.
    while (sent < length) {
        size_t n = fread(piece, 1, sizeof piece, file);
        if (!n || !httpSendBytes(channel, piece, n)) {
            break;
        }
        sent += uint32_t(n);
    }
    httpTrace(channel->object, "Sent %u bytes\n", sent);
    fclose(file);
}

} // namespace

// Compares the end of the name with each table entry, case included: "a.png" gives image/png,
// while "a.PNG" and names with an ending not listed fall back to text/html.
const char *httpContentType(const std::string &file) {
    static const struct {
        const char *ending, *type;
    } types[] = {{".css", "text/css"},  {".html", "text/html"},
                 {".htm", "text/html"}, {".ico", "image/x-icon"},
                 {".jpg", "image/jpg"}, {".js", "application/javascript"},
                 {".png", "image/png"}};
    for (const auto &t : types) {
        size_t n = strlen(t.ending);
        // The size test must come first: for a name shorter than the ending the subtraction would
        // wrap around and compare would throw.
        if (file.size() >= n && file.compare(file.size() - n, n, t.ending) == 0) {
            return t.type;
        }
    }
    return "text/html";
}

// Works in two passes: decode up to the query or fragment, then cut at slashes. "/a/./b%20c?x=1"
// gives "a" and "b c". Decoding first matters, since an escaped ".." or slash is then judged like
// a plain one. Only one round of decoding is done, so "%252e" becomes the literal text "%2e". On
// false, parts may be empty or partly filled.
bool httpSplitPath(const std::string &path, std::vector<std::string> &parts) {
    parts.clear();
    if (path.empty() || path[0] != '/') {
        return false;
    }
    std::string decoded;
    for (size_t i = 0; i < path.size(); i++) {
        char c = path[i];
        // Tested on the raw character, before decoding, so an escaped "%3F" remains part of a file
        // name.
        if (c == '?' || c == '#') {
            break;
        }
        if (c == '%') {
            // Both digits must lie within the path. When the first is missing or bad, the second
            // is not read, so "%4" at the end is refused without indexing past it.
            int high = i + 2 < path.size() ? hexValue(path[i + 1]) : -1;
            int low = high >= 0 ? hexValue(path[i + 2]) : -1;
            if (low < 0) {
                return false;
            }
            // "%41" gives 4 * 16 + 1 = 65, 'A'. The two digits are skipped here and the loop's own
            // increment steps past the percent sign.
            c = char(high * 16 + low);
            i += 2;
        }
        // This follows the decoding so that "%00" and "%5C" are caught too. A NUL would cut the
        // path short once it is handed to realpath as a C string.
        if (c == 0 || c == '\\') {
            return false;
        }
        decoded.push_back(c);
    }
    size_t start = 0;
    while (start <= decoded.size()) {
        size_t end = decoded.find('/', start);
        if (end == std::string::npos) {
            end = decoded.size();
        }
        std::string part = decoded.substr(start, end - start);
        if (part == "..") {
            return false;
        }
        if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        start = end + 1;
    }
    // Only a path with no names at all, such as "/", gets the default page. "/docs/" stays "docs",
    // which httpLookUnder reports as MISSING when it is a directory.
    if (parts.empty()) {
        parts.push_back("index.html");
    }
    return true;
}

// Resolves the directory and the joined path separately and compares the two real paths, so
// symbolic links in either are followed before the test. resolved is written only when the answer
// is FILE.
httpFound httpLookUnder(const std::string &directory, const std::vector<std::string> &parts,
                        std::string &resolved) {
    std::string base = realDirectory(directory);
    if (base.empty()) {
        return httpFound::MISSING;
    }
    std::string joined = base;
    for (const std::string &part : parts) {
        joined += "/" + part;
    }
    char buffer[PATH_MAX];
    if (!realpath(joined.c_str(), buffer)) {
        return httpFound::MISSING;
    }
    std::string real = buffer;
    // The trailing slash keeps a sibling out: with base "/srv/vis", the file "/srv/visual/a.html"
    // must not count as inside. The root already ends in a slash, and "//" would match no real
    // path.
    std::string inside = base == "/" ? base : base + "/";
    if (real.compare(0, inside.size(), inside) != 0) {
        return httpFound::OUTSIDE;
    }
    struct stat s;
    if (stat(buffer, &s) != 0 || !S_ISREG(s.st_mode)) {
        return httpFound::MISSING;
    }
    resolved = real;
    return httpFound::FILE;
}

// Refusals by the form of the path come first, before the file system is touched. Then the first
// directory holding the file wins. A link leading outside does not end the search, since a later
// directory may have a proper file; only when none has does it turn the answer from 404 into 403.
void httpServeFile(vmiHTTPChannelS *channel, const std::string &path) {
    std::vector<std::string> parts;
    if (!httpSplitPath(path, parts)) {
        iMessage("W", "HTTP_BADP", "Model '%s' refused request path '%s'", channel->name.c_str(),
                 path.c_str());
        httpMessagePage(channel, HTTP_BAD_REQUEST, "Bad path");
        return;
    }
    // Dot files and directories (keys, version-control and editor files) are never pages.
    for (const std::string &part : parts) {
        // httpSplitPath has already dropped empty and "." parts and refused "..", so what is
        // caught here are real names such as ".git", at any depth of the path.
        if (part[0] == '.') {
            iMessage("W", "HTTP_BADP", "Model '%s' refused request path '%s'",
                     channel->name.c_str(), path.c_str());
            httpMessagePage(channel, HTTP_FORBIDDEN, "File '" + path + "' not served");
            return;
        }
    }
    std::vector<candidate> order = searchOrder(channel);
    bool outside = false;
    for (const candidate &c : order) {
        std::string resolved;
        switch (httpLookUnder(c.directory, parts, resolved)) {
        case httpFound::FILE:
            sendFile(channel, resolved, path);
            return;
        case httpFound::OUTSIDE:
            outside = true;
            break;
        case httpFound::MISSING:
            break;
        }
    }
    if (outside) {
        iMessage("W", "HTTP_BADP", "Model '%s' refused request path '%s'", channel->name.c_str(),
                 path.c_str());
        httpMessagePage(channel, HTTP_FORBIDDEN, "File '" + path + "' not found");
        return;
    }
    // A missing file (every browser asks for /favicon.ico) is answered with a warning, and the
    // run goes on.
    httpMessagePage(channel, HTTP_NOT_FOUND, "File '" + path + "' not found");
    iMessage("W", "HTTP_FNF", "Model '%s' cannot find file '%s'", channel->name.c_str(),
             path.c_str());
    listSearched(order);
}
