// Tabs and the document pipeline against the fake platform with a manual clock; documents are
// real files in a temporary folder, their stamps are the test's to move.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>

#include "document_file.h"
#include "docx_builder.h"
#include "fake_services.h"
#include "json_reader.h"
#include "ole_builder.h"
#include "platform/fake/fake_platform.h"
#include "tarnleaf_app.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;
using Args = std::vector<std::string>;
constexpr std::string_view kSource = "https://tarnleaf.invalid/reader.html?lang=en";

// The text is pasted into the markup as it is, so a '<' or '&' in it would change the XML.
std::string SmallDocx(std::string_view text) {
    return tarnleaf::testing::DocxBuilder()
        .body("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>")
        .build();
}

// The fakes come in as a base class, so they are built before app and destroyed after it. A test
// calls Start, then usually Ready, and reads the results from view->posted, the application's tabs
// and the fake services.
class DocumentPipelineTest : public ::testing::Test, protected testing::FakeServices {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tl-pipeline-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        // Resolved up front, because the tests compare these paths with the ones the application
        // stores, and a link on the way to /tmp could make them differ.
        root = fs::canonical(pattern);
    }
    void TearDown() override {
        // The trace switch is shared by the whole process; left on by one test it would stay on
        // for the next.
        SetTimingTrace(false);
        app.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Writes the file and gives it a fresh stamp.
    fs::path Write(const std::string& name, const std::string& bytes) {
        const fs::path path = root / name;
        // The unnamed stream is destroyed at the end of this statement, so the bytes are flushed
        // and the file closed before Touch reads its size.
        std::ofstream(path, std::ios::binary) << bytes;
        Touch(path);
        return path;
    }
    // Each call takes the next write time, 1001 first, so two stamps differ even when the size
    // stays the same. The size comes from the real file, which must exist here or file_size
    // throws.
    void Touch(const fs::path& path) {
        stamps.stamps[path] = FileStamp{++stampClock, fs::file_size(path)};
    }

    // Completing the web view sets view, which the helpers below need. The page has not reported
    // itself ready yet, so a test can look at the state before the first view.
    void Start(Args args = {}) {
        app = std::make_unique<TarnleafApp>(ParseCommandLine(args), platform);
        app->Run(ShowCommand::Normal);
        view = webViews.Complete();
    }
    void Ready() { app->OnWebMessage(kSource, R"({"type":"ready"})"); }
    void Message(const std::string& json) { app->OnWebMessage(kSource, json); }

    // The posted messages of one type, parsed.
    std::vector<BridgeMessage> Posted(std::string_view type) const {
        std::vector<BridgeMessage> found;
        for (const auto& text : view->posted) {
            auto message = ParseJsonObject(text);
            if (message && ReadString(*message, "type") == type) found.push_back(*message);
        }
        return found;
    }
    // The last "document" or "fallback" message.
    std::optional<BridgeMessage> LastView() const {
        // Searched from the back, so the newest view wins and later status or tab messages are
        // passed over. Empty when no view was posted since posted was last cleared, which tests
        // use to show that nothing was redrawn.
        for (auto it = view->posted.rbegin(); it != view->posted.rend(); ++it) {
            auto message = ParseJsonObject(*it);
            const auto type = message ? ReadString(*message, "type") : std::nullopt;
            if (type == "document" || type == "fallback") return message;
        }
        return std::nullopt;
    }
    std::vector<std::string> Statuses() const {
        std::vector<std::string> texts;
        for (const auto& message : Posted("status"))
            texts.emplace_back(*ReadString(message, "message"));
        return texts;
    }
    // Fetch(1, 2) asks for /pkg/1/2/document.docx. The tests expect 200 for the view being served
    // and 404 for an older generation or another tab.
    int Fetch(std::uint32_t tab, std::uint32_t generation) {
        const std::string uri = "https://tarnleaf.invalid/pkg/" + std::to_string(tab) + "/" +
                                std::to_string(generation) + "/document.docx";
        return app->OnWebResourceRequested("GET", uri).status;
    }
    // Looks the tab up afresh, so a test calls it again after each step instead of keeping the
    // reference while the list changes. Throws when no tab has the active id, as after the last
    // one is closed.
    const DocumentTab& Active() const {
        for (const auto& tab : app->Documents().Tabs()) {
            if (tab.id == app->Documents().ActiveTabId()) return tab;
        }
        throw std::logic_error("no active tab");
    }

    fs::path root;
    std::int64_t stampClock = 1000;
    std::unique_ptr<TarnleafApp> app;
    fake::FakeWebView* view = nullptr;
};

