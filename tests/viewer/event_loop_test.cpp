/*
 * Runs the real AsioEventLoop and checks which events reach its client, in what order, and what
 * code Run returns. A Recorder is the client: it writes each event down as text and then calls the
 * test's hook, from which timers are changed or the loop is told to quit. Run blocks until a quit
 * arrives, so each test arranges one beforehand.
 */
#include <gtest/gtest.h>

#include <csignal>
#include <thread>

#include "platform/linux/asio_event_loop.h"

namespace tarnleaf::viewer {
namespace {

class Recorder : public LoopClient {
public:
    explicit Recorder(AsioEventLoop& eventLoop) : loop(eventLoop) {}
    void OnTimer(std::uint32_t timerId) override {
        events.push_back("timer " + std::to_string(timerId));
        if (onTimer) onTimer(timerId);
    }
    void OnAppMessage(std::uint32_t message) override {
        events.push_back("message " + std::to_string(message));
        if (onMessage) onMessage(message);
    }
    void OnCloseRequested() override {
        events.push_back("close");
        // The 7 marks this path: a Run that returns 7 was ended by a close request.
        loop.PostQuit(7);
    }
    AsioEventLoop& loop;
    std::vector<std::string> events;
    std::function<void(std::uint32_t)> onTimer;
    std::function<void(std::uint32_t)> onMessage;
};

TEST(AsioEventLoop, MessagesInOrderThenQuitCode) {
    AsioEventLoop loop;
    Recorder recorder(loop);
    loop.PostAppMessage(1);
    loop.PostAppMessage(2);
    loop.PostQuit(3);
    loop.PostAppMessage(4);  // after the quit: never delivered
    EXPECT_EQ(loop.Run(recorder), 3);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"message 1", "message 2"}));
}

TEST(AsioEventLoop, TimersRepeatUntilKilledAndCanBeReset) {
    AsioEventLoop loop;
    Recorder recorder(loop);
    int ticks = 0;
    recorder.onTimer = [&](std::uint32_t id) {
        // On its third tick timer 1 kills itself and starts timer 2 from inside its own callback,
        // so exactly three ticks must come before "timer 2".
        if (id == 1 && ++ticks == 3) {
            loop.KillTimer(1);
            loop.SetTimer(2, 5);
        }
        if (id == 2) loop.PostQuit(0);
    };
    loop.SetTimer(1, 5);
    loop.SetTimer(9, 5);
    loop.KillTimer(9);  // killed before it ever fired
    EXPECT_EQ(loop.Run(recorder), 0);
    EXPECT_EQ(recorder.events,
              (std::vector<std::string>{"timer 1", "timer 1", "timer 1", "timer 2"}));
}

TEST(AsioEventLoop, PostFromAnotherThread) {
    AsioEventLoop loop;
    Recorder recorder(loop);
    recorder.onMessage = [&](std::uint32_t) { loop.PostQuit(5); };
    // The post may land before or after Run has started; it must be delivered either way. 0x8003
    // is 32771 in the record.
    std::thread worker([&] { loop.PostAppMessage(0x8003); });
    EXPECT_EQ(loop.Run(recorder), 5);
    worker.join();
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"message 32771"}));
}

TEST(AsioEventLoop, TerminationSignalAsksToClose) {
    AsioEventLoop loop;
    Recorder recorder(loop);
    // Raised from inside Run, when the loop must already be handling the signal; by default
    // SIGTERM would end the test process.
    recorder.onMessage = [](std::uint32_t) { ::raise(SIGTERM); };
    loop.PostAppMessage(1);
    EXPECT_EQ(loop.Run(recorder), 7);
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"message 1", "close"}));
}

}  // namespace
}  // namespace tarnleaf::viewer
