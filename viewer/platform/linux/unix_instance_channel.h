// The single-instance gate on this platform: an exclusive flock on
// <folder>/<name>.lock and a Unix stream socket <folder>/<name>.sock owned by the lock holder.
// Frames: dwData and cbData as 32-bit little-endian numbers, then cbData payload bytes;
// the answer is a 32-bit little-endian result. Both ends check that the other side is this
// user running this very executable.
#pragma once

#include <asio/io_context.hpp>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/instance_channel.h"

namespace tarnleaf::viewer {

inline constexpr int kChannelTimeoutMs = 5000;

class UnixInstanceChannel final : public InstanceChannel {
public:
    // `folder` must already be private to this user.
    UnixInstanceChannel(asio::io_context& io, std::filesystem::path folder, std::string baseName);
    ~UnixInstanceChannel() override;

    bool CreateGate() override;
    bool TryOwn() override;
    bool Owns() const override { return owns_; }
    std::unique_ptr<InstancePeer> FindRunningInstance() override;
    bool Listen(CopyDataHandler handler) override;
    void Release() override;

    const std::filesystem::path& SocketPath() const { return socketPath_; }

private:
    struct Server;
    asio::io_context& io_;
    std::filesystem::path lockPath_;
    std::filesystem::path socketPath_;
    int lockFd_ = -1;
    bool owns_ = false;
    std::shared_ptr<Server> server_;
};

// True when `pid` runs the same executable file as this process (same device and inode).
bool RunsThisExecutable(int pid);

// Connects without checking the other side; for tools that test the receiver's checks.
int ConnectUnsafe(const std::filesystem::path& socketPath);

// Writes one frame on a connected socket and reads the answer; false on any failure.
bool SendFrame(int fd, std::uint32_t dwData, std::string_view payload, std::uint32_t& result);

}  // namespace tarnleaf::viewer
