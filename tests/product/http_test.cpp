// The HTTP visualisation server on the real product: with --httpvis, an extension library
// (model/http_library.cpp) opens a channel while a program spins; curl fetches the page, the
// library's JSON answers and refused paths, and a command of the library ends the run.
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "product_runner.h"

namespace {

std::string curl(uint32_t port, const std::string &options, const std::string &path) {
    std::string command = "curl -s -i --max-time 20 " + options +
                          " 'http://127.0.0.1:" + std::to_string(port) + path + "'";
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

// The port the library's channel announced in its port file, once the file is there.
uint32_t waitForPort(const scratchDir &dir, std::future<productRun> &run) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline &&
           run.wait_for(std::chrono::milliseconds(50)) != std::future_status::ready) {
        for (const auto &file : std::filesystem::directory_iterator(dir.path())) {
            std::string name = file.path().filename();
            if (name.rfind("port.", 0) == 0 && name.size() > 4 &&
                name.compare(name.size() - 4, 4, ".txt") == 0) {
                std::string text = readFile(file.path());
                if (!text.empty()) {
                    return uint32_t(std::stoul(text));
                }
            }
        }
    }
    return 0;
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

TEST(HTTPVisualisation, CurlFetchesALibrarysPageFromARunningProduct) {
    scratchDir dir;
    std::filesystem::create_directories(dir.file(".hidden"));
    std::ofstream(dir.file(".hidden/id_key")) << "key material";
    std::ofstream(dir.file("secret.txt")) << "secret";
    setenv("CORVANE_HTTP_PORT_FILE", dir.file("port").c_str(), 1);
    std::future<productRun> run = std::async(std::launch::async, [&] {
        return runProductFor({"--nobanner", "--variant", "RV32I", "--program", testProgram("spin"),
                              "--extlib", ZLK_HTTP_LIBRARY, "--httpvis"},
                             dir.path(), 120);
    });
    uint32_t port = waitForPort(dir, run);
    unsetenv("CORVANE_HTTP_PORT_FILE");
    if (!port) {
        productRun r = run.get();
        FAIL() << "no port announced\n" << r.output;
    }

    std::string page = curl(port, "", "/");
    EXPECT_NE(page.find("HTTP/1.1 200 OK"), std::string::npos) << page;
    EXPECT_NE(page.find("Content-Type:text/html"), std::string::npos) << page;
    EXPECT_NE(page.find("<h1>Processor status</h1>"), std::string::npos) << page;

    // Clients that connect and send nothing (browsers open such connections in advance), more
    // than the server keeps, hold no one up.
    std::vector<int> idle;
    for (int i = 0; i < 24; i++) {
        idle.push_back(connectTo(port));
    }
    std::string status = curl(port, "--max-time 10", "/?command=status");
    EXPECT_NE(status.find("Content-Type:application/json"), std::string::npos) << status;
    EXPECT_NE(
        status.find(
            "\r\n\r\n{\"status\":[{\"idname\": \"processor\",\"idvalue\": \"riscvZLKsim/cpu\"},"
            "{\"idname\": \"quote\",\"idvalue\": \"say \\\"hi\\\"\"}] }"),
        std::string::npos)
        << status;
    std::string posted = curl(port, "--data-binary hello", "/");
    EXPECT_NE(posted.find("{\"received\": \"hello\"}"), std::string::npos) << posted;

    // Requests for anything outside the page's directory, and for missing files, get an error
    // status and nothing else; the run goes on.
    for (const char *path : {"/../../../../../../etc/passwd", "/%2e%2e/%2e%2e/etc/passwd",
                             "/..%2f..%2fhttp_test.cpp"}) {
        std::string refused = curl(port, "--path-as-is", path);
        EXPECT_NE(refused.find("HTTP/1.1 400"), std::string::npos) << path << "\n" << refused;
        EXPECT_EQ(refused.find("root:"), std::string::npos) << path;
    }
    std::string missing = curl(port, "", "/favicon.ico");
    EXPECT_NE(missing.find("HTTP/1.1 404"), std::string::npos) << missing;
    for (int fd : idle) {
        close(fd);
    }

    // Files of the working directory are no pages; dot files never are.
    std::string cwdFile = curl(port, "", "/secret.txt");
    EXPECT_NE(cwdFile.find("HTTP/1.1 404"), std::string::npos) << cwdFile;
    std::string dotFile = curl(port, "", "/.hidden/id_key");
    EXPECT_NE(dotFile.find("HTTP/1.1 403"), std::string::npos) << dotFile;
    EXPECT_EQ(dotFile.find("key material"), std::string::npos) << dotFile;
    // A request for another host name (a page that had its name resolve to 127.0.0.1) is refused.
    std::string rebound = curl(port, "-H 'Host: evil.example'", "/?command=status");
    EXPECT_NE(rebound.find("HTTP/1.1 403"), std::string::npos) << rebound;
    // A method the server does not serve is refused, and the run's status stays 0.
    std::string options = curl(port, "-X OPTIONS", "/");
    EXPECT_NE(options.find("HTTP/1.1 405"), std::string::npos) << options;

    std::string finish = curl(port, "", "/?command=finish");
    EXPECT_NE(finish.find("{\"finishing\": 1}"), std::string::npos) << finish;
    productRun r = run.get();
    EXPECT_FALSE(r.timedOut) << r.output;
    EXPECT_EQ(r.status, 0) << r.output;
    EXPECT_NE(
        r.output.find("Warning (HTTP_FNF) Model 'riscvZLKsim/cpu/_intercept_0' cannot find file "
                      "'/favicon.ico'"),
        std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("(HTTP_PF)"), std::string::npos) << r.output;
    EXPECT_NE(r.output.find("Warning (HTTP_UNSM) Method=OPTIONS is not supported"),
              std::string::npos)
        << r.output;
    EXPECT_NE(r.output.find("Warning (HTTP_HOST)"), std::string::npos) << r.output;
}

// Without --httpvis the library gets no channel; --httpvis on a platform with no channel runs as
// usual.
TEST(HTTPVisualisation, TheFlagOnlyEnablesChannels) {
    scratchDir dir;
    productRun off = runProduct(
        {"--nobanner", "--variant", "RV64GC", "--program", ZLK_HELLO, "--extlib", ZLK_HTTP_LIBRARY},
        dir.path());
    EXPECT_EQ(off.status, 0) << off.output;
    EXPECT_NE(off.output.find("Info (HTTPLIB_OFF) no HTTP channel: visualisation is off"),
              std::string::npos)
        << off.output;
    productRun bare = runProduct(
        {"--nobanner", "--variant", "RV64GC", "--program", ZLK_HELLO, "--httpvis"}, dir.path());
    EXPECT_EQ(bare.status, 0) << bare.output;
    EXPECT_NE(bare.output.find("Hello"), std::string::npos) << bare.output;
    EXPECT_EQ(bare.output.find("Abort"), std::string::npos) << bare.output;
}

} // namespace
