// In-memory fakes of every platform interface, for deterministic tests with a manual clock.
#pragma once

#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/clock.h"
#include "platform/desktop.h"
#include "platform/environment.h"
#include "platform/event_loop.h"
#include "platform/file_stamps.h"
#include "platform/http_client.h"
#include "platform/instance_channel.h"
#include "platform/main_window.h"
#include "platform/settings_hive.h"
#include "platform/shell.h"
#include "platform/web_view.h"

namespace tarnleaf::viewer::fake {

// Time stands still until SleepMs, the fake loop or the test changes `tick`, so code that waits in
// steps finishes at once yet sees its whole delay pass.
class ManualClock final : public Clock {
public:
    std::uint64_t TickMs() override { return tick; }
    std::int64_t UnixSeconds() override { return unixSeconds; }
    // Moves the tick alone: no timer fires during the sleep, and unixSeconds stays as it was.
    void SleepMs(std::uint32_t ms) override { tick += ms; }
    // Process start counts as tick 0, so a fresh clock reports 1000 ms.
    std::optional<std::uint64_t> MsSinceProcessStart() override { return tick; }

    std::uint64_t tick = 1000;
    std::int64_t unixSeconds = 1700000000;
};

// Timers fire only when the test advances the clock; posted messages wait for Drain.
class FakeEventLoop final : public EventLoop {
public:
    // Keeps a reference, so the clock must outlive the loop.
    explicit FakeEventLoop(ManualClock& clock) : clock_(clock) {}

    void SetTimer(std::uint32_t timerId, std::uint32_t periodMs) override;
    void KillTimer(std::uint32_t timerId) override;
    // A worker thread may post; the test thread drains.
    void PostAppMessage(std::uint32_t message) override {
        // The lock covers the queue alone. Timers, log and quit code are unguarded and belong to
        // the test thread.
        const std::lock_guard lock(postedMutex);
        posted.push_back(message);
    }
    void PostQuit(int exitCode) override;
    // Runs `script` (the test's events while the loop runs), then drains; returns the quit
    // code, or -1 when nothing asked to quit.
    int Run(LoopClient& client) override;

    // Delivers posted messages until none is left or the loop quit.
    void Drain();
    // Moves the clock forward, firing due timers in time order.
    void Advance(std::uint64_t ms);
    // Stays true after the timer has fired, because timers repeat until KillTimer removes them.
    bool TimerSet(std::uint32_t timerId) const { return timers.count(timerId) != 0; }

    // Called once per Run, between its two drains, unless a quit code is already set. The client
    // is in place by then, so the script can call Advance to fire timers.
    std::function<void(FakeEventLoop&)> script;
    // Not owned. Run sets it and leaves it set, so the client must live as long as the test goes
    // on calling Drain or Advance.
    LoopClient* client = nullptr;
    std::map<std::uint32_t, std::pair<std::uint32_t, std::uint64_t>> timers;  // period, due
    std::mutex postedMutex;
    std::deque<std::uint32_t> posted;
    // Run does not reset it: once set, a further Run dispatches nothing and returns the same code
    // until the test clears it.
    std::optional<int> quitCode;
    std::vector<std::string> log;  // "set 1", "kill 1", "quit 0"

private:
    ManualClock& clock_;
};

// Reports changes, not calls: Restore on a window that is not minimised, or Destroy on one that
// does not exist, sends no event.
class FakeMainWindow final : public MainWindow {
public:
    bool Create(const WindowOptions& options, WindowEvents& events) override;
    bool Exists() const override { return exists; }
    void SetTitle(const std::string& text) override { title = text; }
    bool IsMinimized() const override { return minimized; }
    void Restore() override;
    void BringToFront() override { ++broughtToFront; }
    void Destroy() override;
    // The user minimises the window.
    void Minimize();

    // When false, Create returns before storing anything, so `created` stays empty and `events`
    // null.
    bool createSucceeds = true;
    // Makes the window start minimised whatever show command was asked for; no OnMinimizedChanged
    // is sent for that initial state.
    bool createMinimized = false;
    std::optional<WindowOptions> created;
    // Borrowed from Create and kept after Destroy, so the receiver must outlive later calls on the
    // window.
    WindowEvents* events = nullptr;
    bool exists = false;
    bool minimized = false;
    int broughtToFront = 0;
    // Counts calls to Restore, including those that found nothing to restore.
    int restored = 0;
    std::string title;
};

// Writes the calls down as text and loads no page. Posted JSON goes to `posted` instead of the
// log, so its order relative to navigations and scripts is not recorded.
class FakeWebView final : public WebView {
public:
    // The view's own log dies with it, so this entry can be read afterwards in the journal alone.
    // The journal must therefore still exist when the view is destroyed.
    ~FakeWebView() override { Note("destroyed"); }
    void Navigate(std::string_view url) override { Note("navigate " + std::string(url)); }
    void PostWebMessageAsJson(std::string_view json) override { posted.emplace_back(json); }
    // The completion callback is dropped, so a caller that waits for a script result gets none.
    void ExecuteScript(std::string_view script, ScriptDone) override {
        Note("script " + std::string(script));
    }
    void AddScriptToExecuteOnDocumentCreated(std::string_view script) override {
        Note("document-script " + std::string(script));
    }
    void SetVisible(bool visible) override { Note(visible ? "visible" : "hidden"); }
    bool OffersDefaultBackgroundColor() const override { return offersBackground; }
    void SetDefaultBackgroundColor(Argb color) override { background = color; }
    bool OffersMemoryTarget() const override { return offersMemoryTarget; }
    void SetMemoryTargetLow(bool low) override { Note(low ? "memory-low" : "memory-normal"); }
    bool OffersSuspend() const override { return offersSuspend; }
    void TrySuspend() override { Note("suspend"); }
    void BringToFront() override { Note("front"); }
    void Close() override { Note("close"); }

