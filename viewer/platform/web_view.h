// The embedded browser that shows the reader page. Optional features are "offered" or not;
// callers skip what a backend does not offer.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "main_window.h"
#include "web_resource.h"

namespace tarnleaf::viewer {

using ScriptDone = std::function<void(bool ok, std::string resultJson)>;

enum class ProcessFailure { BrowserExited, RenderExited, Other };

// Browser events, delivered on the UI thread.
class WebViewClient {
public:
    virtual ~WebViewClient() = default;
    // Text is the JSON form of what the page posted; nothing in it is trusted.
    virtual void OnWebMessage(std::string_view sourceUri, std::string_view json) = 0;
    virtual void OnProcessFailed(ProcessFailure failure) = 0;
    // A request of the page to the reader origin, answered before this returns.
    virtual ResourceResponse OnWebResourceRequested(std::string_view /*method*/,
                                                    std::string_view /*uri*/) {
        return ResourceResponse{};
    }
    // A top-level navigation is about to start; false cancels it.
    virtual bool OnNavigationStarting(std::string_view /*uri*/) { return false; }
};

class WebView {
public:
    virtual ~WebView() = default;
    virtual void Navigate(std::string_view url) = 0;
    // `json` is valid UTF-8.
    virtual void PostWebMessageAsJson(std::string_view json) = 0;
    virtual void ExecuteScript(std::string_view script, ScriptDone done) = 0;
    virtual void AddScriptToExecuteOnDocumentCreated(std::string_view script) = 0;
    // Showing a page again also resumes it when it was suspended.
    virtual void SetVisible(bool visible) = 0;
    virtual bool OffersDefaultBackgroundColor() const = 0;
    virtual void SetDefaultBackgroundColor(Argb color) = 0;
    virtual bool OffersMemoryTarget() const = 0;
    virtual void SetMemoryTargetLow(bool low) = 0;
    virtual bool OffersSuspend() const = 0;
    virtual void TrySuspend() = 0;
    // Raises the browser's own window above others, restoring it when minimised; nothing where
    // the browser has no window of its own.
    virtual void BringToFront() {}
    // Ends the browser; no event arrives afterwards.
    virtual void Close() = 0;
};

// Which step of creating the browser failed, for the matching startup message.
enum class WebViewCreateStatus { Created, RuntimeMissing, SurfaceFailed };

class WebViewFactory {
public:
    virtual ~WebViewFactory() = default;
    using Done = std::function<void(WebViewCreateStatus, std::unique_ptr<WebView>)>;
    // Starts creating a browser for `window`; `done` runs later on the UI thread.
    // Returns false when creation cannot even start (`done` then never runs).
    virtual bool Create(MainWindow& window, WebViewClient& client, Done done) = 0;
};

}  // namespace tarnleaf::viewer
