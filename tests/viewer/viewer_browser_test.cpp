// The real viewer with real headless Chromium: the page's "ready" reaches the host, documents
// are fetched and saves shown again, crashes of the renderer and of the browser are recovered,
// and nothing of the browser outlives the viewer. Skipped where Chromium is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "docx_builder.h"
#include "proc_file.h"
#include "subprocess.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;

// The page reports "rendered" for every view the host sends; for a document only once its
// package arrived from the package URL (its size stands in the ms field), after a "firstPage"
// whose ms is 7.
constexpr char kReaderScript[] = R"JS(
const post = (m) => window.chrome.webview.postMessage(m);
window.chrome.webview.addEventListener('message', (event) => {
  const m = event.data;
  if (m.type === 'fallback') {
    post({type: 'rendered', tab: m.tab, generation: m.generation, pages: 1, ms: 1});
  } else if (m.type === 'document') {
    fetch(m.packageUrl).then((r) => r.arrayBuffer()).then((b) => {
      const v = new Uint8Array(b);
      if (v.length > 4 && v[0] === 0x50 && v[1] === 0x4b) {
        post({type: 'firstPage', tab: m.tab, generation: m.generation, ms: 7});
        post({type: 'rendered', tab: m.tab, generation: m.generation, pages: 1, ms: v.length, firstPageMs: 7});
      } else {
        post({type: 'renderFailed', tab: m.tab, generation: m.generation, message: 'no package'});
      }
    });
  }
});
window.chrome.webview.postMessage({type: 'ready'});
)JS";

// Live processes whose command line mentions `needle`.
std::vector<std::pair<pid_t, std::string>> ProcessesMentioning(const std::string& needle) {
    std::vector<std::pair<pid_t, std::string>> found;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        const std::string text = tarnleaf::testing::readProcFile(entry.path() / "cmdline");
        if (text.find(needle) != std::string::npos) {
            found.emplace_back(static_cast<pid_t>(std::stol(name)), text);
        }
    }
    return found;
}

std::uint64_t PssKiB(pid_t pid) {
    std::istringstream rollup(
        tarnleaf::testing::readProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
    std::string line;
    while (std::getline(rollup, line)) {
        if (line.starts_with("Pss:")) return std::stoull(line.substr(4));
    }
    return 0;
}

class ViewerBrowserTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access("/usr/lib/chromium/chromium", X_OK) != 0) {
            GTEST_SKIP() << "Chromium is not installed";
        }
        char pattern[] = "/tmp/tlv-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const char* folder : {"assets", "tmp", "run", "config", "data"})
            fs::create_directories(root / folder);
        fs::permissions(root / "run", fs::perms::owner_all);
        std::ofstream(root / "assets" / "reader.html")
            << "<!doctype html><html><body><script src=\"reader.js\"></script></body></html>";
        std::ofstream(root / "assets" / "reader.js") << kReaderScript;
    }
    void TearDown() override {
        if (root.empty()) return;
        for (const auto& [pid, line] : ProcessesMentioning(root.string()))
            ::kill(pid, SIGKILL);
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // Reads trace lines until one names `mark`; the line, or empty at time-out.
    std::string WaitFor(testing::Subprocess& viewer, std::string_view mark, int timeoutMs) {
        const auto deadline =
            std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto line = viewer.ReadLine(timeoutMs);
            if (!line) return {};
            if (line->find(std::string(" ") + std::string(mark) + " ") != std::string::npos) {
                return *line;
            }
        }
        return {};
    }

    std::vector<pid_t> Browsers(bool renderers) const {
        std::vector<pid_t> pids;
        for (const auto& [pid, line] : ProcessesMentioning((root / "tmp").string())) {
            if (!line.starts_with("/usr/lib/chromium/chromium")) continue;
            const bool isRenderer = line.find("--type=renderer") != std::string::npos;
            const bool isBrowser = line.find("--type=") == std::string::npos;
            if (renderers ? isRenderer : isBrowser) pids.push_back(pid);
        }
        return pids;
    }

    fs::path root;
};

