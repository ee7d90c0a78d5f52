// The browser backend against real headless Chromium. Skipped where Chromium is not installed.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <asio/ip/tcp.hpp>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "json_reader.h"
#include "platform/linux/chromium_web_view.h"
#include "proc_file.h"
#include "resource_server.h"
#include "theme_language.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
// How long a step may take before it counts as lost; generous, since the browser shares a loaded
// machine with the rest of the suite, and the waits end as soon as the step is seen.
constexpr auto kPatience = std::chrono::seconds(15);

constexpr char kBrowser[] = "/usr/lib/chromium/chromium";

// The script is a file of its own, so loading the page makes a second request through the client,
// which the first browser test looks for.
constexpr char kTestPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><title>t</title></head>
<body><p>test page</p><script src="test.js"></script></body></html>)";

// The page's half of the tests. A message sent with Post picks a branch by its type, and the page
// answers with a message that the test waits for through Count. The last line posts "ready" at
// each load, so a second "ready" means that the page was loaded afresh. Branches that check for
// something not happening answer after a delay, to give it time to happen.
constexpr char kTestScript[] = R"JS(
const post = (m) => window.chrome.webview.postMessage(m);
window.chrome.webview.addEventListener('message', (event) => {
  const m = event.data;
  if (m.type === 'render') {
    // The string form, as a page posting JSON.stringify's result does.
    post(JSON.stringify({type: 'rendered', tab: m.tab, generation: m.generation}));
  } else if (m.type === 'leave') {
    location.href = 'https://example.invalid/elsewhere.html';
    setTimeout(() => post({type: 'stayed', href: location.href}), 700);
  } else if (m.type === 'popup') {
    const w = window.open('https://tarnleaf.invalid/test.html?popup=1');
    setTimeout(() => post({type: 'popup', open: !!w && !w.closed}), 1000);
  } else if (m.type === 'image') {
    fetch(m.url, {mode: 'no-cors'}).catch(() => {});
    const img = new Image();
    img.onload = () => post({type: 'image', loaded: true});
    img.onerror = () => post({type: 'image', loaded: false});
    img.src = m.url;
  } else if (m.type === 'permissions') {
    Promise.all(['geolocation', 'notifications', 'camera', 'clipboard-read'].map(
        (name) => navigator.permissions.query({name}).then((s) => s.state, () => 'error')))
        .then((states) => post({type: 'permissions', states: states.join(',')}));
  } else if (m.type === 'blob') {
    location.href = URL.createObjectURL(new Blob(['<p>elsewhere</p>'], {type: 'text/html'}));
  } else if (m.type === 'frame') {
    const frame = document.createElement('iframe');
    // The frame's own binding and shim, should it have them; the parent's own API is the
    // page's to share.
    frame.srcdoc = '<script>const m = JSON.stringify({type: "from-frame"});' +
                   'try { window.__tarnleafHostPost(m); } catch (e) {}' +
                   'try { window.chrome.webview.postMessage({type: "from-frame"}); } ' +
                   'catch (e) {} </scr' + 'ipt>';
    document.body.appendChild(frame);
    setTimeout(() => post({type: 'frame-done'}), 500);
  } else if (m.type === 'link') {
    const a = document.createElement('a');
    a.href = m.url;
    a.textContent = 'a link';
    a.style.cssText = 'position:fixed;left:0;top:0;width:200px;height:100px;display:block';
    // The reader turns a click into a message; the navigation itself never happens.
    a.addEventListener('click', (e) => { e.preventDefault(); post({type: 'link-clicked'}); });
    document.body.appendChild(a);
    post({type: 'link-ready'});
  } else if (m.type === 'menus') {
    const cancelled = (event) => { document.body.dispatchEvent(event); return event.defaultPrevented; };
    const key = (init) =>
        cancelled(new KeyboardEvent('keydown', {bubbles: true, cancelable: true, ...init}));
    post({type: 'menus',
          menu: cancelled(new MouseEvent('contextmenu', {bubbles: true, cancelable: true})),
          f12: key({key: 'F12'}), inspect: key({key: 'i', ctrlKey: true, shiftKey: true}),
          console: key({key: 'J', ctrlKey: true, shiftKey: true}), letter: key({key: 'a'}),
          copy: key({key: 'c', ctrlKey: true})});
  }
});
post({type: 'ready', shim: typeof window.__tarnleafHostPost});
)JS";

