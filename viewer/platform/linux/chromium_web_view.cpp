/*
 * Runs a Chromium process over its debugging pipe and presents it as the application's web view.
 * Start spawns the browser, and the state then moves from Spawned to RootSetUp once interception
 * is on, to Attached when a page appears, and to Ready when each page setup step is acknowledged.
 * Browser events come in through OnEvent and leave as client_ calls; PageCommand sends the page's
 * commands and refuses them outside Ready. Replies, timers and posted calls that use the object
 * first check a weak_ptr to alive_, which Close replaces.
 */
#include "chromium_web_view.h"

#include <unistd.h>

#include <array>
#include <asio/post.hpp>
#include <cstdlib>
#include <system_error>

extern char** environ;

namespace tarnleaf::viewer {
namespace {

using nlohmann::json;

constexpr std::string_view kDefaultArguments =
    "--disable-background-networking --disable-component-update --disable-sync --no-first-run "
    "--disk-cache-size=1048576 --media-cache-size=1048576 --disable-gpu "
    "--disable-software-rasterizer --enable-features=NetworkServiceInProcess2";
// The default list without --disable-gpu and --disable-software-rasterizer; a change to a switch
// that both lists share has to be made twice.
constexpr std::string_view kGpuArguments =
    "--disable-background-networking --disable-component-update --disable-sync --no-first-run "
    "--disk-cache-size=1048576 --media-cache-size=1048576 "
    "--enable-features=NetworkServiceInProcess2";

// Permission names the browser knows; each is denied for every origin.
constexpr std::array<std::string_view, 16> kDeniedPermissions = {
    "geolocation",
    "notifications",
    "camera",
    "microphone",
    "midi",
    "clipboard-read",
    "background-sync",
    "persistent-storage",
    "screen-wake-lock",
    "idle-detection",
    "display-capture",
    "storage-access",
    "window-management",
    "local-fonts",
    "payment-handler",
    "nfc",
};

// Leaves room for ".org.chromium.Chromium.XXXXXX/SingletonSocket" and more.
constexpr std::size_t kMaxBrowserTmpPath = 48;

// Used for Fetch.fulfillRequest alone, since that message can carry a whole file as base64.
constexpr std::chrono::milliseconds kFulfilTimeout = std::chrono::seconds(60);

// Runs of spaces give no empty entries: in "a  b" the second space is found at start itself, so
// nothing is added and the scan moves on to "b". There is no quoting, so an argument that contains
// a space cannot be written in these lists.
std::vector<std::string> SplitSpaces(std::string_view text) {
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < text.size()) {
        const std::size_t space = text.find(' ', start);
        const std::size_t end = space == std::string_view::npos ? text.size() : space;
        if (end > start) out.emplace_back(text.substr(start, end - start));
        start = end + 1;
    }
    return out;
}

// A missing field and one of another type both come back empty, so callers have one case to test,
// and get<std::string>() is not reached with a type it would throw on.
std::string StringField(const json& object, const char* key) {
    const auto found = object.find(key);
    if (found == object.end() || !found->is_string()) return {};
    return found->get<std::string>();
}

}  // namespace

// An absent or unknown profile name falls back to the default list. "plain" drops only these
// lists; ChromiumCommandLine adds the network switches separately, whatever the profile.
std::vector<std::string> AdditionalBrowserArguments(const std::optional<std::string>& profile) {
    if (profile && *profile == "plain") return {};
    if (profile && *profile == "gpu") return SplitSpaces(kGpuArguments);
    return SplitSpaces(kDefaultArguments);
}

std::vector<std::string> NetworkLockdownArguments(std::string_view readerOrigin) {
    // The reader's origin is served by the request interception and never reaches the network.
    std::string_view host = readerOrigin;
    if (const std::size_t scheme = host.find("://"); scheme != std::string_view::npos) {
        host.remove_prefix(scheme + 3);
    }
    host = host.substr(0, host.find_first_of(":/"));
    std::string rules = "--host-resolver-rules=MAP * ~NOTFOUND";
    if (!host.empty()) rules += " , EXCLUDE " + std::string(host);
    return {
        // Every name resolves to nothing ...
        std::move(rules),
        // ... and whatever still tries to connect, loopback addresses included, is sent to a
        // closed local port.
        "--proxy-server=127.0.0.1:9",
        "--proxy-bypass-list=<-loopback>",
        // No connecting ahead to a link's host on hover or press, no prefetching, no
        // prerendering, no DNS prefetch.
        "--disable-features=NavigationPredictor,AnchorElementInteraction,"
        "PreconnectOnAnchorElementInteraction,SpeculationRulesPrefetchFuture,Prerender2,"
        "PrefetchProxy,PreconnectToSearch,LoadingPredictorUseLocalPredictions,"
        "NetworkTimeServiceQuerying,OptimizationHints,AutofillServerCommunication,"
        "MediaRouter,DialMediaRouteProvider,InterestFeedContentSuggestions",
        "--dns-prefetch-disable",
        "--no-pings",
        "--disable-domain-reliability",
        "--disable-client-side-phishing-detection",
        "--disable-default-apps",
        "--disable-component-extensions-with-background-pages",
    };
}

