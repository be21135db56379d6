// The HTTP visualisation server on its own: channels of a fake owner answer raw requests from a
// client on 127.0.0.1, the test polling the server as the simulation loop would.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <thread>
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
    // With done, the client says it has sent everything (it shuts its sending side).
    Reply ask(HTTPChannelP channel, const std::string &request, std::string *out = nullptr,
              bool done = false) {
        int fd = connectTo(channel->port);
        send(fd, request.data(), request.size(), 0);
        if (done) {
            shutdown(fd, SHUT_WR);
        }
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
                 {"/.hidden/id_key", 403},
                 {"/sub/.env", 403},
                 {"/%2egit/config", 403},
                 {"/missing.html", 404},
                 {"/favicon.ico", 404},
                 // The current directory is no page directory.
                 {"/secret.txt", 404}};
    std::filesystem::create_directories(dir.file("pages/.hidden"));
    writeFile(dir.file("pages/.hidden/id_key"), "secret");
    writeFile(dir.file("pages/sub/.env"), "secret");
    std::filesystem::create_directories(dir.file("pages/.git"));
    writeFile(dir.file("pages/.git/config"), "secret");
    std::filesystem::path saved = std::filesystem::current_path();
    std::filesystem::current_path(dir.path());
    for (const Case &c : cases) {
        std::string out;
        Reply r = get(channel, c.path, &out);
        EXPECT_EQ(r.status, c.status) << c.path << "\n" << out;
        EXPECT_EQ(r.body.find("secret\r"), std::string::npos) << c.path;
        EXPECT_NE(r.body, "secret") << c.path;
    }
    std::filesystem::current_path(saved);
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
    EXPECT_EQ(out.find("(HTTP_FSP4)"), std::string::npos) << out;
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
        {"\r\n\r\n", 400, "Warning (HTTP_UNSM) Method=http Unknown Type is not supported"},
        {"BREW /pot HTTP/1.1\r\n\r\n", 400, "Warning (HTTP_MNF) Method [BREW] not recognised"},
        {"OPTIONS / HTTP/1.1\r\n\r\n", 405, "Warning (HTTP_UNSM) Method=OPTIONS is not supported"},
        {"GET\r\n\r\n", 400, "refused request path"},
        {"POST /?command=x HTTP/1.1\r\nContent-Length: 12x\r\n\r\n", 400, ""},
        {"POST /?command=x HTTP/1.1\r\nContent-Length: 99999999999\r\n\r\n", 400, ""},
        {"GET /?command=Refresh&value=none&format=xml HTTP/1.1\r\n\r\n", 501,
         "Error (HTTP_FXML) Model 'top/vis' Refresh with XML format - not yet supported"},
        {"GET / HTTP/1.1\r\nPriority: u=0, i\r\nsec-fetch-storage-access: none\r\n\r\n", 200, ""},
        {"get / HTTP/1.1\r\nHOST: localhost:8080\r\n\r\n", 200, ""},
    };
    for (const Case &c : cases) {
        std::string out;
        Reply r = ask(channel, c.request, &out);
        EXPECT_EQ(r.status, c.status) << c.request << "\n" << out;
        EXPECT_NE(out.find(c.message), std::string::npos) << c.request << "\n" << out;
    }
    EXPECT_TRUE(gets.empty()) << "no request reached the model";
}

