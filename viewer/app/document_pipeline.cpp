/*
 * Keeps the list of open tabs and takes the active one's file from disk to the page. Opening,
 * selecting and closing change tabs_ and activeTabId_, retitle the window, and then send the tab
 * list and load the active document. A load reads the file through the core, records the file's
 * stamp in the tab, replaces servedPackage_ and posts a report to the page. Polling compares fresh
 * stamps with the recorded one and starts the same load once a change has settled. A tab's
 * generation goes up with each completed load and travels with both the package and the message.
 */
#include "document_pipeline.h"

#include <algorithm>
#include <string>
#include <system_error>
#include <utility>

#include "bridge.h"
#include "document_file.h"
#include "tarnleaf/core/open_result.h"
#include "text.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

constexpr std::string_view kTabLimitMessage =
    "Tarnleaf keeps at most 64 tabs. Close one to open more.";
constexpr std::string_view kStillChangingMessage =
    "The file is still changing or cannot be read. Keeping the last complete view.";
constexpr std::string_view kMovedMessage =
    "The file was moved or deleted. The last complete view is still shown.";

// Paths that differ only in letter case name one document, as they would on the platform this
// viewer was first written for; on a case-sensitive file system two such names that are both
// present and distinct files stay two documents.
bool SameDocument(const std::filesystem::path& tabPath, const std::filesystem::path& wanted) {
    if (tabPath == wanted) return true;
    const std::u16string a = Utf8ToWide(tabPath.string());
    const std::u16string b = Utf8ToWide(wanted.string());
    // An empty conversion counts as no match, so two paths cannot be taken for one document merely
    // because both came out empty.
    if (a.empty() || b.empty() || !EqualsOrdinalIgnoreCase(a, b)) return false;
    std::error_code error;
    const bool bothExist = std::filesystem::exists(tabPath, error) && !error &&
                           std::filesystem::exists(wanted, error) && !error;
    // With a file missing, or an error while asking, the names alone decide: a tab whose file was
    // deleted is still found under another letter case.
    if (!bothExist) return true;
    return std::filesystem::equivalent(tabPath, wanted, error) && !error;
}

}  // namespace

DocumentPipeline::DocumentPipeline(bool smokeTest, FileStamps& fileStamps, Clock& clock,
                                   MainWindow& window, SettingsStore& store, ReaderOutlet& reader,
                                   Events& events)
    : smokeTest_(smokeTest),
      fileStamps_(fileStamps),
      clock_(clock),
      window_(window),
      store_(store),
      reader_(reader),
      events_(events) {}

void DocumentPipeline::OpenFiles(std::vector<std::filesystem::path> files) {
    // Zero means "no tab" here and in activeTabId_; real ids start at 1.
    std::uint32_t candidate = 0;
    for (const auto& file : files) {
        if (file.empty()) continue;
        const std::filesystem::path normalised = NormalisedAbsolute(file);
        std::uint32_t match = 0;
        for (const auto& tab : tabs_) {
            if (SameDocument(tab.path, normalised)) {
                match = tab.id;
                break;
            }
        }
        if (match == 0) {
            // The break drops the rest of the list, even files that already have a tab. A tab
            // found or made earlier in the list still becomes active below.
            if (tabs_.size() >= kMaxTabs) {
                reader_.SendStatus(kTabLimitMessage, "warning");
                break;
            }
            DocumentTab tab;
            // Ids only count up and closing a tab does not give its id back, so a late request for
            // a closed tab does not reach a newer one.
            tab.id = nextTabId_++;
            tab.path = normalised;
            tab.name = normalised.filename();
            match = tab.id;
            tabs_.push_back(std::move(tab));
        }
        candidate = match;
    }
    if (candidate == 0) return;
    activeTabId_ = candidate;
    UpdateWindowTitle();
    // Before the page is ready only the tabs and the title change; nothing is read from disk here.
    if (reader_.ReaderReady()) {
        SendTabs();
        LoadActiveDocument(false);
    }
}

