/*
 * Ties the window, the browser view and the document, action, update and smoke objects together
 * and runs the event loop. Run loads the settings, creates the window, queues the files and starts
 * the browser; the page then reports Ready, and from there its messages drive the work through
 * OnWebMessage. readerReady_ guards both directions: until Ready arrives, other requests are
 * ignored and outgoing messages are dropped. Work that should not run inside a callback is posted
 * to the loop and picked up in OnAppMessage. Every way out ends in PostQuit with exitCode_.
 */
#include "tarnleaf_app.h"

#include <string>
#include <utility>

#include "assets_location.h"
#include "bridge.h"
#include "navigation.h"
#include "platform/process.h"
#include "single_instance.h"
#include "tarnleaf/core/document.h"
#include "text.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {

namespace {

// Limits for OnProcessFailed: within one window of 60 seconds the browser is brought back at most
// three times, so a page that crashes on every load does not restart forever.
constexpr std::uint64_t kFailureWindowMs = 60000;
constexpr std::uint32_t kMaxRecoveries = 3;

constexpr std::string_view kUnsupportedDropMessage =
    "Tarnleaf opens .docx, .dotx, .docm, .dotm, .doc, .rtf, and .odt files.";

}  // namespace

// Members are initialised in the order the class declares them, whatever this list says, so
// objects given a reference to store_ may use it while being built only if store_ is declared
// first. They also receive *this before construction has finished, so they must not call back from
// their constructors.
TarnleafApp::TarnleafApp(LaunchOptions&& options, PlatformServices& platform)
    : platform_(platform),
      store_(options, platform.hive, platform.environment, platform.desktop),
      documents_(options.smokeTest, platform.fileStamps, platform.clock, platform.window, store_,
                 *this, *this),
      actions_(platform.desktop, platform.shell, platform.clock, platform.fileStamps,
               platform.modulePath, store_, *this, *this),
      updates_(options, AppMsgUpdateResult, store_, platform.loop, platform.window, platform.clock,
               platform.http, actions_, *this, *this),
      smoke_(options.smokeTest, store_, *this),
      pendingFiles_(std::move(options.files)),
      exitAfterRenderMs_(options.exitAfterRenderMs) {
    assetsDir_ = ComputeAssetsDir();
}

// The browser goes first; nothing it reports may reach a half-destroyed object.
TarnleafApp::~TarnleafApp() {
    webView_.reset();
}

std::filesystem::path TarnleafApp::ComputeAssetsDir() const {
    return ResolveAssetsDir(platform_.environment, platform_.modulePath);
}

// The order matters: the settings decide the window's background, and the window must exist before
// a forwarded frame can raise it or the browser can be placed in it. Files are opened before the
// browser starts; their content is sent once the page reports Ready.
int TarnleafApp::Run(ShowCommand show) {
    store_.Load();
    if (!CreateMainWindow(show)) return 1;
    if (platform_.instanceChannel != nullptr) {
        platform_.instanceChannel->Listen([this](std::uint32_t dwData, std::string_view payload) {
            return OnCopyData(dwData, payload);
        });
    }
    std::vector<std::filesystem::path> files = std::move(pendingFiles_);
    pendingFiles_.clear();
    documents_.OpenFiles(std::move(files));
    InitializeWebView();
    // A failed browser start may already have closed the window through ShowStartupError, and then
    // no timer is wanted. A minimised window gets its poll timer from SetMinimized when it is
    // restored; a smoke run has a timeout instead of a poll.
    if (platform_.window.Exists()) {
        if (!minimised_ && !smoke_.Enabled()) platform_.loop.SetTimer(TimerPoll, kPollPeriodMs);
        if (smoke_.Enabled()) platform_.loop.SetTimer(TimerSmokeTimeout, kSmokeTimeoutMs);
    }
    const int quitCode = platform_.loop.Run(*this);
    // A smoke run returns the verdict stored by OnVerdict, whatever code the loop itself ended
    // with.
    return smoke_.Enabled() ? exitCode_ : quitCode;
}

