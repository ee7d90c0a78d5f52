// The desktop portal's file chooser: the Linux desktop asks a fake portal that owns the
// portal's name on a private session bus, and falls back to a picker program without it.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <algorithm>
#include <asio/io_context.hpp>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/linux/desktop_handlers.h"
#include "platform/linux/linux_desktop.h"
#include "platform/linux/portal_file_chooser.h"

namespace tarnleaf::viewer {
namespace {

namespace fs = std::filesystem;

// Starts argv with its standard output on a pipe; the pipe's reading end is returned in `out`.
pid_t StartWithOutput(const std::vector<std::string>& argv, int& out) {
    int fds[2];
    // Both ends close on exec, so the started program keeps only the copy that dup2 puts on its
    // standard output.
    if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
    // The argument array is built before fork, which leaves the child nothing but system calls to
    // make. Its pointers refer into argv, so argv must stay unchanged until the exec.
    std::vector<char*> args;
    for (const auto& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        // A test process that dies leaves no bus or portal behind holding its output open.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        ::dup2(fds[1], STDOUT_FILENO);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return -1;
    }
    // From here the caller owns both the descriptor and the child, and gives them back through
    // Stop.
    out = fds[0];
    return pid;
}

// The first line the process prints, waiting at most five seconds for it.
std::string ReadLine(int fd) {
    std::string line;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < deadline) {
        // Polling in steps of 100 ms keeps a silent process from blocking the read past the
        // deadline.
        pollfd pfd{fd, POLLIN, 0};
        if (::poll(&pfd, 1, 100) <= 0) continue;
        char c = 0;
        // Reading one byte at a time leaves whatever follows the newline in the pipe.
        if (::read(fd, &c, 1) != 1) break;
        if (c == '\n') return line;
        line.push_back(c);
    }
    // Reached at the deadline or when the pipe closes. The text so far is returned, so a process
    // that printed nothing gives an empty string.
    return line;
}

// Ends and reaps the process, closes its pipe and sets both values to -1, which makes a second
// call do nothing. TearDown needs that, because it stops the portal even if the test has already
// done so or never started one.
void Stop(pid_t& pid, int& fd) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    if (fd >= 0) ::close(fd);
    pid = -1;
    fd = -1;
}

// A file that does not exist yet gives an empty list, so PortalHas can start looking before the
// portal has written anything.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::ifstream in(file);
    std::vector<std::string> lines;
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

