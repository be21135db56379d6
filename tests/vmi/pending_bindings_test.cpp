// Every binding-table slot, run-time entry and forwarder that still ends the run with "Abort
// reached" must wait for an engine function that does not exist yet. The check lists them, each
// with the missing functions and the work that will build them, and fails for one whose functions
// all exist (it should be bound now), for one that names no function, and for a missing function
// whose work is not named in the table below.
//
// Which functions exist is read with nm from the engine's libraries, so a function counts as
// soon as it is built, whether or not the product links it yet. Forwarders are found in the
// forwarder sources: each aborting one is written ZLK_EXT_ABORTS(result, name, (types), "callees")
// with the engine functions it will call; an empty text marks a service this product does not
// have at all.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "vmi/vmi_bindings.h"
#include "vmi/vmi_ocl.h"

namespace {

// The work each missing engine function waits for, by the longest matching name prefix. Every
// slot and forwarder is bound today; a row that ends the run again must name here what it
// waits for.
const std::vector<std::pair<std::string, std::string>> waitingFor = {};

std::string reasonFor(const std::string &callee) {
    size_t best = 0;
    std::string reason;
    for (const auto &[prefix, text] : waitingFor) {
        if (callee.compare(0, prefix.size(), prefix) == 0 && prefix.size() > best) {
            best = prefix.size();
            reason = text;
        }
    }
    return reason;
}

// Global functions (and data) the engine's libraries define, by plain name.
std::set<std::string> engineSymbols() {
    std::set<std::string> names;
    for (const auto &file : std::filesystem::directory_iterator(ZLK_LIBRARY_DIR)) {
        std::string path = file.path().string();
        if (file.path().extension() != ".a") {
            continue;
        }
        std::string command = "nm -C --defined-only '" + path + "' 2>/dev/null";
        FILE *pipe = popen(command.c_str(), "r");
        if (!pipe) {
            continue;
        }
        std::array<char, 4096> line;
        while (fgets(line.data(), line.size(), pipe)) {
            // "address T name(arguments)" or "address T name" for C linkage.
            std::istringstream fields(line.data());
            std::string address, kind, rest;
            if (!(fields >> address >> kind) || (kind != "T" && kind != "W")) {
                continue;
            }
            std::getline(fields, rest);
            size_t start = rest.find_first_not_of(' ');
            if (start == std::string::npos) {
                continue;
            }
            rest = rest.substr(start);
            std::string name = rest.substr(0, rest.find('('));
            if (name.find("::") == std::string::npos && name.find(' ') == std::string::npos) {
                names.insert(name);
            }
        }
        pclose(pipe);
    }
    return names;
}

std::string readFile(const std::string &path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Names of engine functions in a forwarder's text: lower-case words with an upper-case letter
// inside (pcGetName, memReadNByteDomainDebug) and the HTTP functions.
std::vector<std::string> calleesIn(const std::string &text) {
    static const std::regex identifier(R"(\b(?:[a-z][a-z0-9]*[A-Z]|HTTP[A-Za-z])[A-Za-z0-9_]*\b)");
    std::vector<std::string> found;
    for (auto it = std::sregex_iterator(text.begin(), text.end(), identifier);
         it != std::sregex_iterator(); ++it) {
        found.push_back(it->str());
    }
    return found;
}

struct abortingRow {
    std::string where;   // "slot 261 setProcessorName", "forwarder pseExtFindNetPort (pse_extern)"
    std::string text;    // what the row says it waits for
    std::vector<std::string> callees;
};

// The engine functions named by the slot adapters of a source that end the run.
std::vector<std::string> adapterCallees(const std::string &source) {
    static const std::regex adapter(R"re(ZLK_ABORT\("%s",\s*"(\w+)"\))re");
    std::vector<std::string> callees;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), adapter);
         it != std::sregex_iterator(); ++it) {
        callees.push_back((*it)[1].str());
    }
    return callees;
}

// The forwarders written as aborting rows in a unit's source: name and reason text.
std::vector<std::pair<std::string, std::string>> forwardersIn(const std::string &source) {
    static const std::regex forwarder(
        R"re(ZLK_EXT_ABORTS\(\s*[^,()\n]+,\s*(\w+)\s*,\s*\((?:[^()]|\([^()]*\))*\)\s*,\s*((?:"(?:[^"\\]|\\.)*"\s*)+)\))re");
    std::vector<std::pair<std::string, std::string>> found;
    for (auto it = std::sregex_iterator(source.begin(), source.end(), forwarder);
         it != std::sregex_iterator(); ++it) {
        found.emplace_back((*it)[1].str(), (*it)[2].str());
    }
    return found;
}