// Stores each callback's data in order of arrival, for the tests to poll from RunUntil. sources
// and messages grow together, so the same index in both belongs to one message. Requests are
// answered from assets, the test's temporary directory.
class RecordingClient final : public WebViewClient {
public:
    void OnWebMessage(std::string_view sourceUri, std::string_view json) override {
        sources.emplace_back(sourceUri);
        messages.emplace_back(json);
    }
    void OnProcessFailed(ProcessFailure failure) override { failures.push_back(failure); }
    ResourceResponse OnWebResourceRequested(std::string_view method,
                                            std::string_view uri) override {
        requests.emplace_back(uri);
        // The test page needs only its two files from assets, so a default-constructed package is
        // enough here.
        ServedPackage none;
        return HandleResourceRequest(method, uri, assets, PackageRequestState{none, 0, 0});
    }
    bool OnNavigationStarting(std::string_view uri) override {
        navigations.emplace_back(uri);
        return uri.starts_with("https://tarnleaf.invalid/test.html");
    }

    // The type of every message, read the way the host reads them.
    std::vector<std::string> Types() const {
        std::vector<std::string> types;
        for (const auto& text : messages) {
            const auto message = ReadWebMessage(text);
            const auto type = message ? ReadString(*message, "type") : std::nullopt;
            types.emplace_back(type ? std::string(*type) : "<unreadable>");
        }
        return types;
    }
    // Searches from the newest message back, so for a repeated type the latest one is returned;
    // nullopt if no readable message has that type.
    std::optional<BridgeMessage> Last(std::string_view type) const {
        for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
            auto message = ReadWebMessage(*it);
            if (message && ReadString(*message, "type") == type) return message;
        }
        return std::nullopt;
    }
    // Reads the whole record again at each call, so it can serve directly as a RunUntil condition
    // while messages are still arriving.
    std::size_t Count(std::string_view type) const {
        std::size_t n = 0;
        for (const auto& t : Types())
            n += t == type ? 1 : 0;
        return n;
    }

    fs::path assets;
    std::vector<std::string> sources;
    std::vector<std::string> messages;
    std::vector<ProcessFailure> failures;
    std::vector<std::string> requests;
    std::vector<std::string> navigations;
};

// Processes whose process group is `group`.
std::vector<pid_t> GroupMembers(pid_t group) {
    std::vector<pid_t> members;
    for (const auto& entry : fs::directory_iterator("/proc")) {
        const std::string name = entry.path().filename().string();
        // /proc also holds entries such as self and meminfo; only names made up of digits are
        // processes.
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::istringstream stat(tarnleaf::testing::readProcFile(entry.path() / "stat"));
        std::string line;
        // A process can vanish between the directory listing and this read; with no line to parse
        // it is no member.
        if (!std::getline(stat, line)) continue;
        // The command name stands in parentheses and may itself contain spaces or a ')', so the
        // fields are counted from the last one: "12 (a) b) S 1 77" leaves "S 1 77", which is state
        // S, parent 1 and group 77.
        const std::size_t close = line.rfind(')');
        if (close == std::string::npos) continue;
        std::istringstream fields(line.substr(close + 2));
        std::string state;
        long parent = 0;
        long pgrp = 0;
        fields >> state >> parent >> pgrp;
        // A zombie has already exited and only waits to be reaped, so it is not counted as
        // running.
        if (pgrp == group && state != "Z") members.push_back(static_cast<pid_t>(std::stol(name)));
    }
    return members;
}

// The kernel separates the arguments with NUL bytes, not spaces. A substring search for a single
// argument works on the text as it is.
std::string CommandLineOf(pid_t pid) {
    return tarnleaf::testing::readProcFile("/proc/" + std::to_string(pid) + "/cmdline");
}

