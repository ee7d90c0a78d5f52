// The top-level window that holds the reader. On this platform it is the browser's own window.
#pragma once

#include <cstdint>
#include <string>

namespace tarnleaf::viewer {

struct Argb {
    std::uint8_t a = 255;
    std::uint8_t r = 0;
    std::uint8_t g = 0;
    std::uint8_t b = 0;
    friend bool operator==(const Argb&, const Argb&) = default;
};

enum class ShowCommand { Normal, Minimized, NoActivate };

struct WindowOptions {
    std::string title;
    int clientWidth = 0;  // at 96 DPI; the window system scales it
    int clientHeight = 0;
    int minTrackWidth = 0;
    int minTrackHeight = 0;
    Argb background;
    ShowCommand show = ShowCommand::Normal;
};

// Window notifications, delivered on the UI thread.
class WindowEvents {
public:
    virtual ~WindowEvents() = default;
    // The window is gone; called exactly once, also when Destroy was asked for.
    virtual void OnDestroy() = 0;
    // Minimised or restored by the user or the window manager.
    virtual void OnMinimizedChanged(bool minimized) = 0;
};

class MainWindow {
public:
    virtual ~MainWindow() = default;
    virtual bool Create(const WindowOptions& options, WindowEvents& events) = 0;
    virtual bool Exists() const = 0;
    virtual void SetTitle(const std::string& title) = 0;
    virtual bool IsMinimized() const = 0;
    virtual void Restore() = 0;
    virtual void BringToFront() = 0;
    // Destroys the window; OnDestroy runs before this returns.
    virtual void Destroy() = 0;
};

}  // namespace tarnleaf::viewer