// Ids follow the order of the arguments: a.docx is 1, old.doc 2, missing.docx 3. They are viewed
// in the order 3, 2, 1 and then 3 again, which leads through a missing file, a refused format, a
// real document and back to a fallback.
TEST_F(DocumentPipelineTest, ViewsCarryTheReportAndAServedPackageOrAFallback) {
    const fs::path docx = Write("a.docx", SmallDocx("Hello"));
    const fs::path legacy =
        Write("old.doc", tarnleaf::testing::OleImage::simple(u"WordDocument").bytes);
    const fs::path missing = root / "missing.docx";
    Start({docx.string(), legacy.string(), missing.string()});
    EXPECT_EQ(app->Documents().Tabs().size(), 3U);
    EXPECT_EQ(window.title, "missing.docx - Tarnleaf");
    EXPECT_TRUE(view->posted.empty());  // nothing is shown before the page is ready

    SetTimingTrace(true);
    ::testing::internal::CaptureStdout();
    Ready();
    const std::string trace = ::testing::internal::GetCapturedStdout();
    EXPECT_NE(trace.find("document-requested"), std::string::npos);
    EXPECT_NE(trace.find(" tab=3 generation=1\n"), std::string::npos) << trace;
    auto shown = LastView();
    ASSERT_TRUE(shown);
    EXPECT_EQ(ReadString(*shown, "type"), "fallback");
    EXPECT_EQ(ReadId(*shown, "generation"), 1U);
    EXPECT_EQ(ReadString(*shown, "displayPath"), missing.string());
    EXPECT_FALSE(shown->count("packageUrl"));
    EXPECT_NE(view->posted.back().find(R"("errorMessage":"Tarnleaf could not find this file.")"),
              std::string::npos)
        << view->posted.back();

    Message(R"({"type":"selectTab","id":2})");
    shown = LastView();
    EXPECT_EQ(ReadString(*shown, "type"), "fallback");
    EXPECT_NE(view->posted.back().find(R"("kind":"legacy-doc")"), std::string::npos);

    Message(R"({"type":"selectTab","id":1})");
    shown = LastView();
    EXPECT_EQ(ReadString(*shown, "type"), "document");
    EXPECT_EQ(ReadString(*shown, "fileName"), "a.docx");
    // Generations count per tab: this is the third view of the run but the first of tab 1, so the
    // address holds 1/1.
    EXPECT_EQ(ReadString(*shown, "packageUrl"), "https://tarnleaf.invalid/pkg/1/1/document.docx");
    // The whole message, keys in order, the report embedded as the core wrote it.
    const core::OpenResult again = ReadDocumentFile(docx);
    EXPECT_EQ(view->posted.back(),
              R"({"type":"document","tab":1,"generation":1,"fileName":"a.docx","displayPath":)"
              "\"" +
                  docx.string() + "\"" +
                  R"(,"packageUrl":"https://tarnleaf.invalid/pkg/1/1/document.docx","report":)" +
                  core::reportToJson(again) + "}");
    EXPECT_EQ(Fetch(1, 1), 200);
    EXPECT_EQ(
        app->OnWebResourceRequested("GET", "https://tarnleaf.invalid/pkg/1/1/document.docx").body,
        again.package);

    // Every view, fallback or not, enters the recent list; the newest first.
    ASSERT_EQ(app->Store().Settings().recent.size(), 3U);
    // Tab 3 was viewed first and tab 1 last, so the list runs opposite to the order of viewing.
    EXPECT_EQ(app->Store().Settings().recent[0], docx);
    EXPECT_EQ(app->Store().Settings().recent[1], legacy);
    EXPECT_EQ(app->Store().Settings().recent[2], missing);

    // A fallback takes the served package away.
    Message(R"({"type":"selectTab","id":3})");
    EXPECT_EQ(Fetch(1, 1), 404);
}

