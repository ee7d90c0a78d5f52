// The plain services of this system: the clock, the process environment and file stamps.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "platform/clock.h"
#include "platform/environment.h"
#include "platform/file_stamps.h"

namespace tarnleaf::viewer {

class SystemClock final : public Clock {
public:
    std::uint64_t TickMs() override;
    std::int64_t UnixSeconds() override;
    void SleepMs(std::uint32_t ms) override;
    std::optional<std::uint64_t> MsSinceProcessStart() override;
};

class ProcessEnvironment final : public Environment {
public:
    std::optional<std::string> Get(std::string_view name) const override;
};

class StatFileStamps final : public FileStamps {
public:
    std::optional<FileStamp> Stamp(const std::filesystem::path& path) override;
};

}  // namespace tarnleaf::viewer