std::vector<std::string> ChromiumCommandLine(const ChromiumOptions& options,
                                             const std::filesystem::path& profileDir) {
    std::vector<std::string> argv = {options.executable.string()};
    if (options.headless) argv.emplace_back("--headless");
    // The debugging protocol runs over inherited file descriptors, so the browser opens no TCP
    // port for it.
    argv.emplace_back("--remote-debugging-pipe");
    argv.emplace_back("--user-data-dir=" + profileDir.string());
    // The crash helpers would leave the process group and outlive the viewer.
    argv.emplace_back("--disable-breakpad");
    argv.emplace_back("--disable-crash-reporter");
    argv.emplace_back("--no-default-browser-check");
    argv.emplace_back("--password-store=basic");
    // The sandbox refuses to run as root; everyone else keeps it. The browser would then show
    // a warning bar about that switch over the reader, in its own colours; --test-type is what
    // keeps that bar away.
    if (options.runningAsRoot) {
        argv.emplace_back("--no-sandbox");
        argv.emplace_back("--test-type");
    }
    for (const auto& arg : options.additionalArguments)
        argv.push_back(arg);
    // Placed after additionalArguments because Chromium keeps the last value of a switch that is
    // given twice.
    for (auto& arg : NetworkLockdownArguments(options.readerOrigin))
        argv.push_back(std::move(arg));
    // Even headless, a tabbed window loads the browser's own address-bar pages in a renderer of
    // their own, which kept a core a quarter busy while a document was drawn; an app window has
    // no address bar.
    if (options.headless) {
        argv.emplace_back("--app=data:text/html,");
        return argv;
    }
    // An app window without tabs or address bar. It opens on a plain page in the theme's
    // colour; the reader's own address would race the request interception.
    static constexpr char kHex[] = "0123456789abcdef";
    // Two hex digits for each part, high half first: 30 gives 30 >> 4 = 1 and 30 & 15 = 14, so
    // "1e". Alpha is left out.
    std::string colour;
    for (std::uint8_t part :
         {options.windowBackground.r, options.windowBackground.g, options.windowBackground.b}) {
        colour.push_back(kHex[part >> 4]);
        colour.push_back(kHex[part & 15]);
    }
    // The '#' of the colour is written as %23, because a bare one would start the URL's fragment
    // and cut the page short.
    argv.emplace_back("--app=data:text/html,<html style='background:%23" + colour + "'></html>");
    argv.emplace_back("--class=tarnleaf");
    argv.emplace_back("--window-size=" + std::to_string(options.windowWidth) + "," +
                      std::to_string(options.windowHeight));
    return argv;
}

// Builds the page's half of the message channel. The script keeps the binding in a closure,
// deletes the global name, and goes on only in the top window. There, postMessage sends its
// argument as JSON text, with undefined sent as 'null', and OnBindingCalled receives it. The other
// direction is PostWebMessageAsJson, which dispatches an event on the same webview object.
std::string WebViewShimScript() {
    std::string script = R"JS((() => {
  const name = ')JS";
    // Pasted unescaped between single quotes, so the name must hold no quote, backslash or line
    // break.
    script += kBindingName;
    script += R"JS(';
  const post = globalThis[name];
  try { delete globalThis[name]; } catch (e) {}
  if (typeof post !== 'function' || window !== window.top) return;
  const target = new EventTarget();
  const webview = Object.freeze({
    postMessage(message) {
      const text = JSON.stringify(message);
      post(text === undefined ? 'null' : text);
    },
    addEventListener: (...args) => target.addEventListener(...args),
    removeEventListener: (...args) => target.removeEventListener(...args),
    dispatchEvent: (event) => target.dispatchEvent(event),
  });
  let chrome = window.chrome;
  if (typeof chrome !== 'object' || chrome === null) {
    chrome = {};
    Object.defineProperty(window, 'chrome', {value: chrome, enumerable: true});
  }
  Object.defineProperty(chrome, 'webview', {value: webview, enumerable: true});
  // The browser's own context menu (Inspect, Save as, Print) and developer-tools keys stay off;
  // the page has its own controls.
  window.addEventListener('contextmenu', (event) => event.preventDefault(), true);
  window.addEventListener('keydown', (event) => {
    const key = String(event.key).toUpperCase();
    const modified = (event.ctrlKey || event.metaKey) && event.shiftKey;
    if (key === 'F12' || (modified && (key === 'I' || key === 'J' || key === 'C'))) {
      event.preventDefault();
    }
  }, true);
})();)JS";
    return script;
}

