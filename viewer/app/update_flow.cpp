#include "update_flow.h"

#include <system_error>
#include <thread>
#include <utility>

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

UpdateFlow::UpdateFlow(const LaunchOptions& options, std::uint32_t resultMessage,
                       SettingsStore& store, EventLoop& loop, MainWindow& window, Clock& clock,
                       HttpClient* http, DesktopActions& desktop, ReaderOutlet& reader,
                       Events& events)
    : resultMessage_(resultMessage),
      store_(store),
      loop_(loop),
      window_(window),
      clock_(clock),
      http_(http),
      desktop_(desktop),
      reader_(reader),
      events_(events),
      testEndpoint_(options.updateCheckUrl),
      testNow_(options.updateCheckNow) {}

// A worker still asking finds nobody to tell.
UpdateFlow::~UpdateFlow() {
    mailbox_->Disconnect();
}

void UpdateFlow::StartCheck() {
    UpdateValues& updates = store_.Updates();
    if (!store_.AllowedThisRun() || !updates.updateCheckEnabled || updateStartedThisRun_ ||
        !window_.Exists()) {
        return;
    }
    ReloadUpdateValues();
    if (!updates.updateCheckEnabled) return;
    const std::int64_t now = testNow_ ? *testNow_ : clock_.UnixSeconds();
    if (updates.updateCheckLast > 0 && WithinOneDay(updates.updateCheckLast, now)) return;

    // Written before asking, so a request that fails still counts as today's check.
    const std::int64_t previous = updates.updateCheckLast;
    updates.updateCheckLast = now;
    if (!store_.SaveUpdateValue("UpdateCheckLast")) {
        updates.updateCheckLast = previous;
        return;
    }
    updateStartedThisRun_ = true;
    generationAtStart_ = updateGeneration_;
    TraceMark("update-check-started");

    {
        const std::lock_guard lock(mailbox_->mutex);
        mailbox_->post = [&loop = loop_, message = resultMessage_] {
            loop.PostAppMessage(message);
        };
    }
    try {
        std::thread([mailbox = mailbox_, endpoint = testEndpoint_, http = http_] {
            mailbox->Deliver(http != nullptr ? FetchLatestRelease(*http, endpoint) : std::nullopt);
        }).detach();
    } catch (const std::system_error&) {
        // No thread to be had: this run simply learns nothing, like any failed request.
    }
}

void UpdateFlow::FinishCheck() {
    // The counterpart of a post that finds no window: a closing viewer drops the answer.
    if (!window_.Exists()) return;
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
    if (!found || !store_.Updates().updateCheckEnabled || updateGeneration_ != generationAtStart_)
        return;
    availableUpdate_ = found;
    // Another instance may have dismissed this version meanwhile.
    ReloadUpdateValues();
    AnnounceUpdate();
}

void UpdateFlow::AnnounceUpdate() {
    if (!store_.Updates().updateCheckEnabled || !availableUpdate_) return;
    if (ReleaseVersionText(*availableUpdate_) == store_.Updates().updateDismissed) return;
    // The install source comes with the desktop facts; the notice waits for them.
    if (!desktop_.FactsKnown()) {
        announcePending_ = true;
        desktop_.GatherFacts();
        return;
    }
    reader_.PostToReader(BuildUpdateMessage(*availableUpdate_, desktop_.GetInstallSource()));
}

void UpdateFlow::SetUpdateCheck(bool enabled) {
    store_.Updates().updateCheckEnabled = enabled;
    if (!enabled) {
        availableUpdate_.reset();
        ++updateGeneration_;
    }
    // A failed write is silent; the reload below then restores the stored switch.
    (void)store_.SaveUpdateValue("UpdateCheck");
    ReloadUpdateValues();
}

void UpdateFlow::OpenReleasePage(std::string_view version) {
    // Only the version this run found; the page never names an address of its own.
    if (!availableUpdate_ || ParseReleaseVersion(version) != availableUpdate_) return;
    desktop_.OpenLink(ReleasePageUrl(*availableUpdate_));
}

void UpdateFlow::DismissUpdate(std::string_view version) {
    if (!availableUpdate_ || ParseReleaseVersion(version) != availableUpdate_) return;
    store_.Updates().updateDismissed = ReleaseVersionText(*availableUpdate_);
    availableUpdate_.reset();
    (void)store_.SaveUpdateValue("UpdateDismissed");
}

void UpdateFlow::OnDesktopFacts() {
    if (!announcePending_) return;
    announcePending_ = false;
    AnnounceUpdate();
}

void UpdateFlow::ReloadUpdateValues() {
    const bool wasEnabled = store_.Updates().updateCheckEnabled;
    store_.ReloadUpdateValues();
    if (wasEnabled && !store_.Updates().updateCheckEnabled) {
        availableUpdate_.reset();
        ++updateGeneration_;
    }
    // The page shows the switch; a change made by another instance or undone by a failed
    // write must reach it.
    if (wasEnabled != store_.Updates().updateCheckEnabled) events_.OnUpdateSwitchChanged();
}

}  // namespace tarnleaf::viewer
