// The update check: tag and release rules, install sources, the fetch against a loopback HTTP
// server, and the application's schedule, switch and dismissal on the fake platform.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "captured_fd.h"
#include "platform/fake/fake_platform.h"
#include "platform/linux/curl_http_client.h"
#include "tarnleaf_app.h"
#include "timing_trace.h"
#include "update_check.h"

namespace tarnleaf::viewer {
namespace {

using Args = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr std::string_view kSource = "https://tarnleaf.invalid/reader.html?lang=en";
// Tests fill and read this key directly, while the application reaches it through the
// --update-check-store argument.
constexpr std::string_view kStoreKey = "Software\\Tarnleaf-tests\\updates";
// Passed to the application as its current time in seconds, which makes the stored stamp exact and
// lets the schedule tests count from a fixed point.
constexpr std::int64_t kNow = 1700000000;

// The flags are raw JSON members, so a case can leave one out or give it the wrong type. Neither
// argument is escaped.
std::string ReleaseBody(std::string_view tag,
                        std::string_view flags = R"("draft":false,"prerelease":false)") {
    return R"({"url":"https://api.github.invalid/1","tag_name":")" + std::string(tag) + R"(",)" +
           std::string(flags) + R"(,"assets":[{"name":"Tarnleaf.zip","size":1}]})";
}

// A release answer padded with trailing whitespace to exactly `size` bytes.
std::string ReleaseBodyOfSize(std::string_view tag, std::size_t size) {
    std::string body = ReleaseBody(tag);
    // Whitespace after a JSON value is legal, so the padded answer still parses and size alone
    // decides whether it is accepted. A size below the unpadded length would cut the JSON off
    // instead.
    body.resize(size, ' ');
    return body;
}

// Extra headers go in as they stand, so each must end with its own CRLF. Content-Length is taken
// from the body and is therefore truthful even for an oversized one.
std::string HttpResponse(std::string_view statusLine, std::string_view body,
                         std::string_view extraHeaders = {}) {
    std::string response = "HTTP/1.1 " + std::string(statusLine) + "\r\n";
    response += "Content-Type: application/json\r\n";
    response += extraHeaders;
    response += "Content-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n";
    response += body;
    return response;
}

// A one-connection-at-a-time HTTP server on 127.0.0.1 that records each request's head and
// answers with a canned response, optionally held back until the test releases it.
class LoopbackServer {
public:
    // Binding to port 0 lets the kernel choose a free port, which getsockname then reads back. If
    // a step fails, the port stays 0 and no thread starts, so tests check Port() before they use
    // the server.
    LoopbackServer() {
        listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        if (listener_ < 0 ||
            ::bind(listener_, reinterpret_cast<sockaddr*>(&address), length) != 0 ||
            ::listen(listener_, 8) != 0 ||
            ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            return;
        }
        port_ = ntohs(address.sin_port);
        // Started in the constructor body, when the mutex and condition variables already exist.
        // They are declared after the thread, so starting it from a member initializer would let
        // Serve run before them.
        thread_ = std::thread([this] { Serve(); });
    }
    // The hold is lifted along with setting the stop flag, because Handle waits only on the hold
    // and would otherwise block the join forever. The listener is closed after the join, so the
    // thread never polls a closed descriptor.
    ~LoopbackServer() {
        {
            const std::lock_guard lock(mutex_);
            stop_ = true;
            held_ = false;
        }
        released_.notify_all();
        if (thread_.joinable()) thread_.join();
        if (listener_ >= 0) ::close(listener_);
    }
    LoopbackServer(const LoopbackServer&) = delete;
    LoopbackServer& operator=(const LoopbackServer&) = delete;

    int Port() const { return port_; }
    std::string Url(std::string_view path = "/releases/latest") const {
        return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
    }
    // The response is not used up by a request: it serves later ones too until the next call
    // replaces it. A held response goes out after Release.
    void Answer(std::string response, bool hold = false) {
        const std::lock_guard lock(mutex_);
        response_ = std::move(response);
        held_ = hold;
    }
    void Release() {
        {
            const std::lock_guard lock(mutex_);
            held_ = false;
        }
        released_.notify_all();
    }
    // Waits until a request arrived; false after `timeout`.
    bool WaitForRequest(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        return requestArrived_.wait_for(lock, timeout, [this] { return !requests_.empty(); });
    }
    // Waits until an answer was sent in full; false after `timeout`.
    bool WaitForAnswer(std::chrono::milliseconds timeout = 20s) {
        std::unique_lock lock(mutex_);
        return answerSent_.wait_for(lock, timeout, [this] { return answered_; });
    }
    // Returns a copy made under the lock, since the server thread may append while the test looks
    // at the list.
    std::vector<std::string> Requests() {
        const std::lock_guard lock(mutex_);
        return requests_;
    }
    std::vector<std::string> RequestLines() {
        std::vector<std::string> lines;
        // Handle stores a head only once it contains a blank line, so the search for the first
        // CRLF succeeds.
        for (const auto& request : Requests())
            lines.push_back(request.substr(0, request.find("\r\n")));
        return lines;
    }

private:
    void Serve() {
        for (;;) {
            {
                const std::lock_guard lock(mutex_);
                if (stop_) return;
            }
            pollfd waiting{listener_, POLLIN, 0};
            // The 50 ms limit lets the loop come back to the stop flag when nobody connects; a
            // blocking accept would keep the destructor waiting.
            if (::poll(&waiting, 1, 50) <= 0) continue;
            const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (client < 0) continue;
            Handle(client);
            ::close(client);
        }
    }