TEST_F(DocumentPipelineTest, OneTabPerDocument) {
    const fs::path a = Write("a.docx", SmallDocx("A"));
    fs::create_symlink(a, root / "link.docx");
    fs::create_directory(root / "sub");
    // On a case-sensitive file system there is no A.DOCX, so that name can lead to a.docx only by
    // a match that ignores case.
    Start({a.string(), (root / "link.docx").string(), (root / "sub" / ".." / "A.DOCX").string()});
    // Through a link, through "..", in other letter case: the same document.
    ASSERT_EQ(app->Documents().Tabs().size(), 1U);
    EXPECT_EQ(app->Documents().Tabs()[0].path, a);
    EXPECT_EQ(app->Documents().Tabs()[0].name, "a.docx");

    // Two files that differ only in case and both exist are two documents here.
    const fs::path upper = Write("B.docx", SmallDocx("upper"));
    const fs::path lower = Write("b.docx", SmallDocx("lower"));
    // The document a already has a tab and the empty path gets none, so the count goes from one to
    // three, and the focus returns to a's existing tab at index 0.
    app->Documents().OpenFiles({upper, lower, a, ""});
    ASSERT_EQ(app->Documents().Tabs().size(), 3U);
    // The last path of the list that got a tab is shown.
    EXPECT_EQ(app->Documents().ActiveTabId(), app->Documents().Tabs()[0].id);
}

// None of these files exist. A path that cannot be read still gets a tab, so the limit can be
// tested without writing documents.
TEST_F(DocumentPipelineTest, SeventyFilesOpenSixtyFourTabsWithOneWarning) {
    Start();
    Ready();
    std::vector<fs::path> files;
    for (int i = 0; i < 70; ++i)
        files.push_back(root / ("doc" + std::to_string(i) + ".docx"));
    app->Documents().OpenFiles(files);
    ASSERT_EQ(app->Documents().Tabs().size(), 64U);
    // doc0 to doc63 fill the tabs; the six left over, doc64 to doc69, share one warning.
    EXPECT_EQ(Statuses(),
              std::vector<std::string>{"Tarnleaf keeps at most 64 tabs. Close one to open more."});
    EXPECT_EQ(app->Documents().ActiveTabId(), app->Documents().Tabs()[63].id);
    EXPECT_EQ(app->Documents().Tabs()[63].name, "doc63.docx");
    // Only the active tab was shown; ids are never reused.
    EXPECT_EQ(Posted("fallback").size(), 1U);
    // Ids 1 to 64 are taken. Closing the first tab frees a place but not its id, so the next tab
    // gets 65.
    app->Documents().CloseTab(app->Documents().Tabs()[0].id);
    app->Documents().OpenFiles({root / "doc64.docx"});
    EXPECT_EQ(app->Documents().Tabs().back().id, 65U);
}

TEST_F(DocumentPipelineTest, ClosingTabsPicksTheRightNeighbourThenTheLastThenNone) {
    Start({(root / "1.docx").string(), (root / "2.docx").string(), (root / "3.docx").string()});
    Ready();
    app->Documents().SelectTab(2);
    view->posted.clear();

    app->Documents().CloseTab(1);  // not the active tab: only the tab list changes
    EXPECT_EQ(app->Documents().ActiveTabId(), 2U);
    EXPECT_EQ(Posted("tabs").size(), 1U);
    EXPECT_FALSE(LastView());

    app->Documents().OpenFiles({root / "4.docx"});
    app->Documents().SelectTab(2);  // tabs 2, 3, 4; the middle one is active
    app->Documents().CloseTab(2);
    EXPECT_EQ(app->Documents().ActiveTabId(), 3U);
    EXPECT_EQ(ReadId(*LastView(), "tab"), 3U);
    app->Documents().SelectTab(4);
    app->Documents().CloseTab(4);  // the last one: the new last becomes active
    EXPECT_EQ(app->Documents().ActiveTabId(), 3U);
    EXPECT_EQ(window.title, "3.docx - Tarnleaf");

    view->posted.clear();
    app->Documents().CloseTab(3);
    // Ids start at 1, so 0 is free to mean that no tab is active; the page is told the same in the
    // tabs message.
    EXPECT_EQ(app->Documents().ActiveTabId(), 0U);
    EXPECT_EQ(window.title, "Tarnleaf");
    ASSERT_EQ(Posted("tabs").size(), 1U);
    EXPECT_EQ(ReadId(Posted("tabs")[0], "active"), 0U);
    EXPECT_EQ(Posted("empty").size(), 1U);
    app->Documents().CloseTab(3);  // unknown ids change nothing
    EXPECT_EQ(Posted("tabs").size(), 1U);
}

