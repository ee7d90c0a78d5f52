// Second process for the instance channel tests. Every mode takes the channel folder and the
// executable path the instance name is derived from, so each test has its own channel.
//   serve <folder> <exe>              own the gate and run a viewer on it (fake window and
//                                     browser); one line per frame and per bring-to-front
//   send <folder> <exe> [files...]    run the gate as a second start would; print its outcome
//   find <folder> <exe>               print "peer" when a verified instance answers, else "none"
//   raw <folder> <exe> <dwData> <n>   send one unverified frame of n payload bytes
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "platform/fake/fake_platform.h"
#include "platform/linux/asio_event_loop.h"
#include "platform/linux/system_services.h"
#include "platform/linux/unix_instance_channel.h"
#include "single_instance.h"
#include "tarnleaf_app.h"

using namespace tarnleaf::viewer;

namespace {

void Say(const std::string& line) {
    std::cout << line << std::endl;
}

class ReportingWindow final : public MainWindow {
public:
    bool Create(const WindowOptions&, WindowEvents& windowEvents) override {
        events = &windowEvents;
        return true;
    }
    bool Exists() const override { return true; }
    void SetTitle(const std::string&) override {}
    bool IsMinimized() const override { return false; }
    void Restore() override {}
    void BringToFront() override { Say("front"); }
    void Destroy() override {
        if (events != nullptr) events->OnDestroy();
        events = nullptr;
    }
    WindowEvents* events = nullptr;
};

// Reports what each frame did to the viewer's pending list.
class ReportingChannel final : public InstanceChannel {
public:
    explicit ReportingChannel(UnixInstanceChannel& channel) : inner(channel) {}
    bool CreateGate() override { return inner.CreateGate(); }
    bool TryOwn() override { return inner.TryOwn(); }
    bool Owns() const override { return inner.Owns(); }
    std::unique_ptr<InstancePeer> FindRunningInstance() override {
        return inner.FindRunningInstance();
    }
    bool Listen(CopyDataHandler handler) override {
        const bool listening =
            inner.Listen([this, handler](std::uint32_t dwData, std::string_view payload) {
                const std::size_t before = app->PendingFiles().size();
                const std::uint32_t result = handler(dwData, payload);
                Say("frame " + std::to_string(result) +
                    " files=" + std::to_string(app->PendingFiles().size() - before));
                return result;
            });
        if (listening) Say("ready");
        return listening;
    }
    void Release() override { inner.Release(); }

    UnixInstanceChannel& inner;
    TarnleafApp* app = nullptr;
};

int Serve(UnixInstanceChannel& channel, AsioEventLoop& loop) {
    if (!channel.CreateGate() || !channel.TryOwn()) {
        Say("not-owner");
        return 3;
    }
    ReportingChannel reporting(channel);
    fake::ManualClock clock;
    ReportingWindow window;
    fake::FakeWebViewFactory webViews;
    fake::MemoryHive hive;
    fake::FakeEnvironment environment;
    fake::FakeDesktop desktop;
    fake::FakeShell shell;
    fake::FakeFileStamps stamps;
    PlatformServices platform{loop,
                              window,
                              webViews,
                              hive,
                              clock,
                              environment,
                              desktop,
                              shell,
                              stamps,
                              &reporting,
                              "/nonexistent/tarnleaf"};
    TarnleafApp app(LaunchOptions{}, platform);
    reporting.app = &app;
    const int code = app.Run(ShowCommand::Normal);
    Say("tabs " + std::to_string(app.Documents().Tabs().size()));
    channel.Release();
    return code;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 4) return 2;
    const std::string mode = argv[1];
    AsioEventLoop loop;
    UnixInstanceChannel channel(loop.Context(), argv[2], InstanceBaseName(argv[3]));
    if (mode == "serve") return Serve(channel, loop);
    if (mode == "send") {
        LaunchOptions options;
        for (int i = 4; i < argc; ++i)
            options.files.emplace_back(argv[i]);
        SystemClock clock;
        switch (RunSingleInstanceGate(channel, clock, options)) {
            case GateOutcome::Forwarded:
                Say("forwarded");
                return 0;
            case GateOutcome::Owner:
                Say("owner");
                return 1;
            case GateOutcome::TimedOut:
                Say("timed-out");
                return 1;
            case GateOutcome::NoGate:
                Say("no-gate");
                return 1;
        }
        return 1;
    }
    if (mode == "find") {
        Say(channel.FindRunningInstance() ? "peer" : "none");
        return 0;
    }
    if (mode == "idle") {
        // Stands in for the viewer a stranger turned itself into; ends when the test ends it.
        ::sleep(10);
        return 0;
    }
    if (mode == "handoff" && argc == 5) {
        // A stranger connects, hands the socket to a child and runs <program> in its own place;
        // the child writes the frame once the connecting process runs <program>.
        const int fd = ConnectUnsafe(channel.SocketPath());
        if (fd < 0) {
            Say("no-connection");
            return 1;
        }
        const pid_t parent = ::getpid();
        const pid_t child = ::fork();
        if (child < 0) return 1;
        if (child > 0) {
            ::execl(argv[4], argv[4], "idle", argv[2], argv[3], static_cast<char*>(nullptr));
            return 1;
        }
        struct stat wanted {};
        ::stat(argv[4], &wanted);
        const std::string exe = "/proc/" + std::to_string(parent) + "/exe";
        for (int i = 0; i < 500; ++i) {
            struct stat now {};
            if (::stat(exe.c_str(), &now) == 0 && now.st_ino == wanted.st_ino &&
                now.st_dev == wanted.st_dev) {
                break;
            }
            ::usleep(10000);
        }
        std::uint32_t result = 0;
        Say(SendFrame(fd, 0x544C4331u, "AAAA", result) ? "answer " + std::to_string(result)
                                                       : "broken");
        return 0;
    }
    if (mode == "raw" && argc == 6) {
        const int fd = ConnectUnsafe(channel.SocketPath());
        if (fd < 0) {
            Say("no-connection");
            return 1;
        }
        const auto dwData = static_cast<std::uint32_t>(std::strtoul(argv[4], nullptr, 16));
        std::string payload(std::strtoul(argv[5], nullptr, 10), 'A');
        std::uint32_t result = 0;
        Say(SendFrame(fd, dwData, payload, result) ? "answer " + std::to_string(result) : "broken");
        return 0;
    }
    return 2;
}