ChromiumWebView::ChromiumWebView(asio::io_context& io, WebViewClient& client,
                                 ChromiumOptions options)
    : io_(io), client_(client), options_(std::move(options)), pipe_(io), startupTimer_(io) {}

ChromiumWebView::~ChromiumWebView() {
    Close();
}

// A missing executable is reported through `started` and still returns true. False means that the
// temporary profile could not be made or the process not spawned. The answer is posted to the
// loop, so `started` does not run before Start returns.
bool ChromiumWebView::Start(Started started) {
    started_ = std::move(started);
    if (::access(options_.executable.c_str(), X_OK) != 0) {
        FailStartup(WebViewCreateStatus::RuntimeMissing);
        return true;
    }
    if (options_.temporaryProfile) {
        const char* tmp = std::getenv("TMPDIR");
        // A relative or empty TMPDIR is passed over, since the profile path has to hold whatever
        // folder the browser runs in. mkdtemp then replaces the six X's in place, which is why it
        // gets the string's own buffer.
        std::string pattern = (tmp != nullptr && *tmp == '/') ? tmp : "/tmp";
        pattern += "/tarnleaf-XXXXXX";
        if (::mkdtemp(pattern.data()) == nullptr) return false;
        profileDir_ = pattern;
        // Marks the directory as made here, so RemoveProfile may delete it; a profile folder given
        // in the options is left alone.
        ownsProfile_ = true;
    } else {
        profileDir_ = options_.profileDir;
        std::error_code ignored;
        std::filesystem::create_directories(profileDir_, ignored);
    }
    const auto argv = ChromiumCommandLine(options_, profileDir_);
    // The browser's own temporary files go inside the profile and leave with it, even when it
    // is killed before it can tidy up; unless the profile's path is so long that the browser's
    // socket names there would pass the 108-byte limit of a socket address.
    std::vector<std::string> environment;
    const std::filesystem::path browserTmp = profileDir_ / "t";
    // With the fallback folder the path is "/tmp/tarnleaf-XXXXXX/t", 22 characters, well under the
    // limit of 48. A long TMPDIR or profile path goes over it, and the browser then keeps the
    // inherited TMPDIR.
    const bool ownTmp = browserTmp.string().size() <= kMaxBrowserTmpPath;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        // The inherited TMPDIR is dropped when a new one follows; with two entries, getenv in the
        // browser would find the first, old one.
        if (!ownTmp || !std::string_view(*entry).starts_with("TMPDIR=")) {
            environment.emplace_back(*entry);
        }
    }
    if (ownTmp) {
        std::error_code ignored;
        std::filesystem::create_directories(browserTmp, ignored);
        environment.push_back("TMPDIR=" + browserTmp.string());
    }
    const bool spawned = pipe_.Start(
        argv, environment, (profileDir_ / "browser.log").string(),
        [this](const std::string& sessionId, const std::string& method, const json& params) {
            OnEvent(sessionId, method, params);
        },
        [this] { OnBrowserGone(); });
    if (!spawned) {
        RemoveProfile();
        return false;
    }
    state_ = State::Spawned;
    std::weak_ptr<bool> alive = alive_;
    startupTimer_.expires_after(options_.startupTimeout);
    // One deadline covers the whole startup. If it passes in Spawned, the browser never confirmed
    // interception and counts as missing; in a later state the browser did answer and only the
    // page failed.
    startupTimer_.async_wait([this, alive](const std::error_code& error) {
        if (error || alive.expired()) return;
        FailStartup(state_ == State::Spawned ? WebViewCreateStatus::RuntimeMissing
                                             : WebViewCreateStatus::SurfaceFailed);
    });
    SetUpRoot();
    return true;
}

