// Starting programs without a shell: the one spawner every part of this platform uses, the
// reaping of what it started, and a bounded capture of a program's output.
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace tarnleaf::viewer {

// Starts argv with standard input from /dev/null; stdout goes to `stdoutFd` when given. No
// shell is involved: argv[0] is executed directly. Descriptors above standard error are closed
// in the child, so nothing the viewer holds open (pipes, sockets, locks) leaks into it, and
// signal handling starts from the defaults (the viewer ignores SIGPIPE). A detached child gets
// a session of its own, so it outlives the viewer's terminal. -1 when it cannot start.
pid_t SpawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                   int stdoutFd, bool quiet, bool detached = false);

// Waits for the child to end and returns its wait status.
int WaitForChild(pid_t pid);

// A thread of its own waits for the child, so it never lingers as a zombie.
void ReapInBackground(pid_t pid);

// Runs argv with a deadline and returns what it printed; nothing on failure.
std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, int timeoutMs);

}  // namespace tarnleaf::viewer
