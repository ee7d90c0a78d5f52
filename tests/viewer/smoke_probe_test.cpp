// The smoke probe against the fake platform: a rendered message of the current view starts the
// probe once, and the probe's answer becomes the verdict line and exit code.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "captured_fd.h"
#include "docx_builder.h"
#include "fake_services.h"
#include "json_reader.h"
#include "platform/fake/fake_platform.h"
#include "tarnleaf/core/open_result.h"
#include "tarnleaf_app.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;

// Passed as the sender's address with each message that the helpers below hand to the app.
constexpr char kReaderPage[] = "https://tarnleaf.invalid/reader.html";

// The JSON text of a string holding `text`, as the browser hands back a script's string result.
std::string AsJsonString(std::string_view text) {
    std::string json;
    core::appendJsonString(json, text);
    return json;
}

// One smoke run on the fake platform, brought up to the page's rendered message.
class SmokeRun : public testing::FakeServices {
public:
    SmokeRun(const fs::path& fixture, const std::string& language) {
        // Clears the process-wide trace flag before the command line is parsed, so a run does not
        // depend on what earlier tests left behind.
        SetTimingTrace(false);
        // Set before the app is built, so the language is in place whenever startup reads its
        // environment.
        environment.values["TARNLEAF_SMOKE_LANGUAGE"] = language;
        app = std::make_unique<TarnleafApp>(ParseCommandLine({"--smoke-test", fixture.string()}),
                                            platform);
        app->Run(ShowCommand::Normal);
        // The web view is still pending when Run returns; completing it here yields the view whose
        // posted messages and log the helpers read. Tests check the pointer before they use it.
        view = webViews.Complete();
    }

    // "ready", then the page's answer for the view the host sent; `fields` follow tab and
    // generation, and `generation` replaces the one sent.
    void Answer(std::string_view type, std::string_view fields,
                std::optional<std::uint32_t> generation = std::nullopt) {
        // Telling the host that the page is ready comes first, because the tab and generation for
        // the reply are taken from the document message the host posts.
        app->OnWebMessage(kReaderPage, "{\"type\":\"ready\"}");
        std::uint32_t tab = 0;
        std::uint32_t shown = 0;
        // The loop runs to the end, so the last document message wins and the reply carries the
        // newest ids, not those of an earlier view. Messages that do not parse or have another
        // type are passed over.
        for (const auto& message : view->posted) {
            auto parsed = ParseJsonObject(message);
            if (parsed && ReadString(*parsed, "type") == "document") {
                tab = ReadId(*parsed, "tab").value_or(0);
                shown = ReadId(*parsed, "generation").value_or(0);
            }
        }
        // A fatal assertion leaves only this function; the calling test goes on, and its own
        // checks then fail as well.
        ASSERT_NE(tab, 0U) << "no document message was posted";
        // The extra fields are pasted in just before the closing brace, so they must bring their
        // own leading comma. A generation given by the caller takes the place of the real one,
        // which lets a test speak for a view that is not shown.
        app->OnWebMessage(kReaderPage,
                          "{\"type\":\"" + std::string(type) + "\",\"tab\":" + std::to_string(tab) +
                              ",\"generation\":" + std::to_string(generation.value_or(shown)) +
                              std::string(fields) + "}");
    }
    // The time given here comes back as renderMs in the verdict line.
    void Render(std::uint32_t ms, std::optional<std::uint32_t> generation = std::nullopt) {
        Answer("rendered", ",\"pages\":1,\"ms\":" + std::to_string(ms), generation);
    }

    // Counts by the prefix the fake view puts on its log entries for scripts, whatever the script
    // text is.
    std::size_t ScriptsRun() const {
        std::size_t count = 0;
        for (const auto& entry : view->log)
            count += entry.starts_with("script ") ? 1 : 0;
        return count;
    }

    // As a member of the derived class, the app is destroyed before the fake services of the base
    // class that it runs on.
    std::unique_ptr<TarnleafApp> app;
    // Not owned here; null until the constructor has completed the view.
    fake::FakeWebView* view = nullptr;
};

