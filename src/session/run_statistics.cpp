// The text of the run statistics.
#include "session/run_statistics.h"

#include <algorithm>
#include <cstdarg>
#include <string>

#include "common/message.h"
#include "common/strings.h"

namespace {

// Turns a filled statistics record into the printed end-of-run text and the caller's array of five
// times. nlShowRunStatistics drives it: it stores the times, prints the peripheral sections, then
// the processor sections, the total and the simulation times, and ends with the dictionary and
// conservative-mode warnings. Sections open with sectionStart and close with separator, and
// countLines formats the figures of one processor as well as their sum. Nothing is kept between
// calls, so the output depends on the arguments alone.
void info(const char *format, ...) ZLK_PRINTF(1, 2);
void info(const char *format, ...) {
    va_list ap;
    va_start(ap, format);
    iVMessage("I", nullptr, format, ap);
    va_end(ap);
}

void separator() { info("---------------------------------------------------"); }

// Every section starts with an empty line and the separator.
void sectionStart() {
    // The empty text goes in as an argument because an empty format string draws warnings from
    // compilers that check printf formats.
    info("%s", "");
    separator();
}

const char *plural(uint64_t n) { return n == 1 ? "" : "s"; }

// One processor's counters or their sum. nlShowRunStatistics fills it by position, so the order of
// the members must match the initializer there.
struct counts {
    uint64_t executed, threaded, saveRestoreTests, runTwice;
};

void countLines(const counts &c, const nlRunStats &stats) {
    info("  Simulated instructions: %s", tcfUns64String(c.executed));
    if (c.threaded && stats.threadStatistics) {
        // A zero instruction count is replaced by 1 so that the percentages never divide by zero.
        // With 1000 executed and 250 threaded the lines show 750 (75.0%) and 250 (25.0%).
        double total = c.executed ? static_cast<double>(c.executed) : 1;
        // The subtraction is unsigned, so it relies on threaded being no larger than executed.
        uint64_t unthreaded = c.executed - c.threaded;
        info("  - of which unthreaded : %s (%.1f%%)", tcfUns64String(unthreaded),
             100.0 * static_cast<double>(unthreaded) / total);
        info("  - of which threaded   : %s (%.1f%%)", tcfUns64String(c.threaded),
             100.0 * static_cast<double>(c.threaded) / total);
    }
    if (c.saveRestoreTests) {
        info("  Save/restore tests    : %s", tcfUns64String(c.saveRestoreTests));
    }
    if (c.runTwice) {
        info("  Instructions run twice: %s", tcfUns64String(c.runTwice));
    }
    // CPU time summed over several host threads can exceed the wall time, so the smaller of the
    // two is the divisor. For 500 million instructions, 1.8 s user, 0.2 s system and 2.5 s
    // elapsed, m is 2.0 and the rate is 250.0.
    double m = std::min(stats.user + stats.system, stats.elapsed);
    // Both limits must be met; they also keep m away from zero in the division.
    if (m >= 0.1 && stats.elapsed >= 0.5) {
        info("  Simulated MIPS        : %.1f", static_cast<double>(c.executed) / (m * 1e6));
    } else {
        info("  Simulated MIPS        : run too short for meaningful result");
    }
}

// " (and 2 terminated threads, 1 terminated callback)", or nothing without either count.
std::string terminated(const nlStatsPeripheral &p) {
    std::string threads, callbacks;
    if (p.terminatedThreads) {
        threads = std::string(tcfUns64String(p.terminatedThreads)) + " terminated thread" +
                  plural(p.terminatedThreads);
    }
    if (p.terminatedCallbacks) {
        callbacks = std::string(tcfUns64String(p.terminatedCallbacks)) + " terminated callback" +
                    plural(p.terminatedCallbacks);
    }
    if (threads.empty() && callbacks.empty()) {
        return "";
    }
    // The comma appears only when both parts have text, so two threads and no callback give " (and
    // 2 terminated threads)".
    return " (and " + threads + (threads.empty() || callbacks.empty() ? "" : ", ") + callbacks +
           ")";
}

// The two flags work independently: the time table lists peripherals and their threads alike,
// while the dictionary sections leave out threads and peripherals that executed nothing.
void peripheralSections(const nlRunStats &stats, bool showStats, bool showDictionaries) {
    if (showStats && !stats.peripherals.empty()) {
        sectionStart();
        info("PSE SIMULATION TIME STATISTICS\n");
        for (const nlStatsPeripheral &p : stats.peripherals) {
            info("%7.2f seconds: %s '%s'%s", p.elapsed, p.thread ? "PSE THREAD" : "PSE", p.name,
                 terminated(p).c_str());
        }
        separator();
    }
    if (!showDictionaries) {
        return;
    }
    for (const nlStatsPeripheral &p : stats.peripherals) {
        if (p.thread || !p.executed) {
            continue;
        }
        sectionStart();
        info("PSE '%s' STATISTICS\n", p.name);
        if (p.showDictionaries) {
            p.showDictionaries(p.program);
        }
        separator();
    }
}

void conservativeWarnings() {
    // Adjacent literals without a comma join into one string, so the long paragraph is a single
    // message. Dropping a comma between entries would merge two messages.
    static const char *const lines[] = {
        "***************************************************",
        "Writes to native code memory by an external master were detected during this simulation "
        "run, causing conservative change detection mode to be dynamically enabled. To guarantee "
        "correct behavior when JIT-cached code memory is modified by external masters, enable "
        "conservative change detection mode at the start of simulation in one of these ways:",
        "1. Use Boolean command line parameter -volatilenativememcheck;",
        "2. Use Boolean OP platform parameter OP_FP_VOLATILENATIVEMEMCHECK;",
        "3. Set environment variable CORVANE_VOLATILENATIVEMEMCHECK=1",
        "***************************************************",
    };
    for (const char *line : lines) {
        iMessage("W", "PC_VNMC2", "%s", line);
    }
}

} // namespace

