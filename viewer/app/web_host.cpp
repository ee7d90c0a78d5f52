// The application object's side of the browser: requests to the reader origin, top-level
// navigations and the page's messages.
#include <string>

#include "bridge.h"
#include "navigation.h"
#include "resource_server.h"
#include "tarnleaf/core/document.h"
#include "tarnleaf_app.h"
#include "text.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {

namespace {

// The list is plain text beside core::isSupportedDocumentPath, which makes the decision, so a new
// file type needs a change in both.
constexpr std::string_view kUnsupportedDropMessage =
    "Tarnleaf opens .docx, .dotx, .docm, .dotm, .doc, .rtf, and .odt files.";

}  // namespace

ResourceResponse TarnleafApp::OnWebResourceRequested(std::string_view method,
                                                     std::string_view uri) {
    return HandleResourceRequest(method, uri, assetsDir_, documents_.PackageState());
}

// Accepts only the reader's own navigations. A dropped file shows up here as a navigation to a
// file: URL; it is refused like the rest, but its path is taken out of it first.
bool TarnleafApp::OnNavigationStarting(std::string_view uri) {
    if (IsAllowedReaderNavigation(uri)) return true;
    if (uri.size() >= 5 && EqualsAsciiIgnoreCase(uri.substr(0, 5), "file:")) {
        // A file dropped onto the page.
        const auto path = FileUrlToPath(uri);
        if (!path) return false;
        if (core::isSupportedDocumentPath(*path)) {
            // Queued before the message is posted, so the path is there when the loop gets to it.
            // The navigation itself is still refused, or the file would replace the reader page.
            pendingFiles_.push_back(*path);
            platform_.loop.PostAppMessage(AppMsgOpenPending);
        } else {
            SendStatus(kUnsupportedDropMessage, "warning");
        }
    }
    return false;
}

// The gates run in order: sender, readable message, known request, page ready. A message that
// fails one is dropped without an answer.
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
            // Set before the sends below, since ShowEmpty counts the empty view as the first view
            // only while this is true. A page that reports Ready again gets everything again,
            // including an update found earlier that is still open; AnnounceUpdate does nothing
            // when there is none.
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
        case ReaderMessageType::OpenRecent:
            // The page cannot have just any path opened through this request: the stored list must
            // hold a match. The break keeps a second match from opening it twice.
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
            // Id 0 means no tab is active. The empty view carries the recent list, so it is sent
            // again to show the cleared one.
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
            // The answer is only traced here; no setting changes.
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
            if (request->id != documents_.ActiveTabId()) documents_.SelectTab(request->id);
            break;
        case ReaderMessageType::CloseTab:
            documents_.CloseTab(request->id);
            break;
        case ReaderMessageType::OpenDefaultApps:
            actions_.OpenDefaultApps();
            break;
        case ReaderMessageType::SetUpdateCheck:
            // SetUpdateCheck stores the switch but starts nothing, hence the second call. It is
            // made for "off" as well: UpdateFlow::StartCheck returns early while the switch is off
            // or the last check is less than a day old.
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

// Handles both outcomes of a render. Only a report for the active tab at its current generation
// counts: one for generation 3 is dropped when the tab is already at 4.
void TarnleafApp::HandleRendered(const ReaderRequest& request, bool failed) {
    const DocumentTab* active = documents_.FindTab(documents_.ActiveTabId());
    // An absent tab or generation is unequal to every value, so past this check both optionals are
    // filled and may be dereferenced below.
    if (active == nullptr || request.tab != active->id ||
        request.generation != active->generation) {
        return;
    }
    if (!failed) {
        if (TimingTraceOn()) {
            TraceMark("rendered", "tab=" + std::to_string(*request.tab) +
                                      " generation=" + std::to_string(*request.generation) +
                                      " pages=" + std::to_string(request.pages.value_or(0)) +
                                      " readerMs=" + std::to_string(request.ms.value_or(0)));
        }
        // Only the first successful render starts the timer; later ones do not push the exit back.
        // A failed render leaves it unarmed.
        if (exitAfterRenderMs_ && !exitTimerArmed_) {
            platform_.loop.SetTimer(TimerExitAfterRender, *exitAfterRenderMs_);
        }
        exitTimerArmed_ = true;
    }
    // A failed render counts as a first view too, so the first-run step and the update check are
    // not held back by a broken document. This runs after every accepted report; UpdateFlow lets
    // at most one check start per run.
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

// An absent id, or one whose tab is gone, falls back to the active tab. With no tab at all nothing
// happens.
void TarnleafApp::OpenInEditor(std::optional<std::uint32_t> tabId) {
    const DocumentTab* chosen = tabId ? documents_.FindTab(*tabId) : nullptr;
    if (chosen == nullptr) chosen = documents_.FindTab(documents_.ActiveTabId());
    if (chosen == nullptr) return;
    actions_.OpenInEditor(chosen->path);
}

// A snapshot of settings and desktop facts as they stand now. On Ready the facts have only just
// been asked for and may still be on their way.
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

void TarnleafApp::ShowEmpty() {
    // The empty view can be the first view as well. The flag is shared with HandleRendered, so
    // AppMsgFirstView is posted from here at most once, and not at all when a render came first.
    if (readerReady_ && !firstViewShown_) {
        firstViewShown_ = true;
        platform_.loop.PostAppMessage(AppMsgFirstView);
    }
    PostToReader(BuildEmptyMessage(store_.Settings().recent));
}

}  // namespace tarnleaf::viewer
