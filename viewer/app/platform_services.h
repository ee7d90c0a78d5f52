// The operating-system services the application object works through, owned by the entry.
#pragma once

#include <filesystem>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/file_stamps.h"
#include "platform/http_client.h"
#include "platform/instance_channel.h"
#include "platform/main_window.h"
#include "platform/settings_hive.h"
#include "platform/shell.h"
#include "platform/web_view.h"

namespace tarnleaf::viewer {

struct PlatformServices {
    EventLoop& loop;
    MainWindow& window;
    WebViewFactory& webViews;
    SettingsHive& hive;
    Clock& clock;
    Environment& environment;
    Desktop& desktop;
    Shell& shell;
    FileStamps& fileStamps;
    // The gate this process owns, which then receives forwarded files; null otherwise.
    InstanceChannel* instanceChannel = nullptr;
    std::filesystem::path modulePath;
    // The network, for the update check; without one the check learns nothing.
    HttpClient* http = nullptr;
};

}  // namespace tarnleaf::viewer
