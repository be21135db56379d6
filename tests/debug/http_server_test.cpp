// The HTTP visualisation server on its own: channels of a fake owner answer raw requests from a
// client on 127.0.0.1, the test polling the server as the simulation loop would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "../common/test_support.h"
#include "debug/http_internal.h"
#include "debug/http_server.h"
#include "vmi/ext/http_extern.h"

namespace {

// What the forwarders answer about an owner.
struct FakeOwner {
    bool enabled = true;
    HTTPObjectP object = nullptr;
    std::string name = "top/vis";
    std::string path;     // the model's file
    std::string dirParam; // "httpvisdir"
};

FakeOwner *fake(void *owner) { return static_cast<FakeOwner *>(owner); }

// A call of a peripheral program's callback.
struct MethodCall {
    uint64_t callback, user, buffer;
    std::string text;
    uint32_t channel, bytes;
};
std::vector<MethodCall> methodCalls;

} // namespace

// The forwarders, answered by the fake owner (modules, intercept libraries and peripherals alike).
const char *HTTPextPSEPath(vmiProcessorP p) { return fake(p)->path.c_str(); }
const char *HTTPextPSEName(vmiProcessorP p) { return fake(p)->name.c_str(); }
HTTPObjectP HTTPextPSEObject(vmiProcessorP p) { return fake(p)->object; }
bool HTTPextPSEEnabled(vmiProcessorP p) { return fake(p)->enabled; }
bool HTTPextRecord(recStateP) { return false; }
bool HTTPextReplay(recStateP) { return false; }
void HTTPExtRecordEvent(recStateP, uint32_t, const void *, uint32_t) {}
void HTTPExtRecordNullEvent(recStateP, uint32_t) {}
uint8_t HTTPExtReplayEvent(recStateP, recEventP, void *, uint32_t) { return 0; }
void HTTPExtRecordClose(recStateP *) {}
void HTTPExtReplayClose(recStateP *) {}
const char *HTTPextModulePath(nlModuleP m) { return fake(m)->path.c_str(); }
const char *HTTPextModuleName(nlModuleP m) { return fake(m)->name.c_str(); }
HTTPObjectP HTTPextModuleObject(nlModuleP m) { return fake(m)->object; }
bool HTTPextModuleEnabled(nlModuleP m) { return fake(m)->enabled; }
const char *HTTPextInterceptPath(vmiosObjectP l) { return fake(l)->path.c_str(); }
const char *HTTPextInterceptName(vmiosObjectP l) { return fake(l)->name.c_str(); }
HTTPObjectP HTTPextInterceptObject(vmiosObjectP l) { return fake(l)->object; }
bool HTTPextInterceptEnabled(vmiosObjectP l) { return fake(l)->enabled; }
const char *HTTPextPSEDirParam(vmiProcessorP p) { return fake(p)->dirParam.c_str(); }
const char *HTTPExtModuleDirParam(nlModuleP m) { return fake(m)->dirParam.c_str(); }
const char *HTTPExtInterceptDirParam(vmiosObjectP l) { return fake(l)->dirParam.c_str(); }

uint32_t pseHTTPMethodCall(vmiProcessorP, uint64_t callback, uint64_t userData,
                           uint64_t bufferAddress, const char *text, uint32_t channelId,
                           uint32_t bytes) {
    methodCalls.push_back({callback, userData, bufferAddress,
                           text ? std::string(text, strnlen(text, bytes)) : "", channelId, bytes});
    return 1;
}