// Sends the browser-wide setup; the empty session id addresses the browser and not a page. Only
// Fetch.enable has its reply checked, because attaching to pages depends on it.
void ChromiumWebView::SetUpRoot() {
    std::weak_ptr<bool> alive = alive_;
    json patterns = json::array({{{"urlPattern", "*"}, {"requestStage", "Request"}}});
    // Every request of every target passes through here, popups and workers included.
    pipe_.Send("Fetch.enable", {{"patterns", patterns}}, "", [this, alive](bool ok, const json&) {
        if (alive.expired() || state_ != State::Spawned) return;
        if (!ok) {
            FailStartup(WebViewCreateStatus::RuntimeMissing);
            return;
        }
        state_ = State::RootSetUp;
        // Only now: the browser answers this after setting up interception, and a page attached
        // before the answer would be taken for a stray one and closed, leaving no page at all.
        pipe_.Send("Target.setDiscoverTargets", {{"discover", true}}, "", nullptr);
        // New targets start paused, so the page can be prepared before its scripts run; OnEvent
        // has to resume each one. With flatten, all sessions share the one pipe and are told apart
        // by sessionId.
        pipe_.Send("Target.setAutoAttach",
                   {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}, "",
                   nullptr);
    });
    pipe_.Send("Browser.setDownloadBehavior", {{"behavior", "deny"}, {"eventsEnabled", true}}, "",
               nullptr);
    // The replies are not looked at, so a name that the browser rejects does not stop the startup.
    for (std::string_view name : kDeniedPermissions) {
        pipe_.Send("Browser.setPermission",
                   {{"permission", {{"name", std::string(name)}}}, {"setting", "denied"}}, "",
                   nullptr);
    }
}

void ChromiumWebView::SetUpPage(const std::string& sessionId, const std::string& targetId) {
    pageSession_ = sessionId;
    // A page target's id is also the id of its main frame; later checks compare frameId with it to
    // tell the main frame from embedded ones.
    pageTarget_ = targetId;
    state_ = State::Attached;
    std::weak_ptr<bool> alive = alive_;
    // Shared by the six steps below. Five good replies bring pendingSetup_ from 6 to 1, and the
    // sixth brings it to 0 and makes the view Ready. After a failed step the state is no longer
    // Attached, so the remaining replies return at the first test.
    const auto ack = [this, alive](bool ok, const json&) {
        if (alive.expired() || state_ != State::Attached) return;
        if (!ok) {
            FailStartup(WebViewCreateStatus::SurfaceFailed);
            return;
        }
        if (--pendingSetup_ > 0) return;
        state_ = State::Ready;
        startupTimer_.cancel();
        // Minimising is watched only for a visible window with a listener. When no window id comes
        // back, windowId_ stays empty and no polling starts; the view works without it.
        if (!options_.headless && options_.onMinimizedChanged) {
            pipe_.Send("Browser.getWindowForTarget", {{"targetId", pageTarget_}}, "",
                       [this, alive](bool found, const json& result) {
                           if (alive.expired() || !found || !result.contains("windowId") ||
                               !result["windowId"].is_number_integer()) {
                               return;
                           }
                           windowId_ = result["windowId"].get<int>();
                           WatchWindowState();
                       });
        }
        std::weak_ptr<bool> still = alive_;
        // Posted so that the caller's code runs after this reply handler has returned. The state
        // is already Ready by then, so the caller can navigate at once.
        asio::post(io_, [this, still] {
            if (still.expired() || !started_) return;
            Started started = std::move(started_);
            started_ = nullptr;
            started(WebViewCreateStatus::Created);
        });
    };
    // Without Runtime.enable the binding is silently not installed. Navigating before every
    // acknowledgement is in can lose the shim when the first navigation swaps processes.
    const std::pair<const char*, json> steps[] = {
        {"Runtime.enable", json::object()},
        {"Runtime.addBinding", {{"name", std::string(kBindingName)}}},
        {"Page.addScriptToEvaluateOnNewDocument", {{"source", WebViewShimScript()}}},
        {"Page.enable", json::object()},
        {"Inspector.enable", json::object()},
        {"Runtime.runIfWaitingForDebugger", json::object()},
    };
    // Set before the first Send, because each reply counts it down. The page stays paused until
    // Runtime.runIfWaitingForDebugger, the last step, so the binding and the shim are asked for
    // before any page script can run.
    pendingSetup_ = static_cast<int>(std::size(steps));
    for (const auto& [method, params] : steps)
        pipe_.Send(method, params, pageSession_, ack);
}

void ChromiumWebView::FailStartup(WebViewCreateStatus status) {
    // Startup can fail from several sides, and the first one decides the status. This test also
    // stops a deadline handler that was already queued when the timer was cancelled.
    if (state_ == State::Ready || state_ == State::Failed || state_ == State::Closed) return;
    // Set before pipe_.Stop(), so that an OnBrowserGone caused by stopping finds Failed and
    // returns. The profile goes last, once the pipe to the browser using it is stopped.
    state_ = State::Failed;
    startupTimer_.cancel();
    pipe_.Stop();
    RemoveProfile();
    std::weak_ptr<bool> alive = alive_;
    asio::post(io_, [this, alive, status] {
        if (alive.expired() || !started_) return;
        // Moved to a local first: the factory's callback destroys this view on failure, and the
        // function being run must not be destroyed with it.
        Started started = std::move(started_);
        started_ = nullptr;
        started(status);
    });
}

