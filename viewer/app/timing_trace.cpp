/*
 * Writes timing lines stamped with the process's age, gated by one atomic flag that threads may
 * read and set without a lock.
 */
#include "timing_trace.h"

#include <atomic>

#include "platform/process.h"

namespace tarnleaf::viewer {

namespace {
std::atomic<bool> timingTrace{false};
}

void SetTimingTrace(bool on) {
    timingTrace.store(on);
}

bool TimingTraceOn() {
    return timingTrace.load();
}

std::string FormatTraceLine(std::string_view name, std::uint64_t ms, std::string_view detail) {
    std::string line = "TARNLEAF_TIMING ";
    line += name;
    line += ' ';
    line += std::to_string(ms);
    if (!detail.empty()) {
        line += ' ';
        line += detail;
    }
    line += '\n';
    return line;
}

void TraceMark(std::string_view name, std::string_view detail) {
    // Tested before formatting, so a disabled trace builds no string. An unavailable process age
    // is printed as 0.
    if (!TimingTraceOn() || !StandardOutputPresent()) return;
    WriteStandardOutput(FormatTraceLine(name, ProcessAgeMs().value_or(0), detail));
}

}  // namespace tarnleaf::viewer
