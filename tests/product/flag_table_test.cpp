// Every flag that --helpall lists, run once on the hello program with a plausible value: a flag
// works or is refused with a message, and never ends in an internal abort, a signal or a hang.
// The list is read from the product at test time, so a new flag is covered when it is added; a
// new kind of argument needs a row in the table of plausible values below.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <sstream>
#include <thread>

#include "product_runner.h"

namespace {

using args = std::vector<std::string>;

const std::string hello = ZLK_HELLO;
constexpr int RUN_SECONDS = 30; // a run past this hangs; hello takes well under a second
constexpr unsigned WORKERS = 4;

struct listedFlag {
    std::string name;
    std::string argument; // as --helpall shows it, "" for none
};

// The flag lines of --helpall: "  --name  [-x]  argument  description", the columns given by the
// heading line.
std::vector<listedFlag> helpallFlags(std::string &output) {
    scratchDir dir;
    productRun run = runProductFor({"--helpall"}, dir.path(), RUN_SECONDS);
    output = run.output;
    std::vector<listedFlag> flags;
    std::istringstream lines(run.output);
    std::string line;
    size_t argumentColumn = std::string::npos;
    while (std::getline(lines, line)) {
        if (argumentColumn == std::string::npos) {
            argumentColumn = line.find("argument");
            continue;
        }
        if (line.rfind("  --", 0) != 0) {
            continue;
        }
        listedFlag flag;
        flag.name = line.substr(4, line.find(' ', 4) - 4);
        if (line.size() > argumentColumn && line[argumentColumn] != ' ') {
            flag.argument = line.substr(argumentColumn, line.find(' ', argumentColumn) - argumentColumn);
        }
        flags.push_back(flag);
    }
    return flags;
}

// Arguments that are switches or lists: the flag alone.
bool takesNoValue(const std::string &argument) {
    static const char *const none[] = {"", "[module]", "[processor]", "[peripheral]", "strings",
                                       "[options]"};
    for (const char *n : none) {
        if (argument == n) {
            return true;
        }
    }
    return false;
}

// Plausible values by kind of argument (what follows a "[target=]" prefix). {hello} is the
// program, {dir} the run's own directory.
const std::map<std::string, std::string> valueByArgument = {
    {"integer", "1"},
    {"seconds", "0.001"},
    {"double", "0.001"},
    {"ratio", "1"},
    {"uns32", "32"},
    {"uns64", "0x80000000"},
    {"address", "0x80000000"},
    {"string", "x"},
    {"filename", "{dir}/file.out"},
    {"path", "{dir}"},
    {"directory", "{dir}/records"},
    {"variant", "RV64GC"},
    {"command", "cpu/nosuchcommand"},
    {"arguments", "first"},
    {"options", "x"},
    {"flags", "x"},
    {"name=value", "ZLK_NAME=value"},
    {"path=path", "/from=/to"},
    {"vlnv=vlnv", "a/b/c/1.0=a/b/d/1.0"},
    {"processor=v/n/l/v", "cpu=riscv.zlk.org/intercept/exitControl/1.0"},
    {"[net]", "*"},
    {"[processor=]", "cpu=1"},
};

// Flags whose kind of value is not the plausible one, or that need company so as not to wait.
const std::map<std::string, args> argumentsByFlag = {
    {"port", {"--port", "0", "--nowait"}}, // a debugger port must not wait for a debugger
    // A gdb that cannot be found ends the run before any window opens.
    {"gdbconsole", {"--gdbconsole", "--gdbpath", "{dir}/nosuchgdb"}},
    {"program", {"--program", "{hello}"}},
    {"objfile", {"--objfile", "{hello}"}},
    {"objfileuseentry", {"--objfileuseentry", "{hello}"}},
    {"objfilenoentry", {"--objfilenoentry", "{hello}"}},
    {"symbolfile", {"--symbolfile", "{hello}"}},
    {"override", {"--override", "riscvZLKsim/cpu/mips=50"}},
    {"registerset", {"--registerset", "cpu/a0=1"}},
    {"tracemem", {"--tracemem", "XSA"}},
    {"exitonsymbol", {"--exitonsymbol", "exit"}},
    {"finishonsymbol", {"--finishonsymbol", "exit"}},
    {"dictsize", {"--dictsize", "64"}},
};

// Flags not run, with the reason (none at present).
const std::map<std::string, const char *> skipped = {};

std::string expand(std::string text, const std::string &dir) {
    for (auto [from, to] : {std::pair<std::string, std::string>{"{hello}", hello},
                            std::pair<std::string, std::string>{"{dir}", dir}}) {
        for (size_t at; (at = text.find(from)) != std::string::npos;) {
            text.replace(at, from.size(), to);
        }
    }
    return text;
}

// The flag's arguments, or an empty list when no plausible value is known.
args flagArguments(const listedFlag &flag) {
    if (auto it = argumentsByFlag.find(flag.name); it != argumentsByFlag.end()) {
        return it->second;
    }
    if (takesNoValue(flag.argument)) {
        return {"--" + flag.name};
    }
    std::string kind = flag.argument;
    if (auto close = kind.find(']'); kind[0] == '[' && close + 1 < kind.size()) {
        kind = kind.substr(close + 1);
    }
    auto it = valueByArgument.find(kind);
    if (it == valueByArgument.end()) {
        return {};
    }
    return {"--" + flag.name, it->second};
}

// What went wrong with a run, or "" when it ended with a status and no internal abort.
std::string fault(const productRun &run) {
    if (run.timedOut) {
        return "no end within " + std::to_string(RUN_SECONDS) + " s";
    }
    if (run.signal) {
        return "ended by signal " + std::to_string(run.signal);
    }
    if (run.status < 0 || run.status >= 128) {
        return "status " + std::to_string(run.status);
    }
    for (const char *text : {"Internal Abort", "Abort reached", "Assertion failure"}) {
        if (run.output.find(text) != std::string::npos) {
            return std::string("\"") + text + "\"";
        }
    }
    return "";
}

// The last lines of an output, for the failure report.
std::string tail(const std::string &output) {
    size_t at = output.size();
    for (int lines = 0; lines < 6 && at > 0; lines++) {
        at = output.rfind('\n', at - 1);
        if (at == std::string::npos) {
            return output;
        }
    }
    return output.substr(at + 1);
}

struct flagRun {
    args arguments;
    productRun run;
};

// Runs each list of flag arguments on hello (with the variant) in parallel workers.
std::vector<flagRun> runAll(const std::vector<args> &all) {
    std::vector<flagRun> runs(all.size());
    std::atomic<size_t> next{0};
    std::vector<std::thread> workers;
    for (unsigned w = 0; w < WORKERS; w++) {
        workers.emplace_back([&] {
            for (size_t i; (i = next++) < all.size();) {
                scratchDir dir;
                args arguments = {"--variant", "RV64GC", "--program", hello};
                for (const std::string &a : all[i]) {
                    arguments.push_back(expand(a, dir.path()));
                }
                runs[i].arguments = arguments;
                runs[i].run = runProductFor(arguments, dir.path(), RUN_SECONDS);
            }
        });
    }
    for (std::thread &t : workers) {
        t.join();
    }
    return runs;
}

std::string joined(const args &arguments) {
    std::string text;
    for (const std::string &a : arguments) {
        text += (text.empty() ? "" : " ") + a;
    }
    return text;
}

TEST(HelpallFlags, EachWorksOrIsRefusedWithAMessage) {
    std::string helpall;
    std::vector<listedFlag> flags = helpallFlags(helpall);
    // The parse found the flag lines: a few flags of different groups and argument kinds.
    std::map<std::string, std::string> byName;
    for (const listedFlag &f : flags) {
        byName[f.name] = f.argument;
    }
    ASSERT_EQ(byName.count("program"), 1u) << helpall;
    EXPECT_EQ(byName["program"], "[processor=]filename");
    EXPECT_EQ(byName["trace"], "[processor]");
    EXPECT_EQ(byName["cover"], "string");
    EXPECT_EQ(byName["signaturedump"], "");

    std::vector<args> all;
    for (const listedFlag &f : flags) {
        if (skipped.count(f.name)) {
            continue;
        }
        args arguments = flagArguments(f);
        if (arguments.empty()) {
            ADD_FAILURE() << "no plausible value for --" << f.name << " (argument '" << f.argument
                          << "'): add its kind to valueByArgument";
            continue;
        }
        all.push_back(arguments);
    }
    for (const flagRun &r : runAll(all)) {
        std::string what = fault(r.run);
        EXPECT_EQ(what, "") << joined(r.arguments) << "\n" << tail(r.run.output);
    }
}

} // namespace