std::vector<abortingRow> abortingRows() {
    std::vector<abortingRow> rows;
    for (unsigned i = 0; i < VMI_SLOT_COUNT; i++) {
        std::string binding = vmiSlotBindingName[i];
        if (!vmiSlotBound[i] && binding != "none") {
            rows.push_back({"slot " + std::to_string(i) + " " + vmiSlotName[i], binding, {binding}});
        }
    }
    static const char *const entryNames[VMI_RUNTIME_COUNT] = {
#define VMI_OCL(index, name, kind, result, params, args) "oci" #name,
#include "vmi/vmi_ocl.def"
#undef VMI_OCL
    };
    for (unsigned i = 0; i < VMI_RUNTIME_COUNT; i++) {
        if (!harRunTimeEntryBound[i]) {
            rows.push_back({"run-time entry " + std::to_string(i), entryNames[i], {entryNames[i]}});
        }
    }
    for (const auto &file :
         std::filesystem::directory_iterator(std::string(ZLK_SOURCE_DIR) + "/src/vmi/ext")) {
        std::string unit = file.path().stem().string();
        std::string source = readFile(file.path().string());
        for (const auto &[name, text] : forwardersIn(source)) {
            if (unit == "abort_forwarder") {
                continue;
            }
            rows.push_back({"forwarder " + name + " (" + unit + ")", text, calleesIn(text)});
        }
        for (const std::string &callee : adapterCallees(source)) {
            rows.push_back({"slot adapter for " + callee + " (" + unit + ")", callee,
                            calleesIn(callee)});
        }
    }
    return rows;
}

TEST(PendingBindings, EveryAbortingSlotAndForwarderWaitsForAnEngineFunctionNotYetBuilt) {
    std::set<std::string> symbols = engineSymbols();
    ASSERT_TRUE(symbols.count("pcGetName")) << "nm found no engine symbols in " ZLK_LIBRARY_DIR;
    std::vector<abortingRow> rows = abortingRows();
    ASSERT_FALSE(rows.empty());
    // A row that forwards to another aborting forwarder waits for that one.
    for (const abortingRow &row : rows) {
        if (row.where.rfind("forwarder ", 0) == 0) {
            symbols.erase(row.where.substr(10, row.where.find(' ', 10) - 10));
        }
    }

    std::map<std::string, std::vector<std::string>> listing; // reason -> rows
    for (const abortingRow &row : rows) {
        if (row.text == "\"\"") {
            listing["not a service of this product"].push_back(row.where);
            continue;
        }
        if (row.callees.empty()) {
            ADD_FAILURE() << row.where << " names no engine function it waits for: " << row.text;
            continue;
        }
        std::vector<std::string> missing;
        for (const std::string &callee : row.callees) {
            if (!symbols.count(callee)) {
                missing.push_back(callee);
            }
        }
        if (missing.empty()) {
            ADD_FAILURE() << row.where << " still aborts, but everything it needs exists: "
                          << row.text;
            continue;
        }
        for (const std::string &callee : missing) {
            std::string reason = reasonFor(callee);
            if (reason.empty()) {
                ADD_FAILURE() << row.where << " waits for " << callee
                              << ", which the table of this test does not place";
            } else {
                listing[reason].push_back(row.where + " (" + callee + ")");
            }
        }
    }
    std::ostringstream report;
    for (const auto &[reason, where] : listing) {
        report << reason << ": " << where.size() << "\n";
        for (const std::string &w : where) {
            report << "    " << w << "\n";
        }
    }
    std::printf("Still aborting:\n%s", report.str().c_str());
}

// The check sees a forwarder written over several lines and a slot adapter, so that a row cannot
// escape it by its layout.
TEST(PendingBindings, TheCheckReadsEveryFormOfAbortingRow) {
    std::vector<abortingRow> rows = abortingRows();
    auto has = [&](const std::string &where) {
        for (const abortingRow &row : rows) {
            if (row.where.find(where) != std::string::npos) {
                return true;
            }
        }
        return false;
    };
    EXPECT_TRUE(has("forwarder gdbwExtIsTargetSingleSteppingInstruction (gdb_wrapper_extern)"));
    // A row written over several lines, with its reason in two pieces.
    const std::string multiLine = "ZLK_EXT_ABORTS(uint32_t, pseExtSample,\n"
                                  "               (vmiProcessorP, uint32_t, uint64_t),\n"
                                  "               \"nlPeripheralSample\" \" as a count\");";
    const auto found = forwardersIn(multiLine);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].first, "pseExtSample");
    EXPECT_EQ(calleesIn(found[0].second), std::vector<std::string>{"nlPeripheralSample"});
    // No slot adapter aborts today; one written as the engine's own adapters are is read.
    const std::string adapter = "inline const char *componentName(vmimmcComponentP) {\n"
                                "    ZLK_ABORT(\"%s\",  \"mmcGetComponentNameImpl\");\n}";
    EXPECT_EQ(adapterCallees(adapter), std::vector<std::string>{"mmcGetComponentNameImpl"});
    const std::string helper = "\"pcGetProcInfo names a debug support library\"";
    const std::string event = "\"recRecordEvent (state, type, 0, NULL)\"";
    EXPECT_EQ(calleesIn(helper), std::vector<std::string>{"pcGetProcInfo"});
    EXPECT_EQ(calleesIn(event), std::vector<std::string>{"recRecordEvent"});
}

// Hand-written aborts in the forwarder units escape the check: every one must use the form the
// check reads.
TEST(PendingBindings, ForwardersAbortOnlyThroughTheCheckedForm) {
    static const std::regex handWritten(R"(ZLK_ABORT\("%s",\s*__func__\))");
    for (const auto &file :
         std::filesystem::directory_iterator(std::string(ZLK_SOURCE_DIR) + "/src/vmi/ext")) {
        if (file.path().filename() == "abort_forwarder.h") {
            continue;
        }
        std::string source = readFile(file.path().string());
        EXPECT_FALSE(std::regex_search(source, handWritten))
            << file.path().filename() << " ends a forwarder with a hand-written abort";
    }
}

} // namespace
