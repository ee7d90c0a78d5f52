/*
 * Checks how a color scheme reply is judged dark or light, and what the Linux desktop derives from
 * environment variables. One LinuxDesktop stays alive while the fake environment's map changes
 * between calls, so the tests also require each answer to follow the current values and not those
 * seen at construction.
 */
#include <gtest/gtest.h>

#include "platform/fake/fake_platform.h"
#include "platform/linux/linux_desktop.h"

namespace tarnleaf::viewer {
namespace {

TEST(ColorSchemeReply, PortalAndGnomeAnswers) {
    EXPECT_TRUE(ColorSchemeReplyIsDark("(<<uint32 1>>,)\n"));
    EXPECT_FALSE(ColorSchemeReplyIsDark("(<<uint32 2>>,)\n"));  // prefers light
    EXPECT_FALSE(ColorSchemeReplyIsDark("(<<uint32 0>>,)\n"));  // no preference
    // The text 10 begins with the digit 1, so a match on a prefix alone would wrongly count it as
    // dark.
    EXPECT_FALSE(ColorSchemeReplyIsDark("(<<uint32 10>>,)\n"));
    EXPECT_TRUE(ColorSchemeReplyIsDark("'prefer-dark'\n"));
    EXPECT_FALSE(ColorSchemeReplyIsDark("'prefer-light'\n"));
    EXPECT_FALSE(ColorSchemeReplyIsDark("'default'\n"));
    EXPECT_FALSE(ColorSchemeReplyIsDark(""));
}

TEST(LinuxDesktop, LocaleDisplayAndThemeFromTheEnvironment) {
    fake::FakeEnvironment environment;
    LinuxDesktop desktop(environment);
    EXPECT_EQ(desktop.UiLocaleName(), "");
    EXPECT_FALSE(desktop.HasDisplay());
    // Without a session bus nothing is asked and the scheme counts as light.
    EXPECT_FALSE(desktop.SystemUsesDarkTheme());

    environment.values["LANG"] = "ja_JP.UTF-8";
    EXPECT_EQ(desktop.UiLocaleName(), "ja-JP");
    environment.values["LC_MESSAGES"] = "zh_TW.UTF-8";
    EXPECT_EQ(desktop.UiLocaleName(), "zh-TW");
    environment.values["LC_ALL"] = "C";
    EXPECT_EQ(desktop.UiLocaleName(), "");
    // An empty LC_ALL counts as unset, so the lookup falls through to LC_MESSAGES, which wins over
    // LANG.
    environment.values["LC_ALL"] = "";
    EXPECT_EQ(desktop.UiLocaleName(), "zh-TW");

    environment.values["DISPLAY"] = "";
    EXPECT_FALSE(desktop.HasDisplay());
    environment.values["WAYLAND_DISPLAY"] = "wayland-0";
    EXPECT_TRUE(desktop.HasDisplay());
}

}  // namespace
}  // namespace tarnleaf::viewer
