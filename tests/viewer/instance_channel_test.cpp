// The real instance channel between real processes: the helper owns the gate and runs a
// viewer on it; a second helper process forwards to it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "single_instance.h"
#include "subprocess.h"

namespace tarnleaf::viewer {
namespace {

using testing::Subprocess;

const std::string kHelper = TARNLEAF_INSTANCE_HELPER_PATH;

class InstanceChannelTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnleaf-channel-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
        // The instance name comes from this path, so every test has a channel of its own.
        exe = folder / "tarnleaf";
    }
    void TearDown() override {
        server.reset();
        std::filesystem::remove_all(folder);
    }

    void StartServer() {
        server = std::make_unique<Subprocess>(
            std::vector<std::string>{kHelper, "serve", folder.string(), exe.string()});
        ASSERT_TRUE(server->Started());
        ASSERT_EQ(server->ReadLine(), "ready");
    }

    // Runs one helper mode against this test's channel and returns its first line.
    std::string Run(const std::vector<std::string>& args, const std::string& program = kHelper) {
        std::vector<std::string> argv = {program, args.front(), folder.string(), exe.string()};
        argv.insert(argv.end(), args.begin() + 1, args.end());
        Subprocess client(argv);
        const auto line = client.ReadLine();
        client.Wait();
        return line.value_or("(nothing)");
    }

    // Ends the server like closing its window and returns its remaining output.
    std::string StopServer() {
        server->Signal(SIGTERM);
        EXPECT_EQ(server->Wait(), 0);
        return server->RestOfOutput();
    }

    std::filesystem::path folder;
    std::filesystem::path exe;
    std::unique_ptr<Subprocess> server;
};

TEST_F(InstanceChannelTest, ForwardingOneHundredThirtyPathsArrivesAsThreeFrames) {
    StartServer();
    std::vector<std::string> args = {"send"};
    for (int i = 0; i < 130; ++i)
        args.push_back("/docs/f" + std::to_string(i) + ".docx");
    EXPECT_EQ(Run(args), "forwarded");
    const std::string expected[] = {"front", "frame 1 files=64", "front", "frame 1 files=64",
                                    "front", "frame 1 files=2"};
    for (const auto& line : expected)
        EXPECT_EQ(server->ReadLine(), line);
    // The viewer opened them into its 64 tabs.
    EXPECT_EQ(StopServer(), "tabs 64\n");
}

TEST_F(InstanceChannelTest, SecondStartWithoutFilesOnlyBringsTheFirstForward) {
    StartServer();
    EXPECT_EQ(Run({"send"}), "forwarded");
    EXPECT_EQ(server->ReadLine(), "front");
    EXPECT_EQ(server->ReadLine(), "frame 1 files=0");
    EXPECT_EQ(StopServer(), "tabs 0\n");
}

TEST_F(InstanceChannelTest, MalformedFramesAreAnsweredZeroAndChangeNothing) {
    StartServer();
    EXPECT_EQ(Run({"raw", "544C4331", "3"}), "answer 0");
    EXPECT_EQ(server->ReadLine(), "frame 0 files=0");
    EXPECT_EQ(Run({"raw", "544C4332", "4"}), "answer 0");
    EXPECT_EQ(server->ReadLine(), "frame 0 files=0");
    // Beyond 4 MiB the frame is refused before its payload is read.
    EXPECT_EQ(Run({"raw", "544C4331", "4194306"}), "answer 0");
    // A well-formed frame still works afterwards.
    EXPECT_EQ(Run({"raw", "544C4331", "4"}), "answer 1");
    EXPECT_EQ(server->ReadLine(), "front");
    EXPECT_EQ(server->ReadLine(), "frame 1 files=1");
    EXPECT_EQ(StopServer(), "tabs 1\n");
}

TEST_F(InstanceChannelTest, PeerRunningAnotherExecutableIsRefused) {
    StartServer();
    const std::filesystem::path copy = folder / "other-helper";
    std::filesystem::copy_file(kHelper, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    // The receiver refuses the stranger's frame without reading it ...
    EXPECT_EQ(Run({"raw", "544C4331", "4"}, copy.string()), "answer 0");
    // ... and the stranger does not accept the receiver as its running instance either.
    EXPECT_EQ(Run({"find"}, copy.string()), "none");
    EXPECT_EQ(Run({"find"}), "peer");
    EXPECT_EQ(StopServer(), "tabs 0\n");
}

// A stranger connects while the receiver is busy (stopped here), then runs the viewer's
// executable in its own place and lets a child of its old self write the frame: when the
// receiver gets to it, the connecting process does run the right executable, but the frame is
// not its.
TEST_F(InstanceChannelTest, StrangerThatExecsTheViewerAfterConnectingIsRefused) {
    StartServer();
    const std::filesystem::path copy = folder / "other-helper";
    std::filesystem::copy_file(kHelper, copy);
    std::filesystem::permissions(copy, std::filesystem::perms::owner_all);
    server->Signal(SIGSTOP);
    Subprocess stranger({copy.string(), "handoff", folder.string(), exe.string(), kHelper});
    ASSERT_TRUE(stranger.Started());
    // Let the exec and the child's write happen while the receiver cannot look.
    std::this_thread::sleep_for(std::chrono::milliseconds(500));
    server->Signal(SIGCONT);
    EXPECT_EQ(stranger.ReadLine().value_or("(nothing)"), "answer 0");
    stranger.Signal(SIGTERM);
    stranger.Wait();
    // The viewer's own forwarding still works afterwards.
    EXPECT_EQ(Run({"send", "/a.docx"}), "forwarded");
    EXPECT_EQ(server->ReadLine(), "front");
    EXPECT_EQ(server->ReadLine(), "frame 1 files=1");
    EXPECT_EQ(StopServer(), "tabs 1\n");
}

TEST_F(InstanceChannelTest, FirstStartOwnsTheGateAndLeavesAPrivateChannel) {
    EXPECT_EQ(Run({"find"}), "none");
    StartServer();
    const std::string name = InstanceBaseName(exe);
    struct stat info {};
    ASSERT_EQ(::stat((folder / (name + ".sock")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    ASSERT_EQ(::stat((folder / (name + ".lock")).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
    StopServer();
    // The socket goes with its owner; the next start owns the gate again.
    EXPECT_FALSE(std::filesystem::exists(folder / (name + ".sock")));
    EXPECT_EQ(Run({"send", "/x.docx"}), "owner");
}

TEST_F(InstanceChannelTest, StaleSocketOfACrashedOwnerIsReplaced) {
    StartServer();
    server->Signal(SIGKILL);
    server->Wait();
    StartServer();
    EXPECT_EQ(Run({"send", "/a.docx"}), "forwarded");
    EXPECT_EQ(server->ReadLine(), "front");
    EXPECT_EQ(server->ReadLine(), "frame 1 files=1");
    StopServer();
}

}  // namespace
}  // namespace tarnleaf::viewer