// Gives each test a folder of its own with a small valid document, which the smoke run takes as
// its file argument. The leading colons are needed because plain testing means the project's own
// namespace here.
class SmokeProbeTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
        // pointer to a literal.
        char pattern[] = "/tmp/tlp-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        fixture = root / "fixture.docx";
        // The temporary stream is closed at the end of the statement, so the document is
        // completely on disk before an app opens it.
        std::ofstream(fixture, std::ios::binary) << tarnleaf::testing::DocxBuilder().build();
    }
    void TearDown() override {
        std::error_code ignored;
        // The root is empty when mkdtemp failed, and then there is nothing to remove. With the
        // error code a failed removal does not throw out of the teardown.
        if (!root.empty()) fs::remove_all(root, ignored);
    }
    fs::path root;
    fs::path fixture;
};

TEST_F(SmokeProbeTest, OnlyTheCurrentViewsRenderedMessageStartsTheProbeAndOnlyOnce) {
    SmokeRun run(fixture, "en");
    ASSERT_NE(run.view, nullptr);
    // Generation 99 does not match the one the host sent, so the message is ignored and the probe
    // stays available for the real one.
    run.Render(5, 99);  // a view that is not shown
    EXPECT_EQ(run.ScriptsRun(), 0U);
    run.Render(5);
    EXPECT_EQ(run.ScriptsRun(), 1U);
    // A second rendered message for the same view is normal traffic and must not start another
    // probe.
    run.Render(6);
    EXPECT_EQ(run.ScriptsRun(), 1U);
    EXPECT_FALSE(run.loop.quitCode);  // no verdict before the probe answers
}

struct ProbeCase {
    const char* what;
    const char* language;  // TARNLEAF_SMOKE_LANGUAGE
    bool succeeded;
    // No value means that the browser returned nothing, which is different from an empty string.
    std::optional<std::string> result;  // as the browser hands it back
    std::string line;                   // the verdict line on standard error
};

// The verdict line repeats the probe's text unchanged, so the exact spelling and key order here
// are part of what the tests compare.
const std::string kGood =
    R"({"state":"ready","pages":2,"text":10,"offOrigin":0,"firstOffOrigin":"","csp":0,"lang":"en","open":"Open","integrity":""})";
// The text count is 4294967295, the largest 32-bit value, and still passes; a case below uses one
// more and fails.
const std::string kJapanese =
    "{\"state\":\"ready\",\"pages\":1,\"text\":4294967295,\"offOrigin\":0,"
    "\"firstOffOrigin\":\"\",\"csp\":0,\"lang\":\"ja\",\"open\":\"\xe9\x96\x8b\xe3\x81\x8f\","
    "\"integrity\":\"\"}";

