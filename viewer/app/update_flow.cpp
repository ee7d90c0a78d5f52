// TarnleafApp's update check: when a check may start, the worker that asks, and what the
// reader hears about the answer.
#include <system_error>
#include <thread>
#include <utility>

#include "tarnleaf_app.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {

namespace {

// Less than a day away in either direction: a clock moved back holds the check back too.
// Unsigned arithmetic gives the distance for any two values without overflow.
bool WithinOneDay(std::int64_t last, std::int64_t now) {
    const auto a = static_cast<std::uint64_t>(now);
    const auto b = static_cast<std::uint64_t>(last);
    const std::uint64_t distance = now >= last ? a - b : b - a;
    return distance < static_cast<std::uint64_t>(kUpdateIntervalSeconds);
}

}  // namespace

void TarnleafApp::StartUpdateCheck() {
    if (!allowedThisRun_ || !updates_.updateCheckEnabled || !firstViewShown_ ||
        updateStartedThisRun_ || !platform_.window.Exists()) {
        return;
    }
    ReloadUpdateValues();
    if (!updates_.updateCheckEnabled) return;
    const std::int64_t now = testNow_ ? *testNow_ : platform_.clock.UnixSeconds();
    if (updates_.updateCheckLast > 0 && WithinOneDay(updates_.updateCheckLast, now)) return;

    // Written before asking, so a request that fails still counts as today's check.
    const std::int64_t previous = updates_.updateCheckLast;
    updates_.updateCheckLast = now;
    if (!SaveUpdateValue("UpdateCheckLast")) {
        updates_.updateCheckLast = previous;
        return;
    }
    updateStartedThisRun_ = true;
    generationAtStart_ = updateGeneration_;
    TraceMark("update-check-started");

    {
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->post = [&loop = platform_.loop] { loop.PostAppMessage(AppMsgUpdateResult); };
    }
    try {
        std::thread([mailbox = mailbox_, endpoint = testEndpoint_, http = platform_.http] {
            mailbox->Deliver(http != nullptr ? FetchLatestRelease(*http, endpoint) : std::nullopt);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: this run simply learns nothing, like any failed request.
    }
}

void TarnleafApp::FinishUpdateCheck() {
    // The counterpart of a post that finds no window: a closing viewer drops the answer.
    if (!platform_.window.Exists()) return;
    std::optional<std::string> body;
    {
        const std::lock_guard lock(mailbox_->mutex);
        if (!mailbox_->ready) return;
        mailbox_->ready = false;
        body = std::move(mailbox_->body);
        mailbox_->body.reset();
    }
    const auto found = body ? EvaluateRelease(*body, CurrentVersion) : std::nullopt;
    TraceMark("update-check-finished", "found=" + (found ? ReleaseVersionText(*found) : "none"));
    // Switched off while the request ran (the generation moved on): the answer is stale.
    if (!found || !updates_.updateCheckEnabled || updateGeneration_ != generationAtStart_) return;
    availableUpdate_ = found;
    // Another instance may have dismissed this version meanwhile.
    ReloadUpdateValues();
    AnnounceUpdate();
}

void TarnleafApp::AnnounceUpdate() {
    if (!updates_.updateCheckEnabled || !availableUpdate_) return;
    if (ReleaseVersionText(*availableUpdate_) == updates_.updateDismissed) return;
    // The install source comes with the desktop facts; the notice waits for them.
    if (!desktopFactsKnown_) {
        announcePending_ = true;
        GatherDesktopFacts();
        return;
    }
    PostToReader(BuildUpdateMessage(*availableUpdate_, installSource_));
}

void TarnleafApp::SetUpdateCheck(bool enabled) {
    updates_.updateCheckEnabled = enabled;
    if (!enabled) {
        availableUpdate_.reset();
        ++updateGeneration_;
    }
    // A failed write is silent; the reload below then restores the stored switch.
    (void)SaveUpdateValue("UpdateCheck");
    ReloadUpdateValues();
    StartUpdateCheck();
}

void TarnleafApp::OpenReleasePage(std::string_view version) {
    // Only the version this run found; the page never names an address of its own.
    if (!availableUpdate_ || ParseReleaseVersion(version) != availableUpdate_) return;
    OpenLink(ReleasePageUrl(*availableUpdate_));
}

void TarnleafApp::DismissUpdate(std::string_view version) {
    if (!availableUpdate_ || ParseReleaseVersion(version) != availableUpdate_) return;
    updates_.updateDismissed = ReleaseVersionText(*availableUpdate_);
    availableUpdate_.reset();
    (void)SaveUpdateValue("UpdateDismissed");
}

}  // namespace tarnleaf::viewer
