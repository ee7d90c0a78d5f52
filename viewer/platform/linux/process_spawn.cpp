/*
 * Starts programs through posix_spawnp, waits for them and collects their output. SpawnProcess
 * turns its arguments into file actions and signal attributes that take effect in the child before
 * the program runs. Whoever gets a pid from it must have the child reaped, through WaitForChild or
 * ReapInBackground; CaptureOutput does this itself.
 */
#include "platform/linux/process_spawn.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <thread>

extern char** environ;

namespace tarnleaf::viewer {

namespace {

// The pointers refer into `argv`, which must stay alive and unchanged while they are used. The
// closing null ends the list.
std::vector<char*> ArgvPointers(const std::vector<std::string>& argv) {
    std::vector<char*> pointers;
    pointers.reserve(argv.size() + 1);
    for (const auto& arg : argv)
        pointers.push_back(const_cast<char*>(arg.c_str()));
    pointers.push_back(nullptr);
    return pointers;
}

}  // namespace

pid_t SpawnProcess(const std::vector<std::string>& argv, const std::filesystem::path& workingDir,
                   int stdoutFd, bool quiet, bool detached) {
    if (argv.empty() || argv.front().empty()) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    if (stdoutFd >= 0) posix_spawn_file_actions_adddup2(&actions, stdoutFd, STDOUT_FILENO);
    if (quiet) {
        if (stdoutFd < 0) {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    if (!workingDir.empty()) posix_spawn_file_actions_addchdir_np(&actions, workingDir.c_str());
    // File actions run in the order they were added, so `stdoutFd` is already copied to standard
    // output when the higher descriptors are closed.
    posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int signal : {SIGPIPE, SIGINT, SIGTERM, SIGHUP, SIGCHLD})
        sigaddset(&defaults, signal);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    sigset_t noneBlocked;
    sigemptyset(&noneBlocked);
    // A signal mask survives exec, so signals blocked in the calling thread would otherwise stay
    // blocked in the program.
    posix_spawnattr_setsigmask(&attributes, &noneBlocked);
    short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
    if (detached) flags |= POSIX_SPAWN_SETSID;
    posix_spawnattr_setflags(&attributes, flags);

    std::vector<char*> pointers = ArgvPointers(argv);
    pid_t pid = -1;
    // A name without a slash, such as xdg-open, is looked up in PATH. The error is the return
    // value, not errno.
    const int rc = posix_spawnp(&pid, pointers[0], &actions, &attributes, pointers.data(), environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int WaitForChild(pid_t pid) {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return status;
}

void ReapInBackground(pid_t pid) {
    std::thread([pid] { WaitForChild(pid); }).detach();
}

std::optional<std::string> CaptureOutput(const std::vector<std::string>& argv, int timeoutMs) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    // Our copy of the write end is closed right after the start; while it stayed open the pipe
    // would never report end of file.
    const pid_t pid = SpawnProcess(argv, {}, fds[1], true);
    ::close(fds[1]);
    if (pid < 0) {
        ::close(fds[0]);
        return std::nullopt;
    }
    std::string output;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool finished = false;
    while (!finished) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0) break;
        pollfd entry{fds[0], POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(left));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char buffer[4096];
        const ssize_t got = ::read(fds[0], buffer, sizeof buffer);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            finished = true;
            break;
        }
        // Past the cap, bytes are read but dropped, so the child does not block on a full pipe.
        // The test precedes the append: 65535 bytes plus a full buffer give 69631.
        if (output.size() < 65536) output.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(fds[0]);
    // After a timeout or a failed poll the child may still be running, so it is killed before the
    // wait.
    if (!finished) ::kill(pid, SIGKILL);
    const int status = WaitForChild(pid);
    if (!finished || !WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return output;
}

}  // namespace tarnleaf::viewer