    // The three offers flags shape what the viewer is told; the matching calls are recorded
    // whatever the flags say.
    bool offersBackground = true;
    bool offersMemoryTarget = true;
    bool offersSuspend = true;
    std::optional<Argb> background;
    std::vector<std::string> log;
    std::vector<std::string> posted;
    // Outlives the view: every entry of every view the factory made, and their destruction.
    std::vector<std::string>* journal = nullptr;

private:
    void Note(const std::string& entry) {
        log.push_back(entry);
        if (journal != nullptr) journal->push_back(entry);
    }
};

// Splits creation into two steps so a test can act in between: Create stores the callback, and
// Complete later runs it with a view or a failure. One creation can be pending at a time; another
// successful Create replaces the stored callback.
class FakeWebViewFactory final : public WebViewFactory {
public:
    bool Create(MainWindow&, WebViewClient&, Done callback) override {
        ++attempts;
        // The attempt is already counted here, but the callback is discarded without being called.
        if (!startSucceeds) return false;
        done = std::move(callback);
        return true;
    }
    // Completes a pending creation with `view` (a default fake when null); returns it, or
    // null when the status is a failure.
    FakeWebView* Complete(WebViewCreateStatus status = WebViewCreateStatus::Created,
                          std::unique_ptr<FakeWebView> view = nullptr);

    bool startSucceeds = true;
    int attempts = 0;
    Done done;
    // Complete points views at this vector, so the factory must outlive them.
    std::vector<std::string> journal;
};

class MemoryHive final : public SettingsHive {
public:
    std::optional<HiveValue> ReadValue(std::string_view key, std::string_view name) override;
    bool WriteValues(std::string_view key,
                     const std::vector<std::pair<std::string, HiveValue>>& values) override;
    // Seeds a value directly: it ignores failWrites and leaves the write count alone.
    void Put(std::string_view key, std::string_view name, HiveValue value) {
        keys[std::string(key)][std::string(name)] = std::move(value);
    }