// Sorts the end of the process into three cases: the user closed the window, startup was not
// finished, or a running browser died. Only the last is reported to the client as a failure.
void ChromiumWebView::OnBrowserGone() {
    if (state_ == State::Closed || state_ == State::Failed) return;
    if (windowClosed_) {
        // The user closed the window and the browser went with it: the run ends, no crash.
        state_ = State::Failed;
        RemoveProfile();
        return;
    }
    if (state_ != State::Ready) {
        FailStartup(WebViewCreateStatus::RuntimeMissing);
        return;
    }
    // Set before the client is told, so commands it issues from OnProcessFailed are refused by
    // PageCommand and not sent to a dead browser.
    state_ = State::Failed;
    RemoveProfile();
    client_.OnProcessFailed(ProcessFailure::BrowserExited);
}

// Handles browser-wide events first, whatever session they carry: paused requests, closed targets
// and new targets. The rest must come from the page's own session. Fields are tested for presence
// and type before use, and an event that lacks a needed one is ignored.
void ChromiumWebView::OnEvent(const std::string& sessionId, const std::string& method,
                              const json& params) {
    if (method == "Fetch.requestPaused") {
        OnRequestPaused(params);
        return;
    }
    if (method == "Target.targetDestroyed") {
        // The page's target vanishing from a visible, Ready browser means that the window was
        // closed. windowClosed_ is set here, before the process ends, so that OnBrowserGone does
        // not report a crash.
        if (!pageTarget_.empty() && StringField(params, "targetId") == pageTarget_ &&
            !options_.headless && state_ == State::Ready && !windowClosed_) {
            windowClosed_ = true;
            if (options_.onWindowClosed) {
                std::weak_ptr<bool> alive = alive_;
                asio::post(io_, [this, alive] {
                    if (!alive.expired() && options_.onWindowClosed) options_.onWindowClosed();
                });
            }
        }
        return;
    }
    if (method == "Target.attachedToTarget") {
        const std::string session = StringField(params, "sessionId");
        const auto info = params.find("targetInfo");
        if (session.empty() || info == params.end() || !info->is_object()) return;
        const std::string type = StringField(*info, "type");
        const std::string targetId = StringField(*info, "targetId");
        // The first page to attach after the root setup becomes the reader's page. Any later one
        // is a popup or stray window and is closed below; other targets, such as workers, are just
        // resumed.
        if (type == "page" && pageSession_.empty() && state_ == State::RootSetUp) {
            SetUpPage(session, targetId);
            return;
        }
        // Let it run first: closing a popup that still waits hangs the opener's window.open.
        pipe_.Send("Runtime.runIfWaitingForDebugger", json::object(), session, nullptr);
        if (type == "page") {
            pipe_.Send("Target.closeTarget", {{"targetId", targetId}}, "", nullptr);
        }
        return;
    }
    // The second test is needed because browser-wide events have an empty session id, which would
    // equal pageSession_ while no page is attached.
    if (sessionId != pageSession_ || pageSession_.empty()) return;
    if (method == "Runtime.bindingCalled") {
        OnBindingCalled(params);
    } else if (method == "Runtime.executionContextCreated") {
        const auto context = params.find("context");
        if (context == params.end() || !context->is_object()) return;
        const auto aux = context->find("auxData");
        if (aux == context->end() || !aux->is_object()) return;
        const auto isDefault = aux->find("isDefault");
        // Takes only the main frame's default context: embedded frames have another frameId, and
        // isolated worlds have isDefault false. A new document brings a new id, which replaces the
        // old one.
        if (StringField(*aux, "frameId") == pageTarget_ && isDefault != aux->end() &&
            isDefault->is_boolean() && isDefault->get<bool>()) {
            const auto id = context->find("id");
            if (id != context->end() && id->is_number_integer()) mainContextId_ = id->get<int>();
        }
    } else if (method == "Runtime.executionContextDestroyed") {
        const auto id = params.find("executionContextId");
        if (id != params.end() && id->is_number_integer() && id->get<int>() == mainContextId_) {
            // -1 stands for no context: page messages are refused until a new one is created, and
            // PostWebMessageAsJson leaves out contextId.
            mainContextId_ = -1;
        }
    } else if (method == "Runtime.executionContextsCleared") {
        mainContextId_ = -1;
    } else if (method == "Page.frameNavigated") {
        const auto frame = params.find("frame");
        // Only the main frame has no parentId. Its address is kept because OnBindingCalled passes
        // it to the client as the source of each message.
        if (frame == params.end() || !frame->is_object() || frame->contains("parentId")) return;
        mainFrameUrl_ = StringField(*frame, "url");
        // Some navigations make no request (about:blank aside, same-origin blob: URLs): bring
        // the reader back when the main frame lands anywhere else.
        if (!options_.readerOrigin.empty() && !mainFrameUrl_.starts_with(options_.readerOrigin) &&
            mainFrameUrl_ != "about:blank" && !lastReaderUrl_.empty()) {
            // Asked for after this event was handled, not while the navigation still commits.
            std::weak_ptr<bool> alive = alive_;
            asio::post(io_, [this, alive] {
                if (!alive.expired()) Navigate(lastReaderUrl_);
            });
        }
    } else if (method == "Page.javascriptDialogOpening") {
        // No script dialogs: each is dismissed at once.
        PageCommand("Page.handleJavaScriptDialog", {{"accept", false}});
    } else if (method == "Inspector.targetCrashed") {
        // One report for each crash; Navigate clears the flag, so a page that was loaded again can
        // report anew.
        if (state_ == State::Ready && !crashReported_) {
            crashReported_ = true;
            client_.OnProcessFailed(ProcessFailure::RenderExited);
        }
    }
}

