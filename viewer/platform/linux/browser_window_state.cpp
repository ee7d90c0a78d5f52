/*
 * Turns changes of a window drawn elsewhere into events: a repeated minimised state is dropped,
 * and Destroy clears exists_ before it calls OnDestroy, so a nested Destroy returns at once.
 */
#include "platform/linux/browser_window_state.h"

namespace tarnleaf::viewer {

bool BrowserWindowState::Create(const WindowOptions& options, WindowEvents& events) {
    events_ = &events;
    title_ = options.title;
    exists_ = true;
    return true;
}

void BrowserWindowState::SetMinimizedState(bool minimized) {
    if (!exists_ || minimized == minimized_) return;
    minimized_ = minimized;
    if (events_ != nullptr) events_->OnMinimizedChanged(minimized);
}

void BrowserWindowState::Destroy() {
    if (!exists_) return;
    exists_ = false;
    if (events_ != nullptr) events_->OnDestroy();
}

}  // namespace tarnleaf::viewer