// Only requests for this machine's loopback names are served: a web page that had its own name
// resolve to 127.0.0.1 (DNS rebinding) cannot reach the models.
TEST_F(Server, ServesOnlyRequestsForLoopbackHosts) {
    HTTPChannelP channel = open();
    struct Case {
        const char *host;
        uint32_t status;
    } cases[] = {{"Host: 127.0.0.1", 200},
                 {"Host: 127.0.0.1:8080", 200},
                 {"Host: 127.1.2.3", 200},
                 {"host: LOCALHOST", 200},
                 {"Host: localhost.:80", 200},
                 {"Host: [::1]:8080", 200},
                 {"Host: [::1]", 200},
                 {"Host: evil.example", 403},
                 {"Host: evil.example:8080", 403},
                 {"Host: 127.0.0.1.evil.example", 403},
                 {"Host: localhost.evil.example", 403},
                 {"Host:evil.example", 403},
                 {"Host: 1270.0.0.1", 403},
                 {"Host: 127.0.0.256", 403},
                 {"Host: 127.0.0", 403},
                 {"Host: 127.0.0.1:80x", 403},
                 {"Host: [::2]", 403},
                 {"Host: 10.0.0.1", 403},
                 {"Host: ", 403}};
    for (const Case &c : cases) {
        std::string out;
        Reply r =
            ask(channel, std::string("GET /?command=x HTTP/1.1\r\n") + c.host + "\r\n\r\n", &out);
        EXPECT_EQ(r.status, c.status) << c.host << "\n" << out;
        if (c.status == 403) {
            EXPECT_NE(out.find("Warning (HTTP_HOST) Model 'top/vis' refused a request for host"),
                      std::string::npos)
                << out;
        }
    }
    // A second Host field cannot hide a foreign one.
    Reply r = ask(channel, "GET / HTTP/1.1\r\nHost: localhost\r\nHost: evil.example\r\n\r\n");
    EXPECT_EQ(r.status, 403u);
    EXPECT_EQ(gets.size(), 7u) << "only the loopback requests reached the model";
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
    r = ask(channel, "POST /data HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc", nullptr, true);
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

// Clients that connect and send nothing (browsers open such connections in advance), more of
// them than a channel keeps, hold no one up: requests on new connections are served at once.
// Each poll returns at once whatever the clients do: a body trickled in is served as it came when
// its time is up, and an idle connection is closed after its time.
TEST_F(Server, IdleAndSlowClientsHoldNoOneUp) {
    HTTPChannelP channel = open();
    std::vector<int> idle;
    for (int i = 0; i < 20; i++) {
        idle.push_back(connectTo(channel->port));
    }
    Reply r = get(channel, "/");
    EXPECT_EQ(r.status, 200u) << "served beside twenty idle connections";
    EXPECT_EQ(r.body, "<p>channel directory</p>");

    // A POST whose body comes a byte at a time, and an idle client, while others are served.
    int slow = connectTo(channel->port);
    int quiet = connectTo(channel->port);
    std::string header = "POST /data HTTP/1.1\r\nContent-Length: 100\r\n\r\n";
    send(slow, header.data(), header.size(), 0);
    using clock = std::chrono::steady_clock;
    auto start = clock::now();
    auto longestPoll = clock::duration::zero();
    bool quietClosed = false;
    size_t sent = 0;
    std::string out = captureStdout([&] {
        while (clock::now() - start < std::chrono::milliseconds(7000) && !quietClosed) {
            if (sent < 100 && posts.empty()) {
                send(slow, "x", 1, MSG_NOSIGNAL);
                sent++;
            }
            auto before = clock::now();
            HTTPPoll(owner.object);
            longestPoll = std::max(longestPoll, clock::now() - before);
            char c;
            quietClosed = recv(quiet, &c, 1, MSG_DONTWAIT) == 0;
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
    });
    auto elapsed = clock::now() - start;
    EXPECT_LT(longestPoll, std::chrono::milliseconds(500)) << "no poll waits for a client";
    ASSERT_EQ(posts.size(), 1u) << out;
    EXPECT_GT(posts[0].size(), 0u);
    EXPECT_LT(posts[0].size(), 100u) << "the body as it came by the time limit";
    EXPECT_EQ(posts[0], std::string(posts[0].size(), 'x'));
    EXPECT_EQ(parseReply(readAll(slow)).body, "{\"ok\": true}");
    EXPECT_TRUE(quietClosed) << "the idle client is let go";
    EXPECT_GT(elapsed, std::chrono::milliseconds(3000)) << "but not at once";
    for (int fd : idle) {
        close(fd);
    }
    close(slow);
    close(quiet);
}

} // namespace