// The browser holds a paused request until it is answered, so each path below ends in FailRequest
// or Fulfil. The one exception is an event without a requestId, which cannot be answered.
void ChromiumWebView::OnRequestPaused(const json& params) {
    const std::string requestId = StringField(params, "requestId");
    if (requestId.empty()) return;
    const auto request = params.find("request");
    if (request == params.end() || !request->is_object()) {
        FailRequest(requestId, "BlockedByClient");
        return;
    }
    const std::string url = StringField(*request, "url");
    const std::string method = StringField(*request, "method");
    const bool mainFrameDocument = StringField(params, "resourceType") == "Document" &&
                                   !pageTarget_.empty() &&
                                   StringField(params, "frameId") == pageTarget_;
    if (state_ != State::Ready) {
        FailRequest(requestId, "Aborted");
        return;
    }
    if (mainFrameDocument) {
        // The fragment is not part of the request URL; the filter sees the whole address.
        const std::string whole = url + StringField(*request, "urlFragment");
        if (!client_.OnNavigationStarting(whole)) {
            // BlockedByClient would commit an error page; Aborted leaves the page as it is.
            FailRequest(requestId, "Aborted");
            return;
        }
    }
    // The test for an empty origin matters because every string starts with the empty one; without
    // it, no origin would mean that each request is served.
    if (options_.readerOrigin.empty() || !url.starts_with(options_.readerOrigin)) {
        FailRequest(requestId, "BlockedByClient");
        return;
    }
    Fulfil(requestId, client_.OnWebResourceRequested(method, url));
}

void ChromiumWebView::Fulfil(const std::string& requestId, ResourceResponse response) {
    json head = {{"requestId", requestId},
                 {"responseCode", response.status},
                 {"responsePhrase", response.reason}};
    json headers = json::array();
    std::string_view rest = response.headers;
    // Splits header text such as "A: 1\r\nB: 2" into name and value pairs. The line break after
    // the last header is optional, spaces before a value are dropped, and a line without a colon
    // is skipped.
    while (!rest.empty()) {
        const std::size_t end = rest.find("\r\n");
        const std::string_view line = rest.substr(0, end);
        const std::size_t colon = line.find(':');
        if (colon != std::string_view::npos) {
            std::string_view value = line.substr(colon + 1);
            while (!value.empty() && value.front() == ' ')
                value.remove_prefix(1);
            headers.push_back(
                {{"name", std::string(line.substr(0, colon))}, {"value", std::string(value)}});
        }
        if (end == std::string_view::npos) break;
        rest.remove_prefix(end + 2);
    }
    head["responseHeaders"] = std::move(headers);
    // Bytes that are not valid UTF-8 are replaced; by default dump() would throw on them.
    std::string params = head.dump(-1, ' ', false, json::error_handler_t::replace);
    params.pop_back();  // the closing brace; the body follows
    // The response can hold an open file, which can be moved but not copied; behind a shared_ptr
    // the lambda that captures it stays copyable.
    auto shared = std::make_shared<ResourceResponse>(std::move(response));
    // The body goes as base64 straight into the message: no JSON tree, no second copy.
    pipe_.SendBuilt(
        [&params, shared](std::uint64_t id, std::string& out) {
            out = "{\"id\":" + std::to_string(id) + ",\"method\":\"Fetch.fulfillRequest\"," +
                  "\"params\":" + params + ",\"body\":\"";
            if (shared->file.IsOpen()) {
                // Base64 turns each started group of 3 bytes into 4 characters: for 10 bytes, (10
                // + 2) / 3 * 4 = 16. The 8 extra leave room for the closing characters, so a large
                // body does not make the string grow step by step.
                out.reserve(out.size() + (shared->file.Size() + 2) / 3 * 4 + 8);
                // 196608 bytes, a multiple of 3, so a full chunk encodes without '=' padding in
                // the middle of the body.
                std::string chunk(3 * 65536, '\0');
                for (;;) {
                    const ssize_t got = ::read(shared->file.Fd(), chunk.data(), chunk.size());
                    if (got < 0 && errno == EINTR) continue;
                    if (got <= 0) break;
                    AppendBase64(out, std::string_view(chunk.data(), static_cast<size_t>(got)));
                }
            } else {
                AppendBase64(out, shared->body);
            }
            out += "\"}}";
        },
        nullptr, kFulfilTimeout);
}