// kGood with one value replaced.
std::string Good(std::string_view from, std::string_view to) {
    std::string text = kGood;
    const auto at = text.find(from);
    // Replaces the first match only. If the pattern is not found the text stays good, and the case
    // then fails visibly because the verdict would be a pass.
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

TEST_F(SmokeProbeTest, ProbeAnswerBecomesTheVerdict) {
    const std::string pass = "Tarnleaf Linux smoke: PASS: ";
    const std::string fail = "Tarnleaf Linux smoke: FAIL: ";
    // Changes both off-origin fields together, since the count and the first address belong to the
    // same event.
    const std::string offOrigin = Good(R"("offOrigin":0,"firstOffOrigin":"")",
                                       R"("offOrigin":1,"firstOffOrigin":"https://x.test/a.png")");
    const std::string untranslated =
        R"({"state":"ready","pages":1,"text":3,"offOrigin":0,"firstOffOrigin":"","csp":0,"lang":"ja","open":"Open"})";
    const std::string noOpen =
        R"({"state":"ready","pages":1,"text":3,"offOrigin":0,"firstOffOrigin":"","csp":0,"lang":"zh-CN"})";
    // Lines come in two forms. When the answer is a string holding a JSON object, the line shows
    // that object and the render time, pass or fail. When the answer cannot be used, the line says
    // what the probe returned, or that it failed, and has no render time. The answer must be a
    // JSON string: the same object handed back directly is refused.
    const ProbeCase cases[] = {
        {"everything holds", "en", true, AsJsonString(kGood), pass + kGood + " renderMs=42\n"},
        {"translated page", "ja", true, AsJsonString(kJapanese),
         pass + kJapanese + " renderMs=42\n"},
        {"pages 0 while ready", "en", true, AsJsonString(Good("\"pages\":2", "\"pages\":0")),
         fail + Good("\"pages\":2", "\"pages\":0") + " renderMs=42\n"},
        {"pages not whole", "en", true, AsJsonString(Good("\"pages\":2", "\"pages\":1.5")),
         fail + Good("\"pages\":2", "\"pages\":1.5") + " renderMs=42\n"},
        {"text beyond 32 bits", "en", true,
         AsJsonString(Good("\"text\":10", "\"text\":4294967296")),
         fail + Good("\"text\":10", "\"text\":4294967296") + " renderMs=42\n"},
        {"no text", "en", true, AsJsonString(Good("\"text\":10", "\"text\":0")),
         fail + Good("\"text\":10", "\"text\":0") + " renderMs=42\n"},
        {"one off-origin load", "en", true, AsJsonString(offOrigin),
         fail + offOrigin + " renderMs=42\n"},
        {"a CSP violation", "en", true, AsJsonString(Good("\"csp\":0", "\"csp\":1")),
         fail + Good("\"csp\":0", "\"csp\":1") + " renderMs=42\n"},
        {"not rendered yet", "en", true,
         AsJsonString(Good("\"state\":\"ready\"", "\"state\":\"loading\"")),
         fail + Good("\"state\":\"ready\"", "\"state\":\"loading\"") + " renderMs=42\n"},
        {"language differs", "ja", true, AsJsonString(kGood), fail + kGood + " renderMs=42\n"},
        {"open button left in English", "ja", true, AsJsonString(untranslated),
         fail + untranslated + " renderMs=42\n"},
        {"no open button text counts as English", "zh-CN", true, AsJsonString(noOpen),
         fail + noOpen + " renderMs=42\n"},
        {"interface covered by the document", "en", true,
         AsJsonString(Good(R"("integrity":"")", R"("integrity":"covered:editorButton")")),
         fail + Good(R"("integrity":"")", R"("integrity":"covered:editorButton")") +
             " renderMs=42\n"},
        {"no integrity verdict from the page", "en", true,
         AsJsonString(Good(R"(,"integrity":"")", "")),
         fail + Good(R"(,"integrity":"")", "") + " renderMs=42\n"},
        {"object instead of its JSON text", "en", true, kGood,
         fail + "the DOM probe returned " + kGood + "\n"},
        {"string that is no object", "en", true, "\"[1]\"",
         fail + "the DOM probe returned \"[1]\"\n"},
        {"script failed", "en", false, std::nullopt, fail + "the DOM probe failed\n"},
        {"nothing returned", "en", true, std::nullopt, fail + "the DOM probe failed\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A run gives only one verdict, so each case needs a fresh app.
        SmokeRun run(fixture, c.language);
        ASSERT_NE(run.view, nullptr);
        run.Render(42);
        // The probe must have been started before its answer is fed in; the fake view does not
        // answer by itself.
        ASSERT_EQ(run.ScriptsRun(), 1U);
        // Capturing starts after rendering, so only what the verdict prints is compared.
        testing::CapturedFd err(STDERR_FILENO);
        // Stands in for the browser's callback with the script's result.
        run.app->Smoke().EvaluateProbe(c.succeeded, c.result);
        EXPECT_EQ(err.Text(), c.line);
        // The expected exit code follows from the line, so a case cannot state a line and a code
        // that disagree.
        const bool passed = c.line.starts_with(pass);
        EXPECT_EQ(run.loop.quitCode, passed ? 0 : 1);
        EXPECT_EQ(run.app->ExitCode(), passed ? 0 : 1);
        // The verdict also closes the window; the run does not wait for anyone to do it.
        EXPECT_FALSE(run.window.exists);
        // Only the first verdict counts.
        run.app->Smoke().EvaluateProbe(true, AsJsonString(kGood));
        // The captured text still equals the one line, so the late good answer neither printed a
        // second verdict nor turned a failure into a pass.
        EXPECT_EQ(err.Text(), c.line);
    }
}

TEST_F(SmokeProbeTest, RenderFailedIsTheVerdictAndNoProbeRuns) {
    SmokeRun run(fixture, "en");
    ASSERT_NE(run.view, nullptr);
    // Capturing has to start before the message this time, because the verdict is printed while
    // the message is being handled.
    testing::CapturedFd err(STDERR_FILENO);
    // The page's own message is carried over into the verdict line behind the fixed wording.
    run.Answer("renderFailed", ",\"message\":\"bad\"");
    EXPECT_EQ(err.Text(), "Tarnleaf Linux smoke: FAIL: the reader reported renderFailed: bad\n");
    // A page that failed to render has nothing to probe, and the exit code is set without one.
    EXPECT_EQ(run.ScriptsRun(), 0U);
    EXPECT_EQ(run.loop.quitCode, 1);
}

}  // namespace
}  // namespace tarnleaf::viewer
