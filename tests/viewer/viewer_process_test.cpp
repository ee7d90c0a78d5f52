// The real tarnleaf executable. No browser backend exists in this build, so every run ends at
// the startup error; what comes before it is observable.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

#include "subprocess.h"

namespace tarnleaf::viewer {
namespace {

using testing::Subprocess;

// Starts the built executable as a child process with a controlled environment and judges it from
// outside: exit code, standard output, standard error and the folders it leaves. Before each test
// the fixture makes a fresh root folder and points the runtime, configuration and asset variables
// into it. A folder that appears under that root during a run was therefore made by the program.
// Each test waits for the child to end before it reads the output.
const std::string kViewer = TARNLEAF_VIEWER_PATH;

class ViewerProcessTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp replaces the six X characters in place, so the pattern must be a writable array,
        // and `root` may be taken from it only after the call.
        char pattern[] = "/tmp/tarnleaf-viewer-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // LC_ALL and LC_MESSAGES are empty so that LANG alone decides the language, which makes
        // the expected error text Japanese on every machine.
        env = {{"XDG_RUNTIME_DIR", root.string()},
               {"XDG_CONFIG_HOME", (root / "config").string()},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""},
               {"LC_ALL", ""},
               {"LC_MESSAGES", ""},
               {"LANG", "ja_JP.UTF-8"},
               // No folder for the browser's throw-away profile: the browser cannot start.
               {"TMPDIR", (root / "no-such-folder").string()},
               // A page to find, so that each run gets as far as the browser.
               {"TARNLEAF_ASSETS_DIR", (root / "assets").string()}};
        // Only "assets" is made in advance. "config" and "tarnleaf" must stay absent, because
        // tests read their existence as a sign of how far a run got.
        std::filesystem::create_directories(root / "assets");
        std::ofstream(root / "assets" / "reader.html") << "<!doctype html>";
    }
    void TearDown() override { std::filesystem::remove_all(root); }

    std::filesystem::path root;
    // Rebuilt for each test, so a test may change an entry without affecting the others.
    std::map<std::string, std::string> env;
};

TEST_F(ViewerProcessTest, TraceLinesThenTheStartupErrorInTheUserLanguage) {
    Subprocess viewer({kViewer, "--trace-timing", "a.docx"}, env);
    EXPECT_EQ(viewer.Wait(), 1);
    const std::string out = viewer.RestOfOutput();
    ASSERT_TRUE(out.starts_with("TARNLEAF_TIMING process-start ")) << out;
    // The leading newline demands that the mark starts a later line of its own, after the
    // process-start line.
    EXPECT_NE(out.find("\nTARNLEAF_TIMING window-visible "), std::string::npos) << out;
    // Compares the whole stream, so a second message or stray browser output would fail here too.
    EXPECT_EQ(viewer.ErrorOutput(),
              "Tarnleaf を起動できませんでした: Tarnleaf はブラウザー Chromium "
              "を起動できませんでした。\n");
}

// They print and exit 0 before anything else happens: no gate, no settings, no browser, even
// next to documents and a running trace.
TEST_F(ViewerProcessTest, HelpAndVersionPrintAndExitZero) {
    // The option stands after a file name on purpose: it must win wherever it appears.
    Subprocess version({kViewer, "a.docx", "--version"}, env);
    EXPECT_EQ(version.Wait(), 0);
    EXPECT_EQ(version.RestOfOutput(), "tarnleaf 0.5.0\n");
    EXPECT_EQ(version.ErrorOutput(), "");
    for (const char* option : {"--help", "-h"}) {
        SCOPED_TRACE(option);
        Subprocess help({kViewer, "--trace-timing", option}, env);
        EXPECT_EQ(help.Wait(), 0);
        const std::string out = help.RestOfOutput();
        // With --trace-timing also given, a trace line printed first would break this prefix
        // check.
        EXPECT_TRUE(out.starts_with("Usage: tarnleaf [OPTION]... [FILE]...\n")) << out;
        for (const char* listed :
             {"--help", "--version", "--smoke-test", "--trace-timing", "--exit-after-render="}) {
            EXPECT_NE(out.find(listed), std::string::npos) << listed;
        }
        EXPECT_EQ(help.ErrorOutput(), "");
    }
    EXPECT_FALSE(std::filesystem::exists(root / "tarnleaf"));
    EXPECT_FALSE(std::filesystem::exists(root / "config"));
}

TEST_F(ViewerProcessTest, NoTraceWithoutTheOption) {
    // Same run as the first test minus the option. Standard output must then be completely empty.
    Subprocess viewer({kViewer, "a.docx"}, env);
    EXPECT_EQ(viewer.Wait(), 1);
    EXPECT_EQ(viewer.RestOfOutput(), "");
}

TEST_F(ViewerProcessTest, SmokeRunReportsTheVerdictAndSkipsTheGate) {
    Subprocess viewer({kViewer, "--smoke-test", "f.docx"}, env);
    EXPECT_EQ(viewer.Wait(), 1);
    // The verdict is expected in English although LANG asks for Japanese.
    EXPECT_EQ(viewer.ErrorOutput(),
              "Tarnleaf Linux smoke: FAIL: Tarnleaf could not start its browser, "
              "Chromium.\n");
    EXPECT_FALSE(std::filesystem::exists(root / "tarnleaf"));
}

TEST_F(ViewerProcessTest, NormalRunUsesAPrivateChannelFolderAndSettingsFolder) {
    Subprocess viewer({kViewer}, env);
    EXPECT_EQ(viewer.Wait(), 1);
    struct stat info {};
    ASSERT_EQ(::stat((root / "tarnleaf").c_str(), &info), 0);
    // st_mode also holds the file type. The mask keeps the nine permission bits, and 0700 leaves
    // access to the owner alone.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(::stat((root / "config" / "tarnleaf").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

TEST_F(ViewerProcessTest, MissingPageStopsTheRunAtOnceWithItsReason) {
    // This folder is never created, so the lookup of reader.html inside it has to fail.
    env["TARNLEAF_ASSETS_DIR"] = (root / "no-page").string();
    const std::string reason =
        "the reader page was not found: " + (root / "no-page").string() + "/reader.html is missing";
    struct Case {
        std::vector<std::string> argv;
        std::string prefix;
    };
    for (const Case& c :
         {Case{{kViewer, "--smoke-test", "f.docx"}, "Tarnleaf Windows smoke: FAIL: "},
          Case{{kViewer, "a.docx"}, "tarnleaf: "}}) {
        SCOPED_TRACE(c.prefix);
        Subprocess viewer(c.argv, env);
        EXPECT_EQ(viewer.Wait(), 1);
        const std::string err = viewer.ErrorOutput();
        EXPECT_TRUE(err.starts_with(c.prefix + reason)) << err;
        // One newline in total, and at the very end, means exactly one line. Text after the reason
        // is left open.
        EXPECT_EQ(std::count(err.begin(), err.end(), '\n'), 1) << err;
        EXPECT_TRUE(err.ends_with("\n")) << err;
        // Stopped before the browser or the single-instance channel.
        EXPECT_FALSE(std::filesystem::exists(root / "tarnleaf"));
    }
}

}  // namespace
}  // namespace tarnleaf::viewer