    // Reads up to the blank line that ends the headers, which is the whole request for a GET
    // without a body. A client that sends nothing for five seconds or closes early is dropped
    // without being recorded.
    void Handle(int client) {
        std::string head;
        char buffer[4096];
        while (head.find("\r\n\r\n") == std::string::npos) {
            pollfd readable{client, POLLIN, 0};
            if (::poll(&readable, 1, 5000) <= 0) return;
            const ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) return;
            head.append(buffer, static_cast<std::size_t>(got));
        }
        std::string response;
        {
            std::unique_lock lock(mutex_);
            // Recorded before the hold, so WaitForRequest can return while the client is still
            // waiting. Tests use that gap to change the application's state in the middle of a
            // request.
            requests_.push_back(head);
            requestArrived_.notify_all();
            // Waiting gives up the mutex, so Answer and Release can get in. The response is copied
            // only afterwards, so an answer replaced during the hold is the one sent.
            released_.wait(lock, [this] { return !held_; });
            if (stop_) return;
            response = response_;
        }
        std::size_t sent = 0;
        while (sent < response.size()) {
            // A send may take only part of the data, which matters for the 1 MiB bodies.
            // MSG_NOSIGNAL turns a closed connection into an error return; otherwise SIGPIPE would
            // end the test process.
            const ssize_t wrote =
                ::send(client, response.data() + sent, response.size() - sent, MSG_NOSIGNAL);
            if (wrote <= 0) return;  // the client gave up, as it should past the cap
            sent += static_cast<std::size_t>(wrote);
        }
        ::shutdown(client, SHUT_WR);
        // Reached only after the last byte was handed to the socket, so an answer broken off by
        // the client does not count as sent.
        const std::lock_guard lock(mutex_);
        answered_ = true;
        answerSent_.notify_all();
    }