// Proportional set size of the whole browser tree, in KiB.
std::uint64_t TreePssKiB(pid_t group) {
    std::uint64_t total = 0;
    // Proportional size splits each shared page among the processes that map it, so adding up the
    // tree does not count shared memory several times, as adding up resident sizes would.
    for (pid_t pid : GroupMembers(group)) {
        std::istringstream rollup(
            tarnleaf::testing::readProcFile("/proc/" + std::to_string(pid) + "/smaps_rollup"));
        std::string key;
        std::uint64_t value = 0;
        std::string unit;
        while (rollup >> key) {
            if (key == "Pss:") {
                rollup >> value >> unit;
                total += value;
                break;
            }
            // Drops the rest of the line, so that the next key is read from the start of a line;
            // the address range at the top of the file is passed over the same way. unit is just a
            // scratch string here.
            std::getline(rollup, unit);
        }
    }
    return total;
}

// Gives each test its own directory, client and view. Handlers queued on io run only while
// RunUntil drives it, so a test must wait through RunUntil and not by sleeping, or nothing moves
// on. view holds on to io and client and is therefore declared after both.
class ChromiumWebViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (::access(kBrowser, X_OK) != 0) GTEST_SKIP() << "Chromium is not installed";
        // mkdtemp writes the final name over the X's, so the pattern has to be a writable array.
        char pattern[] = "/tmp/tarnleaf-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        client.assets = root;
        std::ofstream(root / "test.html") << kTestPage;
        std::ofstream(root / "test.js") << kTestScript;
    }
    void TearDown() override {
        if (view) {
            // Fetched before Close, because the group is still needed for the check once the
            // browser is gone. The browser's pid serves as the id of its process group as well.
            const pid_t group = view->BrowserPid();
            view->Close();
            if (group > 0) {
                // Close kills the whole group, but a killed helper takes a moment to exit on a
                // loaded machine; one that is still there after that has escaped the kill.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(3);
                while (!GroupMembers(group).empty() &&
                       std::chrono::steady_clock::now() < deadline) {
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
                }
                EXPECT_TRUE(GroupMembers(group).empty()) << "browser processes outlived Close";
            }
        }
        view.reset();
        std::error_code ignored;
        // root is still empty when SetUp skipped before making the directory, since GoogleTest
        // runs TearDown after a skip too.
        if (!root.empty()) fs::remove_all(root, ignored);
    }

    ChromiumOptions Options() const {
        ChromiumOptions options;
        options.executable = kBrowser;
        options.additionalArguments = AdditionalBrowserArguments(std::nullopt);
        // Chromium refuses to start as root with its sandbox on; this flag makes
        // ChromiumCommandLine add --no-sandbox, which the command-line test checks.
        options.runningAsRoot = ::geteuid() == 0;
        options.readerOrigin = std::string(kReaderOrigin);
        return options;
    }

    // Runs io in slices of 10 ms and tests the condition between them, so a change is noticed
    // about one slice late at most. The condition is tested before the deadline, so one that
    // already holds succeeds whatever the limit. With a condition that is always false this is a
    // plain wait during which handlers keep running.
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = Clock::now() + limit;
        while (!done()) {
            if (Clock::now() >= deadline) return false;
            // run_for leaves the context stopped when it runs out of work, and a stopped context
            // returns at once from the next run, turning this loop into a busy wait that handles
            // nothing.
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    // Starts the browser and opens the test page; true once it posted "ready".
    bool StartAndLoad() {
        view = std::make_unique<ChromiumWebView>(io, client, Options());
        // A status left over from an earlier start would end the wait below before this browser
        // had answered.
        status.reset();
        // A true result only says that the start is under way; whether the browser came up arrives
        // later through the callback, while RunUntil drives io.
        if (!view->Start([this](WebViewCreateStatus s) { status = s; })) return false;
        if (!RunUntil([this] { return status.has_value(); }, std::chrono::seconds(20))) {
            return false;
        }
        if (*status != WebViewCreateStatus::Created) return false;
        view->Navigate("https://tarnleaf.invalid/test.html?lang=en");
        return RunUntil([this] { return client.Count("ready") >= 1; }, std::chrono::seconds(20));
    }

    void Post(const std::string& json) { view->PostWebMessageAsJson(json); }

    asio::io_context io;
    RecordingClient client;
    std::unique_ptr<ChromiumWebView> view;
    std::optional<WebViewCreateStatus> status;
    fs::path root;
};

