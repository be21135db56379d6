// A module's visualisation page on the whole engine: a module made from an attribute record, as a
// module model is (and a module model loaded by path, binding to the exported interface), opens an HTTP channel through opModuleHTTPOpen in its constructor; curl fetches
// its page and its commands reach the module's callbacks while the test polls the server as the
// simulation loop does. With the module's "record" parameter set the requests go to a file, and
// with "replay" the same requests reach the callbacks again from the file, without curl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "debug/http_server.h"
#include "http_module/http_vis_module.h"
#include "platform/nl_query.h"
#include "platform/op.h"
#include "session/op_session.h"

namespace {

// What the module's callbacks saw, and the directory its constructor serves.
struct Seen {
    std::vector<std::string> gets, posts;
    std::vector<void *> users;
};
Seen seen;
std::string pagesDirectory;
int userTag;

void onGet(vmiHTTPChannelP channel, const char *text, void *userData) {
    seen.gets.push_back(text ? text : "(none)");
    seen.users.push_back(userData);
    HTTPAppendBuffer(channel, "{\"gets\": ");
    HTTPAppendBuffer(channel, std::to_string(seen.gets.size()).c_str());
    HTTPAppendBuffer(channel, "}xx");
    HTTPTruncateBuffer(channel, 2);
    HTTPSend(channel);
}

void onPost(vmiHTTPChannelP channel, const char *text, void *userData) {
    seen.posts.push_back(text ? text : "(none)");
    seen.users.push_back(userData);
    HTTPAppendBuffer(channel, "{\"ok\": true}");
    HTTPSend(channel);
}

void construct(nlModuleP module, void *) {
    static const opHTTPChannelCallbacks callbacks = {onGet, onPost, &userTag};
    opModuleHTTPOpen(module, &callbacks, 0, pagesDirectory.c_str());
}

const opParamSpec *paramSpecs(nlModuleP, const opParamSpec *previous) {
    static const opParamSpec specs[] = {
        {"record", "record the page's requests to this file", nullptr, NL_PARAM_STRING},
        {"replay", "replay the page's requests from this file", nullptr, NL_PARAM_STRING},
        {},
    };
    const opParamSpec *next = previous ? previous + 1 : specs;
    return next->name ? next : nullptr;
}

nlModuleAttrs visAttrs() {
    nlModuleAttrs attrs = {};
    attrs.versionString = NL_OP_VERSION;
    attrs.type = 3;
    attrs.name = "vis";
    attrs.constructCB = construct;
    attrs.paramSpecsCB = paramSpecs;
    return attrs;
}

std::string shell(const std::string &command) {
    std::string out;
    FILE *pipe = popen(command.c_str(), "r");
    if (!pipe) {
        return out;
    }
    char buffer[4096];
    size_t n;
    while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) {
        out.append(buffer, n);
    }
    pclose(pipe);
    return out;
}

struct ModulePage : ::testing::Test {
    TempDir dir;
    nlModuleP root = nullptr;
    nlModuleP module = nullptr;
    uint32_t port = 0;
    uint32_t polls = 0;
    std::string opened;

    void SetUp() override {
        seen = {};
        std::filesystem::create_directories(dir.file("pages"));
        writeFile(dir.file("pages/index.html"), "<h1>module page</h1>");
        pagesDirectory = dir.file("pages");
    }
    void TearDown() override { end(); }

    // A root with HTTP visualisation on and the module in it, with its parameters.
    void start(nlParamP params, bool httpvis = true) {
        ScopedEnv portFileEnv("CORVANE_HTTP_PORT_FILE", dir.file("port").c_str());
        std::filesystem::remove(dir.file("port.top_vis.txt"));
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", opParamBoolSet(nullptr, "httpvis", httpvis));
        static const nlModuleAttrs attrs = visAttrs();
        opened = captureStdout(
            [&] { module = opModuleNewFromAttrs(root, &attrs, "vis", nullptr, params); });
        ASSERT_TRUE(module) << opened;
        std::string portFile = readFile(dir.file("port.top_vis.txt"));
        port = portFile.empty() ? 0 : uint32_t(std::stoul(portFile));
    }
    void end() {
        if (root) {
            opSessionTerminate();
            root = nullptr;
        }
    }
    HTTPObjectP server() const { return static_cast<HTTPObjectP>(nlModuleHTTPObject(root)); }