bool TarnleafApp::CreateMainWindow(ShowCommand show) {
    // Records the starting scheme, so that the first poll reports a change only if there really
    // was one.
    lastSystemDark_ = SystemUsesDarkTheme();
    WindowOptions options;
    options.title = "Tarnleaf";
    options.clientWidth = kClientWidth;
    options.clientHeight = kClientHeight;
    options.minTrackWidth = kMinTrackWidth;
    options.minTrackHeight = kMinTrackHeight;
    options.background = ThemeBackground(EffectiveTheme(store_.Settings().theme, lastSystemDark_));
    // A smoke run shows its window without taking the focus from whatever the user is doing.
    options.show = smoke_.Enabled() ? ShowCommand::NoActivate : show;
    if (!platform_.window.Create(options, *this)) return false;
    ApplyNativeTheme();
    // The window may open minimised. Recording that here keeps Run from starting the poll and
    // makes the browser view start hidden.
    if (platform_.window.IsMinimized()) SetMinimized(true);
    TraceMark("window-visible");
    return true;
}

// Used for the first start and again after the browser is lost. The view arrives through the
// callback, while a false return means that creation could not even begin; each kind of failure
// has its own message.
void TarnleafApp::InitializeWebView() {
    const bool started = platform_.webViews.Create(
        platform_.window, *this, [this](WebViewCreateStatus status, std::unique_ptr<WebView> view) {
            // A reported success without a view is handled like a missing runtime, because the
            // code below uses the view without a further check.
            if (status == WebViewCreateStatus::RuntimeMissing ||
                (!view && status == WebViewCreateStatus::Created)) {
                ShowStartupError(kRuntimeMissingMessage);
                return;
            }
            if (status == WebViewCreateStatus::SurfaceFailed) {
                ShowStartupError(kSurfaceFailedMessage);
                return;
            }
            webView_ = std::move(view);
            // Configuration comes before navigation: a script registered for document creation has
            // to be in place before the reader page is created.
            ConfigureWebView();
            if (minimised_) webView_->SetVisible(false);
            NavigateToReader();
        });
    if (!started) ShowStartupError(kInitFailedMessage);
}

// The browser backend locks itself down as it starts (every request intercepted, downloads and
// permissions denied, script dialogs dismissed, pop-ups closed) and reports its events to this
// application as its client; what is left to set depends on the run.
void TarnleafApp::ConfigureWebView() {
    if (webView_->OffersDefaultBackgroundColor()) {
        webView_->SetDefaultBackgroundColor(
            ThemeBackground(EffectiveTheme(store_.Settings().theme, SystemUsesDarkTheme())));
    }
    if (smoke_.Enabled())
        webView_->AddScriptToExecuteOnDocumentCreated(SmokeProbe::DocumentScript());
}

// Clearing the flag first closes the message path in both directions until the new page reports
// Ready, which then sends the whole state again.
void TarnleafApp::NavigateToReader() {
    readerReady_ = false;
    if (webView_) webView_->Navigate(store_.ReaderUrl());
}

void TarnleafApp::OnTimer(std::uint32_t timerId) {
    switch (timerId) {
        case TimerPoll:
            CheckSystemTheme();
            documents_.PollActiveDocument();
            break;
        // Does nothing if a verdict is already in, since the probe accepts only the first one.
        case TimerSmokeTimeout:
            ReportSmokeResult(false, "timed out before the reader reported a rendered document");
            break;
        case TimerExitAfterRender:
            // The timer is stopped before the window goes, so it cannot fire a second time during
            // shutdown.
            platform_.loop.KillTimer(TimerExitAfterRender);
            platform_.window.Destroy();
            break;
        default:
            break;
    }
}

