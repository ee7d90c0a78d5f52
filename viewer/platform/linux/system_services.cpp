/*
 * Implements the clock, environment and file stamp interfaces with thin calls to the standard
 * library, stat and ProcessAgeMs.
 */
#include "platform/linux/system_services.h"

#include <sys/stat.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/process.h"

namespace tarnleaf::viewer {

std::uint64_t SystemClock::TickMs() {
    // Steady time does not jump when the wall clock is set, so the difference of two ticks is a
    // duration; a single value is no date.
    return static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                          std::chrono::steady_clock::now().time_since_epoch())
                                          .count());
}

std::int64_t SystemClock::UnixSeconds() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

void SystemClock::SleepMs(std::uint32_t ms) {
    std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

std::optional<std::uint64_t> SystemClock::MsSinceProcessStart() {
    return ProcessAgeMs();
}

std::optional<std::string> ProcessEnvironment::Get(std::string_view name) const {
    // getenv needs a terminated string, which a string_view does not promise, hence the copy.
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
}

std::optional<FileStamp> StatFileStamps::Stamp(const std::filesystem::path& path) {
    struct stat info {};
    // Links are followed, so the stamp describes the target; a folder gives nothing.
    if (::stat(path.c_str(), &info) != 0 || S_ISDIR(info.st_mode)) return std::nullopt;
    FileStamp stamp;
    // 12 s and 5 ns become 12000000005.
    stamp.writeTimeNs =
        static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    stamp.size = static_cast<std::uint64_t>(info.st_size);
    return stamp;
}

}  // namespace tarnleaf::viewer