void ChromiumWebView::FailRequest(const std::string& requestId, std::string_view reason) {
    pipe_.Send("Fetch.failRequest",
               {{"requestId", requestId}, {"errorReason", std::string(reason)}}, "", nullptr);
}

void ChromiumWebView::OnBindingCalled(const json& params) {
    if (state_ != State::Ready || StringField(params, "name") != kBindingName) return;
    const auto context = params.find("executionContextId");
    // The binding reaches every frame; only the main frame's own world speaks for the page.
    if (context == params.end() || !context->is_number_integer() || mainContextId_ < 0 ||
        context->get<int>() != mainContextId_) {
        return;
    }
    const auto payload = params.find("payload");
    if (payload == params.end() || !payload->is_string()) return;
    client_.OnWebMessage(mainFrameUrl_, payload->get_ref<const std::string&>());
}

// Outside Ready the command is dropped and the reply gets false. That reply is posted, not called
// here, so a caller does not see its callback run before PageCommand returns.
void ChromiumWebView::PageCommand(const std::string& method, json params,
                                  DevToolsPipe::Reply reply) {
    if (state_ != State::Ready || pageSession_.empty()) {
        if (reply) {
            asio::post(io_, [reply] { reply(false, json()); });
        }
        return;
    }
    pipe_.Send(method, std::move(params), pageSession_, std::move(reply));
}

void ChromiumWebView::Navigate(std::string_view url) {
    // A copy first: `url` may be a view of lastReaderUrl_ itself.
    std::string target(url);
    if (!options_.readerOrigin.empty() && target.starts_with(options_.readerOrigin)) {
        // Kept for the Page.frameNavigated handler, which returns here when the main frame lands
        // on a foreign address. It is stored even if the command below is refused.
        lastReaderUrl_ = target;
    }
    crashReported_ = false;
    PageCommand("Page.navigate", {{"url", target}});
}

void ChromiumWebView::PostWebMessageAsJson(std::string_view message) {
    // JSON text is a JavaScript expression: the page receives the value, not a string.
    std::string expression =
        "window.chrome.webview.dispatchEvent(new MessageEvent('message', {data: ";
    // Pasted in as it stands, so the message must be complete JSON text; an empty one would make
    // the expression a syntax error.
    expression += message;
    expression += "}))";
    json params = {{"expression", std::move(expression)}};
    // Names the context of the current document. Without an id, the browser evaluates in the
    // page's default context.
    if (mainContextId_ >= 0) params["contextId"] = mainContextId_;
    PageCommand("Runtime.evaluate", std::move(params));
}

void ChromiumWebView::DispatchMouse(std::string_view type, double x, double y,
                                    std::function<void(bool)> done) {
    json params = {{"type", std::string(type)}, {"x", x}, {"y", y}};
    // Presses and releases need a button and a click count to register as a click; a plain move
    // carries neither.
    if (type != "mouseMoved") {
        params["button"] = "left";
        params["clickCount"] = 1;
    }
    PageCommand("Input.dispatchMouseEvent", std::move(params),
                [done = std::move(done)](bool ok, const json&) {
                    if (done) done(ok);
                });
}

// Gives the result as JSON text: 1 + 1 arrives as 2, and the string a arrives with its quotes. A
// promise is awaited first. A refused command or a thrown exception gives false with empty text,
// while a script without a value, such as undefined, succeeds with "null".
void ChromiumWebView::ExecuteScript(std::string_view script, ScriptDone done) {
    PageCommand(
        "Runtime.evaluate",
        {{"expression", std::string(script)}, {"returnByValue", true}, {"awaitPromise", true}},
        [done](bool ok, const json& result) {
            if (!done) return;
            if (!ok || !result.is_object() || result.contains("exceptionDetails")) {
                done(false, {});
                return;
            }
            const auto value = result.find("result");
            if (value == result.end() || !value->is_object() || !value->contains("value")) {
                done(true, "null");
                return;
            }
            done(true, (*value)["value"].dump(-1, ' ', false, json::error_handler_t::replace));
        });
}