    // Runs curl against the channel while polling the server; what curl printed, the reply's
    // header first.
    std::string curl(const std::string &arguments) {
        std::string command = "curl -s -i --max-time 10 " + arguments;
        size_t at = command.find("PORT");
        if (at != std::string::npos) {
            command.replace(at, 4, std::to_string(port));
        }
        std::future<std::string> reply;
        // The capture starts before curl does: starting it flushes every stream, which would
        // wait for the pipe stream that the reading thread holds while curl waits for the server.
        captureStdout([&] {
            reply = std::async(std::launch::async, [command] { return shell(command); });
            while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                HTTPPoll(server());
                polls++;
            }
        });
        return reply.get();
    }
};

TEST_F(ModulePage, CurlFetchesThePageAndCommandsReachTheCallbacks) {
    start(nullptr);
    ASSERT_NE(port, 0u) << "the port file names the port\n" << opened;

    std::string page = curl("http://127.0.0.1:PORT/");
    EXPECT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos) << page;
    EXPECT_NE(page.find("Content-Type:text/html"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>module page</h1>"), std::string::npos) << page;
    EXPECT_TRUE(seen.gets.empty()) << "files are served without the module";

    std::string status = curl("'http://127.0.0.1:PORT/?command=status'");
    EXPECT_NE(status.find("Content-Type:application/json"), std::string::npos) << status;
    EXPECT_NE(status.find("\r\n\r\n{\"gets\": 1}"), std::string::npos) << status;
    ASSERT_EQ(seen.gets, std::vector<std::string>{"/?command=status"});

    std::string posted = curl("--data-binary hello http://127.0.0.1:PORT/");
    EXPECT_NE(posted.find("{\"ok\": true}"), std::string::npos) << posted;
    ASSERT_EQ(seen.posts, std::vector<std::string>{"hello"});
    EXPECT_EQ(seen.users, (std::vector<void *>{&userTag, &userTag}))
        << "both callbacks get the record's user data";

    std::string outside = curl("--path-as-is http://127.0.0.1:PORT/../pages/index.html");
    EXPECT_EQ(outside.find("module page"), std::string::npos) << outside;
}

// Without HTTP visualisation the module's open does nothing: no port, no file, no error.
TEST_F(ModulePage, NothingOpensWithoutVisualisation) {
    start(opParamStringSet(nullptr, "record", dir.file("vis.rec").c_str()), false);
    EXPECT_EQ(port, 0u);
    EXPECT_FALSE(server());
    EXPECT_EQ(opened.find("Error"), std::string::npos) << opened;
}

// A replay file that is missing, or is no record file, ends the run naming it.
TEST_F(ModulePage, AReplayFileThatCannotBeReadIsFatal) {
    writeFile(dir.file("junk.rec"), "not a record file\n");
    auto open = [&](const std::string &replay) {
        stdoutToStderr();
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", opParamBoolSet(nullptr, "httpvis", true));
        static const nlModuleAttrs attrs = visAttrs();
        opModuleNewFromAttrs(root, &attrs, "vis", nullptr,
                             opParamStringSet(nullptr, "replay", replay.c_str()));
    };
    EXPECT_EXIT(open(dir.file("missing.rec")), testing::ExitedWithCode(1),
                "Fatal \\(RR_FORP\\) Failed to open '.*missing.rec' for replay");
    EXPECT_EXIT(open(dir.file("junk.rec")), testing::ExitedWithCode(1),
                "Fatal \\(RR_RBHD\\) Replay file '.*junk.rec' has invalid header");
}

// A recorded session: every poll is one event, the requests with their text (a POST's body a
// second event), the other polls empty. Replayed from the file, the same requests reach the
// callbacks in the same order, with no socket open.
TEST_F(ModulePage, RecordedRequestsReplayWithoutAClient) {
    std::string log = dir.file("vis.rec");
    start(opParamStringSet(nullptr, "record", log.c_str()));
    ASSERT_NE(port, 0u) << opened;
    curl("'http://127.0.0.1:PORT/?command=first'");
    curl("--data-binary posted http://127.0.0.1:PORT/");
    curl("'http://127.0.0.1:PORT/?command=last'");
    Seen live = seen;
    ASSERT_EQ(live.gets.size(), 2u);
    ASSERT_EQ(live.posts.size(), 1u);
    uint32_t recordedPolls = polls;
    end();
    std::string recorded = readFile(log);
    EXPECT_EQ(recorded.rfind("ZLK2\ntop/vis\n", 0), 0u) << recorded;
    EXPECT_NE(recorded.find(" 79 "), std::string::npos) << recorded;
    EXPECT_NE(recorded.find(" 79 0\n"), std::string::npos) << "empty polls\n" << recorded;

    seen = {};
    start(opParamStringSet(nullptr, "replay", log.c_str()));
    EXPECT_EQ(port, 0u) << "a replaying channel opens no socket";
    std::string out = captureStdout([&] {
        for (uint32_t i = 0; i < recordedPolls + 2; i++) {
            HTTPPoll(server());
        }
    });
    EXPECT_EQ(seen.gets, live.gets) << out;
    EXPECT_EQ(seen.posts, live.posts) << out;
    EXPECT_NE(out.find("End of replay file"), std::string::npos) << out;
}

// A module model loaded by path binds opModuleHTTPOpen from the exported interface: its page's
// file is served, a command and a POST reach its callbacks with its instance data, and its record
// parameter records them; replayed, the same requests reach a new instance.
struct LoadedModulePage : ModulePage {
    httpVisModuleState *load(nlParamP params) {
        ScopedEnv portFileEnv("CORVANE_HTTP_PORT_FILE", dir.file("port").c_str());
        std::filesystem::remove(dir.file("port.top_vis.txt"));
        opSessionInit2(NL_OP_VERSION, zlkBuiltinImages);
        root = opRootModuleNew(nullptr, "top", opParamBoolSet(nullptr, "httpvis", true));
        params = opParamStringSet(params, "pages", dir.file("pages").c_str());
        opened = captureStdout(
            [&] { module = opModuleNew(root, ZLK_HTTP_VIS_MODULE, "vis", nullptr, params); });
        EXPECT_TRUE(module) << opened;
        std::string portFile = readFile(dir.file("port.top_vis.txt"));
        port = portFile.empty() ? 0 : uint32_t(std::stoul(portFile));
        return module ? static_cast<httpVisModuleState *>(opModuleObject(module)) : nullptr;
    }
};

TEST_F(LoadedModulePage, ItsPageIsServedAndItsRequestsRecordedAndReplayed) {
    std::string log = dir.file("loaded.rec");
    httpVisModuleState *state = load(opParamStringSet(nullptr, "record", log.c_str()));
    ASSERT_TRUE(state);
    ASSERT_NE(port, 0u) << opened;
    std::string page = curl("http://127.0.0.1:PORT/index.html");
    EXPECT_NE(page.find("<h1>module page</h1>"), std::string::npos) << page;
    curl("'http://127.0.0.1:PORT/?command=refresh'");
    curl("--data-binary 42 http://127.0.0.1:PORT/");
    EXPECT_EQ(state->gets, 1u);
    EXPECT_STREQ(state->lastGet, "/?command=refresh");
    EXPECT_EQ(state->posts, 1u);
    EXPECT_STREQ(state->lastPost, "42");
    uint32_t recordedPolls = polls;
    end();

    state = load(opParamStringSet(nullptr, "replay", log.c_str()));
    ASSERT_TRUE(state);
    EXPECT_EQ(port, 0u);
    captureStdout([&] {
        for (uint32_t i = 0; i < recordedPolls + 2; i++) {
            HTTPPoll(server());
        }
    });
    EXPECT_EQ(state->gets, 1u);
    EXPECT_STREQ(state->lastGet, "/?command=refresh");
    EXPECT_EQ(state->posts, 1u);
    EXPECT_STREQ(state->lastPost, "42");
}

} // namespace