namespace {

struct Reply {
    uint32_t status = 0; // 0: the connection closed without a reply
    std::map<std::string, std::string> fields;
    std::string body;
};

Reply parseReply(const std::string &raw) {
    Reply r;
    size_t end = raw.find("\r\n\r\n");
    if (raw.compare(0, 9, "HTTP/1.1 ") || end == std::string::npos) {
        return r;
    }
    r.status = uint32_t(std::stoul(raw.substr(9, 3)));
    size_t line = raw.find("\r\n") + 2;
    while (line < end) {
        size_t next = raw.find("\r\n", line);
        std::string field = raw.substr(line, next - line);
        size_t colon = field.find(':');
        std::string value = field.substr(colon + 1);
        value.erase(0, value.find_first_not_of(' '));
        r.fields[field.substr(0, colon)] = value;
        line = next + 2;
    }
    r.body = raw.substr(end + 4);
    return r;
}

int connectTo(uint32_t port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    return fd;
}

std::string readAll(int fd) {
    std::string raw;
    char buffer[4096];
    timeval timeout = {5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
    ssize_t n;
    while ((n = recv(fd, buffer, sizeof buffer, 0)) > 0) {
        raw.append(buffer, size_t(n));
    }
    return raw;
}

void modelGet(HTTPChannelP channel, const char *text, void *user);
void modelPost(HTTPChannelP channel, const char *text, void *user);

struct Server : ::testing::Test {
    TempDir dir;
    FakeOwner owner;
    std::vector<std::string> gets, posts;

    void SetUp() override {
        owner.object = HTTPObjectNew();
        std::filesystem::create_directories(dir.file("pages/sub"));
        std::filesystem::create_directories(dir.file("model/httpvis"));
        writeFile(dir.file("pages/index.html"), "<p>channel directory</p>");
        writeFile(dir.file("pages/style.css"), "p {}");
        writeFile(dir.file("pages/sub/app.js"), "let x;");
        writeFile(dir.file("model/httpvis/only-model.png"), "PNG");
        writeFile(dir.file("model/model.so"), "");
        writeFile(dir.file("secret.txt"), "secret");
        owner.path = dir.file("model/model.so");
    }
    void TearDown() override { HTTPDelete(owner.object); }

    HTTPChannelP open(uint32_t port = 0, bool callbacks = true) {
        HTTPChannelP c = nullptr;
        captureStdout([&] {
            c = HTTPHostOpen(reinterpret_cast<nlModuleP>(&owner), port, dir.file("pages").c_str(),
                             nullptr, false, false, callbacks ? modelGet : nullptr,
                             callbacks ? modelPost : nullptr, this);
        });
        return c;
    }

    // Sends the raw request, polls until the server has served it, and reads the reply; out
    // receives what the server printed.
    Reply ask(HTTPChannelP channel, const std::string &request, std::string *out = nullptr) {
        int fd = connectTo(channel->port);
        send(fd, request.data(), request.size(), 0);
        std::string printed = captureStdout([&] {
            for (int i = 0; i < 3; i++) {
                HTTPPoll(owner.object);
            }
        });
        if (out) {
            *out = printed;
        }
        std::string raw = readAll(fd);
        close(fd);
        return parseReply(raw);
    }
    Reply get(HTTPChannelP channel, const std::string &path, std::string *out = nullptr) {
        return ask(channel, "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n", out);
    }
};

void modelGet(HTTPChannelP channel, const char *text, void *user) {
    static_cast<Server *>(user)->gets.push_back(text ? text : "(none)");
    HTTPAppendBuffer(channel, "{\"value\": 42}xyz");
    HTTPTruncateBuffer(channel, 3);
    HTTPSend(channel);
}

void modelPost(HTTPChannelP channel, const char *text, void *user) {
    static_cast<Server *>(user)->posts.push_back(text ? text : "(none)");
    HTTPAppendBuffer(channel, "{\"ok\": true}");
    HTTPSend(channel);
}

// A browser's page: "/" is index.html of the first directory that has it, each file with the
// content type of its name; other directories are searched in order.
TEST_F(Server, ServesFilesFromTheOwnersDirectories) {
    HTTPChannelP channel = open();
    ASSERT_TRUE(channel);
    EXPECT_GT(channel->port, 0u);
    struct Case {
        const char *path;
        const char *body;
        const char *type;
    } cases[] = {{"/", "<p>channel directory</p>", "text/html"},
                 {"/index.html", "<p>channel directory</p>", "text/html"},
                 {"/style.css", "p {}", "text/css"},
                 {"/sub/app.js", "let x;", "application/javascript"},
                 {"/sub/./app.js?v=3", "let x;", "application/javascript"},
                 {"/sub/%61pp.js", "let x;", "application/javascript"},
                 {"/only-model.png", "PNG", "image/png"}};
    for (const Case &c : cases) {
        Reply r = get(channel, c.path);
        EXPECT_EQ(r.status, 200u) << c.path;
        EXPECT_EQ(r.body, c.body) << c.path;
        EXPECT_EQ(r.fields["Content-Type"], c.type) << c.path;
        EXPECT_EQ(r.fields["Content-Length"], std::to_string(strlen(c.body))) << c.path;
        EXPECT_EQ(r.fields["Connection"], "close") << c.path;
    }

    // The httpvisdir parameter comes first.
    std::filesystem::create_directories(dir.file("param"));
    writeFile(dir.file("param/index.html"), "parameter");
    owner.dirParam = dir.file("param");
    EXPECT_EQ(get(channel, "/").body, "parameter");
}

// Paths that could name a file outside the served directories are refused, never served; a
// missing file is answered with 404 and the directories searched are listed; the run goes on.
TEST_F(Server, RefusesPathsOutsideTheServedDirectoriesAndAnswersMissingFiles) {
    HTTPChannelP channel = open();
    std::filesystem::create_symlink(dir.file("secret.txt"), dir.file("pages/link.txt"));
    std::filesystem::create_symlink(dir.path(), dir.file("pages/up"));
    const std::string noSlash = dir.file("secret.txt").substr(1);
    struct Case {
        const char *path;
        uint32_t status;
    } cases[] = {{"/../secret.txt", 400},
                 {"/sub/../../secret.txt", 400},
                 {"/%2e%2e/secret.txt", 400},
                 {"/%2E%2E/secret.txt", 400},
                 {"/sub/%2e%2e%2f%2e%2e%2fsecret.txt", 400},
                 {"/..%5csecret.txt", 400},
                 {"/index.html%00.png", 400},
                 {"/%zz", 400},
                 {"secret.txt", 400},
                 {noSlash.c_str(), 400},
                 {"http://127.0.0.1/../secret.txt", 400},
                 {"/link.txt", 403},
                 {"/up/secret.txt", 403},
                 {"/missing.html", 404},
                 {"/favicon.ico", 404}};
    for (const Case &c : cases) {
        std::string out;
        Reply r = get(channel, c.path, &out);
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << out;
        EXPECT_EQ(r.body.find("secret\r"), std::string::npos) << c.path;
        EXPECT_NE(r.body, "secret") << c.path;
    }
    std::string out;
    Reply r = get(channel, "/missing.html", &out);
    EXPECT_NE(r.body.find("<h1>File &#39;/missing.html&#39; not found</h1>"), std::string::npos)
        << r.body;
    EXPECT_NE(out.find("Warning (HTTP_FNF) Model 'top/vis' cannot find file '/missing.html'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Info (HTTP_FSP1) Searched directory specified by the model '" +
                       std::filesystem::canonical(dir.file("pages")).string() + "'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Info (HTTP_FSP2) Searched the model directory '" +
                       std::filesystem::canonical(dir.file("model/httpvis")).string() + "'"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("(HTTP_FSP4) Searched current directory"), std::string::npos) << out;
    EXPECT_EQ(get(channel, "/").status, 200u) << "the channel serves on";
}

// Requests the server cannot take get 400 (or 405 for a method it does not serve) with the
// warnings that name them; header fields beyond the known ones are accepted.
TEST_F(Server, AnswersMalformedRequestsWithAnError) {
    HTTPChannelP channel = open();
    struct Case {
        const char *request;
        uint32_t status;
        const char *message;
    } cases[] = {
        {"GET / HTTP/1.1 extra\r\n\r\n", 400, "Error (HTTP_MTP) More than 3 parameters"},
        {"GET / HTTP/1.1\r\nthis is no field\r\n\r\n", 400,
         "Warning (HTTP_FNR) Header Field [this is no field] not recognised"},
        {"\r\n\r\n", 400, "Error (HTTP_UNSM) Method=http Unknown Type is not supported"},
        {"BREW /pot HTTP/1.1\r\n\r\n", 400, "Warning (HTTP_MNF) Method [BREW] not recognised"},
        {"OPTIONS / HTTP/1.1\r\n\r\n", 405, "Error (HTTP_UNSM) Method=OPTIONS is not supported"},
        {"GET\r\n\r\n", 400, "refused request path"},
        {"POST /?command=x HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400, ""},
        {"POST /?command=x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 400, ""},
        {"GET /?command=Refresh&value=none&format=xml HTTP/1.1\r\n\r\n", 501,
         "Error (HTTP_FXML) Model 'top/vis' Refresh with XML format - not yet supported"},
        {"GET / HTTP/1.1\r\nPriority: u=0, i\r\nsec-fetch-storage-access: none\r\n\r\n", 200, ""},
        {"get / HTTP/1.1\r\nHOST: x\r\n\r\n", 200, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        Reply r = ask(channel, c.request, &out);
        EXPECT_EQ(r.status, c.status) << c.request << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.request << "\n" << out;
    }
    EXPECT_TRUE(gets.empty()) << "no request reached the model";
}

// "/?command" requests and POST bodies go to the model's callbacks, which answer JSON through
// the append, truncate and send calls; without callbacks the client is told so.
TEST_F(Server, HandsCommandsAndPostsToTheModel) {
    HTTPChannelP channel = open();
    Reply r = get(channel, "/?command=status&value=1");
    EXPECT_EQ(r.status, 200u);
    EXPECT_EQ(r.fields["Content-Type"], "application/json");
    EXPECT_EQ(r.body, "{\"value\": 42}");
    ASSERT_EQ(gets.size(), 1u);
    EXPECT_EQ(gets[0], "/?command=status&value=1");

    r = ask(channel, "POST /data HTTP/1.1\r\nContent-Length: 5\r\nContent-Type: text/plain\r\n\r\n"
                     "hello");
    EXPECT_EQ(r.body, "{\"ok\": true}");
    ASSERT_EQ(posts.size(), 1u);
    EXPECT_EQ(posts[0], "hello");
    // A body shorter than announced is taken as it came once the client stops sending.
    r = ask(channel, "POST /data HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
    ASSERT_EQ(posts.size(), 2u);
    EXPECT_EQ(posts[1], "abc");

    HTTPChannelP bare = open(0, false);
    std::string out;
    r = get(bare, "/?command=status", &out);
    EXPECT_EQ(r.status, 500u);
    EXPECT_NE(r.body.find("Model &#39;top/vis&#39; was unable to take a callback"),
              std::string::npos);
    EXPECT_NE(out.find("Warning (HTTP_NOCB) no callback installed for GET in 'top/vis'"),
              std::string::npos)
        << out;
    r = ask(bare, "POST / HTTP/1.1\r\nContent-Length: 2\r\n\r\nhi", &out);
    EXPECT_NE(r.body.find("Unable to post data"), std::string::npos);
}

// A peripheral program's callbacks get the channel id, the request buffer and the user data;
// text longer than the buffer is cut to it.
TEST_F(Server, CallsAPeripheralsCallbacksWithItsBuffer) {
    HTTPChannelP channel = nullptr;
    captureStdout([&] {
        channel = HTTPPSEOpen(reinterpret_cast<vmiProcessorP>(&owner), 0, nullptr, nullptr, false,
                              false, 0x1000, 0x2000, 0x20000, 256, 0x77);
    });
    ASSERT_TRUE(channel);
    EXPECT_EQ(HTTPPSEChannelByHandle(reinterpret_cast<vmiProcessorP>(&owner),
                                     HTTPPSEChannelHandle(channel)),
              channel);
    methodCalls.clear();
    get(channel, "/?command=x");
    std::string body(300, 'b');
    std::string out;
    ask(channel, "POST / HTTP/1.1\r\nContent-Length: 300\r\n\r\n" + body, &out);
    ASSERT_EQ(methodCalls.size(), 2u);
    EXPECT_EQ(methodCalls[0].callback, 0x1000u);
    EXPECT_EQ(methodCalls[0].text, "/?command=x");
    EXPECT_EQ(methodCalls[0].bytes, 12u);
    EXPECT_EQ(methodCalls[1].callback, 0x2000u);
    EXPECT_EQ(methodCalls[1].buffer, 0x20000u);
    EXPECT_EQ(methodCalls[1].user, 0x77u);
    EXPECT_EQ(methodCalls[1].channel, HTTPPSEChannelHandle(channel));
    EXPECT_EQ(methodCalls[1].bytes, 256u);
    EXPECT_NE(out.find("Error (HTTP_BOVR) Data too large for buffer in 'top/vis'"),
              std::string::npos)
        << out;
    EXPECT_EXIT(
        {
            stdoutToStderr();
            HTTPPSEChannelByHandle(reinterpret_cast<vmiProcessorP>(&owner), 99);
        },
        testing::ExitedWithCode(1), "Fatal \\(HTTP_CNF\\) Invalid HHTP channel \\(99\\)");
}

// Opening: nothing when visualisation is off; a fixed port used twice is reported; the port is
// announced in a message or written to a port file named after the channel; a channel whose
// model closed it goes after its connection.
TEST_F(Server, OpensAnnouncesAndClosesChannels) {
    owner.enabled = false;
    EXPECT_FALSE(open());
    owner.enabled = true;

    std::string out = captureStdout([&] {
        HTTPChannelP c = HTTPHostOpen(reinterpret_cast<nlModuleP>(&owner), 0, nullptr, nullptr,
                                      false, false, nullptr, nullptr, nullptr);
        EXPECT_NE(c->id, 0u);
    });
    EXPECT_NE(out.find("Info (HTTP_PORT) 'top/vis' listening on port "), std::string::npos) << out;

    {
        ScopedEnv portFile("CORVANE_HTTP_PORT_FILE", dir.file("p").c_str());
        HTTPChannelP c = open();
        ASSERT_TRUE(c);
        std::string written = dir.file("p.top_vis.txt");
        EXPECT_EQ(readFile(written), std::to_string(c->port));
        EXPECT_FALSE(std::filesystem::exists(dir.file("p.top_vis.tmp")));

        // A fixed port already in use by another channel of the object.
        FakeOwner other;
        other.object = owner.object;
        other.name = "top/other";
        EXPECT_EXIT(
            {
                stdoutToStderr();
                HTTPHostOpen(reinterpret_cast<nlModuleP>(&other), c->port, nullptr, nullptr, false,
                             false, nullptr, nullptr, nullptr);
            },
            testing::ExitedWithCode(1),
            "Error \\(HTTP_PNIU\\) 'top/other' is trying to open HTTP port number " +
                std::to_string(c->port) +
                " which is already being used by 'top/vis'\n"
                "Fatal \\(HTTP_BER\\) Error bind\\(\\): errno=98");
    }

    HTTPChannelP closing = open();
    uint32_t port = closing->port;
    HTTPClose(closing);
    captureStdout([&] { HTTPPoll(owner.object); });
    for (vmiHTTPChannelS *c = owner.object->first; c; c = c->next) {
        EXPECT_NE(c, closing);
    }
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(uint16_t(port));
    EXPECT_NE(connect(fd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0)
        << "the port is closed";
    close(fd);
}

// Clients that go away or stall cannot stop the simulation: a client that closes before a large
// reply is sent, and one that sends half a request and waits, are let go.
TEST_F(Server, ClientsThatGoAwayOrStallAreLetGo) {
    HTTPChannelP channel = open();
    writeFile(dir.file("pages/big.html"), std::string(4 << 20, 'x'));
    int fd = connectTo(channel->port);
    std::string request = "GET /big.html HTTP/1.1\r\n\r\n";
    send(fd, request.data(), request.size(), 0);
    // The client is gone before the reply: the server's sends meet a reset connection.
    close(fd);
    captureStdout([&] {
        for (int i = 0; i < 3; i++) {
            HTTPPoll(owner.object);
        }
    });
    EXPECT_EQ(get(channel, "/").status, 200u) << "still serving";

    fd = connectTo(channel->port);
    send(fd, "GET / HT", 8, 0);
    auto start = std::chrono::steady_clock::now();
    captureStdout([&] {
        HTTPPoll(owner.object);
        HTTPPoll(owner.object);
    });
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(4));
    close(fd);
}

} // namespace