void TarnleafApp::OnAppMessage(std::uint32_t message) {
    switch (message) {
        case AppMsgOpenPending: {
            // Several drops or forwarded frames may queue files before this runs. The first
            // message takes the whole list, and those behind it find it empty.
            std::vector<std::filesystem::path> files = std::move(pendingFiles_);
            pendingFiles_.clear();
            documents_.OpenFiles(std::move(files));
            break;
        }
        case AppMsgRecreateWebView:
            // The old view is closed and released before another is created. The open tabs stay in
            // documents_ and are sent again when the new page reports Ready.
            if (webView_) webView_->Close();
            webView_.reset();
            readerReady_ = false;
            // Replaces the package offered to the old view with an empty one, so nothing is served
            // from it until a document is loaded again.
            documents_.OfferPackage(ServedPackage{});
            InitializeWebView();
            break;
        case AppMsgFirstView:
            // The prompt first, so it sees the stored switch before a check may start.
            ShowFirstRunIfDue();
            StartUpdateCheck();
            break;
        case AppMsgUpdateResult:
            updates_.FinishCheck();
            break;
        default:
            break;
    }
}

// Receives one frame from a second process and answers 1 or 0, the values its sender checks. A
// frame without files is valid too: it only raises the window. With more than 64 files the sender
// uses several frames, and each one comes through here.
std::uint32_t TarnleafApp::OnCopyData(std::uint32_t dwData, std::string_view payload) {
    ReceivedFrame frame = ReceiveForwardFrame(dwData, payload);
    if (frame.result == 0) return 0;
    for (auto& file : frame.files)
        pendingFiles_.push_back(std::move(file));
    if (platform_.window.IsMinimized()) platform_.window.Restore();
    platform_.window.BringToFront();
    // The browser's window is the one the user sees here.
    if (webView_) webView_->BringToFront();
    // The paths were moved out above, but the vector keeps its length, so this still tells whether
    // any arrived. Posting lets the sender have its answer without waiting for the documents to
    // open.
    if (!frame.files.empty()) platform_.loop.PostAppMessage(AppMsgOpenPending);
    return 1;
}

// Without a window there is nothing to destroy and no OnDestroy to end the loop, so the quit is
// posted directly.
void TarnleafApp::OnCloseRequested() {
    if (platform_.window.Exists()) {
        platform_.window.Destroy();
    } else {
        platform_.loop.PostQuit(exitCode_);
    }
}

// Closes the browser while the loop is still there, but leaves the object itself to the
// destructor. exitCode_ must be set before the window is destroyed, as it is read here.
void TarnleafApp::OnDestroy() {
    platform_.loop.KillTimer(TimerPoll);
    platform_.loop.KillTimer(TimerSmokeTimeout);
    platform_.loop.KillTimer(TimerExitAfterRender);
    if (webView_) webView_->Close();
    platform_.loop.PostQuit(exitCode_);
}

void TarnleafApp::OnMinimizedChanged(bool minimized) {
    SetMinimized(minimized);
}

// Changes state only on a real transition, so repeated notices neither restart the timer nor
// suspend the view twice.
void TarnleafApp::SetMinimized(bool flag) {
    if (flag == minimised_) return;
    // The poll that watches the desktop's colour scheme sleeps while minimised; a change made
    // meanwhile is seen here and waits for the restore below.
    if (!flag) CheckSystemTheme();
    minimised_ = flag;
    if (flag) {
        // Stops the poll and hides the view, then asks for low memory use and suspension where the
        // browser offers them.
        platform_.loop.KillTimer(TimerPoll);
        if (webView_) {
            webView_->SetVisible(false);
            if (webView_->OffersMemoryTarget()) webView_->SetMemoryTargetLow(true);
            if (webView_->OffersSuspend()) webView_->TrySuspend();
        }
        return;
    }
    if (webView_) {
        // Undoes the steps in reverse: the memory target goes back to normal before the view is
        // shown.
        if (webView_->OffersMemoryTarget()) webView_->SetMemoryTargetLow(false);
        webView_->SetVisible(true);
    }
    if (!smoke_.Enabled()) platform_.loop.SetTimer(TimerPoll, kPollPeriodMs);
    // Any number of scheme changes while minimised lead to a single message, sent once the view is
    // visible again.
    if (themePending_) {
        themePending_ = false;
        SendTheme();
    }
    // The document may have changed while the poll was stopped, so it is checked at once instead
    // of one period later.
    documents_.PollActiveDocument();
}