TEST(ChromiumCommandLine, ProfilesAndSandbox) {
    EXPECT_TRUE(AdditionalBrowserArguments(std::string("plain")).empty());
    const auto standard = AdditionalBrowserArguments(std::nullopt);
    EXPECT_EQ(AdditionalBrowserArguments(std::string("")), standard);
    // Profile names are matched with their case, so "GPU" is not "gpu" and gets the standard list.
    EXPECT_EQ(AdditionalBrowserArguments(std::string("GPU")), standard);
    EXPECT_EQ(standard,
              (std::vector<std::string>{
                  "--disable-background-networking", "--disable-component-update", "--disable-sync",
                  "--no-first-run", "--disk-cache-size=1048576", "--media-cache-size=1048576",
                  "--disable-gpu", "--disable-software-rasterizer",
                  "--enable-features=NetworkServiceInProcess2"}));
    const auto gpu = AdditionalBrowserArguments(std::string("gpu"));
    // The nine standard arguments less the two that turn off GPU and software rendering leave
    // seven.
    EXPECT_EQ(gpu.size(), 7U);
    for (const auto& arg : gpu) {
        EXPECT_NE(arg, "--disable-gpu");
        EXPECT_NE(arg, "--disable-software-rasterizer");
    }

    ChromiumOptions options;
    options.additionalArguments = {"--x"};
    auto argv = ChromiumCommandLine(options, "/tmp/p");
    // No executable was set above, so this is the default that ChromiumOptions brings along.
    EXPECT_EQ(argv.front(), "/usr/lib/chromium/chromium");
    // An app window: a tabbed one would start the address bar's pages as well.
    EXPECT_EQ(argv.back(), "--app=data:text/html,");
    const auto has = [&argv](std::string_view arg) {
        return std::find(argv.begin(), argv.end(), arg) != argv.end();
    };
    EXPECT_TRUE(has("--headless"));
    EXPECT_TRUE(has("--remote-debugging-pipe"));
    EXPECT_TRUE(has("--user-data-dir=/tmp/p"));
    EXPECT_TRUE(has("--disable-breakpad"));
    EXPECT_TRUE(has("--x"));
    // runningAsRoot is off by default, and without it neither of the two root switches may appear.
    EXPECT_FALSE(has("--no-sandbox"));
    EXPECT_FALSE(has("--test-type"));
    options.runningAsRoot = true;
    options.headless = false;
    argv = ChromiumCommandLine(options, "/tmp/p");
    EXPECT_TRUE(std::find(argv.begin(), argv.end(), "--no-sandbox") != argv.end());
    // Without it a root window carries the browser's warning bar about --no-sandbox.
    EXPECT_TRUE(std::find(argv.begin(), argv.end(), "--test-type") != argv.end());
    EXPECT_TRUE(std::find(argv.begin(), argv.end(), "--headless") == argv.end());
    // A window opens on a plain page in the theme's colour, never on the reader's address.
    options.windowBackground = Argb{255, 14, 13, 11};
    options.windowWidth = 1120;
    options.windowHeight = 820;
    argv = ChromiumCommandLine(options, "/tmp/p");
    // The colour's parts in hexadecimal are 14 = 0e, 13 = 0d and 11 = 0b, hence 0e0d0b; alpha is
    // left out. The '#' is written as %23 because a bare one would start the URL's fragment and
    // cut the page off there. With a window, two more arguments follow --app, so the last three
    // are compared.
    EXPECT_EQ(
        std::vector<std::string>(argv.end() - 3, argv.end()),
        (std::vector<std::string>{"--app=data:text/html,<html style='background:%230e0d0b'></html>",
                                  "--class=tarnleaf", "--window-size=1120,820"}));
    EXPECT_TRUE(std::find(argv.begin(), argv.end(), "about:blank") == argv.end());
}

