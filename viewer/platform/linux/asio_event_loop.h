// The message loop on this platform: an Asio io_context run on the UI thread.
#pragma once

#include <asio/io_context.hpp>
#include <asio/signal_set.hpp>
#include <asio/steady_timer.hpp>
#include <map>
#include <memory>

#include "platform/event_loop.h"

namespace tarnleaf::viewer {

class AsioEventLoop final : public EventLoop {
public:
    AsioEventLoop();
    asio::io_context& Context() { return io_; }

    void SetTimer(std::uint32_t timerId, std::uint32_t periodMs) override;
    void KillTimer(std::uint32_t timerId) override;
    void PostAppMessage(std::uint32_t message) override;
    void PostQuit(int exitCode) override;
    int Run(LoopClient& client) override;

private:
    struct Timer {
        explicit Timer(asio::io_context& io) : timer(io) {}
        asio::steady_timer timer;
        // Number of the latest SetTimer or KillTimer; a wait that carries an older one does
        // nothing.
        std::uint64_t generation = 0;
    };
    // Starts a single wait and needs the timer's entry to exist already; the wait's handler calls
    // it again for the next period.
    void Arm(std::uint32_t timerId, std::uint32_t periodMs, std::uint64_t generation);
    void WaitForSignal();

    asio::io_context io_;
    asio::signal_set signals_;
    // KillTimer leaves the entry in place, so its generation keeps rising and an old wait cannot
    // match a timer set again under the same id.
    std::map<std::uint32_t, std::unique_ptr<Timer>> timers_;
    LoopClient* client_ = nullptr;
    bool quit_ = false;
    int quitCode_ = 0;
};

}  // namespace tarnleaf::viewer