// Compares with the last value seen, so the poll passes on changes only. The new value is stored
// even when the user has fixed a theme and nothing needs to be sent.
void TarnleafApp::CheckSystemTheme() {
    const bool dark = SystemUsesDarkTheme();
    if (dark == lastSystemDark_) return;
    lastSystemDark_ = dark;
    OnSystemSettingChange();
}

// Matters only while the theme follows the system; a fixed light or dark choice ignores the
// desktop.
void TarnleafApp::OnSystemSettingChange() {
    if (store_.Settings().theme != ThemeChoice::System) return;
    ApplyNativeTheme();
    if (minimised_) {
        themePending_ = true;
    } else {
        SendTheme();
    }
}

bool TarnleafApp::SystemUsesDarkTheme() {
    return platform_.desktop.SystemUsesDarkTheme();
}

// Has no visible effect before the view exists; ConfigureWebView sets the same colour when it
// arrives.
void TarnleafApp::ApplyNativeTheme() {
    if (!platform_.window.Exists()) return;
    // No title-bar attribute exists here; the browser's background carries the theme.
    if (webView_ && webView_->OffersDefaultBackgroundColor()) {
        webView_->SetDefaultBackgroundColor(
            ThemeBackground(EffectiveTheme(store_.Settings().theme, SystemUsesDarkTheme())));
    }
}

// Decides between reloading the page, rebuilding the browser and giving up. The window is fixed
// from its first failure: if it opened at 100000 ms, three failures up to 160000 are recovered and
// a fourth is ignored, while one at 160001 opens a new window and counts as its first.
void TarnleafApp::OnProcessFailed(ProcessFailure failure) {
    if (smoke_.Enabled()) {
        ReportSmokeResult(false, "a browser process failed");
        return;
    }
    if (failure == ProcessFailure::Other) return;
    const std::uint64_t now = platform_.clock.TickMs();
    if (now - failureWindowStart_ > kFailureWindowMs) {
        failureWindowStart_ = now;
        failureCount_ = 0;
    }
    failureCount_ += 1;
    if (failureCount_ > kMaxRecoveries) return;
    // If only the renderer exited, the view is still usable and a new navigation is enough.
    // Otherwise the view is replaced, and that is posted because the failing view is the one
    // reporting here.
    if (failure == ProcessFailure::RenderExited) {
        NavigateToReader();
    } else {
        platform_.loop.PostAppMessage(AppMsgRecreateWebView);
    }
}

ResourceResponse TarnleafApp::OnWebResourceRequested(std::string_view method,
                                                     std::string_view uri) {
    return HandleResourceRequest(method, uri, assetsDir_, documents_.PackageState());
}

// Returning true lets the navigation go on. A file address is always cancelled, but a supported
// document is queued and opened by the loop, which is how dropping a file on the page works;
// another type gets a warning in the page.
bool TarnleafApp::OnNavigationStarting(std::string_view uri) {
    if (IsAllowedReaderNavigation(uri)) return true;
    if (uri.size() >= 5 && EqualsAsciiIgnoreCase(uri.substr(0, 5), "file:")) {
        // A file dropped onto the page.
        const auto path = FileUrlToPath(uri);
        if (!path) return false;
        if (core::isSupportedDocumentPath(*path)) {
            pendingFiles_.push_back(*path);
            platform_.loop.PostAppMessage(AppMsgOpenPending);
        } else {
            SendStatus(kUnsupportedDropMessage, "warning");
        }
    }
    return false;
}

