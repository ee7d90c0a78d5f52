/*
 * Turns a test's calls into the callbacks a real platform would make, with no threads, windows or
 * processes of its own. The loop works from the clock it shares with the test: it computes due
 * times from the tick and moves the tick itself. Receivers have to be in place first: messages
 * wait in the queue until Run has stored a client, and window events need the object that Create
 * received.
 */
#include "fake_platform.h"

#include <algorithm>

namespace tarnleaf::viewer::fake {

void FakeEventLoop::SetTimer(std::uint32_t timerId, std::uint32_t periodMs) {
    timers[timerId] = {periodMs, clock_.tick + periodMs};
    log.push_back("set " + std::to_string(timerId));
}

void FakeEventLoop::KillTimer(std::uint32_t timerId) {
    if (timers.erase(timerId) != 0) log.push_back("kill " + std::to_string(timerId));
}

void FakeEventLoop::PostQuit(int exitCode) {
    log.push_back("quit " + std::to_string(exitCode));
    // The first quit code wins; a later call is logged but does not replace it.
    if (!quitCode) quitCode = exitCode;
}

int FakeEventLoop::Run(LoopClient& loopClient) {
    client = &loopClient;
    Drain();
    if (script && !quitCode) script(*this);
    Drain();
    return quitCode.value_or(-1);
}

void FakeEventLoop::Drain() {
    while (!quitCode && client != nullptr) {
        std::uint32_t message = 0;
        {
            // The lock ends before the callback, so OnAppMessage may post again without
            // deadlocking on this non-recursive mutex.
            const std::lock_guard lock(postedMutex);
            if (posted.empty()) break;
            message = posted.front();
            posted.pop_front();
        }
        client->OnAppMessage(message);
    }
}

void FakeEventLoop::Advance(std::uint64_t ms) {
    const std::uint64_t end = clock_.tick + ms;
    for (;;) {
        Drain();
        if (quitCode) break;
        // With equal due times the lowest id fires first, because the map is ordered and
        // min_element keeps the first minimum.
        auto next = std::min_element(
            timers.begin(), timers.end(),
            [](const auto& a, const auto& b) { return a.second.second < b.second.second; });
        if (next == timers.end() || next->second.second > end) break;
        clock_.tick = next->second.second;
        const std::uint32_t id = next->first;
        // Rescheduled before the callback, since OnTimer may kill this timer and invalidate
        // `next`. A period of 100 set at tick 1000 fires at 1100 and 1200 during Advance(250), and
        // the clock stops at 1250.
        next->second.second += next->second.first;
        if (client != nullptr) client->OnTimer(id);
    }
    if (!quitCode) clock_.tick = end;
}

bool FakeMainWindow::Create(const WindowOptions& options, WindowEvents& windowEvents) {
    if (!createSucceeds) return false;
    created = options;
    events = &windowEvents;
    exists = true;
    minimized = createMinimized || options.show == ShowCommand::Minimized;
    title = options.title;
    return true;
}

void FakeMainWindow::Restore() {
    ++restored;
    if (!minimized) return;
    minimized = false;
    if (events != nullptr) events->OnMinimizedChanged(false);
}

void FakeMainWindow::Minimize() {
    if (minimized) return;
    minimized = true;
    if (events != nullptr) events->OnMinimizedChanged(true);
}

void FakeMainWindow::Destroy() {
    if (!exists) return;
    // Cleared first, so a handler that calls Destroy again returns at once.
    exists = false;
    if (events != nullptr) events->OnDestroy();
}

FakeWebView* FakeWebViewFactory::Complete(WebViewCreateStatus status,
                                          std::unique_ptr<FakeWebView> view) {
    if (!done) return nullptr;
    Done callback = std::move(done);
    // Emptied before the callback runs, so the callback may start another creation without it
    // being wiped here.
    done = nullptr;
    if (status != WebViewCreateStatus::Created) {
        callback(status, nullptr);
        return nullptr;
    }
    if (!view) view = std::make_unique<FakeWebView>();
    view->journal = &journal;
    FakeWebView* raw = view.get();
    callback(status, std::move(view));
    return raw;
}

std::optional<HiveValue> MemoryHive::ReadValue(std::string_view key, std::string_view name) {
    auto found = keys.find(std::string(key));
    if (found == keys.end()) return std::nullopt;
    auto value = found->second.find(std::string(name));
    if (value == found->second.end()) return std::nullopt;
    return value->second;
}

bool MemoryHive::WriteValues(std::string_view key,
                             const std::vector<std::pair<std::string, HiveValue>>& values) {
    if (failWrites) return false;
    ++writes;
    for (const auto& [name, value] : values)
        keys[std::string(key)][name] = value;
    return true;
}

bool FakePeer::Send(std::uint32_t dwData, std::string_view payload, std::uint32_t& result) {
    if (connectionBreaks) return false;
    if (frames != nullptr) frames->emplace_back(dwData, std::string(payload));
    result = answer;
    return true;
}

bool FakeInstanceChannel::TryOwn() {
    ++ownAttempts;
    // With ownsFromAttempt at 3, two calls fail and the third owns.
    if (ownsFromAttempt > 0 && ownAttempts >= ownsFromAttempt) owns = true;
    return owns;
}

std::unique_ptr<InstancePeer> FakeInstanceChannel::FindRunningInstance() {
    if (!peerFound) return nullptr;
    auto peer = std::make_unique<FakePeer>();
    peer->frames = &frames;
    peer->answer = peerAnswer;
    return peer;
}

}  // namespace tarnleaf::viewer::fake
