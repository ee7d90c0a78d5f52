// The window stand-in: the browser draws the real window; this holds what the application asks
// of it.
#pragma once

#include <string>

#include "platform/main_window.h"

namespace tarnleaf::viewer {

// Stands in for the browser's window: it exists from Create to Destroy; the browser backend
// reports when its window is minimised or shown again.
class BrowserWindowState final : public MainWindow {
public:
    bool Create(const WindowOptions& options, WindowEvents& events) override;
    bool Exists() const override { return exists_; }
    void SetTitle(const std::string& title) override { title_ = title; }
    bool IsMinimized() const override { return minimized_; }
    void Restore() override {}
    void BringToFront() override {}
    void Destroy() override;
    // The browser reported its window minimised or shown again.
    void SetMinimizedState(bool minimized);

private:
    WindowEvents* events_ = nullptr;
    bool exists_ = false;
    bool minimized_ = false;
    std::string title_;
};

}  // namespace tarnleaf::viewer