bool Contains(const std::vector<std::string>& lines, const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

// Gives each test its own bus, a scratch folder and a fake environment pointing at both. A test
// starts the portal if it wants one, passes Recorder() to ChooseFiles, and calls Await to run the
// loop until the callback has filled result and files.
class PortalPicker : public ::testing::Test {
protected:
    void SetUp() override {
        const auto daemon =
            FindProgramOnPath("dbus-daemon", std::getenv("PATH") ? std::getenv("PATH") : "");
        // Skipping returns with the process ids at -1 and folder_ empty. Googletest still runs
        // TearDown afterwards, so that has to cope with this state.
        if (!daemon) GTEST_SKIP() << "dbus-daemon is not installed";
        // mkdtemp overwrites the X characters in place, so this must be a writable array;
        // afterwards it holds the real path.
        char pattern[] = "/tmp/tarnleaf-portal-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder_ = pattern;
        fs::create_directories(folder_ / "bin");
        // A bus of this test's own: nothing is started on demand, so no real portal answers.
        const fs::path config = folder_ / "bus.conf";
        std::ofstream(config)
            << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration "
               "1.0//EN\"\n"
               " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
               "<busconfig><type>session</type>\n"
               "<listen>unix:path="
            << (folder_ / "bus").string()
            << "</listen><auth>EXTERNAL</auth>\n"
               "<policy context=\"default\"><allow send_destination=\"*\" eavesdrop=\"true\"/>"
               "<allow eavesdrop=\"true\"/><allow own=\"*\"/></policy></busconfig>\n";
        // With --nofork the daemon stays the direct child, so busPid_ is the process to signal. It
        // prints its address on descriptor 1, which is the pipe read below.
        busPid_ = StartWithOutput(
            {daemon->string(), "--config-file=" + config.string(), "--nofork", "--print-address=1"},
            busOut_);
        ASSERT_GT(busPid_, 0);
        address_ = ReadLine(busOut_);
        ASSERT_FALSE(address_.empty());

        // The fallback picker answers differently from every portal answer below.
        const fs::path zenity = folder_ / "bin" / "zenity";
        // The temporary stream closes at the end of the statement, so the script is complete on
        // disk before it can be run.
        std::ofstream(zenity) << "#!/bin/sh\nprintf '%s\\n' '/docs/from zenity.docx'\n";
        fs::permissions(zenity, fs::perms::owner_all);
        // The folder holds nothing but the script above, so a search of this PATH finds no picker
        // installed on the machine.
        environment.values["PATH"] = (folder_ / "bin").string();
        environment.values["DISPLAY"] = ":99";
        environment.values["DBUS_SESSION_BUS_ADDRESS"] = address_;
    }

    void TearDown() override {
        StopPortal();
        Stop(busPid_, busOut_);
        // Still empty if SetUp skipped or could not create the folder.
        if (!folder_.empty()) {
            std::error_code ignored;
            fs::remove_all(folder_, ignored);
        }
    }

    void StartPortal(const std::string& mode, const std::vector<std::string>& uris = {}) {
        std::vector<std::string> argv{TARNLEAF_FAKE_PORTAL_PATH, address_, Record().string(), mode};
        argv.insert(argv.end(), uris.begin(), uris.end());
        portalPid_ = StartWithOutput(argv, portalOut_);
        ASSERT_GT(portalPid_, 0);
        // Without this wait a test could ask before the portal is up and get the fallback's answer
        // instead.
        ASSERT_EQ(ReadLine(portalOut_), "ready");
    }
    void StopPortal() { Stop(portalPid_, portalOut_); }
    fs::path Record() const { return folder_ / "record"; }
    // Waits up to five seconds for the portal to record `line`; the options are recorded once
    // the request has reached it.
    bool PortalHas(const std::string& line) const {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        // The record is read afresh on each pass because another process writes it.
        while (!Contains(ReadLines(Record()), line)) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        return true;
    }

    // Runs the loop until the picker answers.
    void Await() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (!answered && std::chrono::steady_clock::now() < deadline) {
            // An io_context that ran out of work is stopped, and later runs would return at once;
            // restart clears that state.
            io.restart();
            io.run_for(std::chrono::milliseconds(20));
        }
        ASSERT_TRUE(answered);
    }
    FilesChosen Recorder() {
        // Cleared when the callback is made, so that Await waits for this request and is not
        // satisfied by an earlier one.
        answered = false;
        return [this](FileChooserResult r, std::vector<fs::path> f) {
            answered = true;
            result = r;
            files = std::move(f);
        };
    }

    // What the portal should have been told for `request`, in the order it was sent.
    static std::vector<std::string> ExpectedRecord(const FileChooserRequest& request) {
        // For the request below this gives eight lines: title, multiple and modal, then the first
        // filter with its two patterns and the second with its one.
        std::vector<std::string> lines{"title=" + request.title, "multiple=true", "modal=true"};
        for (const auto& filter : request.filters) {
            lines.push_back("filter=" + filter.label);
            for (const auto& glob : filter.patterns)
                lines.push_back("pattern=0:" + glob);
        }
        return lines;
    }

    fs::path folder_;
    std::string address_;
    pid_t busPid_ = -1;
    int busOut_ = -1;
    pid_t portalPid_ = -1;
    int portalOut_ = -1;
    // Owned by the fixture, so it outlives the desktops that the test bodies create with its
    // address.
    asio::io_context io;
    fake::FakeEnvironment environment;
    bool answered = false;
    // Starts as a value that no test here expects, so it cannot pass for a real answer.
    FileChooserResult result = FileChooserResult::Unavailable;
    std::vector<fs::path> files;
    const FileChooserRequest request{"打开文档",
                                     {{"Word 文档", {"*.docx", "*.DOCX"}}, {"所有文件", {"*"}}}};
};

// mode and uris go to the fake portal on its command line; result and files are what the callback
// must then report.
struct PortalCase {
    std::string_view name;
    std::string mode;
    std::vector<std::string> uris;
    FileChooserResult result;
    std::vector<fs::path> files;
};

