// Tabs and the document pipeline: which documents are open and which one is shown. Every view
// reads its file afresh, runs it through the core and either offers the sanitised package to the
// resource server or tells the page why it cannot be shown.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/clock.h"
#include "platform/file_stamps.h"
#include "platform/main_window.h"
#include "reader_outlet.h"
#include "resource_server.h"
#include "settings_store.h"

namespace tarnleaf::viewer {

inline constexpr std::size_t kMaxTabs = 64;
// A changed file is loaded once its stamp has stayed the same this long.
inline constexpr std::uint64_t kChangeRestMs = 350;

struct DocumentTab {
    std::uint32_t id = 0;
    std::filesystem::path path;  // absolute and normalised; the tab's identity
    std::filesystem::path name;  // last element of path
    std::uint32_t generation = 0;
    bool loaded = false;
    std::int64_t shownWriteTime = 0;
    std::uint64_t shownSize = 0;
    bool shownStampValid = false;
    std::int64_t pendingWriteTime = 0;
    std::uint64_t pendingSize = 0;
    bool pending = false;
    std::uint64_t pendingSince = 0;
    bool missingWarned = false;
};

class DocumentPipeline {
public:
    // What the pipeline leaves to the application front.
    class Events {
    public:
        virtual ~Events() = default;
        // No tab is active: the page shows its start view.
        virtual void ShowEmpty() = 0;
        // A smoke run's document cannot be shown; the run fails with `detail`.
        virtual void ReportSmokeFailure(std::string_view detail) = 0;
    };

    DocumentPipeline(bool smokeTest, FileStamps& fileStamps, Clock& clock, MainWindow& window,
                     SettingsStore& store, ReaderOutlet& reader, Events& events);

    // Gives each file a tab unless one shows the same document; the last file of the list that
    // has a tab becomes active.
    void OpenFiles(std::vector<std::filesystem::path> files);
    void SelectTab(std::uint32_t id);
    void CloseTab(std::uint32_t id);
    // Shows the active tab, or the start view without one. In `pollMode` a file that cannot be
    // read keeps the last complete view.
    void LoadActiveDocument(bool pollMode);
    // One poll tick: a changed file is loaded once it has rested, a vanished one is reported.
    void PollActiveDocument();
    void SendTabs();

    // The sanitised package the resource server may hand out; empty bytes serve nothing.
    void OfferPackage(ServedPackage package);
    PackageRequestState PackageState() const;

    const std::vector<DocumentTab>& Tabs() const { return tabs_; }
    std::uint32_t ActiveTabId() const { return activeTabId_; }
    // Null when no tab has this id.
    const DocumentTab* FindTab(std::uint32_t id) const;

private:
    void UpdateWindowTitle();

    bool smokeTest_ = false;
    FileStamps& fileStamps_;
    Clock& clock_;
    MainWindow& window_;
    SettingsStore& store_;
    ReaderOutlet& reader_;
    Events& events_;
    std::vector<DocumentTab> tabs_;
    std::uint32_t activeTabId_ = 0;
    std::uint32_t nextTabId_ = 1;
    ServedPackage servedPackage_;
    std::uint64_t lastCoreMs_ = 0;  // the core's time for the last view, traced when served
};

}  // namespace tarnleaf::viewer
