// The fake platform the application tests run on: one of each fake, wired into the services the
// application takes.
#pragma once

#include "platform/fake/fake_platform.h"
#include "platform_services.h"

namespace tarnleaf::viewer::testing {

struct FakeServices {
    fake::ManualClock clock;
    fake::FakeEventLoop loop{clock};
    fake::FakeMainWindow window;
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
                              nullptr,
                              "/opt/tarnleaf/tarnleaf"};
};

}  // namespace tarnleaf::viewer::testing
