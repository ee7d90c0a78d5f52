// The application object's handling of the page's messages, navigations and requests,
// against the fake platform.
#include <gtest/gtest.h>

#include "fake_services.h"
#include "platform/fake/fake_platform.h"
#include "tarnleaf_app.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

using Args = std::vector<std::string>;
// Drives the application object in-process, with the test playing the browser: it passes in
// messages, navigations, resource requests and process failures, then inspects what was posted to
// the page, queued on the loop or stored. A test calls Start first, which runs the app and
// completes its web view. It then usually sends "ready", since other messages are ignored until
// that arrives. Trace output is a process-wide switch, so it is reset around each test.
constexpr std::string_view kSource = "https://tarnleaf.invalid/reader.html?lang=en";

class WebHostTest : public ::testing::Test, protected testing::FakeServices {
protected:
    void TearDown() override { SetTimingTrace(false); }

    fake::FakeWebView* Start(const Args& args = {}) {
        // The reset has to come before the app is built and run. Done later, it would undo a
        // --trace-timing among the arguments.
        SetTimingTrace(false);
        app = std::make_unique<TarnleafApp>(ParseCommandLine(args), platform);
        app->Run(ShowCommand::Normal);
        // The web view does not finish by itself: this call completes the pending creation and
        // hands back the fake, which tests check for null before using it.
        view = webViews.Complete();
        return view;
    }
    // Calls the app's handler directly. The default source is the reader page, so only tests about
    // foreign senders need to name one.
    void Message(std::string_view json, std::string_view source = kSource) {
        app->OnWebMessage(source, json);
    }
    std::vector<std::string> PostedTypes() const {
        std::vector<std::string> types;
        for (const auto& text : view->posted) {
            // The searched text is 8 characters long, so adding 8 lands on the first letter of the
            // value. In {"type":"host",...} it is found at 1, the value starts at 9, the closing
            // quote is at 13, and 4 characters give "host".
            const auto start = text.find("\"type\":\"") + 8;
            types.push_back(text.substr(start, text.find('"', start) - start));
        }
        return types;
    }

    // Uses the platform fakes inherited from the base class. Members are destroyed before bases,
    // so the app is gone before the fakes it refers to.
    std::unique_ptr<TarnleafApp> app;
    // Not owned. It keeps pointing at the view completed in Start, even when a test later has
    // another one built.
    fake::FakeWebView* view = nullptr;
};

