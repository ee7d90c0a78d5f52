/*
 * Runs a whole TarnleafApp against fake services and checks what it stores, shows, logs and
 * returns, from start-up to shutdown. A test first seeds the fakes (stored settings, environment,
 * desktop state), then Make builds the app, Run starts it, and webViews.Complete delivers the
 * browser as a separate, later step. Run does not block here, so the test itself moves things on:
 * loop.Advance fires timers that are due and loop.Drain handles posted messages. Many checks
 * compare the fakes' logs as whole lists, so they pin the order of effects as well as the effects.
 * The fixture holds one app at a time and shares the fakes with it.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "captured_fd.h"
#include "fake_services.h"
#include "platform/fake/fake_platform.h"
#include "single_instance.h"
#include "tarnleaf_app.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {

// Sets the ready flag directly, so a test need not play the page's side of the message exchange.
// It sits outside the unnamed namespace because a type declared in there would be a different one
// from the tarnleaf::viewer type that other code can name.
struct TarnleafAppTestAccess {
    static void SetReaderReady(TarnleafApp& app, bool ready) { app.readerReady_ = ready; }
};

namespace {

using Args = std::vector<std::string>;

// Encodes text as forwarded frames carry it: two bytes per code unit, low byte first, so u'/'
// (0x002F) becomes 2F 00. The view carries its length, so embedded NUL separators are encoded like
// any other unit, and a surrogate pair simply gives four bytes. No terminator is added; callers
// append their own.
std::string Utf16Le(std::u16string_view text) {
    std::string bytes;
    for (char16_t unit : text) {
        bytes.push_back(static_cast<char>(unit & 0xFF));
        bytes.push_back(static_cast<char>(unit >> 8));
    }
    return bytes;
}

// GoogleTest builds a new fixture for each test, so fakes start fresh between tests but not
// between the cases of a loop inside one test. The app is a member of the derived class and is
// therefore destroyed before the fakes in the base class.
class AppTest : public ::testing::Test, protected testing::FakeServices {
protected:
    // The trace switch is set through a free function and does not belong to the fixture, so it
    // has to be turned off here to keep one test's setting from reaching the next.
    void TearDown() override { SetTimingTrace(false); }

    TarnleafApp& Make(const Args& args = {}) {
        SetTimingTrace(false);
        // The new app is fully constructed before the assignment destroys the old one, so for a
        // moment both exist. Make does not touch view, which still refers to the previous browser
        // until Start or Complete supplies another.
        app = std::make_unique<TarnleafApp>(ParseCommandLine(args), platform);
        return *app;
    }

    // Runs the app (the fake loop returns at once), creates the browser and marks the reader
    // page ready, as after its "ready" message.
    fake::FakeWebView* Start(const Args& args = {}) {
        Make(args);
        runResult = app->Run(ShowCommand::Normal);
        // Run has to come first, because it makes the request that Complete answers. The result
        // can be null, so tests assert on it before they use view.
        view = webViews.Complete();
        if (view != nullptr) TarnleafAppTestAccess::SetReaderReady(*app, true);
        return view;
    }

    // Matches on the start of the JSON text, so it finds theme messages only while "type" is the
    // first key. It dereferences view, so a browser must exist.
    std::vector<std::string> ThemeMessages() const {
        std::vector<std::string> found;
        for (const auto& message : view->posted) {
            if (message.starts_with("{\"type\":\"theme\"")) found.push_back(message);
        }
        return found;
    }

    std::unique_ptr<TarnleafApp> app;
    // Not owned here. It dangles once its browser is destroyed, for example when webViews is
    // replaced or the app recreates its browser.
    fake::FakeWebView* view = nullptr;
    // Set by Start only; tests that call Run themselves check its return value directly.
    int runResult = 0;
};

TEST_F(AppTest, AssetsFolder) {
    EXPECT_EQ(Make().AssetsDir(), std::filesystem::path("/opt/tarnleaf/assets"));
    environment.values["TARNLEAF_ASSETS_DIR"] = "rel/../web";
    // A relative override is resolved against the current directory and normalised: "rel/../web"
    // loses "rel/.." and leaves "web".
    EXPECT_EQ(Make().AssetsDir(), std::filesystem::current_path() / "web");
    environment.values["TARNLEAF_ASSETS_DIR"] = "";
    platform.modulePath.clear();
    // Paths compare element by element, so "./assets" and "assets" are not equal and the leading
    // "./" is part of what is checked.
    EXPECT_EQ(Make().AssetsDir(), std::filesystem::path("./assets"));
}

// One row of the first-run table. posts and writes are separate because they can differ: when the
// update check is already on there is nothing to ask, yet the store is still marked.
struct FirstRunCase {
    const char* what;
    Args args;
    std::optional<HiveValue> stored;  // FirstRunShown in the chosen key
    // The key that is seeded with stored and in which the mark is expected.
    // --first-run-store=first moves it from the settings key to the tests key ending in "first".
    std::string key;
    bool updateCheckEnabled;
    bool failWrites;
    bool posts;
    bool writes;
};

// Only the number 1 counts as already shown; the number 2 and the string "1" both lead to a
// prompt. A --trace-timing run stays silent unless it names a first-run store, and a smoke run
// stays silent even when it does.
TEST_F(AppTest, FirstRunDecisions) {
    const std::string firstKey = "Software\\Tarnleaf-tests\\first";
    const FirstRunCase cases[] = {
        {"normal first run", {}, std::nullopt, std::string(kSettingsKey), false, false, true, true},
        {"already shown",
         {},
         NumberValue(1),
         std::string(kSettingsKey),
         false,
         false,
         false,
         false},
        {"another value does not count",
         {},
         NumberValue(2),
         std::string(kSettingsKey),
         false,
         false,
         true,
         true},
        {"another type does not count",
         {},
         StringValue("1"),
         std::string(kSettingsKey),
         false,
         false,
         true,
         true},
        {"nothing to ask still marks the store",
         {},
         std::nullopt,
         std::string(kSettingsKey),
         true,
         false,
         false,
         true},
        {"failed write posts nothing",
         {},
         std::nullopt,
         std::string(kSettingsKey),
         false,
         true,
         false,
         false},
        {"diagnostic run without first-run store",
         {"--trace-timing"},
         std::nullopt,
         std::string(kSettingsKey),
         false,
         false,
         false,
         false},
        {"diagnostic run with first-run store",
         {"--trace-timing", "--first-run-store=first"},
         std::nullopt,
         firstKey,
         false,
         false,
         true,
         true},
        {"first-run store already marked",
         {"--first-run-store=first"},
         NumberValue(1),
         firstKey,
         false,
         false,
         false,
         false},
        {"smoke run",
         {"--smoke-test", "f.docx", "--first-run-store=first"},
         std::nullopt,
         firstKey,
         false,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Fresh fakes are assigned into the same objects, so references to them stay valid. The
        // app of the previous case is still alive at this point and goes away only inside Make.
        hive = fake::MemoryHive();
        webViews = fake::FakeWebViewFactory();
        window = fake::FakeMainWindow();
        if (c.stored) hive.Put(c.key, "FirstRunShown", *c.stored);
        // This goes into the settings key even when the case keeps its first-run mark in another
        // store.
        if (c.updateCheckEnabled) hive.Put(kSettingsKey, "UpdateCheck", NumberValue(1));
        ASSERT_NE(Start(c.args), nullptr);
        // Switched on after Start, so that only the write made by ShowFirstRunIfDue can fail. The
        // count taken next likewise leaves out anything written during seeding and start-up.
        hive.failWrites = c.failWrites;
        const int writesBefore = hive.writes;
        app->ShowFirstRunIfDue();
        const std::string expected = R"({"type":"firstRun","updateCheck":true,"defaultApp":false})";
        EXPECT_EQ(std::count(view->posted.begin(), view->posted.end(), expected), c.posts ? 1 : 0);
        EXPECT_EQ(hive.writes - writesBefore, c.writes ? 1 : 0);
        if (c.writes) {
            EXPECT_EQ(hive.ReadValue(c.key, "FirstRunShown"), NumberValue(1));
        }
        // At most once per process.
        hive.keys.erase(c.key);
        app->ShowFirstRunIfDue();
        EXPECT_EQ(std::count(view->posted.begin(), view->posted.end(), expected), c.posts ? 1 : 0);
    }
}

TEST_F(AppTest, FirstViewMessageRunsTheFirstRunPrompt) {
    ASSERT_NE(Start(), nullptr);
    // Start does not show the prompt by itself; the app's handler for this message does, and it
    // runs during Drain. The stored mark is the evidence that it ran.
    loop.PostAppMessage(AppMsgFirstView);
    loop.Drain();
    EXPECT_EQ(hive.ReadValue(kSettingsKey, "FirstRunShown"), NumberValue(1));
}

TEST_F(AppTest, RunCreatesTheWindowThenTheBrowserThenTheTimers) {
    hive.Put(kSettingsKey, "Theme", StringValue("dim"));
    hive.Put(kSettingsKey, "Language", StringValue("ja"));
    ASSERT_NE(Start({"/d/a.docx"}), nullptr);
    ASSERT_TRUE(window.created);
    EXPECT_EQ(window.created->title, "Tarnleaf");
    EXPECT_EQ(window.created->clientWidth, 1120);
    EXPECT_EQ(window.created->clientHeight, 820);
    EXPECT_EQ(window.created->minTrackWidth, 640);
    EXPECT_EQ(window.created->minTrackHeight, 480);
    // The stored "dim" theme gives this colour, and the browser must get the same one below. The
    // stored language shows up in the reader's query string.
    EXPECT_EQ(window.created->background, (Argb{255, 30, 32, 35}));
    EXPECT_EQ(window.created->show, ShowCommand::Normal);
    EXPECT_EQ(window.title, "a.docx - Tarnleaf");
    // The loop logs timers by number. 1 is the theme poll, 2 the smoke timeout and 3
    // TimerExitAfterRender, as the minimise, smoke and close tests show.
    EXPECT_EQ(loop.log, (std::vector<std::string>{"set 1"}));
    EXPECT_EQ(webViews.attempts, 1);
    EXPECT_EQ(view->background, (Argb{255, 30, 32, 35}));
    EXPECT_EQ(view->log,
              (std::vector<std::string>{"navigate https://tarnleaf.invalid/reader.html?lang=ja"}));
    EXPECT_EQ(runResult, -1);  // the fake loop returns without a quit
}

TEST_F(AppTest, SmokeRunShowsWithoutActivatingAndArmsOnlyTheTimeout) {
    ASSERT_NE(Start({"--smoke-test", "/d/f.docx"}), nullptr);
    EXPECT_EQ(window.created->show, ShowCommand::NoActivate);
    EXPECT_EQ(loop.log, (std::vector<std::string>{"set 2"}));
    ASSERT_FALSE(view->log.empty());
    // The counter script has to be the first entry, ahead of the navigation, so that it is in
    // place before the reader document loads and violations during loading are counted.
    EXPECT_EQ(view->log[0],
              "document-script window.__tarnleafCspViolations = 0;document.addEventListener("
              "'securitypolicyviolation', function () {  window.__tarnleafCspViolations += 1; });");

    testing::CapturedFd err(STDERR_FILENO);
    // Checks both sides of the limit: nothing at 17999, the failing verdict at 18000. quitCode is
    // an optional, so EXPECT_FALSE means that no quit was requested, not that the code is 0.
    loop.Advance(17999);
    EXPECT_FALSE(loop.quitCode);
    loop.Advance(1);
    EXPECT_EQ(err.Text(),
              "Tarnleaf Linux smoke: FAIL: timed out before the reader reported a "
              "rendered document\n");
    EXPECT_EQ(loop.quitCode, 1);
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(app->ExitCode(), 1);
}

// Without a window, Run returns 1 before it asks for a browser or sets a timer, even though a file
// was given.
TEST_F(AppTest, WindowCreationFailureEndsTheRunWithOne) {
    window.createSucceeds = false;
    Make({"/d/a.docx"});
    EXPECT_EQ(app->Run(ShowCommand::Normal), 1);
    EXPECT_EQ(webViews.attempts, 0);
    EXPECT_TRUE(loop.log.empty());
}

// Failures come at two moments. With startFails the browser cannot even be requested and Run
// reports it at once; otherwise status arrives through Complete after Run has returned. status is
// not used when startFails is set.
struct StartupErrorCase {
    const char* what;
    bool startFails;
    WebViewCreateStatus status;
    std::string language;
    std::string caption;
    std::string text;
};

TEST_F(AppTest, StartupErrorsInThreeLanguages) {
    const StartupErrorCase cases[] = {
        {"init fails, English", true, WebViewCreateStatus::Created, "en",
         "Tarnleaf could not start", "Tarnleaf could not start its browser, Chromium."},
        {"runtime missing, Japanese", false, WebViewCreateStatus::RuntimeMissing, "ja",
         "Tarnleaf を起動できませんでした",
         "Tarnleaf には Chromium が必要です。chromium "
         "パッケージをインストールしてから、もう一度お試しください。"},
        {"surface failed, Chinese", false, WebViewCreateStatus::SurfaceFailed, "zh-CN",
         "Tarnleaf 无法启动", "Tarnleaf 无法创建阅读界面。"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hive = fake::MemoryHive();
        hive.Put(kSettingsKey, "Language", StringValue(c.language));
        window = fake::FakeMainWindow();
        webViews = fake::FakeWebViewFactory();
        webViews.startSucceeds = !c.startFails;
        // The loop and the desktop are not replaced between cases, so the quit code and the
        // dialogs of the previous case are cleared by hand.
        loop.quitCode.reset();
        desktop.display = true;
        desktop.dialogs.clear();
        testing::CapturedFd err(STDERR_FILENO);
        Make();
        const int result = app->Run(ShowCommand::Normal);
        if (!c.startFails) webViews.Complete(c.status);
        ASSERT_EQ(desktop.dialogs.size(), 1u);
        EXPECT_EQ(desktop.dialogs[0].first, c.caption);
        EXPECT_EQ(desktop.dialogs[0].second, c.text);
        EXPECT_EQ(err.Text(), c.caption + ": " + c.text + "\n");
        EXPECT_FALSE(window.exists);
        EXPECT_EQ(loop.quitCode, 1);
        // Only a failure inside Run can change its return value. In the other cases the fake loop
        // has already returned, so the quit code above is the sign of failure.
        if (c.startFails) {
            EXPECT_EQ(result, 1);
        }
    }
}

TEST_F(AppTest, StartupErrorWithoutDisplayOnlyWritesTheLine) {
    webViews.startSucceeds = false;
    desktop.display = false;
    testing::CapturedFd err(STDERR_FILENO);
    Make();
    EXPECT_EQ(app->Run(ShowCommand::Normal), 1);
    EXPECT_TRUE(desktop.dialogs.empty());
    EXPECT_EQ(err.Text(),
              "Tarnleaf could not start: Tarnleaf could not start its browser, Chromium.\n");
}

// In a smoke run the error becomes the reason in the FAIL line. No dialog opens although a display
// exists, and the text stays English although the stored language is Japanese.
TEST_F(AppTest, StartupErrorInSmokeModeIsTheVerdict) {
    webViews.startSucceeds = false;
    desktop.display = true;
    hive.Put(kSettingsKey, "Language", StringValue("ja"));
    testing::CapturedFd err(STDERR_FILENO);
    Make({"--smoke-test", "/d/f.docx"});
    EXPECT_EQ(app->Run(ShowCommand::Normal), 1);
    EXPECT_TRUE(desktop.dialogs.empty());
    EXPECT_EQ(err.Text(),
              "Tarnleaf Linux smoke: FAIL: Tarnleaf could not start its browser, "
              "Chromium.\n");
}

TEST_F(AppTest, MinimiseHidesAndSuspendsRestoreShowsAndPolls) {
    ASSERT_NE(Start(), nullptr);
    view->log.clear();
    loop.log.clear();
    window.Minimize();
    EXPECT_TRUE(app->Minimised());
    // The page is hidden before memory is lowered and the browser suspended; restoring undoes this
    // in reverse, with the memory level raised before the page becomes visible.
    EXPECT_EQ(view->log, (std::vector<std::string>{"hidden", "memory-low", "suspend"}));
    EXPECT_EQ(loop.log, (std::vector<std::string>{"kill 1"}));
    view->log.clear();
    window.Restore();
    EXPECT_FALSE(app->Minimised());
    EXPECT_EQ(view->log, (std::vector<std::string>{"memory-normal", "visible"}));
    // loop.log was not cleared after minimising, so the earlier "kill 1" is still in front.
    EXPECT_EQ(loop.log, (std::vector<std::string>{"kill 1", "set 1"}));
}

TEST_F(AppTest, MinimiseSkipsWhatTheBrowserDoesNotOffer) {
    Make();
    app->Run(ShowCommand::Normal);
    // Start would create a default browser, so this test hands Complete its own one that lacks
    // both features. Their steps must be left out while hiding and showing still work.
    auto plain = std::make_unique<fake::FakeWebView>();
    plain->offersMemoryTarget = false;
    plain->offersSuspend = false;
    view = webViews.Complete(WebViewCreateStatus::Created, std::move(plain));
    view->log.clear();
    window.Minimize();
    window.Restore();
    EXPECT_EQ(view->log, (std::vector<std::string>{"hidden", "visible"}));
}

// Run must not start the poll for a window that opens minimised; the first Restore sets it. The
// browser is hidden before it navigates, and neither lowered memory nor suspension is applied.
TEST_F(AppTest, StartedMinimisedLoadsHiddenWithoutPollOrSuspension) {
    window.createMinimized = true;
    Make();
    app->Run(ShowCommand::Minimized);
    EXPECT_TRUE(app->Minimised());
    EXPECT_TRUE(loop.log.empty());
    view = webViews.Complete();
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(view->log, (std::vector<std::string>{
                             "hidden", "navigate https://tarnleaf.invalid/reader.html?lang=en"}));
    window.Restore();
    EXPECT_EQ(loop.log, (std::vector<std::string>{"set 1"}));
}

TEST_F(AppTest, SystemThemeChangeIsSentOnThePollTick) {
    ASSERT_NE(Start(), nullptr);
    desktop.dark = true;
    // The poll period is 500: nothing at 499, one message at 500. The message still says "system",
    // because it carries the chosen theme and not the dark or light result.
    loop.Advance(499);
    EXPECT_TRUE(ThemeMessages().empty());
    loop.Advance(1);
    EXPECT_EQ(ThemeMessages(),
              (std::vector<std::string>{
                  R"({"type":"theme","theme":"system","view":"page","pageColor":"paper"})"}));
    EXPECT_EQ(view->background, (Argb{255, 14, 13, 11}));
    // Ten more ticks with the same dark state add no message, so the poll reports changes and not
    // states.
    loop.Advance(5000);
    EXPECT_EQ(ThemeMessages().size(), 1u);
}

TEST_F(AppTest, SystemThemeChangeWithAChosenThemeChangesNothing) {
    hive.Put(kSettingsKey, "Theme", StringValue("dim"));
    ASSERT_NE(Start(), nullptr);
    const auto background = view->background;
    desktop.dark = true;
    loop.Advance(1000);
    // Covers the second way in as well: with "dim" chosen, neither the poll nor a reported setting
    // change may send a message or alter the background.
    app->OnSystemSettingChange();
    EXPECT_TRUE(ThemeMessages().empty());
    EXPECT_EQ(view->background, background);
}

TEST_F(AppTest, ThemeChangeWhileMinimisedIsSentOnceAtRestore) {
    ASSERT_NE(Start(), nullptr);
    window.Minimize();
    desktop.dark = true;
    // Minimising killed the poll timer, so this passes without a check. Restore does the check
    // itself, and the tick that follows finds nothing new.
    loop.Advance(3000);
    EXPECT_TRUE(ThemeMessages().empty());
    window.Restore();
    EXPECT_EQ(ThemeMessages().size(), 1u);
    EXPECT_FALSE(app->ThemePending());
    loop.Advance(3000);
    EXPECT_EQ(ThemeMessages().size(), 1u);

    // A setting change reported while minimised waits the same way.
    window.Minimize();
    // The dark state has not changed since the last message, yet this call still marks the theme
    // as pending and Restore sends one more. Unlike the poll, a reported change is not compared
    // with the last known state.
    app->OnSystemSettingChange();
    EXPECT_TRUE(app->ThemePending());
    EXPECT_EQ(ThemeMessages().size(), 1u);
    window.Restore();
    EXPECT_EQ(ThemeMessages().size(), 2u);
}

TEST_F(AppTest, ForwardedFilesAreQueuedAndOpenedLater) {
    ASSERT_NE(Start(), nullptr);
    window.Minimize();
    const std::string first = Utf16Le(std::u16string(u"/d/a.docx") + u'\0');
    // Two paths separated by NUL, with no NUL after the last one, which is accepted too. The
    // second path differs from the first frame's file only in letter case.
    const std::string second = Utf16Le(std::u16string(u"/d/b.docx") + u'\0' + u"/D/A.DOCX");
    EXPECT_EQ(app->OnCopyData(kCopyDataSignature, first), 1u);
    EXPECT_FALSE(window.minimized);
    EXPECT_EQ(window.broughtToFront, 1);
    EXPECT_EQ(std::count(view->log.begin(), view->log.end(), "front"), 1);
    EXPECT_EQ(app->OnCopyData(kCopyDataSignature, second), 1u);
    EXPECT_EQ(app->PendingFiles().size(), 3u);
    EXPECT_TRUE(app->Documents().Tabs().empty());
    // Frames only queue their files and post a message each; no tab opens until the loop handles
    // it.
    EXPECT_EQ(loop.posted, (std::deque<std::uint32_t>{AppMsgOpenPending, AppMsgOpenPending}));
    loop.Drain();
    EXPECT_TRUE(app->PendingFiles().empty());
    // Three queued paths give two tabs, because "/D/A.DOCX" matches the open "/d/a.docx". Opening
    // it again activates that first tab, which is why the title shows a.docx and not b.docx.
    ASSERT_EQ(app->Documents().Tabs().size(), 2u);
    EXPECT_EQ(app->Documents().ActiveTabId(), app->Documents().Tabs()[0].id);
    EXPECT_EQ(window.title, "a.docx - Tarnleaf");
}

TEST_F(AppTest, RefusedOrEmptyForwardFrames) {
    ASSERT_NE(Start(), nullptr);
    const std::string path = Utf16Le(std::u16string(u"/d/a.docx") + u'\0');
    EXPECT_EQ(app->OnCopyData(0x11111111, path), 0u);
    // The path with its NUL is 10 units or 20 bytes. One byte more makes 21, which cannot be whole
    // UTF-16 units, so the entire frame is refused and not just its tail.
    EXPECT_EQ(app->OnCopyData(kCopyDataSignature, path + "x"), 0u);
    EXPECT_EQ(window.broughtToFront, 0);
    EXPECT_TRUE(app->PendingFiles().empty());
    EXPECT_TRUE(loop.posted.empty());
    // A second start without files only brings the window forward.
    EXPECT_EQ(app->OnCopyData(kCopyDataSignature, ""), 1u);
    EXPECT_EQ(window.broughtToFront, 1);
    EXPECT_TRUE(loop.posted.empty());
}

TEST_F(AppTest, OpenFilesKeepsAtMostSixtyFourTabs) {
    ASSERT_NE(Start(), nullptr);
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 70; ++i)
        files.emplace_back("/d/f" + std::to_string(i) + ".docx");
    app->Documents().OpenFiles(files);
    // Of f0 to f69 the first 64 are kept, so f63 is the last tab and the active one. The six files
    // left over produce a single warning between them.
    ASSERT_EQ(app->Documents().Tabs().size(), 64u);
    EXPECT_EQ(app->Documents().ActiveTabId(), app->Documents().Tabs().back().id);
    EXPECT_EQ(window.title, "f63.docx - Tarnleaf");
    EXPECT_EQ(
        std::count(
            view->posted.begin(), view->posted.end(),
            R"({"type":"status","message":"Tarnleaf keeps at most 64 tabs. Close one to open more.","tone":"warning"})"),
        1);
}

TEST_F(AppTest, CloseEndsTheRunInOrder) {
    ASSERT_NE(Start(), nullptr);
    // Armed by hand so that closing has a second timer to kill. Both timers must be gone before
    // the quit is posted.
    loop.SetTimer(TimerExitAfterRender, 100);
    loop.log.clear();
    app->OnCloseRequested();
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(loop.log, (std::vector<std::string>{"kill 1", "kill 3", "quit 0"}));
    EXPECT_EQ(view->log.back(), "close");
}

TEST_F(AppTest, ExitAfterRenderTimerDestroysTheWindow) {
    ASSERT_NE(Start({"--exit-after-render=250"}), nullptr);
    // Nothing is rendered in this test, so it sets the timer itself. What is checked is the effect
    // of its firing: the window is destroyed and the quit code is 0.
    loop.SetTimer(TimerExitAfterRender, 250);
    loop.Advance(249);
    EXPECT_TRUE(window.exists);
    loop.Advance(1);
    EXPECT_FALSE(window.exists);
    EXPECT_EQ(loop.quitCode, 0);
}

TEST_F(AppTest, BrowserFailuresRecoverAtMostThreeTimesPerMinute) {
    ASSERT_NE(Start(), nullptr);
    auto navigations = [&] {
        return std::count_if(view->log.begin(), view->log.end(), [](const std::string& entry) {
            return entry.starts_with("navigate");
        });
    };
    // Failures come at 0, 1000, 2000 and 3000, counted from the first. The first three navigate
    // again and the fourth is over the limit, which gives 1 + 3 = 4 navigations.
    for (int i = 0; i < 4; ++i) {
        app->OnProcessFailed(ProcessFailure::RenderExited);
        clock.tick += 1000;
    }
    EXPECT_EQ(navigations(), 4);  // the first navigation plus three recoveries
    // The clock now stands at 64000 and the last recovery was at 2000, so all three lie more than
    // a minute back and a new one is allowed.
    clock.tick += 60000;
    app->OnProcessFailed(ProcessFailure::RenderExited);
    EXPECT_EQ(navigations(), 5);
    app->OnProcessFailed(ProcessFailure::Other);
    EXPECT_EQ(navigations(), 5);

    app->OnProcessFailed(ProcessFailure::BrowserExited);
    // The browser is not replaced inside the failure call; a message defers that to the loop.
    EXPECT_EQ(loop.posted, (std::deque<std::uint32_t>{AppMsgRecreateWebView}));
    loop.Drain();
    // The size check keeps size() - 2 from wrapping below zero. From here on the factory's journal
    // is read instead of view, because the old browser has been destroyed.
    ASSERT_GE(webViews.journal.size(), 2u);
    EXPECT_EQ(webViews.journal[webViews.journal.size() - 2], "close");
    EXPECT_EQ(webViews.journal.back(), "destroyed");
    EXPECT_EQ(webViews.attempts, 2);
}

}  // namespace
}  // namespace tarnleaf::viewer

namespace tarnleaf::viewer {
namespace {

TEST_F(AppTest, SmokeVerdictIsWrittenOnceOnOneLine) {
    ASSERT_NE(Start({"--smoke-test", "/d/f.docx"}), nullptr);
    testing::CapturedFd err(STDERR_FILENO);
    // Line breaks in the detail are written as \x0a and \x0d, so page text cannot start a second
    // output line. Backslashes already in the text pass through unchanged. The later failing
    // verdict changes neither the output nor the exit code.
    app->ReportSmokeResult(true, "probe {\"a\":\"b\\\\c\"}\nforged line\r");
    app->ReportSmokeResult(false, "second verdict");
    EXPECT_EQ(err.Text(),
              "Tarnleaf Linux smoke: PASS: probe {\"a\":\"b\\\\c\"}\\x0aforged line\\x0d\n");
    EXPECT_EQ(app->ExitCode(), 0);
    EXPECT_EQ(loop.quitCode, 0);
    EXPECT_FALSE(window.exists);
}

TEST_F(AppTest, BrowserFailureInSmokeModeFailsTheRun) {
    ASSERT_NE(Start({"--smoke-test", "/d/f.docx"}), nullptr);
    testing::CapturedFd err(STDERR_FILENO);
    // An ordinary run ignores this kind of failure, as the recovery test shows; in a smoke run it
    // ends the run with code 1.
    app->OnProcessFailed(ProcessFailure::Other);
    EXPECT_EQ(err.Text(), "Tarnleaf Linux smoke: FAIL: a browser process failed\n");
    EXPECT_EQ(loop.quitCode, 1);
}

// Without --smoke-test the report has no effect: nothing is written and the window stays open,
// even for a failing result.
TEST_F(AppTest, VerdictIsOnlyForSmokeRuns) {
    ASSERT_NE(Start(), nullptr);
    testing::CapturedFd err(STDERR_FILENO);
    app->ReportSmokeResult(false, "not a smoke run");
    EXPECT_EQ(err.Text(), "");
    EXPECT_TRUE(window.exists);
}

}  // namespace
}  // namespace tarnleaf::viewer
