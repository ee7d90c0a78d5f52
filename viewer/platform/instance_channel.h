// The single-instance gate and the channel that carries file lists to the running instance.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>

namespace tarnleaf::viewer {

// One connection to a running instance of the same executable, already verified.
class InstancePeer {
public:
    virtual ~InstancePeer() = default;
    // Sends one copy-data frame and waits for its answer; false on time-out or a broken
    // connection, otherwise `result` holds the receiver's answer.
    virtual bool Send(std::uint32_t dwData, std::string_view payload, std::uint32_t& result) = 0;
};

// Answers one received frame; runs on the UI thread. 1 accepts, 0 refuses.
using CopyDataHandler =
    std::function<std::uint32_t(std::uint32_t dwData, std::string_view payload)>;

class InstanceChannel {
public:
    virtual ~InstanceChannel() = default;
    // Prepares the gate; false when it cannot exist (the process then starts without it).
    virtual bool CreateGate() = 0;
    // Takes ownership without waiting; true when this process now owns the gate.
    virtual bool TryOwn() = 0;
    virtual bool Owns() const = 0;
    // Connects to the owner and checks that it runs this very executable as this user.
    virtual std::unique_ptr<InstancePeer> FindRunningInstance() = 0;
    // Owner only: starts accepting frames from other instances.
    virtual bool Listen(CopyDataHandler handler) = 0;
    // Stops listening and gives up ownership.
    virtual void Release() = 0;
};

}  // namespace tarnleaf::viewer
