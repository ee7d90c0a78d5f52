// Time as the viewer sees it, replaceable by a manual clock in tests.
#pragma once

#include <cstdint>
#include <optional>

namespace tarnleaf::viewer {

class Clock {
public:
    virtual ~Clock() = default;
    // Monotonic milliseconds, the counterpart of GetTickCount64.
    virtual std::uint64_t TickMs() = 0;
    // Seconds since 1970-01-01 UTC.
    virtual std::int64_t UnixSeconds() = 0;
    // Blocks the calling thread; a manual clock only advances.
    virtual void SleepMs(std::uint32_t ms) = 0;
    // Milliseconds since this process was created; nothing when it cannot be read.
    virtual std::optional<std::uint64_t> MsSinceProcessStart() = 0;
};

}  // namespace tarnleaf::viewer