TEST_F(PortalPicker, AnswersBecomeLocalPathsAndTheRequestReachesThePortal) {
    // Escapes are decoded to bytes: %E6%96%87 is the UTF-8 form of 文 and %23 is a number sign. The
    // second case keeps one address of six, dropping another scheme, a foreign host, an encoded
    // null byte, a broken escape and a query. When no path is left, the result is Cancelled, not
    // Chosen with an empty list.
    const PortalCase cases[] = {
        {"chosen in order, decoded",
         "chosen",
         {"file:///docs/a%20b.docx", "file://localhost/docs/%E6%96%87%23.docx",
          "FILE:///docs/c.docx"},
         FileChooserResult::Chosen,
         {"/docs/a b.docx", "/docs/文#.docx", "/docs/c.docx"}},
        {"foreign and broken URIs dropped",
         "chosen",
         {"https://example.com/x.docx", "file://server/share/d.docx", "file:///docs/nul%00.docx",
          "file:///docs/bad%2.docx", "file:///docs/q?x.docx", "file:///docs/kept.docx"},
         FileChooserResult::Chosen,
         {"/docs/kept.docx"}},
        {"nothing local left",
         "chosen",
         {"https://example.com/x.docx"},
         FileChooserResult::Cancelled,
         {}},
        {"cancelled by the user", "cancel", {}, FileChooserResult::Cancelled, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        StartPortal(c.mode, c.uris);
        {
            LinuxDesktop desktop(environment, &io);
            const auto before = std::chrono::steady_clock::now();
            desktop.ChooseFiles(request, Recorder());
            // The limit catches a call that waits for the portal instead of leaving the answer to
            // the loop.
            EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
            EXPECT_FALSE(answered);  // never inside the call
            Await();
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(files, c.files);
        }
        auto lines = ReadLines(Record());
        // Each request names itself with a token of its own.
        const auto token = std::find_if(lines.begin(), lines.end(), [](const std::string& l) {
            return l.starts_with("token=");
        });
        ASSERT_NE(token, lines.end());
        EXPECT_GT(token->size(), std::string_view("token=").size());
        // The token has no fixed value to compare with, so it is only checked for being non-empty
        // and then removed. The remaining lines must match in order.
        lines.erase(token);
        EXPECT_EQ(lines, ExpectedRecord(request));
        StopPortal();
    }
}

TEST_F(PortalPicker, PickerProgramWhenNoPortalAnswers) {
    struct Case {
        std::string_view name;
        std::string address;
    };
    // Both ways of lacking a portal must end at the zenity script: a bus where its name has no
    // owner, and a connection that fails outright.
    const Case cases[] = {
        {"no portal on the bus", address_},
        {"no bus at the address", "unix:path=" + (folder_ / "nothing-here").string()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        environment.values["DBUS_SESSION_BUS_ADDRESS"] = c.address;
        LinuxDesktop desktop(environment, &io);
        desktop.ChooseFiles(request, Recorder());
        Await();
        EXPECT_EQ(result, FileChooserResult::Chosen);
        EXPECT_EQ(files, (std::vector<fs::path>{"/docs/from zenity.docx"}));
    }
}

TEST_F(PortalPicker, OnePickerAtATimeAndShutdownClosesTheRequest) {
    StartPortal("silent");
    auto desktop = std::make_unique<LinuxDesktop>(environment, &io);
    desktop->ChooseFiles(request, [](FileChooserResult, std::vector<fs::path>) {});
    // The first request has to be open at the portal before the next steps, or there would be
    // nothing for the second one to collide with and nothing for the shutdown to close.
    ASSERT_TRUE(PortalHas("modal=true"));

    // While the first picker is open, a second request is answered Cancelled with no files.
    desktop->ChooseFiles(request, Recorder());
    Await();
    EXPECT_EQ(result, FileChooserResult::Cancelled);
    EXPECT_TRUE(files.empty());

    const auto before = std::chrono::steady_clock::now();
    // Destroying the desktop must make the portal record closed, and must not hold up the shutdown
    // while doing so.
    desktop.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(1500));
    EXPECT_TRUE(PortalHas("closed"));
}

TEST_F(PortalPicker, PortalLeavingTheBusCancels) {
    StartPortal("silent");
    LinuxDesktop desktop(environment, &io);
    desktop.ChooseFiles(request, Recorder());
    ASSERT_TRUE(PortalHas("modal=true"));
    // The portal leaves the bus without answering. The result must be Cancelled and not the zenity
    // path, so an open request that loses its portal does not bring up a second picker.
    StopPortal();
    Await();
    EXPECT_EQ(result, FileChooserResult::Cancelled);
    EXPECT_TRUE(files.empty());
}

TEST(PortalRequests, AnswerOnTheSendersRequestPath) {
    // The sender :1.42 loses its colon and its dot becomes an underscore, which gives 1_42; the
    // token follows unchanged.
    EXPECT_EQ(PortalRequestPath(":1.42", "tok_1"),
              "/org/freedesktop/portal/desktop/request/1_42/tok_1");
}

}  // namespace
}  // namespace tarnleaf::viewer