TEST_F(WebHostTest, ReadySendsTheStateInOrderAndOnlyFromTheReader) {
    ASSERT_NE(Start(), nullptr);
    // The path matches the reader's but the host does not, so the message must be dropped.
    // about:blank is refused as a sender as well, although navigating to it is allowed.
    Message(R"({"type":"ready"})", "https://evil.example/reader.html");
    Message(R"({"type":"ready"})", "about:blank");
    EXPECT_TRUE(view->posted.empty());

    Message(R"({"type":"ready"})");
    // The order is part of the contract: host facts and theme come before the tabs, and "empty"
    // comes last because no file was given.
    EXPECT_EQ(PostedTypes(), (std::vector<std::string>{"host", "theme", "tabs", "empty"}));
    EXPECT_EQ(
        view->posted[0],
        R"({"type":"host","platform":"linux","version":"0.5.0",)"
        R"("editor":{"kind":"web","label":"Open Word for the web"},"tabs":true,"language":"system",)"
        R"("systemLanguage":"","updateCheck":{"available":true,"enabled":false}})");
    EXPECT_EQ(view->posted[2], R"({"type":"tabs","active":0,"tabs":[]})");
    EXPECT_EQ(view->posted[3], R"({"type":"empty","recent":[]})");

    // Ready again sends everything again.
    Message(R"("{\"type\":\"ready\"}")");
    // This "ready" came as a JSON string that holds the object as text, so both forms have to be
    // understood. Four messages from the first and four from the second make 8.
    EXPECT_EQ(view->posted.size(), 8U);
    // The first empty view counts as the first view shown, once.
    EXPECT_EQ(std::count(loop.posted.begin(), loop.posted.end(), AppMsgFirstView), 1);
}

TEST_F(WebHostTest, NothingButReadyIsHeardBeforeReady) {
    ASSERT_NE(Start(), nullptr);
    Message(R"({"type":"setTheme","theme":"dark"})");
    EXPECT_EQ(app->Store().Settings().theme, ThemeChoice::System);
    // Checks the store's backing as well as the value in memory: an ignored message must not cause
    // a write.
    EXPECT_EQ(hive.writes, 0);
    Message(R"({"type":"ready"})");
    Message(R"({"type":"setTheme","theme":"dark"})");
    EXPECT_EQ(app->Store().Settings().theme, ThemeChoice::Dark);
}

TEST_F(WebHostTest, SettingMessages) {
    ASSERT_NE(Start(), nullptr);
    Message(R"({"type":"ready"})");
    // Drops the answers to "ready" so that the counts below start from zero.
    view->posted.clear();

    // Theme names are matched without regard to case, and the answer carries the lower-case form.
    Message(R"({"type":"setTheme","theme":"DARK"})");
    EXPECT_EQ(app->Store().Settings().theme, ThemeChoice::Dark);
    ASSERT_EQ(view->posted.size(), 1U);
    EXPECT_EQ(view->posted.back(),
              R"({"type":"theme","theme":"dark","view":"page","pageColor":"paper"})");
    // Remembered as a baseline, because the number of writes one change takes is not fixed here.
    const int writesAfterTheme = hive.writes;
    EXPECT_GT(writesAfterTheme, 0);

    // Three values that must be refused: an unknown theme, a view name with a capital letter, and
    // a language that is not offered. Unlike themes and languages, view names must match exactly.
    // Refusal is silent, with neither a write nor an answer.
    Message(R"({"type":"setTheme","theme":"sepia"})");
    Message(R"({"type":"setView","view":"Reading"})");
    Message(R"({"type":"setLanguage","language":"fr"})");
    EXPECT_EQ(hive.writes, writesAfterTheme);
    EXPECT_EQ(view->posted.size(), 1U);

    Message(R"({"type":"setPageColor","pageColor":"Theme"})");
    // The setting is a flag: "theme" is stored as true, while the default false is reported to the
    // page as "paper".
    EXPECT_TRUE(app->Store().Settings().pageColor);
    EXPECT_EQ(view->posted.back(),
              R"({"type":"theme","theme":"dark","view":"page","pageColor":"theme"})");

    // Stored without an answer.
    const std::size_t posted = view->posted.size();
    Message(R"({"type":"setView","view":"reading"})");
    Message(R"({"type":"setLanguage","language":"JA"})");
    EXPECT_EQ(app->Store().Settings().view, "reading");
    EXPECT_EQ(app->Store().Settings().language, LanguageChoice::Ja);
    EXPECT_EQ(view->posted.size(), posted);
    // The page address is derived from the stored language, so "JA" shows up as lang=ja.
    EXPECT_EQ(app->Store().ReaderUrl(), "https://tarnleaf.invalid/reader.html?lang=ja");
}

TEST_F(WebHostTest, NavigationFilterAndDroppedFiles) {
    ASSERT_NE(Start(), nullptr);
    Message(R"({"type":"ready"})");
    view->posted.clear();
    loop.posted.clear();  // the first view after "empty"
    // True lets the navigation go on and false cancels it. The reader page is accepted with a
    // different language in its query than the one in use.
    EXPECT_TRUE(app->OnNavigationStarting("https://tarnleaf.invalid/reader.html?lang=zh-CN"));
    EXPECT_TRUE(app->OnNavigationStarting("about:blank"));
    EXPECT_FALSE(app->OnNavigationStarting("https://example.org/"));
    EXPECT_TRUE(loop.posted.empty());
    EXPECT_TRUE(view->posted.empty());

    // A dropped file arrives as a navigation. It is cancelled so the page stays, while the path is
    // decoded (%20 becomes a space), accepted despite its upper-case extension, and queued.
    // Opening is left to a message posted to the loop.
    EXPECT_FALSE(app->OnNavigationStarting("file:///home/u/Report%20A.DOCX"));
    ASSERT_EQ(app->PendingFiles().size(), 1U);
    EXPECT_EQ(app->PendingFiles().front(), std::filesystem::path("/home/u/Report A.DOCX"));
    EXPECT_EQ(std::count(loop.posted.begin(), loop.posted.end(), AppMsgOpenPending), 1);

    // An unsupported type is cancelled too, but it is not queued, so the count stays at 1 and the
    // page gets a warning instead.
    EXPECT_FALSE(app->OnNavigationStarting("file:///home/u/paper.pdf"));
    EXPECT_EQ(app->PendingFiles().size(), 1U);
    ASSERT_EQ(view->posted.size(), 1U);
    EXPECT_EQ(view->posted.back(),
              R"({"type":"status","message":"Tarnleaf opens .docx, .dotx, .docm, .dotm, )"
              R"(.doc, .rtf, and .odt files.","tone":"warning"})");

    // A file: URL that cannot be turned into a path does nothing at all.
    EXPECT_FALSE(app->OnNavigationStarting("file://server/share/a.docx"));
    EXPECT_EQ(app->PendingFiles().size(), 1U);
    EXPECT_EQ(view->posted.size(), 1U);
}

