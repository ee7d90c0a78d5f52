/*
 * Checks the format of timing trace lines and that they reach standard output only while tracing
 * is switched on. The switch is global to the process, so the fixture turns it off after each of
 * its tests.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "captured_fd.h"
#include "timing_trace.h"

namespace tarnleaf::viewer {
namespace {

class TraceMarkTest : public ::testing::Test {
protected:
    void TearDown() override { SetTimingTrace(false); }
};

TEST(FormatTraceLine, ExactLine) {
    EXPECT_EQ(FormatTraceLine("process-start", 0, ""), "TARNLEAF_TIMING process-start 0\n");
    EXPECT_EQ(FormatTraceLine("rendered", 1234, "tab=1 generation=2 pages=3 readerMs=4"),
              "TARNLEAF_TIMING rendered 1234 tab=1 generation=2 pages=3 readerMs=4\n");
}

TEST_F(TraceMarkTest, WritesOneLineWhenOn) {
    SetTimingTrace(true);
    // Capture must be in place before the first mark, or that line would go to the real output.
    testing::CapturedFd out(STDOUT_FILENO);
    TraceMark("first-run-answered", "choice=later");
    TraceMark("window-visible");
    const std::string text = out.Text();
    ASSERT_TRUE(text.starts_with("TARNLEAF_TIMING first-run-answered "));
    const std::size_t firstEnd = text.find('\n');
    const std::string first = text.substr(0, firstEnd);
    EXPECT_TRUE(first.ends_with(" choice=later"));
    // The number between name and detail is decimal milliseconds without leading zeros.
    const std::string ms = first.substr(35, first.size() - 35 - 13);
    // 35 is the length of the text up to and including the space after the mark's name, and 13
    // that of " choice=later", so only the number is left in between.
    ASSERT_FALSE(ms.empty());
    EXPECT_TRUE(ms == "0" || ms.front() != '0');
    EXPECT_EQ(ms.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_TRUE(text.substr(firstEnd + 1).starts_with("TARNLEAF_TIMING window-visible "));
    EXPECT_TRUE(text.ends_with("\n"));
}

TEST_F(TraceMarkTest, NothingWhenOff) {
    SetTimingTrace(false);
    testing::CapturedFd out(STDOUT_FILENO);
    TraceMark("process-start");
    EXPECT_EQ(out.Text(), "");
}

}  // namespace
}  // namespace tarnleaf::viewer
