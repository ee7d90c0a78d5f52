// The web view on this platform: Chromium driven over the DevTools pipe. Every request of the
// page is intercepted: the reader origin is answered in-process, everything else is refused.
#pragma once

#include <asio/io_context.hpp>
#include <asio/steady_timer.hpp>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "devtools_pipe.h"
#include "platform/web_view.h"

namespace tarnleaf::viewer {

// The extra arguments of a browser profile: "plain" adds none, "gpu" keeps the GPU, anything
// else (unset included) is the default profile without GPU.
std::vector<std::string> AdditionalBrowserArguments(const std::optional<std::string>& profile);

struct ChromiumOptions {
    std::filesystem::path executable = "/usr/lib/chromium/chromium";
    std::vector<std::string> additionalArguments;
    // A fresh profile folder, removed when the browser ends; else `profileDir` is kept.
    bool temporaryProfile = true;
    std::filesystem::path profileDir;
    bool headless = true;
    // Windowed runs: the window's first look and size, and who hears that the user closed it.
    Argb windowBackground;
    int windowWidth = 1120;
    int windowHeight = 820;
    std::function<void()> onWindowClosed;
    // Polled, as the browser sends no event for it; called with each change.
    std::function<void(bool minimized)> onMinimizedChanged;
    bool runningAsRoot = false;
    std::chrono::milliseconds startupTimeout = std::chrono::seconds(20);
    // Requests below this origin are answered by the client; all others are refused.
    std::string readerOrigin;
};

// Switches that keep the browser off the network: only `readerOrigin` (served by the request
// interception) is ever reached.
std::vector<std::string> NetworkLockdownArguments(std::string_view readerOrigin);

// The full command line of one browser start.
std::vector<std::string> ChromiumCommandLine(const ChromiumOptions& options,
                                             const std::filesystem::path& profileDir);

// Name of the page-side binding; the shim removes it from the page's globals.
inline constexpr std::string_view kBindingName = "__tarnleafHostPost";

// The script that gives every document `window.chrome.webview`.
std::string WebViewShimScript();

class ChromiumWebView final : public WebView {
public:
    enum class State { Spawned, RootSetUp, Attached, SessionSetUp, Ready, Failed, Closed };
    using Started = std::function<void(WebViewCreateStatus)>;

    ChromiumWebView(asio::io_context& io, WebViewClient& client, ChromiumOptions options);
    ~ChromiumWebView() override;

    // False when the browser could not even be started; `started` then never runs.
    bool Start(Started started);
    State GetState() const { return state_; }
    pid_t BrowserPid() const { return pipe_.Pid(); }

    void Navigate(std::string_view url) override;
    void PostWebMessageAsJson(std::string_view json) override;
    void ExecuteScript(std::string_view script, ScriptDone done) override;
    void AddScriptToExecuteOnDocumentCreated(std::string_view script) override;
    void SetVisible(bool visible) override;
    bool OffersDefaultBackgroundColor() const override { return true; }
    void SetDefaultBackgroundColor(Argb color) override;
    bool OffersMemoryTarget() const override { return false; }
    void SetMemoryTargetLow(bool) override {}
    bool OffersSuspend() const override { return true; }
    void TrySuspend() override;
    void BringToFront() override;
    void Close() override;

    // Real mouse input through the browser ("mouseMoved", "mousePressed", "mouseReleased" at
    // page coordinates, left button); the page sees trusted events. For tests of the page.
    void DispatchMouse(std::string_view type, double x, double y, std::function<void(bool)> done);

private:
    void OnEvent(const std::string& sessionId, const std::string& method,
                 const nlohmann::json& params);
    void OnBrowserGone();
    void SetUpRoot();
    void SetUpPage(const std::string& sessionId, const std::string& targetId);
    void FailStartup(WebViewCreateStatus status);
    void OnRequestPaused(const nlohmann::json& params);
    void Fulfil(const std::string& requestId, ResourceResponse response);
    void FailRequest(const std::string& requestId, std::string_view reason);
    void OnBindingCalled(const nlohmann::json& params);
    void PageCommand(const std::string& method, nlohmann::json params,
                     DevToolsPipe::Reply reply = nullptr);
    void RemoveProfile();
    void WatchWindowState();

    asio::io_context& io_;
    WebViewClient& client_;
    ChromiumOptions options_;
    DevToolsPipe pipe_;
    asio::steady_timer startupTimer_;
    State state_ = State::Spawned;
    Started started_;
    std::filesystem::path profileDir_;
    bool ownsProfile_ = false;
    std::string pageSession_;
    std::string pageTarget_;
    std::string mainFrameUrl_;
    std::string lastReaderUrl_;
    int mainContextId_ = -1;
    int pendingSetup_ = 0;
    bool suspended_ = false;
    bool crashReported_ = false;
    bool windowClosed_ = false;
    std::optional<int> windowId_;
    bool windowMinimized_ = false;
    asio::steady_timer windowTimer_{io_};
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

class ChromiumWebViewFactory final : public WebViewFactory {
public:
    ChromiumWebViewFactory(asio::io_context& io, ChromiumOptions options)
        : io_(io), options_(std::move(options)) {}
    bool Create(MainWindow& window, WebViewClient& client, Done done) override;

private:
    asio::io_context& io_;
    ChromiumOptions options_;
    std::unique_ptr<ChromiumWebView> starting_;
};

}  // namespace tarnleaf::viewer
