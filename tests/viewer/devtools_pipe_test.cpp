// The DevTools pipe against stand-in peers: dd echoing fd 3 back onto fd 4 in tiny blocks, a
// peer that never answers, and one that exits at once.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/linux/devtools_pipe.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace tarnleaf::viewer {
namespace {

using nlohmann::json;

// Runs the pipe against a real child process. Events are stored as "session method params" and
// closed counts the reports of a lost peer; both change only while RunUntil drives io. pipe is
// built on io, so io has to be declared first.
class DevToolsPipeTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/tarnleaf-pipe-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        // The peer gets a copy of the test's own environment; a null pointer marks the end of the
        // array.
        for (char** entry = environ; *entry != nullptr; ++entry)
            environment.emplace_back(*entry);
    }
    void TearDown() override {
        // The peer's log lies in root, so the peer is stopped before the directory is removed.
        pipe.Stop();
        std::error_code ignored;
        std::filesystem::remove_all(root, ignored);
    }
    bool StartPeer(const std::vector<std::string>& argv) {
        return pipe.Start(
            argv, environment, (root / "log").string(),
            [this](const std::string& session, const std::string& method, const json& params) {
                events.push_back(session + " " + method + " " + params.dump());
            },
            [this] { ++closed; });
    }
    bool RunUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        const auto deadline = std::chrono::steady_clock::now() + limit;
        while (!done()) {
            if (std::chrono::steady_clock::now() >= deadline) return false;
            io.restart();
            io.run_for(std::chrono::milliseconds(10));
        }
        return true;
    }

    asio::io_context io;
    DevToolsPipe pipe{io};
    std::filesystem::path root;
    std::vector<std::string> environment;
    std::vector<std::string> events;
    int closed = 0;
};

TEST_F(DevToolsPipeTest, RepliesByIdAndEventsAcrossSplitReads) {
    // Every message comes back in 7-byte pieces: each reply is its own command echoed.
    ASSERT_TRUE(StartPeer({"/bin/dd", "if=/dev/fd/3", "of=/dev/fd/4", "bs=7"}));
    // Sized in advance, because each callback writes to the slot of its own command, whatever the
    // order of the replies.
    std::vector<std::pair<bool, std::string>> replies(3);
    int answered = 0;
    for (int i = 0; i < 3; ++i) {
        // Only the second command names a session, so replies with and without one must both find
        // their callback.
        pipe.Send("Test.method" + std::to_string(i), {{"n", i}}, i == 1 ? "S1" : "",
                  [&replies, &answered, i](bool ok, const json& result) {
                      replies[i] = {ok, result.dump()};
                      ++answered;
                  });
    }
    // Written by hand, as large messages are: an event, then garbage the reader must skip.
    pipe.SendBuilt(
        [](std::uint64_t, std::string& out) {
            // It has a method but no id, so the pipe takes the echo for an event. In blocks of 7
            // bytes the 5000 x's alone span more than 700 of them.
            out = R"({"method":"Page.loaded","sessionId":"S2","params":{"big":")" +
                  std::string(5000, 'x') + R"("}})";
            // A zero byte ends a message on this pipe, so one built command comes back as two: the
            // event and the text that is not JSON.
            out.push_back('\0');
            out += "not json";
        },
        nullptr, std::chrono::milliseconds(300));
    ASSERT_TRUE(
        RunUntil([&] { return answered == 3 && !events.empty(); }, std::chrono::seconds(5)));
    for (const auto& [ok, result] : replies) {
        EXPECT_TRUE(ok);
        // The echoed command carries an id but no result; that still counts as success, with an
        // empty object in its place.
        EXPECT_EQ(result, "{}");
    }
    ASSERT_EQ(events.size(), 1U);
    EXPECT_TRUE(events[0].starts_with("S2 Page.loaded {\"big\":\"xxxx")) << events[0];
    EXPECT_EQ(closed, 0);
}

TEST_F(DevToolsPipeTest, CommandsTimeOut) {
    // sleep doesn't answer on the pipe, so only the time limit can complete the command.
    ASSERT_TRUE(StartPeer({"/bin/sleep", "30"}));
    // Kept from before Stop, to look for the process afterwards.
    const pid_t pid = pipe.Pid();
    std::optional<bool> outcome;
    const auto sent = std::chrono::steady_clock::now();
    pipe.Send(
        "Never.answered", json::object(), "", [&outcome](bool ok, const json&) { outcome = ok; },
        std::chrono::milliseconds(150));
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }, std::chrono::seconds(3)));
    EXPECT_FALSE(*outcome);
    EXPECT_GE(std::chrono::steady_clock::now() - sent, std::chrono::milliseconds(150));
    pipe.Stop();
    EXPECT_FALSE(pipe.Running());
    // Signal 0 sends nothing and only checks that the pid exists; a zombie would still be found.
    EXPECT_EQ(::kill(pid, 0), -1);  // killed and reaped
    EXPECT_EQ(closed, 0);           // a stop asked for is no failure
}

TEST_F(DevToolsPipeTest, PeerExitIsReportedOnceAndLaterCommandsFail) {
    ASSERT_TRUE(StartPeer({"/bin/true"}));
    ASSERT_TRUE(RunUntil([&] { return closed == 1; }, std::chrono::seconds(3)));
    EXPECT_FALSE(pipe.Running());
    std::optional<bool> outcome;
    pipe.Send("After.exit", json::object(), "", [&outcome](bool ok, const json&) { outcome = ok; });
    // A command sent after the peer has gone still gets its callback, so a caller isn't left
    // waiting.
    ASSERT_TRUE(RunUntil([&] { return outcome.has_value(); }, std::chrono::seconds(1)));
    EXPECT_FALSE(*outcome);
    // Leaves time for a second report to turn up.
    RunUntil([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(closed, 1);
}

TEST_F(DevToolsPipeTest, MissingProgramDoesNotStart) {
    // Unlike ChromiumWebView::Start, the pipe reports a missing program directly through its
    // return value.
    EXPECT_FALSE(StartPeer({(root / "missing").string()}));
    EXPECT_FALSE(pipe.Running());
}

}  // namespace
}  // namespace tarnleaf::viewer