TEST(ChromiumCommandLine, EveryNameButTheReadersResolvesToNothing) {
    ChromiumOptions options;
    options.readerOrigin = "https://tarnleaf.invalid";
    const auto argv = ChromiumCommandLine(options, "/tmp/p");
    for (const std::string_view arg :
         {"--host-resolver-rules=MAP * ~NOTFOUND , EXCLUDE tarnleaf.invalid",
          "--proxy-server=127.0.0.1:9", "--proxy-bypass-list=<-loopback>",
          "--dns-prefetch-disable"}) {
        EXPECT_NE(std::find(argv.begin(), argv.end(), arg), argv.end()) << arg;
    }
    EXPECT_EQ(NetworkLockdownArguments("").front(), "--host-resolver-rules=MAP * ~NOTFOUND");
}

TEST(AppendBase64, KnownVectors) {
    // Lengths of one to six cover each remainder modulo three: one byte left over ends in "==",
    // two in "=". The last case uses bytes outside ASCII: FF 00 FE splits into the six-bit values
    // 63, 48, 3 and 62, which are '/', 'w', 'D' and '+'. Its explicit length keeps the zero byte
    // from ending the string early.
    const std::pair<std::string, std::string> cases[] = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {std::string("\xFF\x00\xFE", 3), "/wD+"},
    };
    for (const auto& [in, out] : cases) {
        // AppendBase64 adds to what the string already holds, so each case starts with a fresh
        // one.
        std::string encoded;
        AppendBase64(encoded, in);
        EXPECT_EQ(encoded, out);
    }
}