// A generation counts the views of one tab and is part of the package address, so a new view makes
// the addresses of earlier ones answer 404.
TEST_F(DocumentPipelineTest, EveryViewRaisesTheGeneration) {
    const fs::path a = Write("a.docx", SmallDocx("A"));
    const fs::path b = Write("b.docx", SmallDocx("B"));
    Start({a.string(), b.string()});
    Ready();
    Ready();  // a reloaded page shows the active tab again
    EXPECT_EQ(Active().generation, 2U);
    EXPECT_EQ(Fetch(2, 1), 404);
    EXPECT_EQ(Fetch(2, 2), 200);

    // A, B, A: every switch reads the file again.
    Message(R"({"type":"selectTab","id":1})");
    Message(R"({"type":"selectTab","id":1})");  // already active: nothing
    // This is tab 1's first view. Had the second select loaded the file too, the count would be 2.
    EXPECT_EQ(Active().generation, 1U);
    Message(R"({"type":"selectTab","id":2})");
    EXPECT_EQ(Active().generation, 3U);
    Message(R"({"type":"selectTab","id":1})");
    EXPECT_EQ(Active().generation, 2U);
    Message(R"({"type":"reload"})");
    EXPECT_EQ(Active().generation, 3U);
    EXPECT_EQ(Fetch(1, 3), 200);
    EXPECT_EQ(Fetch(2, 3), 404);  // one package at a time

    // A "rendered" of an older view changes nothing.
    Message(R"({"type":"rendered","tab":1,"generation":2,"pages":1})");
    EXPECT_FALSE(loop.TimerSet(TimerExitAfterRender));
}

// Each 500 ms step brings a poll of the active file's stamp. A new stamp is first noted as
// pending, and the file is loaded when a later poll finds the same stamp rested long enough; a
// newer stamp starts the wait again.
TEST_F(DocumentPipelineTest, ASavedFileIsReloadedOnceItRests) {
    const fs::path a = Write("a.docx", SmallDocx("first"));
    Start({a.string()});
    Ready();
    ASSERT_EQ(Active().generation, 1U);
    loop.Advance(500);
    EXPECT_EQ(Active().generation, 1U);  // nothing changed

    Write("a.docx", SmallDocx("second, longer"));
    loop.Advance(500);  // seen: pending
    EXPECT_TRUE(Active().pending);
    EXPECT_EQ(Active().generation, 1U);
    // Moves the stamp without changing the bytes, so the next poll sees a third stamp and starts
    // the wait over instead of loading.
    Touch(a);  // still being written
    loop.Advance(500);
    EXPECT_EQ(Active().generation, 1U);
    loop.Advance(500);  // the same stamp for 500 ms: reloaded
    EXPECT_EQ(Active().generation, 2U);
    EXPECT_FALSE(Active().pending);
    EXPECT_EQ(Fetch(1, 1), 404);
    EXPECT_EQ(Fetch(1, 2), 200);
    // The text is searched for in the raw package bytes, so the part that holds it must be stored
    // uncompressed to match.
    EXPECT_NE(app->OnWebResourceRequested("GET", "https://tarnleaf.invalid/pkg/1/2/document.docx")
                  .body.find("second, longer"),
              std::string::npos);

    // A change that is undone before it rests is never loaded.
    const FileStamp shown = stamps.stamps[a];
    Touch(a);
    loop.Advance(500);
    // Back to the stamp on view: the next poll finds nothing to load and drops the pending change,
    // and the generation stays at 2.
    stamps.stamps[a] = shown;
    loop.Advance(500);
    loop.Advance(500);
    EXPECT_EQ(Active().generation, 2U);
    EXPECT_FALSE(Active().pending);
}