void DocumentPipeline::SelectTab(std::uint32_t id) {
    const bool known = std::any_of(tabs_.begin(), tabs_.end(),
                                   [id](const DocumentTab& tab) { return tab.id == id; });
    // An unknown id leaves everything as it was. Selecting the tab that is already active passes
    // this test and reads its file again.
    if (!known) return;
    activeTabId_ = id;
    UpdateWindowTitle();
    if (reader_.ReaderReady()) {
        SendTabs();
        LoadActiveDocument(false);
    }
}

void DocumentPipeline::CloseTab(std::uint32_t id) {
    const auto found = std::find_if(tabs_.begin(), tabs_.end(),
                                    [id](const DocumentTab& tab) { return tab.id == id; });
    if (found == tabs_.end()) return;
    // Taken before the erase, which invalidates the iterator.
    const auto position = static_cast<std::size_t>(found - tabs_.begin());
    tabs_.erase(found);
    if (id != activeTabId_) {
        SendTabs();
        return;
    }
    if (tabs_.empty()) {
        activeTabId_ = 0;
    } else {
        // The right-hand neighbour takes over, or the new last tab if there is none. With A, B, C
        // open, closing B (position 1) activates C; closing C gives min(2, 1) = 1 and activates B.
        activeTabId_ = tabs_[std::min(position, tabs_.size() - 1)].id;
    }
    UpdateWindowTitle();
    SendTabs();
    LoadActiveDocument(false);
}

void DocumentPipeline::LoadActiveDocument(bool pollMode) {
    auto active = std::find_if(tabs_.begin(), tabs_.end(),
                               [this](const DocumentTab& tab) { return tab.id == activeTabId_; });
    if (activeTabId_ == 0 || active == tabs_.end()) {
        // Dropping the package keeps a closed document's bytes from staying on offer behind the
        // start view.
        servedPackage_ = ServedPackage{};
        UpdateWindowTitle();
        events_.ShowEmpty();
        return;
    }
    DocumentTab& tab = *active;
    // The stamp is taken before the read. If the file changes during the read, the next poll sees
    // a stamp unlike the recorded one and loads again; a stamp taken afterwards would hide that
    // change.
    const std::optional<FileStamp> stamp = fileStamps_.Stamp(tab.path);
    if (TimingTraceOn()) {
        TraceMark("document-requested", "tab=" + std::to_string(tab.id) +
                                            " generation=" + std::to_string(tab.generation + 1));
    }
    const std::uint64_t started = clock_.TickMs();
    core::OpenResult result = ReadDocumentFile(tab.path);
    lastCoreMs_ = clock_.TickMs() - started;

    // Returning before any tab field changes keeps the old view, package and generation. The tab
    // also stays pending, so the next poll with the same stamp tries again. Other refusals go on
    // and replace the view.
    if (pollMode && !result.ok && result.errorCode == core::errors::kReadFailed) {
        reader_.SendStatus(kStillChangingMessage, "warning");
        return;
    }
    tab.generation += 1;
    tab.loaded = true;
    // Without a stamp the shown values are marked invalid, so the first poll that does get one
    // treats the file as changed.
    tab.shownStampValid = stamp.has_value();
    tab.shownWriteTime = stamp ? stamp->writeTimeNs : 0;
    tab.shownSize = stamp ? stamp->size : 0;
    tab.pending = false;
    tab.pendingWriteTime = 0;
    tab.pendingSize = 0;
    tab.missingWarned = false;
    UpdateWindowTitle();
    if (!smokeTest_) store_.AddRecent(tab.path);

    // The page explains these codes in the user's language; the same sentence again as a
    // detail would only repeat it.
    if (result.errorMessage == core::errors::kNotAZipMessage ||
        result.errorMessage == core::errors::kMissingMainPartMessage) {
        result.errorMessage.clear();
    }
    const std::string report = core::reportToJson(result);
    const bool served =
        result.ok && core::isWordPackageKind(result.kind) && !result.package.empty();
    if (served) {
        // The package is moved out only after the report and `served` have been worked out from
        // the result.
        servedPackage_ = ServedPackage{std::move(result.package), tab.id, tab.generation};
    } else {
        servedPackage_ = ServedPackage{};
    }
    if (smokeTest_ && !served) {
        events_.ReportSmokeFailure("the smoke fixture did not produce a renderable package");
        return;
    }
    // File names may hold bytes that are not UTF-8, so they are repaired before they go into the
    // message.
    const std::string fileName = ValidUtf8(tab.name.string());
    const std::string displayPath = ValidUtf8(tab.path.string());
    reader_.PostToReader(BuildDocumentMessage(
        DocumentMessageFacts{served, tab.id, tab.generation, fileName, displayPath, report}));
}

