// The viewer's application front: the order of start-up, message handling and shutdown, the
// window and the browser, and the routing of the page's messages to the components that hold
// the state. Everything runs on the UI thread that runs the loop.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bridge.h"
#include "desktop_actions.h"
#include "document_pipeline.h"
#include "launch_options.h"
#include "platform_services.h"
#include "reader_outlet.h"
#include "resource_server.h"
#include "settings.h"
#include "settings_store.h"
#include "smoke_probe.h"
#include "system_integration.h"
#include "theme_language.h"
#include "update_check.h"
#include "update_flow.h"

namespace tarnleaf::viewer {

inline constexpr std::uint32_t TimerPoll = 1;
inline constexpr std::uint32_t TimerSmokeTimeout = 2;
inline constexpr std::uint32_t TimerExitAfterRender = 3;
inline constexpr std::uint32_t kPollPeriodMs = 500;
inline constexpr std::uint32_t kSmokeTimeoutMs = 18000;

inline constexpr std::uint32_t kWmApp = 0x8000;
inline constexpr std::uint32_t AppMsgOpenPending = kWmApp + 1;
inline constexpr std::uint32_t AppMsgRecreateWebView = kWmApp + 2;
inline constexpr std::uint32_t AppMsgUpdateResult = kWmApp + 3;
inline constexpr std::uint32_t AppMsgFirstView = kWmApp + 4;

inline constexpr int kClientWidth = 1120;
inline constexpr int kClientHeight = 820;
inline constexpr int kMinTrackWidth = 640;
inline constexpr int kMinTrackHeight = 480;

class TarnleafApp final : public LoopClient,
                          public WindowEvents,
                          public WebViewClient,
                          public ReaderOutlet,
                          private DocumentPipeline::Events,
                          private DesktopActions::Events,
                          private UpdateFlow::Events,
                          private SmokeProbe::Events {
public:
    TarnleafApp(LaunchOptions&& options, PlatformServices& platform);
    ~TarnleafApp() override;
    TarnleafApp(const TarnleafApp&) = delete;
    TarnleafApp& operator=(const TarnleafApp&) = delete;

    int Run(ShowCommand show);

    // LoopClient
    void OnTimer(std::uint32_t timerId) override;
    void OnAppMessage(std::uint32_t message) override;
    void OnCloseRequested() override;
    // WindowEvents
    void OnDestroy() override;
    void OnMinimizedChanged(bool minimized) override;
    // WebViewClient
    void OnWebMessage(std::string_view sourceUri, std::string_view json) override;
    void OnProcessFailed(ProcessFailure failure) override;
    ResourceResponse OnWebResourceRequested(std::string_view method, std::string_view uri) override;
    bool OnNavigationStarting(std::string_view uri) override;

    // One forwarded frame from another instance; 1 accepted, 0 refused.
    std::uint32_t OnCopyData(std::uint32_t dwData, std::string_view payload);
    // The desktop's settings may have changed (the counterpart of WM_SETTINGCHANGE).
    void OnSystemSettingChange();

    // ReaderOutlet
    bool ReaderReady() const override { return readerReady_; }
    void PostToReader(std::string_view json) override;
    void SendStatus(std::string_view text, std::string_view tone) override;

    void SendHost();
    void ShowFirstRunIfDue();
    void ReportSmokeResult(bool pass, std::string_view detail);

    // The components, and read-only views of the front's own state, for the tests.
    const SettingsStore& Store() const { return store_; }
    DocumentPipeline& Documents() { return documents_; }
    DesktopActions& Actions() { return actions_; }
    SmokeProbe& Smoke() { return smoke_; }
    bool Minimised() const { return minimised_; }
    bool ThemePending() const { return themePending_; }
    int ExitCode() const { return exitCode_; }
    const std::filesystem::path& AssetsDir() const { return assetsDir_; }
    const std::vector<std::filesystem::path>& PendingFiles() const { return pendingFiles_; }

private:
    friend struct TarnleafAppTestAccess;

    std::filesystem::path ComputeAssetsDir() const;
    bool CreateMainWindow(ShowCommand show);
    void InitializeWebView();
    void ConfigureWebView();
    void NavigateToReader();
    void SetMinimized(bool flag);
    void CheckSystemTheme();
    bool SystemUsesDarkTheme();
    void ApplyNativeTheme();
    void SendTheme();
    void ShowStartupError(const LocalizedText& message);
    // The page speaks of the active tab's latest generation; anything older is stale.
    bool IsCurrentView(const ReaderRequest& request) const;
    void HandleRendered(const ReaderRequest& request, bool failed);
    // The tab named by `tabId` when it exists, else the active tab; its file goes to the editor.
    void OpenInEditor(std::optional<std::uint32_t> tabId);
    // No check before the first view was shown.
    void StartUpdateCheck();

    // DocumentPipeline::Events
    void ShowEmpty() override;
    void ReportSmokeFailure(std::string_view detail) override;
    // DesktopActions::Events
    void OnDesktopFacts() override;
    void OnFilesChosen(std::vector<std::filesystem::path> files) override;
    // UpdateFlow::Events
    void OnUpdateSwitchChanged() override;
    // SmokeProbe::Events
    void OnVerdict(bool pass) override;

    PlatformServices& platform_;
    // Declared before the front's own state: each is built from the ones above it.
    SettingsStore store_;
    DocumentPipeline documents_;
    DesktopActions actions_;
    UpdateFlow updates_;
    SmokeProbe smoke_;
    std::filesystem::path assetsDir_;
    std::vector<std::filesystem::path> pendingFiles_;
    int exitCode_ = 0;
    bool exitTimerArmed_ = false;
    std::optional<std::uint32_t> exitAfterRenderMs_;
    std::unique_ptr<WebView> webView_;
    bool readerReady_ = false;
    bool minimised_ = false;
    bool themePending_ = false;
    std::uint64_t failureWindowStart_ = 0;
    std::uint32_t failureCount_ = 0;
    bool lastSystemDark_ = false;
    bool firstViewShown_ = false;
    bool firstRunWaiting_ = false;  // the first view came before the default-app facts
};

}  // namespace tarnleaf::viewer
