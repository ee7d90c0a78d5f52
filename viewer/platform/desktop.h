// What the viewer asks of the desktop session: display, dialogs, colour scheme, UI locale.
#pragma once

#include <string>

namespace tarnleaf::windows_host {

class Desktop {
public:
    virtual ~Desktop() = default;
    // A graphical session exists that windows and dialogs can appear on.
    virtual bool HasDisplay() const = 0;
    // A modal error dialog; returns when the user dismissed it (or at once when none can show).
    virtual void ShowErrorDialog(const std::string& caption, const std::string& text) = 0;
    // The desktop prefers a dark colour scheme; unreadable counts as light.
    virtual bool SystemUsesDarkTheme() = 0;
    // The user's UI locale in the form "ja-JP"; empty when unknown.
    virtual std::string UiLocaleName() const = 0;
};

}  // namespace tarnleaf::windows_host