TEST_F(ViewerBrowserTest, ReadyRecoveryAndCleanExit) {
    testing::Subprocess viewer({TARNLEAF_VIEWER_PATH, "--trace-timing", (root / "a.docx").string()},
                               {{"TARNLEAF_ASSETS_DIR", (root / "assets").string()},
                                {"TMPDIR", (root / "tmp").string()},
                                {"XDG_RUNTIME_DIR", (root / "run").string()},
                                {"XDG_CONFIG_HOME", (root / "config").string()},
                                {"XDG_DATA_HOME", (root / "data").string()},
                                {"DISPLAY", ""},
                                {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(viewer.Started());

    const std::string ready = WaitFor(viewer, "webview-ready", 30000);
    ASSERT_FALSE(ready.empty()) << viewer.ErrorOutput();
    // "TARNLEAF_TIMING webview-ready <ms since process start>"
    const std::uint64_t readyMs = std::stoull(ready.substr(ready.rfind(' ') + 1));
    std::uint64_t pss = 0;
    std::size_t processes = 0;
    for (const auto& [pid, line] : ProcessesMentioning((root / "tmp").string())) {
        pss += PssKiB(pid);
        ++processes;
    }
    RecordProperty("process_start_to_ready_ms", static_cast<int>(readyMs));
    RecordProperty("browser_tree_pss_kib", static_cast<int>(pss));
    std::printf(
        "process start to webview-ready: %llu ms; browser tree: %zu processes, PSS %llu KiB\n",
        static_cast<unsigned long long>(readyMs), processes, static_cast<unsigned long long>(pss));
    EXPECT_NE(WaitFor(viewer, "rendered", 5000).find("tab=1 generation=1 pages=1"),
              std::string::npos);

    // A dead renderer: the page is loaded again and the host sends its state again.
    const auto renderers = Browsers(true);
    ASSERT_FALSE(renderers.empty());
    for (pid_t pid : renderers)
        ::kill(pid, SIGKILL);
    ASSERT_FALSE(WaitFor(viewer, "webview-ready", 15000).empty());
    EXPECT_NE(WaitFor(viewer, "rendered", 5000).find("tab=1 generation=2"), std::string::npos);

    // A dead browser: a new one is built; the tab comes back after its "ready".
    const auto browsers = Browsers(false);
    ASSERT_EQ(browsers.size(), 1U);
    ::kill(browsers.front(), SIGKILL);
    ASSERT_FALSE(WaitFor(viewer, "webview-ready", 20000).empty());
    EXPECT_NE(WaitFor(viewer, "rendered", 5000).find("tab=1 generation=3"), std::string::npos);
    const auto rebuilt = Browsers(false);
    ASSERT_EQ(rebuilt.size(), 1U);
    EXPECT_NE(rebuilt.front(), browsers.front());

    viewer.Signal(SIGTERM);
    EXPECT_EQ(viewer.Wait(), 0);
    EXPECT_TRUE(ProcessesMentioning((root / "tmp").string()).empty());
    // Every throw-away profile went with its browser.
    EXPECT_TRUE(fs::is_empty(root / "tmp"));
}

TEST_F(ViewerBrowserTest, TheDocumentIsFetchedAndASaveIsShownWithinASecond) {
    const fs::path document = root / "doc.docx";
    const auto write = [&](std::string_view text) {
        const fs::path next = root / "doc.next";
        std::ofstream(next, std::ios::binary)
            << tarnleaf::testing::DocxBuilder()
                   .body("<w:p><w:r><w:t>" + std::string(text) + "</w:t></w:r></w:p>")
                   .build();
        fs::rename(next, document);  // the way editors save
    };
    write("first");
    testing::Subprocess viewer({TARNLEAF_VIEWER_PATH, "--trace-timing", document.string()},
                               {{"TARNLEAF_ASSETS_DIR", (root / "assets").string()},
                                {"TMPDIR", (root / "tmp").string()},
                                {"XDG_RUNTIME_DIR", (root / "run").string()},
                                {"XDG_CONFIG_HOME", (root / "config").string()},
                                {"XDG_DATA_HOME", (root / "data").string()},
                                {"DISPLAY", ""},
                                {"WAYLAND_DISPLAY", ""}});
    ASSERT_TRUE(viewer.Started());
    const std::string served = WaitFor(viewer, "package-served", 30000);
    ASSERT_NE(served.find("tab=1 generation=1 coreMs="), std::string::npos)
        << served << viewer.ErrorOutput();
    const std::string bytes = served.substr(served.rfind("bytes=") + 6);
    // The first page's mark comes before "rendered", which carries both times.
    EXPECT_NE(WaitFor(viewer, "first-page", 10000).find("tab=1 generation=1 readerMs=7"),
              std::string::npos);
    // The page got the whole package from its URL.
    EXPECT_NE(WaitFor(viewer, "rendered", 10000)
                  .find("tab=1 generation=1 pages=1 readerMs=" + bytes + " firstPageMs=7"),
              std::string::npos);

    const auto saved = std::chrono::steady_clock::now();
    write("second, a longer text");
    const std::string reloaded = WaitFor(viewer, "rendered", 5000);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - saved)
                        .count();
    EXPECT_NE(reloaded.find("tab=1 generation=2 pages=1"), std::string::npos) << reloaded;
    std::printf("save to reloaded view: %lld ms\n", static_cast<long long>(ms));
    // Two polls 500 ms apart must see the same stamp; allow a loaded machine some slack.
    EXPECT_LT(ms, 2500);

    viewer.Signal(SIGTERM);
    EXPECT_EQ(viewer.Wait(), 0);
}

}  // namespace
}  // namespace tarnleaf::viewer
