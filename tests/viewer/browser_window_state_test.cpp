/*
 * Drives a BrowserWindowState with a recording event sink and checks that minimise callbacks come
 * only for a real change between Create and Destroy.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/linux/browser_window_state.h"

namespace tarnleaf::viewer {
namespace {

class RecordingEvents final : public WindowEvents {
public:
    void OnDestroy() override { log.emplace_back("destroy"); }
    void OnMinimizedChanged(bool minimized) override {
        log.emplace_back(minimized ? "minimized" : "restored");
    }
    std::vector<std::string> log;
};

TEST(BrowserWindowState, ReportsEachMinimisedChangeWhileTheWindowExists) {
    BrowserWindowState window;
    RecordingEvents events;
    window.SetMinimizedState(true);  // no window yet
    EXPECT_TRUE(events.log.empty());
    ASSERT_TRUE(window.Create(WindowOptions{}, events));
    window.SetMinimizedState(false);  // no change
    window.SetMinimizedState(true);
    window.SetMinimizedState(true);
    EXPECT_TRUE(window.IsMinimized());
    window.SetMinimizedState(false);
    EXPECT_FALSE(window.IsMinimized());
    window.Destroy();
    // Destroy has already ended the window, so this call must report nothing; otherwise the
    // comparison below would find a fourth entry.
    window.SetMinimizedState(true);
    EXPECT_EQ(events.log, (std::vector<std::string>{"minimized", "restored", "destroy"}));
}

}  // namespace
}  // namespace tarnleaf::viewer