    int listener_ = -1;
    int port_ = 0;
    std::thread thread_;
    std::mutex mutex_;
    std::condition_variable released_;
    std::condition_variable requestArrived_;
    std::condition_variable answerSent_;
    bool stop_ = false;
    // Never set back, so it tells that some answer was completed during the server's life, not
    // which one.
    bool answered_ = false;
    bool held_ = false;
    std::string response_;
    // Never cleared, which lets a test count requests over several application runs.
    std::vector<std::string> requests_;
};

// ---------------------------------------------------------------------------------------------
// Tags and release answers.

struct TagCase {
    std::string_view text;
    // Empty when the text must be refused.
    std::optional<ReleaseVersion> version;
};

TEST(UpdateRelease, ParseReleaseVersionTakesOnlyThreePlainComponents) {
    // A component has one to five digits and no leading zero unless it is just "0": 99999 passes,
    // while 100000 and "06" do not. One leading v or V is allowed; spaces, signs and suffixes are
    // not.
    const TagCase cases[] = {
        {"0.6.0", ReleaseVersion{0, 6, 0}},
        {"v0.6.0", ReleaseVersion{0, 6, 0}},
        {"V10.20.30", ReleaseVersion{10, 20, 30}},
        {"99999.0.99999", ReleaseVersion{99999, 0, 99999}},
        {"0.6", std::nullopt},
        {"0.6.0-beta", std::nullopt},
        {"00.6.0", std::nullopt},
        {"0.06.0", std::nullopt},
        {"0.6.0.1", std::nullopt},
        {"0.100000.0", std::nullopt},
        {"", std::nullopt},
        {"v", std::nullopt},
        {"vv0.6.0", std::nullopt},
        {"0..6", std::nullopt},
        {"0.6.", std::nullopt},
        {".0.6", std::nullopt},
        {" 0.6.0", std::nullopt},
        {"0.6.0 ", std::nullopt},
        {"+1.0.0", std::nullopt},
        {"1.-0.0", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ParseReleaseVersion(c.text), c.version);
    }
    EXPECT_EQ(ReleaseVersionText({0, 6, 0}), "0.6.0");
    EXPECT_EQ(ReleaseVersionText({12, 0, 99999}), "12.0.99999");
}

struct ReleaseCase {
    const char* what;
    std::string body;
    // The version as plain text without a leading v, or empty when nothing may be announced.
    std::optional<std::string> found;
};

TEST(UpdateRelease, EvaluateReleaseNamesOnlyANewerStableRelease) {
    // An answer counts only if it is an object with a string tag, if both flags are present and
    // literally false, and if the tag is newer than the running version. The size limit is
    // inclusive: 1048576 bytes pass and 1048577 do not, though both bodies hold the same release.
    const ReleaseCase cases[] = {
        {"newer", ReleaseBody("0.6.0"), "0.6.0"},
        {"newer with a v", ReleaseBody("v0.6.0"), "0.6.0"},
        {"newer major", ReleaseBody("1.0.0"), "1.0.0"},
        {"newer patch", ReleaseBody("0.5.1"), "0.5.1"},
        {"the same", ReleaseBody("0.5.0"), std::nullopt},
        {"older", ReleaseBody("0.4.9"), std::nullopt},
        {"two components", ReleaseBody("0.6"), std::nullopt},
        {"pre-release suffix", ReleaseBody("0.6.0-beta"), std::nullopt},
        {"leading zero", ReleaseBody("00.6.0"), std::nullopt},
        {"four components", ReleaseBody("0.6.0.1"), std::nullopt},
        {"six digits", ReleaseBody("0.100000.0"), std::nullopt},
        {"prerelease true", ReleaseBody("0.6.0", R"("draft":false,"prerelease":true)"),
         std::nullopt},
        {"draft true", ReleaseBody("0.6.0", R"("draft":true,"prerelease":false)"), std::nullopt},
        {"draft missing", ReleaseBody("0.6.0", R"("prerelease":false)"), std::nullopt},
        {"prerelease missing", ReleaseBody("0.6.0", R"("draft":false)"), std::nullopt},
        {"draft as a string", ReleaseBody("0.6.0", R"("draft":"false","prerelease":false)"),
         std::nullopt},
        {"prerelease null", ReleaseBody("0.6.0", R"("draft":false,"prerelease":null)"),
         std::nullopt},
        {"tag as a number", R"({"tag_name":6,"draft":false,"prerelease":false})", std::nullopt},
        {"tag missing", R"({"draft":false,"prerelease":false})", std::nullopt},
        {"later tag wins",
         R"({"tag_name":"0.4.0","draft":false,"prerelease":false,"tag_name":"0.7.0"})", "0.7.0"},
        {"array, not an object", "[" + ReleaseBody("0.6.0") + "]", std::nullopt},
        // A number no double holds makes the whole answer unreadable, never the viewer end.
        {"number beyond a double",
         R"({"tag_name":"0.6.0","draft":false,"prerelease":false,"size":1e400})", std::nullopt},
        {"trailing text", ReleaseBody("0.6.0") + "x", std::nullopt},
        {"empty", "", std::nullopt},
        {"exactly 1 MiB", ReleaseBodyOfSize("0.6.0", 1048576), "0.6.0"},
        {"one byte over 1 MiB", ReleaseBodyOfSize("0.6.0", 1048577), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto found = EvaluateRelease(c.body, CurrentVersion);
        EXPECT_EQ(found ? std::optional(ReleaseVersionText(*found)) : std::nullopt, c.found);
    }
    // The table is built around this version: "0.5.1" must be newer and "0.5.0" the same. When the
    // program's version changes, the rows here and the 0.6.0 answers in the other tests need
    // another look.
    EXPECT_EQ(CurrentVersion, "0.5.0");
    EXPECT_FALSE(EvaluateRelease(ReleaseBody("0.6.0"), "0.6.0"));
}

TEST(UpdateRelease, MessageCarriesTheCommandOfTheInstallSource) {
    // Without a package manager the command member is left out altogether rather than sent empty.
    // The comparison is on exact text, so the order of the members counts too.
    const std::pair<InstallSource, std::string_view> cases[] = {
        {InstallSource::Other, R"({"type":"update","version":"0.6.0"})"},
        {InstallSource::Debian, R"({"type":"update","version":"0.6.0",)"
                                R"("command":"sudo apt install --only-upgrade tarnleaf"})"},
    };
    for (const auto& [source, json] : cases) {
        SCOPED_TRACE(static_cast<int>(source));
        EXPECT_EQ(BuildUpdateMessage({0, 6, 0}, source), json);
    }
    // The page address is built from the three numbers with a v put in front, so nothing in it is
    // copied from the server's answer.
    EXPECT_EQ(ReleasePageUrl({1, 2, 3}),
              "https://github.com/kestrelbay/tarnleaf/releases/tag/v1.2.3");
}

// ---------------------------------------------------------------------------------------------
// Install source: what dpkg-query -S printed for the executable.

TEST(UpdateInstallSource, DebianOnlyWhenThePackageTarnleafOwnsTheProgram) {
    // The owners stand before the colon and the path, separated by commas, each possibly with an
    // architecture such as ":amd64". The name must match whole, so "tarnleaf-dev" and "xtarnleaf"
    // do not count, nor does a diversion line that merely mentions the package. An empty optional
    // stands for a query that did not run.
    const std::pair<std::optional<std::string>, InstallSource> cases[] = {
        {std::nullopt, InstallSource::Other},
        {"", InstallSource::Other},
        {"tarnleaf: /usr/bin/tarnleaf\n", InstallSource::Debian},
        {"tarnleaf:amd64: /usr/bin/tarnleaf\n", InstallSource::Debian},
        {"other, tarnleaf: /usr/bin/tarnleaf\n", InstallSource::Debian},
        {"tarnleaf-dev: /usr/bin/tarnleaf\n", InstallSource::Other},
        {"xtarnleaf: /usr/bin/tarnleaf\n", InstallSource::Other},
        {"diversion by tarnleaf from: /usr/bin/tarnleaf\n", InstallSource::Other},
        {"no path found matching pattern /opt/t/tarnleaf\n", InstallSource::Other},
    };
    for (const auto& [output, expected] : cases) {
        SCOPED_TRACE(output.value_or("(did not run)"));
        EXPECT_EQ(InstallSourceFromPackageOwner(output), expected);
    }
}

// ---------------------------------------------------------------------------------------------
// The fetch itself, against the loopback server.

TEST(UpdateFetch, AsksWithTheFixedHeadersAndTakesOnlyA200) {
    CurlHttpClient http;
    LoopbackServer server;
    ASSERT_NE(server.Port(), 0);
    const UpdateCheckUrl endpoint{server.Port(), "/repos/latest"};

    server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")));
    EXPECT_EQ(FetchLatestRelease(http, endpoint), ReleaseBody("0.6.0"));
    // Kept in a local because the reference to the first head below points into this copy.
    const auto requests = server.Requests();
    ASSERT_FALSE(requests.empty());
    const std::string& head = requests.front();
    EXPECT_TRUE(head.starts_with("GET /repos/latest HTTP/1.1\r\n")) << head;
    EXPECT_NE(head.find("\r\nAccept: application/vnd.github+json\r\n"), std::string::npos) << head;
    EXPECT_NE(head.find("\r\nUser-Agent: Tarnleaf-update-check\r\n"), std::string::npos) << head;
    EXPECT_EQ(head.find("Cookie"), std::string::npos) << head;
    EXPECT_EQ(head.find("Authorization"), std::string::npos) << head;
    EXPECT_EQ(head.find("Accept-Encoding"), std::string::npos) << head;

    // The body is the same valid release that was accepted above, so only the status can be the
    // reason for the refusal here and in the redirect that follows.
    server.Answer(HttpResponse("404 Not Found", ReleaseBody("0.6.0")));
    EXPECT_EQ(FetchLatestRelease(http, endpoint), std::nullopt);
    server.Answer(HttpResponse("301 Moved Permanently", ReleaseBody("0.6.0"),
                               "Location: " + server.Url("/moved") + "\r\n"));
    EXPECT_EQ(FetchLatestRelease(http, endpoint), std::nullopt);
    // Redirects are never followed.
    for (const auto& line : server.RequestLines())
        EXPECT_EQ(line, "GET /repos/latest HTTP/1.1");

    // The cap holds whatever the answer claims about its length.
    server.Answer("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" +
                  ReleaseBodyOfSize("0.6.0", 1048577));
    // This answer has no Content-Length and ends when the connection closes, so the client can
    // find out that it is too long only by counting the bytes it receives.
    EXPECT_EQ(FetchLatestRelease(http, endpoint), std::nullopt);
    // Exactly at the limit, the body must come back complete, padding included.
    server.Answer(HttpResponse("200 OK", ReleaseBodyOfSize("0.6.0", 1048576)));
    EXPECT_EQ(FetchLatestRelease(http, endpoint), ReleaseBodyOfSize("0.6.0", 1048576));
}

// Without a test endpoint the one address asked is the project's API, over HTTPS only.
TEST(UpdateFetch, AsksTheProjectsApiOverHttpsOnly) {
    fake::FakeHttpClient http;
    http.answer = HttpAnswer{200, ReleaseBody("0.6.0")};
    EXPECT_EQ(FetchLatestRelease(http, std::nullopt), ReleaseBody("0.6.0"));
    ASSERT_EQ(http.requests.size(), 1u);
    EXPECT_EQ(http.requests[0].url, kLatestReleaseUrl);
    EXPECT_EQ(http.requests[0].protocol, "https");
    // The real address is asked through whatever proxy is configured.
    EXPECT_FALSE(http.requests[0].bypassProxy);
    EXPECT_EQ(http.requests[0].maxBodyBytes, kMaxReleaseBodyBytes);
    http.answer = HttpAnswer{404, ReleaseBody("0.6.0")};
    EXPECT_EQ(FetchLatestRelease(http, std::nullopt), std::nullopt);
    // Now the client gives no answer at all, as opposed to one with a bad status; the caller sees
    // the same empty result.
    http.answer.reset();
    EXPECT_EQ(FetchLatestRelease(http, std::nullopt), std::nullopt);
}

TEST(UpdateFetch, GivesUpAtTheDeadline) {
    CurlHttpClient http;
    LoopbackServer server;
    ASSERT_NE(server.Port(), 0);
    // The answer is never released during the test, so only the 300 ms limit of the client can end
    // the fetch. The server's destructor lifts the hold later.
    server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")), /*hold=*/true);
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(FetchLatestRelease(http, UpdateCheckUrl{server.Port(), "/latest"}, 300ms),
              std::nullopt);
    // Much looser than the 300 ms limit, so a slow machine does not fail the test, yet still low
    // enough to notice a limit that is ignored.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 10s);
    // A zero wait only looks at what has already arrived. It shows that the fetch gave up waiting
    // for the answer and did not simply fail to connect.
    EXPECT_TRUE(server.WaitForRequest(0ms));
}

// ---------------------------------------------------------------------------------------------
// The application's side, on the fake platform with a test store in a shared hive.

struct Harness {
    // The hive belongs to the caller and must outlive the harness. Passing the same one to several
    // harnesses makes a later run see what an earlier one stored.
    explicit Harness(fake::MemoryHive& sharedHive,
                     std::filesystem::path modulePath = "/opt/tarnleaf/tarnleaf")
        : hive(sharedHive),
          platform{loop,
                   window,
                   webViews,
                   hive,
                   clock,
                   environment,
                   desktop,
                   shell,
                   stamps,
                   nullptr,
                   std::move(modulePath),
                   &Network()} {}

    // One for the whole run: a detached update worker may still be asking after its test.
    static HttpClient& Network() {
        static CurlHttpClient http;
        return http;
    }

    // Runs the app with a document tab and a ready reader; nothing is rendered yet.
    void Start(const Args& args) {
        app = std::make_unique<TarnleafApp>(ParseCommandLine(args), platform);
        app->Run(ShowCommand::Normal);
        // The view pointer is null until here, so Start must come before Posted. The web view has
        // to exist before the reader can report that it is ready.
        view = webViews.Complete();
        Message(R"({"type":"ready"})");
    }
    void Message(std::string_view json) { app->OnWebMessage(kSource, json); }
    // The reader reports the active view rendered: the first view of the run.
    void Render() {
        // A failed assertion leaves only this helper, and the calling test carries on.
        ASSERT_FALSE(app->Documents().Tabs().empty());
        // The id and generation are read afresh on each call, so the message fits the tab as it is
        // now.
        const DocumentTab& tab = app->Documents().Tabs().front();
        Message(R"({"type":"rendered","tab":)" + std::to_string(tab.id) + R"(,"generation":)" +
                std::to_string(tab.generation) + "}");
    }
    // The worker posts from its own thread, so the list is read under the loop's mutex.
    bool ResultPosted() {
        const std::lock_guard lock(loop.postedMutex);
        return std::find(loop.posted.begin(), loop.posted.end(), AppMsgUpdateResult) !=
               loop.posted.end();
    }
    // Waits for the worker's post, then lets the loop deliver it.
    bool FinishWorker() {
        // The limit turns a worker that never reports into a false result instead of a hanging
        // test run.
        const auto until = std::chrono::steady_clock::now() + 40s;
        while (!ResultPosted()) {
            if (std::chrono::steady_clock::now() >= until) return false;
            std::this_thread::sleep_for(5ms);
        }
        // Only here does the application handle the result, on the test's own thread. Until then a
        // test can see that the worker is done without any announcement having been made.
        loop.Drain();
        return true;
    }
    std::vector<std::string> Posted(std::string_view type) const {
        std::vector<std::string> found;
        // Matches the start of the JSON text, so the type must be its first member. The closing
        // quote keeps "update" from matching a longer type name.
        const std::string prefix = "{\"type\":\"" + std::string(type) + "\"";
        for (const auto& json : view->posted) {
            if (json.starts_with(prefix)) found.push_back(json);
        }
        return found;
    }

    // Members are constructed in the order of declaration: the clock before the loop that takes
    // it, and the fakes before the platform that is built from them. Keep that order when adding
    // one.
    fake::ManualClock clock;
    fake::FakeEventLoop loop{clock};
    fake::FakeMainWindow window;
    fake::FakeWebViewFactory webViews;
    fake::MemoryHive& hive;
    fake::FakeEnvironment environment;
    fake::FakeDesktop desktop;
    fake::FakeShell shell;
    fake::FakeFileStamps stamps;
    PlatformServices platform;
    // Does not own the view.
    fake::FakeWebView* view = nullptr;
    std::unique_ptr<TarnleafApp> app;  // last, so it goes before the fakes it uses
};

class UpdateFlowTest : public ::testing::Test {
protected:
    void SetUp() override {
        // With port 0 the address would lead nowhere, so the test body is not run at all.
        ASSERT_NE(server.Port(), 0);
        hive.Put(kStoreKey, "UpdateCheck", NumberValue(1));
    }
    // Covers a test that fails before it switches the trace off itself; the setting is global and
    // would reach later tests.
    void TearDown() override { SetTimingTrace(false); }

    // A diagnostic run on the test store; the trace only where a test reads it.
    Args Arguments(std::int64_t now, bool trace = false) const {
        // The document stays the last argument, because the test of the empty start view removes
        // it with pop_back. The trace switch is therefore put in at the front.
        Args args = {"--update-check-url=" + server.Url(), "--update-check-store=updates",
                     "--update-check-now=" + std::to_string(now), "/nowhere/report.docx"};
        if (trace) args.insert(args.begin(), "--trace-timing");
        return args;
    }

    LoopbackServer server;
    // Fixtures are built anew for each test, so stored values and recorded requests carry over
    // between the runs inside one test but not between tests.
    fake::MemoryHive hive;
};

struct AnswerCase {
    const char* what;
    std::string response;
    std::vector<std::string> updates;
    // The end of the line traced when the check is over.
    std::string finished;
};

TEST_F(UpdateFlowTest, FirstRenderedViewAsksOnceAndAnnouncesANewerRelease) {
    const AnswerCase cases[] = {
        {"a newer release",
         HttpResponse("200 OK", ReleaseBody("0.6.0")),
         {R"({"type":"update","version":"0.6.0"})"},
         "found=0.6.0"},
        {"moved",
         HttpResponse("301 Moved Permanently", ReleaseBody("0.6.0"),
                      "Location: " + server.Url("/moved") + "\r\n"),
         {},
         "found=none"},
        {"not found", HttpResponse("404 Not Found", ReleaseBody("0.6.0")), {}, "found=none"},
        {"over 1 MiB",
         HttpResponse("200 OK", ReleaseBodyOfSize("0.6.0", 1048577)),
         {},
         "found=none"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The row before left a stamp of the same time, which would keep this run from asking.
        hive.keys[std::string(kStoreKey)].erase("UpdateCheckLast");
        server.Answer(c.response);
        Harness run(hive);
        std::string trace;
        bool finished = false;
        {
            // Stays in force only for this block. The checks come after it, so their messages do
            // not end up in the captured text.
            testing::CapturedFd out(STDOUT_FILENO);
            run.Start(Arguments(kNow, true));
            run.Render();
            finished = run.FinishWorker();
            // A second rendered view in the same run starts nothing more.
            run.Render();
            trace = out.Text();
            SetTimingTrace(false);
        }
        ASSERT_TRUE(finished);
        EXPECT_EQ(run.Posted("update"), c.updates);
        EXPECT_NE(trace.find(" update-check-started "), std::string::npos) << trace;
        EXPECT_NE(trace.find(" update-check-finished "), std::string::npos) << trace;
        EXPECT_NE(trace.find(c.finished + "\n"), std::string::npos) << trace;
        // The stamp is written for the failed answers too, so a redirect or a 404 uses up the
        // day's check just as a success does.
        EXPECT_EQ(hive.ReadValue(kStoreKey, "UpdateCheckLast"), NumberValue(kNow));
        if (!c.updates.empty()) {
            // A reloaded reader hears about it again.
            run.Message(R"({"type":"ready"})");
            EXPECT_EQ(run.Posted("update"),
                      (std::vector<std::string>{c.updates.front(), c.updates.front()}));
        }
    }
    // One request per run, and the redirect was not followed.
    EXPECT_EQ(server.RequestLines(),
              std::vector<std::string>(std::size(cases), "GET /releases/latest HTTP/1.1"));
}

struct ScheduleCase {
    const char* what;
    // The stored time of the last check; empty when the value is missing.
    std::optional<std::int64_t> last;
    // Makes store writes fail while the view is rendered.
    bool failWrites;
    bool starts;
};

TEST_F(UpdateFlowTest, AtMostOneCheckADayInEitherDirectionOfTheClock) {
    server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")));
    // What counts is the distance between now and the stamp, whichever is later: 86399 seconds
    // either way is too soon, 86400 is enough. A stamp of zero lies 1700000000 seconds back and so
    // allows a check.
    const ScheduleCase cases[] = {
        {"never checked", std::nullopt, false, true},
        {"100 seconds ago", kNow - 100, false, false},
        {"100 seconds ahead (clock moved back)", kNow + 100, false, false},
        {"a second short of a day ago", kNow - 86399, false, false},
        {"a second short of a day ahead", kNow + 86399, false, false},
        {"a day ago", kNow - 86400, false, true},
        {"a day ahead", kNow + 86400, false, true},
        {"stored as zero", 0, false, true},
        {"the stamp cannot be written", std::nullopt, true, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        hive.keys[std::string(kStoreKey)].erase("UpdateCheckLast");
        if (c.last) hive.Put(kStoreKey, "UpdateCheckLast", NumberValue(*c.last));
        // Remembered so that a run that starts nothing can be shown to leave the stored value as
        // it was, or still missing.
        const auto before = hive.ReadValue(kStoreKey, "UpdateCheckLast");
        Harness run(hive);
        std::string trace;
        bool finished = false;
        {
            testing::CapturedFd out(STDOUT_FILENO);
            run.Start(Arguments(kNow, true));
            // Set only after Start, so that the failure hits the stamp and not the launch. A check
            // whose stamp cannot be saved must not begin, or each later launch could ask again.
            hive.failWrites = c.failWrites;
            run.Render();
            hive.failWrites = false;
            // Where no check is expected there is no result to wait for, and the call would run
            // into its 40 second limit.
            if (c.starts) finished = run.FinishWorker();
            trace = out.Text();
            SetTimingTrace(false);
        }
        // The value in memory must agree with the store. After a failed write it is still 0, not
        // the time of the attempt.
        EXPECT_EQ(run.app->Store().Updates().updateCheckLast, c.starts ? kNow : c.last.value_or(0));
        EXPECT_EQ(hive.ReadValue(kStoreKey, "UpdateCheckLast"),
                  c.starts ? std::optional(NumberValue(kNow)) : before);
        EXPECT_EQ(trace.find(" update-check-started ") != std::string::npos, c.starts) << trace;
        EXPECT_EQ(finished, c.starts);
        EXPECT_EQ(run.Posted("update"),
                  c.starts ? std::vector<std::string>{R"({"type":"update","version":"0.6.0"})"}
                           : std::vector<std::string>{});
    }
}

TEST_F(UpdateFlowTest, SwitchingOffDuringTheRequestDiscardsItsAnswer) {
    // In the second sequence the switch is on again when the answer arrives, and the answer must
    // still be dropped. Looking only at the switch's state at delivery would not be enough.
    const std::vector<std::vector<bool>> switchings = {{false}, {false, true}};
    for (const auto& switches : switchings) {
        SCOPED_TRACE(switches.size() == 1 ? "switched off" : "switched off and on again");
        // The previous round leaves the switch changed and a fresh stamp, and either could affect
        // this run, so both are put back.
        hive.Put(kStoreKey, "UpdateCheck", NumberValue(1));
        hive.keys[std::string(kStoreKey)].erase("UpdateCheckLast");
        server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")), /*hold=*/true);
        Harness run(hive);
        std::string trace;
        bool asked = false;
        bool finished = false;
        {
            testing::CapturedFd out(STDOUT_FILENO);
            run.Start(Arguments(kNow, true));
            run.Render();
            asked = server.WaitForRequest();
            // These messages are handled on this thread while the answer is held, so the switching
            // is complete before the result can come in.
            for (bool enabled : switches) {
                run.Message(std::string(R"({"type":"setUpdateCheck","enabled":)") +
                            (enabled ? "true" : "false") + "}");
            }
            server.Release();
            finished = run.FinishWorker();
            trace = out.Text();
            SetTimingTrace(false);
        }
        ASSERT_TRUE(asked);
        ASSERT_TRUE(finished);
        // Dropping the answer does not undo the user's choice: the last switch position is what
        // the store keeps.
        EXPECT_EQ(hive.ReadValue(kStoreKey, "UpdateCheck"), NumberValue(switches.back() ? 1 : 0));
        EXPECT_TRUE(run.Posted("update").empty());
        // The trace still tells what the request found.
        EXPECT_NE(trace.find("found=0.6.0\n"), std::string::npos) << trace;
    }
    // One request per run: switching back on does not ask a second time.
    EXPECT_EQ(server.RequestLines(), (std::vector<std::string>{"GET /releases/latest HTTP/1.1",
                                                               "GET /releases/latest HTTP/1.1"}));
}

TEST_F(UpdateFlowTest, StoreSwitchedOffByAnotherInstanceIsHonouredAndShown) {
    server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")), /*hold=*/true);
    Harness run(hive);
    run.Start(Arguments(kNow));
    run.Render();
    ASSERT_TRUE(server.WaitForRequest());
    // Written straight to the store, with no message to the application. It can learn of this only
    // by reading the store again before it announces the result.
    hive.Put(kStoreKey, "UpdateCheck", NumberValue(0));
    server.Release();
    ASSERT_TRUE(run.FinishWorker());
    EXPECT_TRUE(run.Posted("update").empty());
    // The page hears the switch it shows is off now.
    const std::string& last = run.view->posted.back();
    EXPECT_TRUE(last.starts_with(R"({"type":"host",)")) << last;
    // Only the two ends of the message are compared, so updateCheck must remain its last member.
    EXPECT_TRUE(last.ends_with(R"("updateCheck":{"available":true,"enabled":false}})")) << last;
}

// Three runs share one store, so both the dismissal and the stamp pass from each run to the next.
TEST_F(UpdateFlowTest, DismissedVersionStaysQuietInLaterRunsUntilANewerOne) {
    const std::vector<std::string> announced060 = {R"({"type":"update","version":"0.6.0"})"};
    const std::vector<std::string> releasePage = {
        "https://github.com/kestrelbay/tarnleaf/releases/tag/v0.6.0"};
    server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")));
    {
        Harness first(hive);
        first.Start(Arguments(kNow));
        first.Render();
        ASSERT_TRUE(first.FinishWorker());
        ASSERT_EQ(first.Posted("update"), announced060);
        // Only the version that was found opens its page or can be dismissed.
        first.Message(R"({"type":"openRelease","version":"0.6.1"})");
        first.Message(R"({"type":"openRelease","version":"https://example.org/"})");
        EXPECT_TRUE(first.shell.opened.empty());
        first.Message(R"({"type":"openRelease","version":"0.6.0"})");
        EXPECT_EQ(first.shell.opened, releasePage);
        first.Message(R"({"type":"dismissUpdate","version":"0.6.1"})");
        first.Message(R"({"type":"dismissUpdate","version":"latest"})");
        first.Message(R"({"type":"dismissUpdate","version":6})");
        EXPECT_FALSE(hive.ReadValue(kStoreKey, "UpdateDismissed"));
        // The version is parsed, not compared as text: with a leading v it still names the release
        // that was found, and it is stored as "0.6.0".
        first.Message(R"({"type":"dismissUpdate","version":"v0.6.0"})");
        EXPECT_EQ(hive.ReadValue(kStoreKey, "UpdateDismissed"), StringValue("0.6.0"));
        // Gone for this run too: a reloaded reader hears nothing more, the page stays shut.
        first.Message(R"({"type":"ready"})");
        // Still the single announcement from before; without the dismissal, the second ready
        // message would have added another.
        EXPECT_EQ(first.Posted("update"), announced060);
        first.Message(R"({"type":"openRelease","version":"0.6.0"})");
        EXPECT_EQ(first.shell.opened, releasePage);
    }
    {
        Harness second(hive);
        std::string trace;
        bool finished = false;
        {
            testing::CapturedFd out(STDOUT_FILENO);
            // Exactly one day after the first run's stamp, the earliest time at which a new check
            // is allowed.
            second.Start(Arguments(kNow + 86400, true));
            second.Render();
            finished = second.FinishWorker();
            trace = out.Text();
            SetTimingTrace(false);
        }
        EXPECT_EQ(second.app->Store().Updates().updateDismissed, "0.6.0");
        ASSERT_TRUE(finished);
        EXPECT_TRUE(second.Posted("update").empty());
        // The dismissal silences only the announcement. The request is still made, which is how a
        // newer release can be noticed later.
        EXPECT_NE(trace.find("found=0.6.0\n"), std::string::npos) << trace;
    }
    server.Answer(HttpResponse("200 OK", ReleaseBody("v0.6.1")));
    {
        Harness third(hive);
        // Again a full day after the previous stamp. The answer is now 0.6.1, which the stored
        // 0.6.0 does not cover.
        third.Start(Arguments(kNow + 2 * 86400));
        third.Render();
        ASSERT_TRUE(third.FinishWorker());
        EXPECT_EQ(third.Posted("update"),
                  (std::vector<std::string>{R"({"type":"update","version":"0.6.1"})"}));
    }
}

TEST_F(UpdateFlowTest, AnnouncementOffersAptOnlyForTheDebianPackage) {
    const std::pair<std::optional<std::string>, std::string_view> cases[] = {
        // Even a program lying where winget would put it: no Windows package manager here.
        {std::nullopt, R"({"type":"update","version":"0.7.0"})"},
        {"tarnleaf: /usr/bin/tarnleaf\n",
         R"({"type":"update","version":"0.7.0","command":"sudo apt install --only-upgrade tarnleaf"})"},
    };
    for (const auto& [owner, expected] : cases) {
        SCOPED_TRACE(owner.value_or("(no owner)"));
        server.Answer(HttpResponse("200 OK", ReleaseBody("0.7.0")));
        // Each row gets its own store, so the stamp of the first run does not hold back the
        // second.
        fake::MemoryHive store;
        store.Put(kStoreKey, "UpdateCheck", NumberValue(1));
        // Both rows use the same program path, so the owner's answer alone decides whether the
        // command is offered.
        Harness run(store, "/usr/bin/tarnleaf");
        run.environment.values["LOCALAPPDATA"] = "/usr/bin";
        // Set before Start, so the answer is in place whenever the application asks for it.
        run.desktop.packageOwner = owner;
        run.Start(Arguments(kNow));
        run.Render();
        ASSERT_TRUE(run.FinishWorker());
        EXPECT_EQ(run.Posted("update"), std::vector<std::string>{std::string(expected)});
    }
}

TEST_F(UpdateFlowTest, EmptyStartViewStartsTheCheck) {
    server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")));
    Harness run(hive);
    Args args = Arguments(kNow);
    args.pop_back();  // no document: the reader shows the empty start view
    run.Start(args);
    // Render cannot be used in this test, since it needs a tab; the empty view has to start the
    // check by itself.
    ASSERT_EQ(run.Posted("empty").size(), 1U);
    EXPECT_TRUE(run.app->Documents().Tabs().empty());
    // The first view is handled on the loop, like any deferred message.
    run.loop.Drain();
    ASSERT_TRUE(server.WaitForRequest());
    ASSERT_TRUE(run.FinishWorker());
    EXPECT_EQ(hive.ReadValue(kStoreKey, "UpdateCheckLast"), NumberValue(kNow));
    EXPECT_EQ(run.Posted("update"),
              (std::vector<std::string>{R"({"type":"update","version":"0.6.0"})"}));
}

TEST_F(UpdateFlowTest, AWorkerOutlivingTheAppPostsNothing) {
    server.Answer(HttpResponse("200 OK", ReleaseBody("0.6.0")), /*hold=*/true);
    Harness run(hive);
    run.Start(Arguments(kNow));
    run.Render();
    ASSERT_TRUE(server.WaitForRequest());
    // Destroys the application while its request is still held. The loop belongs to the harness
    // and lives on, so a late post would show up there.
    run.app.reset();
    server.Release();
    // Makes sure the worker's client was really sent its answer; otherwise the missing post would
    // prove nothing.
    ASSERT_TRUE(server.WaitForAnswer());
    // The worker delivers right after the answer; give it ample time to (wrongly) post.
    std::this_thread::sleep_for(500ms);
    EXPECT_FALSE(run.ResultPosted());
}

}  // namespace
}  // namespace tarnleaf::viewer
