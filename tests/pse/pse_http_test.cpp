// A peripheral program's visualisation page on the whole engine: the program (programs/httpvis.S,
// on the tests' small peripheral-program model) opens an HTTP channel through bhmHTTPOpen, and
// curl fetches its page and its command answers while the test polls the server as the
// simulation loop does.
#include <gtest/gtest.h>

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "builtin_images.h"
#include "common/test_support.h"
#include "core/pc_core.h"
#include "core/pc_query.h"
#include "debug/http_server.h"
#include "memory/memory.h"
#include "objfile/objfile.h"
#include "platform/nl_formal.h"
#include "platform/nl_object.h"
#include "platform/nl_param.h"
#include "platform/nl_query.h"
#include "platform/op.h"
#include "session/op_session.h"
#include "tiny_pse_model.h"

namespace {

const std::string programs = ZLK_PSE_PROGRAMS;

const vfsImage *images() {
    static std::vector<vfsImage> rows;
    if (rows.empty()) {
        for (const vfsImage *i = tinyPseImages; i->name; i++) {
            rows.push_back(*i);
        }
        for (const vfsImage *i = zlkBuiltinImages; i->name; i++) {
            rows.push_back(*i);
        }
        rows.push_back({});
    }
    return rows.data();
}

std::string run(const std::string &command) {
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

struct PeripheralPage : ::testing::Test {
    TempDir dir;
    std::string home;
    nlModuleP root = nullptr;
    nlPeripheralP peripheral = nullptr;
    uint32_t port = 0;

    void SetUp() override {
        home = std::filesystem::current_path();
        std::filesystem::create_directories(dir.file("pages"));
        writeFile(dir.file("pages/index.html"), "<h1>peripheral page</h1>");
        writeFile(dir.file("outside.txt"), "outside");
        // The program names its pages relative to the working directory.
        std::filesystem::current_path(dir.path());
        ScopedEnv portFile("CORVANE_HTTP_PORT_FILE", dir.file("port").c_str());
        opSessionInit2(NL_OP_VERSION, images());
        root = opRootModuleNew(nullptr, "top", opParamBoolSet(nullptr, "httpvis", true));
        peripheral =
            opPeripheralNew(root, (programs + "/httpvis.elf").c_str(), "vis", nullptr, nullptr);
        ASSERT_TRUE(peripheral);
        configure();
        std::string out = captureStdout([&] { opRootModulePreSimulate(root); });
        for (const auto &file : std::filesystem::directory_iterator(dir.path())) {
            std::string name = file.path().filename();
            if (name.rfind("port.", 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".txt") == 0) {
                port = uint32_t(std::stoul(readFile(file.path())));
            }
        }
        ASSERT_NE(port, 0u) << out;
    }
    void TearDown() override {
        end();
        std::filesystem::current_path(home);
    }
    virtual void configure() {}
    void end() {
        if (root) {
            opSessionTerminate();
            root = nullptr;
        }
    }

    vmiProcessorP core() const { return static_cast<vmiProcessorP>(peripheral->vmiProc); }
    uint64_t symbol(const char *name) const {
        labSimLabelP label = ofdGetSymbolByName(pcNextSymbolFile(core(), nullptr), name);
        EXPECT_TRUE(label) << name;
        return label ? ofdGetLabelAddr(label) : 0;
    }
    uint32_t word(const char *name) const {
        uint32_t value = 0;
        uint64_t address = symbol(name);
        memReadNByteDomain(pcGetDataDomain(core()), address, &value, 4, nullptr, address, 0);
        return value;
    }
    std::string text(const char *name, uint32_t bytes) const {
        std::string value(bytes, '\0');
        uint64_t address = symbol(name);
        memReadNByteDomain(pcGetDataDomain(core()), address, value.data(), bytes, nullptr, address,
                           0);
        return value.substr(0, value.find('\0'));
    }

    // Runs curl with the arguments against the channel while polling the server; what curl
    // printed (with -i, the reply's header first) and, in out, what the simulator printed.
    std::string curl(const std::string &arguments, std::string *out = nullptr) {
        std::string command = "curl -s -i --max-time 10 " + arguments;
        size_t at = command.find("PORT");
        if (at != std::string::npos) {
            command.replace(at, 4, std::to_string(port));
        }
        auto object = static_cast<HTTPObjectP>(nlModuleHTTPObject(root));
        std::future<std::string> reply;
        // The capture starts before curl does: starting it flushes every stream, which would
        // wait for the pipe stream that the reading thread holds while curl waits for the server.
        std::string printed = captureStdout([&] {
            reply = std::async(std::launch::async, [command] { return run(command); });
            while (reply.wait_for(std::chrono::milliseconds(1)) != std::future_status::ready) {
                HTTPPoll(object);
            }
        });
        if (out) {
            *out = printed;
        }
        return reply.get();
    }
};

TEST_F(PeripheralPage, CurlFetchesThePageAndTheProgramAnswersCommands) {
    EXPECT_EQ(word("channel"), 1u) << "the first channel of the root module";

    std::string page = curl("http://127.0.0.1:PORT/");
    EXPECT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos) << page;
    EXPECT_NE(page.find("Content-Type:text/html"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>peripheral page</h1>"), std::string::npos) << page;
    EXPECT_EQ(word("gets"), 0u) << "files are served without the program";

    std::string status = curl("'http://127.0.0.1:PORT/?command=status'");
    EXPECT_NE(status.find("Content-Type:application/json"), std::string::npos) << status;
    EXPECT_NE(status.find("\r\n\r\n{\"status\": \"running\"}"), std::string::npos) << status;
    EXPECT_EQ(word("gets"), 1u);
    EXPECT_EQ(word("gotChannel"), 1u);
    EXPECT_EQ(word("gotBuffer"), symbol("requestBuffer"));
    EXPECT_EQ(word("gotUser"), 0x1234u);
    EXPECT_EQ(text("requestBuffer", 256), "/?command=status");

    // A body of 300 bytes meets a buffer of 256: the program gets 255 of them and a terminator.
    writeFile(dir.file("body"), std::string(300, 'p'));
    std::string out;
    std::string posted =
        curl("--data-binary @" + dir.file("body") + " http://127.0.0.1:PORT/", &out);
    EXPECT_NE(posted.find("{\"ok\": true}"), std::string::npos) << posted;
    EXPECT_EQ(word("posts"), 1u);
    EXPECT_EQ(text("requestBuffer", 256), std::string(255, 'p'));
    EXPECT_NE(out.find("Error (HTTP_BOVR) Data too large for buffer in 'top/vis'"),
              std::string::npos)
        << out;

    // Nothing outside the page's directory, and a missing file, are served.
    std::string outside = curl("--path-as-is http://127.0.0.1:PORT/../outside.txt");
    EXPECT_NE(outside.find("HTTP/1.1 400"), std::string::npos) << outside;
    EXPECT_EQ(outside.find("\r\n\r\noutside"), std::string::npos) << outside;
    std::string encoded = curl("--path-as-is http://127.0.0.1:PORT/%2e%2e/outside.txt");
    EXPECT_NE(encoded.find("HTTP/1.1 400"), std::string::npos) << encoded;
    std::string missing = curl("http://127.0.0.1:PORT/favicon.ico");
    EXPECT_NE(missing.find("HTTP/1.1 404"), std::string::npos) << missing;
    EXPECT_NE(curl("http://127.0.0.1:PORT/").find("peripheral page"), std::string::npos)
        << "still serving";
}

// With the peripheral's "record" parameter set, its HTTP requests are recorded beside its other
// inputs (type 79), with the request text.
struct RecordedPage : PeripheralPage {
    void configure() override {
        nlObjectFormalStringNew(reinterpret_cast<nlObjectP>(peripheral), "record", "", nullptr,
                                nullptr, 0, false);
        opiParamStringOverride(reinterpret_cast<nlObjectP>(peripheral), "record",
                               dir.file("http.rec").c_str());
    }
};

TEST_F(RecordedPage, RequestsAreRecorded) {
    std::string status = curl("'http://127.0.0.1:PORT/?command=status'");
    EXPECT_NE(status.find("200"), std::string::npos) << status;
    end();
    std::string recorded = readFile(dir.file("http.rec"));
    EXPECT_EQ(recorded.rfind("ZLK2\n", 0), 0u) << recorded;
    EXPECT_NE(recorded.find(" 79 "), std::string::npos) << recorded;
}

} // namespace