// A message has to pass four checks before it has any effect: it comes from the reader's address,
// parses, decodes to a known request, and arrives after Ready unless it is Ready itself. Failures
// are dropped without a reply.
void TarnleafApp::OnWebMessage(std::string_view sourceUri, std::string_view json) {
    if (!IsReaderSource(sourceUri)) return;
    const auto message = ReadWebMessage(json);
    if (!message) return;
    const auto request = DecodeReaderRequest(*message);
    if (!request) return;
    if (request->type != ReaderMessageType::Ready && !readerReady_) return;

    switch (request->type) {
        case ReaderMessageType::Ready:
            TraceMark("webview-ready");
            // Only now: the queries run programs that would compete with the browser's start.
            actions_.GatherFacts();
            // Must be set before the sends below, because PostToReader drops everything while it
            // is false. Facts that arrive later make OnDesktopFacts send the host message again.
            readerReady_ = true;
            SendHost();
            SendTheme();
            documents_.SendTabs();
            updates_.AnnounceUpdate();
            documents_.LoadActiveDocument(false);
            break;
        case ReaderMessageType::Rendered:
            HandleRendered(*request, false);
            break;
        case ReaderMessageType::RenderFailed:
            HandleRendered(*request, true);
            break;
        case ReaderMessageType::FirstPage:
            // Only a milestone: the page goes on rendering and reports "rendered" as before.
            if (TimingTraceOn() && IsCurrentView(*request)) {
                TraceMark("first-page", "tab=" + std::to_string(*request->tab) +
                                            " generation=" + std::to_string(*request->generation) +
                                            " readerMs=" + std::to_string(request->ms.value_or(0)));
            }
            break;
        case ReaderMessageType::OpenRecent:
            // The path is opened only if it matches an entry of the stored list; any other is
            // ignored. The loop stops at the first match, so one request opens one document.
            for (const auto& entry : store_.Settings().recent) {
                if (EqualsOrdinalIgnoreCase(Utf8ToWide(entry.string()),
                                            Utf8ToWide(request->text))) {
                    documents_.OpenFiles({std::filesystem::path(request->text)});
                    break;
                }
            }
            break;
        case ReaderMessageType::ClearRecent:
            store_.ClearRecent();
            // With no tab open the empty page is showing the old list, so it is sent again; an
            // active id of 0 means there is no tab.
            if (documents_.ActiveTabId() == 0) ShowEmpty();
            break;
        case ReaderMessageType::SetTheme:
            store_.SetTheme(request->theme);
            ApplyNativeTheme();
            SendTheme();
            break;
        case ReaderMessageType::SetPageColor:
            store_.SetPageColor(request->pageColorTheme);
            SendTheme();
            break;
        case ReaderMessageType::SetLanguage:
            // Takes effect in the next navigation's reader URL; the page is not reloaded.
            store_.SetLanguage(request->language);
            break;
        case ReaderMessageType::SetView:
            store_.SetView(request->text);
            break;
        case ReaderMessageType::FirstRunAnswer:
            TraceMark("first-run-answered", "choice=" + request->text);
            break;
        case ReaderMessageType::Open:
            actions_.ShowOpenDialog();
            break;
        case ReaderMessageType::OpenInEditor:
            OpenInEditor(request->tab);
            break;
        case ReaderMessageType::Link:
            actions_.OpenLink(request->text);
            break;
        case ReaderMessageType::SelectTab:
            // Choosing the tab that is already active would only load the same document again.
            if (request->id != documents_.ActiveTabId()) documents_.SelectTab(request->id);
            break;
        case ReaderMessageType::CloseTab:
            documents_.CloseTab(request->id);
            break;
        case ReaderMessageType::OpenDefaultApps:
            actions_.OpenDefaultApps();
            break;
        case ReaderMessageType::SetUpdateCheck:
            // The new setting is stored first, so that the check attempted next already goes by
            // it.
            updates_.SetUpdateCheck(request->enabled);
            StartUpdateCheck();
            break;
        case ReaderMessageType::OpenRelease:
            updates_.OpenReleasePage(request->text);
            break;
        case ReaderMessageType::DismissUpdate:
            updates_.DismissUpdate(request->text);
            break;
        case ReaderMessageType::Reload:
            if (documents_.ActiveTabId() != 0) documents_.LoadActiveDocument(false);
            break;
    }
}