    bool failWrites = false;
    // Counts successful WriteValues calls, not values: one call that stores three values adds one.
    int writes = 0;
    std::map<std::string, std::map<std::string, HiveValue>> keys;
};

// Reads from `values` alone, not from the real process environment. A name mapped to an empty
// string counts as set and differs from a missing one.
class FakeEnvironment final : public Environment {
public:
    std::optional<std::string> Get(std::string_view name) const override {
        auto found = values.find(std::string(name));
        if (found == values.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::string, std::string> values;
};

class FakeDesktop final : public Desktop {
public:
    bool HasDisplay() const override { return display; }
    void ShowErrorDialog(const std::string& caption, const std::string& text) override {
        dialogs.emplace_back(caption, text);
    }
    bool SystemUsesDarkTheme() override { return dark; }
    std::string UiLocaleName() const override { return locale; }
    // Answers at once, from the fields below.
    void GatherFacts(const std::filesystem::path& modulePath, std::vector<std::string> mimeTypes,
                     std::function<void(DesktopFacts)> done) override {
        factsAsked = mimeTypes;
        DesktopFacts facts;
        facts.editors = FindEditorCandidates(modulePath);
        facts.canSetDefault = canSetDefault;
        // Returned as it stands, whatever types were asked for, so the test must list the handlers
        // in the order of the request.
        facts.defaultHandlers = defaultHandlers;
        facts.packageOwner = packageOwner;
        done(std::move(facts));
    }
    EditorCandidates FindEditorCandidates(const std::filesystem::path&) override {
        return candidates;
    }
    std::optional<DesktopHandler> DefaultHandlerFor(std::string_view mimeType,
                                                    const std::filesystem::path&) override {
        // Recorded before the lookup, so queries without a handler show up too.
        handlerQueries.emplace_back(mimeType);
        auto found = handlers.find(std::string(mimeType));
        if (found == handlers.end()) return std::nullopt;
        return found->second;
    }
    // The picker stays open until the test answers with FinishChoice.
    void ChooseFiles(const FileChooserRequest& request, FilesChosen done) override {
        chooserRequests.push_back(request);
        // A second request before FinishChoice replaces this callback, and the first one is then
        // not answered.
        pendingChoice = std::move(done);
    }
    void FinishChoice(FileChooserResult result, std::vector<std::filesystem::path> files = {}) {
        // Taken out before the call, so the callback may open another picker and have it stay
        // pending.
        FilesChosen done = std::move(pendingChoice);
        pendingChoice = nullptr;
        if (done) done(result, std::move(files));
    }

    bool display = false;
    bool dark = false;
    std::string locale;
    std::vector<std::pair<std::string, std::string>> dialogs;
    bool canSetDefault = false;
    std::vector<std::string> defaultHandlers;
    std::optional<std::string> packageOwner;
    std::vector<std::string> factsAsked;
    EditorCandidates candidates;
    std::map<std::string, DesktopHandler> handlers;  // by MIME type
    std::vector<std::string> handlerQueries;
    std::vector<FileChooserRequest> chooserRequests;
    FilesChosen pendingChoice;
};

// Starts no program. Failed attempts are recorded as well, but add nothing to `endings`, so its
// indexes can differ from those of `opened` and `spawned`: after a failed OpenUri, a successful
// Spawn is endings[0].
class FakeShell final : public Shell {
public:
    bool OpenUri(const std::string& uri, ProgramEnded ended) override {
        opened.push_back(uri);
        if (openSucceeds) endings.push_back(std::move(ended));
        return openSucceeds;
    }
    bool Spawn(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
               ProgramEnded ended) override {
        spawned.push_back(argv);
        spawnedIn.push_back(workingDir);
        if (spawnSucceeds) endings.push_back(std::move(ended));
        return spawnSucceeds;
    }
    // A test reports how a started program ended by calling its entry (empty when the caller
    // did not ask).
    bool openSucceeds = true;
    bool spawnSucceeds = true;
    std::vector<std::string> opened;
    std::vector<std::vector<std::string>> spawned;
    // Runs parallel to `spawned`: the same index gives the folder for that command.
    std::vector<std::filesystem::path> spawnedIn;
    std::vector<ProgramEnded> endings;  // of every start that succeeded, in order
};

// Answers every GET with `answer` and keeps the requests.
class FakeHttpClient final : public HttpClient {
public:
    std::optional<HttpAnswer> Get(const HttpGet& request) override {
        // Requests may come from a worker thread, so a test that reads `requests` or changes
        // `answer` meanwhile must hold this mutex too.
        const std::lock_guard lock(mutex);
        requests.push_back(request);
        return answer;
    }
    std::mutex mutex;
    std::optional<HttpAnswer> answer;
    std::vector<HttpGet> requests;
};

// Looks paths up as written, without touching the disk: "a/./b" and "a/b" are different entries.
class FakeFileStamps final : public FileStamps {
public:
    std::optional<FileStamp> Stamp(const std::filesystem::path& path) override {
        auto found = stamps.find(path);
        if (found == stamps.end()) return std::nullopt;
        return found->second;
    }
    std::map<std::filesystem::path, FileStamp> stamps;
};

// A peer that answers every frame with `answer` and records what it received.
class FakePeer final : public InstancePeer {
public:
    bool Send(std::uint32_t dwData, std::string_view payload, std::uint32_t& result) override;
    // Borrowed from the channel that made the peer, which must outlive it; when null, frames are
    // answered but not kept.
    std::vector<std::pair<std::uint32_t, std::string>>* frames = nullptr;
    std::uint32_t answer = 1;
    // Makes Send fail before it records the frame or sets `result`.
    bool connectionBreaks = false;
};

class FakeInstanceChannel final : public InstanceChannel {
public:
    bool CreateGate() override { return gateCreatable; }
    bool TryOwn() override;
    bool Owns() const override { return owns; }
    std::unique_ptr<InstancePeer> FindRunningInstance() override;
    bool Listen(CopyDataHandler onFrame) override {
        // Kept even when the channel is not the owner; a test plays an incoming frame by calling
        // `handler` itself.
        handler = std::move(onFrame);
        return owns;
    }
    // Leaves the attempt count alone, so the next TryOwn owns again once ownsFromAttempt has been
    // reached.
    void Release() override { owns = false; }

    bool gateCreatable = true;
    // TryOwn succeeds from this attempt on (1-based); 0 = never.
    int ownsFromAttempt = 1;
    int ownAttempts = 0;
    bool owns = false;
    bool peerFound = true;
    std::uint32_t peerAnswer = 1;
    std::vector<std::pair<std::uint32_t, std::string>> frames;
    CopyDataHandler handler;
};

}  // namespace tarnleaf::viewer::fake
