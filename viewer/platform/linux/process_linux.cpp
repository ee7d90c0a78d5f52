/*
 * Reads facts about the running process from /proc and the kernel, and writes text to its standard
 * streams. ProcessAgeMs subtracts the start time from the present time, both counted from boot.
 * Writing is best effort: a failure is not reported to the caller.
 */
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/process.h"

namespace tarnleaf::viewer {

namespace {

void WriteOnce(int fd, std::string_view text) {
    ssize_t rc;
    do {
        rc = ::write(fd, text.data(), text.size());
    } while (rc < 0 && errno == EINTR);
}

// Field 22 of /proc/self/stat: the start time in clock ticks after boot.
std::optional<std::uint64_t> StartTicksAfterBoot() {
    std::ifstream stat("/proc/self/stat");
    std::string line;
    if (!std::getline(stat, line)) return std::nullopt;
    // The command name in field 2 may hold spaces and parentheses; fields restart after the
    // last ')'.
    const std::size_t close = line.rfind(')');
    if (close == std::string::npos) return std::nullopt;
    std::istringstream fields(line.substr(close + 1));
    std::string field;
    // Field 3 is the first one after the name, so the twentieth read leaves field 22 in `field`.
    for (int index = 3; index <= 22; ++index) {
        if (!(fields >> field)) return std::nullopt;
    }
    try {
        return std::stoull(field);
    } catch (...) {
        return std::nullopt;
    }
}

}  // namespace

std::optional<std::uint64_t> ProcessAgeMs() {
    // The start time does not change, so /proc is read once and the outcome, even a failure, is
    // kept.
    static const std::optional<std::uint64_t> startTicks = StartTicksAfterBoot();
    const long ticksPerSecond = ::sysconf(_SC_CLK_TCK);
    timespec now{};
    if (!startTicks || ticksPerSecond <= 0 || ::clock_gettime(CLOCK_BOOTTIME, &now) != 0) {
        return std::nullopt;
    }
    const std::uint64_t nowMs = static_cast<std::uint64_t>(now.tv_sec) * 1000 +
                                static_cast<std::uint64_t>(now.tv_nsec) / 1000000;
    // With 100 ticks a second, 5000 ticks become 50000 ms; at 50250 ms after boot the age is 250.
    const std::uint64_t startMs = *startTicks * 1000 / static_cast<std::uint64_t>(ticksPerSecond);
    // An unsigned difference would wrap if the start came out later than now, so that case gives
    // 0.
    return nowMs > startMs ? nowMs - startMs : 0;
}

bool StandardOutputPresent() {
    return ::fcntl(STDOUT_FILENO, F_GETFD) != -1;
}

void WriteStandardOutput(std::string_view text) {
    WriteOnce(STDOUT_FILENO, text);
}

void WriteStandardError(std::string_view text) {
    if (::fcntl(STDERR_FILENO, F_GETFD) == -1) return;
    WriteOnce(STDERR_FILENO, text);
}

std::filesystem::path ModulePath() {
    std::error_code error;
    std::filesystem::path path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return path;
}

}  // namespace tarnleaf::viewer