// Tab and generation must both match. A late report from a tab since left, or from an earlier load
// of the same tab, is thereby told apart from the view now shown. An absent value never equals a
// number, so true also means that both are present.
bool TarnleafApp::IsCurrentView(const ReaderRequest& request) const {
    const DocumentTab* active = documents_.FindTab(documents_.ActiveTabId());
    return active != nullptr && request.tab == active->id &&
           request.generation == active->generation;
}

// Handles the end of a render, good or failed. Either way the user now has a view, so the
// first-run prompt and the update check may go ahead; only a good render starts the exit timer or
// the smoke probe.
void TarnleafApp::HandleRendered(const ReaderRequest& request, bool failed) {
    if (!IsCurrentView(request)) return;
    if (!failed) {
        if (TimingTraceOn()) {
            std::string detail = "tab=" + std::to_string(*request.tab) +
                                 " generation=" + std::to_string(*request.generation) +
                                 " pages=" + std::to_string(request.pages.value_or(0)) +
                                 " readerMs=" + std::to_string(request.ms.value_or(0));
            if (request.firstPageMs) {
                detail += " firstPageMs=" + std::to_string(*request.firstPageMs);
            }
            TraceMark("rendered", detail);
        }
        // Only the first successful render sets the timer; later ones must not push the exit back.
        if (exitAfterRenderMs_ && !exitTimerArmed_) {
            platform_.loop.SetTimer(TimerExitAfterRender, *exitAfterRenderMs_);
        }
        exitTimerArmed_ = true;
    }
    firstViewShown_ = true;
    ShowFirstRunIfDue();
    StartUpdateCheck();
    if (smoke_.Enabled()) {
        if (failed) {
            ReportSmokeResult(false, "the reader reported renderFailed: " + request.text);
            return;
        }
        smoke_.OnRendered(request.ms.value_or(0), webView_.get());
    }
}

// A tab that is not named, or that has been closed meanwhile, falls back to the active one; with
// no tab open the request does nothing.
void TarnleafApp::OpenInEditor(std::optional<std::uint32_t> tabId) {
    const DocumentTab* chosen = tabId ? documents_.FindTab(*tabId) : nullptr;
    if (chosen == nullptr) chosen = documents_.FindTab(documents_.ActiveTabId());
    if (chosen == nullptr) return;
    actions_.OpenInEditor(chosen->path);
}

// The single way out to the page. Messages that come too early are dropped, not queued, and
// callers may rely on the Ready handler to send the current state. Text that is empty, or that
// converts to nothing, is not sent either.
void TarnleafApp::PostToReader(std::string_view json) {
    if (!webView_ || !readerReady_) return;
    if (json.empty() || Utf8ToWide(json).empty()) return;
    webView_->PostWebMessageAsJson(json);
}

void TarnleafApp::SendStatus(std::string_view text, std::string_view tone) {
    PostToReader(BuildStatusMessage(text, tone));
}

void TarnleafApp::SendHost() {
    HostMessageFacts facts;
    facts.editorKind = EditorKindText(actions_.Editor().kind);
    facts.editorLabel = actions_.Editor().label;
    facts.language = LanguageText(store_.Settings().language);
    facts.systemLanguage = store_.Settings().systemLanguage;
    facts.updateCheckEnabled = store_.Updates().updateCheckEnabled;
    facts.defaultAppAvailable = actions_.DefaultApp().available;
    PostToReader(BuildHostMessage(facts));
}

// The values are joined without JSON escaping, so each has to be a plain word without quotes or
// backslashes.
void TarnleafApp::SendTheme() {
    std::string json = "{\"type\":\"theme\",\"theme\":\"";
    json += ThemeText(store_.Settings().theme);
    json += "\",\"view\":\"";
    json += store_.Settings().view;
    json += "\",\"pageColor\":\"";
    json += PageColorText(store_.Settings().pageColor);
    json += "\"}";
    PostToReader(json);
}