// All steps share one page and one client record, so their order matters. The last step waits for
// the second "ready", which holds only if no step before it reloads the page.
TEST_F(ChromiumWebViewTest, PageTalksToHostAndStaysLockedIn) {
    const auto started = Clock::now();
    ASSERT_TRUE(StartAndLoad()) << "no ready from the test page";
    const auto readyMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
    const std::uint64_t pssKiB = TreePssKiB(view->BrowserPid());
    // Both figures go into the test report and the output without a limit to pass, as they depend
    // on the machine and its load.
    RecordProperty("ready_ms", static_cast<int>(readyMs));
    RecordProperty("browser_tree_pss_kib", static_cast<int>(pssKiB));
    std::printf("browser start to ready: %lld ms; browser tree PSS: %llu KiB\n",
                static_cast<long long>(readyMs), static_cast<unsigned long long>(pssKiB));

    // The shim hid the raw binding from the page and names the reader as the source.
    const auto ready = client.Last("ready");
    ASSERT_TRUE(ready);
    // The page posted typeof of the raw binding's name, and that yields "undefined" for a name
    // that does not exist.
    EXPECT_EQ(ReadString(*ready, "shim"), "undefined");
    EXPECT_EQ(client.sources.front(), "https://tarnleaf.invalid/test.html?lang=en");
    EXPECT_NE(std::find(client.requests.begin(), client.requests.end(),
                        "https://tarnleaf.invalid/test.js"),
              client.requests.end());

    Post(R"({"type":"render","tab":4,"generation":2})");
    ASSERT_TRUE(RunUntil([this] { return client.Count("rendered") == 1; }, kPatience));
    const auto rendered = client.Last("rendered");
    // The page posted JSON text as a string, so the message is JSON inside a JSON string.
    // ReadWebMessage has to undo both layers for these ids to come out.
    EXPECT_EQ(ReadId(*rendered, "tab"), 4U);
    EXPECT_EQ(ReadId(*rendered, "generation"), 2U);
    EXPECT_EQ(client.messages.back().front(), '"');  // it arrived as a posted string

    // A top-level navigation elsewhere is asked about, refused, and the page stays.
    Post(R"({"type":"leave"})");
    // The page answers 700 ms after it set location. Had the navigation gone through, the script
    // and its timer would be gone and this wait would run out.
    ASSERT_TRUE(RunUntil([this] { return client.Count("stayed") == 1; }, kPatience));
    EXPECT_EQ(ReadString(*client.Last("stayed"), "href"),
              "https://tarnleaf.invalid/test.html?lang=en");
    EXPECT_NE(std::find(client.navigations.begin(), client.navigations.end(),
                        "https://example.invalid/elsewhere.html"),
              client.navigations.end());

    // window.open opens nothing that stays.
    Post(R"({"type":"popup"})");
    ASSERT_TRUE(RunUntil([this] { return client.Count("popup") == 1; }, kPatience));
    // The page looks a second after the call, and reports false both when window.open returned
    // null and when the window was closed again in the meantime.
    EXPECT_EQ(ReadBool(*client.Last("popup"), "open"), false);

    // No browser context menu or developer-tools keys; other keys reach the page as they are.
    Post(R"({"type":"menus"})");
    ASSERT_TRUE(RunUntil([this] { return client.Count("menus") == 1; }, kPatience));
    const auto menus = *client.Last("menus");
    // The page sends itself these events and reports whether their default action was cancelled.
    // Its own script has no listener that cancels them, so true must come from what the host added
    // to the page.
    EXPECT_EQ(ReadBool(menus, "menu"), true);
    EXPECT_EQ(ReadBool(menus, "f12"), true);
    EXPECT_EQ(ReadBool(menus, "inspect"), true);
    EXPECT_EQ(ReadBool(menus, "console"), true);
    EXPECT_EQ(ReadBool(menus, "letter"), false);
    EXPECT_EQ(ReadBool(menus, "copy"), false);

    // An off-origin image and fetch never reach the network.
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    int connections = 0;
    asio::ip::tcp::socket peer(io);
    // Port 0 lets the system choose a free port. This listener stands in for the network: one
    // successful accept means that a request left the browser.
    acceptor.async_accept(peer, [&connections](const std::error_code& error) {
        if (!error) ++connections;
    });
    const std::string url =
        "http://127.0.0.1:" + std::to_string(acceptor.local_endpoint().port()) + "/x.png";
    Post(R"({"type":"image","url":")" + url + "\"}");
    ASSERT_TRUE(RunUntil([this] { return client.Count("image") == 1; }, kPatience));
    // The image must fail with its error event; the fetch beside it drops its own error, so only
    // the listener would reveal it.
    EXPECT_EQ(ReadBool(*client.Last("image"), "loaded"), false);
    // Keeps io running a little longer, so that a late connection would still be accepted and
    // counted. The false result is expected.
    RunUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(connections, 0);
    // The client was not asked for this address either, so the refusal comes before
    // OnWebResourceRequested.
    EXPECT_EQ(std::find(client.requests.begin(), client.requests.end(), url),
              client.requests.end());

    // Every permission is denied up front.
    Post(R"({"type":"permissions"})");
    ASSERT_TRUE(RunUntil([this] { return client.Count("permissions") == 1; }, kPatience));
    // The answers are joined in the order asked: geolocation, notifications, camera,
    // clipboard-read. A query that fails gives "error" instead, so a permission name unknown to
    // the browser would show up here.
    EXPECT_EQ(ReadString(*client.Last("permissions"), "states"), "denied,denied,denied,denied");

    // A frame inside the page has neither the raw binding nor a shim of its own.
    Post(R"({"type":"frame"})");
    ASSERT_TRUE(RunUntil([this] { return client.Count("frame-done") == 1; }, kPatience));
    // The frame tries both ways to post as soon as it loads, and "frame-done" follows 500 ms after
    // it was added, so a message that got through would already be in the record.
    EXPECT_EQ(client.Count("from-frame"), 0U);

    // A navigation that makes no request (a blob: URL) lands, and the reader is brought back.
    Post(R"({"type":"blob"})");
    // The blob page does not contain the test script, so a second "ready" can only come from the
    // test page being loaded again.
    ASSERT_TRUE(RunUntil([this] { return client.Count("ready") == 2; }, kPatience))
        << ::testing::PrintToString(client.navigations) << ::testing::PrintToString(client.Types());
    EXPECT_EQ(client.sources.back(), "https://tarnleaf.invalid/test.html?lang=en");
    EXPECT_TRUE(client.failures.empty());
}