// A change must hold still before it is loaded. If a new stamp is first seen at tick 1000, a poll
// at 1250 finds 250 ms and waits, and one at 1400 finds 400 ms, at least kChangeRestMs, and loads.
void DocumentPipeline::PollActiveDocument() {
    auto active = std::find_if(tabs_.begin(), tabs_.end(),
                               [this](const DocumentTab& tab) { return tab.id == activeTabId_; });
    if (activeTabId_ == 0 || active == tabs_.end() || !active->loaded || !reader_.ReaderReady())
        return;
    DocumentTab& tab = *active;
    const std::optional<FileStamp> stamp = fileStamps_.Stamp(tab.path);
    if (!stamp) {
        // One warning per disappearance: the flag is cleared when the file has a stamp again or is
        // loaded.
        if (!tab.missingWarned) {
            reader_.SendStatus(kMovedMessage, "warning");
            tab.missingWarned = true;
        }
        return;
    }
    tab.missingWarned = false;
    // A file that returns to the shown stamp cancels a waiting change.
    if (tab.shownStampValid && stamp->writeTimeNs == tab.shownWriteTime &&
        stamp->size == tab.shownSize) {
        tab.pending = false;
    } else if (tab.pending && stamp->writeTimeNs == tab.pendingWriteTime &&
               stamp->size == tab.pendingSize) {
        if (clock_.TickMs() - tab.pendingSince >= kChangeRestMs) {
            LoadActiveDocument(true);
        }
    } else {
        // A first or different stamp restarts the rest period, so a file still being written keeps
        // pushing its load back.
        tab.pendingWriteTime = stamp->writeTimeNs;
        tab.pendingSize = stamp->size;
        tab.pending = true;
        tab.pendingSince = clock_.TickMs();
    }
}

void DocumentPipeline::UpdateWindowTitle() {
    std::string title = "Tarnleaf";
    for (const auto& tab : tabs_) {
        if (tab.id == activeTabId_ && !tab.name.empty()) {
            title = ValidUtf8(tab.name.string()) + " - Tarnleaf";
        }
    }
    window_.SetTitle(title);
}

void DocumentPipeline::SendTabs() {
    std::vector<TabEntry> entries;
    entries.reserve(tabs_.size());
    for (const auto& tab : tabs_)
        entries.push_back({tab.id, tab.name.string(), tab.path.string()});
    reader_.PostToReader(BuildTabsMessage(activeTabId_, entries));
}

void DocumentPipeline::OfferPackage(ServedPackage package) {
    servedPackage_ = std::move(package);
}

PackageRequestState DocumentPipeline::PackageState() const {
    return PackageRequestState{servedPackage_, activeTabId_, lastCoreMs_};
}

// The pointer leads into tabs_, so it holds only until OpenFiles or CloseTab changes the list.
const DocumentTab* DocumentPipeline::FindTab(std::uint32_t id) const {
    for (const auto& tab : tabs_) {
        if (tab.id == id) return &tab;
    }
    return nullptr;
}

}  // namespace tarnleaf::viewer