// The rest time is checked to the millisecond, so the test sets the clock and polls by hand
// instead of advancing the loop.
TEST_F(DocumentPipelineTest, AChangeIsLoadedOnlyAfterRestingThreeHundredFiftyMilliseconds) {
    const fs::path a = Write("a.docx", SmallDocx("first"));
    Start({a.string()});
    // Before its first view the tab is not watched.
    Touch(a);
    app->Documents().PollActiveDocument();
    EXPECT_FALSE(Active().pending);

    Ready();
    Write("a.docx", SmallDocx("second"));
    clock.tick = 10000;
    app->Documents().PollActiveDocument();
    ASSERT_TRUE(Active().pending);
    EXPECT_EQ(Active().pendingSince, 10000U);
    clock.tick = 10349;
    app->Documents().PollActiveDocument();
    EXPECT_EQ(Active().generation, 1U);
    EXPECT_EQ(Active().pendingSince, 10000U);  // the same stamp keeps its first sighting
    // The poll at 10349 came 349 ms after the first sighting, one too few; 350 ms exactly is
    // enough.
    clock.tick = 10350;
    app->Documents().PollActiveDocument();
    EXPECT_EQ(Active().generation, 2U);
    EXPECT_FALSE(Active().pending);
    // The load takes over the file's current stamp as the shown one; otherwise the next poll would
    // take the same change for a new one.
    EXPECT_TRUE(Active().shownStampValid);
    EXPECT_EQ(Active().shownWriteTime, stamps.stamps[a].writeTimeNs);
    EXPECT_EQ(Active().shownSize, stamps.stamps[a].size);
}

TEST_F(DocumentPipelineTest, AVanishedFileKeepsItsViewAndComesBack) {
    const fs::path a = Write("a.docx", SmallDocx("here"));
    Start({a.string()});
    Ready();
    // Kept so that the file can come back with a write time one higher and the same size, which
    // shows that the time alone counts as a change.
    const FileStamp shown = stamps.stamps[a];
    // Just the stamp goes; the document stays on disk, so the reload further down can read it.
    stamps.stamps.erase(a);
    // Four polls find the file missing, yet one warning is posted: it marks the start of an
    // absence, not each poll.
    for (int i = 0; i < 4; ++i)
        loop.Advance(500);
    EXPECT_EQ(Statuses(), std::vector<std::string>{"The file was moved or deleted. The last "
                                                   "complete view is still shown."});
    EXPECT_EQ(Active().generation, 1U);
    EXPECT_EQ(Fetch(1, 1), 200);

    // Back with another stamp: reloaded once it settles.
    stamps.stamps[a] = FileStamp{shown.writeTimeNs + 1, shown.size};
    loop.Advance(500);
    loop.Advance(500);
    EXPECT_EQ(Active().generation, 2U);
    // A second absence warns again.
    stamps.stamps.erase(a);
    loop.Advance(500);
    EXPECT_EQ(Statuses().size(), 2U);
}

TEST_F(DocumentPipelineTest, AnUnreadableChangeKeepsTheLastCompleteView) {
    const fs::path a = Write("a.docx", SmallDocx("complete"));
    Start({a.string()});
    Ready();
    // The stamp moves, but the file cannot be read when the change has rested.
    Touch(a);
    // Touch has to come before the rename because it reads the real file's size. The fake goes on
    // reporting the new stamp afterwards, so the poll sees a rested change that cannot be read.
    fs::rename(a, root / "elsewhere.docx");
    loop.Advance(500);
    loop.Advance(500);
    EXPECT_EQ(Statuses(), std::vector<std::string>{"The file is still changing or cannot be "
                                                   "read. Keeping the last complete view."});
    EXPECT_EQ(Active().generation, 1U);
    EXPECT_TRUE(Active().pending);
    EXPECT_EQ(Fetch(1, 1), 200);
    loop.Advance(500);  // every poll tries again
    EXPECT_EQ(Statuses().size(), 2U);

    // A reload the user asks for shows the failure.
    Message(R"({"type":"reload"})");
    // A failed poll leaves the view and its package alone; a reload by the user replaces both, so
    // the generation rises and the old address is gone.
    EXPECT_EQ(ReadString(*LastView(), "type"), "fallback");
    EXPECT_EQ(Active().generation, 2U);
    EXPECT_EQ(Fetch(1, 1), 404);
}