TEST_F(WebHostTest, PackageOnlyForTheActiveTab) {
    ASSERT_NE(Start({"/docs/a.docx", "/docs/b.docx"}), nullptr);
    // Read from the app, so the test does not depend on which of the two files became active. Zero
    // would mean that no tab is active.
    const std::uint32_t active = app->Documents().ActiveTabId();
    ASSERT_NE(active, 0U);
    // The address names the tab and then the generation. With tab 2 active it ends in
    // /pkg/2/5/document.docx, and the 5 must agree with the package offered below.
    const std::string uri =
        "https://tarnleaf.invalid/pkg/" + std::to_string(active) + "/5/document.docx";
    // A well-formed address is not enough: until a package is offered there is nothing to serve.
    EXPECT_EQ(app->OnWebResourceRequested("GET", uri).status, 404);
    app->Documents().OfferPackage(ServedPackage{"PK package", active, 5});
    const ResourceResponse served = app->OnWebResourceRequested("GET", uri);
    EXPECT_EQ(served.status, 200);
    EXPECT_EQ(served.body, "PK package");
    // The package is still on offer at this point, so the method alone causes the 404.
    EXPECT_EQ(app->OnWebResourceRequested("POST", uri).status, 404);

    // A browser rebuilt after a crash starts with nothing served.
    app->OnProcessFailed(ProcessFailure::BrowserExited);
    // Rebuilding takes two steps: the loop runs its queued work, then the new web view is
    // completed. The old package must not be reachable afterwards, even under the same address.
    loop.Drain();
    webViews.Complete();
    EXPECT_EQ(app->OnWebResourceRequested("GET", uri).status, 404);
}

TEST_F(WebHostTest, RenderedOnlyForTheCurrentView) {
    ASSERT_NE(Start({"--trace-timing", "--exit-after-render=250", "/docs/a.docx"}), nullptr);
    // Kept as text because it is spliced into the JSON messages as a bare number.
    const std::string tab = std::to_string(app->Documents().ActiveTabId());
    Message(R"({"type":"ready"})");
    ::testing::internal::CaptureStdout();
    // Neither message fits the view being shown: the first has the right tab but generation 7, the
    // second names a tab that does not exist. If either were accepted, the exit timer would start
    // too early.
    Message(R"({"type":"rendered","tab":)" + tab + R"(,"generation":7,"pages":3})");
    Message(R"({"type":"rendered","tab":99,"generation":0})");
    EXPECT_FALSE(loop.TimerSet(TimerExitAfterRender));
    // "ready" showed the tab's first view, generation 1.
    Message(R"({"type":"rendered","tab":)" + tab + R"(,"generation":1,"pages":3,"ms":41})");
    const std::string out = ::testing::internal::GetCapturedStdout();
    EXPECT_TRUE(loop.TimerSet(TimerExitAfterRender));
    EXPECT_NE(out.find(" rendered "), std::string::npos) << out;
    // The newline right after readerMs=41 shows that the line ends there: without a firstPageMs in
    // the message, none is printed.
    EXPECT_NE(out.find("tab=" + tab + " generation=1 pages=3 readerMs=41\n"), std::string::npos)
        << out;
    EXPECT_EQ(out.find("generation=7"), std::string::npos) << out;
}

TEST_F(WebHostTest, FirstPageIsTracedBeforeRenderedWhichCarriesItsTime) {
    ASSERT_NE(Start({"--trace-timing", "/docs/a.docx"}), nullptr);
    const std::string tab = std::to_string(app->Documents().ActiveTabId());
    Message(R"({"type":"ready"})");
    ::testing::internal::CaptureStdout();
    // An older view's first page is no milestone of the one being shown.
    Message(R"({"type":"firstPage","tab":)" + tab + R"(,"generation":0,"ms":5})");
    // Its "ms" value is traced as readerMs, so 120 is expected in the first-page line and again as
    // firstPageMs in the rendered line.
    Message(R"({"type":"firstPage","tab":)" + tab + R"(,"generation":1,"ms":120})");
    Message(R"({"type":"rendered","tab":)" + tab +
            R"(,"generation":1,"pages":3,"ms":900,"firstPageMs":120})");
    const std::string out = ::testing::internal::GetCapturedStdout();
    const auto first = out.find(" first-page ");
    const auto rendered = out.find(" rendered ");
    ASSERT_NE(first, std::string::npos) << out;
    ASSERT_NE(rendered, std::string::npos) << out;
    // Compares positions in the captured text, which stand for the order in which the lines were
    // printed.
    EXPECT_LT(first, rendered) << out;
    EXPECT_EQ(out.find("generation=0"), std::string::npos) << out;
    EXPECT_NE(out.find("tab=" + tab + " generation=1 readerMs=120\n"), std::string::npos) << out;
    EXPECT_NE(out.find("tab=" + tab + " generation=1 pages=3 readerMs=900 firstPageMs=120\n"),
              std::string::npos)
        << out;
}

}  // namespace
}  // namespace tarnleaf::viewer
