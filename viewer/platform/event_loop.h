// The UI thread's message loop: timers by id, posted private messages and the quit code.
#pragma once

#include <cstdint>

namespace tarnleaf::viewer {

// Receives everything the loop dispatches, always on the UI thread.
class LoopClient {
public:
    virtual ~LoopClient() = default;
    virtual void OnTimer(std::uint32_t timerId) = 0;
    virtual void OnAppMessage(std::uint32_t message) = 0;
    // The user or the system asked the run to end (window closed, SIGINT, SIGTERM).
    virtual void OnCloseRequested() = 0;
};

class EventLoop {
public:
    virtual ~EventLoop() = default;
    // Starts or restarts timer `timerId`; it fires every `periodMs` until killed.
    virtual void SetTimer(std::uint32_t timerId, std::uint32_t periodMs) = 0;
    virtual void KillTimer(std::uint32_t timerId) = 0;
    // Safe to call from any thread; delivered later through OnAppMessage.
    virtual void PostAppMessage(std::uint32_t message) = 0;
    // Ends Run with this code once the messages already posted were handled.
    virtual void PostQuit(int exitCode) = 0;
    // Dispatches to the client until PostQuit; returns the quit code.
    virtual int Run(LoopClient& client) = 0;
};

}  // namespace tarnleaf::viewer