// The empty page counts as a first view too, but only once the reader is ready to show it. The
// follow-up is posted, so the page gets the empty message before the first-run prompt.
void TarnleafApp::ShowEmpty() {
    if (readerReady_ && !firstViewShown_) {
        firstViewShown_ = true;
        platform_.loop.PostAppMessage(AppMsgFirstView);
    }
    PostToReader(BuildEmptyMessage(store_.Settings().recent));
}

void TarnleafApp::ShowFirstRunIfDue() {
    if (store_.FirstRunHandled()) return;
    // The prompt needs to know whether the viewer already is the default reader.
    if (!actions_.FactsKnown()) {
        // Set before the facts are requested, so that an answer arriving during the call still
        // finds the flag and resumes the prompt through OnDesktopFacts.
        firstRunWaiting_ = true;
        actions_.GatherFacts();
        return;
    }
    // The default-app question is put forward only when the desktop allows the change and the
    // viewer is not the default already. No value means there is nothing to ask.
    const std::optional<FirstRunQuestions> questions =
        store_.TakeFirstRun(actions_.DefaultApp().available && !actions_.DefaultApp().isDefault);
    if (!questions) return;
    std::string json = "{\"type\":\"firstRun\",\"updateCheck\":";
    json += questions->updateCheck ? "true" : "false";
    json += ",\"defaultApp\":";
    json += questions->defaultApp ? "true" : "false";
    json += "}";
    PostToReader(json);
    TraceMark("first-run-shown");
}

// Holds the check back until something is on screen. Every finished render comes through here, so
// StartCheck is called repeatedly in one run.
void TarnleafApp::StartUpdateCheck() {
    if (firstViewShown_) updates_.StartCheck();
}

void TarnleafApp::ReportSmokeFailure(std::string_view detail) {
    ReportSmokeResult(false, detail);
}

// The editor and default-app values may have changed, so the page gets a new host message. The
// waiting flag is cleared before the prompt is tried again, which lets that attempt set it anew.
void TarnleafApp::OnDesktopFacts() {
    if (readerReady_) SendHost();
    if (firstRunWaiting_) {
        firstRunWaiting_ = false;
        ShowFirstRunIfDue();
        StartUpdateCheck();
    }
    updates_.OnDesktopFacts();
}

void TarnleafApp::OnFilesChosen(std::vector<std::filesystem::path> files) {
    documents_.OpenFiles(std::move(files));
}

void TarnleafApp::OnUpdateSwitchChanged() {
    if (readerReady_) SendHost();
}

// The code is stored before closing, because OnDestroy passes it to the loop and Run returns it.
void TarnleafApp::OnVerdict(bool pass) {
    exitCode_ = pass ? 0 : 1;
    OnCloseRequested();
}

// A smoke run reports the English text as its verdict and opens no dialog, which would wait for
// someone to close it. Otherwise the message goes to standard error in the user's language, and
// also to a dialog when there is a display.
void TarnleafApp::ShowStartupError(const LocalizedText& message) {
    if (smoke_.Enabled()) {
        ReportSmokeResult(false, message.english);
        return;
    }
    const std::string text(store_.PickLocalized(message));
    const std::string caption(store_.PickLocalized(kStartupErrorCaption));
    WriteStandardError(caption + ": " + text + "\n");
    if (platform_.desktop.HasDisplay()) platform_.desktop.ShowErrorDialog(caption, text);
    // The browser is the window here: without it nothing stays open, so the run ends.
    exitCode_ = 1;
    // Works whether or not the loop has started: the window is destroyed if it exists, and Run
    // then sees that it is gone and sets no timers.
    OnCloseRequested();
}

void TarnleafApp::ReportSmokeResult(bool pass, std::string_view detail) {
    smoke_.Report(pass, detail);
}

}  // namespace tarnleaf::viewer