// Chromium connects ahead to a link's host while the pointer rests on it or presses it, before
// any request exists for the interception to refuse; the browser's switches must stop that.
TEST_F(ChromiumWebViewTest, HoverPressAndReleaseOnALinkOpenNoConnection) {
    ASSERT_TRUE(StartAndLoad()) << "no ready from the test page";
    asio::ip::tcp::acceptor acceptor(io, {asio::ip::make_address("127.0.0.1"), 0});
    int connections = 0;
    asio::ip::tcp::socket peer(io);
    // A std::function, so that the handler can start the next accept by name; a single accept
    // would stop counting after the first connection.
    std::function<void()> accept = [&] {
        acceptor.async_accept(peer, [&](const std::error_code& error) {
            // Destroying the acceptor ends the pending accept with an error. The locals captured
            // here may be gone by then, so the handler leaves before touching them.
            if (error) return;
            ++connections;
            // The same socket takes each connection in turn, and it must be closed before another
            // can be accepted into it.
            peer.close();
            accept();
        });
    };
    accept();
    // A name as well as an address: a name that resolved would lead to the listener too.
    const std::string port = std::to_string(acceptor.local_endpoint().port());
    for (const std::string host : {"127.0.0.1", "localhost"}) {
        // The record runs on through both rounds, so each round waits for the counts to grow past
        // where they stood at its start.
        const std::size_t clicksBefore = client.Count("link-clicked");
        const std::size_t readyBefore = client.Count("link-ready");
        Post(R"({"type":"link","url":"http://)" + host + ":" + port + R"(/seen"})");
        ASSERT_TRUE(RunUntil([&] { return client.Count("link-ready") > readyBefore; }, kPatience));
        int acknowledged = 0;
        const auto step = [&](const char* type) {
            // The point 60, 40 lies within the link, which the page pins to the top left corner at
            // 200 by 100 pixels. In the second round the new link covers the first.
            view->DispatchMouse(type, 60, 40, [&acknowledged](bool ok) { acknowledged += ok; });
            // Each stage gets 400 ms of its own, enough time for a connection made ahead of the
            // click to reach the listener.
            RunUntil([] { return false; }, std::chrono::milliseconds(400));
        };
        step("mouseMoved");
        step("mousePressed");
        step("mouseReleased");
        EXPECT_EQ(acknowledged, 3) << host;
        // The click proves that the pointer really was on the link; without it, zero connections
        // would show nothing.
        ASSERT_TRUE(
            RunUntil([&] { return client.Count("link-clicked") > clicksBefore; }, kPatience))
            << host;
        RunUntil([] { return false; }, std::chrono::milliseconds(500));
        EXPECT_EQ(connections, 0) << host;
    }
}

TEST_F(ChromiumWebViewTest, RendererAndBrowserCrashesAreReported) {
    ASSERT_TRUE(StartAndLoad());
    const pid_t group = view->BrowserPid();
    // The group also holds the browser itself and its other helpers. Only renderers are picked, as
    // killing the main process would be reported as BrowserExited instead.
    std::vector<pid_t> renderers;
    for (pid_t pid : GroupMembers(group)) {
        if (CommandLineOf(pid).find("--type=renderer") != std::string::npos) {
            renderers.push_back(pid);
        }
    }
    ASSERT_FALSE(renderers.empty());
    for (pid_t pid : renderers)
        ::kill(pid, SIGKILL);
    ASSERT_TRUE(RunUntil([this] { return !client.failures.empty(); }, kPatience));
    EXPECT_EQ(client.failures.front(), ProcessFailure::RenderExited);
    // The host's answer to a dead renderer: navigate again; the page comes back.
    view->Navigate("https://tarnleaf.invalid/test.html?lang=en");
    ASSERT_TRUE(RunUntil([this] { return client.Count("ready") == 2; }, std::chrono::seconds(10)));
    // One report in all, however many renderers were killed above, and none for the reload.
    EXPECT_EQ(client.failures.size(), 1U);

    ::kill(group, SIGKILL);
    // kill with a positive number signals that one process, here the browser's main one, and not
    // its group. The helpers are thus left to be cleared up, which the last check waits for.
    ASSERT_TRUE(RunUntil([this] { return client.failures.size() == 2; }, kPatience));
    EXPECT_EQ(client.failures.back(), ProcessFailure::BrowserExited);
    // Nothing of the browser is left once its death was reported.
    EXPECT_TRUE(RunUntil([group] { return GroupMembers(group).empty(); }, std::chrono::seconds(3)));
}

// A browser on the DevTools pipe that answers every command at once except Fetch.enable, whose
// answer it holds back: until the page has been attached when auto-attach is asked for first,
// as a real browser may (it answers only once interception is set up), else for 300 ms.
constexpr char kLateInterceptionBrowser[] = R"(#!/usr/bin/env python3
import json, os, select, time
buffer, late, deadline = b"", None, 0.0
def send(message):
    os.write(4, json.dumps(message).encode() + b"\0")
while True:
    wait = None if late is None else max(0.0, deadline - time.monotonic())
    if not select.select([3], [], [], wait)[0]:
        send(late)
        late = None
        continue
    chunk = os.read(3, 65536)
    if not chunk:
        break
    buffer += chunk
    while b"\0" in buffer:
        raw, buffer = buffer.split(b"\0", 1)
        command = json.loads(raw)
        reply = {"id": command["id"], "result": {}}
        if "sessionId" in command:
            reply["sessionId"] = command["sessionId"]
        if command.get("method") == "Fetch.enable":
            late, deadline = reply, time.monotonic() + 0.3
            continue
        send(reply)
        if command.get("method") == "Target.setAutoAttach":
            send({"method": "Target.attachedToTarget", "params": {"sessionId": "S1",
                  "targetInfo": {"targetId": "T1", "type": "page", "url": "about:blank"},
                  "waitingForDebugger": True}})
            if late is not None:
                send(late)
                late = None
)";

