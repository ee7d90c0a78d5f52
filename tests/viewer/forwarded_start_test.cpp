// Two real viewers on one user's channel: the second start hands its document to the running
// viewer and ends at once, and the running viewer shows it in a new tab. Skipped where Chromium
// or the bundled reader page is missing.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <thread>

#include "docx_builder.h"
#include "subprocess.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string OneParagraph(std::string_view text) {
    return tarnleaf::testing::DocxBuilder()
        .body("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>")
        .build();
}

class ForwardedStartTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) {
            GTEST_SKIP() << "Chromium is not installed";
        }
        if (!fs::exists(fs::path(TARNLEAF_READER_ASSETS_DIR) / "reader.js")) {
            GTEST_SKIP() << "the reader page is not bundled";
        }
        char pattern[] = "/tmp/tlf-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* folder : {"tmp", "run", "config", "data"})
            fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all);
        env = {{"TARNLEAF_ASSETS_DIR", TARNLEAF_READER_ASSETS_DIR},
               {"TMPDIR", (root / "tmp").string()},
               {"XDG_RUNTIME_DIR", (root / "run").string()},
               {"XDG_CONFIG_HOME", (root / "config").string()},
               {"XDG_DATA_HOME", (root / "data").string()},
               {"DISPLAY", ""},
               {"WAYLAND_DISPLAY", ""}};
    }
    void TearDown() override {
        std::error_code ignored;
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    fs::path Write(const std::string& name, const std::string& bytes) const {
        std::ofstream(root / name, std::ios::binary) << bytes;
        return root / name;
    }

    // Reads the viewer's trace until a "rendered" mark for `tab`; false on end or time-out.
    static bool AwaitRendered(testing::Subprocess& viewer, int tab, std::string& seen) {
        const std::string wanted = "rendered";
        const std::string detail = " tab=" + std::to_string(tab) + " ";
        const auto deadline = Clock::now() + std::chrono::seconds(40);
        while (Clock::now() < deadline) {
            const auto line = viewer.ReadLine(1000);
            if (!line) continue;
            seen += *line + "\n";
            if (line->starts_with("TARNLEAF_TIMING " + wanted + " ") &&
                line->find(detail) != std::string::npos) {
                return true;
            }
        }
        return false;
    }

    fs::path root;
    std::map<std::string, std::string> env;
};

TEST_F(ForwardedStartTest, SecondStartHandsItsDocumentToTheRunningViewerAndEnds) {
    const fs::path first = Write("first.docx", OneParagraph("First document."));
    const fs::path second = Write("second.docx", OneParagraph("Second document."));

    testing::Subprocess running({TARNLEAF_VIEWER_PATH, "--trace-timing", first.string()}, env);
    ASSERT_TRUE(running.Started());
    std::string trace;
    ASSERT_TRUE(AwaitRendered(running, 1, trace)) << trace << running.ErrorOutput();

    const auto started = Clock::now();
    testing::Subprocess forwarding({TARNLEAF_VIEWER_PATH, second.string()}, env);
    ASSERT_TRUE(forwarding.Started());
    EXPECT_EQ(forwarding.Wait(), 0) << forwarding.ErrorOutput();
    const auto forwardMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    std::printf("forwarding start ended after %lld ms\n", static_cast<long long>(forwardMs));
    // It never started a browser of its own: well under a browser's start-up time.
    EXPECT_LT(forwardMs, 3000);
    EXPECT_EQ(forwarding.RestOfOutput(), "");

    // The running viewer opened the forwarded file in a second tab and rendered it.
    ASSERT_TRUE(AwaitRendered(running, 2, trace)) << trace << running.ErrorOutput();
    EXPECT_NE(trace.find("TARNLEAF_TIMING document-requested "), std::string::npos) << trace;

    running.Signal(SIGTERM);
    EXPECT_EQ(running.Wait(), 0) << running.ErrorOutput();
}

}  // namespace
}  // namespace tarnleaf::viewer