void ChromiumWebView::AddScriptToExecuteOnDocumentCreated(std::string_view script) {
    PageCommand("Page.addScriptToEvaluateOnNewDocument", {{"source", std::string(script)}});
}

// Only undoes TrySuspend; hiding the view, or showing one that was not suspended, sends nothing.
void ChromiumWebView::SetVisible(bool visible) {
    if (visible && suspended_) {
        suspended_ = false;
        PageCommand("Page.setWebLifecycleState", {{"state", "active"}});
    }
}

void ChromiumWebView::TrySuspend() {
    suspended_ = true;
    PageCommand("Page.setWebLifecycleState", {{"state", "frozen"}});
}

void ChromiumWebView::BringToFront() {
    if (options_.headless || state_ != State::Ready) return;
    // windowMinimized_ comes from the last poll, so it can lag the real window by half a second or
    // more. The window is restored first and the page raised after that.
    if (windowId_ && windowMinimized_) {
        pipe_.Send("Browser.setWindowBounds",
                   {{"windowId", *windowId_}, {"bounds", {{"windowState", "normal"}}}}, "",
                   nullptr);
    }
    PageCommand("Page.bringToFront", json::object());
}

// The protocol wants alpha between 0 and 1 but colours from 0 to 255, so only alpha is divided:
// 255 becomes 1.0 and 51 becomes 0.2.
void ChromiumWebView::SetDefaultBackgroundColor(Argb color) {
    PageCommand(
        "Emulation.setDefaultBackgroundColorOverride",
        {{"color", {{"r", color.r}, {"g", color.g}, {"b", color.b}, {"a", color.a / 255.0}}}});
}

void ChromiumWebView::Close() {
    if (state_ == State::Closed) return;
    // Set first, so that OnBrowserGone, if stopping the pipe triggers it, returns without a
    // report.
    state_ = State::Closed;
    // Replacing the pointer frees the old one and expires each weak_ptr taken from it; handlers
    // already queued then return before they touch the object.
    alive_ = std::make_shared<bool>(true);
    started_ = nullptr;
    startupTimer_.cancel();
    windowTimer_.cancel();
    pipe_.Stop();
    RemoveProfile();
}

// Polls the window's state, since nothing here subscribes to an event for it. The next 500 ms wait
// starts only after the answer, so slow answers do not pile up requests. A failed query changes
// nothing and polling goes on.
void ChromiumWebView::WatchWindowState() {
    std::weak_ptr<bool> alive = alive_;
    windowTimer_.expires_after(std::chrono::milliseconds(500));
    windowTimer_.async_wait([this, alive](const std::error_code& error) {
        if (error || alive.expired() || state_ != State::Ready || !windowId_) return;
        pipe_.Send("Browser.getWindowBounds", {{"windowId", *windowId_}}, "",
                   [this, alive](bool ok, const json& result) {
                       if (alive.expired() || state_ != State::Ready) return;
                       if (ok && result.contains("bounds") && result["bounds"].is_object()) {
                           const bool minimized =
                               StringField(result["bounds"], "windowState") == "minimized";
                           if (minimized != windowMinimized_) {
                               windowMinimized_ = minimized;
                               if (options_.onMinimizedChanged) {
                                   options_.onMinimizedChanged(minimized);
                               }
                           }
                       }
                       // Tested again because onMinimizedChanged may have closed the view.
                       if (!alive.expired()) WatchWindowState();
                   });
    });
}

// Several paths end here, so the flag is cleared first and a second call does nothing. Errors are
// ignored, and files may then stay behind.
void ChromiumWebView::RemoveProfile() {
    if (!ownsProfile_) return;
    ownsProfile_ = false;
    std::error_code ignored;
    std::filesystem::remove_all(profileDir_, ignored);
}

// The factory owns the view in starting_ while the browser comes up, and hands it to `done` once
// it is created. A second Create in the meantime destroys the first view, whose `done` is then not
// called.
bool ChromiumWebViewFactory::Create(MainWindow&, WebViewClient& client, Done done) {
    auto view = std::make_unique<ChromiumWebView>(io_, client, options_);
    ChromiumWebView* raw = view.get();
    starting_ = std::move(view);
    const bool started = raw->Start([this, raw, done](WebViewCreateStatus status) {
        if (starting_.get() != raw) return;
        // Taken out of starting_ before `done` runs, so that `done` may call Create again.
        std::unique_ptr<ChromiumWebView> created = std::move(starting_);
        if (status == WebViewCreateStatus::Created) {
            done(status, std::move(created));
        } else {
            // A failed view is destroyed before the caller hears of the failure.
            created.reset();
            done(status, nullptr);
        }
    });
    if (!started) starting_.reset();
    return started;
}

}  // namespace tarnleaf::viewer