TEST_F(DocumentPipelineTest, SmokeRunFallbackIsAFailedVerdictAndKeepsNoRecent) {
    const fs::path rtf = Write("a.rtf", "{\\rtf1 hello}");
    Start({"--smoke-test", rtf.string()});
    ::testing::internal::CaptureStderr();
    Ready();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(),
              "Tarnleaf Linux smoke: FAIL: the smoke fixture did not produce a renderable "
              "package\n");
    EXPECT_EQ(app->ExitCode(), 1);
    // The smoke run ends with its verdict: no fallback is posted to the page, and the file does
    // not enter the recent list.
    EXPECT_FALSE(LastView());
    EXPECT_TRUE(app->Store().Settings().recent.empty());
}

// One refusal: make creates the file below the folder it is given and returns the path to read;
// the other fields are what the result must hold. An empty message is not compared.
struct ReadCase {
    std::string name;
    std::function<fs::path(const fs::path&)> make;
    std::string code;
    std::string message;
    std::uint64_t sourceBytes = 0;
};

TEST(ReadDocumentFileTest, RefusalsCarryTheViewersOwnMessages) {
    char pattern[] = "/tmp/tl-read-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    const fs::path root = pattern;
    const std::vector<ReadCase> cases = {
        {"missing", [](const fs::path& r) { return r / "none.docx"; }, "read-failed",
         "Tarnleaf could not find this file."},
        {"directory",
         [](const fs::path& r) {
             fs::create_directory(r / "dir.docx");
             return r / "dir.docx";
         },
         "read-failed", "That path is a folder, not a document."},
        {"fifo",
         [](const fs::path& r) {
             ::mkfifo((r / "pipe.docx").c_str(), 0600);
             // Nobody writes to this pipe, so a plain blocking open for reading would hang the
             // test; a prompt refusal is part of what is checked.
             return r / "pipe.docx";
         },
         "read-failed", "Tarnleaf opens regular files only."},
        {"device", [](const fs::path&) { return fs::path("/dev/null"); }, "read-failed",
         "Tarnleaf opens regular files only."},
        {"one byte over the limit",
         [](const fs::path& r) {
             std::ofstream(r / "big.docx");
             // resize_file needs an existing file and sets the length without the test writing the
             // data; the added bytes read as zeros.
             fs::resize_file(r / "big.docx", core::OpenLimits{}.maxFileBytes + 1);
             return r / "big.docx";
         },
         "too-large", "This file is larger than Tarnleaf's 256 MiB safety limit.",
         core::OpenLimits{}.maxFileBytes + 1},
        {"exactly the limit is read",
         [](const fs::path& r) {
             std::ofstream(r / "edge.docx");
             // One byte less than the case above passes the size check; the zeros are then read
             // and turned down as not being a ZIP.
             fs::resize_file(r / "edge.docx", core::OpenLimits{}.maxFileBytes);
             return r / "edge.docx";
         },
         "not-a-zip", "", core::OpenLimits{}.maxFileBytes},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const core::OpenResult result = ReadDocumentFile(c.make(root));
        EXPECT_FALSE(result.ok);
        EXPECT_EQ(result.errorCode, c.code);
        if (!c.message.empty()) {
            EXPECT_EQ(result.errorMessage, c.message);
        }
        EXPECT_EQ(result.sourceBytes, c.sourceBytes);
        EXPECT_TRUE(result.package.empty());
    }
    if (::geteuid() != 0) {  // root reads anything
        std::ofstream(root / "locked.docx") << "x";
        // Taking all rights off the file does not stop the removal below, which needs write access
        // to the folder instead.
        fs::permissions(root / "locked.docx", fs::perms::none);
        EXPECT_EQ(ReadDocumentFile(root / "locked.docx").errorMessage,
                  "Tarnleaf could not read this file.");
    }
    std::error_code ignored;
    fs::remove_all(root, ignored);
}

}  // namespace
}  // namespace tarnleaf::viewer
