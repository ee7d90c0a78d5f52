/*
 * Runs timers, posted messages and stop signals as handlers on one io_context, so a LoopClient is
 * called one event at a time from inside Run. Run sets client_ for its own duration and clears it
 * afterwards. PostQuit queues a handler that sets quit_ and stops the context, which lets Run
 * return the exit code.
 */
#include "asio_event_loop.h"

#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <chrono>
#include <csignal>

namespace tarnleaf::viewer {

AsioEventLoop::AsioEventLoop() : signals_(io_, SIGINT, SIGTERM) {}

void AsioEventLoop::SetTimer(std::uint32_t timerId, std::uint32_t periodMs) {
    auto& slot = timers_[timerId];
    if (!slot) slot = std::make_unique<Timer>(io_);
    // Raised before the cancel: cancel() cannot recall a wait that has already expired and queued
    // its handler, but the old number makes that handler return.
    slot->generation += 1;
    slot->timer.cancel();
    Arm(timerId, periodMs, slot->generation);
}

void AsioEventLoop::Arm(std::uint32_t timerId, std::uint32_t periodMs, std::uint64_t generation) {
    Timer& slot = *timers_[timerId];
    // Counted from now, not from the last due time: with a period of 100 ms, a tick handled 30 ms
    // late moves the next ones by 30 ms too.
    slot.timer.expires_after(std::chrono::milliseconds(periodMs));
    slot.timer.async_wait([this, timerId, periodMs, generation](const std::error_code& error) {
        auto found = timers_.find(timerId);
        if (error || quit_ || found == timers_.end() || found->second->generation != generation) {
            return;
        }
        // Re-armed before the callback runs, so the callback may kill or reset it.
        Arm(timerId, periodMs, generation);
        if (client_ != nullptr) client_->OnTimer(timerId);
    });
}

void AsioEventLoop::KillTimer(std::uint32_t timerId) {
    auto found = timers_.find(timerId);
    if (found == timers_.end()) return;
    found->second->generation += 1;
    found->second->timer.cancel();
}

void AsioEventLoop::PostAppMessage(std::uint32_t message) {
    asio::post(io_, [this, message] {
        if (!quit_ && client_ != nullptr) client_->OnAppMessage(message);
    });
}

void AsioEventLoop::PostQuit(int exitCode) {
    asio::post(io_, [this, exitCode] {
        // The first quit wins; a later exit code is dropped.
        if (quit_) return;
        quit_ = true;
        quitCode_ = exitCode;
        io_.stop();
    });
}

void AsioEventLoop::WaitForSignal() {
    signals_.async_wait([this](const std::error_code& error, int) {
        if (error) return;
        if (!quit_ && client_ != nullptr) client_->OnCloseRequested();
        WaitForSignal();
    });
}

int AsioEventLoop::Run(LoopClient& client) {
    client_ = &client;
    WaitForSignal();
    // Keeps run() from returning while nothing is pending.
    auto work = asio::make_work_guard(io_);
    io_.run();
    client_ = nullptr;
    signals_.cancel();
    for (auto& [id, slot] : timers_)
        slot->timer.cancel();
    return quitCode_;
}

}  // namespace tarnleaf::viewer