// Chromium 150 attached the first page before it answered Fetch.enable in about one start of
// ten; taken for a stray page then, it was closed and the viewer waited for a page forever.
TEST_F(ChromiumWebViewTest, PageAttachedBeforeInterceptionIsAnsweredIsStillThePage) {
    if (::access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 is not installed";
    const fs::path browser = root / "late-interception-browser";
    std::ofstream(browser) << kLateInterceptionBrowser;
    // The view runs this path as a program, so the script needs the execute bit; its first line
    // then hands it to python3.
    fs::permissions(browser, fs::perms::owner_all);
    ChromiumOptions options = Options();
    options.executable = browser;
    view = std::make_unique<ChromiumWebView>(io, client, options);
    ASSERT_TRUE(view->Start([this](WebViewCreateStatus s) { status = s; }));
    ASSERT_TRUE(RunUntil([this] { return status.has_value(); }, std::chrono::seconds(10)));
    EXPECT_EQ(*status, WebViewCreateStatus::Created);
}

TEST_F(ChromiumWebViewTest, MissingBrowserIsReportedAsMissingRuntime) {
    ChromiumOptions options = Options();
    options.executable = root / "no-such-browser";
    view = std::make_unique<ChromiumWebView>(io, client, options);
    // Start returns true even without the program; the failure arrives through the callback, just
    // as success does.
    ASSERT_TRUE(view->Start([this](WebViewCreateStatus s) { status = s; }));
    ASSERT_TRUE(RunUntil([this] { return status.has_value(); }, std::chrono::seconds(2)));
    EXPECT_EQ(*status, WebViewCreateStatus::RuntimeMissing);
}

}  // namespace
}  // namespace tarnleaf::viewer
