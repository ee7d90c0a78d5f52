// Last-write time and size of a file, the only facts change polling looks at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

namespace tarnleaf::viewer {

struct FileStamp {
    std::int64_t writeTimeNs = 0;  // nanoseconds since 1970-01-01 UTC
    std::uint64_t size = 0;
    friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

class FileStamps {
public:
    virtual ~FileStamps() = default;
    // Nothing when the entry cannot be read or is a directory.
    virtual std::optional<FileStamp> Stamp(const std::filesystem::path& path) = 0;
};

}  // namespace tarnleaf::viewer