void nlShowRunStatistics(const nlRunStats &stats, bool showStats, bool showDictionaries,
                         double times[5]) {
    // Without a recorded start the differences have no base, so these three are reported as zero;
    // the sleep time is passed on as it is.
    double user = stats.started ? stats.user : 0;
    double system = stats.started ? stats.system : 0;
    double elapsed = stats.started ? stats.elapsed : 0;
    times[0] = user;
    times[1] = system;
    times[2] = user + system;
    times[3] = stats.sleep;
    times[4] = elapsed;

    peripheralSections(stats, showStats, showDictionaries);

    counts total{};
    uint32_t reported = 0;
    // Totals are summed inside this loop, so they cover just the processors that got a section.
    if (showStats || showDictionaries) {
        for (const nlStatsProcessor &p : stats.processors) {
            if (!p.executed) {
                continue;
            }
            sectionStart();
            info("CPU '%s' STATISTICS\n", p.name);
            if (showStats) {
                if (p.variant) {
                    info("  Type                  : %s (%s)", p.type, p.variant);
                } else {
                    info("  Type                  : %s", p.type);
                }
                info("  Nominal MIPS          : %g", p.ips / 1e6);
                info("  Final program counter : 0x%lx", static_cast<unsigned long>(p.finalPC));
                countLines({p.executed, p.threaded, p.saveRestoreTests, p.runTwice}, stats);
            }
            if (showDictionaries && p.showDictionaries) {
                p.showDictionaries(p.processor);
            }
            separator();
            total.executed += p.executed;
            total.threaded += p.threaded;
            total.saveRestoreTests += p.saveRestoreTests;
            total.runTwice += p.runTwice;
            reported++;
        }
    }
    if (showStats) {
        // With a single reported processor the total would only repeat its section.
        if (reported > 1) {
            sectionStart();
            info("TOTAL");
            countLines(total, stats);
            separator();
        }
        sectionStart();
        info("SIMULATION TIME STATISTICS\n");
        info("  Simulated time        : %.2f seconds", static_cast<double>(stats.simulated));
        info("  User time             : %.2f seconds", user);
        info("  System time           : %.2f seconds", system);
        info("  Elapsed time          : %.2f seconds", elapsed);
        double cpu = user + system;
        // A nonzero sleep time is what marks the run as wallclock-limited. With 4 s of CPU time
        // and 4 s of sleep the utilization is 50.0%.
        if (stats.sleep != 0) {
            info("  Host utilization      : %.1f%% (wallclock enabled)",
                 100 * cpu / (stats.sleep + cpu));
        }
        // The zero test must come first to guard the division. 10 simulated seconds in 4 elapsed
        // give 2.50x; a run no faster than real time prints no ratio.
        if (elapsed != 0 && static_cast<double>(stats.simulated) / elapsed > 1) {
            info("  Real time ratio       : %.2fx faster",
                 static_cast<double>(stats.simulated) / elapsed);
        }
        separator();
    }
    // Called whichever flags are set; a null pointer means there is nothing to check.
    if (stats.warnDictFull) {
        stats.warnDictFull(showStats, stats.warnUser);
    }
    if (stats.conservativeMode) {
        conservativeWarnings();
    }
}
