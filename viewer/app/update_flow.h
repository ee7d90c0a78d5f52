// The update check: when a check may start, the worker that asks, and what the reader hears
// about the answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "desktop_actions.h"
#include "launch_options.h"
#include "platform/clock.h"
#include "platform/event_loop.h"
#include "platform/http_client.h"
#include "platform/main_window.h"
#include "reader_outlet.h"
#include "settings.h"
#include "settings_store.h"
#include "update_check.h"

namespace tarnleaf::viewer {

class UpdateFlow {
public:
    class Events {
    public:
        virtual ~Events() = default;
        // The stored switch changed under this run; the page shows it.
        virtual void OnUpdateSwitchChanged() = 0;
    };

    // The worker's answer reaches the UI thread as `resultMessage` on `loop`, which then calls
    // FinishCheck. Without `http` a check learns nothing, like any failed request.
    UpdateFlow(const LaunchOptions& options, std::uint32_t resultMessage, SettingsStore& store,
               EventLoop& loop, MainWindow& window, Clock& clock, HttpClient* http,
               DesktopActions& desktop, ReaderOutlet& reader, Events& events);
    ~UpdateFlow();
    UpdateFlow(const UpdateFlow&) = delete;
    UpdateFlow& operator=(const UpdateFlow&) = delete;

    // At most once per run and once a day, when the run and the stored switch allow it. The
    // caller holds it back until the first view was shown.
    void StartCheck();
    void FinishCheck();
    void AnnounceUpdate();
    // The desktop facts arrived: an announcement waiting for the install source goes out.
    void OnDesktopFacts();
    // The page's switch; a check follows only when the caller starts one.
    void SetUpdateCheck(bool enabled);
    void OpenReleasePage(std::string_view version);
    void DismissUpdate(std::string_view version);
    // The update values again from the store; a switch turned off drops what this run found.
    void ReloadUpdateValues();

private:
    std::uint32_t resultMessage_;
    SettingsStore& store_;
    EventLoop& loop_;
    MainWindow& window_;
    Clock& clock_;
    HttpClient* http_;
    DesktopActions& desktop_;
    ReaderOutlet& reader_;
    Events& events_;
    std::optional<UpdateCheckUrl> testEndpoint_;
    std::optional<std::int64_t> testNow_;
    std::optional<ReleaseVersion> availableUpdate_;
    std::uint64_t updateGeneration_ = 0;
    std::uint64_t generationAtStart_ = 0;
    bool updateStartedThisRun_ = false;
    bool announcePending_ = false;  // an update waits for the install source
    std::shared_ptr<UpdateMailbox> mailbox_ = std::make_shared<UpdateMailbox>();
};

}  // namespace tarnleaf::viewer
